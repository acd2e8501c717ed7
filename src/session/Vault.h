#pragma once

#include "core/crypto/VaultCrypto.h"
#include "core/records/Item.h"
#include "core/records/Profile.h"
#include "core/records/ServerConfig.h"
#include "core/records/SyncResponse.h"
#include "session/VaultState.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

namespace ostrel {

class Api;
class Store;

// The controller of the signed-in session, one per process, on the main thread. It owns the
// server client, the session state that picks the screen, the keys while unlocked and the
// decrypted lists. Every assignment of a published property (state, items, folders,
// collections, online, syncError) emits its signal, also when the value is unchanged, except
// online, which is published only when it changes.
//
// This file holds the controller and its life cycle; the other operations (sync, unlock, login,
// recovery, items, AutoFill link-up) live in their own Vault*.cpp files.
class Vault final : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit Vault(Store& store, QObject* parent = nullptr);
    ~Vault() override;

    Store& store() const { return m_store; }
    Api& api() const { return *m_api; }

    // Published.
    const VaultState& state() const { return m_state; }
    void setState(VaultState state);
    const QList<Item>& items() const { return m_items; }
    const QList<Folder>& folders() const { return m_folders; }
    const QList<Collection>& collections() const { return m_collections; }
    // Nothing until the first exchange with the server.
    std::optional<bool> online() const { return m_online; }
    const std::optional<QString>& syncError() const { return m_syncError; }

    const std::optional<ServerConfig>& config() const { return m_config; }
    const std::optional<Profile>& profile() const { return m_profile; }
    const std::optional<QByteArray>& userKey() const { return m_userKey; }
    // Set by the scene life cycle when the app goes to the background.
    std::optional<QDateTime> backgroundSince;

    // The state the stored data supports: setup without a server address, loggedOut without a
    // readable refresh token or a cached profile, else locked or waiting for a master password.
    VaultState initialState() const;
    bool isUnlocked() const { return m_userKey.has_value(); }

    // Drops the keys and the decrypted lists; the stored cache stays.
    void lock();
    // Ends the session and erases what it left on the device: tokens, cache files, sync stamp,
    // biometric key and AutoFill identities. Keeps the server address, config, online and
    // syncError.
    void forgetSession();
    // Locks when the time in the background reached the auto-lock setting.
    void enforceAutoLock();
    // Keeps a profile, caches it in "profile.json" and follows its language. A profile that is
    // not keepable() never replaces a stored one of the same account that is.
    void setProfile(const Profile& profile);
    // Refreshes reachability, and the vault when unlocked. Never throws.
    QCoro::Task<void> checkServer();

    // The time source of enforceAutoLock (tests move it).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // ---- Login (VaultServer.cpp, VaultSso.cpp, VaultLogin.cpp) --------------------------------

    // Names the server: the address as typed is trimmed, loses its trailing slashes and gets
    // "https://" unless it has a scheme; then it is probed. A server that answers is stored with
    // its configuration (another address than the stored one first forgets the session) and the
    // state follows from what is stored. Throws ApiError "no_server" and changes nothing when
    // the address does not answer.
    QCoro::Task<ServerConfig> configure(QString address);
    // Renews the cached configuration of the stored server, quietly. Never throws.
    QCoro::Task<void> refreshConfig();
    // Signs in with e-mail and master password and opens the vault.
    QCoro::Task<void> loginLocal(QString email, QString password);
    // The server's single sign-on page, which sends the browser back to the app's callback.
    QUrl ssoStartUrl() const;
    // Finishes single sign-on from the callback address the browser was sent to: the account is
    // signed in, locked or waiting for its first master password.
    QCoro::Task<void> completeSso(QUrl callback);
    // Signs out on the server (best effort) and forgets the session. Never throws.
    QCoro::Task<void> logout();
    // What every sign-in tells the server about this device: "deviceType" and "deviceName".
    static QJsonObject deviceFields();

    // ---- Recovery (VaultRecovery.cpp) --------------------------------------------------------

    class Recovery; // session/VaultRecovery.h

    // Gives an account without one its first master password, with a new user key and key
    // pair, and opens the vault.
    QCoro::Task<void> setMasterPassword(QString password);
    // Resets the master password with the account's recovery code. Nothing changes here until
    // the result's enter() runs; the result carries the new recovery code, shown once.
    QCoro::Task<Recovery> recover(QString email, QString recoveryCode, QString newPassword);

    // ---- Sync (VaultSync.cpp) ----------------------------------------------------------------

    // Fetches the whole vault, keeps the answer as "vault.json" and shows it decrypted.
    QCoro::Task<void> sync();
    // Asks for the vault's revision and syncs only when it differs from the cached answer.
    // Does nothing while locked.
    QCoro::Task<void> syncIfChanged();

    // ---- Unlock (VaultUnlock.cpp) --------------------------------------------------------------

