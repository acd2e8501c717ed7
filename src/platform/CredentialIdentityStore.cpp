/*
 * Keeps one provider app's credential identities and enabled flag in a JSON file under the generic
 * data location, named after the containing app's bundle identifier. read() parses the file
 * leniently and drops identities that fail to parse. update() is the only writer: it creates the
 * private folder, takes a lock file, rereads, applies the change and writes the whole document
 * atomically. The public mutators are thin calls into update() with one of the two fields set,
 * while state() and identities() each do a fresh read without the lock.
 */
#include "platform/CredentialIdentityStore.h"

#include "platform/Bundle.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QStandardPaths>

namespace ostrel::platform {

namespace {

// Far above any vault's identities; a larger file is not one of ours.
constexpr qint64 kMaxStoreBytes = 64 << 20;

const QString kEnabled = QStringLiteral("enabled");
const QString kIdentities = QStringLiteral("identities");
const QString kService = QStringLiteral("serviceIdentifier");
const QString kType = QStringLiteral("type");
const QString kUser = QStringLiteral("user");
const QString kRecord = QStringLiteral("recordIdentifier");

QString typeName(CredentialServiceIdentifier::Type type)
{
    return type == CredentialServiceIdentifier::Type::url ? QStringLiteral("url")
                                                          : QStringLiteral("domain");
}

std::optional<PasswordCredentialIdentity> identityFrom(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue service = object.value(kService);
    const QJsonValue type = object.value(kType);
    const QJsonValue user = object.value(kUser);
    const QJsonValue record = object.value(kRecord);
    // A missing type, like any value other than "url" or "domain", drops the identity, just as a
    // non-text service, user or record does.
    if (!service.isString() || !user.isString() || !record.isString()) {
        return std::nullopt;
    }
    PasswordCredentialIdentity identity;
    identity.serviceIdentifier.identifier = service.toString();
    if (type == QJsonValue(QStringLiteral("url"))) {
        identity.serviceIdentifier.type = CredentialServiceIdentifier::Type::url;
    } else if (type != QJsonValue(QStringLiteral("domain"))) {
        return std::nullopt;
    }
    identity.user = user.toString();
    identity.recordIdentifier = record.toString();
    return identity;
}

QJsonObject toJson(const PasswordCredentialIdentity& identity)
{
    return {{kService, identity.serviceIdentifier.identifier},
            {kType, typeName(identity.serviceIdentifier.type)},
            {kUser, identity.user},
            {kRecord, identity.recordIdentifier}};
}

// Creates the folder and any missing ancestors depth first and gives each new one owner-only
// access; folders that already exist keep their permissions.
bool makePrivateFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        return true;
    }
    const QString parent = info.absolutePath();
    if (parent != path && !makePrivateFolder(parent)) {
        return false;
    }
    // A failed mkdir is accepted when the folder exists afterwards, as when another process made
    // it meanwhile.
    if (!QDir().mkdir(path) && !QFileInfo(path).isDir()) {
        return false;
    }
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// The app whose store the running deliverable uses: a provider (".appex") lives inside its app.
QString containingAppIdentifier()
{
    const Bundle& main = Bundle::main();
    // For a provider at App.app/PlugIns/X.appex, two cdUp() steps reach App.app; its identifier is
    // used when it has one, else the provider's own.
    if (QFileInfo(main.path()).suffix() == QLatin1String("appex")) {
        QDir dir(main.path());
        if (dir.cdUp() && dir.cdUp()) {
            if (const std::optional<Bundle> app = Bundle::open(dir.absolutePath())) {
                if (!app->bundleIdentifier().isEmpty()) {
                    return app->bundleIdentifier();
                }
            }
        }
    }
    return main.bundleIdentifier();
}

// Only ASCII letters, digits, dots, hyphens and underscores, at most 200 characters and no leading
// dot, so ".." and "a/b" are both refused.
bool isPlainName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.size() > 200) {
        return false;
    }
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') &&
            c != QLatin1Char('-') && c != QLatin1Char('_')) {
            return false;
        }
    }
    return true;
}

} // namespace

