/*
 * Implements keychain queries once for any storage, on top of four primitives a subclass supplies:
 * findItems, readData, insertItem and eraseItems. Each public call holds the backend's mutex, then
 * filters what findItems returns to this backend's access groups, sorted into entitlement order,
 * so the first group is the default for reads and adds. Biometry-bound items keep the enrolment
 * state from when they were added, and reads compare it with the evaluator's current state and
 * with what the query's context authenticated. MemoryKeychain is one such storage held in process;
 * instances made with sibling share one store, lock and availability flag, each with its own
 * groups and evaluator.
 */
#include "platform/KeychainBackend.h"

#include <algorithm>

namespace ostrel::platform {

// A null evaluator is replaced by a NoBiometrics, so m_evaluator is never null in the calls below.
KeychainBackend::KeychainBackend(QStringList accessGroups,
                                 std::shared_ptr<BiometricEvaluator> evaluator)
    : m_accessGroups(std::move(accessGroups))
    , m_evaluator(evaluator ? std::move(evaluator) : std::make_shared<NoBiometrics>())
{
}

KeychainBackend::~KeychainBackend() = default;

int KeychainBackend::matching(const KeychainQuery& query, QList<StoredItem>* items)
{
    // Asking for a group outside this backend's list fails before storage is touched, rather than
    // yielding no items.
    if (query.accessGroup && !m_accessGroups.contains(*query.accessGroup)) {
        return KeychainStatus::missingEntitlement;
    }
    QList<StoredItem> found;
    const int status = findItems(query.service, query.account, query.accessGroup, &found);
    if (status != KeychainStatus::success) {
        return status;
    }
    QList<StoredItem> kept;
    for (const StoredItem& item : found) {
        // With no group in the query, findItems returns every group's items; those of other
        // deliverables are dropped here.
        if (!m_accessGroups.contains(item.attributes.accessGroup)) {
            continue; // another deliverable's group
        }
        if (query.accessibility && item.attributes.accessibility != *query.accessibility) {
            continue;
        }
        kept.append(item);
    }
    // The default group first, then the others in entitlement order.
    std::stable_sort(kept.begin(), kept.end(), [this](const StoredItem& a, const StoredItem& b) {
        // Example: groups [A, B] and found items B1, A1 sort to A1, B1; stable_sort keeps storage
        // order within one group.
        return m_accessGroups.indexOf(a.attributes.accessGroup)
               < m_accessGroups.indexOf(b.attributes.accessGroup);
    });
    *items = kept;
    return KeychainStatus::success;
}

int KeychainBackend::copyMatching(const KeychainQuery& query, KeychainResult* result)
{
    const QMutexLocker lock(&m_mutex);
    // Cleared first, so a caller never sees stale values after any failure.
    if (result) {
        *result = {};
    }
    QList<StoredItem> items;
    const int status = matching(query, &items);
    if (status != KeychainStatus::success) {
        return status;
    }
    if (items.isEmpty()) {
        return KeychainStatus::itemNotFound;
    }
    // Only the first, highest-priority match is read.
    const StoredItem& item = items.first();
    if (item.attributes.biometryBound) {
        const QByteArray current = m_evaluator->enrolmentState();
        // An empty state means nothing is enrolled; any change of enrolment makes the states
        // differ, so the item reads as missing.
        if (current.isEmpty() || current != item.enrolment) {
            // The biometry it was bound to is gone: so is the item, for every reader.
            return KeychainStatus::itemNotFound;
        }
        const std::optional<QByteArray> authenticated =
            query.context ? query.context->authenticatedEnrolment() : std::nullopt;
        if (!authenticated) {
            // Without a context, or with one that forbids interaction, the caller learns
            // interaction would be needed; a context that allows it but has not authenticated gets
            // authFailed.
            if (!query.context || query.context->interactionNotAllowed()) {
                return KeychainStatus::interactionNotAllowed;
            }
            return KeychainStatus::authFailed;
        }
        // Authentication under an enrolment other than the item's does not open it.
        if (*authenticated != item.enrolment) {
            return KeychainStatus::authFailed;
        }
    }
    // Checked after biometry, so a biometry mismatch still reports itemNotFound while locked.
    if (item.locked) {
        return KeychainStatus::interactionNotAllowed;
    }
    KeychainResult found;
    if (query.returnData) {
        QByteArray data;
        // Data is fetched only when asked for, and the primitive's own failure, such as
        // notAvailable, is passed on.
        const int read = readData(item, &data);
        if (read != KeychainStatus::success) {
            return read;
        }
        found.data = data;
    }
    if (query.returnAttributes) {
        found.attributes = item.attributes;
    }
    if (result) {
        *result = found;
    }
    return KeychainStatus::success;
}

int KeychainBackend::add(const KeychainQuery& query, KeychainResult* result)
{
    const QMutexLocker lock(&m_mutex);
    if (result) {
        *result = {};
    }
    // With no groups there is no default to add to.
    if (m_accessGroups.isEmpty()) {
        return KeychainStatus::missingEntitlement;
    }
    // Example: groups [A, B] and no group in the query store the item in A.
    const QString group = query.accessGroup.value_or(m_accessGroups.first());
    if (!m_accessGroups.contains(group)) {
        return KeychainStatus::missingEntitlement;
    }
    StoredItem item;
    item.attributes.service = query.service;
    item.attributes.account = query.account;
    item.attributes.accessGroup = group;
    // An access control takes precedence over a plain accessibility; with neither, whenUnlocked is
    // used.
    if (query.accessControl) {
        item.attributes.accessibility = query.accessControl->accessibility;
        item.attributes.biometryBound = query.accessControl->biometryCurrentSet;
    } else {
        item.attributes.accessibility = query.accessibility.value_or(Accessibility::whenUnlocked);
    }
    // Protection that needs a passcode or biometry cannot be had without them.
    const bool needsBiometry = item.attributes.biometryBound;
    const bool needsPasscode =
        item.attributes.accessibility == Accessibility::whenPasscodeSetThisDeviceOnly;
    if (needsBiometry || needsPasscode) {
        // Any availability() value that converts to true refuses the add with authFailed.
        if (m_evaluator->availability()) {
            return KeychainStatus::authFailed;
        }
        // The enrolment is stored for passcode-only items too; only biometry-bound ones require it
        // non-empty.
        item.enrolment = m_evaluator->enrolmentState();
        if (needsBiometry && item.enrolment.isEmpty()) {
            return KeychainStatus::authFailed;
        }
    }
    QList<StoredItem> existing;
    // Duplicates are sought only in the target group, so one service and account may exist once in
    // each group.
    const int found = findItems(query.service, query.account, group, &existing);
    if (found != KeychainStatus::success) {
        return found;
    }
    if (!existing.isEmpty()) {
        return KeychainStatus::duplicateItem;
    }
    // Missing value data is stored as an empty array.
    const int inserted = insertItem(item, query.valueData.value_or(QByteArray()));
    if (inserted != KeychainStatus::success) {
        return inserted;
    }
    // Attributes come back only when asked for; data never does on add.
    if (result && query.returnAttributes) {
        result->attributes = item.attributes;
    }
    return KeychainStatus::success;
}

int KeychainBackend::deleteItems(const KeychainQuery& query)
{
    const QMutexLocker lock(&m_mutex);
    QList<StoredItem> items;
    const int status = matching(query, &items);
    if (status != KeychainStatus::success) {
        return status;
    }
    if (items.isEmpty()) {
        return KeychainStatus::itemNotFound;
    }
    // eraseItems takes one group, so the distinct groups are collected and each is erased once.
    QStringList groups;
    for (const StoredItem& item : items) {
        if (!groups.contains(item.attributes.accessGroup)) {
            groups.append(item.attributes.accessGroup);
        }
    }
    for (const QString& group : groups) {
        const int erased = eraseItems(query.service, query.account, group);
        // A failure stops here, leaving the items of later groups in place.
        if (erased != KeychainStatus::success) {
            return erased;
        }
    }
    return KeychainStatus::success;
}

// --- in memory ---

MemoryKeychain::MemoryKeychain(QStringList accessGroups,
                               std::shared_ptr<BiometricEvaluator> evaluator)
    : MemoryKeychain(Private{}, std::move(accessGroups), std::move(evaluator),
                     std::make_shared<Shared>())
{
}

// The public constructor comes through here with a new Shared store, sibling with this one's;
// m_evaluator keeps the evaluator as given, possibly null.
MemoryKeychain::MemoryKeychain(Private, QStringList accessGroups,
                               std::shared_ptr<BiometricEvaluator> evaluator,
                               std::shared_ptr<Shared> shared)
    : KeychainBackend(std::move(accessGroups), evaluator)
    , m_evaluator(std::move(evaluator))
    , m_shared(std::move(shared))
{
}

std::shared_ptr<MemoryKeychain> MemoryKeychain::sibling(
    QStringList accessGroups, std::shared_ptr<BiometricEvaluator> evaluator) const
{
    // Siblings see each other's items, availability and lock state; a null evaluator takes over
    // this one's.
    return std::make_shared<MemoryKeychain>(Private{}, std::move(accessGroups),
                                            evaluator ? std::move(evaluator) : m_evaluator,
                                            m_shared);
}

void MemoryKeychain::setAvailable(bool available)
{
    // While false, every primitive reports notAvailable.
    const QMutexLocker lock(&m_shared->mutex);
    m_shared->available = available;
}

void MemoryKeychain::setLocked(bool locked)
{
    // Locking marks items as they are found, so copyMatching refuses them; adding and erasing
    // still work.
    const QMutexLocker lock(&m_shared->mutex);
    m_shared->locked = locked;
}

int MemoryKeychain::count() const
{
    const QMutexLocker lock(&m_shared->mutex);
    // Counts every entry in the shared store, whatever its group.
    return static_cast<int>(m_shared->entries.size());
}

int MemoryKeychain::findItems(const QString& service, const QString& account,
                              const std::optional<QString>& group, QList<StoredItem>* items)
{
    const QMutexLocker lock(&m_shared->mutex);
    if (!m_shared->available) {
        return KeychainStatus::notAvailable;
    }
    for (const Entry& entry : m_shared->entries) {
        const KeychainAttributes& a = entry.item.attributes;
        // A missing group matches every group.
        if (a.service == service && a.account == account && (!group || a.accessGroup == *group)) {
            StoredItem item = entry.item;
            // The lock state is stamped on the copy at find time, not stored with the entry.
            item.locked = m_shared->locked;
            items->append(item);
        }
    }
    return KeychainStatus::success;
}

int MemoryKeychain::readData(const StoredItem& item, QByteArray* data)
{
    const QMutexLocker lock(&m_shared->mutex);
    if (!m_shared->available) {
        return KeychainStatus::notAvailable;
    }
    for (const Entry& entry : m_shared->entries) {
        // Looked up by handle, so an entry erased since it was found reports itemNotFound.
        if (entry.item.handle == item.handle) {
            *data = entry.data;
            return KeychainStatus::success;
        }
    }
    return KeychainStatus::itemNotFound;
}

int MemoryKeychain::insertItem(const StoredItem& item, const QByteArray& data)
{
    const QMutexLocker lock(&m_shared->mutex);
    if (!m_shared->available) {
        return KeychainStatus::notAvailable;
    }
    Entry entry{item, data};
    // Handles come from the shared counter, so siblings never hand out the same one.
    entry.item.handle = QString::number(m_shared->nextHandle++);
    entry.item.locked = false;
    m_shared->entries.append(entry);
    return KeychainStatus::success;
}

int MemoryKeychain::eraseItems(const QString& service, const QString& account,
                               const QString& group)
{
    const QMutexLocker lock(&m_shared->mutex);
    if (!m_shared->available) {
        return KeychainStatus::notAvailable;
    }
    // Erasing nothing is still success.
    m_shared->entries.removeIf([&](const Entry& entry) {
        const KeychainAttributes& a = entry.item.attributes;
        return a.service == service && a.account == account && a.accessGroup == group;
    });
    return KeychainStatus::success;
}

} // namespace ostrel::platform
