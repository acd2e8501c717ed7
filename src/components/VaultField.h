#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <optional>

namespace ostrel {

namespace ui {
class SymbolButton;
class Text;
} // namespace ui

// A labelled text field of a form, with a reveal toggle when it holds a secret.
class VaultField final : public QWidget
{
    Q_OBJECT
public:
    enum class Keyboard { Default, Email, Url, Number };
    // The hint that password managers and input methods read.
    enum class Content { None, Username, Email, Password, NewPassword, OneTimeCode, Url, Name };
    enum class Capitalization { Never, Words, Sentences, Characters };
    enum class SubmitLabel { Return, Done, Go, Next, Continue, Search };

    struct Options
    {
        std::optional<QString> placeholder;
        bool secure = false;
        Keyboard keyboard = Keyboard::Default;
        Content content = Content::None;
        Capitalization capitalization = Capitalization::Never;
        bool monospaced = false;
        SubmitLabel submitLabel = SubmitLabel::Return;
    };

    VaultField(const QString& label, const Options& options, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    bool secure() const { return m_options.secure; }
    bool revealed() const { return m_revealed; }
    // Whether the typed text is shown as typed (a plain field, or a secret revealed).
    bool showsText() const;
    // The eye of a secure field; none otherwise.
    ui::SymbolButton* revealButton() const { return m_eye; }
    QLineEdit* input() const { return m_input; }
    QString label() const;
    // A new label, also read out as the input's accessible name.
    void setLabel(const QString& label);

    // Sets the field's own texts (the eye's label) in the current language; runs at construction
    // and after every language change. The label and placeholder are the caller's.
    void retranslate();

Q_SIGNALS:
    void textChanged(const QString& text);
    void submitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void toggleReveal();
    void applyEchoMode();
    void clearInputBase();

    Options m_options;
    bool m_revealed = false;
    ui::Text* m_label = nullptr;
    QWidget* m_row = nullptr;
    QLineEdit* m_input = nullptr;
    ui::SymbolButton* m_eye = nullptr;
};

} // namespace ostrel
