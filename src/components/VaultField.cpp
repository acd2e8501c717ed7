/*
 * Builds a form field: a small label stacked above a rounded row that holds a frameless line edit
 * and, for a secure field, an eye button. The options become input-method hints through hintsFor,
 * and applyEchoMode switches between hidden and shown text on each toggle of the eye. The row
 * paints the surface and outline, while the input's base colour is kept transparent, including
 * after palette changes. A press anywhere on the row focuses the input, the input's text edits and
 * Return are re-emitted as the field's own signals, and the eye's accessible name is reset on each
 * language change.
 */
#include "components/VaultField.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "components/Palette.h"
#include "core/l10n/L10n.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

constexpr qreal rowRadius = 10;

// The input row: the surface in a rounded rectangle with an outline along the same shape.
class FieldRow final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Insetting by half a pixel puts the 1-pixel outline on pixel centres, so it is drawn
        // sharp and wholly inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Palette::outline().in(this), 1));
        p.setBrush(Palette::surface().in(this));
        p.drawRoundedRect(r, rowRadius, rowRadius);
    }
};

Qt::InputMethodHints hintsFor(const VaultField::Options& o)
{
    // Autocorrection is always off: these fields hold addresses, names and secrets.
    Qt::InputMethodHints hints = Qt::ImhNoPredictiveText;
    // Each keyboard kind adds at most one character-set hint to the no-prediction base.
    switch (o.keyboard) {
    case VaultField::Keyboard::Email:
        hints |= Qt::ImhEmailCharactersOnly;
        break;
    case VaultField::Keyboard::Url:
        hints |= Qt::ImhUrlCharactersOnly;
        break;
    case VaultField::Keyboard::Number:
        hints |= Qt::ImhDigitsOnly;
        break;
    case VaultField::Keyboard::Default:
        break;
    }
    // Words and Sentences add no hint, so the input method's default capitalisation applies to
    // them.
    switch (o.capitalization) {
    case VaultField::Capitalization::Never:
        hints |= Qt::ImhNoAutoUppercase;
        break;
    case VaultField::Capitalization::Characters:
        hints |= Qt::ImhPreferUppercase;
        break;
    case VaultField::Capitalization::Words:
    case VaultField::Capitalization::Sentences:
        break;
    }
    // Only the three secret kinds are marked sensitive here; any other content type leaves the
    // hints unchanged.
    switch (o.content) {
    case VaultField::Content::Password:
    case VaultField::Content::NewPassword:
    case VaultField::Content::OneTimeCode:
        hints |= Qt::ImhSensitiveData;
        break;
    default:
        break;
    }
    return hints;
}

} // namespace

VaultField::VaultField(const QString& label, const Options& options, QWidget* parent)
    : QWidget(parent), m_options(options)
{
    auto* stack = ui::vstack(this, 6, {}, {});
    m_label = new ui::Text(label, ui::TextStyle::Footnote, this);
    m_label->setStyle(ui::TextStyle::Footnote, QFont::Medium);
    m_label->setColor(Palette::secondaryText());
    stack->addWidget(m_label, 0, Qt::AlignLeading);

    m_row = new FieldRow(this);
    m_row->setMinimumHeight(46);
    auto* row = ui::hstack(m_row, 8, ui::padding(12, 0), Qt::AlignVCenter);
    m_input = new QLineEdit(m_row);
    m_input->setFrame(false);
    m_input->setPlaceholderText(options.placeholder.value_or(QString()));
    m_input->setFont(ui::font(ui::TextStyle::Body, std::nullopt, options.monospaced));
    m_input->setInputMethodHints(hintsFor(options));
    m_input->setAccessibleName(label);
    // Runs before the first paint, so the input never covers the row's surface with its own base
    // colour.
    clearInputBase();
    row->addWidget(m_input, 1);
    connect(m_input, &QLineEdit::textChanged, this, &VaultField::textChanged);
    connect(m_input, &QLineEdit::returnPressed, this, &VaultField::submitted);

    // Only a secure field gets an eye, so m_eye stays null otherwise and every later use checks
    // it.
    if (options.secure) {
        m_eye = new ui::SymbolButton(QStringLiteral("eye"), 20, m_row);
        m_eye->setColor(Palette::secondaryText());
        connect(m_eye, &QAbstractButton::clicked, this, &VaultField::toggleReveal);
        row->addWidget(m_eye, 0, Qt::AlignVCenter);
    }
    stack->addWidget(m_row);
    // A click anywhere on the row puts the caret in the input.
    m_row->installEventFilter(this);
    // Focus given to the field, by tab or by a call, lands in the input.
    setFocusProxy(m_input);
    // Sets the starting echo mode and hints: a secure field starts hidden because m_revealed is
    // false.
    applyEchoMode();
    retranslate();
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &VaultField::retranslate);
}

void VaultField::retranslate()
{
    if (m_eye) {
        m_eye->setAccessibleName(L10n::string(u"password"_s));
    }
}

QString VaultField::text() const
{
    return m_input->text();
}

void VaultField::setText(const QString& text)
{
    if (m_input->text() != text) {
        m_input->setText(text);
    }
}

QString VaultField::label() const
{
    return m_label->text();
}

void VaultField::setLabel(const QString& label)
{
    m_label->setText(label);
    m_input->setAccessibleName(label);
}

bool VaultField::showsText() const
{
    return m_input->echoMode() == QLineEdit::Normal;
}

void VaultField::toggleReveal()
{
    m_revealed = !m_revealed;
    applyEchoMode();
}

void VaultField::applyEchoMode()
{
    // A plain field is always shown; a secure one is hidden until revealed.
    const bool hidden = m_options.secure && !m_revealed;
    m_input->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    // Runs for a secure field in both states, so the sensitive and hidden-text hints are set again
    // after every toggle.
    if (m_options.secure) {
        // Password mode drops the hints; a revealed secret is still a secret.
        m_input->setInputMethodHints(hintsFor(m_options) | Qt::ImhSensitiveData |
                                     Qt::ImhHiddenText);
    }
    if (m_eye) {
        m_eye->setName(m_revealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"));
    }
}

bool VaultField::eventFilter(QObject* watched, QEvent* event)
{
    // The press is not consumed, so the row and the input still handle it as usual.
    if (watched == m_row && event->type() == QEvent::MouseButtonPress) {
        m_input->setFocus(Qt::MouseFocusReason);
    }
    return QWidget::eventFilter(watched, event);
}

void VaultField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new palette from the parent or the theme brings back an opaque Base, so the transparent
    // one is set again.
    if (event->type() == QEvent::PaletteChange) {
        clearInputBase();
    }
}

void VaultField::clearInputBase()
{
    // The row paints the field's surface; the input itself stays transparent over it.
    QPalette p = m_input->palette();
    // Skips setPalette when Base is already transparent, so a repeat call changes nothing.
    if (p.color(QPalette::Base) != Qt::transparent) {
        p.setColor(QPalette::Base, Qt::transparent);
        m_input->setPalette(p);
    }
}

} // namespace ostrel
