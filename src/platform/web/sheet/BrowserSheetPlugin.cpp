// The module's entry: the host finds this object through QPluginLoader.
#include <QObject>

#include "platform/web/BrowserSheet.h"
#include "platform/web/sheet/WebAuthenticationSheet.h"

namespace ostrel::platform {

class BrowserSheetPlugin final : public QObject, public BrowserSheetModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OSTREL_BROWSER_SHEET_MODULE_IID)
    Q_INTERFACES(ostrel::platform::BrowserSheetModule)

public:
    void registerCallbackScheme(const QString& scheme) override
    {
        BrowserSheetSession::registerCallbackScheme(scheme);
    }

    std::shared_ptr<WebAuthenticationSession>
    createSession(std::function<QString()> cancelTitle) override
    {
        return std::make_shared<BrowserSheetSession>(std::move(cancelTitle));
    }

    QDialog* currentSheet() const override { return BrowserSheetSession::current(); }
};

} // namespace ostrel::platform

#include "BrowserSheetPlugin.moc"
