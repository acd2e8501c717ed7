// The only file that sees libsecret and GLib.
#include <libsecret/secret.h>

#include "platform/SecretServiceKeychain.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ostrel::platform {

namespace {

const SecretSchema* schema()
{
    // Static, so the returned pointer stays valid for the program's life. With SECRET_SCHEMA_NONE
    // libsecret stores and matches the schema name with each item, so searches see only items
    // written under this schema; the nullptr entry ends the attribute list.
    static const SecretSchema value = {
        "app.ostrel.Keychain",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"accessibility", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"biometry", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// The text stored in an item's accessibility attribute; whenUnlocked and any value outside the
// listed cases both reach the final return.
const char* accessibilityName(Accessibility accessibility)
{
    switch (accessibility) {
    case Accessibility::afterFirstUnlockThisDeviceOnly:
        return "afterFirstUnlockThisDeviceOnly";
    case Accessibility::whenPasscodeSetThisDeviceOnly:
        return "whenPasscodeSetThisDeviceOnly";
    case Accessibility::whenUnlocked:
        break;
    }
    return "whenUnlocked";
}

// Inverse of accessibilityName; any text matching none of the three names, an empty or absent
// attribute included, yields nothing, which findItems takes as an item it did not write.
std::optional<Accessibility> accessibilityFrom(const QString& name)
{
    for (const Accessibility a : {Accessibility::whenUnlocked,
                                  Accessibility::afterFirstUnlockThisDeviceOnly,
                                  Accessibility::whenPasscodeSetThisDeviceOnly}) {
        if (name == QLatin1String(accessibilityName(a))) {
            return a;
        }
    }
    return std::nullopt;
}

// Key under which a Deadline hangs itself on its cancellable, so code that only sees the
// cancellable can find it.
GQuark deadlineQuark()
{
    static const GQuark quark = g_quark_from_static_string("app.ostrel.Keychain.deadline");
    return quark;
}

// Cancels a D-Bus call that outlives its time, so no caller waits on a service that hangs.
// While the service shows a prompt (a locked keyring asking for its password) the clock stands:
// the user may take their time, and dismissing the prompt ends the call. Once the prompt is
// answered, the service has the whole time again.
class Deadline final
{
public:
    explicit Deadline(std::chrono::milliseconds timeout)
        : m_cancellable(g_cancellable_new()), m_timeout(timeout),
          m_due(std::chrono::steady_clock::now() + timeout)
    {
        // promptSync and promptAsync receive only the cancellable; this pointer is how they reach
        // the deadline.
        g_object_set_qdata(G_OBJECT(m_cancellable), deadlineQuark(), this);
        // The watch thread captures this, which is why the class cannot be copied; it runs until
        // the call finishes or the clock runs out.
        m_watch = std::thread([this] {
            std::unique_lock lock(m_mutex);
            while (!m_finished) {
                // With a prompt open the thread waits without a limit; when promptAnswered
                // notifies, m_due has moved and the loop re-enters the timed wait.
                if (m_prompts > 0) {
                    m_changed.wait(lock);
                } else if (!m_changed.wait_until(lock, m_due,
                                                 [this] { return m_finished || m_prompts > 0; })) {
                    // Cancelling makes the pending libsecret call fail with an error, which every
                    // caller below reports as notAvailable.
                    g_cancellable_cancel(m_cancellable);
                    return;
                }
            }
        });
    }
    ~Deadline()
    {
        {
            // Setting the flag under the lock guarantees the thread either sees it before waiting
            // or is woken by the notify that follows.
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
        // Joined before the cancellable is released, so the thread never uses a freed Deadline or
        // cancellable.
        m_watch.join();
        // A cancellable still referenced by a PendingPrompt outlives this object; clearing the
        // pointer makes Deadline::of return null for it instead of a dangling Deadline.
        g_object_set_qdata(G_OBJECT(m_cancellable), deadlineQuark(), nullptr);
        g_object_unref(m_cancellable);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

    // The deadline of the call that passed this cancellable, if it is one of ours.
    static Deadline* of(GCancellable* cancellable)
    {
        // A null cancellable, or one that carries no deadline, gives nullptr.
        return cancellable ? static_cast<Deadline*>(
                                 g_object_get_qdata(G_OBJECT(cancellable), deadlineQuark()))
                           : nullptr;
    }

    // A counter rather than a flag: with overlapping prompts the clock only runs again after every
    // one has been answered.
    void promptShown()
    {
        {
            const std::lock_guard lock(m_mutex);
            ++m_prompts;
        }
        m_changed.notify_all();
    }

    void promptAnswered()
    {
        {
            const std::lock_guard lock(m_mutex);
            --m_prompts;
            // The full timeout starts over from the answer, e.g. with 5 s and a prompt answered
            // after 40 s, the call has 5 s from that moment.
            m_due = std::chrono::steady_clock::now() + m_timeout;
        }
        m_changed.notify_all();
    }

private:
    GCancellable* m_cancellable;
    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_due;
    int m_prompts = 0;
    bool m_finished = false;
    std::thread m_watch;
};

// The service as libsecret sees it, with one change: a prompt stops the clock of the call it
// belongs to until the user has answered it.
struct PromptAwareService
{
    // The parent instance must be the first member so GObject can cast between this and
    // SecretService.
    SecretService parent;
};

struct PromptAwareServiceClass
{
    SecretServiceClass parent;
};

// Defines prompt_aware_service_get_type and prompt_aware_service_parent_class, and requires the
// two init functions below.
G_DEFINE_TYPE(PromptAwareService, prompt_aware_service, SECRET_TYPE_SERVICE)

SecretServiceClass* baseService()
{
    // libsecret's own class, so the overrides can hand the real prompting to it.
    return SECRET_SERVICE_CLASS(prompt_aware_service_parent_class);
}

// Blocks until the prompt ends; the clock is stopped before and restarted after, whether the
// prompt succeeded or failed.
GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                     const GVariantType* returnType, GError** error)
{
    Deadline* deadline = Deadline::of(cancellable);
    if (deadline) {
        deadline->promptShown();
    }
    GVariant* result = baseService()->prompt_sync(self, prompt, cancellable, returnType, error);
    if (deadline) {
        deadline->promptAnswered();
    }
    return result;
}

struct PendingPrompt
{
    GCancellable* cancellable; // held, so the deadline it names is looked up safely
    GAsyncReadyCallback callback;
    gpointer userData;
};

// Restarts the clock before the original callback runs, so whatever the callback does next has a
// fresh time budget; then drops the reference taken in promptAsync.
void promptDone(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<PendingPrompt*>(data);
    if (Deadline* deadline = Deadline::of(pending->cancellable)) {
        deadline->promptAnswered();
    }
    pending->callback(source, result, pending->userData);
    g_object_unref(pending->cancellable);
    delete pending;
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType,
                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData)
{
    // Cancellables that do not come from a Deadline go straight to libsecret unchanged.
    Deadline* deadline = Deadline::of(cancellable);
    if (!deadline) {
        baseService()->prompt_async(self, prompt, returnType, cancellable, callback, userData);
        return;
    }
    deadline->promptShown();
    // The original callback and data travel in PendingPrompt while promptDone takes their place.
    auto* pending = new PendingPrompt{G_CANCELLABLE(g_object_ref(cancellable)), callback, userData};
    baseService()->prompt_async(self, prompt, returnType, cancellable, promptDone, pending);
}

void prompt_aware_service_class_init(PromptAwareServiceClass* type)
{
    // Only the two prompt slots are replaced; everything else is inherited from libsecret's
    // service class.
    type->parent.prompt_sync = promptSync;
    type->parent.prompt_async = promptAsync;
}

void prompt_aware_service_init(PromptAwareService*) {}

// Frees an error left by a failed call when the holder goes out of scope, on every return path.
struct ErrorHolder
{
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error) {
            g_error_free(error);
        }
    }
};

// Attributes as libsecret wants them: a table of UTF-8 texts that owns its copies.
class Attributes final
{
public:
    // Keys and values are freed by the table, matching the g_strdup copies made by insert;
    // inserting an existing key replaces and frees the old pair.
    Attributes() : m_table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {}
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    void insert(const char* key, const QString& value)
    {
        // The QByteArray from toUtf8 lives until the end of this statement, long enough for
        // g_strdup to copy it.
        g_hash_table_insert(m_table, g_strdup(key), g_strdup(value.toUtf8().constData()));
    }
    GHashTable* table() const { return m_table; }

private:
    GHashTable* m_table;
};

QString attribute(GHashTable* table, const char* key, bool* present)
{
    // present tells an absent attribute from one stored as an empty text; the table stays owned by
    // the caller.
    const auto* value = static_cast<const char*>(g_hash_table_lookup(table, key));
    *present = value != nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The process's connection to the service (a reference for the caller), or nothing when none
// answers in time; a failed attempt is tried again by the next call.
SecretService* connect(GCancellable* cancellable)
{
    // The mutex is held across the open, so concurrent first callers wait for a single attempt;
    // the first caller's cancellable bounds it.
    static std::mutex mutex;
    static SecretService* shared = nullptr;
    const std::lock_guard lock(mutex);
    if (!shared) {
        ErrorHolder error;
        // Passing the subclass type makes libsecret build a PromptAwareService, so its prompts go
        // through promptSync and promptAsync.
        SecretService* opened =
            secret_service_open_sync(prompt_aware_service_get_type(), nullptr,
                                     SECRET_SERVICE_OPEN_SESSION, cancellable, &error.error);
        // Nothing is cached on failure, so the next call tries to open again.
        if (error.error || !opened) {
            if (opened) {
                g_object_unref(opened);
            }
            return nullptr;
        }
        shared = opened;
    }
    // Each caller gets its own reference, dropped by ServiceRef; the cached one is kept for the
    // process's life.
    return SECRET_SERVICE(g_object_ref(shared));
}

struct ServiceRef
{
    SecretService* service = nullptr;
    ~ServiceRef()
    {
        if (service) {
            g_object_unref(service);
        }
    }
};

struct ItemList
{
    // Owns the list and one reference per item, released together.
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};


} // namespace

SecretServiceKeychain::SecretServiceKeychain(QStringList accessGroups,
                                             std::shared_ptr<BiometricEvaluator> evaluator,
                                             std::chrono::milliseconds timeout)
    : KeychainBackend(std::move(accessGroups), std::move(evaluator)), m_timeout(timeout)
{
}

std::shared_ptr<KeychainBackend> SecretServiceKeychain::forBundle(const Bundle& bundle)
{
    // Without entitled groups the bundle identifier is the group, and "Ostrel" when that is empty
    // too.
    QStringList groups = bundle.keychainAccessGroups();
    if (groups.isEmpty()) {
        // A bundle without entitlements still has a group of its own, shared with nobody.
        const QString identifier = bundle.bundleIdentifier();
        groups.append(identifier.isEmpty() ? QStringLiteral("Ostrel") : identifier);
    }
    return std::make_shared<SecretServiceKeychain>(groups, LocalAuth::evaluator());
}

int SecretServiceKeychain::findItems(const QString& service, const QString& account,
                                     const std::optional<QString>& group,
                                     QList<StoredItem>* items)
{
    // One deadline covers connecting and searching, so the whole call shares one budget, renewed
    // only after a prompt.
    const Deadline deadline(m_timeout);
    ServiceRef ref{connect(deadline.cancellable())};
    if (!ref.service) {
        return KeychainStatus::notAvailable;
    }
    Attributes query;
    query.insert("service", service);
    query.insert("account", account);
    // Without a group the search covers every access group.
    if (group) {
        query.insert("accessGroup", *group);
    }
    ErrorHolder error;
    // SECRET_SEARCH_ALL returns every match; without the unlock and load flags nothing is unlocked
    // and no secret is fetched, so locked items are still listed.
    ItemList found{secret_service_search_sync(ref.service, schema(), query.table(),
                                              SECRET_SEARCH_ALL, deadline.cancellable(),
                                              &error.error)};
    if (error.error) {
        return KeychainStatus::notAvailable;
    }
    for (GList* node = found.items; node; node = node->next) {
        auto* secretItem = static_cast<SecretItem*>(node->data);
        // A new reference to the attributes, released below once the needed values are copied into
        // QStrings.
        GHashTable* table = secret_item_get_attributes(secretItem);
        bool hasGroup = false;
        bool hasAccessibility = false;
        bool hasBiometry = false;
        StoredItem item;
        item.attributes.service = service;
        item.attributes.account = account;
        item.attributes.accessGroup = attribute(table, "accessGroup", &hasGroup);
        const std::optional<Accessibility> accessibility =
            accessibilityFrom(attribute(table, "accessibility", &hasAccessibility));
        const QString biometry = attribute(table, "biometry", &hasBiometry);
        g_hash_table_unref(table);
        if (!hasGroup || !accessibility) {
            continue; // not an item this program wrote
        }
        item.attributes.accessibility = *accessibility;
        // Bound only when the attribute is present and non-empty; insertItem writes an empty text
        // for unbound items.
        item.attributes.biometryBound = hasBiometry && !biometry.isEmpty();
        // The enrolment round-trips as hex: bytes 0A FF are stored as "0aff" and read back as the
        // same two bytes.
        item.enrolment = QByteArray::fromHex(biometry.toLatin1());
        item.locked = secret_item_get_locked(secretItem);
        // The D-Bus object path identifies this exact item; readData uses it to come back to it.
        item.handle = QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(secretItem)));
        items->append(item);
    }
    return KeychainStatus::success;
}

