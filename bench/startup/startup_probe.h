#pragma once

// Reports the first window of the process put on screen: one line "exposed" on standard
// output, then the process ends at once (tearing down is not part of starting).

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>

class ExposeProbe final : public QObject
{
public:
    // accept picks the window that counts; by default the first one exposed.
    explicit ExposeProbe(std::function<bool(QWindow*)> accept = {}) : m_accept(std::move(accept))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    void setAccept(std::function<bool(QWindow*)> accept) { m_accept = std::move(accept); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed() && (!m_accept || m_accept(window))) {
                std::fputs("exposed\n", stdout);
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QWindow*)> m_accept;
};
