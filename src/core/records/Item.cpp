/*
 * Implements the accessors of the decrypted vault records. Item's accessors read well-known keys
 * from the free-form JSON in data and give empty text or a default when a key is missing or of the
 * wrong shape. subtitle() combines them into a list row's second line according to the item's type
 * code. The destructors of Folder and Collection pass their secret texts to
 * VaultCrypto::wipeIfLast. The qHash overloads chain every member, including optional ones,
 * through a running seed.
 */
#include "core/records/Item.h"

#include "core/crypto/VaultCrypto.h"

#include <QHashFunctions>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace ostrel {

namespace {

QString textOf(const JSON* value)
{
    // A missing key gives a null pointer here, which yields empty text, as does a value with no
    // text form.
    if (!value) {
        return {};
    }
    return value->string().value_or(QString());
}

// The last count user-perceived characters (grapheme clusters) of text.
QString lastCharacters(const QString& text, int count)
{
    // Walks back count grapheme boundaries from the end. A combining sequence such as "e" plus an
    // accent counts as one character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype start = text.size();
    for (int i = 0; i < count; ++i) {
        const qsizetype previous = finder.toPreviousBoundary();
        // Running out of boundaries before count stops early, so "12" with count 4 returns "12"
        // whole and an empty text returns empty text.
        if (previous < 0) {
            break;
        }
        start = previous;
    }
    return text.sliced(start);
}

size_t hashOptional(const std::optional<QString>& value, size_t seed)
{
    // The presence flag is hashed along with the value, so nothing and an empty text hash
    // differently.
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}

} // namespace

Folder::~Folder()
{
    VaultCrypto::wipeIfLast(name);
}

Collection::~Collection()
{
    VaultCrypto::wipeIfLast(name);
    // The key is wiped only when it was unwrapped; the name always is.
    if (key) {
        VaultCrypto::wipeIfLast(*key);
    }
}

bool Collection::canWrite() const
{
    // Writing needs an unwrapped key and any permission other than exactly "read"; an empty
    // permission counts as writable.
    return key.has_value() && permission != QLatin1String("read");
}

QString Item::str(const QString& key) const
{
    return textOf(data.find(key));
}

QList<QString> Item::uris() const
{
    QList<QString> result;
    const JSON* list = data.find(QStringLiteral("uris"));
    // A missing "uris" member, or one that is not an array, gives an empty list.
    if (!list || !list->array()) {
        return result;
    }
    for (const JSON& element : *list->array()) {
        if (std::optional<QString> text = element.string()) {
            result.append(std::move(*text));
        }
    }
    return result;
}

QString Item::iconType() const
{
    const JSON* icon = data.find(QStringLiteral("icon"));
    const JSON* type = icon ? icon->find(QStringLiteral("type")) : nullptr;
    // A missing icon object, a missing type or a type with no text form all give "auto".
    if (type) {
        if (std::optional<QString> text = type->string()) {
            return *text;
        }
    }
    return QStringLiteral("auto");
}

QString Item::iconValue() const
{
    const JSON* icon = data.find(QStringLiteral("icon"));
    return icon ? textOf(icon->find(QStringLiteral("value"))) : QString();
}

QList<CustomField> Item::fields() const
{
    QList<CustomField> result;
    const JSON* list = data.find(QStringLiteral("fields"));
    if (!list || !list->array()) {
        return result;
    }
    for (const JSON& element : *list->array()) {
        // Non-object elements are skipped, so the result can be shorter than the JSON list.
        // Missing names or values become empty text.
        if (!element.isObject()) {
            continue;
        }
        const JSON* type = element.find(QStringLiteral("type"));
        result.append(CustomField{
            .name = textOf(element.find(QStringLiteral("name"))),
            .value = textOf(element.find(QStringLiteral("value"))),
            .hidden = type && type->string() == QStringLiteral("hidden"),
        });
    }
    return result;
}

QString Item::subtitle() const
{
    // Codes other than 1, 3 and 4 (notes and unknown types) have no subtitle.
    switch (type) {
    case 4: {
        QStringList parts;
        // Empty parts are skipped so that no stray space appears: a first name "Ann" with no last
        // name gives "Ann".
        for (const QString& part :
             {str(QStringLiteral("firstName")), str(QStringLiteral("lastName"))}) {
            if (!part.isEmpty()) {
                parts.append(part);
            }
        }
        return parts.join(QLatin1Char(' '));
    }
    case 3: {
        // A number "4111111111111111" gives "•••• 1111". Only an empty number falls back to the
        // holder's name.
        const QString last = lastCharacters(str(QStringLiteral("number")), 4);
        if (!last.isEmpty()) {
            return QString::fromUtf8("\u2022\u2022\u2022\u2022 ") + last;
        }
        return str(QStringLiteral("cardholderName"));
    }
    case 1: {
        // A login falls back from its user name to its first address, then to empty text.
        const QString user = username();
        if (!user.isEmpty()) {
            return user;
        }
        const QList<QString> addresses = uris();
        return addresses.isEmpty() ? QString() : addresses.first();
    }
    default:
        return {};
    }
}

size_t qHash(const Attachment& a, size_t seed) noexcept
{
    return qHashMulti(seed, a.id, a.name, a.mime, a.size, a.fileKey);
}

size_t qHash(const CustomField& f, size_t seed) noexcept
{
    return qHashMulti(seed, f.name, f.value, f.hidden);
}

size_t qHash(const Folder& f, size_t seed) noexcept
{
    size_t h = qHashMulti(seed, f.id, f.name);
    h = hashOptional(f.parentId, h);
    h = hashOptional(f.icon, h);
    return hashOptional(f.color, h);
}

size_t qHash(const Item& item, size_t seed) noexcept
{
    size_t h = hashOptional(item.id, seed);
    h = qHashMulti(h, item.type);
    h = hashOptional(item.folderId, h);
    h = hashOptional(item.collectionId, h);
    h = qHashMulti(h, item.favorite, item.data);
    // Attachments are hashed in order, so the same attachments in another order hash differently.
    h = qHashRange(item.attachments.begin(), item.attachments.end(), h);
    h = hashOptional(item.updatedAt, h);
    return qHashMulti(h, item.broken);
}

} // namespace ostrel
