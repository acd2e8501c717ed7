#pragma once

#include "platform/LocalizedStrings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QMutex>
#include <memory>
#include <optional>

// Every text the user sees is a localization key resolved here, in the language of the account's
// preference or of the system, with French as the fallback language and the key itself as the
// last resort. The texts live in the string tables "<code>.lproj/Localizable.strings" of the
// main bundle's resource folder (resources/ in the source tree).
//
// Code looks a text up in exactly one form, with the key as a literal on the call:
//
//     L10n::string(u"lock"_s)
//
// (`using namespace Qt::StringLiterals;`; the call may wrap after the opening parenthesis).
// A test scans src/ for that form and fails when a key is missing from any of the four tables,
// so no screen shows a raw key. Other literal forms (QStringLiteral, plain "...") are refused by
// that test (tests/unit/l10n_keys). A key chosen or built at run time (type labels, the strength
// caption) cannot be scanned: it goes into that test's list of keys built at run time.
namespace ostrel::L10n {

// "fr", "en", "de", "es", in this order; membership is exact and case-sensitive.
const QStringList& supportedCodes();

// The current two-letter language; also the locale identifier for dates and numbers in texts.
QString language();

// The text of key in the current language, else in French, else key itself. Never fails; safe
// from any thread.
QString string(const QString& key);

// Fills a printf-style text of the string tables with args, in the locale named by language():
// "%@" takes a text, "%d", "%i", "%u", "%ld", "%lld" take an integer, "%1$@"-style positions
// pick an argument, "%%" is a percent sign. A directive without a fitting argument is dropped
// rather than read past the list, so a damaged translation never crashes or shows garbage.
QString format(const QString& format, const QVariantList& args);

// Switches the language: code when it is a supported one, else the system's first preferred
// language when supported, else "fr". Called on the main thread.
void use(const std::optional<QString>& code);

// Tells open screens that the language changed, so that each one sets its texts again. It lives
// on the main thread; languageChanged is emitted after a use() that changed the texts: the first
// one, and each one that switched to another language.
class Notifier final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void languageChanged(const QString& code);
};

// The process's one notifier.
Notifier& notifier();

// The lookup rules over one resource folder and one list of preferred languages (first
// preferred first). The functions above run the process's one Catalog, made on first use from
// the main bundle and the system's preferred languages.
class Catalog final
{
public:
    Catalog(const QString& resourcePath, const QStringList& preferredLanguages,
            const QString& developmentRegion);

    QString language() const;
    QString string(const QString& key) const;
    void use(const std::optional<QString>& code);

private:
    struct State
    {
        QString language;
        platform::LocalizedStrings bundle;
    };

    QString codeOrSystem(const std::optional<QString>& code) const;

    QString m_resourcePath;
    QStringList m_preferredLanguages;
    platform::LocalizedStrings m_main;
    std::optional<platform::LocalizedStrings> m_french;
    // Language and bundle change together: a lookup on another thread sees the old pair or the
    // new one, never half of each. The lock is held only to copy or replace the pointer; the
    // lookup itself runs on the copy, outside it.
    std::shared_ptr<const State> state() const;
    mutable QMutex m_stateGuard;
    std::shared_ptr<const State> m_state;
};

} // namespace ostrel::L10n