int SecretServiceKeychain::readData(const StoredItem& item, QByteArray* data)
{
    const Deadline deadline(m_timeout);
    ServiceRef ref{connect(deadline.cancellable())};
    if (!ref.service) {
        return KeychainStatus::notAvailable;
    }
    // The search repeats service, account and group, then the handle picks the item findItems
    // reported.
    Attributes query;
    query.insert("service", item.attributes.service);
    query.insert("account", item.attributes.account);
    query.insert("accessGroup", item.attributes.accessGroup);
    ErrorHolder error;
    ItemList found{secret_service_search_sync(ref.service, schema(), query.table(),
                                              SECRET_SEARCH_ALL, deadline.cancellable(),
                                              &error.error)};
    if (error.error) {
        return KeychainStatus::notAvailable;
    }
    for (GList* node = found.items; node; node = node->next) {
        auto* secretItem = static_cast<SecretItem*>(node->data);
        if (QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(secretItem)))
            != item.handle) {
            continue;
        }
        // A locked item is not unlocked here: the call fails without showing any prompt.
        if (secret_item_get_locked(secretItem)) {
            return KeychainStatus::interactionNotAllowed;
        }
        ErrorHolder loadError;
        // Fetches the secret over D-Bus, bounded by the same deadline.
        if (!secret_item_load_secret_sync(secretItem, deadline.cancellable(), &loadError.error)) {
            return KeychainStatus::notAvailable;
        }
        // A reference of its own, released once the bytes are copied into data.
        SecretValue* value = secret_item_get_secret(secretItem);
        if (!value) {
            return KeychainStatus::notAvailable;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        *data = QByteArray(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
        return KeychainStatus::success;
    }
    // No match for the handle: the item was removed or replaced since it was found.
    return KeychainStatus::itemNotFound;
}

