/*
 * Builds box layouts with their spacing, margins and an optional alignment set in one call. The
 * overloads taking a widget construct the layout with that widget as parent, which installs it
 * there.
 */
#include "ui/Stack.h"

namespace ostrel::ui {

namespace {

template <typename Layout>
Layout* configure(Layout* layout, int spacing, QMargins padding, Qt::Alignment alignment)
{
    layout->setSpacing(spacing);
    layout->setContentsMargins(padding);
    // An empty alignment leaves the layout's own default untouched.
    if (alignment) {
        layout->setAlignment(alignment);
    }
    return layout;
}

} // namespace

QVBoxLayout* vstack(int spacing, QMargins padding, Qt::Alignment alignment)
{
    return configure(new QVBoxLayout, spacing, padding, alignment);
}

QHBoxLayout* hstack(int spacing, QMargins padding, Qt::Alignment alignment)
{
    return configure(new QHBoxLayout, spacing, padding, alignment);
}

QVBoxLayout* vstack(QWidget* on, int spacing, QMargins padding, Qt::Alignment alignment)
{
    return configure(new QVBoxLayout(on), spacing, padding, alignment);
}

QHBoxLayout* hstack(QWidget* on, int spacing, QMargins padding, Qt::Alignment alignment)
{
    return configure(new QHBoxLayout(on), spacing, padding, alignment);
}

void addSpacer(QBoxLayout* stack)
{
    // Stretch 1, against children added with the default stretch 0, makes the spacer take all the
    // free room.
    stack->addStretch(1);
}

void add(QBoxLayout* stack, QWidget* child, Qt::Alignment alignment, int stretch)
{
    // Qt's addWidget takes the stretch before the alignment, hence the swapped order.
    stack->addWidget(child, stretch, alignment);
}

} // namespace ostrel::ui
