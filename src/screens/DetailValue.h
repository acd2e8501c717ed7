#pragma once

#include "components/ErrorText.h"
#include "screens/GroupedList.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace ostrel {

class Busy;
class ErrorText;
class StrengthMeter;
class TextButton;
class Vault;

namespace ui {
class SymbolButton;
class SymbolView;
class Text;
} // namespace ui

// The value line of the detail screen: the value (eight bullets while a secret is masked), its
// reveal toggle when it is a secret, and a copy button. Copying always hands over the real
// value; the screen does the copying.
class DetailValue final : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char16_t* mask = u"••••••••";

    DetailValue(const QString& value, bool hidden, bool monospaced, QWidget* parent = nullptr);

    QString value() const { return m_value; }
    bool revealed() const { return m_revealed; }
    void setRevealed(bool revealed);
    // What the line shows now.
    QString shownText() const;
    QFont shownFont() const;
    ui::SymbolButton* revealButton() const { return m_eye; }
    ui::SymbolButton* copyButton() const { return m_copy; }

Q_SIGNALS:
    void copyRequested();
    void revealedChanged(bool revealed);

private:
    void refresh();

    QString m_value;
    bool m_hidden;
    bool m_monospaced;
    bool m_revealed = false;
    ui::Text* m_text = nullptr;
    ui::SymbolButton* m_eye = nullptr;
    ui::SymbolButton* m_copy = nullptr;
};

// A titled section holding one value line; its copy hands back (label, value).
class DetailField final : public GroupSection
{
    Q_OBJECT
public:
    DetailField(const QString& label, const QString& value, bool hidden, bool monospaced,
                QWidget* parent = nullptr);

    QString label() const { return m_label; }
    DetailValue* line() const { return m_line; }

Q_SIGNALS:
    void copyRequested(const QString& label, const QString& value);

private:
    QString m_label;
    DetailValue* m_line = nullptr;
};

// The row under a login's password: its strength and, when the server offers it, a look-up of
// how often it occurs in known breaches. Its error line is a row of its own, errorRow().
class BreachCheck final : public QWidget
{
    Q_OBJECT
public:
    BreachCheck(Vault& vault, const QString& password, QWidget* parent = nullptr);
    ~BreachCheck() override;

    // The second row: the failure of the last look-up, nothing otherwise. Owned by whoever
    // places it.
    ErrorText* errorRow() const { return m_errorRow; }
    Busy* busy() const { return m_busy; }
    std::optional<qint64> count() const { return m_count; }
    // Shows a count as a finished look-up does.
    void setCount(qint64 count);
    // Whether the breach part is offered at all (by the cached configuration).
    bool offered() const { return m_button != nullptr; }
    TextButton* checkButton() const { return m_button; }
    // The result label's text, symbol and colour once a count is shown.
    QString resultText() const;
    QString resultSymbol() const;
    QColor resultColor() const;
    StrengthMeter* meter() const { return m_meter; }

    // Starts the look-up as the button does.
    void check();

private:
    void refresh();

    Vault& m_vault;
    QString m_password;
    Busy* m_busy = nullptr;
    std::optional<qint64> m_count;
    StrengthMeter* m_meter = nullptr;
    TextButton* m_button = nullptr;
    QWidget* m_result = nullptr;
    ui::SymbolView* m_resultSymbol = nullptr;
    ui::Text* m_resultText = nullptr;
    // Placed by the owner of this row; deleted with it when it was never placed.
    QPointer<ErrorText> m_errorRow;
};

} // namespace ostrel
