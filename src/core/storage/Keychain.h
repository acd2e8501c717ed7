#pragma once

#include "platform/KeychainBackend.h"
#include "platform/LocalAuth.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace ostrel {

// Generic-password items under the build's keychain service, named by account, in the access
// group both deliverables share when one can be found. Every call returns at once (bounded by the
// backend) and none throws; writes ignore their statuses.
class Keychain final
{
public:
    Keychain() = delete;

    struct Lookup
    {
        std::optional<QByteArray> data;
        int status = platform::KeychainStatus::itemNotFound;

        bool operator==(const Lookup&) const = default;
    };

    // Service, account = name, and the shared group once known. The first call of the process
    // resolves sharedGroup().
    static platform::KeychainQuery base(const QString& name);
    // The item's data and the raw status; context opens a biometry-protected item.
    static Lookup get(const QString& name, const platform::AuthContext* context = nullptr);
    // Deletes the item, then, when data is present, adds it: protected by access when given,
    // else readable after first unlock on this device only. Answers the status of the add (of
    // the delete when there is no data), for the callers that must know whether the keychain
    // kept the item; the others ignore it.
    static int set(const QString& name, const std::optional<QByteArray>& data,
                   const std::optional<platform::AccessControl>& access = std::nullopt);
    // Deletes the item.
    static void remove(const QString& name);
    // Whether the item is there, without ever asking the user (a biometry-protected item counts).
    static bool exists(const QString& name);

    // The access group both deliverables can use, resolved once per process.
    static std::optional<QString> sharedGroup();
    // The probe that finds it, on a given keychain.
    static std::optional<QString> resolveSharedGroup(platform::KeychainBackend& backend);

    // The keychain used: the Secret Service of the running deliverable unless one was set before
    // the first use (tests).
    static std::shared_ptr<platform::KeychainBackend> backend();
    static void setBackend(std::shared_ptr<platform::KeychainBackend> backend);
};

} // namespace ostrel
