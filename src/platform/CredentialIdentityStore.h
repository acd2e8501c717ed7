#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace ostrel::platform {

// Where a credential identity applies. Only domains are registered by the vault.
struct CredentialServiceIdentifier
{
    enum class Type { domain, url };

    QString identifier;
    Type type = Type::domain;

    bool operator==(const CredentialServiceIdentifier&) const = default;
};

// One login the system may propose: the site, the user name shown, and the record identifier
// that the system hands back to the AutoFill provider when the user picks it.
struct PasswordCredentialIdentity
{
    CredentialServiceIdentifier serviceIdentifier;
    QString user;
    QString recordIdentifier;

    bool operator==(const PasswordCredentialIdentity&) const = default;
};

struct CredentialIdentityStoreState
{
    // Whether the user turned AutoFill with this app on in the system's settings.
    bool isEnabled = false;

    bool operator==(const CredentialIdentityStoreState&) const = default;
};

// The system's store of credential identities for one provider app: a file that the provider
// host reads to propose logins, holding the provider-enabled flag and the app's identities. The
// app and its provider share one store (the system keys it by the containing app). Every change
// is a read-modify-write under a lock file, saved atomically into a private (0700) folder with
// 0600 files, so the enabled flag set by the host and the identities written by the app never
// overwrite each other. A damaged or missing file reads as disabled and empty.
class CredentialIdentityStore final
{
public:
    // The store of the app that contains the running deliverable.
    static CredentialIdentityStore shared();
    // The file of the store of the app with this bundle identifier.
    static QString pathFor(const QString& appBundleIdentifier);

    explicit CredentialIdentityStore(QString filePath);

    QString filePath() const { return m_path; }

    CredentialIdentityStoreState state() const;
    // Replaces the whole set of the app's identities. False when the store could not be written
    // or is disabled (a disabled store holds no identities).
    bool replaceCredentialIdentityEntries(const QList<PasswordCredentialIdentity>& identities);
    // Removes every identity of the app. False when the store could not be written.
    bool removeAllCredentialIdentities();

    // The host's side: what it proposes, and the user's switch in the system's settings (turning
    // it off drops the app's identities).
    QList<PasswordCredentialIdentity> identities() const;
    bool setEnabled(bool enabled);

private:
    struct Content
    {
        bool enabled = false;
        QList<PasswordCredentialIdentity> identities;
    };
    Content read() const;
    bool update(const std::optional<bool>& enabled,
                const std::optional<QList<PasswordCredentialIdentity>>& identities);

    QString m_path;
};

} // namespace ostrel::platform
