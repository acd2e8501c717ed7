#include "core/SyncResponse.h"

#include "core/RecordCodec.h"

namespace ostrel {

RawAttachment RawAttachment::read(const RecordReader& r)
{
    return RawAttachment{
        .id = r.required<QString>("id"),
        .meta = r.required<QString>("meta"),
        .fileKey = r.required<QString>("fileKey"),
        .size = r.optional<qint64>("size"),
    };
}

void RawAttachment::write(RecordWriter& w) const
{
    w.put("id", id);
    w.put("meta", meta);
    w.put("fileKey", fileKey);
    w.put("size", size);
}

RawItem RawItem::read(const RecordReader& r)
{
    return RawItem{
        .id = r.required<QString>("id"),
        .type = r.required<qint64>("type"),
        .folderId = r.optional<QString>("folderId"),
        .collectionId = r.optional<QString>("collectionId"),
        .favorite = r.optional<bool>("favorite"),
        .data = r.required<QString>("data"),
        .attachments = r.optional<QList<RawAttachment>>("attachments"),
        .updatedAt = r.optional<QString>("updatedAt"),
        .deletedAt = r.optional<QString>("deletedAt"),
    };
}

void RawItem::write(RecordWriter& w) const
{
    w.put("id", id);
    w.put("type", type);
    w.put("folderId", folderId);
    w.put("collectionId", collectionId);
    w.put("favorite", favorite);
    w.put("data", data);
    w.put("attachments", attachments);
    w.put("updatedAt", updatedAt);
    w.put("deletedAt", deletedAt);
}

RawFolder RawFolder::read(const RecordReader& r)
{
    return RawFolder{
        .id = r.required<QString>("id"),
        .name = r.required<QString>("name"),
        .parentId = r.optional<QString>("parentId"),
        .style = r.optional<QString>("style"),
    };
}

void RawFolder::write(RecordWriter& w) const
{
    w.put("id", id);
    w.put("name", name);
    w.put("parentId", parentId);
    w.put("style", style);
}

RawCollection RawCollection::read(const RecordReader& r)
{
    return RawCollection{
        .id = r.required<QString>("id"),
        .name = r.required<QString>("name"),
        .permission = r.optional<QString>("permission"),
        .encryptedKey = r.optional<QString>("encryptedKey"),
    };
}

void RawCollection::write(RecordWriter& w) const
{
    w.put("id", id);
    w.put("name", name);
    w.put("permission", permission);
    w.put("encryptedKey", encryptedKey);
}

SyncResponse SyncResponse::read(const RecordReader& r)
{
    return SyncResponse{
        .profile = r.required<Profile>("profile"),
        .folders = r.optional<QList<RawFolder>>("folders"),
        .collections = r.optional<QList<RawCollection>>("collections"),
        .items = r.optional<QList<RawItem>>("items"),
        .revisionDate = r.required<QString>("revisionDate"),
    };
}

void SyncResponse::write(RecordWriter& w) const
{
    w.put("profile", profile);
    w.put("folders", folders);
    w.put("collections", collections);
    w.put("items", items);
    w.put("revisionDate", revisionDate);
}

SyncResponse SyncResponse::decode(const QByteArray& utf8)
{
    return decodeRecord<SyncResponse>(utf8);
}

QByteArray SyncResponse::encoded() const
{
    return encodeRecord(*this);
}

} // namespace ostrel
