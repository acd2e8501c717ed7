#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace ostrel {

// Runs a screen's one operation at a time and publishes whether it runs and the message of its
// last failure. Screens also write validation messages straight into `error`.
class Busy final : public QObject
{
    Q_OBJECT
public:
    using Operation = std::function<QCoro::Task<>()>;

    explicit Busy(QObject* parent = nullptr);

    // Sets `busy`, clears `error` and returns; the operation then starts as a new task from the
    // event loop. Dropped while another one runs. Never throws: a failure ends as `error`, a
    // cancellation silently.
    void run(Operation operation);

    bool busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> error);
    // What the server said about the last failure when `error` shows the app's own text for it
    // (a server's sentence in its language, a sign-on page's code); cleared with `error`.
    const std::optional<QString>& errorDetail() const { return m_errorDetail; }

    // The message a failure shows, and the server's words behind it, if any.
    static QString describe(std::exception_ptr failure);
    static std::optional<QString> detailOf(std::exception_ptr failure);

Q_SIGNALS:
    void busyChanged(bool busy);
    void errorChanged(const std::optional<QString>& error);

private:
    void setBusy(bool busy);
    static QCoro::Task<> execute(QPointer<Busy> self, Operation operation);

    bool m_busy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_errorDetail;
};

} // namespace ostrel
