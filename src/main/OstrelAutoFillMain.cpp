#include "autofill/CredentialProviderViewController.h"
#include "autofill/ExtensionRequestReader.h"
#include "platform/Bundle.h"
#include "platform/CredentialProvider.h"
#include "platform/Heap.h"
#include "platform/Process.h"

#include <QCoreApplication>

// The AutoFill provider: the system starts it with one request on standard input and reads the
// answer on standard output. The application object is the host's to make: which one, and
// whether a display is needed at all, depends on the request.
int main(int argc, char* argv[])
{
    ostrel::platform::Heap::configure();
    ostrel::platform::Process::protectMemory();
    // The provider's own bundle, inside the app's, before anything reads the main bundle.
    ostrel::platform::Bundle::setMainPath(
        ostrel::platform::Bundle::deliverablePath(QStringLiteral("OstrelAutoFill")));
    QCoreApplication::setApplicationName(QStringLiteral("OstrelAutoFill"));
    return ostrel::platform::ExtensionHost::run(
        argc, argv, ostrel::readExtensionRequest,
        [] { return std::make_unique<ostrel::CredentialProviderViewController>(); });
}
