/*
 * Plays the loaded steps one at a time from a single-shot timer, so the script never blocks the
 * event loop. load fills the step list, start fires the first step on the next turn of the loop,
 * and each finished step rearms the timer 20 ms later. A wait step whose widget is missing rearms
 * without advancing. Widgets are found by object name, and keys go as synthetic press and release
 * pairs to the widget that focused() picks.
 */
#include "platform/UiScript.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace ostrel::platform {

namespace {

// The pause between steps and between polls of a wait. Each failed poll adds kPollMs to m_waited,
// so the limit is first exceeded on the 3001st failed poll, about a minute in.
constexpr int kPollMs = 20;
constexpr int kMaxWaitMs = 60000;

// The names are compared case-sensitively, so "return" finds nothing.
std::optional<Qt::Key> keyNamed(const QString& name)
{
    static const QList<std::pair<QString, Qt::Key>> keys{
        {QStringLiteral("Return"), Qt::Key_Return}, {QStringLiteral("Enter"), Qt::Key_Enter},
        {QStringLiteral("Escape"), Qt::Key_Escape}, {QStringLiteral("Tab"), Qt::Key_Tab},
        {QStringLiteral("Up"), Qt::Key_Up},         {QStringLiteral("Down"), Qt::Key_Down},
        {QStringLiteral("Space"), Qt::Key_Space},
    };
    for (const auto& [known, key] : keys) {
        if (known == name) {
            return key;
        }
    }
    return std::nullopt;
}

// sendEvent delivers both events at once to target itself, whether or not it has the focus.
void press(QWidget* target, int key, const QString& text)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
}

} // namespace

UiScript::UiScript(QWidget* window, QObject* parent) : QObject(parent), m_window(window)
{
    m_timer.setSingleShot(true);
    // The timer is single-shot, so each step runs only when the previous one rearms it.
    connect(&m_timer, &QTimer::timeout, this, &UiScript::step);
}

// Every non-blank line must hold a JSON object. At the first line that does not, loading stops and
// returns false, and the steps read before it stay in the list. Steps from a second load are added
// after the first load's steps.
bool UiScript::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty()) {
            continue;
        }
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject()) {
            return false;
        }
        m_steps.append(document.object());
    }
    return true;
}

void UiScript::start()
{
    // A zero delay runs the first step once control returns to the event loop.
    m_timer.start(0);
}

// The window matches by name even when hidden. Children, searched recursively, must be visible,
// and the first visible one is taken.
QWidget* UiScript::find(const QString& name) const
{
    if (!m_window) {
        return nullptr;
    }
    if (m_window->objectName() == name) {
        return m_window;
    }
    for (QWidget* widget : m_window->findChildren<QWidget*>(name)) {
        if (widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

QWidget* UiScript::focused() const
{
    if (QWidget* widget = QApplication::focusWidget()) {
        return widget;
    }
    // An inactive window still knows which of its widgets has the focus.
    if (m_window && m_window->focusWidget()) {
        return m_window->focusWidget();
    }
    // Otherwise the widget of the last focus step, if it still exists, else the window.
    return m_focus ? m_focus.data() : m_window.data();
}

void UiScript::step()
{
    // When this returns, the timer is not rearmed, so the script stops for good.
    if (m_next >= m_steps.size() || !m_window) {
        return;
    }
    const QJsonObject current = m_steps.at(m_next);
    // The keys are tested in this order: an object with both "wait" and "key" acts only as a wait.
    if (current.contains(QStringLiteral("wait"))) {
        if (!find(current.value(QStringLiteral("wait")).toString())) {
            m_waited += kPollMs;
            if (m_waited > kMaxWaitMs) {
                std::fprintf(stderr, "UI script: no widget %s appeared\n",
                             qPrintable(current.value(QStringLiteral("wait")).toString()));
                std::exit(3);
            }
            m_timer.start(kPollMs);
            return;
        }
    } else if (current.contains(QStringLiteral("focus"))) {
        if (QWidget* widget = find(current.value(QStringLiteral("focus")).toString())) {
            widget->activateWindow();
            widget->setFocus(Qt::OtherFocusReason);
            m_focus = widget;
        }
    } else if (current.contains(QStringLiteral("type"))) {
        QWidget* target = focused();
        for (const QChar c : current.value(QStringLiteral("type")).toString()) {
            // An ASCII character's key code is its upper-case code, so 'a' sends 0x41, which is
            // Qt::Key_A. Any other character sends key 0 and only its text.
            press(target, c.unicode() < 0x80 ? c.toUpper().unicode() : 0, QString(c));
        }
    } else if (current.contains(QStringLiteral("key"))) {
        const std::optional<Qt::Key> key = keyNamed(current.value(QStringLiteral("key")).toString());
        QWidget* target = focused();
        // An unknown key name sends nothing, yet the step still counts as done.
        if (key) {
            press(target, *key, *key == Qt::Key_Return || *key == Qt::Key_Enter
                                    ? QStringLiteral("\r")
                                    : QString());
        }
    } else if (current.contains(QStringLiteral("close"))) {
        m_window->close();
    }
    // Resetting m_waited gives each wait its own minute.
    m_waited = 0;
    ++m_next;
    m_timer.start(kPollMs);
}

} // namespace ostrel::platform
