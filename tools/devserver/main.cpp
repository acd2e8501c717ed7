// The local vault server used by the integration tests and the demo. It listens on loopback
// only; the first line on standard output holds the API port and the control port.

#include "DevServer.h"
#include "Http.h"
#include "JsonFields.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

using namespace ostrel::devserver;

namespace {

// Reads the option as an unsigned number. A value that does not parse, or is above 65535, prints a
// message to stderr and exits with status 2. For example "70000" is refused, while "0" is accepted
// and, as the help text says, asks for any free port.
quint16 portOption(const QCommandLineParser& parser, const QString& name)
{
    bool ok = false;
    const uint port = parser.value(name).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "devserver: --%s wants a port number\n", qPrintable(name));
        std::exit(2);
    }
    return quint16(port);
}

} // namespace

// The order matters to a harness reading standard output: start, then seed, then the port line,
// recovery codes and "ready", and only then the event loop. Every failure before that returns 1
// with nothing on stdout.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("devserver");

    QCommandLineParser parser;
    parser.setApplicationDescription("Local vault server for tests and the demo (loopback only).\n"
                                     "Prints \"<api port> <control port>\" as its first line.");
    parser.addHelpOption();
    parser.addOption({"port", "API port (0: any free port).", "port", "0"});
    parser.addOption({"control-port", "Control port (0: any free port).", "port", "0"});
    parser.addOption(
        {"state", "Load the state from this JSON file and save every change to it.", "file"});
    parser.addOption({"seed", "Seed from this JSON description after start.", "file"});
    parser.addOption({"stdin-lifeline", "Quit when standard input closes (for test harnesses)."});
    parser.addOption({"verbose", "Print one line per API request on standard error."});
    parser.process(app);

    // Only port, control port, state and verbose go into the settings; --seed and --stdin-lifeline
    // are handled here in main.
    DevServer::Settings settings;
    settings.port = portOption(parser, "port");
    settings.controlPort = portOption(parser, "control-port");
    settings.statePath = parser.value("state");
    settings.verbose = parser.isSet("verbose");
    DevServer server(settings);
    if (const QString error = server.start(); !error.isEmpty()) {
        std::fprintf(stderr, "devserver: %s\n", qPrintable(error));
        return 1;
    }

    // Keeps the seed's answer so its accounts can be scanned for recovery codes below.
    QJsonObject seeded;
    if (parser.isSet("seed")) {
        QFile file(parser.value("seed"));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "devserver: cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        try {
            // An HttpError thrown while parsing the seed file or seeding ends the run with status
            // 1, before any port line is printed.
            seeded = server.seed(JsonFields::parseObject(file.readAll()));
        } catch (const HttpError& e) {
            std::fprintf(stderr, "devserver: seed refused: %s\n", qPrintable(e.message));
            return 1;
        }
    }

    // Uses the server's actual ports rather than the options, so a port given as 0 prints the one
    // the server bound.
    std::printf("%u %u\n", unsigned(server.port()), unsigned(server.controlPort()));
    if (parser.isSet("seed")) {
        // The recovery codes the seed made are shown once, like a client shows a new one.
        for (const QJsonValue& account : seeded.value("accounts").toArray()) {
            if (account["recoveryCode"].isString()) {
                std::printf("recovery-code %s %s\n", qPrintable(account["email"].toString()),
                            qPrintable(account["recoveryCode"].toString()));
            }
        }
        // "ready" appears only with --seed, after every recovery-code line.
        std::printf("ready\n");
    }
    // Without this flush, output to a pipe could stay buffered, and the harness would not see the
    // ports until exit.
    std::fflush(stdout);

    std::unique_ptr<QSocketNotifier> lifeline;
    if (parser.isSet("stdin-lifeline")) {
        // When standard input becomes readable, any bytes are read and dropped. End of file (0) or
        // a read error (negative) quits the app.
        lifeline = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(lifeline.get(), &QSocketNotifier::activated, &app, [&] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                QCoreApplication::quit();
            }
        });
    }
    return app.exec();
}
