/*
 * Tests for Vault::decrypt: each case builds a sync answer of raw collections, folders and items
 * sealed under random keys, opens it, and compares the collections, folders and items it gives
 * with expected lists. VaultTestAccess wraps the calls: it opens every answer both as built and as
 * decoded from its encoded text, hands an answer over by move, or opens one answer after another
 * with the origins the first left. initTestCase must run before any case, because it makes the
 * user key, the key pair and the collection keys wrapped by the openssl command line. It also sets
 * the French default locale on which the sort expectations rest; largeVaultSorted changes the
 * locale and puts French back on leaving.
 */
#include "core/crypto/ASN1.h"
#include "core/crypto/VaultCrypto.h"
#include "core/json/DecodingError.h"
#include "core/json/RecordCodec.h"
#include "core/records/SyncResponse.h"
#include "session/Vault.h"

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace Qt::StringLiterals;

// These declarations let the record types serve as columns of the data-driven cases, through
// QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(ostrel::SyncResponse)
Q_DECLARE_METATYPE(ostrel::Collection)
Q_DECLARE_METATYPE(ostrel::Folder)
Q_DECLARE_METATYPE(ostrel::Item)

namespace ostrel {

// Static helpers in the ostrel namespace that call Vault::decrypt in each of the ways the cases
// need and return only the parts the cases compare.
class VaultTestAccess
{
public:
    // The three lists of a Vault::Decrypted, without the rest of that result.
    struct Lists
    {
        QList<Collection> collections;
        QList<Folder> folders;
        QList<Item> items;
    };

    // Every answer is opened twice: as built, its items held as records, and as read back from
    // its text, its items held as the texts of their records (as every real answer is), by the
    // one holder of the body (which then gives its pages back as the items are opened). Both
    // must give the same lists.
    static Lists decrypt(const SyncResponse& response, const QByteArray& key,
                         const std::optional<VaultCrypto::RsaKey>& privateKey)
    {
        // First opening, from the answer as the case built it.
        Vault::Decrypted decrypted = Vault::decrypt(response, key, privateKey);
        // Encoding and decoding again gives the answer as read from text, whose items are held as
        // the texts of their records.
        SyncResponse read = SyncResponse::decode(response.encoded());
        const Vault::Decrypted fromText = Vault::decrypt(std::move(read), key, privateKey);
        // An empty Lists fails every case that expects any entry; the warning gives the cause.
        if (!(fromText == decrypted)) {
            qWarning("the answer read from its text opened differently");
            return {};
        }
        return {decrypted.collections, decrypted.folders, decrypted.items};
    }

    // The answer handed over as it is, as an apply hands it over.
    static Lists decryptHandedOver(SyncResponse response, const QByteArray& key,
                                   const std::optional<VaultCrypto::RsaKey>& privateKey)
    {
        // The answer is moved in, so decrypt receives the caller's answer itself and not a further
        // copy; otherHoldersKeepTheBody relies on this.
        Vault::Decrypted decrypted = Vault::decrypt(std::move(response), key, privateKey);
        return {decrypted.collections, decrypted.folders, decrypted.items};
    }

    // `second` opened after `first` with what the opening of `first` left for it, and alone.
    struct OpenedAfter
    {
        // The first answer, opened from its text while the origins are filled.
        Vault::Decrypted first;
        // The second answer, opened with the origins the first opening left.
        Vault::Decrypted afterFirst;
        // The same second answer, opened with no origins, as the reference.
        Vault::Decrypted alone;
        bool originsShareFirst = false; // what the first left holds the list it gave, not a copy
    };
    // The fourth argument of decrypt is left null and the fifth receives &origins, which the first
    // opening fills; the second opening then passes &origins as the fourth argument.
    static OpenedAfter openedAfter(const SyncResponse& first, const SyncResponse& second,
                                   const QByteArray& key,
                                   const std::optional<VaultCrypto::RsaKey>& privateKey)
    {
        OpenedAfter opened;
        Vault::ItemOrigins origins;
        opened.first = Vault::decrypt(SyncResponse::decode(first.encoded()), key, privateKey,
                                      nullptr, &origins);
        // Checked at once, before anything else copies or holds the list.
        opened.originsShareFirst = origins.items.isSharedWith(opened.first.items);
        // Both openings of `second` use this one decoded answer, so they differ only in the
        // origins given.
        const SyncResponse text = SyncResponse::decode(second.encoded());
        opened.afterFirst = Vault::decrypt(text, key, privateKey, &origins);
        opened.alone = Vault::decrypt(text, key, privateKey);
        return opened;
    }
};

} // namespace ostrel

