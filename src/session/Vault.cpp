#include "session/Vault.h"

#include "core/json/DecodingError.h"
#include "core/json/Utf8.h"
#include "core/l10n/L10n.h"
#include "core/storage/AppGroup.h"
#include "core/storage/Biometric.h"
#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/Files.h"
#include "session/Background.h"
#include "session/CredentialIdentities.h"
#include "session/VaultCache.h"
#include "session/transport/Api.h"

#include <QCoreApplication>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace ostrel {

namespace {

const QString kProfileFile = u"profile.json"_s;
// A profile is a few kilobytes; anything much larger is not one.
constexpr qint64 kMaxProfileBytes = 4 * 1024 * 1024;

// What "profile.json" holds now, when it is a regular file within the bound.
std::optional<QByteArray> profileFileBytes()
{
    platform::Files::Contents file =
        platform::Files::readRegular(AppGroup::directory() + u'/' + kProfileFile, kMaxProfileBytes);
    if (file.status != platform::Files::Contents::Status::Read) {
        return std::nullopt;
    }
    return std::move(file.bytes);
}

// The cached profile, when the file is there, is a regular file within the bound and decodes.
std::optional<Profile> cachedProfile()
{
    const std::optional<QByteArray> bytes = profileFileBytes();
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return Profile::decode(*bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// The account's revision stamps are ISO 8601 times from the server.
std::optional<QDateTime> revisionTime(const std::optional<QString>& revision)
{
    if (!revision) {
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromString(*revision, Qt::ISODateWithMs);
    return time.isValid() ? std::optional(time) : std::nullopt;
}

std::optional<ServerConfig> cachedConfig(const Store& store)
{
    const std::optional<QString> text = store.defaults().string(Store::Key::serverConfig);
    if (!text) {
        return std::nullopt;
    }
    try {
        return ServerConfig::decode(text->toUtf8());
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// Whether the keychain holds a refresh token that reads as UTF-8 text.
bool hasRefreshToken()
{
    const Keychain::Lookup lookup = Keychain::get(QString(Store::refreshTokenItem));
    if (!lookup.data) {
        return false;
    }
    return utf8Text(*lookup.data).has_value();
}

VaultState signedIn(const Profile& profile)
{
    return profile.hasMasterPassword ? VaultState::locked(profile)
                                     : VaultState::needsMasterPassword(profile);
}

} // namespace

Vault::Vault(Store& store, QObject* parent)
    : QObject(parent), m_store(store), m_api(std::make_unique<Api>(store))
{
    m_config = cachedConfig(m_store);
    // The first use of the shared folder: this resolves the app-group container.
    m_profile = cachedProfile();

    // The client may outlive a call into a destroyed Vault: the handlers only hold it weakly.
    const QPointer<Vault> weak(this);
    m_api->onAuthLost = [weak] {
        if (weak) {
            weak->forgetSession();
        }
    };
    m_api->onOnline = [weak](bool reachable) {
        // Reports may come from any thread; the Vault is only touched on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, reachable] {
                if (weak) {
                    weak->setOnline(reachable);
                }
            },
            Qt::QueuedConnection);
    };

    m_state = initialState();
}

Vault::~Vault() = default;

std::optional<QString> Vault::serverUrl() const
{
    return m_store.defaults().string(Store::Key::serverUrl);
}

VaultState Vault::initialState() const
{
    if (!serverUrl()) {
        return VaultState::setup();
    }
    if (!hasRefreshToken() || !m_profile) {
        return VaultState::loggedOut();
    }
    return signedIn(*m_profile);
}

void Vault::setState(VaultState state)
{
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void Vault::setItems(QList<Item> items)
{
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

void Vault::setFolders(QList<Folder> folders)
{
    m_folders = std::move(folders);
    Q_EMIT foldersChanged();
}

void Vault::setCollections(QList<Collection> collections)
{
    m_collections = std::move(collections);
    Q_EMIT collectionsChanged();
}

void Vault::setSyncError(std::optional<QString> error)
{
    m_syncError = std::move(error);
    Q_EMIT syncErrorChanged();
}

void Vault::setOnline(bool reachable)
{
    // Every request reports; redrawing every screen for an unchanged value is skipped.
    if (m_online == reachable) {
        return;
    }
    m_online = reachable;
    Q_EMIT onlineChanged();
}

void Vault::lock()
{
    ++m_locks;
    if (m_userKey) {
        VaultCrypto::wipe(*m_userKey);
    }
    m_userKey.reset();
    m_privateKey.reset();
    // The lists of a large vault take long enough to free to be seen: that happens on the pool.
    QList<Item> items = m_items;
    QList<Folder> folders = m_folders;
    QList<Collection> collections = m_collections;
    std::shared_ptr<const ItemOrigins> origins = std::move(m_origins);
    setItems({});
    setFolders({});
    setCollections({});
    releaseInBackground(std::move(items), std::move(folders), std::move(collections),
                        std::move(origins));
    if (!m_profile) {
        return;
    }
    setState(signedIn(*m_profile));
}

void Vault::forgetSession()
{
    ++m_forgotten;
    lock();
    m_api->setAccessToken(std::nullopt);
    Keychain::remove(QString(Store::refreshTokenItem));
    Store::writeFile(kProfileFile, std::nullopt);
    Store::writeFile(VaultCache::fileName, std::nullopt);
    m_store.defaults().remove(Store::Key::vaultSyncedAt);
    Biometric::disable();
    m_profile.reset();
    // Also drops a registration still waiting to be written, so none of this session's logins
    // comes back. The system's store answers nothing we need; its failure changes nothing here.
    CredentialIdentities::removeAll();
    setState(serverUrl() ? VaultState::loggedOut() : VaultState::setup());
}

void Vault::enforceAutoLock()
{
    if (!backgroundSince || !isUnlocked()) {
        return;
    }
    const qint64 minutes = m_store.autoLockMinutes();
    if (minutes < 0) {
        return;
    }
    const qint64 elapsedMs = backgroundSince->msecsTo(m_clock());
    if (elapsedMs >= minutes * 60 * 1000) {
        lock();
    }
}

void Vault::setProfile(const Profile& profile)
{
    m_profile = profile;
    // A profile whose iteration count the derivation refuses would make every offline unlock
    // fail: it never takes the place of a stored one of the account that can unlock.
    const auto replacesUsable = [&profile] {
        const std::optional<Profile> stored = cachedProfile();
        return stored && stored->id == profile.id && keepable(*stored);
    };
    if (keepable(profile) || !replacesUsable()) {
        const QByteArray encoded = profile.encoded();
        // The AutoFill provider writes the same file, so what counts is what the file holds now,
        // not what this process wrote last. Every sync publishes the profile again; the same one
        // is not written (and flushed to disk) again.
        if (encoded.isEmpty() || profileFileBytes() != encoded) {
            // A profile that does not encode removes the cache rather than leave a stale one.
            Store::writeFile(kProfileFile, encoded.isEmpty() ? std::nullopt : utf8Text(encoded));
        }
    }
    L10n::use(profile.preferences.language);
}

bool Vault::storedProfileIsNewer(const Profile& cached)
{
    const std::optional<Profile> stored = cachedProfile();
    if (!stored) {
        return false;
    }
    const std::optional<QDateTime> storedTime = revisionTime(stored->revisionDate);
    const std::optional<QDateTime> cachedTime = revisionTime(cached.revisionDate);
    // Only a revision that is plainly later lets the cached profile replace the stored one: the
    // stored one was written at the same sync as the cache or after it (a preference changed, a
    // profile refresh), unless a sync wrote the cache while the vault was locked.
    return !(storedTime && cachedTime && *cachedTime > *storedTime);
}

QCoro::Task<void> Vault::checkServer()
{
    const std::optional<QString> base = serverUrl();
    if (!base) {
        co_return;
    }
    if (isUnlocked()) {
        try {
            co_await syncIfChanged();
        } catch (...) {
            // A failed check shows through syncError and online, never here.
        }
        co_return;
    }
    try {
        co_await m_api->probe(*base, /*quick=*/true);
    } catch (...) {
        // Only the reachability report of the exchange matters.
    }
}

} // namespace ostrel