    // Reloads the profile and re-derives the state from it. Throws "kdf_unsafe" and changes
    // nothing when a usable held profile would be replaced by one derive() refuses.
    QCoro::Task<void> refreshProfile();
    // The master-password unlock: with a fresh profile when the server answers, with the held
    // one when it cannot be reached. Throws VaultCryptoError::wrongPassword() for a password that
    // does not open the user key, and "kdf_unsafe" (keeping the held profile) for a fresh profile
    // whose iteration count derive() refuses; the state is unchanged on every failure. A lock or a
    // forgotten session while it waits ends it: nothing is kept, shown or written back.
    QCoro::Task<void> unlockWithPassword(QString password);
    // The last step of every unlock. With `sync`, the unlock may talk to the server: it uploads a
    // key pair when the account has none, and syncs and applies the pending AutoFill links in
    // the background afterwards. Never throws. A lock or a forgotten session while it waits (the
    // upload, the cached vault) ends it the same way.
    QCoro::Task<void> unlock(QByteArray userKey, Profile profile, bool sync);
    // The proofs and keys of a password, derived on a background thread. Refuses, before any
    // work, an iteration count below 100,000 or above 10,000,000 ("kdf_unsafe").
    static QCoro::Task<VaultCrypto::Credentials> derive(QString password, QString salt,
                                                        qint64 iterations);
    // Whether derive() takes that iteration count.
    static bool acceptsIterations(qint64 iterations);
    // Whether the profile can be kept: an account with a master password must name an iteration
    // count that derive() takes (one without has no derivation yet to check).
    static bool keepable(const Profile& profile);

    // ---- Item operations (VaultItems.cpp) ----------------------------------------------------
    //
    // They change things only on the server; the lists follow from the sync after each write.

    // Creates (no id) or updates the item and returns its id on the server. Refuses to move an
    // item with attachments to another owner ("attachments"), refuses a broken item, whose
    // content is only a placeholder ("broken"), and fails "locked" without a key for the item.
    // The write stands when the sync after it fails.
    QCoro::Task<QString> save(Item item);
    // Personal items always; items of a collection only when it is listed and writable.
    bool canWrite(const Item& item) const;
    // Moves the item to the server's trash, then syncs. An item without id is left alone.
    QCoro::Task<void> trash(Item item);
    // The attachment's file content, opened with the item's key.
    QCoro::Task<QByteArray> downloadAttachment(Item item, Attachment attachment);
    // How often the password occurs in the server's breach data (0 when not found). Only the
    // first 5 hexadecimal digits of its SHA-1 are sent.
    QCoro::Task<qint64> breachCount(QString password);
    // Sends the given members to the account's preferences and keeps the profile that comes back.
    QCoro::Task<void> updatePreferences(QJsonObject members);

    // ---- AutoFill link-up (VaultLinks.cpp) ---------------------------------------------------

    // Adds the sites that the AutoFill provider queued for logins: takes the whole queue (when
    // it is a non-empty list of lists of texts; a malformed one is left for the provider to
    // replace) and links each [item id, host] pair of an item in the list, one after the other.
    // A pair of an item this client cannot open (broken) stays queued. While locked nothing could
    // be saved, so the queue is left for the next unlock. Called only after a sync that worked,
    // so that no link is saved on a cached copy older than the server's. Never throws.
    QCoro::Task<void> applyPendingLinks();
    // Saves the item with "https://" + the domain's host as its first address, the others kept
    // behind it. Does nothing without a host, when the item already has that exact address,
    // when it may not be written or when it is broken. Throws the errors of save().
    QCoro::Task<void> linkTarget(Item item, std::optional<QString> domain);
    // The provider's side of the queue: appends [item id, host of domain] unless it is queued
    // already. Nothing without an id or a host; a malformed queue is replaced.
    void queueLink(const Item& item, const std::optional<QString>& domain);

    // ---- The AutoFill provider's own operations (src/autofill/VaultAutoFill.cpp) --------------
    //
    // Compiled only into the provider, which never talks to the server.

    // The logins of a site: `best` holds those that score highest against the domain's host
    // (3: the same host; 2: one host is a subdomain of the other, unless the shorter one is a
    // public suffix or either is an IP address), `others` those that score lower but above 0.
    // Each list puts favourites first, then sorts by name (localized, case-insensitive), keeping
    // the vault order of equal items.
    struct Matches
    {
        QList<Item> best;
        QList<Item> others;

        bool operator==(const Matches&) const = default;
    };
    Matches siteMatches(const std::optional<QString>& domain) const;
    // Opens the vault with the master password against the stored profile, without any server
    // contact. Throws VaultCryptoError::wrongPassword() without a profile, without a protected
    // user key or for a password that does not open it; the derivation's failures pass unchanged.
    QCoro::Task<void> unlockOffline(QString password);
    // The first listed item with this id (no id matches an item without one).
    std::optional<Item> item(const std::optional<QString>& id) const;

Q_SIGNALS:
    void stateChanged();
    void itemsChanged();
    void foldersChanged();
    void collectionsChanged();
    void onlineChanged();
    void syncErrorChanged();

private:
    friend class VaultTestAccess;

    // Opens the profile's protected user key with the derived encryption key, which it wipes.
    // Any failure is the wrong password: what the failed opening says is of no use to the user.
    static QByteArray openUserKey(VaultCrypto::Credentials& credentials, const Profile& profile);

