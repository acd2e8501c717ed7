#pragma once

#include <QScrollArea>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace ostrel {

namespace ui {
class Text;
}

// One titled group of an inset-grouped list: an optional header above a rounded card whose rows
// are parted by thin lines.
class GroupSection : public QWidget
{
    Q_OBJECT
public:
    explicit GroupSection(const QString& header = {}, QWidget* parent = nullptr);

    void setHeader(const QString& header);
    QString header() const;
    // Adds a row at the end of the card; the section takes ownership.
    void addRow(QWidget* row);
    // A row of its own holding the layout.
    QWidget* addRow(QLayout* layout);
    QList<QWidget*> rows() const { return m_rows; }

private:
    class Card;

    ui::Text* m_header = nullptr;
    Card* m_card = nullptr;
    QVBoxLayout* m_cardStack = nullptr;
    QList<QWidget*> m_rows;
};

// The platform's inset-grouped list: a scrolling column of sections on the grouped background.
class GroupedList final : public QScrollArea
{
    Q_OBJECT
public:
    explicit GroupedList(QWidget* parent = nullptr);

    // Appends a new section.
    GroupSection* addSection(const QString& header = {});
    // Appends a section made elsewhere.
    void addSection(GroupSection* section);
    // Removes every section.
    void clear();
    QList<GroupSection*> sections() const;

    QSize sizeHint() const override;

private:
    QWidget* m_column = nullptr;
    QVBoxLayout* m_stack = nullptr;
};

} // namespace ostrel
