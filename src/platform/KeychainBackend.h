#pragma once

#include "platform/LocalAuth.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ostrel::platform {

// Status codes of keychain operations, as the rest of the system reads them.
namespace KeychainStatus {
inline constexpr int success = 0;
inline constexpr int itemNotFound = -25300;
inline constexpr int authFailed = -25293;
inline constexpr int interactionNotAllowed = -25308;
inline constexpr int duplicateItem = -25299;
inline constexpr int notAvailable = -25291; // no keychain answers
inline constexpr int missingEntitlement = -34018;
} // namespace KeychainStatus

// When an item may be read. Every class here stays on this device.
enum class Accessibility {
    whenUnlocked,
    afterFirstUnlockThisDeviceOnly,
    whenPasscodeSetThisDeviceOnly,
};

// Protection of an item beyond its accessibility: bound to the biometry enrolled when it was
// added, readable only through a context authenticated with that same enrolment.
struct AccessControl
{
    Accessibility accessibility = Accessibility::whenPasscodeSetThisDeviceOnly;
    bool biometryCurrentSet = false;

    bool operator==(const AccessControl&) const = default;
};

struct KeychainAttributes
{
    QString service;
    QString account;
    QString accessGroup;
    Accessibility accessibility = Accessibility::whenUnlocked;
    bool biometryBound = false;

    bool operator==(const KeychainAttributes&) const = default;
};

// A query on generic-password items: what to match, what to add, what to return.
struct KeychainQuery
{
    QString service;
    QString account;
    // Match or add in this group; without one, match in every group the process may use and add
    // in its default (first) group.
    std::optional<QString> accessGroup;
    // Match only items of this class; on add, the item's class.
    std::optional<Accessibility> accessibility;
    // On add: protection instead of the plain accessibility.
    std::optional<AccessControl> accessControl;
    // On add: the item's data (empty when absent).
    std::optional<QByteArray> valueData;
    bool returnData = false;
    bool returnAttributes = false;
    bool matchLimitOne = false;
    // The authentication context that opens biometry-protected items (not owned).
    const AuthContext* context = nullptr;

    bool operator==(const KeychainQuery&) const = default;
};

struct KeychainResult
{
    std::optional<QByteArray> data;
    std::optional<KeychainAttributes> attributes;
};

// A keychain with access groups and access control, over some storage. The rules live here so
// every storage behaves alike:
// - a process uses only the access groups it is entitled to (the first one is its default);
//   naming another gives missingEntitlement;
// - a biometry-bound item is readable only with an authenticated context whose enrolment is the
//   one current when the item was added; a context that may not interact, or none, gives
//   interactionNotAllowed, an unauthenticated one authFailed; once the enrolment changes the item
//   is gone for every reader (itemNotFound) until it is deleted and added again;
// - adding an item that exists gives duplicateItem;
// - when the storage does not answer, reads find nothing and writes fail (notAvailable).
class KeychainBackend
{
public:
    KeychainBackend(QStringList accessGroups, std::shared_ptr<BiometricEvaluator> evaluator);
    virtual ~KeychainBackend();
    KeychainBackend(const KeychainBackend&) = delete;
    KeychainBackend& operator=(const KeychainBackend&) = delete;

    int copyMatching(const KeychainQuery& query, KeychainResult* result = nullptr);
    int add(const KeychainQuery& query, KeychainResult* result = nullptr);
    int deleteItems(const KeychainQuery& query);

    const QStringList& accessGroups() const { return m_accessGroups; }

protected:
    struct StoredItem
    {
        KeychainAttributes attributes;
        QByteArray enrolment; // for biometry-bound items: the enrolment they are bound to
        bool locked = false;  // the storage holds it but will not hand it out now
        QString handle;       // the storage's own reference
    };

    // Storage primitives; each answers success or notAvailable.
    // Items of service and account, in group when given, else in any group.
    virtual int findItems(const QString& service, const QString& account,
                          const std::optional<QString>& group, QList<StoredItem>* items) = 0;
    virtual int readData(const StoredItem& item, QByteArray* data) = 0;
    virtual int insertItem(const StoredItem& item, const QByteArray& data) = 0;
    virtual int eraseItems(const QString& service, const QString& account,
                           const QString& group) = 0;

private:
    int matching(const KeychainQuery& query, QList<StoredItem>* items);

    QStringList m_accessGroups;
    std::shared_ptr<BiometricEvaluator> m_evaluator;
    QMutex m_mutex; // one operation at a time, so add-after-check cannot race in this process
};

// Items kept in memory, for unit tests. Can be made unavailable to act as a dead service.
class MemoryKeychain final : public KeychainBackend
{
public:
    explicit MemoryKeychain(QStringList accessGroups,
                            std::shared_ptr<BiometricEvaluator> evaluator = LocalAuth::evaluator());

    void setAvailable(bool available);
    // Locks (or unlocks) every stored item, as a locked keyring does.
    void setLocked(bool locked);
    int count() const;

    // Another process's view of the same items, entitled to other groups (and with another
    // evaluator when given).
    std::shared_ptr<MemoryKeychain> sibling(
        QStringList accessGroups, std::shared_ptr<BiometricEvaluator> evaluator = nullptr) const;

protected:
    int findItems(const QString& service, const QString& account,
                  const std::optional<QString>& group, QList<StoredItem>* items) override;
    int readData(const StoredItem& item, QByteArray* data) override;
    int insertItem(const StoredItem& item, const QByteArray& data) override;
    int eraseItems(const QString& service, const QString& account, const QString& group) override;

private:
    struct Entry
    {
        StoredItem item;
        QByteArray data;
    };
    struct Shared
    {
        QMutex mutex;
        QList<Entry> entries;
        bool available = true;
        bool locked = false;
        int nextHandle = 1;
    };
    struct Private
    {
    };

public:
    MemoryKeychain(Private, QStringList accessGroups, std::shared_ptr<BiometricEvaluator> evaluator,
                   std::shared_ptr<Shared> shared);

private:
    std::shared_ptr<BiometricEvaluator> m_evaluator;
    std::shared_ptr<Shared> m_shared;
};

} // namespace ostrel::platform
