/*
 * Checks a new master password first for a minimum length counted in grapheme clusters, then
 * against its confirmation, and returns the localized message of the first check that fails.
 */
#include "app/NewPassword.h"

#include "core/l10n/L10n.h"

#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace ostrel::NewPassword {

namespace {
constexpr int minimumLength = 12;
}

int characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Each boundary after the start closes one cluster, so "e" followed by a combining accent
    // counts 1, not 2.
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

std::optional<QString> problem(const QString& password, const QString& confirmation)
{
    if (characterCount(password) < minimumLength) {
        return L10n::string(u"password_too_short"_s);
    }
    if (password != confirmation) {
        return L10n::string(u"passwords_differ"_s);
    }
    return std::nullopt;
}

} // namespace ostrel::NewPassword
