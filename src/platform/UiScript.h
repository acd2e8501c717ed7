#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

class QWidget;

namespace ostrel::platform {

// A scripted user for a program's window, for process-level tests that cannot reach another
// process's widgets: a file of JSON lines, one step each, played in order on the event loop.
//
//     {"wait": "name"}     until a visible widget with this object name is in the window
//     {"focus": "name"}    gives that widget the keyboard focus
//     {"type": "text"}     types the text into the focused widget
//     {"key": "Return"}    presses a key: Return, Enter, Escape, Tab, Up, Down, Space
//     {"close": true}      closes the window, as its close button would
//
// A step that waits more than 60 seconds ends the program with exit code 3.
class UiScript final : public QObject
{
    Q_OBJECT
public:
    explicit UiScript(QWidget* window, QObject* parent = nullptr);

    bool load(const QString& path);
    void start();

private:
    void step();
    QWidget* find(const QString& name) const;
    QWidget* focused() const;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_focus;
    QList<QJsonObject> m_steps;
    qsizetype m_next = 0;
    int m_waited = 0;
    QTimer m_timer;
};

} // namespace ostrel::platform
