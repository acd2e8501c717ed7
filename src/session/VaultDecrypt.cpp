#include "core/json/JSON.h"
#include "core/json/Utf8.h"
#include "platform/Heap.h"
#include "session/Vault.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QSemaphore>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <string.h>
#include <type_traits>
#include <vector>

namespace ostrel {

namespace {

const QString lockedName = QStringLiteral("🔒");
const QString unreadableName = QStringLiteral("⚠");
const QString unknownAttachmentName = QStringLiteral("?");

// ---- Running over all cores -------------------------------------------------------------------

qsizetype chunksOf(qsizetype count, qsizetype grain)
{
    return (count + grain - 1) / grain;
}

// Runs work(begin, end) over [0, count) in chunks of `grain` indices, on the calling thread and on
// the threads of the global pool as they come free. Threads busy elsewhere (another decryption,
// a key derivation) are never waited for: the calling thread takes whatever chunks are left and
// waits only for the chunks others took, not for a helper that finds none left (one that woke up
// late, or was held up by another program, would otherwise hold up every pass). The first
// exception thrown by a chunk stops the others and is rethrown here.
template <typename Work> void forEachChunk(qsizetype count, qsizetype grain, const Work& work)
{
    if (count <= 0) {
        return;
    }
    struct Shared
    {
        const Work* work; // touched only for a chunk taken, which the calling thread waits for
        qsizetype count;
        qsizetype grain;
        qsizetype chunks;
        std::atomic<qsizetype> next{0};
        std::mutex mutex;
        std::condition_variable finishedAll;
        qsizetype finished = 0; // chunks done, or left undone after a failure
        std::exception_ptr failure;
    };
    // Shared with the helpers so that none touches freed state, however late it wakes up.
    const auto shared = std::make_shared<Shared>();
    shared->work = &work;
    shared->count = count;
    shared->grain = grain;
    shared->chunks = chunksOf(count, grain);
    const auto run = [](Shared& state) {
        for (;;) {
            const qsizetype begin = state.next.fetch_add(state.grain, std::memory_order_relaxed);
            if (begin >= state.count) {
                return;
            }
            qsizetype finished = 1;
            std::exception_ptr failure;
            try {
                (*state.work)(begin, std::min(state.count, begin + state.grain));
            } catch (...) {
                failure = std::current_exception();
                // No chunk is taken from now on; those not taken yet count as finished.
                const qsizetype taken = state.next.exchange(state.chunks * state.grain);
                finished += state.chunks - std::min(state.chunks, taken / state.grain);
            }
            const std::lock_guard lock(state.mutex);
            if (failure && !state.failure) {
                state.failure = failure;
            }
            state.finished += finished;
            if (state.finished == state.chunks) {
                state.finishedAll.notify_all();
            }
        }
    };

    QThreadPool* const pool = QThreadPool::globalInstance();
    const qsizetype helpers = std::min<qsizetype>(shared->chunks, pool->maxThreadCount()) - 1;
    // Queued rather than tried: a pool thread still finishing the previous call's helper is free
    // a moment later, and trying would have left this whole call without it.
    for (qsizetype h = 0; h < helpers; ++h) {
        try {
            pool->start([shared, run] {
                run(*shared);
                // The frames of the openings below this one held what they opened.
                VaultCrypto::wipeStack();
            });
        } catch (...) {
            break; // no memory for one more helper: the others do the work
        }
    }
    run(*shared);
    VaultCrypto::wipeStack();
    std::unique_lock lock(shared->mutex);
    shared->finishedAll.wait(lock, [&] { return shared->finished == shared->chunks; });
    if (shared->failure) {
        std::rethrow_exception(shared->failure);
    }
}

// Frees something large (see Heap::freeing) on a thread of the pool while the caller goes on,
// and waits for that when it goes: giving pages back to the system is a call into it that takes
// a while, and need not hold up the cores putting the lists in order. Done on the spot when no
// thread of the pool is free at once, so that it never waits for a pool whose threads all wait.
class FreedAside final
{
public:
    template <typename Free>
    explicit FreedAside(Free free)
        : m_free([free = std::move(free)]() mutable { platform::Heap::freeing(free); })
    {
        if (!QThreadPool::globalInstance()->tryStart([this] {
                m_free();
                m_done.release();
            })) {
            m_free();
            m_done.release();
        }
    }
    ~FreedAside() { m_done.acquire(); }
    FreedAside(const FreedAside&) = delete;
    FreedAside& operator=(const FreedAside&) = delete;

private:
    std::function<void()> m_free;
    QSemaphore m_done;
};

// ---- Opening encrypted texts ------------------------------------------------------------------

// The text sealed in an encrypted string, or nothing when it does not open with the key or its
// plaintext is not UTF-8.
// The opener wipes the plaintext when it opens the next one.
std::optional<QString> open(VaultCrypto::Opener& opener, const QByteArray& key,
                            const QString& encrypted)
{
    const QByteArray* plaintext = nullptr;
    try {
        plaintext = &opener.open(key, encrypted);
    } catch (...) {
        return std::nullopt;
    }
    return utf8Text(*plaintext);
}

// The JSON value sealed in an encrypted string (its text, or the text's UTF-8 bytes), or nothing
// when it does not open, is not UTF-8 or does not parse.
template <class Encrypted>
std::optional<JSON> openJson(VaultCrypto::Opener& opener, const QByteArray& key,
                             const Encrypted& encrypted)
{
    std::optional<JSON> value;
    try {
        // The reader refuses a plaintext that is not UTF-8.
        value = JSON::parse(opener.open(key, encrypted));
    } catch (...) {
        value.reset();
    }
    return value;
}

// The text form of a member of a JSON object; nothing when missing or not a scalar.
std::optional<QString> memberText(const JSON& object, const QString& name)
{
    const JSON* member = object.find(name);
    return member != nullptr ? member->string() : std::nullopt;
}

// ---- Sorting by name --------------------------------------------------------------------------

// Case-insensitive in the user's language; entries with equal names keep the server's order.
// Names are collated pairwise: for the short names of a vault the collator's comparison costs
// less than building, comparing and freeing a collation key per name.
class NameOrder
{
    // Below this many names one thread sorts them all.
    static constexpr qsizetype kParallelSortMinimum = 4096;
    static constexpr qsizetype kBuckets = 64;
    static constexpr qsizetype kOversampling = 8;
    // Names placed in their buckets per chunk, each chunk with a collator of its own.
    static constexpr qsizetype kBucketingGrain = 1024;

public:
    explicit NameOrder(const QLocale& locale) : m_locale(locale) {}

