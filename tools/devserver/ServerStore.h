#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel::devserver {

// What the server keeps of a proof: a salted SHA-256, never the proof. The proof is already the
// output of a 600000-round derivation with 256 bits, so one salted hash is enough to make a
// stolen state file useless for signing in.
struct Verifier
{
    QByteArray salt;
    QByteArray hash;

    bool isSet() const { return !hash.isEmpty(); }
    static Verifier make(const QByteArray& proof);
    bool matches(const QByteArray& proof) const;
    bool operator==(const Verifier&) const = default;
};

struct Account
{
    QString id;
    QString email; // lower case
    QString name;
    bool isAdmin = false;
    bool hasMasterPassword = true;
    QString kdfAlgorithm = "pbkdf2-sha256";
    int kdfIterations = 600000;
    QString kdfSalt;
    Verifier auth;
    std::optional<QString> protectedUserKey;
    std::optional<QString> publicKey;
    std::optional<QString> protectedPrivateKey;
    QJsonObject preferences; // theme, accent, language: texts
    std::optional<QString> avatar;
    Verifier recovery;
    std::optional<QString> recoveryProtectedUserKey;
    QString revisionDate;
};

struct Folder
{
    QString id;
    QString accountId;
    QString name;
    std::optional<QString> parentId;
    std::optional<QString> style;
};

struct Member
{
    QString accountId;
    QString permission; // "read", "write", "manage"
    std::optional<QString> encryptedKey;
};

struct Collection
{
    QString id;
    QString name;
    QList<Member> members;

    const Member* member(const QString& accountId) const;
};

struct Attachment
{
    QString id;
    QString meta;
    QString fileKey;
    QByteArray blob;
};

struct Item
{
    QString id;
    std::optional<QString> accountId;    // personal item
    std::optional<QString> collectionId; // shared item
    std::optional<QString> folderId;
    int type = 1;
    bool favorite = false;
    QString data;
    QList<Attachment> attachments;
    QString updatedAt;
    std::optional<QString> deletedAt;
};

struct Token
{
    QString accountId;
    QString family; // one per sign-in; a reused refresh token revokes the whole family
    qint64 expiresAtMs = 0;
    bool used = false;
};

struct SsoCode
{
    QString accountId;
    qint64 expiresAtMs = 0;
};

struct Options
{
    qint64 accessTokenTtlMs = 15 * 60 * 1000;
    qint64 refreshTokenTtlMs = 30LL * 24 * 3600 * 1000;
    QJsonObject config; // overrides merged into the default server configuration
    QString ssoEmail;   // the identity the sign-on page "signs in"; empty: none
    QString ssoError;   // when set, the sign-on page redirects with this error
    // How the sign-on page hands over its code: empty, a server redirect; otherwise the start
    // answers a page that puts the callback address with a code where a hostile page might
    // (see VaultApi::ssoPage), then navigates to the callback with error=page_finished.
    QString ssoPage;
    QStringList redirectUris{"ostrel://sso-callback"};
    bool recoverReconnect = false; // the recovery finish asks for a fresh sign-in
};

struct IssuedTokens
{
    QString accessToken;
    QString refreshToken;
    qint64 expiresInSeconds = 0;
};

// The server's whole memory. Tokens are kept under the SHA-256 of their text.
class ServerStore
{
public:
    ServerStore();

    QList<Account> accounts;
    QList<Folder> folders;
    QList<Collection> collections;
    QList<Item> items;
    QHash<QByteArray, Token> accessTokens;
    QHash<QByteArray, Token> refreshTokens;
    QHash<QByteArray, SsoCode> ssoCodes;
    QByteArray serverSecret;
    Options options;
    // Seeded breach-range answers, by upper-case 5-digit prefix, sent as they are (any bytes).
    QHash<QString, QByteArray> breachRanges;

    Account* account(const QString& id);
    Account* accountByEmail(const QString& email);
    Folder* folder(const QString& id);
    Collection* collection(const QString& id);
    Item* item(const QString& id);

    // A new time stamp, strictly later than every stamp handed out before.
    QString stamp();
    // Moves the revision of one account, or of every member of a collection.
    void touchAccount(const QString& accountId);
    void touchCollection(const QString& collectionId);

    IssuedTokens issueTokens(const QString& accountId);
    // The account of a valid access token; throws HttpError 401 otherwise.
    QString authenticate(const QString& accessToken);
    // Trades a refresh token for a new pair; throws HttpError 401 on an unknown, expired or
    // reused token (reuse also revokes every token of that sign-in).
    IssuedTokens rotate(const QString& refreshToken);
    void revokeRefreshFamily(const QString& refreshToken);
    void revokeAccountTokens(const QString& accountId);
    void expireAccessTokens();

    static QString newId();
    static QByteArray tokenKey(const QString& token);

    void reset();
    QJsonObject toJson() const;
    // Replaces the whole state; throws HttpError 400 when the description does not fit.
    void fromJson(const QJsonObject& json);

private:
    IssuedTokens issue(const QString& accountId, const QString& family);
    void revokeFamily(const QString& family);

    qint64 m_lastStampMs = 0;
};

} // namespace ostrel::devserver
