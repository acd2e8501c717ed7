#pragma once

// The lean reference the vault's decryption is measured against: what any client has to do with
// a decoded sync answer, and nothing more, flat on all cores. Each item's record text is parsed
// with simdjson into an owned record, its content opened with OpenSSL's AES-256-GCM (base64 by
// OpenSSL too) and parsed with simdjson into an owned tree; folder names, styles and attachment
// metas likewise; the collection keys unwrapped with RSA-OAEP-SHA-256. With the sort, the three
// lists are then put in order by name with a case-insensitive collator of the current locale,
// stably: every core sorts a slice, then the slices are merged pairwise, the merges of a level in
// parallel.

#include "core/records/SyncResponse.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::bench {

// A JSON value of an opened content, owning its texts.
struct RefValue
{
    enum class Kind : unsigned char { Null, Bool, Number, Text, Array, Object };
    Kind kind = Kind::Null;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<RefValue> elements;
    std::vector<std::pair<std::string, RefValue>> members;
};

struct RefAttachment
{
    std::string id;
    std::string name;
    std::string mime;
    std::string fileKey;
    long long size = 0;
};

struct RefItem
{
    std::string id;
    long long type = 1;
    std::optional<std::string> folderId;
    std::optional<std::string> collectionId;
    bool favorite = false;
    RefValue data;
    std::vector<RefAttachment> attachments;
    std::optional<std::string> updatedAt;
    bool broken = false;
    QString name; // the sort name
};

struct RefFolder
{
    std::string id;
    QString name;
    std::optional<std::string> parentId;
    std::optional<std::string> icon;
    std::optional<std::string> color;
};

struct RefCollection
{
    std::string id;
    QString name;
    std::string permission;
    std::optional<QByteArray> key;
};

// Items in storage of exactly their number, each made in place by the core that moves it there.
class RefItems
{
public:
    RefItems() = default;
    explicit RefItems(size_t count)
        : m_data(std::allocator<RefItem>().allocate(count)), m_capacity(count)
    {}
    ~RefItems()
    {
        std::destroy_n(m_data, m_size);
        if (m_data != nullptr) {
            std::allocator<RefItem>().deallocate(m_data, m_capacity);
        }
    }
    RefItems(RefItems&& other) noexcept { swap(other); }
    RefItems& operator=(RefItems&& other) noexcept
    {
        RefItems gone(std::move(*this));
        swap(other);
        return *this;
    }

    // Slot k gets the item; every slot below size() must be made once before done(size).
    void make(size_t k, RefItem&& item) { new (m_data + k) RefItem(std::move(item)); }
    void done(size_t size) { m_size = size; }
    size_t size() const { return m_size; }

private:
    void swap(RefItems& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

    RefItem* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

struct RefLists
{
    std::vector<RefCollection> collections;
    std::vector<RefFolder> folders;
    RefItems items;
};

// What a run of the reference spent, in seconds of wall-clock time.
struct RefTimes
{
    double opening = 0;
    double sorting = 0;
};

// `answer` as SyncResponse::decode() gives it (its items as the texts of their records).
RefLists leanReference(const SyncResponse& answer, const QByteArray& userKey, EVP_PKEY* privateKey,
                       int threads, bool sort, RefTimes* times = nullptr);

} // namespace ostrel::bench
