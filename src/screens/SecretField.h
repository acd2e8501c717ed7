#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

namespace ostrel {

namespace ui {
class SymbolButton;
}

// The editor's field for a secret: masked until its eye reveals it, then shown in the
// monospaced face. Revealing never changes the value.
class SecretField final : public QWidget
{
    Q_OBJECT
public:
    explicit SecretField(const QString& title, QWidget* parent = nullptr);

    QString text() const { return m_input->text(); }
    void setText(const QString& text);
    bool revealed() const { return m_revealed; }
    void setRevealed(bool revealed);
    QLineEdit* input() const { return m_input; }
    ui::SymbolButton* revealButton() const { return m_eye; }

Q_SIGNALS:
    void textChanged(const QString& text);
    void submitted();

private:
    void refresh();

    bool m_revealed = false;
    QLineEdit* m_input = nullptr;
    ui::SymbolButton* m_eye = nullptr;
};

} // namespace ostrel
