#pragma once

#include "core/records/Item.h"
#include "core/records/ServerConfig.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QPainter;

namespace ostrel {

class Vault;

// The square icon of an item: the picture or emoji the user chose, else the site's icon from the
// user's own server, else the type's symbol on a wash of the tint; clipped to rounded corners.
// The list's rows draw the same faces through paint().
class ItemIcon final : public QWidget
{
    Q_OBJECT
public:
    enum class Face { Picture, Emoji, Site, Symbol };

    ItemIcon(Vault& vault, Item item, int size, QWidget* parent = nullptr);

    void setItem(Item item);
    const Item& item() const { return m_item; }
    Face face() const { return faceOf(m_item, m_picture, m_site); }
    const std::optional<QImage>& site() const { return m_site; }

    // The picture of an "image" icon whose value is a "data:" URL with strict base64 of an
    // image after its first ","; a null image otherwise.
    static QImage picture(const Item& item);
    // The host whose site icon the item may show, when every rule allows a download: a login
    // with icon type "auto", icons allowed by the server (or no configuration known yet), the
    // host of its first address that has one, with a dot and not only digits and dots, and a
    // server address in the store.
    static std::optional<QString> siteHost(const Vault& vault, const Item& item);
    static Face faceOf(const Item& item, const QImage& picture,
                       const std::optional<QImage>& site);
    // Draws the item's face into rect, in the colours of `style`'s palette.
    static void paint(QPainter& painter, const QRectF& rect, const Item& item,
                      const QImage& picture, const std::optional<QImage>& site,
                      const QWidget* style);

    QSize sizeHint() const override { return {m_size, m_size}; }

Q_SIGNALS:
    // The site icon arrived (or was refused) for the item shown.
    void siteLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startLoading();
    QCoro::Task<> load(std::shared_ptr<bool> cancelled, QString host, QString base);

    Vault& m_vault;
    Item m_item;
    int m_size;
    QImage m_picture;
    std::optional<QImage> m_site;
    // The load follows the first address; a change or hiding the icon cancels it.
    std::optional<QString> m_loadedFor;
    std::shared_ptr<bool> m_cancel;
};

} // namespace ostrel
