/*
 * Builds the value rows of the detail screen. DetailValue shows a value or a fixed mask, toggled
 * by an eye button, and only signals a copy request. DetailField wraps one DetailValue in a titled
 * GroupSection and turns that request into one carrying the label and value. BreachCheck pairs a
 * strength meter with an optional breach look-up: the button runs an asynchronous count through
 * Busy, setCount stores the result, and refresh redraws the button, the result and the colours
 * from m_count and the busy state. Its error row is a separate widget for the owner to place.
 */
#include "screens/DetailValue.h"

#include "components/Busy.h"
#include "components/ErrorText.h"
#include "components/Palette.h"
#include "components/StrengthMeter.h"
#include "components/TextButton.h"
#include "core/l10n/L10n.h"
#include "core/records/ServerConfig.h"
#include "session/Vault.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// A text that keeps to one line while there is room and wraps only when the row is narrow.
class ShortText final : public ui::Text
{
public:
    using ui::Text::Text;

    // Asks for the width of the whole text on one line plus 2 pixels, with the height that width
    // needs; a narrower row then wraps the text through heightForWidth.
    QSize sizeHint() const override
    {
        const int width = fontMetrics().horizontalAdvance(text()) + 2;
        return {width, heightForWidth(width)};
    }
};

} // namespace

// ---- DetailValue ------------------------------------------------------------------------------

DetailValue::DetailValue(const QString& value, bool hidden, bool monospaced, QWidget* parent)
    : QWidget(parent), m_value(value), m_hidden(hidden), m_monospaced(monospaced)
{
    auto* row = ui::hstack(this, 8);
    m_text = new ui::Text({}, ui::TextStyle::Body, this);
    m_text->setWordWrap(true);
    // Selectable so the user can mark the text; the copy button still hands over m_value, never
    // the mask.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_text, 1);
    if (m_hidden) {
        m_eye = new ui::SymbolButton(u"eye"_s, 20, this);
        // The eye exists only for hidden values, so m_eye stays null otherwise and refresh checks
        // it before use.
        connect(m_eye, &QAbstractButton::clicked, this, [this] { setRevealed(!m_revealed); });
        row->addWidget(m_eye);
    }
    m_copy = new ui::SymbolButton(u"doc.on.doc"_s, 20, this);
    m_copy->setAccessibleName(L10n::string(u"copy"_s));
    connect(m_copy, &QAbstractButton::clicked, this, &DetailValue::copyRequested);
    row->addWidget(m_copy);
    refresh();
}

void DetailValue::setRevealed(bool revealed)
{
    // An unchanged state returns early, so revealedChanged fires only on a real change.
    if (m_revealed == revealed) {
        return;
    }
    m_revealed = revealed;
    refresh();
    Q_EMIT revealedChanged(m_revealed);
}

QString DetailValue::shownText() const
{
    // A hidden, unrevealed value shows the same eight bullets whatever its length, so the mask's
    // length does not follow the value's.
    return m_hidden && !m_revealed ? QString::fromUtf16(mask) : m_value;
}

QFont DetailValue::shownFont() const
{
    return m_text->font();
}

void DetailValue::refresh()
{
    const bool visible = !m_hidden || m_revealed;
    // Plain-text format keeps a value that contains markup from being rendered as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setText(shownText());
    // Monospaced only while the real value is visible; the mask keeps the ordinary body font.
    m_text->setFont(ui::font(ui::TextStyle::Body, std::nullopt, m_monospaced && visible));
    if (m_eye) {
        m_eye->setName(m_revealed ? u"eye.slash"_s : u"eye"_s);
        // The platform leaves the toggle unnamed; a screen reader needs to know what it does.
        m_eye->setAccessibleName(m_revealed ? L10n::string(u"conceal"_s)
                                            : L10n::string(u"reveal"_s));
    }
}

// ---- DetailField ------------------------------------------------------------------------------

DetailField::DetailField(const QString& label, const QString& value, bool hidden,
                         bool monospaced, QWidget* parent)
    : GroupSection(label, parent), m_label(label)
{
    m_line = new DetailValue(value, hidden, monospaced);
    addRow(m_line);
    // The value is captured by copy, so the signal carries the value given at construction.
    connect(m_line, &DetailValue::copyRequested, this,
            [this, value] { Q_EMIT copyRequested(m_label, value); });
}

// ---- BreachCheck ------------------------------------------------------------------------------

