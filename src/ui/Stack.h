#pragma once

#include <QBoxLayout>
#include <QMargins>
#include <QWidget>

namespace ostrel::ui {

// Layout helpers so that screens read like their stacks: a vertical or horizontal stack with
// spacing, padding and the alignment of its children.
QVBoxLayout* vstack(int spacing, QMargins padding = {}, Qt::Alignment alignment = {});
QHBoxLayout* hstack(int spacing, QMargins padding = {}, Qt::Alignment alignment = {});

// The same stacks installed on a widget.
QVBoxLayout* vstack(QWidget* on, int spacing, QMargins padding = {}, Qt::Alignment alignment = {});
QHBoxLayout* hstack(QWidget* on, int spacing, QMargins padding = {}, Qt::Alignment alignment = {});

// Padding on every side, or horizontally and vertically.
inline QMargins padding(int all) { return {all, all, all, all}; }
inline QMargins padding(int horizontal, int vertical)
{
    return {horizontal, vertical, horizontal, vertical};
}

// A flexible spacer that takes the free room of a stack.
void addSpacer(QBoxLayout* stack);

// Adds a child aligned within the stack's cross direction (leading, centre or trailing).
void add(QBoxLayout* stack, QWidget* child, Qt::Alignment alignment = {}, int stretch = 0);

} // namespace ostrel::ui
