#include "platform/ViewText.h"

#include "platform/Bundle.h"
#include "platform/LocalizedStrings.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace ostrel::platform {

QString viewText(const QString& literal)
{
    // The table is chosen once: the system's languages do not change while the program runs.
    static const LocalizedStrings table = [] {
        const Bundle& main = Bundle::main();
        const QJsonValue region = main.infoValue(u"CFBundleDevelopmentRegion"_s);
        return LocalizedStrings::forResources(main.resourcePath(), QLocale::system().uiLanguages(),
                                              region.isString() ? region.toString() : QString());
    }();
    return table.localizedString(literal, literal);
}

} // namespace ostrel::platform
