#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <array>

namespace ostrel {

namespace ui {
class Text;
}

// Four bars and a caption showing the strength score (0 to 4) of a password.
class StrengthMeter final : public QWidget
{
    Q_OBJECT
public:
    // The colour of each score, index = score.
    static const std::array<QColor, 5>& colors();

    explicit StrengthMeter(QWidget* parent = nullptr);

    void setPassword(const QString& password);
    // Clamped to 0 to 4.
    void setScore(int score);
    int score() const { return m_score; }

    // What the bars are filled with, first to last.
    QList<QColor> barColors() const;
    QString caption() const;
    QColor captionColor() const;

    // Sets the caption in the current language; runs at construction and after every language
    // change.
    void retranslate();

private:
    class Bars;

    int m_score = 0;
    Bars* m_bars = nullptr;
    ui::Text* m_caption = nullptr;
};

} // namespace ostrel
