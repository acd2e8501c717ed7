/*
 * Builds random passwords from chosen character classes, drawing every character and every shuffle
 * position through uniformIndex so that no choice is biased. generatePassword first takes one
 * character from each class, fills the rest from all the classes joined, and then shuffles. The
 * overload without a source uses secureWord, which reads from randomBytes.
 */
#include "core/crypto/PasswordGenerator.h"

#include "core/crypto/VaultCrypto.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <utility>

namespace ostrel::VaultCrypto {

namespace {

const QString lowerClass = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
const QString upperClass = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString digitClass = QStringLiteral("0123456789");
const QString symbolClass = QStringLiteral("!@#$%^&*()-_=+[]{};:,.?/");
const QString ambiguous = QStringLiteral("Il1O0o");

constexpr int minimumLength = 4;
constexpr int maximumLength = 128;

std::uint32_t secureWord()
{
    // Four random bytes are read as one big-endian 32-bit word.
    const QByteArray bytes = randomBytes(4);
    std::uint32_t word = 0;
    for (const char byte : bytes) {
        word = (word << 8) | static_cast<unsigned char>(byte);
    }
    return word;
}

QString withoutAmbiguous(const QString& characters)
{
    QString kept;
    for (const QChar c : characters) {
        if (!ambiguous.contains(c)) {
            kept.append(c);
        }
    }
    return kept;
}

QList<QString> chosenClasses(const GeneratorOptions& options)
{
    QList<QString> classes;
    const std::pair<bool, const QString*> table[] = {
        {options.lower, &lowerClass},
        {options.upper, &upperClass},
        {options.digits, &digitClass},
        {options.symbols, &symbolClass},
    };
    for (const auto& [chosen, characters] : table) {
        if (chosen) {
            // With the filter on, lower and upper case each lose two letters and digits lose two,
            // so no class becomes empty.
            classes.append(options.avoidAmbiguous ? withoutAmbiguous(*characters) : *characters);
        }
    }
    // With nothing chosen the password is lower case; the ambiguity filter only ever narrows
    // classes the user picked.
    if (classes.isEmpty()) {
        classes.append(lowerClass);
    }
    return classes;
}

QChar drawFrom(const QString& characters, const RandomWords& next)
{
    return characters.at(
        static_cast<qsizetype>(uniformIndex(static_cast<std::uint32_t>(characters.size()), next)));
}

} // namespace

std::uint32_t uniformIndex(std::uint32_t bound, const RandomWords& next)
{
    if (bound <= 1) {
        return 0;
    }
    // The largest multiple of bound that fits in 2^32 words: every index owns exactly
    // limit / bound of the accepted words.
    constexpr std::uint64_t range = std::uint64_t{1} << 32;
    // For bound 10: 2^32 mod 10 = 6, so limit is 4294967290, and the six words from there up are
    // redrawn.
    const std::uint64_t limit = range - range % bound;
    for (;;) {
        const std::uint32_t word = next();
        if (word < limit) {
            return word % bound;
        }
    }
}

QString generatePassword(const GeneratorOptions& options, const RandomWords& next)
{
    const QList<QString> classes = chosenClasses(options);
    const int length = std::clamp(options.length, minimumLength, maximumLength);

    QString password;
    password.reserve(length);
    // Classes number at most four and the length is at least four, so one character from each
    // always fits.
    for (const QString& characters : classes) {
        password.append(drawFrom(characters, next));
    }
    // The classes share no characters, so each character of the pool is equally likely.
    const QString pool = classes.join(QString());
    while (password.size() < length) {
        password.append(drawFrom(pool, next));
    }
    // Fisher–Yates: position i takes a uniformly chosen element of 0 … i, itself included.
    for (qsizetype i = password.size() - 1; i > 0; --i) {
        const auto j =
            static_cast<qsizetype>(uniformIndex(static_cast<std::uint32_t>(i + 1), next));
        std::swap(password[i], password[j]);
    }
    return password;
}

QString generatePassword(const GeneratorOptions& options)
{
    return generatePassword(options, secureWord);
}

} // namespace ostrel::VaultCrypto