    // A sync answer opened with the keys, each list sorted by name.
    struct Decrypted
    {
        QList<Collection> collections;
        QList<Folder> folders;
        QList<Item> items;

        bool operator==(const Decrypted&) const = default;
    };

    // Where the items of a decryption came from, so that the next one can take over those whose
    // record did not change instead of opening them again: a digest of each personal item's
    // record text (the first half of its SHA-256), with its place in `items`, which shares the
    // list published. Items of shared collections are always opened again (their collection's
    // key may have changed).
    using TextDigest = std::array<unsigned char, 16>;
    struct ItemOrigins
    {
        std::shared_ptr<const QByteArray> key; // what the items were opened with
        QList<Item> items;
        std::vector<std::pair<TextDigest, qsizetype>> byText; // sorted by digest

        const Item* find(const TextDigest& digest) const;
    };

    // Pure and thread-safe; never throws: what does not open becomes a placeholder, or is left
    // out when it cannot be shown at all (trashed items, items of collections we hold no key of).
    // The answer is let go of once everything is opened: given the last copy, the body its items
    // are read from goes back to the system as they are opened, and is freed before the lists
    // are put in order.
    //
    // With `before` (what the same key opened last, see ItemOrigins) an unchanged personal item is
    // taken from it, and the body goes before anything is opened; with `after`, where this
    // decryption's items came from is kept there.
    static Decrypted decrypt(SyncResponse response, const QByteArray& key,
                             const std::optional<VaultCrypto::RsaKey>& privateKey,
                             const ItemOrigins* before = nullptr, ItemOrigins* after = nullptr);

    // The item with "https://" + the domain's host first in its addresses; nothing when there
    // is no host or the item has that address already.
    static std::optional<Item> withSite(const Item& item, const std::optional<QString>& domain);

    // "vault.json" as it is read on the pool: `done` finishes once `answer` holds what was read.
    // The answer is kept apart from the future, which would keep a copy of a result of its own
    // for as long as it lives, and free it wherever it goes last.
    struct CacheReading
    {
        QFuture<void> done;
        std::shared_ptr<std::optional<SyncResponse>> answer;
    };
    // Starts reading the cache; an unlock starts it before its key derivation.
    static CacheReading readCache();
    // The last unlock step with the cache already being read.
    QCoro::Task<void> unlock(QByteArray userKey, Profile profile, bool sync, CacheReading cached);

    // Decrypts an answer in the background and publishes it while the same user key is held.
    // The answer of `fromCache` (the cached "vault.json") may be older than the profile stored
    // since: its profile is kept only when it is the newer one (see storedProfileIsNewer).
    QCoro::Task<void> apply(SyncResponse response, bool fromCache = false);
    // Whether "profile.json" holds a profile that a cached answer's must not replace: any
    // stored profile, unless both carry revisions and the cached one's is later.
    static bool storedProfileIsNewer(const Profile& cached);

    // The background part of an unlock with sync: the fresh vault, then the pending links.
    void afterUnlock();
    // The key of an item: the user key for a personal item, its collection's key otherwise.
    std::optional<QByteArray> keyOrNil(const std::optional<QString>& collectionId) const;

    void setItems(QList<Item> items);
    void setFolders(QList<Folder> folders);
    void setCollections(QList<Collection> collections);
    void setSyncError(std::optional<QString> error);
    // The reachability handler: publishes only a change.
    void setOnline(bool reachable);
    std::optional<QString> serverUrl() const;

    // Login helpers (VaultServer.cpp).
    // Spaces and tabs at both ends go, then lower case; line breaks are kept.
    static QString normalizedEmail(const QString& typed);
    // Keeps a configuration in memory and under "serverConfig".
    void keepConfig(const ServerConfig& config);
    // Keeps what a sign-in answered: the access token, the refresh token when one came, the
    // profile when one came, in this order.
    QCoro::Task<void> keepSession(QString accessToken, std::optional<QString> refreshToken,
                                  std::optional<Profile> profile);

    Store& m_store;
    std::unique_ptr<Api> m_api;
    VaultState m_state = VaultState::setup();
    QList<Item> m_items;
    // Where m_items came from, for the next sync (see decrypt()).
    std::shared_ptr<const ItemOrigins> m_origins;
    QList<Folder> m_folders;
    QList<Collection> m_collections;
    std::optional<bool> m_online;
    std::optional<QString> m_syncError;
    std::optional<ServerConfig> m_config;
    std::optional<Profile> m_profile;
    std::optional<QByteArray> m_userKey;
    std::optional<VaultCrypto::RsaKey> m_privateKey;
    // Counted up by every lock and every forgotten session: work that awaited across one of them
    // belongs to a session that is over.
    quint64 m_locks = 0;
    quint64 m_forgotten = 0;
    // The hosts of the listed logins, prepared for siteMatches() once per list of items.
    struct SiteIndex;
    mutable std::shared_ptr<const SiteIndex> m_siteIndex;
    Clock m_clock = [] {
        return QDateTime::currentDateTimeUtc();
    };
};

} // namespace ostrel
