// A first master password for an account that has none, and the reset of a forgotten one with
// the recovery code. The server only ever sees proofs, the derivation's salt and count, the
// public key and keys sealed under keys it does not have.

#include "session/VaultRecovery.h"

#include "core/l10n/L10n.h"
#include "core/storage/Store.h"
#include "session/Background.h"
#include "session/transport/Api.h"

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// Every new master key is derived with this many PBKDF2 rounds, whatever the account had.
constexpr qint64 kIterations = 600000;
// Sixteen random bytes give a Base64 salt of 24 characters, the last two being padding.
constexpr qsizetype kSaltBytes = 16;
// A fresh user key is 32 random bytes.
constexpr qsizetype kUserKeyBytes = 32;

QString freshSalt()
{
    return QString::fromLatin1(VaultCrypto::randomBytes(kSaltBytes).toBase64());
}

} // namespace

Vault::Recovery::Recovery(QString code, bool reconnect, QPointer<Vault> vault,
                          RecoverFinishResponse answer, QByteArray userKey)
    : m_code(std::move(code)), m_reconnect(reconnect), m_vault(std::move(vault)),
      m_answer(std::move(answer)), m_userKey(std::move(userKey))
{}

// Each copy of the record wipes its own user key when it goes away.
Vault::Recovery::~Recovery()
{
    VaultCrypto::wipe(m_userKey);
}

QCoro::Task<void> Vault::Recovery::enterWith(QPointer<Vault> vault, RecoverFinishResponse answer,
                                             QByteArray userKey, bool reconnect)
{
    // A null pointer here means the vault was destroyed before entry began.
    if (!vault) {
        co_return;
    }
    // For example, an answer with reconnect false but no access token still only forgets the
    // session, as does any answer with reconnect true.
    if (reconnect || !answer.accessToken || !answer.profile) {
        // No usable session: the user signs in again with the new master password.
        vault->forgetSession();
        co_return;
    }
    QCoro::Task<void> keeping =
        vault->keepSession(*answer.accessToken, answer.refreshToken, answer.profile);
    co_await keeping;
    // The vault may be destroyed while the session is kept, so the pointer is checked again before
    // unlocking.
    if (!vault) {
        co_return;
    }
    auto unlocking = vault->unlock(userKey, *answer.profile, /*sync=*/true);
    co_await unlocking;
}

QCoro::Task<void> Vault::Recovery::enter() const
{
    // The members are passed by value, so the running entry does not depend on this record staying
    // alive.
    return enterWith(m_vault, m_answer, m_userKey, m_reconnect);
}

// Derives new credentials from a fresh salt at the fixed round count, makes a new random user key
// and a key pair for it, seals the user key under the derived key, sends proofs and sealed keys,
// and unlocks with the profile the server returns.
QCoro::Task<void> Vault::setMasterPassword(QString password)
{
    const QString salt = freshSalt();
    auto deriving = derive(password, salt, kIterations);
    VaultCrypto::Credentials credentials = co_await deriving;
    VaultCrypto::wipe(password);

    QByteArray userKey = VaultCrypto::randomBytes(kUserKeyBytes);
    std::optional<VaultCrypto::KeyPair> keyPair;
    try {
        // The lambda captures its own copy of the user key.
        auto generating = background([userKey] { return VaultCrypto::generateKeyPair(userKey); });
        keyPair = co_await generating;
    } catch (...) {
        VaultCrypto::wipe(credentials.encKey);
        VaultCrypto::wipe(userKey);
        throw;
    }
    // Only the sealed user key is sent, so the encryption key is wiped as soon as it has sealed
    // it.
    const QString protectedUserKey = VaultCrypto::encrypt(credentials.encKey, userKey);
    VaultCrypto::wipe(credentials.encKey);

    const QJsonObject body{{u"authHash"_s, credentials.authHash},
                           {u"protectedUserKey"_s, protectedUserKey},
                           {u"publicKey"_s, keyPair->publicKey},
                           {u"protectedPrivateKey"_s, keyPair->protectedPrivateKey},
                           {u"kdfSalt"_s, salt},
                           {u"kdfIterations"_s, kIterations}};
    std::optional<Profile> profile;
    try {
        auto sending =
            m_api->authorizedRequest(u"POST"_s, u"/api/account/set-master-password"_s, body);
        const QByteArray answer = co_await sending;
        profile = Api::decode<Profile>(answer);
    } catch (...) {
        VaultCrypto::wipe(userKey);
        throw;
    }

    setProfile(*profile);
    auto unlocking = unlock(userKey, *profile, /*sync=*/true);
    co_await unlocking;
    VaultCrypto::wipe(userKey);
}