int SecretServiceKeychain::insertItem(const StoredItem& item, const QByteArray& data)
{
    const Deadline deadline(m_timeout);
    ServiceRef ref{connect(deadline.cancellable())};
    if (!ref.service) {
        return KeychainStatus::notAvailable;
    }
    // All five attributes are written; an item in the default collection with exactly these
    // attributes is updated rather than added again.
    Attributes attributes;
    attributes.insert("service", item.attributes.service);
    attributes.insert("account", item.attributes.account);
    attributes.insert("accessGroup", item.attributes.accessGroup);
    attributes.insert("accessibility",
                      QString::fromLatin1(accessibilityName(item.attributes.accessibility)));
    attributes.insert("biometry", item.attributes.biometryBound
                                      ? QString::fromLatin1(item.enrolment.toHex())
                                      : QString());
    // Released after the store call whatever its outcome.
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    const QString label = QStringLiteral("Ostrel: ") + item.attributes.account;
    ErrorHolder error;
    const gboolean stored = secret_service_store_sync(
        ref.service, schema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
        label.toUtf8().constData(), value, deadline.cancellable(), &error.error);
    secret_value_unref(value);
    // Both a false result and a set error count as failure.
    return stored && !error.error ? KeychainStatus::success : KeychainStatus::notAvailable;
}

int SecretServiceKeychain::eraseItems(const QString& service, const QString& account,
                                      const QString& group)
{
    const Deadline deadline(m_timeout);
    ServiceRef ref{connect(deadline.cancellable())};
    if (!ref.service) {
        return KeychainStatus::notAvailable;
    }
    Attributes query;
    query.insert("service", service);
    query.insert("account", account);
    query.insert("accessGroup", group);
    ErrorHolder error;
    // The result is ignored and only an error counts, so erasing when nothing matches still
    // returns success.
    secret_service_clear_sync(ref.service, schema(), query.table(), deadline.cancellable(),
                              &error.error);
    return error.error ? KeychainStatus::notAvailable : KeychainStatus::success;
}

} // namespace ostrel::platform
