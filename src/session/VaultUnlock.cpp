#include "core/crypto/ASN1.h"
#include "core/crypto/VaultCryptoError.h"
#include "core/l10n/L10n.h"
#include "session/Background.h"
#include "session/Vault.h"
#include "session/VaultCache.h"
#include "session/transport/Api.h"

#include <QFuture>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

// The iteration count comes from the server (or from the profile it gave). Below the floor a
// login proof becomes cheap to guess a password from; above the ceiling a server could hold
// the client for hours. Accounts made here always use 600,000.
constexpr qint64 kMinIterations = 100'000;
constexpr qint64 kMaxIterations = 10'000'000;

// The profile request of the unlock and the refresh: quick, so an unreachable server is noticed
// within seconds and the held profile can take over.
QCoro::Task<Profile> fetchProfile(Api& api)
{
    QCoro::Task<QByteArray> asking =
        api.authorizedRequest(u"GET"_s, u"/api/account/profile"_s, std::nullopt, /*quick=*/true);
    const QByteArray body = co_await asking;
    QCoro::Task<Profile> decoding = background([body] { return Api::decode<Profile>(body); });
    const Profile profile = co_await decoding;
    co_return profile;
}

// The account's private key, when the profile holds one that opens with the user key.
std::optional<VaultCrypto::RsaKey> openPrivateKey(const QByteArray& userKey,
                                                  const Profile& profile)
{
    if (!profile.protectedPrivateKey) {
        return std::nullopt;
    }
    QByteArray pkcs8;
    QByteArray pkcs1;
    std::optional<VaultCrypto::RsaKey> key;
    try {
        pkcs8 = VaultCrypto::decrypt(userKey, *profile.protectedPrivateKey);
        pkcs1 = ASN1::pkcs8ToPkcs1(pkcs8);
        key = VaultCrypto::secKey(pkcs1, VaultCrypto::KeyClass::Private);
    } catch (...) {
        key.reset();
    }
    VaultCrypto::wipe(pkcs8);
    VaultCrypto::wipe(pkcs1);
    return key;
}

} // namespace

Vault::CacheReading Vault::readCache()
{
    // The file holds only what the server holds: ciphertext. Nothing of it needs wiping, and a
    // reading nobody waits for any more (a wrong password) is freed by whichever side lets go last.
    auto answer = std::make_shared<std::optional<SyncResponse>>();
    QFuture<void> done = QtConcurrent::run(QThreadPool::globalInstance(),
                                           [answer] { *answer = VaultCache::read(); });
    return CacheReading{std::move(done), std::move(answer)};
}

bool Vault::acceptsIterations(qint64 iterations)
{
    return iterations >= kMinIterations && iterations <= kMaxIterations;
}

bool Vault::keepable(const Profile& profile)
{
    return !profile.hasMasterPassword || acceptsIterations(profile.kdf.iterations);
}

QCoro::Task<void> Vault::refreshProfile()
{
    QCoro::Task<Profile> fetching = fetchProfile(*m_api);
    const Profile fresh = co_await fetching;
    // Kept, a profile the derivation refuses would make every later offline unlock fail: the
    // last good one stays until the server sends a usable one.
    if (!keepable(fresh) && m_profile && keepable(*m_profile)) {
        throw VaultCryptoError(L10n::string(u"kdf_unsafe"_s));
    }
    setProfile(fresh);
    setState(isUnlocked() ? VaultState::unlocked(fresh) : initialState());
}

QCoro::Task<void> Vault::unlockWithPassword(QString password)
{
    // A lock, or the session forgotten (a logout, a refresh token the server refused), while
    // this waits ends the unlock: the vault stays as they left it and nothing is written back.
    const quint64 session = m_locks;
    std::optional<Profile> chosen;
    if (m_profile && m_online == false) {
        // The last exchange failed: unlock offline without waiting for another time-out.
        chosen = m_profile;
    } else {
        std::optional<ApiError> unreachable;
        QCoro::Task<Profile> fetching = fetchProfile(*m_api);
        try {
            const Profile fresh = co_await fetching;
            chosen = fresh;
        } catch (const ApiError& error) {
            if (!error.isNetworkFailure() || !m_profile) {
                throw;
            }
            unreachable = error;
        }
        if (m_locks != session) {
            VaultCrypto::wipe(password);
            co_return;
        }
        if (unreachable) {
            chosen = m_profile;
        } else {
            // Checked before it is kept: the held profile stays the last one that can unlock.
            if (!keepable(*chosen)) {
                VaultCrypto::wipe(password);
                throw VaultCryptoError(L10n::string(u"kdf_unsafe"_s));
            }
            setProfile(*chosen);
        }
    }
    const Profile profile = *chosen;

    // The cache is read after the derivation, not beside it: at 100,000 items a reading beside
    // the derivation held the window up for about 30 ms, for at most the derivation's time won.
    QCoro::Task<VaultCrypto::Credentials> deriving =
        derive(std::move(password), profile.kdf.salt, profile.kdf.iterations);
    VaultCrypto::Credentials credentials = co_await deriving;
    if (m_locks != session) {
        VaultCrypto::wipe(credentials.encKey);
        co_return;
    }

    QByteArray userKey = openUserKey(credentials, profile);
    QCoro::Task<void> unlocking = unlock(std::move(userKey), profile, /*sync=*/true);
    co_await unlocking;
}

QCoro::Task<void> Vault::unlock(QByteArray userKey, Profile profile, bool withSync)
{
    QCoro::Task<void> unlocking =
        unlock(std::move(userKey), std::move(profile), withSync, readCache());
    co_await unlocking;
}

