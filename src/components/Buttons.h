#pragma once

#include <QAbstractButton>
#include <QPointer>

namespace ostrel {

namespace ui {
class Spinner;
}

// The full-width prominent button of a form: the title in white on the tint. While busy a white
// spinner lies over the (transparent) title, so the button keeps its size, and it cannot be
// pressed.
class PrimaryButton final : public QAbstractButton
{
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return text(); }
    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    // Whether the form allows the action; the button is enabled only when allowed and not busy.
    void setAllowed(bool allowed);
    bool allowed() const { return m_allowed; }
    bool spinnerShown() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    bool m_busy = false;
    bool m_allowed = true;
    ui::Spinner* m_spinner = nullptr;
};

// The full-width bordered button: the caller's label on a light wash of the tint. It has no
// disabled rule of its own.
class SecondaryButton final : public QAbstractButton
{
    Q_OBJECT
public:
    // Takes ownership of the label view.
    explicit SecondaryButton(QWidget* label, QWidget* parent = nullptr);
    // A label of a text in the tint, with an optional leading symbol.
    explicit SecondaryButton(const QString& title, const QString& symbol = {},
                             QWidget* parent = nullptr);

    QWidget* label() const { return m_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_label;
};

} // namespace ostrel