    // A collator for one thread: collators keep state and are not shared between threads.
    QCollator collator() const
    {
        QCollator collator{m_locale};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        return collator;
    }

    // The positions of names in ascending order, equal names in their given order.
    std::vector<qsizetype> order(const std::vector<QStringView>& names) const
    {
        const qsizetype count = qsizetype(names.size());
        const auto byName = [&names](const QCollator& collator) {
            return [&names, &collator](qsizetype a, qsizetype b) {
                return collator.compare(names[size_t(a)], names[size_t(b)]) < 0;
            };
        };
        std::vector<qsizetype> positions(names.size());
        std::iota(positions.begin(), positions.end(), qsizetype(0));
        const QCollator collator = this->collator();
        if (count < kParallelSortMinimum) {
            std::stable_sort(positions.begin(), positions.end(), byName(collator));
            return positions;
        }

        // A sorted sample of the names picks splitters that cut the list into buckets of
        // consecutive name ranges. Every name of a bucket sorts before every name of the next
        // one, and equal names share a bucket in their given order, so sorting the buckets each
        // on its own, stably and in parallel, sorts the whole list stably.
        std::vector<qsizetype> sample(size_t(kBuckets * kOversampling));
        const qsizetype step = count / qsizetype(sample.size());
        for (size_t i = 0; i < sample.size(); ++i) {
            sample[i] = qsizetype(i) * step;
        }
        std::stable_sort(sample.begin(), sample.end(), byName(collator));
        std::vector<qsizetype> splitters;
        for (qsizetype k = 1; k < kBuckets; ++k) {
            splitters.push_back(sample[size_t(k * kOversampling)]);
        }
        std::vector<int> bucketOf(names.size());
        forEachChunk(count, kBucketingGrain, [&](qsizetype begin, qsizetype end) {
            const QCollator mine = this->collator();
            const auto less = byName(mine);
            for (qsizetype i = begin; i < end; ++i) {
                bucketOf[size_t(i)] =
                    int(std::upper_bound(splitters.cbegin(), splitters.cend(), i, less) -
                        splitters.cbegin());
            }
        });
        std::vector<qsizetype> bounds(size_t(kBuckets) + 1, 0);
        for (const int bucket : bucketOf) {
            ++bounds[size_t(bucket) + 1];
        }
        std::partial_sum(bounds.begin(), bounds.end(), bounds.begin());
        std::vector<qsizetype> fill(bounds.begin(), bounds.end() - 1);
        for (qsizetype i = 0; i < count; ++i) {
            positions[size_t(fill[size_t(bucketOf[size_t(i)])]++)] = i;
        }
        // The largest buckets first, so that no core is left sorting a large one at the end.
        std::vector<qsizetype> largestFirst(static_cast<size_t>(kBuckets));
        std::iota(largestFirst.begin(), largestFirst.end(), qsizetype(0));
        std::stable_sort(largestFirst.begin(), largestFirst.end(),
                         [&bounds](qsizetype a, qsizetype b) {
                             return bounds[size_t(a) + 1] - bounds[size_t(a)] >
                                    bounds[size_t(b) + 1] - bounds[size_t(b)];
                         });
        forEachChunk(kBuckets, 1, [&](qsizetype begin, qsizetype end) {
            const QCollator mine = this->collator();
            for (qsizetype i = begin; i < end; ++i) {
                const qsizetype k = largestFirst[size_t(i)];
                std::stable_sort(positions.begin() + bounds[size_t(k)],
                                 positions.begin() + bounds[size_t(k) + 1], byName(mine));
            }
        });
        return positions;
    }

private:
    QLocale m_locale;
};

template <typename T, typename NameOf>
void sortByName(QList<T>& list, const NameOrder& order, NameOf nameOf)
{
    std::vector<QStringView> names;
    names.reserve(size_t(list.size()));
    for (const T& entry : std::as_const(list)) {
        names.push_back(nameOf(entry));
    }
    QList<T> sorted;
    sorted.reserve(list.size());
    for (const qsizetype position : order.order(names)) {
        sorted.append(std::move(list[position]));
    }
    list = std::move(sorted);
}

// A text in a buffer of its own. Whatever the decrypted lists keep of the answer is copied, not
// shared: a shared id or date would keep the page of the answer around it in memory long after
// the rest of the answer is freed, which for a large vault is most of the answer.
QString ownCopy(const QString& text)
{
    return QString(text.constData(), text.size());
}

std::optional<QString> ownCopy(const std::optional<QString>& text)
{
    return text ? std::optional(ownCopy(*text)) : std::nullopt;
}

// ---- Entries ----------------------------------------------------------------------------------

Collection decryptCollection(VaultCrypto::Opener& opener, const RawCollection& raw,
                             const std::optional<VaultCrypto::RsaKey>& privateKey)
{
    Collection collection;
    collection.id = ownCopy(raw.id);
    collection.name = lockedName;
    collection.permission = raw.permission ? ownCopy(*raw.permission) : QStringLiteral("read");
    collection.key = VaultCrypto::unwrapCollectionKey(raw.encryptedKey, privateKey);
    if (collection.key) {
        // A name that does not open still leaves the key usable for the collection's items.
        collection.name = open(opener, *collection.key, raw.name).value_or(lockedName);
    }
    return collection;
}

// id: the folder's own copy of raw.id, shared with the items in the folder.
Folder decryptFolder(VaultCrypto::Opener& opener, const RawFolder& raw, const QString& id,
                     const QByteArray& key)
{
    Folder folder;
    folder.id = id;
    folder.name = open(opener, key, raw.name).value_or(unreadableName);
    folder.parentId = ownCopy(raw.parentId);
    if (raw.style) {
        const std::optional<JSON> style = openJson(opener, key, *raw.style);
        if (style && style->isObject()) {
            folder.icon = memberText(*style, QStringLiteral("icon"));
            folder.color = memberText(*style, QStringLiteral("color"));
        }
    }
    return folder;
}

Attachment decryptAttachment(VaultCrypto::Opener& opener, const RawAttachment& raw,
                             const QByteArray& key)
{
    Attachment attachment;
    attachment.id = ownCopy(raw.id);
    attachment.name = unknownAttachmentName;
    attachment.size = raw.size.value_or(0);
    attachment.fileKey = ownCopy(raw.fileKey);
    const std::optional<JSON> meta = openJson(opener, key, raw.meta);
    if (meta && meta->isObject()) {
        attachment.name = memberText(*meta, QStringLiteral("name")).value_or(unknownAttachmentName);
        attachment.mime = memberText(*meta, QStringLiteral("type")).value_or(QString());
    }
    return attachment;
}

Item decryptItem(VaultCrypto::Opener& opener, const RawItem& raw, const QByteArray& key)
{
    Item item;
    item.id = ownCopy(raw.id);
    item.type = raw.type;
    item.folderId = raw.folderId; // shared with its folder below, or copied
    item.collectionId = raw.collectionId;
    item.favorite = raw.favorite.value_or(false);
    item.updatedAt = ownCopy(raw.updatedAt);
    if (std::optional<JSON> data = openJson(opener, key, QByteArrayView(raw.data))) {
        item.data = std::move(*data);
        if (raw.attachments) {
            item.attachments.reserve(raw.attachments->size());
            for (const RawAttachment& attachment : *raw.attachments) {
                item.attachments.append(decryptAttachment(opener, attachment, key));
            }
        }
    } else {
        item.data = JSON::object({{QStringLiteral("name"), JSON(unreadableName)}});
        item.broken = true;
    }
    return item;
}

// Makes text share the buffer of an equal text in the set, so that the items of one folder hold
// its id once between them; a text not in the set gets a buffer of its own.
void shareWith(const QSet<QString>& texts, std::optional<QString>& text)
{
    if (text) {
        const auto equal = texts.constFind(*text);
        *text = equal != texts.cend() ? *equal : ownCopy(*text);
    }
}

template <typename T> const QList<T>& listOf(const std::optional<QList<T>>& list)
{
    static const QList<T> none;
    return list ? *list : none;
}

// Indices per chunk: each chunk costs a cipher context, a collator or a little scheduling, each
// index a few microseconds of opening and parsing.
constexpr qsizetype kItemGrain = 128;
constexpr qsizetype kFolderGrain = 32;
constexpr qsizetype kMoveGrain = 4096;

// Moving the items into their sorted order fetches each from anywhere in memory: the fetches are
// started this many items ahead, so that they overlap.
constexpr qsizetype kPrefetchDistance = 8;

// An item as its task opened it, and where in the task's buffer of names its sort name is.
struct OpenedItem
{
    std::optional<Item> item;
    qsizetype nameOffset = 0;
    qsizetype nameLength = 0;
};

// Adds the item's sort name to its chunk's buffer of names and notes where it is.
void appendName(OpenedItem& opened, const Item& item, QString& nameBuffer)
{
    QString name = item.name();
    if (nameBuffer.size() + name.size() > nameBuffer.capacity()) {
        // Grown by hand, so that the names of the smaller buffer are wiped, not left to the heap
        // by a reallocation.
        QString larger;
        larger.reserve(std::max(2 * nameBuffer.capacity(), nameBuffer.size() + name.size() + 1024));
        larger.append(nameBuffer);
        VaultCrypto::wipe(nameBuffer);
        nameBuffer = std::move(larger);
    }
    opened.nameOffset = nameBuffer.size();
    opened.nameLength = name.size();
    nameBuffer.append(name);
    VaultCrypto::wipe(name);
}

// One slot per entry of a large answer, made by the task that fills it, a chunk at a time, so
// that every core first touches its own share. Once every slot has been emptied the storage is
// given back without a pass over them.
template <typename T> class Slots final
{
public:
    Slots(qsizetype count, qsizetype grain)
        : m_count(count), m_grain(grain), m_made(size_t(chunksOf(count, grain))),
          m_slots(std::allocator<T>().allocate(size_t(count)))
    {}
    ~Slots()
    {
        if (!m_emptied) {
            forEachChunk(qsizetype(m_made.size()), 1, [this](qsizetype begin, qsizetype end) {
                for (qsizetype chunk = begin; chunk < end; ++chunk) {
                    if (m_made[size_t(chunk)]) {
                        std::destroy(m_slots + chunk * m_grain,
                                     m_slots + std::min(m_count, (chunk + 1) * m_grain));
                    }
                }
            });
        }
        // One sequential pass: what an emptied slot still holds is only where its item was,
        // but it is the decrypted vault's storage, and freed storage keeps what it held.
        explicit_bzero(static_cast<void*>(m_slots), size_t(m_count) * sizeof(T));
        std::allocator<T>().deallocate(m_slots, size_t(m_count));
    }
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;

    // Makes the empty slots of the chunk that holds `begin`, once.
    void make(qsizetype begin)
    {
        const qsizetype chunk = begin / m_grain;
        if (!m_made[size_t(chunk)]) {
            std::uninitialized_value_construct(m_slots + chunk * m_grain,
                                               m_slots + std::min(m_count, (chunk + 1) * m_grain));
            m_made[size_t(chunk)] = 1;
        }
    }
    // Every slot has been made and left holding nothing that needs destroying.
    void emptied() { m_emptied = true; }

    T& operator[](qsizetype i) { return m_slots[i]; }

private:
    qsizetype m_count;
    qsizetype m_grain;
    std::vector<unsigned char> m_made; // per chunk: each written by one task only
    T* m_slots;
    bool m_emptied = false;
};

// Gives back the pages of the body that hold the texts of items already opened (see
// RawItems::discard), in runs of consecutive chunks of items: each time is a call into the
// system that stops the other cores for a moment, so not once per chunk. A chunk whose items are
// left for the second pass keeps its texts.
class UsedTexts final
{
public:
    UsedTexts(RawItems* items, qsizetype chunks) : m_items(items), m_done(size_t(chunks)) {}
    UsedTexts(const UsedTexts&) = delete;
    UsedTexts& operator=(const UsedTexts&) = delete;

