#include "core/crypto/PasswordStrength.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace ostrel::VaultCrypto {

namespace {

// Weak passwords and keyboard words in English and French, a few French first names and cities,
// and this system's own names. Built once; C++ guarantees a thread-safe first initialisation.
const QSet<QString>& common()
{
    static const QSet<QString> words = {
        QStringLiteral("password"), QStringLiteral("passw0rd"),      QStringLiteral("motdepasse"),
        QStringLiteral("azerty"),   QStringLiteral("qwerty"),        QStringLiteral("qwertz"),
        QStringLiteral("admin"),    QStringLiteral("administrator"), QStringLiteral("root"),
        QStringLiteral("welcome"),  QStringLiteral("bienvenue"),     QStringLiteral("bonjour"),
        QStringLiteral("soleil"),   QStringLiteral("iloveyou"),      QStringLiteral("jetaime"),
        QStringLiteral("letmein"),  QStringLiteral("dragon"),        QStringLiteral("monkey"),
        QStringLiteral("football"), QStringLiteral("baseball"),      QStringLiteral("master"),
        QStringLiteral("secret"),   QStringLiteral("login"),         QStringLiteral("user"),
        QStringLiteral("test"),     QStringLiteral("changeme"),      QStringLiteral("default"),
        QStringLiteral("abc"),      QStringLiteral("abcdef"),        QStringLiteral("princess"),
        QStringLiteral("sunshine"), QStringLiteral("shadow"),        QStringLiteral("superman"),
        QStringLiteral("chocolat"), QStringLiteral("marseille"),     QStringLiteral("paris"),
        QStringLiteral("loulou"),   QStringLiteral("doudou"),        QStringLiteral("nicolas"),
        QStringLiteral("camille"),  QStringLiteral("ostrel"),        QStringLiteral("vault"),
    };
    return words;
}

// Digits, the alphabet, and the letter rows of AZERTY and QWERTY keyboards.
const QList<QString>& commonSequences()
{
    static const QList<QString> runs = {
        QStringLiteral("0123456789"), QStringLiteral("abcdefghijklmnopqrstuvwxyz"),
        QStringLiteral("azertyuiop"), QStringLiteral("qwertyuiop"),
        QStringLiteral("qsdfghjklm"), QStringLiteral("asdfghjkl"),
        QStringLiteral("wxcvbn"),     QStringLiteral("zxcvbnm"),
    };
    return runs;
}

// \d stands for any decimal digit, as in Unicode. Every line terminator counts as one for "$"
// and ".": CR, LF, CR LF, VT, FF, NEL, U+2028 and U+2029, not only LF. Each expression is held
// per thread (thread_local below): a QRegularExpression is only reentrant, and the score may be
// asked for from any thread.
QRegularExpression unicodePattern(const QString& text)
{
    return QRegularExpression(QStringLiteral("(*ANY)") + text,
                              QRegularExpression::UseUnicodePropertiesOption);
}

QString reversed(const QString& text)
{
    QString result = text;
    std::reverse(result.begin(), result.end());
    return result;
}

bool looksCommon(const QString& password)
{
    thread_local const QRegularExpression outerNonLetters =
        unicodePattern(QStringLiteral("^[^a-z]+|[^a-z]+$"));
    thread_local const QRegularExpression leetA = unicodePattern(QStringLiteral("[@4]"));
    thread_local const QRegularExpression leetI = unicodePattern(QStringLiteral("[1!]"));
    thread_local const QRegularExpression repeated =
        unicodePattern(QStringLiteral("^(\\d)\\1+$|^(.)\\2{3,}$"));
    thread_local const QRegularExpression digitsOnly =
        unicodePattern(QStringLiteral("^\\d{1,10}$"));

    const QString s = password.toLower();
    QString t = s;
    t.replace(outerNonLetters, QString());
    t.replace(leetA, QStringLiteral("a"));
    t.replace(QLatin1Char('3'), QLatin1Char('e'));
    t.replace(leetI, QStringLiteral("i"));
    t.replace(QLatin1Char('0'), QLatin1Char('o'));
    t.replace(QLatin1Char('$'), QLatin1Char('s'));
    if (common().contains(t) || common().contains(s)) {
        return true;
    }
    if (repeated.match(s).hasMatch() || digitsOnly.match(s).hasMatch()) {
        return true;
    }
    // The runs are ASCII, so only a text of ASCII letters and digits can lie inside one; for
    // such a text every way of counting characters gives the same length.
    if (s.size() < 4) {
        return false;
    }
    const QList<QString>& runs = commonSequences();
    return std::any_of(runs.begin(), runs.end(), [&s](const QString& run) {
        return run.contains(s) || reversed(run).contains(s);
    });
}

int scoreFromBits(long long bits)
{
    if (bits < 35) {
        return 0;
    }
    if (bits < 50) {
        return 1;
    }
    if (bits < 65) {
        return 2;
    }
    if (bits < 85) {
        return 3;
    }
    return 4;
}

} // namespace

int strength(const QString& password)
{
    if (password.isEmpty() || looksCommon(password)) {
        return 0;
    }

    const QList<uint> scalars = password.toUcs4();
    bool hasLower = false;
    bool hasUpper = false;
    bool hasDigit = false;
    bool hasOther = false;
    for (const uint scalar : scalars) {
        if (scalar >= 'a' && scalar <= 'z') {
            hasLower = true;
        } else if (scalar >= 'A' && scalar <= 'Z') {
            hasUpper = true;
        } else if (scalar >= '0' && scalar <= '9') {
            hasDigit = true;
        } else {
            hasOther = true;
        }
    }
    const int pool =
        (hasLower ? 26 : 0) + (hasUpper ? 26 : 0) + (hasDigit ? 10 : 0) + (hasOther ? 33 : 0);
    const auto count = static_cast<qsizetype>(scalars.size());
    const auto unique = static_cast<qsizetype>(QSet<uint>(scalars.begin(), scalars.end()).size());
    const double perCharacter = pool < 2 ? 0.0 : std::log2(static_cast<double>(pool));
    const auto bits = std::llround(perCharacter * static_cast<double>(std::min(2 * unique, count)));
    int score = scoreFromBits(bits);

    // A capitalised word with a few digits and symbols is the most guessed shape of all.
    thread_local const QRegularExpression wordShape =
        unicodePattern(QStringLiteral("^[A-Za-z][a-z]+\\d{0,4}[^A-Za-z0-9]{0,2}$"));
    if (score > 1 && password.size() <= 13 && wordShape.match(password).hasMatch()) {
        score = 1;
    }
    return score;
}

} // namespace ostrel::VaultCrypto
