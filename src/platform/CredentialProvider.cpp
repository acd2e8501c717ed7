/*
 * Runs one AutoFill request as a short-lived process and carries the answer back.
 * ExtensionHost::run() reads the whole request from standard input within a deadline, lets the
 * given parser turn it into an ExtensionRequest and hands it to a controller made by the factory.
 * Requests that need no interface run under a QCoreApplication and are cancelled if delivery
 * leaves them unanswered. The others get a window and an event loop that ends when the context
 * reports finished. CredentialProviderExtensionContext takes only the first answer, writes it
 * through its sink as one compact JSON line and emits finished. ExtensionRequest maps entry names
 * to enumerators and routes each entry to the matching controller method.
 */
#include "platform/CredentialProvider.h"

#include "platform/UiScript.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace ostrel::platform {

// ---- Extension context --------------------------------------------------------------------------

CredentialProviderExtensionContext::CredentialProviderExtensionContext(Sink sink,
                                                                       bool oneTimeCodes,
                                                                       QObject* parent)
    : QObject(parent), m_sink(std::move(sink)), m_oneTimeCodes(oneTimeCodes)
{
}

void CredentialProviderExtensionContext::cancelRequest(const ExtensionError& error)
{
    answer({{QStringLiteral("result"), QStringLiteral("cancelled")},
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("domain"), error.domain},
                                                  {QStringLiteral("code"), error.code}}}});
}

void CredentialProviderExtensionContext::completeRequest(const PasswordCredential& credential)
{
    answer({{QStringLiteral("result"), QStringLiteral("password")},
            {QStringLiteral("user"), credential.user},
            {QStringLiteral("password"), credential.password}});
}

void CredentialProviderExtensionContext::completeOneTimeCodeRequest(
    const OneTimeCodeCredential& credential)
{
    // A context made without one-time code support ignores this completion entirely, so the
    // request stays open.
    if (!m_oneTimeCodes) {
        return;
    }
    answer({{QStringLiteral("result"), QStringLiteral("oneTimeCode")},
            {QStringLiteral("code"), credential.code}});
}

void CredentialProviderExtensionContext::answer(QJsonObject answer)
{
    // The first answer wins: it is kept, written once through the sink with a trailing newline,
    // and finished fires; every later answer, cancellations included, is dropped.
    if (m_answer) {
        return; // a request ends once
    }
    m_answer = std::move(answer);
    // With no sink the answer is only stored, and finished still fires.
    if (m_sink) {
        m_sink(QJsonDocument(*m_answer).toJson(QJsonDocument::Compact) + '\n');
    }
    Q_EMIT finished();
}

// ---- View controller ----------------------------------------------------------------------------

CredentialProviderViewController::CredentialProviderViewController(QObject* parent)
    : QObject(parent)
{
}

CredentialProviderViewController::~CredentialProviderViewController()
{
    // The view is made with new QWidget and no Qt parent, so the controller deletes it itself.
    delete m_view.data();
}

QWidget* CredentialProviderViewController::view()
{
    // The view is built lazily on the first call, with a margin-free vertical layout, and
    // viewDidLoad() runs once right after, so it can already call embed().
    if (!m_view) {
        m_view = new QWidget;
        m_view->setObjectName(QStringLiteral("provider.view"));
        auto* layout = new QVBoxLayout(m_view);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        viewDidLoad();
    }
    return m_view;
}

void CredentialProviderViewController::embed(QWidget* child)
{
    view()->layout()->addWidget(child);
}

// The default handlers give no answer, so the host then cancels the request, at once when no
// interface is needed.
void CredentialProviderViewController::prepareCredentialList(
    const QList<CredentialServiceIdentifier>&)
{
}

void CredentialProviderViewController::prepareOneTimeCodeCredentialList(
    const QList<CredentialServiceIdentifier>&)
{
}

void CredentialProviderViewController::prepareInterfaceToProvideCredential(
    const PasswordCredentialRequest&)
{
}

void CredentialProviderViewController::provideCredentialWithoutUserInteraction(
    const PasswordCredentialRequest&)
{
}

// ---- Request ------------------------------------------------------------------------------------

namespace {

// Maps the wire names of the entries to the enumeration; entryName() and entryNamed() both scan
// it, so each entry needs exactly one row.
constexpr std::pair<QLatin1StringView, ExtensionRequest::Entry> kEntryNames[] = {
    {QLatin1StringView("prepareCredentialList"), ExtensionRequest::Entry::prepareCredentialList},
    {QLatin1StringView("prepareOneTimeCodeCredentialList"),
     ExtensionRequest::Entry::prepareOneTimeCodeCredentialList},
    {QLatin1StringView("prepareInterfaceToProvideCredential"),
     ExtensionRequest::Entry::prepareInterfaceToProvideCredential},
    {QLatin1StringView("provideCredentialWithoutUserInteraction"),
     ExtensionRequest::Entry::provideCredentialWithoutUserInteraction},
};

// Unlike the store file's lowercase "url", the request spells the URL type as "URL".
QJsonObject toJson(const CredentialServiceIdentifier& identifier)
{
    return {{QStringLiteral("identifier"), identifier.identifier},
            {QStringLiteral("type"), identifier.type == CredentialServiceIdentifier::Type::url
                                         ? QStringLiteral("URL")
                                         : QStringLiteral("domain")}};
}

} // namespace