    // The first pass is done with the chunk; `kept` when it holds items left for the second.
    void done(qsizetype chunk, bool kept)
    {
        if (m_items == nullptr) {
            return;
        }
        const std::lock_guard lock(m_mutex);
        m_done[size_t(chunk)] = kept ? Kept : Used;
        while (m_next < qsizetype(m_done.size()) && m_done[size_t(m_next)] != Pending) {
            if (m_done[size_t(m_next)] == Kept) {
                flush();
                m_runBegin = m_next + 1;
            }
            ++m_next;
            if (m_next - m_runBegin >= kRunChunks) {
                flush();
            }
        }
        if (m_next == qsizetype(m_done.size())) {
            flush();
        }
    }

private:
    enum State : unsigned char { Pending, Used, Kept };
    // About 4 MB of texts.
    static constexpr qsizetype kRunChunks = 64;

    void flush()
    {
        if (m_next > m_runBegin) {
            m_items->discard(m_runBegin * kItemGrain,
                             std::min(m_items->size(), m_next * kItemGrain));
        }
        m_runBegin = m_next;
    }

    RawItems* m_items;
    std::mutex m_mutex;
    std::vector<unsigned char> m_done;
    qsizetype m_next = 0;     // the first chunk not looked at
    qsizetype m_runBegin = 0; // the first chunk of the run not yet given back
};

template <typename T> void prefetch(const T& value)
{
    const auto* bytes = reinterpret_cast<const char*>(&value);
    for (size_t offset = 0; offset < sizeof(T); offset += 64) {
        __builtin_prefetch(bytes + offset);
    }
}

// The places [0, count) that have a digest (digestAt gives it, or null), sorted by digest, as
// ItemOrigins::byText holds them. Digests are evenly spread, so their first byte cuts them into
// buckets of about equal size: every core counts and places the entries of a share of the places
// into their buckets, then sorts whole buckets.
template <typename Digest, typename DigestAt>
std::vector<std::pair<Digest, qsizetype>> indexByDigest(qsizetype count, const DigestAt& digestAt)
{
    constexpr qsizetype kBuckets = 256;
    const qsizetype chunks = chunksOf(count, kMoveGrain);
    // Per chunk, then per bucket: how many of the chunk's entries go there, then where the
    // first of them goes.
    std::vector<qsizetype> slots(size_t(chunks * kBuckets), 0);
    forEachChunk(count, kMoveGrain, [&](qsizetype begin, qsizetype end) {
        qsizetype* const counts = slots.data() + (begin / kMoveGrain) * kBuckets;
        for (qsizetype k = begin; k < end; ++k) {
            if (const Digest* digest = digestAt(k)) {
                ++counts[(*digest)[0]];
            }
        }
    });
    std::vector<qsizetype> bucketBegin(size_t(kBuckets) + 1, 0);
    qsizetype next = 0;
    for (qsizetype bucket = 0; bucket < kBuckets; ++bucket) {
        bucketBegin[size_t(bucket)] = next;
        for (qsizetype chunk = 0; chunk < chunks; ++chunk) {
            qsizetype& slot = slots[size_t(chunk * kBuckets + bucket)];
            const qsizetype entries = slot;
            slot = next;
            next += entries;
        }
    }
    bucketBegin[size_t(kBuckets)] = next;
    std::vector<std::pair<Digest, qsizetype>> index(static_cast<size_t>(next));
    forEachChunk(count, kMoveGrain, [&](qsizetype begin, qsizetype end) {
        qsizetype* const places = slots.data() + (begin / kMoveGrain) * kBuckets;
        for (qsizetype k = begin; k < end; ++k) {
            if (const Digest* digest = digestAt(k)) {
                index[size_t(places[(*digest)[0]]++)] = {*digest, k};
            }
        }
    });
    forEachChunk(kBuckets, 8, [&](qsizetype begin, qsizetype end) {
        for (qsizetype bucket = begin; bucket < end; ++bucket) {
            std::sort(index.begin() + bucketBegin[size_t(bucket)],
                      index.begin() + bucketBegin[size_t(bucket) + 1],
                      [](const auto& a, const auto& b) { return a.first < b.first; });
        }
    });
    return index;
}

} // namespace

const Item* Vault::ItemOrigins::find(const TextDigest& digest) const
{
    const auto at = std::lower_bound(byText.cbegin(), byText.cend(), digest,
                                     [](const std::pair<TextDigest, qsizetype>& entry,
                                        const TextDigest& wanted) { return entry.first < wanted; });
    return at != byText.cend() && at->first == digest ? &items.at(at->second) : nullptr;
}

Vault::Decrypted Vault::decrypt(SyncResponse response, const QByteArray& key,
                                const std::optional<VaultCrypto::RsaKey>& privateKey,
                                const ItemOrigins* before, ItemOrigins* after)
{
    Decrypted result;
    const NameOrder order{QLocale()};
    const QList<RawCollection>& collections = listOf(response.collections);
    const QList<RawFolder>& folders = listOf(response.folders);
    // Each item is read from its text (see RawItems) as it is opened, and let go of once opened.
    static const RawItems noItems;
    const RawItems& items = response.items ? *response.items : noItems;
    const qsizetype itemCount = items.size();

    // Items read from texts are known by the digests of their texts. A personal item whose text
    // the decryption before opened too is taken from it; the texts of the others are copied out,
    // so that the body goes before anything is opened. Without one before, the items are read
    // from the body, which goes once they are opened, and each personal item's digest is taken
    // as it is opened, while its text is at hand.
    const qsizetype itemChunks = chunksOf(itemCount, kItemGrain);
    const bool fromTexts = itemCount > 0 && items.textAt(0).has_value();
    const bool takingOver = fromTexts && before != nullptr && !before->byText.empty();
    const bool keepingDigests = fromTexts && after != nullptr;
    std::vector<TextDigest> digests(takingOver || keepingDigests ? size_t(itemCount) : 0);
    const auto digestOf = [&digests](qsizetype i, QByteArrayView text) {
        const VaultCrypto::Digest digest = VaultCrypto::sha256(text);
        std::copy_n(digest.cbegin(), digests[size_t(i)].size(), digests[size_t(i)].begin());
    };
    std::vector<const Item*> taken(takingOver ? size_t(itemCount) : 0);
    // Per chunk of items, the texts of those not taken over, by index.
    std::vector<std::vector<std::pair<qsizetype, QByteArray>>> changed(
        takingOver ? size_t(itemChunks) : 0);
    if (takingOver) {
        forEachChunk(itemCount, kItemGrain, [&](qsizetype begin, qsizetype end) {
            std::vector<std::pair<qsizetype, QByteArray>> texts;
            for (qsizetype i = begin; i < end; ++i) {
                const QByteArrayView text = *items.textAt(i);
                digestOf(i, text);
                taken[size_t(i)] = before->find(digests[size_t(i)]);
                if (taken[size_t(i)] == nullptr) {
                    texts.emplace_back(i, text.toByteArray());
                }
            }
            changed[size_t(begin / kItemGrain)] = std::move(texts);
        });
        platform::Heap::freeing([&response] { response.items.reset(); });
    }
    const bool digestsWhileOpening = keepingDigests && !takingOver;
    // Without one before, the body's pages go as the items they hold are opened.
    UsedTexts usedTexts(response.items ? &*response.items : nullptr, itemChunks);
    const auto changedText = [&changed](qsizetype i) -> const QByteArray& {
        const auto& texts = changed[size_t(i / kItemGrain)];
        return std::lower_bound(
                   texts.cbegin(), texts.cend(), i,
                   [](const auto& entry, qsizetype wanted) { return entry.first < wanted; })
            ->second;
    };

    // The folders' ids, each in a buffer of its own that the folder and its items share. The
    // first of two folders with one id gives the buffer.
    QSet<QString> folderIds;
    folderIds.reserve(folders.size());
    for (const RawFolder& folder : folders) {
        if (!folderIds.contains(folder.id)) {
            folderIds.insert(ownCopy(folder.id));
        }
    }

    // Every entry is opened into its own slot, so that the threads share nothing they write.
    std::vector<std::optional<Collection>> openedCollections(size_t(collections.size()));
    std::vector<std::optional<Folder>> openedFolders(size_t(folders.size()));
    Slots<OpenedItem> openedItems(itemCount, kItemGrain);
    // The sort names, end to end in one buffer per chunk of items: each read while its item is
    // still in the cache, and kept apart from the items, which stay after the names are gone.
    std::vector<QString> nameTexts(static_cast<size_t>(itemChunks));

    // An item of a shared collection needs the collection's key, unwrapped in the same pass as
    // the items are opened. An item reached before its key is left for a second pass over the
    // chunks that hold such items; the first of two collections with one id is the one used.
    QHash<QString, qsizetype> collectionIndexById;
    collectionIndexById.reserve(collections.size());
    for (qsizetype c = 0; c < collections.size(); ++c) {
        if (!collectionIndexById.contains(collections[c].id)) {
            collectionIndexById.insert(collections[c].id, c);
        }
    }
    const std::unique_ptr<std::atomic<bool>[]> collectionDone(
        new std::atomic<bool>[size_t(collections.size())] {});
    // Per chunk: whether it holds an item left for later, and how many items it lists once
    // every pass is done with it. Each written by one task at a time.
    std::vector<unsigned char> chunkLeftItems(static_cast<size_t>(itemChunks));
    std::vector<qsizetype> listedPerChunk(static_cast<size_t>(itemChunks));

    const auto openItems = [&](qsizetype begin, qsizetype end, bool late) {
        const size_t chunk = size_t(begin / kItemGrain);
        if (!late) {
            openedItems.make(begin);
        }
        VaultCrypto::Opener opener;
        // Filled here and handed back at the end: the buffers of neighbouring chunks share cache
        // lines.
        QString nameBuffer = std::move(nameTexts[chunk]);
        bool leftItems = false;
        for (qsizetype i = begin; i < end; ++i) {
            OpenedItem& opened = openedItems[i];
            if (opened.item) {
                continue;
            }
            std::optional<Item>& item = opened.item;
            if (takingOver && taken[size_t(i)] != nullptr) {
                item = *taken[size_t(i)];
                shareWith(folderIds, item->folderId);
                appendName(opened, *item, nameBuffer);
                continue;
            }
            const RawItem raw = takingOver ? RawItems::read(changedText(i)) : items.at(i);
            // Items in the server's trash are never shown.
            if (raw.deletedAt) {
                continue;
            }
            const QByteArray* itemKey = &key;
            const QString* collectionId = nullptr;
            if (raw.collectionId) {
                const auto index = collectionIndexById.constFind(*raw.collectionId);
                if (index == collectionIndexById.cend()) {
                    continue;
                }
                if (!collectionDone[size_t(*index)].load(std::memory_order_acquire)) {
                    leftItems = true;
                    continue;
                }
                const std::optional<Collection>& collection = openedCollections[size_t(*index)];
                if (!collection->key) {
                    continue;
                }
                itemKey = &*collection->key;
                collectionId = &collection->id;
            }
            item = decryptItem(opener, raw, *itemKey);
            if (collectionId != nullptr) {
                item->collectionId = *collectionId;
            } else if (digestsWhileOpening) {
                digestOf(i, *items.textAt(i));
            }
            shareWith(folderIds, item->folderId);
            appendName(opened, *item, nameBuffer);
        }
        nameTexts[chunk] = std::move(nameBuffer);
        chunkLeftItems[chunk] = leftItems ? 1 : 0;
        if (!leftItems) {
            qsizetype count = 0;
            for (qsizetype i = begin; i < end; ++i) {
                count += openedItems[i].item.has_value() ? 1 : 0;
            }
            listedPerChunk[chunk] = count;
        }
        if (!late) {
            usedTexts.done(qsizetype(chunk), leftItems);
        }
    };

    // First the collection keys, one RSA operation each and each a chunk of its own, with the
    // folders and the items behind them: the cores that are not unwrapping a key open what needs
    // only the user key, or a key already unwrapped, meanwhile.
    const qsizetype folderChunks = chunksOf(folders.size(), kFolderGrain);
    const auto openTask = [&](qsizetype task) {
        if (task < collections.size()) {
            VaultCrypto::Opener opener;
            openedCollections[size_t(task)] =
                decryptCollection(opener, collections[task], privateKey);
            collectionDone[size_t(task)].store(true, std::memory_order_release);
            return;
        }
        task -= collections.size();
        if (task < folderChunks) {
            VaultCrypto::Opener opener;
            const qsizetype end = std::min(folders.size(), (task + 1) * kFolderGrain);
            for (qsizetype f = task * kFolderGrain; f < end; ++f) {
                const RawFolder& raw = folders[f];
                openedFolders[size_t(f)] =
                    decryptFolder(opener, raw, *folderIds.constFind(raw.id), key);
            }
            return;
        }
        task -= folderChunks;
        openItems(task * kItemGrain, std::min(itemCount, (task + 1) * kItemGrain), false);
    };
    forEachChunk(collections.size() + folderChunks + itemChunks, 1,
                 [&](qsizetype begin, qsizetype end) {
                     for (qsizetype task = begin; task < end; ++task) {
                         openTask(task);
                     }
                 });
    // Every key is there now.
    std::vector<qsizetype> lateChunks;
    for (qsizetype chunk = 0; chunk < itemChunks; ++chunk) {
        if (chunkLeftItems[size_t(chunk)]) {
            lateChunks.push_back(chunk);
        }
    }
    forEachChunk(qsizetype(lateChunks.size()), 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype k = begin; k < end; ++k) {
            const qsizetype first = lateChunks[size_t(k)] * kItemGrain;
            openItems(first, std::min(itemCount, first + kItemGrain), true);
        }
    });

    // Everything is opened: what the lists are put in order with is all that is needed now. The
    // body the items were read from goes back to the system at once, not to the top of a heap,
    // while the lists are put in order.
    const FreedAside body([items = std::move(response.items)]() mutable { items.reset(); });

    result.collections.reserve(collections.size());
    for (std::optional<Collection>& collection : openedCollections) {
        result.collections.append(std::move(*collection));
    }
    openedCollections = {};
    result.folders.reserve(folders.size());
    for (std::optional<Folder>& folder : openedFolders) {
        result.folders.append(std::move(*folder));
    }
    openedFolders = {};

    // The listed items in the server's order, with their sort names, each chunk's written where
    // the counts of the chunks before it end.
    std::vector<qsizetype> firstListed(listedPerChunk.size() + 1, 0);
    std::partial_sum(listedPerChunk.cbegin(), listedPerChunk.cend(), firstListed.begin() + 1);
    const qsizetype listedCount = firstListed.back();
    std::vector<qsizetype> listed(static_cast<size_t>(listedCount));
    std::vector<QStringView> names(static_cast<size_t>(listedCount));
    forEachChunk(itemCount, kItemGrain, [&](qsizetype begin, qsizetype end) {
        const size_t chunk = size_t(begin / kItemGrain);
        qsizetype next = firstListed[chunk];
        for (qsizetype i = begin; i < end; ++i) {
            const OpenedItem& opened = openedItems[i];
            if (opened.item) {
                const QString& texts = nameTexts[chunk];
                listed[size_t(next)] = i;
                names[size_t(next)] =
                    QStringView(texts.constData() + opened.nameOffset, opened.nameLength);
                ++next;
            }
        }
    });

    const std::vector<qsizetype> sorted = order.order(names);
    names = {};
    // Decrypted names, end to end: one wipe per buffer.
    for (QString& texts : nameTexts) {
        VaultCrypto::wipe(texts);
    }
    nameTexts = {};
    // Every core moves a share of the items straight into their places in the list's storage,
    // of exactly their number, and empties their slots; the list takes the storage over once all
    // are there. Moving an item cannot fail.
    static_assert(std::is_nothrow_move_constructible_v<Item>);
    QArrayDataPointer<Item> storage(QTypedArrayData<Item>::allocate(listedCount));
    if (listedCount > 0 && storage.data() == nullptr) {
        throw std::bad_alloc();
    }
    Item* const sortedItems = storage.data();
    forEachChunk(listedCount, kMoveGrain, [&](qsizetype begin, qsizetype end) {
        for (qsizetype k = begin; k < end; ++k) {
            if (k + kPrefetchDistance < end) {
                prefetch(openedItems[listed[size_t(sorted[size_t(k + kPrefetchDistance)])]].item);
            }
            std::optional<Item>& item = openedItems[listed[size_t(sorted[size_t(k)])]].item;
            new (sortedItems + k) Item(std::move(*item));
            item.reset();
        }
    });
    storage.size = listedCount;
    result.items = QList<Item>(std::move(storage));
    openedItems.emptied();

    if (after != nullptr) {
        after->items = result.items;
        after->byText.clear();
        if (keepingDigests) {
            after->byText =
                indexByDigest<TextDigest>(listedCount, [&](qsizetype k) -> const TextDigest* {
                    return after->items.at(k).collectionId
                               ? nullptr
                               : &digests[size_t(listed[size_t(sorted[size_t(k)])])];
                });
        }
    }

    sortByName(result.collections, order, [](const Collection& c) { return QStringView(c.name); });
    sortByName(result.folders, order, [](const Folder& f) { return QStringView(f.name); });
    return result;
}

} // namespace ostrel
