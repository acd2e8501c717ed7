/*
 * Shows a password's score as four rounded bars and a coloured caption. setScore is the only path
 * that changes the score: it clamps it, sets the caption text and colour, and repaints the bars.
 * Bars paints whatever barColors reports, so callers reading the colours see what is drawn. The
 * caption text is looked up again on each language change.
 */
#include "components/StrengthMeter.h"

#include <QPainter>

#include "components/Palette.h"
#include "core/crypto/PasswordStrength.h"
#include "core/l10n/L10n.h"
#include "ui/Stack.h"
#include "ui/Text.h"

namespace ostrel {

class StrengthMeter::Bars final : public QWidget
{
public:
    explicit Bars(StrengthMeter* meter) : QWidget(meter), m_meter(meter)
    {
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QList<QColor> fills = m_meter->barColors();
        constexpr qreal spacing = 4;
        // With four fills in 200 px, each bar is (200 − 12) / 4 = 47 wide, starting at 0, 51, 102
        // and 153.
        const qreal w = (width() - spacing * (fills.size() - 1)) / fills.size();
        for (int i = 0; i < fills.size(); ++i) {
            p.setBrush(fills[i]);
            // A radius of half the height makes both ends fully round.
            p.drawRoundedRect(QRectF(i * (w + spacing), 0, w, height()), height() / 2.0,
                              height() / 2.0);
        }
    }

private:
    StrengthMeter* m_meter;
};

const std::array<QColor, 5>& StrengthMeter::colors()
{
    static const std::array<QColor, 5> table = {ui::rgb(0xD23B3B), ui::rgb(0xE07B28),
                                                ui::rgb(0xD9A400), ui::rgb(0x3D9A50),
                                                ui::rgb(0x23864A)};
    return table;
}

StrengthMeter::StrengthMeter(QWidget* parent) : QWidget(parent)
{
    auto* stack = ui::vstack(this, 4);
    m_bars = new Bars(this);
    stack->addWidget(m_bars);
    m_caption = new ui::Text({}, ui::TextStyle::Caption2, this);
    m_caption->setStyle(ui::TextStyle::Caption2, QFont::Medium);
    stack->addWidget(m_caption, 0, Qt::AlignLeading);
    // Sets the caption and colour for score 0 before any password is given.
    setScore(0);
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this,
            &StrengthMeter::retranslate);
}

void StrengthMeter::retranslate()
{
    // The five captions "strength_0" to "strength_4".
    m_caption->setText(L10n::string(QStringLiteral("strength_%1").arg(m_score)));
}

void StrengthMeter::setPassword(const QString& password)
{
    setScore(VaultCrypto::strength(password));
}

void StrengthMeter::setScore(int score)
{
    // Clamping keeps the index valid for both the colour table and the captions. For example, 7
    // becomes 4 and −2 becomes 0.
    m_score = qBound(0, score, 4);
    // retranslate reads m_score, so it must come after the assignment.
    retranslate();
    m_caption->setFixedColor(colors()[m_score]);
    m_bars->update();
}

QList<QColor> StrengthMeter::barColors() const
{
    // A score of 0 still lights the first bar.
    const int lit = qMax(m_score, 1);
    QList<QColor> fills;
    for (int i = 0; i < 4; ++i) {
        // At score 2, the first two bars take colors()[2] and the last two the outline colour. At
        // score 0, only the first bar takes colors()[0].
        fills.append(i < lit ? colors()[m_score] : Palette::outline().in(this));
    }
    return fills;
}

QString StrengthMeter::caption() const
{
    return m_caption->text();
}

QColor StrengthMeter::captionColor() const
{
    return m_caption->color();
}

} // namespace ostrel