namespace {

// Runs the openssl command line and waits at most 60 seconds. It returns the exit code on a normal
// exit and -1 on a timeout, on a failure to start (waitForFinished then returns false) or on a
// crash.
int openssl(const QStringList& arguments)
{
    QProcess process;
    process.start(u"openssl"_s, arguments);
    if (!process.waitForFinished(60000)) {
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The content is stored as UTF-8 bytes of the text, as an encrypted string.
RawItem rawItem(const QString& id, const QString& data)
{
    RawItem item;
    item.id = id;
    item.data = data.toUtf8();
    return item;
}

Item item(const QString& id, JSON data)
{
    Item result;
    result.id = id;
    result.data = std::move(data);
    return result;
}

// The shape the tests expect for an item whose content does not open or parse: content {"name":
// "⚠"} and broken set, with the other fields left at their defaults.
Item brokenItem(const QString& id)
{
    Item result = item(id, JSON::object({{u"name"_s, JSON(u"⚠"_s)}}));
    result.broken = true;
    return result;
}

RawFolder rawFolder(const QString& id, const QString& name,
                    std::optional<QString> style = std::nullopt)
{
    RawFolder folder;
    folder.id = id;
    folder.name = name;
    folder.style = std::move(style);
    return folder;
}

Folder folder(const QString& id, const QString& name, std::optional<QString> icon = std::nullopt,
              std::optional<QString> color = std::nullopt)
{
    return Folder{id, name, std::nullopt, std::move(icon), std::move(color)};
}

} // namespace

// Data-driven cases pair each *_data slot with the slot of the same name; the private members are
// the keys that initTestCase fills and every case shares.
class TestVaultDecrypt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void decrypt_data();
    void decrypt();
    void contentAsParsed_data();
    void contentAsParsed();
    void largeVaultSorted_data();
    void largeVaultSorted();
    void unchangedItemsTakenOver();
    void otherHoldersKeepTheBody_data();
    void otherHoldersKeepTheBody();
    void itemRecordsReadAsStrictly_data();
    void itemRecordsReadAsStrictly();

private:
    // Sealed under the user key.
    QString seal(const QString& text) const { return VaultCrypto::encryptString(m_key, text); }
    // Seals under a key the vault is never given, so anything sealed this way fails to open.
    QString sealOther(const QString& text) const
    {
        return VaultCrypto::encryptString(m_otherKey, text);
    }
    // Seals under the collection key, which opens only after the collection's wrapped key has been
    // unwrapped with the private key.
    QString sealShared(const QString& text) const
    {
        return VaultCrypto::encryptString(m_collectionKey, text);
    }
    // The arguments come in a different order from the RawCollection members: the permission,
    // given last here, goes before the encrypted key. When no permission is given, the cases
    // expect "read" after decryption.
    RawCollection rawCollection(const QString& id, const QString& name,
                                std::optional<QString> encryptedKey,
                                std::optional<QString> permission = std::nullopt) const
    {
        return RawCollection{id, name, std::move(permission), std::move(encryptedKey)};
    }

    // Holds the files that openssl reads and writes while wrapping keys.
    QTemporaryDir m_dir;
    // The 32-byte user key, which opens personal items, folders and the protected private key.
    QByteArray m_key;
    QByteArray m_otherKey;
    // 32 random bytes, the size that a collection key must have to be accepted.
    QByteArray m_collectionKey;
    QString m_wrapped;     // m_collectionKey wrapped for our account's key pair
    QByteArray m_shortKey; // 16 bytes: an AES-128 key, which no collection key is
    QString m_wrappedShort;
    // Our account's RSA private key. Cases without a private key pass std::nullopt in its place.
    std::optional<VaultCrypto::RsaKey> m_privateKey;
};

// Every later case depends on these keys; each QVERIFY here stops the whole run when its step
// fails.
void TestVaultDecrypt::initTestCase()
{
    // French collation orders accented names, for example "é" between "B" and "f" in the sort
    // case.
    QLocale::setDefault(QLocale(u"fr_FR"_s));
    QVERIFY(m_dir.isValid());
    m_key = VaultCrypto::randomBytes(32);
    m_otherKey = VaultCrypto::randomBytes(32);
    m_collectionKey = VaultCrypto::randomBytes(32);

    // The private key comes back protected under m_key. Decrypting it gives PKCS#8 bytes, which
    // are turned into PKCS#1 before secKey loads them.
    const VaultCrypto::KeyPair pair = VaultCrypto::generateKeyPair(m_key);
    const QByteArray pkcs8 = VaultCrypto::decrypt(m_key, pair.protectedPrivateKey);
    m_privateKey = VaultCrypto::secKey(ASN1::pkcs8ToPkcs1(pkcs8), VaultCrypto::KeyClass::Private);

    // Collection keys wrapped by openssl, as another member's client would.
    const QString spkiPath = m_dir.filePath(u"public.der"_s);
    const QString keyPath = m_dir.filePath(u"collection.key"_s);
    const QString wrappedPath = m_dir.filePath(u"wrapped.bin"_s);
    QFile spki(spkiPath);
    QVERIFY(spki.open(QIODevice::WriteOnly));
    // The public key is base64; it is written out as DER. If it does not decode, an empty file is
    // written, openssl then fails, and the QVERIFY on m_wrapped stops the run.
    spki.write(VaultCrypto::fromBase64(pair.publicKey).value_or(QByteArray()));
    spki.close();
    // Wraps a key with RSA-OAEP using SHA-256 for both the digest and MGF1, and prefixes the
    // base64 result with "rsa1.". It returns an empty text on any failure. Each call rewrites the
    // same key and output files, so the calls must run one after another.
    const auto wrap = [&](const QByteArray& collectionKey) {
        QFile keyFile(keyPath);
        if (!keyFile.open(QIODevice::WriteOnly)) {
            return QString();
        }
        keyFile.write(collectionKey);
        keyFile.close();
        if (openssl({u"pkeyutl"_s, u"-encrypt"_s, u"-pubin"_s, u"-keyform"_s, u"DER"_s, u"-inkey"_s,
                     spkiPath, u"-in"_s, keyPath, u"-out"_s, wrappedPath, u"-pkeyopt"_s,
                     u"rsa_padding_mode:oaep"_s, u"-pkeyopt"_s, u"rsa_oaep_md:sha256"_s,
                     u"-pkeyopt"_s, u"rsa_mgf1_md:sha256"_s}) != 0) {
            return QString();
        }
        QFile wrapped(wrappedPath);
        if (!wrapped.open(QIODevice::ReadOnly)) {
            return QString();
        }
        return u"rsa1."_s + QString::fromLatin1(wrapped.readAll().toBase64());
    };
    m_wrapped = wrap(m_collectionKey);
    QVERIFY(!m_wrapped.isEmpty());
    // A 16-byte key wrapped the same way, which the cases expect to be refused as a collection
    // key.
    m_shortKey = VaultCrypto::randomBytes(16);
    m_wrappedShort = wrap(m_shortKey);
    QVERIFY(!m_wrappedShort.isEmpty());
}

// Puts back the C locale that initTestCase replaced.
void TestVaultDecrypt::cleanupTestCase()
{
    QLocale::setDefault(QLocale::c());
}

void TestVaultDecrypt::decrypt_data()
{
    QTest::addColumn<SyncResponse>("response");
    QTest::addColumn<bool>("withPrivateKey");
    QTest::addColumn<QList<Collection>>("collections");
    QTest::addColumn<QList<Folder>>("folders");
    QTest::addColumn<QList<Item>>("items");

    // The expected content of every item sealed as {"name":"Mail"}.
    const JSON named = JSON::object({{u"name"_s, JSON(u"Mail"_s)}});

    {
        // A default answer has no lists at all, and the result is three empty lists.
        SyncResponse r;
        QTest::newRow("missing lists")
            << r << true << QList<Collection>() << QList<Folder>() << QList<Item>();
    }
    {
        // Trashed items stay hidden even when they open, and even in a readable collection.
        SyncResponse r;
        // One personal item, one item of a readable collection, and one whose content does not
        // open; all three carry deletedAt.
        RawItem personal = rawItem(u"i1"_s, seal(u"{\"name\":\"Mail\"}"_s));
        personal.deletedAt = u"2026-01-01T00:00:00Z"_s;
        RawItem shared = rawItem(u"i2"_s, sealShared(u"{\"name\":\"Mail\"}"_s));
        shared.collectionId = u"c1"_s;
        shared.deletedAt = u"2026-01-01T00:00:00Z"_s;
        RawItem broken = rawItem(u"i3"_s, u"garbage"_s);
        broken.deletedAt = u"2026-01-01T00:00:00Z"_s;
        r.collections = QList{rawCollection(u"c1"_s, sealShared(u"Team"_s), m_wrapped)};
        r.items = QList{personal, shared, broken};
        // The collection is still listed with its name and key even though its only item is
        // absent.
        QTest::newRow("trashed items never shown")
            << r << true << QList{Collection{u"c1"_s, u"Team"_s, u"read"_s, m_collectionKey}}
            << QList<Folder>() << QList<Item>();
    }
    {
        SyncResponse r;
        // No collection is involved, so no private key is given. The content keeps its unknown
        // "extra" member.
        RawItem raw = rawItem(u"i1"_s, seal(u"{\"name\":\"Mail\",\"extra\":[1]}"_s));
        raw.type = 2;
        raw.folderId = u"f1"_s;
        raw.favorite = true;
        raw.updatedAt = u"2026-02-02T00:00:00Z"_s;
        // Expected placeholders, traced: a1 opens fully; a2 has the name `true`, which is shown as
        // "true", and a missing size, which becomes 0; a3 is under the wrong key, a4 is not an
        // object, a5 has a name and a type that are not texts, and a6 is not JSON, so each of
        // these is named "?" with no type. Every one of them keeps its id, its size and its file
        // key.
        raw.attachments = QList{
            RawAttachment{u"a1"_s, seal(u"{\"name\":\"a.txt\",\"type\":\"text/plain\"}"_s),
                          u"v1.fk"_s, 3},
            RawAttachment{u"a2"_s, seal(u"{\"name\":true}"_s), u"v1.fk2"_s, std::nullopt},
            RawAttachment{u"a3"_s, sealOther(u"{\"name\":\"x\",\"type\":\"y\"}"_s), u"k"_s, 1},
            RawAttachment{u"a4"_s, seal(u"[\"x\"]"_s), u"k"_s, 2},
            RawAttachment{u"a5"_s, seal(u"{\"name\":{},\"type\":[1]}"_s), u"k"_s, 4},
            RawAttachment{u"a6"_s, seal(u"not json"_s), u"k"_s, 5},
        };
        Item expected = item(u"i1"_s, JSON::object({{u"name"_s, JSON(u"Mail"_s)},
                                                    {u"extra"_s, JSON::array({JSON(1)})}}));
        expected.type = 2;
        expected.folderId = u"f1"_s;
        expected.favorite = true;
        expected.updatedAt = u"2026-02-02T00:00:00Z"_s;
        expected.attachments = {
            Attachment{u"a1"_s, u"a.txt"_s, u"text/plain"_s, 3, u"v1.fk"_s},
            Attachment{u"a2"_s, u"true"_s, QString(), 0, u"v1.fk2"_s},
            Attachment{u"a3"_s, u"?"_s, QString(), 1, u"k"_s},
            Attachment{u"a4"_s, u"?"_s, QString(), 2, u"k"_s},
            Attachment{u"a5"_s, u"?"_s, QString(), 4, u"k"_s},
            Attachment{u"a6"_s, u"?"_s, QString(), 5, u"k"_s},
        };
        r.items = QList{raw};
        QTest::newRow("personal item and attachment placeholders")
            << r << false << QList<Collection>() << QList<Folder>() << QList{expected};
    }
    {
        // Content that does not open or parse: a placeholder, its attachments dropped.
        SyncResponse r;
        // Four ways content can fail: cut-off JSON, the wrong key, a malformed envelope, and
        // plaintext bytes that are not UTF-8. VaultCrypto::encrypt takes raw bytes, so those bytes
        // reach the ciphertext unchanged.
        RawAttachment attachment{u"a1"_s, seal(u"{\"name\":\"a.txt\"}"_s), u"k"_s, 3};
        RawItem invalidJson = rawItem(u"i1"_s, seal(u"{\"name\":"_s));
        invalidJson.attachments = QList{attachment};
        invalidJson.favorite = true;
        RawItem wrongKey = rawItem(u"i2"_s, sealOther(u"{\"name\":\"Mail\"}"_s));
        RawItem malformed = rawItem(u"i3"_s, u"v1.???"_s);
        RawItem notUtf8 = rawItem(u"i4"_s, VaultCrypto::encrypt(m_key, "\"\xff\xfe\""));
        // The broken item keeps its favorite flag but not its attachment.
        Item brokenFavorite = brokenItem(u"i1"_s);
        brokenFavorite.favorite = true;
        r.items = QList{invalidJson, wrongKey, malformed, notUtf8};
        QTest::newRow("undecryptable item data")
            << r << false << QList<Collection>() << QList<Folder>()
            << QList{brokenFavorite, brokenItem(u"i2"_s), brokenItem(u"i3"_s), brokenItem(u"i4"_s)};
    }
    {
        // Valid JSON that is not an object is still the item's content.
        SyncResponse r;
        // The array is kept as the content and the item is not marked broken.
        r.items = QList{rawItem(u"i1"_s, seal(u"[1,2]"_s))};
        QTest::newRow("non-object content kept")
            << r << false << QList<Collection>() << QList<Folder>()
            << QList{item(u"i1"_s, JSON::array({JSON(1), JSON(2)}))};
    }
    {
        SyncResponse r;
        // The attachment is sealed under the collection key, as its item is, and it opens with
        // that key.
        RawItem shared = rawItem(u"i1"_s, sealShared(u"{\"name\":\"Mail\"}"_s));
        shared.collectionId = u"c1"_s;
        shared.attachments = QList{RawAttachment{
            u"a1"_s, sealShared(u"{\"name\":\"s.pdf\",\"type\":\"a/b\"}"_s), u"k"_s, 9}};
        RawItem unknown = rawItem(u"i2"_s, sealShared(u"{\"name\":\"Mail\"}"_s));
        // The item points to a collection the answer does not contain, and it is dropped rather
        // than shown as broken.
        unknown.collectionId = u"gone"_s;
        r.collections =
            QList{rawCollection(u"c1"_s, sealShared(u"Team"_s), m_wrapped, u"manage"_s)};
        r.items = QList{shared, unknown};
        Item expected = item(u"i1"_s, named);
        expected.collectionId = u"c1"_s;
        expected.attachments = {Attachment{u"a1"_s, u"s.pdf"_s, u"a/b"_s, 9, u"k"_s}};
        QTest::newRow("shared item; item of an unknown collection absent")
            << r << true << QList{Collection{u"c1"_s, u"Team"_s, u"manage"_s, m_collectionKey}}
            << QList<Folder>() << QList{expected};
    }
    {
        // Collections whose key cannot be unwrapped are listed locked; their items are absent.
        SyncResponse r;
        // Four keys that fail to unwrap: none given, an unknown "rsa2." scheme in front of a valid
        // wrapping, text that is not base64, and a slice of a personal ciphertext behind "rsa1.".
        // Without a key the names do not open either, so each shows "🔒". c3 keeps its "edit"
        // permission.
        r.collections = QList{
            rawCollection(u"c1"_s, sealShared(u"A"_s), std::nullopt),
            rawCollection(u"c2"_s, sealShared(u"B"_s), u"rsa2."_s + m_wrapped.mid(5)),
            rawCollection(u"c3"_s, sealShared(u"C"_s), u"rsa1.!!!"_s, u"edit"_s),
            rawCollection(u"c4"_s, sealShared(u"D"_s), u"rsa1."_s + seal(u"x"_s).mid(3, 16)),
        };
        QList<RawItem> items;
        for (const char* id : {"c1", "c2", "c3", "c4"}) {
            RawItem i = rawItem(u"i-"_s + QLatin1StringView(id), sealShared(u"{}"_s));
            i.collectionId = QString::fromLatin1(id);
            items.append(i);
        }
        r.items = items;
        QTest::newRow("keyless collections")
            << r << true
            << QList{Collection{u"c1"_s, u"🔒"_s, u"read"_s, std::nullopt},
                     Collection{u"c2"_s, u"🔒"_s, u"read"_s, std::nullopt},
                     Collection{u"c3"_s, u"🔒"_s, u"edit"_s, std::nullopt},
                     Collection{u"c4"_s, u"🔒"_s, u"read"_s, std::nullopt}}
            << QList<Folder>() << QList<Item>();
    }
    {
        // A wrapped key that opens to 16 bytes is no collection key, even though its name and
        // item would open under it as an AES-128 key.
        SyncResponse r;
        // The name and the item are sealed under the 16-byte key itself, so a 16-byte key would
        // open them if it were accepted.
        r.collections = QList{rawCollection(
            u"c1"_s, VaultCrypto::encryptString(m_shortKey, u"Team"_s), m_wrappedShort)};
        RawItem shared =
            rawItem(u"i1"_s, VaultCrypto::encryptString(m_shortKey, u"{\"name\":\"Mail\"}"_s));
        shared.collectionId = u"c1"_s;
        r.items = QList{shared};
        QTest::newRow("collection key of 16 bytes is no key")
            << r << true << QList{Collection{u"c1"_s, u"🔒"_s, u"read"_s, std::nullopt}}
            << QList<Folder>() << QList<Item>();
    }
    {
        // Of two collections with one id the first is the one whose key opens the items, even
        // when only the second has a key.
        SyncResponse r;
        RawItem shared = rawItem(u"i1"_s, sealShared(u"{\"name\":\"Mail\"}"_s));
        shared.collectionId = u"c1"_s;
        // Both names are sealed under the other key and show "🔒". The first c1 has no key, so the
        // item is absent even though the second c1 lists m_collectionKey.
        r.collections = QList{rawCollection(u"c1"_s, sealOther(u"A"_s), std::nullopt),
                              rawCollection(u"c1"_s, sealOther(u"B"_s), m_wrapped)};
        r.items = QList{shared};
        QTest::newRow("two collections with one id")
            << r << true
            << QList{Collection{u"c1"_s, u"🔒"_s, u"read"_s, std::nullopt},
                     Collection{u"c1"_s, u"🔒"_s, u"read"_s, m_collectionKey}}
            << QList<Folder>() << QList<Item>();
    }
    {
        // A valid wrapping, but withPrivateKey is false: the collection is listed locked and its
        // item is absent.
        SyncResponse r;
        RawItem shared = rawItem(u"i1"_s, sealShared(u"{\"name\":\"Mail\"}"_s));
        shared.collectionId = u"c1"_s;
        r.collections = QList{rawCollection(u"c1"_s, sealShared(u"Team"_s), m_wrapped)};
        r.items = QList{shared};
        QTest::newRow("no private key")
            << r << false << QList{Collection{u"c1"_s, u"🔒"_s, u"read"_s, std::nullopt}}
            << QList<Folder>() << QList<Item>();
    }
    {
        // A name that does not open hides the name only: the key still opens the items.
        SyncResponse r;
        RawItem shared = rawItem(u"i1"_s, sealShared(u"{\"name\":\"Mail\"}"_s));
        shared.collectionId = u"c1"_s;
        r.collections = QList{rawCollection(u"c1"_s, sealOther(u"Team"_s), m_wrapped)};
        r.items = QList{shared};
        Item expected = item(u"i1"_s, named);
        expected.collectionId = u"c1"_s;
        QTest::newRow("collection name does not open")
            << r << true << QList{Collection{u"c1"_s, u"🔒"_s, u"read"_s, m_collectionKey}}
            << QList<Folder>() << QList{expected};
    }
    {
        SyncResponse r;
        // Expected outcomes, traced: f1 keeps its parent, takes the icon "home" and has no color
        // because that member is null; f2's name does not open, so it shows "⚠", and the number 3
        // becomes the icon "3"; f3's style is an array and f4's style does not open, so neither
        // has an icon or a color; f5's name is malformed and its style is not JSON.
        RawFolder parented =
            rawFolder(u"f1"_s, seal(u"Banque"_s), seal(u"{\"icon\":\"home\",\"color\":null}"_s));
        parented.parentId = u"f0"_s;
        r.folders = QList{
            parented,
            rawFolder(u"f2"_s, sealOther(u"Caché"_s), seal(u"{\"icon\":3,\"color\":\"#fff\"}"_s)),
            rawFolder(u"f3"_s, seal(u"Dépôts"_s), seal(u"[\"icon\"]"_s)),
            rawFolder(u"f4"_s, seal(u"Écoles"_s), sealOther(u"{\"icon\":\"x\"}"_s)),
            rawFolder(u"f5"_s, u"v1.nope"_s, seal(u"{\"icon\":"_s)),
        };
        Folder expectedParented = folder(u"f1"_s, u"Banque"_s, u"home"_s);
        expectedParented.parentId = u"f0"_s;
        // The two "⚠" folders come first, f2 before f5 as in the answer, followed by the French
        // order of Banque, Dépôts, Écoles.
        QTest::newRow("folders") << r << false << QList<Collection>()
                                 << QList{folder(u"f2"_s, u"⚠"_s, u"3"_s, u"#fff"_s),
                                          folder(u"f5"_s, u"⚠"_s), expectedParented,
                                          folder(u"f3"_s, u"Dépôts"_s),
                                          folder(u"f4"_s, u"Écoles"_s)}
                                 << QList<Item>();
    }
    {
        // Case-insensitive and localized, stable for equal names.
        SyncResponse r;
        // Items with names of differing case and accent, plus i7, which has no name.
        QList<RawItem> items;
        for (const auto& [id, name] :
             {std::pair{"i1", "b"}, std::pair{"i2", "A"}, std::pair{"i3", "a"},
              std::pair{"i4", "f"}, std::pair{"i5", "é"}, std::pair{"i6", "B"}}) {
            items.append(rawItem(QString::fromLatin1(id),
                                 seal(u"{\"name\":\""_s + QString::fromUtf8(name) + u"\"}"_s)));
        }
        items.append(rawItem(u"i7"_s, seal(u"{}"_s)));
        r.items = items;
        r.folders = QList{rawFolder(u"f1"_s, seal(u"b"_s)), rawFolder(u"f2"_s, seal(u"A"_s)),
                          rawFolder(u"f3"_s, seal(u"a"_s))};
        r.collections = QList{rawCollection(u"c1"_s, sealShared(u"zeta"_s), m_wrapped),
                              rawCollection(u"c2"_s, sealShared(u"Alpha"_s), m_wrapped),
                              rawCollection(u"c3"_s, sealShared(u"alpha"_s), m_wrapped)};
        // This local `named` hides the outer one; it builds the content {"name": name} for a given
        // id.
        auto named = [](const char* id, const char* name) {
            return item(QString::fromLatin1(id),
                        JSON::object({{u"name"_s, JSON(QString::fromUtf8(name))}}));
        };
        // The expected orders, traced: i7 has no name and comes first; "A" and "a" keep their
        // input order i2 then i3, as do "b" (i1) and "B" (i6); "é" falls between B and f. The
        // collections sort as Alpha, alpha, zeta.
        QTest::newRow("sort") << r << true
                              << QList{Collection{u"c2"_s, u"Alpha"_s, u"read"_s, m_collectionKey},
                                       Collection{u"c3"_s, u"alpha"_s, u"read"_s, m_collectionKey},
                                       Collection{u"c1"_s, u"zeta"_s, u"read"_s, m_collectionKey}}
                              << QList{folder(u"f2"_s, u"A"_s), folder(u"f3"_s, u"a"_s),
                                       folder(u"f1"_s, u"b"_s)}
                              << QList{item(u"i7"_s, JSON::object({})),
                                       named("i2", "A"),
                                       named("i3", "a"),
                                       named("i1", "b"),
                                       named("i6", "B"),
                                       named("i5", "é"),
                                       named("i4", "f")};
    }
}

void TestVaultDecrypt::decrypt()
{
    QFETCH(SyncResponse, response);
    QFETCH(bool, withPrivateKey);
    QFETCH(QList<Collection>, collections);
    QFETCH(QList<Folder>, folders);
    QFETCH(QList<Item>, items);

    const VaultTestAccess::Lists result =
        VaultTestAccess::decrypt(response, m_key, withPrivateKey ? m_privateKey : std::nullopt);
    QCOMPARE(result.collections, collections);
    QCOMPARE(result.folders, folders);
    QCOMPARE(result.items, items);
}

// Item content is read exactly as JSON::parse reads the plaintext, or the item is broken when
// the plaintext is not UTF-8 or not JSON.
void TestVaultDecrypt::contentAsParsed_data()
{
    // A row is regular when the item must open unbroken with content equal to JSON::parse of the
    // same bytes; otherwise it must be broken.
    QTest::addColumn<QByteArray>("plaintext");
    QTest::addColumn<bool>("regular");
    QTest::newRow("nested") << QByteArray(R"({"name":"x","b":{"c":[1,2.5,true,null,"\u00e9"]}})")
                            << true;
    QTest::newRow("decomposed key") << QByteArray("{\"e\xCC\x81\":1,\"name\":\"n\"}") << true;
    QTest::newRow("repeated key") << QByteArray(R"({"name":"a","name":"b"})") << true;
    QTest::newRow("equivalent keys apart")
        << QByteArray("{\"e\xCC\x81\":1,\"f\":2,\"\xC3\xA9\":3,\"name\":\"n\"}") << true;
    QTest::newRow("byte order marks")
        << QByteArray("\xEF\xBB\xBF{\"name\":\"\xEF\xBB\xBFx\",\"\xEF\xBB\xBF\":2}") << true;
    QTest::newRow("four-byte character") << QByteArray("{\"name\":\"\xF0\x9F\x94\x91\"}") << true;
    // Whitespace around a bare top-level value is accepted.
    QTest::newRow("bare number") << QByteArray(" 3 ") << true;
    QTest::newRow("bare text") << QByteArray(R"("x")") << true;
    QTest::newRow("unpaired surrogate escape") << QByteArray(R"({"name":"\ud800"})") << false;
    QTest::newRow("unpaired surrogate key") << QByteArray(R"({"\udc00":1})") << false;
    QTest::newRow("overlong") << QByteArray("{\"name\":\"\xC0\xAF\"}") << false;
    QTest::newRow("UTF-8 surrogate") << QByteArray("{\"name\":\"\xED\xA0\x80\"}") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("{\"name\":\"\xF4\x90\x80\x80\"}") << false;
    QTest::newRow("cut short") << QByteArray("{\"name\":\"\xE2\x82") << false;
    QTest::newRow("stray continuation") << QByteArray("{\"name\":\"\x80\"}") << false;
    QTest::newRow("trailing garbage") << QByteArray(R"({"name":"x"} y)") << false;
}

void TestVaultDecrypt::contentAsParsed()
{
    QFETCH(QByteArray, plaintext);
    QFETCH(bool, regular);
    SyncResponse r;
    // VaultCrypto::encrypt takes the bytes as they are, so rows that are not UTF-8 reach the
    // decryption unaltered.
    r.items = QList{rawItem(u"i1"_s, VaultCrypto::encrypt(m_key, plaintext))};
    const VaultTestAccess::Lists result = VaultTestAccess::decrypt(r, m_key, std::nullopt);
    QCOMPARE(result.items.size(), 1);
    QCOMPARE(result.items[0].broken, !regular);
    if (regular) {
        // Content is compared only for regular rows; for broken rows the placeholder is not
        // checked here.
        QCOMPARE(result.items[0].data, JSON::parse(plaintext));
    }
}

// Enough items, folders and collections to be split over threads: the same lists, in the same
// order, as sorting one by one with the collator.
void TestVaultDecrypt::largeVaultSorted_data()
{
    // Each row runs the whole test under that default locale, and the expected order is derived
    // under the same locale.
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("French") << QLocale(u"fr_FR"_s);
    QTest::newRow("C") << QLocale::c();
}

void TestVaultDecrypt::largeVaultSorted()
{
    QFETCH(QLocale, locale);
    QLocale::setDefault(locale);
    // The guard puts French back on any exit, including a failed QCOMPARE that returns early, so
    // later cases still see the locale initTestCase set.
    const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale(u"fr_FR"_s)); });
    SyncResponse r;
    QList<RawItem> items;
    QList<RawFolder> folders;
    // The names cover case pairs, accents, an empty name, digits, a space, and "ß" beside "ss".
    // Each name gets the suffix i % 7: for item 13, "b" + "6" gives "b6".
    const QStringList names = {u"b"_s,   u"A"_s,  u"a"_s, u"é"_s, u"E"_s, QString(), u"Zoé"_s,
                               u"zoe"_s, u"10"_s, u"9"_s, u" "_s, u"ß"_s, u"ss"_s};
    // Every 11th item is trashed, every 13th belongs to c1 and is resealed under the collection
    // key, and folder ids cycle over f0 to f49. Item 0 is both trashed and shared.
    for (int i = 0; i < 12000; ++i) {
        const QString name = names[i % names.size()] + QString::number(i % 7);
        RawItem item = rawItem(u"i%1"_s.arg(i), seal(u"{\"name\":\"%1\"}"_s.arg(name)));
        if (i % 11 == 0) {
            item.deletedAt = u"2026-01-01T00:00:00Z"_s;
        }
        if (i % 13 == 0) {
            item.collectionId = u"c1"_s;
            item.data = sealShared(u"{\"name\":\"%1\"}"_s.arg(name)).toUtf8();
        }
        item.folderId = u"f%1"_s.arg(i % 50);
        items.append(item);
        // Folders f0 to f299 get the same names as items 0 to 299.
        if (i < 300) {
            folders.append(rawFolder(u"f%1"_s.arg(i), seal(name)));
        }
    }
    r.items = items;
    r.folders = folders;
    r.collections = QList{rawCollection(u"c1"_s, sealShared(u"Team"_s), m_wrapped)};
    const VaultTestAccess::Lists result = VaultTestAccess::decrypt(r, m_key, m_privateKey);

    // A case-insensitive collator under the row's default locale, against whose one-by-one sort
    // decrypt's order is checked.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<Item> expected;
    for (const RawItem& raw : std::as_const(items)) {
        if (!raw.deletedAt) {
            // The expected items are opened directly with the right key, skipping trashed ones, in
            // input order.
            const QByteArray& key = raw.collectionId ? m_collectionKey : m_key;
            Item entry = item(raw.id, JSON::parse(VaultCrypto::decrypt(key, raw.data)));
            entry.folderId = raw.folderId;
            entry.collectionId = raw.collectionId;
            expected.append(entry);
        }
    }
    // A stable sort keeps input order among names that collate equal, so decrypt must keep that
    // order too however it splits the work.
    std::stable_sort(expected.begin(), expected.end(), [&](const Item& a, const Item& b) {
        return collator.compare(a.name(), b.name()) < 0;
    });
    // Comparing the sizes first reports a count mismatch on its own.
    QCOMPARE(result.items.size(), expected.size());
    QVERIFY(result.items == expected);
    QStringList folderOrder;
    for (const Folder& folder : result.folders) {
        folderOrder.append(folder.name);
    }
    QStringList expectedFolders;
    for (int i = 0; i < 300; ++i) {
        expectedFolders.append(names[i % names.size()] + QString::number(i % 7));
    }
    std::stable_sort(
        expectedFolders.begin(), expectedFolders.end(),
        [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    QCOMPARE(folderOrder, expectedFolders);
}

// A sync takes its unchanged items from the lists shown instead of opening them again: the lists
// must be those a fresh opening gives, whatever changed between the two answers.
void TestVaultDecrypt::unchangedItemsTakenOver()
{
    // Seven items, each of which changes in a different way, or stays as it is, in the second
    // answer.
    SyncResponse first;
    first.collections = QList{rawCollection(u"c1"_s, sealShared(u"Team"_s), m_wrapped)};
    first.folders = QList{RawFolder{u"f1"_s, seal(u"Work"_s), {}, {}}};
    RawItem kept = rawItem(u"i1"_s, seal(u"{\"name\":\"Kept\"}"_s));
    kept.folderId = u"f1"_s;
    const RawItem changed = rawItem(u"i2"_s, seal(u"{\"name\":\"Before\"}"_s));
    const RawItem removed = rawItem(u"i3"_s, seal(u"{\"name\":\"Removed\"}"_s));
    RawItem trashedLater = rawItem(u"i4"_s, seal(u"{\"name\":\"Trashed\"}"_s));
    RawItem movedLater = rawItem(u"i5"_s, seal(u"{\"name\":\"Moved\"}"_s));
    RawItem shared = rawItem(u"i6"_s, sealShared(u"{\"name\":\"Shared\"}"_s));
    shared.collectionId = u"c1"_s;
    const RawItem broken = rawItem(u"i7"_s, u"garbage"_s);
    first.items = QList{kept, changed, removed, trashedLater, movedLater, shared, broken};

    // `second` starts as a copy of `first`; the folder is then renamed.
    SyncResponse second = first;
    second.folders = QList{RawFolder{u"f1"_s, seal(u"Renamed"_s), {}, {}}};
    // first.items already holds copies, so only the items listed in `second` see these changes.
    trashedLater.deletedAt = u"2026-01-01T00:00:00Z"_s;
    movedLater.folderId = u"f1"_s;
    // The new order is shuffled: i3 is gone, i8 is new, i2 has new content, and `kept` is listed
    // twice.
    second.items = QList{
        rawItem(u"i8"_s, seal(u"{\"name\":\"Added\"}"_s)), broken, shared, movedLater, trashedLater,
        rawItem(u"i2"_s, seal(u"{\"name\":\"After\"}"_s)), kept,   kept};

    const VaultTestAccess::OpenedAfter opened =
        VaultTestAccess::openedAfter(first, second, m_key, m_privateKey);
    QCOMPARE(opened.afterFirst.items, opened.alone.items);
    QCOMPARE(opened.afterFirst.folders, opened.alone.folders);
    QCOMPARE(opened.afterFirst.collections, opened.alone.collections);
    // The seven are i8, i7, i6, i5, i2 and i1 twice.
    QCOMPARE(opened.alone.items.size(), 7); // i4 is in the trash now
    QVERIFY(opened.originsShareFirst);
    // The unchanged personal item is the one shown before (its texts shared, not opened again);
    // the changed one and the shared collection's are opened again.
    const auto byId = [](const QList<Item>& items, const QString& id) {
        return *std::find_if(items.cbegin(), items.cend(),
                             [&id](const Item& item) { return item.id == id; });
    };
    // True when the id's text in the second opening shares its storage with the id's text in the
    // first opening.
    const auto sharedWithFirst = [&](const QString& id) {
        return byId(opened.afterFirst.items, id).id->isSharedWith(*byId(opened.first.items, id).id);
    };
    QVERIFY(sharedWithFirst(u"i1"_s));
    QVERIFY(!sharedWithFirst(u"i2"_s));
    QVERIFY(!sharedWithFirst(u"i6"_s));
    // Nothing to take over from an answer opened from records: all is opened again.
    const VaultTestAccess::OpenedAfter fromNone =
        VaultTestAccess::openedAfter(SyncResponse(), second, m_key, m_privateKey);
    QCOMPARE(fromNone.afterFirst.items, fromNone.alone.items);
}

// The decryption gives the pages of the answer's body back to the system as it opens the items,
// which leaves them reading as zeros: only while it holds the body alone. Whoever else holds the
// body, the answer or its items (the cache being written, a caller keeping the answer) must
// still read them as they were.
void TestVaultDecrypt::otherHoldersKeepTheBody_data()
{
    // Each row names who, besides the decryption, still holds the body's buffer when the answer is
    // handed over.
    QTest::addColumn<QString>("holder");
    QTest::newRow("the body") << u"body"_s;
    QTest::newRow("the answer") << u"answer"_s;
    QTest::newRow("the items") << u"items"_s;
}

void TestVaultDecrypt::otherHoldersKeepTheBody()
{
    QFETCH(QString, holder);
    // Many pages of item texts, so that whole pages lie inside them.
    SyncResponse built;
    QList<RawItem> items;
    for (int i = 0; i < 3000; ++i) {
        // Notes 200 to 299 characters long make texts large enough that whole pages fall inside
        // them.
        const QString notes = QString(200 + i % 100, QLatin1Char('n'));
        items.append(rawItem(u"i%1"_s.arg(i),
                             seal(u"{\"name\":\"Item %1\",\"notes\":\"%2\"}"_s.arg(i).arg(notes))));
    }
    built.items = items;
    const QByteArray text = built.encoded();
    // At least 64 pages of 4096 bytes.
    QVERIFY(text.size() > 64 * 4096);

    // A buffer of its own, shared by the holder and the answer only.
    QByteArray body(text.constData(), text.size());
    SyncResponse answer = SyncResponse::decode(body);
    std::optional<SyncResponse> keptAnswer;
    std::optional<RawItems> keptItems;
    if (holder == u"answer") {
        // A copy of the answer that still holds the body's buffer.
        keptAnswer = answer;
    } else if (holder == u"items") {
        // A copy of the items alone that still holds the body's buffer.
        keptItems = *answer.items;
    }
    // In the other rows the local body is dropped, leaving the kept copy and the answer as the
    // only holders.
    if (holder != u"body") {
        body = QByteArray();
    }

    const VaultTestAccess::Lists opened =
        VaultTestAccess::decryptHandedOver(std::move(answer), m_key, m_privateKey);
    QCOMPARE(opened.items.size(), 3000);
    // If the pages under another holder were given back, reading those texts raises DecodingError,
    // which the catch turns into a failure.
    try {
        if (holder == u"body") {
            QVERIFY(body == text);
        } else if (holder == u"answer") {
            QVERIFY(keptAnswer->items->toList() == items);
            // decryptHandedOver takes its argument by value, so this second opening gets a copy
            // and keptAnswer still holds the body afterwards.
            const VaultTestAccess::Lists again =
                VaultTestAccess::decryptHandedOver(*keptAnswer, m_key, m_privateKey);
            QVERIFY(again.items == opened.items);
        } else {
            QVERIFY(keptItems->toList() == items);
        }
    } catch (const DecodingError&) {
        QFAIL("the texts another holder reads were given back");
    }
}

// An item's record is read again from its text as it is opened, the usual shape straight from the
// text: whatever the text, the record must be the one the strict reader reads from it, and a text
// that reader refuses is refused.
void TestVaultDecrypt::itemRecordsReadAsStrictly_data()
{
    // Only agreement between the two readers is checked, so the rows give texts and no expected
    // outcome: both must accept the text with the same record, or both must refuse it.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("every member") << R"({"id":"i1","type":1,"folderId":"f1","collectionId":null,"favorite":true,"data":"v1.abc.def","attachments":null,"updatedAt":"2026-01-01T00:00:00Z","deletedAt":null})"_ba;
    QTest::newRow("spaced out") << "{ \"id\" : \"i1\" ,\n\t\"type\" :2 ,\r\n \"data\": \"v1.a\" , \"favorite\" : false }  "_ba;
    QTest::newRow("required only") << R"({"data":"d","type":4,"id":"i"})"_ba;
    QTest::newRow("shared and trashed") << R"({"id":"i","type":3,"collectionId":"c1","data":"d","deletedAt":"2026-02-02T00:00:00Z","folderId":null,"favorite":null})"_ba;
    QTest::newRow("no attachments listed") << R"({"id":"i","type":1,"data":"d","attachments":[]})"_ba;
    QTest::newRow("attachments") << R"({"id":"i","type":1,"data":"d","attachments":[{"id":"a","meta":"m","fileKey":"k","size":3}]})"_ba;
    QTest::newRow("empty texts") << R"({"id":"","type":1,"data":"","folderId":""})"_ba;
    QTest::newRow("other types") << R"({"id":"i","type":-7,"data":"d"})"_ba;
    QTest::newRow("minus zero") << R"({"id":"i","type":-0,"data":"d"})"_ba;
    QTest::newRow("15 digits") << R"({"id":"i","type":123456789012345,"data":"d"})"_ba;
    QTest::newRow("16 digits") << R"({"id":"i","type":1234567890123456,"data":"d"})"_ba;
    QTest::newRow("type as a decimal") << R"({"id":"i","type":2.0,"data":"d"})"_ba;
    QTest::newRow("type with an exponent") << R"({"id":"i","type":1e1,"data":"d"})"_ba;
    QTest::newRow("unknown member") << R"({"id":"i","type":1,"data":"d","extra":{"x":[1,"y"]}})"_ba;
    QTest::newRow("member given twice") << R"({"id":"i","type":1,"data":"d","id":"j"})"_ba;
    QTest::newRow("escapes") << R"({"id":"a\"b\\c\u00e9","type":1,"data":"d\/e"})"_ba;
    QTest::newRow("escaped slash") << R"({"id":"i","type":1,"data":"v1.a\/b"})"_ba;
    QTest::newRow("not ASCII") << "{\"id\":\"caf\xc3\xa9\",\"type\":1,\"data\":\"d\"}"_ba;
    QTest::newRow("no data") << R"({"id":"i","type":1})"_ba;
    QTest::newRow("id not a text") << R"({"id":1,"type":1,"data":"d"})"_ba;
    QTest::newRow("type not a number") << R"({"id":"i","type":"1","data":"d"})"_ba;
    QTest::newRow("type not whole") << R"({"id":"i","type":1.5,"data":"d"})"_ba;
    QTest::newRow("null data") << R"({"id":"i","type":1,"data":null})"_ba;
    QTest::newRow("favorite not a flag") << R"({"id":"i","type":1,"data":"d","favorite":1})"_ba;
    QTest::newRow("leading zero") << R"({"id":"i","type":01,"data":"d"})"_ba;
    QTest::newRow("literal run on") << R"({"id":"i","type":1,"data":"d","favorite":truex})"_ba;
    QTest::newRow("control character") << "{\"id\":\"a\tb\",\"type\":1,\"data\":\"d\"}"_ba;
    QTest::newRow("cut short") << R"({"id":"i","type":1,"data":"d")"_ba;
    QTest::newRow("trailing comma") << R"({"id":"i","type":1,"data":"d",})"_ba;
    QTest::newRow("text after") << R"({"id":"i","type":1,"data":"d"} x)"_ba;
    // 64 zero bytes, the way a page that has been given back reads.
    QTest::newRow("zeros, as a page given back") << QByteArray(64, '\0');
}

void TestVaultDecrypt::itemRecordsReadAsStrictly()
{
    QFETCH(QByteArray, text);
    std::optional<RawItem> strict;
    // A refusal by either reader leaves its optional empty, so refusals can be compared like
    // values.
    try {
        strict = decodeRecord<RawItem>(text);
    } catch (const DecodingError&) {
    }
    std::optional<RawItem> read;
    try {
        read = RawItems::read(text);
    } catch (const DecodingError&) {
    }
    QCOMPARE(read.has_value(), strict.has_value());
    if (strict) {
        // The ids are compared on their own first, so a mismatch prints them; then the whole
        // records are compared.
        QCOMPARE(read->id, strict->id);
        QVERIFY(*read == *strict);
    }
}

// Runs the tests without a GUI application. The moc file must be included because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestVaultDecrypt)
#include "tst_vaultdecrypt.moc"
