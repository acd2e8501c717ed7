#pragma once

#include "core/records/Profile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace ostrel {

class RecordReader;
class RecordWriter;

// The server's records of the vault, all strict. Every secret in them is an encrypted string
// ("v1.") or a wrapped collection key ("rsa1."), opened by the vault controller.

struct RawAttachment
{
    QString id;
    QString meta;    // encrypted JSON object with the texts "name" and "type"
    QString fileKey; // encrypted file key
    std::optional<qint64> size;

    static RawAttachment read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const RawAttachment&) const = default;
};

struct RawItem
{
    QString id;
    qint64 type = 1; // 1 login, 2 note, 3 card, 4 identity; other codes are kept
    std::optional<QString> folderId;
    std::optional<QString> collectionId; // absent for a personal item
    std::optional<bool> favorite;
    // Encrypted JSON content under the item key, as the UTF-8 bytes of its text: it is most of a
    // sync answer, and ASCII.
    QByteArray data;
    std::optional<QList<RawAttachment>> attachments;
    std::optional<QString> updatedAt;
    std::optional<QString> deletedAt; // set for an item in the trash

    static RawItem read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const RawItem&) const = default;
};

// The items of an answer: the records themselves, or (as SyncResponse::decode() gives them) the
// texts of their records in the answer's body, each read again when it is asked for. A large
// vault's items are then never held decoded all at once: they are read one at a time as they are
// opened, and the body they are read from is kept anyway until the cache holds it.
class RawItems
{
public:
    RawItems() = default;
    RawItems(QList<RawItem> records) : m_records(std::move(records)) {}

    // The record whose text this is; throws DecodingError when it is none.
    static RawItem read(QByteArrayView text);

    // The records whose texts are the given pieces of body, every one of which read as a RawItem.
    static RawItems fromTexts(QByteArray body, QList<std::pair<qsizetype, qsizetype>> pieces);

    qsizetype size() const { return m_pieces.isEmpty() ? m_records.size() : m_pieces.size(); }
    bool isEmpty() const { return size() == 0; }
    // The record at i, read from its text when there is one (and then its texts share one block).
    RawItem at(qsizetype i) const;
    // The text of the record at i, when the items are held as texts.
    std::optional<QByteArrayView> textAt(qsizetype i) const
    {
        if (m_pieces.isEmpty()) {
            return std::nullopt;
        }
        const auto [offset, size] = m_pieces.at(i);
        return QByteArrayView(m_body).sliced(offset, size);
    }
    QList<RawItem> toList() const;

    // The texts of the records [begin, end) will not be read again: when this holds the body
    // alone, the pages only those texts fill go back to the system now, so that a large vault's
    // body goes as its items are opened rather than after the last. A record read from them
    // afterwards fails to decode.
    void discard(qsizetype begin, qsizetype end);

    bool operator==(const RawItems& other) const { return toList() == other.toList(); }

private:
    QList<RawItem> m_records;
    QByteArray m_body;
    QList<std::pair<qsizetype, qsizetype>> m_pieces; // offset and size in m_body
};

struct RawFolder
{
    QString id;
    QString name; // encrypted under the user key
    std::optional<QString> parentId;
    std::optional<QString> style; // encrypted JSON object with the texts "icon" and "color"

    static RawFolder read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const RawFolder&) const = default;
};

struct RawCollection
{
    QString id;
    QString name;                      // encrypted under the collection key
    std::optional<QString> permission; // "read" is read only; absent is taken as "read"
    std::optional<QString> encryptedKey;

    static RawCollection read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const RawCollection&) const = default;
};

// The sync answer. One element that does not decode fails the whole answer. Its cache file
// "vault.json" holds the body exactly as received, so it is read with decode() and never
// written from this record. decode() reads the lists element by element, and keeps the items as
// the texts of their records in the body (see RawItems).
struct SyncResponse
{
    // The largest answer taken in, from the server or from "vault.json": far above any real
    // vault; anything larger is refused on the wire and is a damaged cache on disk.
    static constexpr qint64 maxBytes = 256LL * 1024 * 1024;

    Profile profile;
    std::optional<QList<RawFolder>> folders;
    std::optional<QList<RawCollection>> collections;
    std::optional<RawItems> items;
    QString revisionDate;

    static SyncResponse read(const RecordReader& reader);
    void write(RecordWriter& writer) const;
    bool operator==(const SyncResponse&) const = default;

    // Throws DecodingError.
    static SyncResponse decode(const QByteArray& utf8);
    QByteArray encoded() const;
};

} // namespace ostrel
