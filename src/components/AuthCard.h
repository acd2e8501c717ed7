#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace ostrel {

namespace ui {
class Text;
}
class WavesBackground;

// The scaffold of every sign-in screen: a card on black over the wave background, with a
// button in the corner that switches the waves off and on. The choice is remembered in the
// settings and every card created later starts from it.
class AuthCard final : public QWidget
{
    Q_OBJECT
public:
    // Without a header the card shows the app's logo (56 points). Takes ownership of header.
    AuthCard(const QString& title, const std::optional<QString>& subtitle,
             QWidget* header = nullptr, QWidget* parent = nullptr);

    // The card's content: a centred stack of spacing 14; forms add their fields and buttons.
    QVBoxLayout* content() const { return m_content; }
    void addContent(QWidget* widget);

    void setTitle(const QString& title);
    void setSubtitle(const std::optional<QString>& subtitle);

    bool waves() const { return m_wavesOn; }
    QAbstractButton* wavesButton() const { return m_toggle; }
    WavesBackground* wavesBackground() const { return m_waves; }
    QWidget* card() const { return m_card; }
    QWidget* header() const { return m_header; }
    QString subtitle() const;
    bool subtitleShown() const;

    // Sets the card's own texts (the waves switch's label) in the current language; runs at
    // construction and after every language change. Title and subtitle are the screen's.
    void retranslate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void toggleWaves();
    void applyWaves();

    bool m_wavesOn = true;
    WavesBackground* m_waves = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_card = nullptr;
    QWidget* m_header = nullptr;
    ui::Text* m_title = nullptr;
    ui::Text* m_subtitle = nullptr;
    QVBoxLayout* m_content = nullptr;
    QAbstractButton* m_toggle = nullptr;
};

} // namespace ostrel