// Opens the user key with credentials from the recovery code, reseals it under a password derived
// with a fresh salt, replaces the recovery key, and returns the new code with a way into the
// vault.
QCoro::Task<Vault::Recovery> Vault::recover(QString email, QString recoveryCode,
                                            QString newPassword)
{
    const QString address = normalizedEmail(email);
    // A code that does not decode fails here, before anything is sent.
    VaultCrypto::Credentials recovery = VaultCrypto::recoveryCredentials(recoveryCode);
    VaultCrypto::wipe(recoveryCode);

    std::optional<RecoverStartResponse> start;
    try {
        auto starting = m_api->send(
            u"POST"_s, u"/api/auth/recover/start"_s,
            QJsonObject{{u"email"_s, address}, {u"recoveryAuthHash"_s, recovery.authHash}});
        const QByteArray answer = co_await starting;
        start = Api::decode<RecoverStartResponse>(answer);
    } catch (...) {
        VaultCrypto::wipe(recovery.encKey);
        throw;
    }

    std::optional<QByteArray> opened;
    try {
        // The sealed user key comes from the start answer and opens only with the key derived from
        // the right code.
        opened = VaultCrypto::decrypt(recovery.encKey, start->recoveryProtectedUserKey);
    } catch (...) {
        // Any failure to open means the code is not this account's.
    }
    VaultCrypto::wipe(recovery.encKey);
    if (!opened) {
        throw VaultCryptoError(L10n::string(u"recovery_wrong"_s));
    }
    QByteArray userKey = std::move(*opened);

    const QString salt = freshSalt();
    std::optional<VaultCrypto::Credentials> credentials;
    try {
        // The new master password gets a fresh salt and the fixed round count, whatever the
        // account had before.
        auto deriving = derive(newPassword, salt, kIterations);
        credentials = co_await deriving;
    } catch (...) {
        VaultCrypto::wipe(userKey);
        throw;
    }
    VaultCrypto::wipe(newPassword);
    // A new recovery key is made from the same user key; its code becomes the result's code.
    const VaultCrypto::RecoveryKey newKey = VaultCrypto::createRecoveryKey(userKey);
    const QString protectedUserKey = VaultCrypto::encrypt(credentials->encKey, userKey);
    VaultCrypto::wipe(credentials->encKey);

    QJsonObject body = deviceFields();
    body.insert(u"email"_s, address);
    // The finish request carries the proof of the code just used along with the new recovery key's
    // proof and sealed user key.
    body.insert(u"recoveryAuthHash"_s, recovery.authHash);
    body.insert(u"authHash"_s, credentials->authHash);
    body.insert(u"protectedUserKey"_s, protectedUserKey);
    body.insert(u"kdfSalt"_s, salt);
    body.insert(u"kdfIterations"_s, kIterations);
    body.insert(u"newRecoveryAuthHash"_s, newKey.authHash);
    body.insert(u"newRecoveryProtectedUserKey"_s, newKey.protectedUserKey);
    std::optional<RecoverFinishResponse> finish;
    try {
        auto finishing = m_api->send(u"POST"_s, u"/api/auth/recover/finish"_s, body);
        const QByteArray answer = co_await finishing;
        finish = Api::decode<RecoverFinishResponse>(answer);
    } catch (...) {
        VaultCrypto::wipe(userKey);
        throw;
    }

    m_store.defaults().set(Store::Key::lastEmail, address);
    // An answer without reconnect counts as false.
    const bool reconnect = finish->reconnect.value_or(false);
    Recovery result(newKey.code, reconnect, QPointer<Vault>(this), std::move(*finish), userKey);
    VaultCrypto::wipe(userKey);
    co_return result;
}

} // namespace ostrel
