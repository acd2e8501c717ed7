#include "platform/CredentialProvider.h"

#include "platform/UiScript.h"

#include <QApplication>
#include <QCloseEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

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
    if (!m_oneTimeCodes) {
        return;
    }
    answer({{QStringLiteral("result"), QStringLiteral("oneTimeCode")},
            {QStringLiteral("code"), credential.code}});
}

void CredentialProviderExtensionContext::answer(QJsonObject answer)
{
    if (m_answer) {
        return; // a request ends once
    }
    m_answer = std::move(answer);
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
    delete m_view.data();
}

QWidget* CredentialProviderViewController::view()
{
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

constexpr qint64 kMaxRequestBytes = 1 << 20;

const QList<std::pair<QString, ExtensionRequest::Entry>>& entryNames()
{
    static const QList<std::pair<QString, ExtensionRequest::Entry>> names{
        {QStringLiteral("prepareCredentialList"), ExtensionRequest::Entry::prepareCredentialList},
        {QStringLiteral("prepareOneTimeCodeCredentialList"),
         ExtensionRequest::Entry::prepareOneTimeCodeCredentialList},
        {QStringLiteral("prepareInterfaceToProvideCredential"),
         ExtensionRequest::Entry::prepareInterfaceToProvideCredential},
        {QStringLiteral("provideCredentialWithoutUserInteraction"),
         ExtensionRequest::Entry::provideCredentialWithoutUserInteraction},
    };
    return names;
}

std::optional<CredentialServiceIdentifier> serviceIdentifier(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const QJsonValue identifier = object.value(QStringLiteral("identifier"));
    const QString type = object.value(QStringLiteral("type")).toString();
    if (!value.isObject() || !identifier.isString()) {
        return std::nullopt;
    }
    if (type == QStringLiteral("URL")) {
        return CredentialServiceIdentifier{identifier.toString(),
                                           CredentialServiceIdentifier::Type::url};
    }
    if (type == QStringLiteral("domain")) {
        return CredentialServiceIdentifier{identifier.toString(),
                                           CredentialServiceIdentifier::Type::domain};
    }
    return std::nullopt;
}

QJsonObject toJson(const CredentialServiceIdentifier& identifier)
{
    return {{QStringLiteral("identifier"), identifier.identifier},
            {QStringLiteral("type"), identifier.type == CredentialServiceIdentifier::Type::url
                                         ? QStringLiteral("URL")
                                         : QStringLiteral("domain")}};
}

} // namespace

std::variant<ExtensionRequest, QString> ExtensionRequest::parse(const QByteArray& text)
{
    if (text.size() > kMaxRequestBytes) {
        return QStringLiteral("the request is larger than 1 MiB");
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return QStringLiteral("the request is not a JSON object");
    }
    const QJsonObject object = document.object();
    const QString entryName = object.value(QStringLiteral("entry")).toString();
    ExtensionRequest request;
    bool known = false;
    for (const auto& [name, entry] : entryNames()) {
        if (name == entryName) {
            request.entry = entry;
            known = true;
        }
    }
    if (!known) {
        return QStringLiteral("the request names no known entry point");
    }
    if (request.entry == Entry::prepareCredentialList ||
        request.entry == Entry::prepareOneTimeCodeCredentialList) {
        const QJsonValue list = object.value(QStringLiteral("serviceIdentifiers"));
        if (!list.isArray()) {
            return QStringLiteral("\"serviceIdentifiers\" is not a list");
        }
        for (const QJsonValue& element : list.toArray()) {
            const std::optional<CredentialServiceIdentifier> identifier =
                serviceIdentifier(element);
            if (!identifier) {
                return QStringLiteral("a service identifier needs a text \"identifier\" and a "
                                      "\"type\" of \"URL\" or \"domain\"");
            }
            request.serviceIdentifiers.append(*identifier);
        }
        return request;
    }
    const QJsonValue identityValue = object.value(QStringLiteral("credentialIdentity"));
    const QJsonObject identity = identityValue.toObject();
    const std::optional<CredentialServiceIdentifier> identifier =
        serviceIdentifier(identity.value(QStringLiteral("serviceIdentifier")));
    const QJsonValue user = identity.value(QStringLiteral("user"));
    const QJsonValue record = identity.value(QStringLiteral("recordIdentifier"));
    if (!identityValue.isObject() || !identifier || !(user.isString() || user.isUndefined()) ||
        !(record.isString() || record.isUndefined() || record.isNull())) {
        return QStringLiteral("\"credentialIdentity\" needs a \"serviceIdentifier\", a text "
                              "\"user\" and a text \"recordIdentifier\" when it has one");
    }
    CredentialRequestIdentity requested{*identifier, user.toString(), std::nullopt};
    if (record.isString()) {
        requested.recordIdentifier = record.toString();
    }
    request.request = PasswordCredentialRequest{requested};
    return request;
}

QJsonObject ExtensionRequest::toJson() const
{
    QString name;
    for (const auto& [entryName, known] : entryNames()) {
        if (known == entry) {
            name = entryName;
        }
    }
    QJsonObject object{{QStringLiteral("entry"), name}};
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
        if (event->type() == QEvent::Close && m_context && !m_context->isFinished()) {
            m_context->cancelRequest({ExtensionError::extensionDomain,
                                      ExtensionErrorCode::userCanceled});
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<CredentialProviderExtensionContext> m_context;
};

} // namespace

int ExtensionHost::run(const Factory& makeController)
{
    // The whole of standard input, up to one byte past the limit so that parse() sees it.
    QByteArray text;
    char chunk[65536];
    while (text.size() <= kMaxRequestBytes) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
        if (got == 0) {
            break;
        }
        text.append(chunk, qsizetype(got));
    }
    const std::variant<ExtensionRequest, QString> parsed = ExtensionRequest::parse(text);
    if (const QString* error = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "OstrelAutoFill: %s\n", qPrintable(*error));
        return 2;
    }
    const ExtensionRequest& request = std::get<ExtensionRequest>(parsed);

    CredentialProviderExtensionContext context([](const QByteArray& line) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    });
    std::unique_ptr<CredentialProviderViewController> controller = makeController();
    controller->setExtensionContext(&context);
    QWidget* window = controller->view();
    request.deliver(*controller);
    if (context.isFinished()) {
        return 0;
    }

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
    if (!scriptPath.isEmpty()) {
        script = std::make_unique<UiScript>(window);
        if (!script->load(scriptPath)) {
            std::fprintf(stderr, "OstrelAutoFill: cannot read the UI script %s\n",
                         qPrintable(scriptPath));
            return 2;
        }
        script->start();
    }
    QApplication::exec();
    if (!context.isFinished()) {
        context.cancelRequest({ExtensionError::extensionDomain, ExtensionErrorCode::userCanceled});
    }
    return 0;
}

} // namespace ostrel::platform
