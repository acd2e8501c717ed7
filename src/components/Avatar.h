#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "core/records/Profile.h"

#include <optional>

namespace ostrel {

// The signed-in account as its picture, or its initial on a wash of the tint.
class Avatar final : public QWidget
{
    Q_OBJECT
public:
    // The picture of a "data:" URL whose part after the first "," is strict base64 of an image;
    // a null image otherwise. The media type is not looked at.
    static QImage picture(const std::optional<QString>& avatar);
    // The upper-cased first character of the name, else of the e-mail; "?" without a profile.
    static QString initial(const std::optional<Profile>& profile);

    Avatar(const std::optional<Profile>& profile, int size, QWidget* parent = nullptr);

    void setProfile(const std::optional<Profile>& profile);
    bool showsPicture() const { return !m_picture.isNull(); }
    QString shownInitial() const { return m_initial; }

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
    QImage m_picture;
    QString m_initial;
};

} // namespace ostrel
