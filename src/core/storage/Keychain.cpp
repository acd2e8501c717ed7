/*
 * Stores keychain items through one process-wide backend and, when possible, in an access group
 * shared by both deliverables. backend() creates the Secret Service backend on first use unless
 * setBackend() installed another. sharedGroup() resolves that group once per process, and base()
 * puts it in the query of every get, set, remove and exists.
 */
#include "core/storage/Keychain.h"

#include "core/storage/BuildSettings.h"
#include "platform/SecretServiceKeychain.h"

#include <QMutex>

namespace ostrel {

namespace {

using platform::Accessibility;
using platform::KeychainQuery;
using platform::KeychainResult;
namespace Status = platform::KeychainStatus;

// Account names of the probe items used to discover and test the shared group.
const QString kProbe = QStringLiteral("probe");
const QString kProbeShared = QStringLiteral("probe-shared");

QMutex& backendMutex()
{
    static QMutex mutex;
    return mutex;
}

// Empty until backend() creates it or setBackend() fills it.
std::shared_ptr<platform::KeychainBackend>& currentBackend()
{
    static std::shared_ptr<platform::KeychainBackend> backend;
    return backend;
}

} // namespace

std::shared_ptr<platform::KeychainBackend> Keychain::backend()
{
    const QMutexLocker lock(&backendMutex());
    if (!currentBackend()) {
        currentBackend() = platform::SecretServiceKeychain::forBundle();
    }
    return currentBackend();
}

// A backend set after sharedGroup() has been resolved does not change the cached group.
void Keychain::setBackend(std::shared_ptr<platform::KeychainBackend> backend)
{
    const QMutexLocker lock(&backendMutex());
    currentBackend() = std::move(backend);
}

std::optional<QString> Keychain::resolveSharedGroup(platform::KeychainBackend& backend)
{
    KeychainQuery probe;
    probe.service = BuildSettings::keychainService();
    probe.account = kProbe;
    probe.accessibility = Accessibility::afterFirstUnlockThisDeviceOnly;
    probe.returnAttributes = true;

    KeychainResult result;
    int status = backend.copyMatching(probe, &result);
    // A missing probe is added so that its attributes, including its default access group, can be
    // read back.
    if (status == Status::itemNotFound) {
        KeychainQuery add = probe;
        add.valueData = QByteArray();
        status = backend.add(add, &result);
    }
    if (status != Status::success || !result.attributes) {
        return std::nullopt;
    }
    const QStringList pieces =
        result.attributes->accessGroup.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) {
        return std::nullopt;
    }
    // The part before the first dot is the team prefix, so an access group "P.q.r" gives "P" plus
    // the shared suffix.
    const QString candidate = pieces.first() + BuildSettings::sharedAccessGroupSuffix();

    KeychainQuery shared;
    shared.service = BuildSettings::keychainService();
    shared.account = kProbeShared;
    shared.accessGroup = candidate;
    // If a probe is already readable in the candidate group, the group works; otherwise an add
    // there checks that it can be written.
    if (backend.copyMatching(shared) == Status::success) {
        return candidate;
    }
    shared.valueData = QByteArray();
    shared.accessibility = Accessibility::afterFirstUnlockThisDeviceOnly;
    if (backend.add(shared) == Status::success) {
        return candidate;
    }
    return std::nullopt;
}

std::optional<QString> Keychain::sharedGroup()
{
    static const std::optional<QString> group = [] {
        const std::shared_ptr<platform::KeychainBackend> keychain = backend();
        return resolveSharedGroup(*keychain);
    }();
    return group;
}

KeychainQuery Keychain::base(const QString& name)
{
    KeychainQuery query;
    query.service = BuildSettings::keychainService();
    query.account = name;
    // When no shared group was found, the query names no access group.
    query.accessGroup = sharedGroup();
    return query;
}

Keychain::Lookup Keychain::get(const QString& name, const platform::AuthContext* context)
{
    KeychainQuery query = base(name);
    query.returnData = true;
    query.matchLimitOne = true;
    query.context = context;
    KeychainResult result;
    const int status = backend()->copyMatching(query, &result);
    // Data is returned only on success; any other status comes back with no data.
    return {status == Status::success ? result.data : std::nullopt, status};
}

int Keychain::set(const QString& name, const std::optional<QByteArray>& data,
                  const std::optional<platform::AccessControl>& access)
{
    const std::shared_ptr<platform::KeychainBackend> keychain = backend();
    const KeychainQuery query = base(name);
    // Deleting first means the later add cannot collide with an existing item.
    const int deleted = keychain->deleteItems(query);
    if (!data) {
        return deleted;
    }
    KeychainQuery add = query;
    add.valueData = *data;
    if (access) {
        add.accessControl = access;
    } else {
        // The default accessibility applies only when no access control is given; the two are
        // never set together.
        add.accessibility = Accessibility::afterFirstUnlockThisDeviceOnly;
    }
    return keychain->add(add);
}

void Keychain::remove(const QString& name)
{
    backend()->deleteItems(base(name));
}

bool Keychain::exists(const QString& name)
{
    platform::AuthContext silent;
    silent.setInteractionNotAllowed(true);
    KeychainQuery query = base(name);
    query.context = &silent;
    // The silent context keeps this query from prompting; interactionNotAllowed means a protected
    // item matched, so it counts as present.
    const int status = backend()->copyMatching(query);
    return status == Status::success || status == Status::interactionNotAllowed;
}

} // namespace ostrel
