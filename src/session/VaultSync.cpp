#include "core/l10n/L10n.h"
#include "core/records/AuthResponses.h"
#include "core/storage/Store.h"
#include "session/Background.h"
#include "session/CredentialIdentities.h"
#include "session/Vault.h"
#include "session/VaultCache.h"
#include "session/transport/Api.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace ostrel {

QCoro::Task<void> Vault::sync()
{
    // A session forgotten while this sync waits must not get its vault back on disk.
    const quint64 session = m_forgotten;
    QByteArray body;
    SyncResponse answer;
    try {
        QCoro::Task<QByteArray> fetching = m_api->authorizedRequest(u"GET"_s, u"/api/sync"_s);
        body = co_await fetching;
        // The body is shared with the pool, not copied.
        QCoro::Task<SyncResponse> decoding =
            background([body] { return Api::decode<SyncResponse>(body); });
        answer = co_await decoding;
    } catch (const ApiError& error) {
        // Unreachable servers show through `online`; the error text is for real refusals.
        if (!error.isNetworkFailure()) {
            setSyncError(error.text());
        }
        throw;
    }

    if (m_forgotten != session) {
        co_return;
    }
    {
        // A body that is not UTF-8 cannot be kept as text: no cache beats a stale one. The task
        // goes with this scope, and its share of the body with it: from here on only the
        // answer's items hold the body, until they are opened.
        QCoro::Task<void> caching =
            background([body = std::move(body), revision = answer.revisionDate] {
                VaultCache::write(body, revision);
            });
        co_await caching;
    }
    if (m_forgotten != session) {
        // Forgotten while the file was written: it goes again, as forgetSession() had it.
        Store::writeFile(VaultCache::fileName, std::nullopt);
        co_return;
    }
    m_store.defaults().set(Store::Key::vaultSyncedAt, QDateTime::currentDateTimeUtc());
    setSyncError(std::nullopt);

    QCoro::Task<void> applying = apply(std::move(answer));
    co_await applying;
}

QCoro::Task<void> Vault::syncIfChanged()
{
    if (!isUnlocked()) {
        co_return;
    }
    QCoro::Task<QByteArray> asking =
        m_api->authorizedRequest(u"GET"_s, u"/api/sync/revision"_s, std::nullopt, /*quick=*/true);
    const QByteArray body = co_await asking;
    QCoro::Task<RevisionResponse> decoding =
        background([body] { return Api::decode<RevisionResponse>(body); });
    const RevisionResponse revision = co_await decoding;

    QCoro::Task<std::optional<QString>> reading = background([] { return VaultCache::revision(); });
    const std::optional<QString> cached = co_await reading;
    if (cached && *cached == revision.revisionDate) {
        m_store.defaults().set(Store::Key::vaultSyncedAt, QDateTime::currentDateTimeUtc());
        co_return;
    }
    QCoro::Task<void> syncing = sync();
    co_await syncing;
}

QCoro::Task<void> Vault::apply(SyncResponse response, bool fromCache)
{
    if (!m_userKey) {
        co_return;
    }
    // The task's own copy of the key: the pool may let go of it after the vault locked, and
    // whichever lets go last wipes it.
    const std::shared_ptr<const QByteArray> key = VaultCrypto::sharedSecret(*m_userKey);
    const std::optional<VaultCrypto::RsaKey> privateKey = m_privateKey;

    // The whole vault is opened in one background task, which takes the answer over and lets go
    // of it (and of the body its items are read from) there.
    // Unchanged items are taken from the lists shown, which the same key opened (a lock clears
    // them).
    const Profile profile = response.profile;
    // Only the task holds `before`: whoever lets go of the lists shown last frees what is not
    // taken over, which must be the pool (see below), not this coroutine.
    std::shared_ptr<const ItemOrigins> before =
        m_origins && *m_origins->key == *key ? m_origins : nullptr;
    auto after = std::make_shared<ItemOrigins>();
    after->key = key;
    QCoro::Task<Decrypted> decrypting = background([answer = std::move(response), key, privateKey,
                                                    before = std::move(before), after]() mutable {
        return decrypt(std::move(answer), *key, privateKey, before.get(), after.get());
    });
    Decrypted decrypted = co_await decrypting;

    // Locked, forgotten or opened with another key meanwhile: this result belongs to no one.
    const bool sameSession = m_userKey && *m_userKey == *key;
    if (!sameSession) {
        releaseInBackground(std::move(decrypted), std::move(after));
        co_return;
    }
    // The lists shown until now are freed off the main thread: for a large vault that takes
    // long enough to be seen.
    Decrypted shown{m_collections, m_folders, m_items};
    std::shared_ptr<const ItemOrigins> shownOrigins = std::exchange(m_origins, std::move(after));
    // The cache is as old as the sync that wrote it: a preference changed since, here or in the
    // other process, lives only in "profile.json" and must not go back to the cached one.
    const bool keepsProfile = !fromCache || !m_profile || !storedProfileIsNewer(profile);
    if (keepsProfile) {
        setProfile(profile);
    }
    setCollections(std::move(decrypted.collections));
    setFolders(std::move(decrypted.folders));
    setItems(std::move(decrypted.items));
    releaseInBackground(std::move(shown), std::move(shownOrigins));
    if (m_state.isUnlocked()) {
        setState(VaultState::unlocked(keepsProfile ? profile : *m_profile));
    }
    CredentialIdentities::update(m_items);
}

} // namespace ostrel
