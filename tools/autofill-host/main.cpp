// autofill-host: plays the system for the AutoFill provider. It builds the request that the
// system would hand over for a site, starts OstrelAutoFill with it on standard input, and the
// provider's answer (one JSON line) appears on standard output.
//
//     autofill-host github.com                    a password for github.com
//     autofill-host --otp github.com              a one-time code for it
//     autofill-host --identity <record id>        the login the system proposes (from the
//                                                 identities the app registered)
//     autofill-host --silent --identity <id>      the same without user interaction (always
//                                                 answered "user interaction required")
//     autofill-host --print github.com            prints the request instead of sending it

#include "platform/CredentialIdentityStore.h"
#include "platform/CredentialProvider.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <cstdio>

using namespace ostrel::platform;

namespace {

CredentialServiceIdentifier identifierOf(const QString& site)
{
    return {site, site.contains(QStringLiteral("://")) ? CredentialServiceIdentifier::Type::url
                                                       : CredentialServiceIdentifier::Type::domain};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("autofill-host"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Asks the Ostrel AutoFill provider for a login, as the system would."));
    parser.addHelpOption();
    const QCommandLineOption otp(QStringLiteral("otp"), QStringLiteral("Ask for a one-time code."));
    const QCommandLineOption identity(
        QStringLiteral("identity"),
        QStringLiteral("Propose the login the app registered with this record identifier."),
        QStringLiteral("record id"));
    const QCommandLineOption silent(
        QStringLiteral("silent"),
        QStringLiteral("With --identity: ask without user interaction."));
    const QCommandLineOption print(QStringLiteral("print"),
                                   QStringLiteral("Print the request instead of sending it."));
    parser.addOptions({otp, identity, silent, print});
    parser.addPositionalArgument(QStringLiteral("site"),
                                 QStringLiteral("The sites (domains or addresses) being filled."),
                                 QStringLiteral("[site...]"));
    parser.process(app);
    const QStringList sites = parser.positionalArguments();

    ExtensionRequest request;
    if (parser.isSet(identity)) {
        const QString record = parser.value(identity);
        std::optional<PasswordCredentialIdentity> found;
        for (const PasswordCredentialIdentity& known :
             CredentialIdentityStore::shared().identities()) {
            const bool sameSite =
                sites.isEmpty() || sites.contains(known.serviceIdentifier.identifier);
            if (known.recordIdentifier == record && sameSite) {
                found = known;
                break;
            }
        }
        if (!found) {
            std::fprintf(stderr,
                         "autofill-host: the app registered no identity with record id %s\n",
                         qPrintable(record));
            return 2;
        }
        request.entry = parser.isSet(silent)
                            ? ExtensionRequest::Entry::provideCredentialWithoutUserInteraction
                            : ExtensionRequest::Entry::prepareInterfaceToProvideCredential;
        request.request = PasswordCredentialRequest{
            {found->serviceIdentifier, found->user, found->recordIdentifier}};
    } else {
        if (sites.isEmpty()) {
            parser.showHelp(2);
        }
        request.entry = parser.isSet(otp) ? ExtensionRequest::Entry::prepareOneTimeCodeCredentialList
                                          : ExtensionRequest::Entry::prepareCredentialList;
        for (const QString& site : sites) {
            request.serviceIdentifiers.append(identifierOf(site));
        }
    }
    const QByteArray text = QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact);
    if (parser.isSet(print)) {
        std::printf("%s\n", text.constData());
        return 0;
    }

    QProcess provider;
    provider.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString program = qEnvironmentVariable("OSTREL_AUTOFILL_PROGRAM",
                                                 QStringLiteral(OSTREL_AUTOFILL_PATH));
    provider.start(program, {});
    if (!provider.waitForStarted()) {
        std::fprintf(stderr, "autofill-host: cannot start %s\n", qPrintable(program));
        return 2;
    }
    provider.write(text);
    provider.closeWriteChannel();
    provider.waitForFinished(-1);
    return provider.exitStatus() == QProcess::NormalExit ? provider.exitCode() : 2;
}
