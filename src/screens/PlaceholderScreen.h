#pragma once

#include <QWidget>

namespace ostrel {

// Stands in for a screen that is not built yet: its title and, in a sheet, a close button.
class PlaceholderScreen final : public QWidget
{
    Q_OBJECT
public:
    PlaceholderScreen(const QString& title, bool closable, QWidget* parent = nullptr);

Q_SIGNALS:
    void closeRequested();
};

} // namespace ostrel