QString CredentialIdentityStore::pathFor(const QString& appBundleIdentifier)
{
    // Every refused identifier maps onto the same file, unknown-app.json.
    const QString name =
        isPlainName(appBundleIdentifier) ? appBundleIdentifier : QStringLiteral("unknown-app");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Ostrel/CredentialIdentityStore/") + name + QStringLiteral(".json");
}

CredentialIdentityStore CredentialIdentityStore::shared()
{
    return CredentialIdentityStore(pathFor(containingAppIdentifier()));
}

CredentialIdentityStore::CredentialIdentityStore(QString filePath) : m_path(std::move(filePath)) {}

CredentialIdentityStore::Content CredentialIdentityStore::read() const
{
    Content content;
    // Any status other than Read gives the default content: disabled, with no identities.
    const Files::Contents file = Files::readRegular(m_path, kMaxStoreBytes);
    if (file.status != Files::Contents::Status::Read) {
        return content;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.bytes);
    if (!doc.isObject()) {
        return content;
    }
    const QJsonObject root = doc.object();
    // A non-Boolean enabled value counts as false; a missing or non-array identities value gives
    // no identities, and each element that identityFrom() rejects is skipped.
    content.enabled = root.value(kEnabled).toBool(false);
    for (const QJsonValue& value : root.value(kIdentities).toArray()) {
        if (const std::optional<PasswordCredentialIdentity> identity = identityFrom(value)) {
            content.identities.append(*identity);
        }
    }
    return content;
}

bool CredentialIdentityStore::update(
    const std::optional<bool>& enabled,
    const std::optional<QList<PasswordCredentialIdentity>>& identities)
{
    // The lock file sits beside the store, so the folder must exist before locking.
    if (!makePrivateFolder(QFileInfo(m_path).absolutePath())) {
        return false;
    }
    QLockFile lock(m_path + QStringLiteral(".lock"));
    // A lock older than 10 seconds counts as stale and may be taken over; tryLock waits up to 10
    // seconds, after which the update fails.
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(10000)) {
        return false;
    }
    // Rereading under the lock picks up changes the other side made since this process last read.
    Content content = read();
    if (enabled) {
        content.enabled = *enabled;
        if (!content.enabled) {
            // Turning the provider off drops what it had registered, as the system does.
            content.identities.clear();
        }
    }
    if (identities) {
        // Checked after any enabled change in the same call; an empty list still passes, so
        // clearing works on a disabled store. Returning leaves the file untouched, and QLockFile's
        // destructor releases the lock.
        if (!content.enabled && !identities->isEmpty()) {
            return false; // a disabled store takes no identities
        }
        content.identities = *identities;
    }
    QJsonArray list;
    for (const PasswordCredentialIdentity& identity : content.identities) {
        list.append(toJson(identity));
    }
    const QJsonObject root{{kEnabled, content.enabled}, {kIdentities, list}};

    // The whole document is rewritten each time, so identities are stored in list order with
    // duplicates kept.
    return Files::writeAtomically(m_path, QJsonDocument(root).toJson(QJsonDocument::Compact));
}

CredentialIdentityStoreState CredentialIdentityStore::state() const
{
    return {read().enabled};
}

bool CredentialIdentityStore::replaceCredentialIdentityEntries(
    const QList<PasswordCredentialIdentity>& identities)
{
    return update(std::nullopt, identities);
}

bool CredentialIdentityStore::removeAllCredentialIdentities()
{
    return update(std::nullopt, QList<PasswordCredentialIdentity>{});
}

QList<PasswordCredentialIdentity> CredentialIdentityStore::identities() const
{
    return read().identities;
}

bool CredentialIdentityStore::setEnabled(bool enabled)
{
    return update(enabled, std::nullopt);
}

} // namespace ostrel::platform