BreachCheck::BreachCheck(Vault& vault, const QString& password, QWidget* parent)
    : QWidget(parent), m_vault(vault), m_password(password), m_busy(new Busy(this))
{
    auto* row = ui::hstack(this, 8);
    m_meter = new StrengthMeter(this);
    m_meter->setPassword(password);
    m_meter->setFixedWidth(140);
    row->addWidget(m_meter);
    ui::addSpacer(row);

    // Offered unless the server is known to have the feature off.
    const std::optional<ServerConfig>& config = m_vault.config();
    // A missing cached configuration still counts as offered; only a known configuration with the
    // feature off leaves m_button null.
    if (!config || config->features.breachCheck) {
        m_button = new TextButton(L10n::string(u"check_breach"_s), this);
        m_button->setFont(ui::font(ui::TextStyle::Footnote));
        connect(m_button, &QAbstractButton::clicked, this, &BreachCheck::check);
        row->addWidget(m_button);

        m_result = new QWidget(this);
        auto* label = ui::hstack(m_result, 4);
        m_resultSymbol = new ui::SymbolView(u"checkmark.circle"_s, 14, m_result);
        m_resultText = new ShortText({}, ui::TextStyle::Caption, m_result);
        m_resultText->setWordWrap(true);
        label->addWidget(m_resultSymbol);
        label->addWidget(m_resultText);
        m_result->hide();
        row->addWidget(m_result);
    }

    // Created without a parent so the owner can place it in its own row; the destructor deletes it
    // if that never happens.
    m_errorRow = new ErrorText;
    m_errorRow->follow(m_busy);
    // Redrawn on every busy change, so the button is disabled while a look-up runs.
    connect(m_busy, &Busy::busyChanged, this, [this] { refresh(); });
    refresh();
}

BreachCheck::~BreachCheck()
{
    // m_errorRow is guarded, so it is null once a placed row has been deleted with its new parent;
    // only a row that was never placed is deleted here.
    if (m_errorRow && !m_errorRow->parent()) {
        delete m_errorRow;
    }
}

void BreachCheck::check()
{
    // Nothing happens when the breach part is not offered or a count is already shown.
    if (!m_button || m_count) {
        return;
    }
    // The look-up starts on the next turn and may end after this row is gone: it holds the
    // vault (which outlives every screen) and a guarded pointer, never this row itself.
    m_busy->run(
        [vault = &m_vault, self = QPointer(this), password = m_password]() -> QCoro::Task<> {
            const qint64 found = co_await vault->breachCount(password);
            // The guarded pointer is null if the row was destroyed during the await, and the count
            // is then dropped.
            if (self) {
                self->setCount(found);
            }
        });
}

void BreachCheck::setCount(qint64 count)
{
    m_count = count;
    refresh();
}

QString BreachCheck::resultText() const
{
    return m_resultText ? m_resultText->text() : QString();
}

QString BreachCheck::resultSymbol() const
{
    return m_resultSymbol ? m_resultSymbol->name() : QString();
}

QColor BreachCheck::resultColor() const
{
    return m_resultText ? m_resultText->color() : QColor();
}

void BreachCheck::refresh()
{
    if (!m_button) {
        return;
    }
    // Once a count exists, the button gives way to the result; refresh is the one place where this
    // switch happens.
    m_button->setVisible(!m_count);
    m_button->setEnabled(!m_busy->busy());
    m_result->setVisible(m_count.has_value());
    if (!m_count) {
        return;
    }
    // Zero uses the tint colour and a checkmark; any other count uses the error colour and a
    // warning triangle. For example, 3 fills breach_found with 3.
    if (*m_count == 0) {
        m_resultText->setText(L10n::string(u"breach_none"_s));
        m_resultSymbol->setName(u"checkmark.circle"_s);
        m_resultText->setColor(std::nullopt);
        m_resultText->setTinted(true);
        m_resultSymbol->setTinted(true);
    } else {
        m_resultText->setText(L10n::format(L10n::string(u"breach_found"_s), {*m_count}));
        m_resultSymbol->setName(u"exclamationmark.triangle"_s);
        m_resultText->setTinted(false);
        m_resultText->setColor(Palette::error());
        m_resultSymbol->setTinted(false);
        m_resultSymbol->setColor(Palette::error());
    }
    // The result container takes the shown text as its accessible name.
    m_result->setAccessibleName(m_resultText->text());
}

} // namespace ostrel
