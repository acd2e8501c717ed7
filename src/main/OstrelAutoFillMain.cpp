#include "autofill/CredentialProviderViewController.h"
#include "platform/Bundle.h"
#include "platform/CredentialProvider.h"
#include "platform/Heap.h"
#include "platform/Process.h"

#include <QApplication>

// The AutoFill provider: the system starts it with one request on standard input and reads the
// answer on standard output.
int main(int argc, char* argv[])
{
    ostrel::platform::Heap::configure();
    ostrel::platform::Process::protectMemory();
    // The provider's own bundle, inside the app's, before anything reads the main bundle.
    ostrel::platform::Bundle::setMainPath(
        ostrel::platform::Bundle::deliverablePath(QStringLiteral("OstrelAutoFill")));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OstrelAutoFill"));
    return ostrel::platform::ExtensionHost::run(
        [] { return std::make_unique<ostrel::CredentialProviderViewController>(); });
}