QString ExtensionRequest::entryName(Entry entry)
{
    for (const auto& [name, known] : kEntryNames) {
        if (known == entry) {
            return name;
        }
    }
    return {};
}

std::optional<ExtensionRequest::Entry> ExtensionRequest::entryNamed(QStringView name)
{
    // Matching is exact and case-sensitive; an unknown name gives no entry.
    for (const auto& [known, entry] : kEntryNames) {
        if (name == known) {
            return entry;
        }
    }
    return std::nullopt;
}

QJsonObject ExtensionRequest::toJson() const
{
    QJsonObject object{{QStringLiteral("entry"), entryName(entry)}};
    // With a credential request, only its identity is written, and recordIdentifier appears only
    // when set; otherwise only the service identifiers are written.
    if (request) {
        const CredentialRequestIdentity& identity = request->credentialIdentity;
        QJsonObject json{
            {QStringLiteral("serviceIdentifier"), platform::toJson(identity.serviceIdentifier)},
            {QStringLiteral("user"), identity.user}};
        if (identity.recordIdentifier) {
            json.insert(QStringLiteral("recordIdentifier"), *identity.recordIdentifier);
        }
        object.insert(QStringLiteral("credentialIdentity"), json);
    } else {
        QJsonArray list;
        for (const CredentialServiceIdentifier& identifier : serviceIdentifiers) {
            list.append(platform::toJson(identifier));
        }
        object.insert(QStringLiteral("serviceIdentifiers"), list);
    }
    return object;
}

void ExtensionRequest::deliver(CredentialProviderViewController& controller) const
{
    switch (entry) {
    case Entry::prepareCredentialList:
        controller.prepareCredentialList(serviceIdentifiers);
        break;
    case Entry::prepareOneTimeCodeCredentialList:
        controller.prepareOneTimeCodeCredentialList(serviceIdentifiers);
        break;
    case Entry::prepareInterfaceToProvideCredential:
        // A credential entry without a request still reaches the controller, with a
        // default-constructed request.
        controller.prepareInterfaceToProvideCredential(request.value_or(PasswordCredentialRequest{}));
        break;
    case Entry::provideCredentialWithoutUserInteraction:
        controller.provideCredentialWithoutUserInteraction(
            request.value_or(PasswordCredentialRequest{}));
        break;
    }
}

// ---- Host -----------------------------------------------------------------------------------------

namespace {

// Closing the provider's window is the user cancelling the request.
class CloseCancels final : public QObject
{
public:
    CloseCancels(CredentialProviderExtensionContext* context, QObject* parent)
        : QObject(parent), m_context(context)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Cancels only while the request is open and the context still exists; the event is passed
        // on, so the window still closes.
        if (event->type() == QEvent::Close && m_context && !m_context->isFinished()) {
            m_context->cancelRequest({ExtensionError::extensionDomain,
                                      ExtensionErrorCode::userCanceled});
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<CredentialProviderExtensionContext> m_context;
};

// The request text: all of standard input, up to one byte past the limit so that the parser sees
// it is too large. Nothing, with the reason, when it does not end in time or cannot be read.
std::variant<QByteArray, QString> readRequest()
{
    QByteArray text;
    // One deadline covers the whole read, so a writer sending a byte at a time cannot stretch it.
    const QDeadlineTimer deadline{std::chrono::seconds(ExtensionHost::requestSeconds)};
    char chunk[65536];
    // Reading goes on while the text is at most maxBytes, so the returned text may exceed the
    // limit by up to one chunk.
    while (text.size() <= ExtensionRequest::maxBytes) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const qint64 left = deadline.remainingTime();
        // No time left counts as a timeout without polling; otherwise poll waits at most the
        // remaining milliseconds.
        const int ready = left == 0 ? 0 : ::poll(&input, 1, int(left));
        if (ready == 0) {
            return QStringLiteral("the request did not end within %1 seconds (standard input "
                                  "must be closed after it)")
                .arg(ExtensionHost::requestSeconds);
        }
        // A poll failure is handled like a failed read, through errno: EINTR and EAGAIN retry, and
        // anything else ends with the system's message.
        const ssize_t got = ready < 0 ? -1 : ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return QStringLiteral("cannot read the request: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
        // End of input, when the writer closes standard input, is the normal end of the request.
        if (got == 0) {
            break;
        }
        text.append(chunk, qsizetype(got));
    }
    return text;
}

// Writes the whole answer line; the reason when standard output no longer takes it.
std::optional<QString> writeAnswer(const QByteArray& line)
{
    qsizetype written = 0;
    // write may take only part of the line, so the rest is retried from where it stopped;
    // interrupted writes are retried too.
    while (written < line.size()) {
        const ssize_t put =
            ::write(STDOUT_FILENO, line.constData() + written, size_t(line.size() - written));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            // With SIGPIPE ignored in run(), a reader that has gone shows up here as EPIPE instead
            // of a signal.
            return QString::fromLocal8Bit(std::strerror(errno));
        }
        written += put;
    }
    return std::nullopt;
}

void fail(const QString& reason)
{
    std::fprintf(stderr, "OstrelAutoFill: %s\n", qPrintable(reason));
}

// Qt ends a program whose window system cannot be reached by a fatal message and abort(). While
// the application object is made, its messages are held back: a fatal one becomes the program's
// one line and exit code 2; the others are passed on once it stands.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};
QList<HeldMessage>* g_held = nullptr;
QtMessageHandler g_passOn = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // _Exit ends the process at once with code 2, before Qt's own fatal handling can abort it.
    if (type == QtFatalMsg) {
        fail(QStringLiteral("cannot open a window for the request: no display can be reached "
                            "(DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)"));
        std::_Exit(2);
    }
    if (g_held) {
        g_held->append({type, QByteArray(context.category), text});
    }
}