QCoro::Task<void> Vault::unlock(QByteArray userKey, Profile profile, bool withSync,
                                CacheReading cached)
{
    // A lock or a forgotten session during any wait below ends this unlock: nothing of it is
    // kept or shown, and the state is the one they set.
    const quint64 session = m_locks;
    Profile current = profile;

    if (!profile.publicKey && withSync) {
        std::optional<VaultCrypto::KeyPair> pair;
        try {
            pair = VaultCrypto::generateKeyPair(userKey);
        } catch (...) {
            pair.reset();
        }
        if (pair) {
            const QJsonObject body{{u"publicKey"_s, pair->publicKey},
                                   {u"protectedPrivateKey"_s, pair->protectedPrivateKey}};
            std::optional<Profile> uploaded;
            QCoro::Task<QByteArray> sending =
                m_api->authorizedRequest(u"POST"_s, u"/api/account/keys"_s, body, /*quick=*/true);
            try {
                const QByteArray answer = co_await sending;
                QCoro::Task<std::optional<Profile>> decoding =
                    background([answer]() -> std::optional<Profile> {
                        // The server may answer null: it kept the keys but sends no profile.
                        if (answer.trimmed() == "null") {
                            return std::nullopt;
                        }
                        return Api::decode<Profile>(answer);
                    });
                uploaded = co_await decoding;
            } catch (...) {
                // Without the upload the account stays without keys; the next unlock tries again.
                uploaded.reset();
            }
            if (m_locks != session) {
                // A 401 on the upload's refresh lands here too, after it forgot the session.
                VaultCrypto::wipe(userKey);
                releaseInBackground(std::move(cached));
                co_return;
            }
            if (uploaded) {
                setProfile(*uploaded);
                current = *uploaded;
            }
        }
    }

    m_privateKey = openPrivateKey(userKey, current);
    if (m_userKey) {
        VaultCrypto::wipe(*m_userKey);
    }
    m_userKey = std::move(userKey);
    backgroundSince.reset();

    // The cached vault first, so the unlocked screens open without waiting for the network.
    co_await cached.done;
    std::optional<SyncResponse> answer = std::move(*cached.answer);
    cached.answer.reset();
    if (m_locks != session) {
        releaseInBackground(std::move(answer));
        co_return;
    }
    if (answer) {
        QCoro::Task<void> applying = apply(std::move(*answer), /*fromCache=*/true);
        co_await applying;
        if (m_locks != session) {
            co_return;
        }
    }

    L10n::use(current.preferences.language);
    setState(VaultState::unlocked(current));

    if (withSync) {
        afterUnlock();
    }
}

void Vault::afterUnlock()
{
    // Started, not awaited: the unlock is complete; the fresh vault replaces the cached one when
    // it arrives. The AutoFill links follow only a sync that worked: the items shown until then
    // come from the cache, which may be older than the server's, and saving a link on one of
    // them would write that old copy back over the newer one. The queue then waits for the next
    // unlock.
    const QPointer<Vault> weak(this);
    [](QPointer<Vault> vault) -> QCoro::Task<void> {
        if (!vault) {
            co_return;
        }
        QCoro::Task<void> syncing = vault->sync();
        try {
            co_await syncing;
        } catch (...) {
            // Reported through syncError and online.
            co_return;
        }
        if (!vault) {
            co_return;
        }
        QCoro::Task<void> linking = vault->applyPendingLinks();
        co_await linking;
    }(weak);
}

QCoro::Task<VaultCrypto::Credentials> Vault::derive(QString password, QString salt,
                                                     qint64 iterations)
{
    if (!acceptsIterations(iterations)) {
        VaultCrypto::wipe(password);
        throw VaultCryptoError(L10n::string(u"kdf_unsafe"_s));
    }
    QCoro::Task<VaultCrypto::Credentials> deriving =
        background([password = std::move(password), salt = std::move(salt), iterations]() mutable {
            const std::optional<QByteArray> saltBytes = VaultCrypto::fromBase64(salt);
            if (!saltBytes) {
                VaultCrypto::wipe(password);
                throw VaultCryptoError(u"Base64 invalide"_s);
            }
            QByteArray masterKey;
            try {
                masterKey = VaultCrypto::pbkdf2(password, *saltBytes, iterations);
            } catch (...) {
                VaultCrypto::wipe(password);
                throw;
            }
            VaultCrypto::wipe(password);
            QByteArray proof = VaultCrypto::hkdf(masterKey, u"ostrel:auth"_s);
            QByteArray proofText = proof.toBase64();
            VaultCrypto::Credentials credentials{QString::fromLatin1(proofText),
                                                 VaultCrypto::hkdf(masterKey, u"ostrel:enc"_s)};
            VaultCrypto::wipe(proofText);
            VaultCrypto::wipe(proof);
            VaultCrypto::wipe(masterKey);
            return credentials;
        });
    VaultCrypto::Credentials credentials = co_await deriving;
    co_return credentials;
}

QByteArray Vault::openUserKey(VaultCrypto::Credentials& credentials, const Profile& profile)
{
    QByteArray userKey;
    if (profile.protectedUserKey) {
        try {
            userKey = VaultCrypto::decrypt(credentials.encKey, *profile.protectedUserKey);
        } catch (...) {
            userKey.clear();
        }
    }
    VaultCrypto::wipe(credentials.encKey);
    if (userKey.isEmpty()) {
        throw VaultCryptoError::wrongPassword();
    }
    return userKey;
}

} // namespace ostrel
