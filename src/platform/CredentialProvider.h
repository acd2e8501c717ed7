#pragma once

#include "platform/CredentialIdentityStore.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QWidget;

namespace ostrel::platform {

// The system's side of an AutoFill credential provider: the extension context through which a
// request ends, the view controller base that the provider's principal class derives from, and
// the request the system hands over. Here the system starts the provider's program with one
// request as a JSON object on standard input and reads its answer, one JSON line, on standard
// output (ExtensionHost).

// The errors a request is cancelled with.
namespace ExtensionErrorCode {
inline constexpr int userCanceled = 1;
inline constexpr int userInteractionRequired = 100;
} // namespace ExtensionErrorCode

struct ExtensionError
{
    static constexpr QLatin1String extensionDomain{"ASExtensionErrorDomain"};

    QString domain = extensionDomain;
    int code = 0;

    bool operator==(const ExtensionError&) const = default;
};

struct PasswordCredential
{
    QString user;
    QString password;

    bool operator==(const PasswordCredential&) const = default;
};

struct OneTimeCodeCredential
{
    QString code;

    bool operator==(const OneTimeCodeCredential&) const = default;
};

// The credential identity of a request: one that the app registered, as the system proposes it.
struct CredentialRequestIdentity
{
    CredentialServiceIdentifier serviceIdentifier;
    QString user;
    std::optional<QString> recordIdentifier;

    bool operator==(const CredentialRequestIdentity&) const = default;
};

struct PasswordCredentialRequest
{
    CredentialRequestIdentity credentialIdentity;

    bool operator==(const PasswordCredentialRequest&) const = default;
};

// Ends one request, once: the first completion or cancellation is written as the answer line
// and later ones are ignored.
class CredentialProviderExtensionContext final : public QObject
{
    Q_OBJECT
public:
    using Sink = std::function<void(const QByteArray& line)>;

    // `oneTimeCodes`: whether the system can complete a request with a one-time code.
    explicit CredentialProviderExtensionContext(Sink sink, bool oneTimeCodes = true,
                                                QObject* parent = nullptr);

    void cancelRequest(const ExtensionError& error);
    void completeRequest(const PasswordCredential& credential);
    // Ignored by a system without the capability.
    void completeOneTimeCodeRequest(const OneTimeCodeCredential& credential);

    bool supportsOneTimeCodeCredentials() const { return m_oneTimeCodes; }
    bool isFinished() const { return m_answer.has_value(); }
    // The answer as written; nothing while the request is open.
    const std::optional<QJsonObject>& answer() const { return m_answer; }

Q_SIGNALS:
    void finished();

private:
    void answer(QJsonObject answer);

    Sink m_sink;
    bool m_oneTimeCodes;
    std::optional<QJsonObject> m_answer;
};

// The base of a provider's principal class. The system creates it, gives it its context, loads
// its view (which runs viewDidLoad once), calls one entry point and shows the view.
class CredentialProviderViewController : public QObject
{
    Q_OBJECT
public:
    explicit CredentialProviderViewController(QObject* parent = nullptr);
    ~CredentialProviderViewController() override;

    // The controller's view, loaded on first use.
    QWidget* view();
    bool isViewLoaded() const { return !m_view.isNull(); }

    CredentialProviderExtensionContext* extensionContext() const { return m_context; }
    void setExtensionContext(CredentialProviderExtensionContext* context) { m_context = context; }

    virtual void viewDidLoad() {}

    // The entry points; the base does nothing.
    virtual void prepareCredentialList(const QList<CredentialServiceIdentifier>& identifiers);
    virtual void
    prepareOneTimeCodeCredentialList(const QList<CredentialServiceIdentifier>& identifiers);
    virtual void prepareInterfaceToProvideCredential(const PasswordCredentialRequest& request);
    virtual void provideCredentialWithoutUserInteraction(const PasswordCredentialRequest& request);

protected:
    // Pins a child view to the four edges of the view.
    void embed(QWidget* child);

private:
    QPointer<QWidget> m_view;
    QPointer<CredentialProviderExtensionContext> m_context;
};

// One request as the system hands it over.
struct ExtensionRequest
{
    enum class Entry {
        prepareCredentialList,
        prepareOneTimeCodeCredentialList,
        prepareInterfaceToProvideCredential,
        provideCredentialWithoutUserInteraction,
    };

    // The largest request text the system hands over.
    static constexpr qsizetype maxBytes = 1 << 20;

    Entry entry = Entry::prepareCredentialList;
    QList<CredentialServiceIdentifier> serviceIdentifiers; // the two list entries
    std::optional<PasswordCredentialRequest> request;      // the two others

    // The entry point's name in the request text ("prepareCredentialList", ...), and the entry
    // of a name, or nothing for a name that is none.
    static QString entryName(Entry entry);
    static std::optional<Entry> entryNamed(QStringView name);

    // The request as the system writes it. The provider reads it with its own strict reader
    // (see ExtensionHost::run).
    QJsonObject toJson() const;
    // Whether the entry point may show the view: all but the one without user interaction.
    bool needsInterface() const { return entry != Entry::provideCredentialWithoutUserInteraction; }
    // Calls the entry point on the controller.
    void deliver(CredentialProviderViewController& controller) const;

    bool operator==(const ExtensionRequest&) const = default;
};

// The system's side for one provider program: reads the request, has the controller answer it,
// and writes the answer. Everything that goes wrong gives one line on standard error, no answer
// and exit code 2, never a signal:
//   - the request must arrive whole (standard input closed) within requestSeconds of the start,
//     and hold at most ExtensionRequest::maxBytes;
//   - `parse` turns its text into a request or says why it is none;
//   - a request that needs the view needs a display; the one without user interaction is
//     answered without (no window, no display asked for);
//   - the answer must reach standard output (a reader that closed it is an error, not SIGPIPE).
// Otherwise the controller gets its context, its view is loaded, the entry point is called, and
// unless that answered already the view is shown as a window until the request ends (closing it
// cancels with userCanceled). The exit code is then 0.
//
// $OSTREL_AUTOFILL_UI_SCRIPT may name a file of steps that a scripted user plays on the window
// (UiScript.h): the process-level tests drive the provider through it.
namespace ExtensionHost {
inline constexpr int requestSeconds = 5;
using Parser = std::function<std::variant<ExtensionRequest, QString>(const QByteArray& text)>;
using Factory = std::function<std::unique_ptr<CredentialProviderViewController>()>;
// argc and argv go to the application object, which is made only once the request is known.
int run(int& argc, char** argv, const Parser& parse, const Factory& makeController);
} // namespace ExtensionHost

} // namespace ostrel::platform
