#include "core/l10n/L10n.h"

#include "platform/Bundle.h"

#include <QDir>
#include <QLocale>

#include <utility>

using namespace Qt::StringLiterals;

namespace ostrel::L10n {

namespace {

const QString kFrench = u"fr"_s;

// The bundle of the table in folder: one of those already open when it is theirs (a table is
// read once per process, not again for each catalogue that answers from it), else read now.
std::optional<platform::LocalizedStrings>
openOnce(const QString& folder, std::initializer_list<const platform::LocalizedStrings*> open)
{
    const QString path = QDir::cleanPath(folder);
    for (const platform::LocalizedStrings* bundle : open) {
        if (bundle && !bundle->folder().isEmpty() && bundle->folder() == path) {
            return *bundle;
        }
    }
    return platform::LocalizedStrings::openFolder(folder);
}

bool isSupported(const QString& code)
{
    return supportedCodes().contains(code, Qt::CaseSensitive);
}

Catalog& shared()
{
    static Catalog catalog = [] {
        const platform::Bundle& main = platform::Bundle::main();
        const QJsonValue region = main.infoValue(u"CFBundleDevelopmentRegion"_s);
        return Catalog(main.resourcePath(), QLocale::system().uiLanguages(),
                       region.isString() ? region.toString() : QString());
    }();
    return catalog;
}

} // namespace

const QStringList& supportedCodes()
{
    static const QStringList codes{u"fr"_s, u"en"_s, u"de"_s, u"es"_s};
    return codes;
}

QString language()
{
    return shared().language();
}

QString string(const QString& key)
{
    return shared().string(key);
}

Notifier& notifier()
{
    static Notifier instance;
    return instance;
}

void use(const std::optional<QString>& code)
{
    // The first use() can change the texts without changing the language: until then the main
    // bundle chose its own table.
    static bool used = false;
    const QString before = shared().language();
    shared().use(code);
    const QString after = shared().language();
    const bool first = !std::exchange(used, true);
    if (first || after != before) {
        Q_EMIT notifier().languageChanged(after);
    }
}

Catalog::Catalog(const QString& resourcePath, const QStringList& preferredLanguages,
                 const QString& developmentRegion)
    : m_resourcePath(resourcePath), m_preferredLanguages(preferredLanguages),
      m_main(platform::LocalizedStrings::forResources(resourcePath, preferredLanguages,
                                                      developmentRegion)),
      m_french(openOnce(platform::localizationFolder(resourcePath, kFrench), {&m_main}))
{
    // Until the first use(), lookups go to the main bundle with its own choice of localization.
    m_state = std::make_shared<const State>(State{codeOrSystem(std::nullopt), m_main});
}

std::shared_ptr<const Catalog::State> Catalog::state() const
{
    const QMutexLocker lock(&m_stateGuard);
    return m_state;
}

QString Catalog::language() const
{
    return state()->language;
}

QString Catalog::string(const QString& key) const
{
    // No table can hold U+0000 as a text, so it tells "no entry" apart from an empty text.
    static const QString sentinel(QChar(u'\0'));
    const std::shared_ptr<const State> current = state();
    const QString text = current->bundle.localizedString(key, sentinel);
    if (text != sentinel) {
        return text;
    }
    if (m_french) {
        return m_french->localizedString(key, key);
    }
    return key;
}

void Catalog::use(const std::optional<QString>& code)
{
    const QString chosen = codeOrSystem(code);
    std::optional<platform::LocalizedStrings> bundle =
        openOnce(platform::localizationFolder(m_resourcePath, chosen),
                 {&m_main, m_french ? &*m_french : nullptr});
    auto next = std::make_shared<const State>(State{chosen, bundle ? *bundle : m_main});
    const QMutexLocker lock(&m_stateGuard);
    // The old state is released after the lock: its last reader may be the one to free it.
    std::swap(m_state, next);
}

QString Catalog::codeOrSystem(const std::optional<QString>& code) const
{
    if (code && isSupported(*code)) {
        return *code;
    }
    const QString system =
        m_preferredLanguages.isEmpty() ? kFrench : m_preferredLanguages.first().left(2);
    return isSupported(system) ? system : kFrench;
}

} // namespace ostrel::L10n
