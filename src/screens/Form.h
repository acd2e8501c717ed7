#pragma once

#include <QAbstractButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QComboBox;
class QVBoxLayout;

namespace ostrel {

namespace ui {
class Text;
class SymbolView;
} // namespace ui

// Whether the widget has the focus and got it from the keyboard, so that it draws its ring.
bool showsFocusRing(const QWidget* widget);

// The bar on top of a sheet: its title in the middle and one text button at the confirmation
// place (the trailing end).
class SheetBar final : public QWidget
{
    Q_OBJECT
public:
    explicit SheetBar(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setConfirmTitle(const QString& title);
    QAbstractButton* confirmButton() const { return m_confirm; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::Text* m_title = nullptr;
    QAbstractButton* m_confirm = nullptr;
};

// One section of a grouped form: an optional header, its rows on a rounded card with a thin
// line between them, and an optional footer.
class FormSection final : public QWidget
{
    Q_OBJECT
public:
    explicit FormSection(QWidget* parent = nullptr);

    // An empty text shows no header (footer).
    void setHeader(const QString& header);
    void setFooter(const QString& footer);
    QString header() const;
    QString footer() const;

    // Adds a row; the section takes ownership. A hidden row takes no room and no line.
    QWidget* addRow(QWidget* row);
    // Adds a row holding a layout.
    QWidget* addRow(QLayout* content);

private:
    class Card;

    ui::Text* m_header = nullptr;
    Card* m_card = nullptr;
    ui::Text* m_footer = nullptr;
};

// A grouped form: sections stacked on the background colour, scrolling when taller than the
// sheet.
class Form final : public QScrollArea
{
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);

    FormSection* addSection();
    // Where the sections go, for a content that is not a section.
    QVBoxLayout* stack() const { return m_stack; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QVBoxLayout* m_stack = nullptr;
};

// The platform's switch: a capsule track with a round knob, in the tint while on.
class Toggle final : public QAbstractButton
{
    Q_OBJECT
public:
    explicit Toggle(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {51, 31}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A form row with a title (and an optional caption under it) and a switch at the trailing end.
// The whole row toggles the switch on a click; the switch's accessible name is the title.
class ToggleRow final : public QWidget
{
    Q_OBJECT
public:
    explicit ToggleRow(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // An empty text shows no caption.
    void setCaption(const QString& caption);
    QString title() const;
    QString caption() const;
    Toggle* toggle() const { return m_toggle; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ui::Text* m_title = nullptr;
    ui::Text* m_caption = nullptr;
    Toggle* m_toggle = nullptr;
};

// A form row with a title and a menu picker of labelled choices at the trailing end.
class PickerRow final : public QWidget
{
    Q_OBJECT
public:
    explicit PickerRow(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    QComboBox* picker() const { return m_picker; }

private:
    ui::Text* m_title = nullptr;
    QComboBox* m_picker = nullptr;
};

// A button with a symbol and a title: bordered (a wash of the tint, the title in the tint) or
// prominent (white on the tint). It keeps its natural width.
class FormButton final : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Kind { Bordered, Prominent };

    FormButton(Kind kind, const QString& symbol, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
    QString m_symbol;
};

// A whole form row that acts as a button: its title in the tint, or in the error colour when
// destructive.
class RowButton final : public QAbstractButton
{
    Q_OBJECT
public:
    explicit RowButton(bool destructive = false, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_destructive;
};

// The segmented picker: one segment per choice, each a symbol and a text, the selected one
// raised. A click or the arrow keys ask for a choice (activated); what is selected is set by
// the owner, which may keep the old selection.
class SegmentedPicker final : public QWidget
{
    Q_OBJECT
public:
    struct Segment
    {
        QString title;
        QString symbol;
    };

    explicit SegmentedPicker(QWidget* parent = nullptr);

    void setSegments(const QList<Segment>& segments);
    const QList<Segment>& segments() const { return m_segments; }
    // -1 selects nothing.
    void setSelected(int index);
    int selected() const { return m_selected; }
    // Where segment i lies, for clicks.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QList<Segment> m_segments;
    int m_selected = -1;
};

} // namespace ostrel
