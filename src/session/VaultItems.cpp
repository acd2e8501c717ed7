#include "core/crypto/VaultCrypto.h"
#include "core/l10n/L10n.h"
#include "core/records/SyncResponse.h"
#include "session/Vault.h"
#include "session/transport/Api.h"

#include <QJsonValue>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

ApiError lockedError()
{
    return ApiError{0, u"locked"_s, L10n::string(u"lock"_s)};
}

// One path segment from an id the server gave us: whatever it holds, it names that one
// resource and cannot reach another path or add a query. "", "." and ".." cannot be written as
// a segment of their own: URL parsers (ours included) read "%2E" as a dot again, so "/api/items/"
// + ".." would address "/api". Such an id is refused before anything is sent.
QString segment(const QString& id)
{
    if (id.isEmpty() || id == u"." || id == u"..") {
        throw ApiError{0, u"invalid"_s, L10n::string(u"unexpected_response"_s)};
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QJsonValue orNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return (a CR LF pair leaves an empty line, which is dropped)
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}

// A decimal integer with an optional sign and nothing else, within 64 bits.
std::optional<qint64> decimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const quint64 digit = c.unicode() - u'0';
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        return value == limit ? std::numeric_limits<qint64>::min() : -qint64(value);
    }
    return qint64(value);
}

// The count of the first line of a range answer whose hash part is `suffix`; 0 without one.
qint64 countIn(const QByteArray& body, const QString& suffix)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        text.clear();
    }
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !isLineBreak(text.at(end))) {
            ++end;
        }
        const QString line = text.mid(start, end - start);
        start = end + 1;
        if (line.isEmpty() || !line.toUpper().startsWith(suffix)) {
            continue;
        }
        const QStringList pieces = line.split(u':', Qt::SkipEmptyParts);
        QStringView count = pieces.isEmpty() ? QStringView() : QStringView(pieces.last());
        while (!count.isEmpty() && (count.front() == u' ' || count.front() == u'\t')) {
            count = count.mid(1);
        }
        while (!count.isEmpty() && (count.back() == u' ' || count.back() == u'\t')) {
            count.chop(1);
        }
        return decimal(count).value_or(0);
    }
    return 0;
}

} // namespace

std::optional<QByteArray> Vault::keyOrNil(const std::optional<QString>& collectionId) const
{
    if (!collectionId) {
        return m_userKey;
    }
    const auto found = std::find_if(m_collections.cbegin(), m_collections.cend(),
                                    [&](const Collection& c) { return c.id == *collectionId; });
    if (found == m_collections.cend()) {
        return std::nullopt;
    }
    return found->key;
}

bool Vault::canWrite(const Item& item) const
{
    if (!item.collectionId) {
        return true;
    }
    const auto found =
        std::find_if(m_collections.cbegin(), m_collections.cend(),
                     [&](const Collection& c) { return c.id == *item.collectionId; });
    return found != m_collections.cend() && found->canWrite();
}

QCoro::Task<QString> Vault::save(Item item)
{
    // What a broken item holds is the placeholder shown for content that did not open: written
    // back, it would replace the real content on the server for good.
    if (item.broken) {
        throw ApiError{0, u"broken"_s, L10n::string(u"item_broken_save"_s)};
    }
    if (item.id) {
        // Attachments are sealed under their owner's key: another owner could not open them.
        const auto stored = std::find_if(m_items.cbegin(), m_items.cend(),
                                         [&](const Item& i) { return i.id == item.id; });
        if (stored != m_items.cend() && stored->collectionId != item.collectionId &&
            !stored->attachments.isEmpty()) {
            throw ApiError{0, u"attachments"_s, L10n::string(u"attachments_move_web"_s)};
        }
    }

    QJsonObject body{
        {u"type"_s, item.type},
        // The server never receives a folder together with a collection.
        {u"folderId"_s, item.collectionId ? QJsonValue(QJsonValue::Null) : orNull(item.folderId)},
        {u"collectionId"_s, orNull(item.collectionId)},
        {u"favorite"_s, item.favorite},
    };
    {
        const std::optional<QByteArray> key = keyOrNil(item.collectionId);
        if (!key) {
            throw lockedError();
        }
        // The serialized content is UTF-8 text: sealing its bytes seals that text.
        QByteArray content = item.data.serialized();
        QString sealed;
        try {
            sealed = VaultCrypto::encrypt(*key, content);
        } catch (...) {
            VaultCrypto::wipe(content);
            throw;
        }
        VaultCrypto::wipe(content);
        body.insert(u"data"_s, sealed);
    }

    const QString method = item.id ? u"PUT"_s : u"POST"_s;
    const QString path = item.id ? u"/api/items/"_s + segment(*item.id) : u"/api/items"_s;
    QCoro::Task<QByteArray> request = m_api->authorizedRequest(method, path, body);
    const QByteArray answer = co_await request;
    const RawItem written = Api::decode<RawItem>(answer);

    QCoro::Task<void> following = sync();
    try {
        co_await following;
    } catch (...) {
        // The write stands; the sync reports its own failure.
    }
    co_return written.id;
}

QCoro::Task<void> Vault::trash(Item item)
{
    if (!item.id) {
        co_return;
    }
    QCoro::Task<QByteArray> request =
        m_api->authorizedRequest(u"DELETE"_s, u"/api/items/"_s + segment(*item.id));
    co_await request;

    QCoro::Task<void> following = sync();
    try {
        co_await following;
    } catch (...) {
        // The item is in the trash; the sync reports its own failure.
    }
}

QCoro::Task<QByteArray> Vault::downloadAttachment(Item item, Attachment attachment)
{
    QCoro::Task<QByteArray> request =
        m_api->authorizedRequest(u"GET"_s, u"/api/attachments/"_s + segment(attachment.id),
                                 std::nullopt, false, Api::attachmentBound(attachment.size));
    const QByteArray blob = co_await request;
    // The key is read after the download: the vault may have locked meanwhile.
    const std::optional<QByteArray> key = keyOrNil(item.collectionId);
    if (!key) {
        throw lockedError();
    }
    co_return VaultCrypto::decryptFile(*key, attachment.fileKey, blob);
}

QCoro::Task<qint64> Vault::breachCount(QString password)
{
    // k-anonymity: the server learns 20 bits of the hash, shared by a whole range of passwords.
    const QString hash = VaultCrypto::sha1Hex(password);
    // Only the hash goes on; the password goes from here when this was its last holder (the
    // screen that asked may already be gone).
    VaultCrypto::wipe(password);
    const QString prefix = hash.left(5);
    const QString suffix = hash.mid(5);
    QCoro::Task<QByteArray> request =
        m_api->authorizedRequest(u"GET"_s, u"/api/breach/range/"_s + prefix);
    const QByteArray answer = co_await request;
    co_return countIn(answer, suffix);
}

QCoro::Task<void> Vault::updatePreferences(QJsonObject members)
{
    QCoro::Task<QByteArray> request =
        m_api->authorizedRequest(u"PUT"_s, u"/api/account/preferences"_s, members);
    const QByteArray answer = co_await request;
    const Profile profile = Api::decode<Profile>(answer);
    setProfile(profile);
    if (m_state.isUnlocked()) {
        setState(VaultState::unlocked(profile));
    }
}

} // namespace ostrel
