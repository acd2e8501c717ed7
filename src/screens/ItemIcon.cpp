/*
 * Draws an item's square icon and fetches its site icon while the widget is shown. setItem
 * recomputes the chosen picture and, when the first address changed, cancels any pending load and
 * starts a new one if the icon is visible. showEvent starts a load when none has run for the
 * current address, and hideEvent cancels it. A load runs as a coroutine through the shared icon
 * cache and writes its result only if the widget still exists and its cancel flag is down. The
 * static paint() picks one face by priority and reads only its arguments, so list rows can share
 * it.
 */
#include "screens/ItemIcon.h"

#include "components/Avatar.h"
#include "components/Palette.h"
#include "core/storage/Store.h"
#include "screens/IconCache.h"
#include "screens/ItemTypes.h"
#include "session/HostOf.h"
#include "session/Vault.h"
#include "ui/Appearance.h"
#include "ui/Symbol.h"
#include "ui/TextStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr qreal kCornerRadius = 10;
// Inset of the site image from each edge: a 40 px icon leaves a 34 px square for it.
constexpr qreal kSitePadding = 3;

// Only the first address decides whether a load restarts; two items without addresses compare
// equal.
std::optional<QString> firstUri(const Item& item)
{
    const QList<QString> uris = item.uris();
    if (uris.isEmpty()) {
        return std::nullopt;
    }
    return uris.first();
}

bool numericHost(const QString& host)
{
    for (const QChar c : host) {
        if (c != u'.' && !c.isDigit()) {
            return false;
        }
    }
    return true;
}

} // namespace

ItemIcon::ItemIcon(Vault& vault, Item item, int size, QWidget* parent)
    : QWidget(parent)
    , m_vault(vault)
    , m_size(size)
{
    setFixedSize(size, size);
    setItem(std::move(item));
}

void ItemIcon::setItem(Item item)
{
    // Needs both an unchanged first address and a load already begun for it. Renaming a shown item
    // keeps its site image and skips a download, but after a hide the marker is empty and a
    // visible icon loads again.
    const bool sameUri = firstUri(item) == firstUri(m_item) && m_loadedFor;
    m_item = std::move(item);
    m_picture = picture(m_item);
    if (!sameUri) {
        // A new address starts the load again; the image it found stays until then.
        if (m_cancel) {
            *m_cancel = true;
        }
        // Cleared even while hidden, so the next showEvent starts a load for the new address.
        m_loadedFor.reset();
        if (isVisible()) {
            startLoading();
        }
    }
    update();
}

QImage ItemIcon::picture(const Item& item)
{
    if (item.iconType() != u"image"_s) {
        return {};
    }
    // The same data URL rule as the account's picture.
    return Avatar::picture(item.iconValue());
}

std::optional<QString> ItemIcon::siteHost(const Vault& vault, const Item& item)
{
    // Any item whose type is not 1, or whose icon type is not "auto", never asks for a site icon.
    if (item.type != 1 || item.iconType() != u"auto"_s) {
        return std::nullopt;
    }
    // With no configuration loaded the download stays allowed; only a loaded configuration with
    // icons off refuses it.
    if (vault.config() && !vault.config()->features.icons) {
        return std::nullopt;
    }
    std::optional<QString> host;
    for (const QString& uri : item.uris()) {
        host = hostOf(uri);
        if (host) {
            break;
        }
    }
    if (!host || !host->contains(u'.') || numericHost(*host)) {
        return std::nullopt;
    }
    // startLoading dereferences this server address without checking, relying on this test.
    if (!vault.store().defaults().string(Store::Key::serverUrl)) {
        return std::nullopt;
    }
    return host;
}

ItemIcon::Face ItemIcon::faceOf(const Item& item, const QImage& picture,
                                const std::optional<QImage>& site)
{
    // Preference runs picture, non-empty emoji, non-null site image, then symbol; a refused
    // download falls through to the symbol.
    if (!picture.isNull()) {
        return Face::Picture;
    }
    if (item.iconType() == u"emoji"_s && !item.iconValue().isEmpty()) {
        return Face::Emoji;
    }
    if (site && !site->isNull()) {
        return Face::Site;
    }
    return Face::Symbol;
}

void ItemIcon::paint(QPainter& p, const QRectF& rect, const Item& item, const QImage& picture,
                     const std::optional<QImage>& site, const QWidget* style)
{
    // save/restore keep the clip and hints from leaking into the rest of a list row's painting.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect, kCornerRadius, kCornerRadius);
    p.setClipPath(clip);
    const QColor tint = ui::tintOf(style);
    switch (faceOf(item, picture, site)) {
    case Face::Picture: {
        // Fill the square, keeping the proportions; the clip cuts what overflows.
        const QSizeF scaled = QSizeF(picture.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), scaled);
        target.moveCenter(rect.center());
        p.drawImage(target, picture);
        break;
    }
    case Face::Emoji: {
        p.fillRect(rect, Palette::surfaceVariant().in(style));
        // The emoji is sized to 55% of the height: 22 px in a 40 px icon.
        p.setFont(ui::systemFont(rect.height() * 0.55));
        p.setPen(Palette::text().in(style));
        p.drawText(rect, Qt::AlignCenter, item.iconValue());
        break;
    }
    case Face::Site: {
        p.fillRect(rect, Qt::white);
        const QRectF room = rect.adjusted(kSitePadding, kSitePadding, -kSitePadding, -kSitePadding);
        const QSizeF scaled = QSizeF(site->size()).scaled(room.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), scaled);
        target.moveCenter(room.center());
        p.drawImage(target, *site);
        break;
    }
    case Face::Symbol: {
        QColor wash = tint;
        // The tint at 14% opacity fills the square; the symbol takes 42% of the height, about 17
        // px in a 40 px icon.
        wash.setAlphaF(0.14);
        p.fillRect(rect, wash);
        const qreal side = rect.height() * 0.42;
        QRectF glyph(0, 0, side, side);
        glyph.moveCenter(rect.center());
        ui::Symbol::paint(p, glyph, typeSymbol(item.type), tint);
        break;
    }
    }
    p.restore();
}

void ItemIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(rect()), m_item, m_picture, m_site, this);
}

void ItemIcon::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_loadedFor) {
        startLoading();
    }
}

void ItemIcon::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_cancel) {
        *m_cancel = true;
        m_cancel.reset();
    }
    m_loadedFor.reset();
}

void ItemIcon::startLoading()
{
    // Marked as loaded even when siteHost refuses, so showEvent won't retry until the address
    // changes or the icon is hidden.
    m_loadedFor = firstUri(m_item).value_or(QString());
    const std::optional<QString> host = siteHost(m_vault, m_item);
    if (!host) {
        return;
    }
    const QString base = *m_vault.store().defaults().string(Store::Key::serverUrl);
    // Each load gets its own flag, so cancelling one never touches a later load.
    m_cancel = std::make_shared<bool>(false);
    load(m_cancel, *host, base);
}

QCoro::Task<> ItemIcon::load(std::shared_ptr<bool> cancelled, QString host, QString base)
{
    // The widget may be destroyed while awaiting; the flag arrives by value and outlives it.
    QPointer<ItemIcon> self(this);
    std::optional<QImage> image = co_await IconCache::shared().image(host, base);
    if (!self || *cancelled) {
        co_return;
    }
    // A refused download still replaces the old site image and emits siteLoaded.
    m_site = std::move(image);
    update();
    Q_EMIT siteLoaded();
}

} // namespace ostrel
