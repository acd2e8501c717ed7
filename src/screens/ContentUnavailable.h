#pragma once

#include <QWidget>

namespace ostrel {

namespace ui {
class SymbolView;
class Text;
} // namespace ui

// The empty-content placeholder of a column: a large symbol over a title, centred.
class ContentUnavailable final : public QWidget
{
    Q_OBJECT
public:
    ContentUnavailable(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    QString symbol() const;

private:
    ui::SymbolView* m_symbol = nullptr;
    ui::Text* m_title = nullptr;
};

} // namespace ostrel