std::unique_ptr<QApplication> makeWindowedApplication(int& argc, char** argv)
{
    QList<HeldMessage> held;
    g_held = &held;
    // The previous handler is kept so it can be restored right after construction and receive the
    // held messages in order.
    g_passOn = qInstallMessageHandler(holdMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(g_passOn);
    g_held = nullptr;
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr,
                                         message.category.isEmpty() ? nullptr
                                                                    : message.category.constData());
        if (g_passOn) {
            g_passOn(message.type, context, message.text);
        }
    }
    return app;
}

} // namespace

int ExtensionHost::run(int& argc, char** argv, const Parser& parse, const Factory& makeController)
{
    // A reader that goes away is an error to report, not a reason to die silently.
    std::signal(SIGPIPE, SIG_IGN);

    // Read and parse failures print one line on standard error and exit with code 2 without
    // writing any answer.
    const std::variant<QByteArray, QString> text = readRequest();
    if (const QString* error = std::get_if<QString>(&text)) {
        fail(*error);
        return 2;
    }
    const std::variant<ExtensionRequest, QString> parsed = parse(std::get<QByteArray>(text));
    if (const QString* error = std::get_if<QString>(&parsed)) {
        fail(*error);
        return 2;
    }
    const ExtensionRequest& request = std::get<ExtensionRequest>(parsed);

    std::optional<QString> writeError;
    // The sink records a write failure instead of stopping; exitCode() turns it into code 2 once
    // the request has ended.
    CredentialProviderExtensionContext context([&writeError](const QByteArray& line) {
        writeError = writeAnswer(line);
    });
    const auto exitCode = [&writeError] {
        if (writeError) {
            fail(QStringLiteral("cannot write the answer: %1").arg(*writeError));
            return 2;
        }
        return 0;
    };

    if (!request.needsInterface()) {
        // Answered without the view: no window, so no display is needed either.
        QCoreApplication app(argc, argv);
        std::unique_ptr<CredentialProviderViewController> controller = makeController();
        controller->setExtensionContext(&context);
        request.deliver(*controller);
        // An entry that needs no interface must answer during deliver(); anything still open
        // afterwards is cancelled as needing user interaction.
        if (!context.isFinished()) {
            context.cancelRequest({ExtensionError::extensionDomain,
                                   ExtensionErrorCode::userInteractionRequired});
        }
        return exitCode();
    }

    const std::unique_ptr<QApplication> app = makeWindowedApplication(argc, argv);
    std::unique_ptr<CredentialProviderViewController> controller = makeController();
    controller->setExtensionContext(&context);
    // The view is built before delivery, so viewDidLoad() has already run when the entry handler
    // is called.
    QWidget* window = controller->view();
    request.deliver(*controller);
    // An answer given during delivery ends the run before any window is shown.
    if (context.isFinished()) {
        return exitCode();
    }

    // Queued, so the window hides and the loop quits only after the answering call has returned to
    // the event loop.
    QObject::connect(&context, &CredentialProviderExtensionContext::finished, window,
                     [window] {
                         window->hide();
                         QCoreApplication::quit();
                     },
                     Qt::QueuedConnection);
    window->installEventFilter(new CloseCancels(&context, window));
    window->setWindowTitle(QStringLiteral("Ostrel"));
    window->resize(420, 720);
    window->show();
    std::unique_ptr<UiScript> script;
    const QString scriptPath = qEnvironmentVariable("OSTREL_AUTOFILL_UI_SCRIPT");
    // When OSTREL_AUTOFILL_UI_SCRIPT names a file, a UiScript drives the window; an unreadable
    // script ends with code 2 and no answer.
    if (!scriptPath.isEmpty()) {
        script = std::make_unique<UiScript>(window);
        if (!script->load(scriptPath)) {
            fail(QStringLiteral("cannot read the UI script %1").arg(scriptPath));
            return 2;
        }
        script->start();
    }
    QApplication::exec();
    // If the loop ends with the request still open, it is cancelled as by the user, so an answer
    // is still attempted.
    if (!context.isFinished()) {
        context.cancelRequest({ExtensionError::extensionDomain, ExtensionErrorCode::userCanceled});
    }
    return exitCode();
}

} // namespace ostrel::platform
