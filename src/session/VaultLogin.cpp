// Signing in with e-mail and master password.

#include "core/l10n/L10n.h"
#include "core/records/AuthResponses.h"
#include "core/storage/Store.h"
#include "session/Vault.h"
#include "session/transport/Api.h"

using namespace Qt::StringLiterals;

namespace ostrel {

// Asks the server for this address's salt and iteration count, derives the credentials from them,
// signs in with the derived proof, keeps the session, then opens the protected user key with the
// derived encryption key and unlocks with a sync.
QCoro::Task<void> Vault::loginLocal(QString email, QString password)
{
    const QString address = normalizedEmail(email);

    auto asking =
        m_api->send(u"POST"_s, u"/api/auth/prelogin"_s, QJsonObject{{u"email"_s, address}});
    const QByteArray preloginAnswer = co_await asking;
    const PreloginResponse prelogin = Api::decode<PreloginResponse>(preloginAnswer);

    auto deriving = derive(password, prelogin.salt, prelogin.iterations);
    VaultCrypto::Credentials credentials = co_await deriving;
    // The password is wiped only once the derivation has been awaited.
    VaultCrypto::wipe(password);

    QJsonObject body = deviceFields();
    body.insert(u"email"_s, address);
    body.insert(u"authHash"_s, credentials.authHash);
    std::optional<TokenResponse> tokens;
    try {
        auto signingIn = m_api->send(u"POST"_s, u"/api/auth/login"_s, body);
        const QByteArray loginAnswer = co_await signingIn;
        tokens = Api::decode<TokenResponse>(loginAnswer);
    } catch (...) {
        // On a failed sign-in both derived secrets are wiped before the error goes on.
        VaultCrypto::wipe(credentials.authHash);
        VaultCrypto::wipe(credentials.encKey);
        throw;
    }
    // The proof has done its work; only the request body held another copy.
    VaultCrypto::wipe(credentials.authHash);
    // Dropping the body removes the last copy of the proof held here.
    body = {};

    try {
        QCoro::Task<void> keeping =
            keepSession(tokens->accessToken, tokens->refreshToken, tokens->profile);
        co_await keeping;
    } catch (...) {
        VaultCrypto::wipe(credentials.encKey);
        throw;
    }
    // The address is kept once the session is, even when the answer then turns out to carry no
    // profile.
    m_store.defaults().set(Store::Key::lastEmail, address);
    // Without a profile there is no protected user key to open, so the sign-in counts as an
    // unexpected answer.
    if (!tokens->profile) {
        VaultCrypto::wipe(credentials.encKey);
        throw ApiError{0, u"invalid"_s, L10n::string(u"unexpected_response"_s)};
    }
    const Profile profile = *tokens->profile;

    std::optional<QByteArray> userKey;
    if (profile.protectedUserKey) {
        try {
            userKey = VaultCrypto::decrypt(credentials.encKey, *profile.protectedUserKey);
        } catch (...) {
            // Whatever the cipher says, to the user it is the wrong password.
        }
    }
    // The encryption key is wiped whether or not the user key opened.
    VaultCrypto::wipe(credentials.encKey);
    if (!userKey) {
        throw VaultCryptoError::wrongPassword();
    }

    auto unlocking = unlock(*userKey, profile, /*sync=*/true);
    co_await unlocking;
    VaultCrypto::wipe(*userKey);
}

} // namespace ostrel
