/*
 * Tests the JSON records: the user profile, the server configuration, the sync answer and the
 * authentication answers, each decoded from bytes and most of them encoded back. Data functions
 * build inputs with js, which turns single quotes into double quotes, and withMember, which sets
 * one member of an object. Test functions either compare the decoded record with an expected one
 * or catch DecodingError and compare its path. A path names the failing member with dots and
 * zero-based indexes, such as items[1].data, and is empty when the whole document is refused. The
 * rows cover lenient and strict fields, round trips, the set of keys written, strict JSON grammar,
 * and agreement between the piece-by-piece sync reader and decodeRecord of the whole text.
 */
#include "core/json/DecodingError.h"
#include "core/json/JSON.h"
#include "core/json/RecordCodec.h"
#include "core/records/AuthResponses.h"
#include "core/records/Profile.h"
#include "core/records/ServerConfig.h"
#include "core/records/SyncResponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <functional>

using namespace ostrel;

// Declaring the records as metatypes lets them serve as QFETCH column types.
Q_DECLARE_METATYPE(ostrel::Profile)
Q_DECLARE_METATYPE(ostrel::ServerConfig)

namespace ostrel {
// QCOMPARE finds these overloads in the records' namespace and prints both sides of a failed
// comparison as their encoded JSON; qstrdup allocates the copy that QTest then frees.
char* toString(const Profile& profile)
{
    return qstrdup(profile.encoded().constData());
}
char* toString(const ServerConfig& config)
{
    return qstrdup(config.encoded().constData());
}
} // namespace ostrel

namespace {

// Single quotes stand for double quotes, to keep the tables readable.
QByteArray js(const char* text)
{
    // Every single quote becomes a double quote, so no text written through js can hold a literal
    // single quote; backslash escapes pass through unchanged.
    return QByteArray(text).replace('\'', '"');
}

// Holds only the required members, id, email and kdf with iterations and salt; minimal() builds
// the same record.
const char* const minimalProfile =
    "{'id':'u1','email':'a@b.c','kdf':{'iterations':600000,'salt':'c2FsdA=='}}";

Profile minimal()
{
    Profile p;
    p.id = "u1";
    p.email = "a@b.c";
    p.kdf.iterations = 600000;
    p.kdf.salt = "c2FsdA==";
    return p;
}

// Sets every optional field, with a non-ASCII name, so that its encoding writes 13 members and 3
// preferences, as profileFileFormat checks.
Profile full()
{
    Profile p = minimal();
    p.name = QString::fromUtf8("Zo\xC3\xA9");
    p.isAdmin = true;
    p.hasMasterPassword = false;
    p.kdf.algorithm = "pbkdf2-sha256";
    p.protectedUserKey = "v1.abc";
    p.publicKey = "MIIB/+==";
    p.protectedPrivateKey = "v1.def";
    p.preferences.theme = "dark";
    p.preferences.accent = "#12ab34";
    p.preferences.language = "de";
    p.avatar = "data:image/png;base64,iVBO/w==";
    p.hasRecoveryKey = true;
    p.revisionDate = "2026-12-15T08:00:00Z";
    return p;
}

// Parses the base object, then sets key to value and replaces any member of that name. The value
// is wrapped in brackets and taken from the array, so scalars such as 5, 'dark' or null parse as
// well. The result is written compactly by Qt's own JSON writer.
QByteArray withMember(const char* json, const char* key, const char* value)
{
    QJsonObject object = QJsonDocument::fromJson(js(json)).object();
    object.insert(QLatin1String(key), QJsonDocument::fromJson("[" + js(value) + "]").array().at(0));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Holds only the profile and revisionDate, the two members whose absence the failure rows below
// reject.
const char* const minimalSync =
    "{'profile':{'id':'u1','email':'a@b.c','kdf':{'iterations':1,'salt':'AA=='}},"
    "'revisionDate':'r1'}";

} // namespace

// QTest runs the private slots in declaration order, and each _data slot fills the rows of the
// slot of the same name.
class TestRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesProfile_data();
    void decodesProfile();
    void rejectsProfile_data();
    void rejectsProfile();
    void profileFileFormat();
    void profileRoundTrips_data();
    void profileRoundTrips();
    void decodesServerConfig_data();
    void decodesServerConfig();
    void serverConfigSetting();
    void decodesSyncResponse_data();
    void decodesSyncResponse();
    void syncFailurePath_data();
    void syncFailurePath();
    void syncRoundTrips();
    void decodesAuthAnswers_data();
    void decodesAuthAnswers();
    void equalityCoversEveryField();
    void recordsReadOnlyStrictJson_data();
    void recordsReadOnlyStrictJson();
    void syncReadPieceByPieceAsWhole_data();
    void syncReadPieceByPieceAsWhole();
};

// Lenient members of the wrong type fall back to their defaults, unknown members are ignored, and
// preferences are all or nothing.
void TestRecords::decodesProfile_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Profile>("expected");

    QTest::newRow("only the required keys") << js(minimalProfile) << minimal();

    Profile prefs = minimal();
    prefs.preferences.accent = "#ffffff";
    QTest::newRow("partial preferences")
        << withMember(minimalProfile, "preferences", "{'accent':'#ffffff'}") << prefs;
    // One wrong member makes the whole strict preferences record fall back to nothing.
    QTest::newRow("preferences with a number as theme")
        << withMember(minimalProfile, "preferences", "{'theme':3,'accent':'#ffffff'}") << minimal();
    QTest::newRow("preferences not an object")
        << withMember(minimalProfile, "preferences", "'dark'") << minimal();

    // Lenient fields of the wrong type take their defaults.
    QTest::newRow("wrong-typed name") << withMember(minimalProfile, "name", "5") << minimal();
    QTest::newRow("wrong-typed isAdmin")
        << withMember(minimalProfile, "isAdmin", "'yes'") << minimal();
    QTest::newRow("null hasMasterPassword")
        << withMember(minimalProfile, "hasMasterPassword", "null") << minimal();
    QTest::newRow("number as hasRecoveryKey")
        << withMember(minimalProfile, "hasRecoveryKey", "1") << minimal();
    QTest::newRow("wrong-typed publicKey")
        << withMember(minimalProfile, "publicKey", "{}") << minimal();
    QTest::newRow("wrong-typed revisionDate")
        << withMember(minimalProfile, "revisionDate", "[]") << minimal();

    Profile noMaster = minimal();
    noMaster.hasMasterPassword = false;
    QTest::newRow("single sign-on account")
        << withMember(minimalProfile, "hasMasterPassword", "false") << noMaster;

    Profile algorithm = minimal();
    algorithm.kdf.algorithm = "x";
    QTest::newRow("kdf algorithm carried")
        << js("{'id':'u1','email':'a@b.c','kdf':{'algorithm':'x','iterations':600000,"
              "'salt':'c2FsdA=='},'unknown':[1,2]}")
        << algorithm;
    // 6e5 is a whole number written with an exponent, so it is read as 600000; 1.5 in
    // rejectsProfile is refused instead.
    QTest::newRow("iterations written as 6e5")
        << js("{'id':'u1','email':'a@b.c','kdf':{'iterations':6e5,'salt':'c2FsdA=='}}")
        << minimal();
    // Decoding full's own encoding must give full back.
    QTest::newRow("full") << full().encoded() << full();
}

void TestRecords::decodesProfile()
{
    QFETCH(QByteArray, json);
    QFETCH(Profile, expected);

    QCOMPARE(Profile::decode(json), expected);
}

// A missing or wrongly typed required member fails at its path, with a dot for nested members; a
// document that cannot be read as a JSON object fails with an empty path.
void TestRecords::rejectsProfile_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("path");

    QTest::newRow("no kdf") << js("{'id':'u1','email':'a@b.c'}") << "kdf";
    QTest::newRow("kdf without salt")
        << js("{'id':'u1','email':'a@b.c','kdf':{'iterations':1}}") << "kdf.salt";
    QTest::newRow("kdf not an object") << withMember(minimalProfile, "kdf", "'pbkdf2'") << "kdf";
    QTest::newRow("fractional iterations")
        << js("{'id':'u1','email':'a@b.c','kdf':{'iterations':1.5,'salt':'AA=='}}")
        << "kdf.iterations";
    // 1e19 is whole but too large for the iteration count, so it is refused at kdf.iterations
    // instead of being wrapped or clamped.
    QTest::newRow("iterations beyond 64 bits")
        << js("{'id':'u1','email':'a@b.c','kdf':{'iterations':1e19,'salt':'AA=='}}")
        << "kdf.iterations";
    // A number written as text is not converted: "1" fails at kdf.iterations.
    QTest::newRow("iterations as text")
        << js("{'id':'u1','email':'a@b.c','kdf':{'iterations':'1','salt':'AA=='}}")
        << "kdf.iterations";
    QTest::newRow("kdf algorithm wrong type")
        << js("{'id':'u1','email':'a@b.c','kdf':{'algorithm':1,'iterations':1,'salt':'AA=='}}")
        << "kdf.algorithm";
    QTest::newRow("no id") << js("{'email':'a@b.c','kdf':{'iterations':1,'salt':'AA=='}}") << "id";
    QTest::newRow("null email") << withMember(minimalProfile, "email", "null") << "email";
    QTest::newRow("numeric id") << withMember(minimalProfile, "id", "7") << "id";
    // An unpaired surrogate escape is no JSON text at all: the whole document is refused.
    QTest::newRow("lone surrogate in id") << withMember(minimalProfile, "id", "'\\ud800'") << "";
    QTest::newRow("not an object") << js("['u1']") << "";
    QTest::newRow("not JSON") << QByteArray("{\"id\":") << "";
    // The byte 0xFF never occurs in valid UTF-8, so the document is refused before any member is
    // read.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"id\":\"\xFF\"}") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

// QFAIL is reached only when decode returns; an exception other than DecodingError escapes the
// catch and fails the test through QTest.
void TestRecords::rejectsProfile()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, path);

    try {
        Profile::decode(json);
        QFAIL("decoded");
    } catch (const DecodingError& error) {
        QCOMPARE(error.path(), path);
    }
}

// The minimal encoding writes the lenient fields with their defaults (name, isAdmin,
// hasMasterPassword, hasRecoveryKey and empty preferences) and leaves out unset optionals such as
// publicKey and kdf.algorithm. keys() comes back sorted, which is why the lists are alphabetical.
void TestRecords::profileFileFormat()
{
    const QJsonObject written = QJsonDocument::fromJson(minimal().encoded()).object();
    QCOMPARE(written.keys(), QStringList({"email", "hasMasterPassword", "hasRecoveryKey", "id",
                                          "isAdmin", "kdf", "name", "preferences"}));
    QVERIFY(!written.contains("publicKey"));
    QCOMPARE(written.value("preferences").toObject(), QJsonObject());
    QCOMPARE(written.value("kdf").toObject().keys(), QStringList({"iterations", "salt"}));
    QCOMPARE(written.value("kdf").toObject().value("iterations").toInteger(), 600000);
    // The raw text must hold the integer form, not a double form such as 600000.0 or 6e5.
    QVERIFY(minimal().encoded().contains("\"iterations\":600000"));

    const QJsonObject everything = QJsonDocument::fromJson(full().encoded()).object();
    // 13 members are the 8 of the minimal profile plus protectedUserKey, publicKey,
    // protectedPrivateKey, avatar and revisionDate.
    QCOMPARE(everything.size(), 13);
    QCOMPARE(everything.value("preferences").toObject().size(), 3);
    QCOMPARE(everything.value("kdf").toObject().value("algorithm").toString(), "pbkdf2-sha256");
}

void TestRecords::profileRoundTrips_data()
{
    QTest::addColumn<Profile>("profile");

    QTest::newRow("minimal") << minimal();
    QTest::newRow("full") << full();
    Profile some = minimal();
    some.preferences.language = "es";
    some.protectedUserKey = "v1.x";
    // 9007199254740993 is 2^53 + 1, which has no exact double: the round trip passes only if the
    // integer never goes through a double.
    some.kdf.iterations = 9007199254740993; // beyond a double's exact range
    QTest::newRow("some") << some;
    // U+FEFF at the start of a text must survive as a character; only at the start of a document
    // is it skipped, as in the byte order mark row below.
    Profile bom = minimal();
    bom.name = QString(QChar(0xFEFF)) + "Zoe";
    bom.avatar = QString(QChar(0xFEFF));
    QTest::newRow("texts starting with U+FEFF") << bom;
}

void TestRecords::profileRoundTrips()
{
    QFETCH(Profile, profile);

    // The first comparison checks the values and the second that re-encoding gives the same bytes,
    // so the encoding is deterministic.
    const QByteArray file = profile.encoded();
    QCOMPARE(Profile::decode(file), profile);
    QCOMPARE(Profile::decode(file).encoded(), file);
}

// Every configuration field is lenient: a wrong type or a non-object sso or features gives the
// default, and the other fields keep theirs.
void TestRecords::decodesServerConfig_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<ServerConfig>("expected");

    QTest::newRow("empty object") << js("{}") << ServerConfig();
    QTest::newRow("sso not an object") << js("{'sso':true}") << ServerConfig();
    QTest::newRow("every field of the wrong type")
        << js("{'version':1,'setupRequired':'yes','localLoginEnabled':0,'sso':[],"
              "'features':'all','defaultLanguage':null}")
        << ServerConfig();

    ServerConfig noIcons;
    noIcons.features.icons = false;
    QTest::newRow("features with only icons off") << js("{'features':{'icons':false}}") << noIcons;

    ServerConfig sso;
    sso.sso.enabled = true;
    // Leniency applies member by member inside sso: the bad displayName takes its default while
    // enabled is kept. Profile preferences instead drop the whole record.
    QTest::newRow("sso name of the wrong type")
        << js("{'sso':{'enabled':true,'displayName':5}}") << sso;

    ServerConfig full;
    full.version = "1.4.2";
    full.setupRequired = true;
    full.localLoginEnabled = false;
    full.sso = SsoConfig{.enabled = true, .displayName = "Corp"};
    full.features = Features{.icons = false, .breachCheck = false, .passkeys = false};
    full.defaultLanguage = "en";
    QTest::newRow("every field")
        << js("{'version':'1.4.2','setupRequired':true,'localLoginEnabled':false,"
              "'sso':{'enabled':true,'displayName':'Corp'},'features':{'icons':false,"
              "'breachCheck':false,'passkeys':false},'defaultLanguage':'en','extra':1}")
        << full;
}

void TestRecords::decodesServerConfig()
{
    QFETCH(QByteArray, json);
    QFETCH(ServerConfig, expected);

    const ServerConfig config = ServerConfig::decode(json);
    QCOMPARE(config, expected);
    // Decoding the configuration's own encoding must give it back.
    QCOMPARE(ServerConfig::decode(config.encoded()), config);
}

// The default configuration writes every field, nested ones included. Decoding still throws when
// the top level is not an object or the text is not JSON.
void TestRecords::serverConfigSetting()
{
    const QJsonObject setting = QJsonDocument::fromJson(ServerConfig().encoded()).object();
    QCOMPARE(setting.keys(), QStringList({"defaultLanguage", "features", "localLoginEnabled",
                                          "setupRequired", "sso", "version"}));
    QCOMPARE(setting.value("sso").toObject().keys(), QStringList({"displayName", "enabled"}));
    QCOMPARE(setting.value("features").toObject().keys(),
             QStringList({"breachCheck", "icons", "passkeys"}));
    QVERIFY_THROWS_EXCEPTION(DecodingError, ServerConfig::decode("[]"));
    QVERIFY_THROWS_EXCEPTION(DecodingError, ServerConfig::decode("not json"));
}

// Lists are optional: absent or null gives an empty optional, while [] gives a present, empty
// list.
void TestRecords::decodesSyncResponse_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<std::function<bool(const SyncResponse&)>>("check");

    using Check = std::function<bool(const SyncResponse&)>;
    QTest::newRow("no lists") << js(minimalSync) << Check([](const SyncResponse& s) {
        return !s.folders && !s.collections && !s.items && s.revisionDate == "r1" &&
               s.profile.kdf.iterations == 1;
    });
    QTest::newRow("null lists") << withMember(minimalSync, "items", "null")
                                << Check([](const SyncResponse& s) { return !s.items; });
    QTest::newRow("empty lists") << withMember(withMember(minimalSync, "items", "[]"), "folders",
                                               "[]")
                                 << Check([](const SyncResponse& s) {
                                        return s.items->isEmpty() && s.folders->isEmpty();
                                    });
    // The size 5000000000 is above the 32-bit range and must be kept whole; the unknown member
    // future is ignored, and the absent collectionId stays empty.
    QTest::newRow("full item")
        << withMember(minimalSync, "items",
                      "[{'id':'i1','type':3,'folderId':'f1','favorite':true,'data':'v1.d',"
                      "'attachments':[{'id':'a1','meta':'v1.m','fileKey':'v1.k','size':"
                      "5000000000}],'updatedAt':'t','deletedAt':'t2','future':{}}]")
        << Check([](const SyncResponse& s) {
               const RawItem& i = s.items->at(0);
               return i.id == "i1" && i.type == 3 && i.folderId == "f1" && !i.collectionId &&
                      i.favorite == true && i.data == "v1.d" && i.updatedAt == "t" &&
                      i.deletedAt == "t2" && i.attachments->size() == 1 &&
                      i.attachments->at(0).size == 5000000000 &&
                      i.attachments->at(0).fileKey == "v1.k";
           });
    // Unset optional members of items, folders and collections stay empty, and an absent favorite
    // reads as not set.
    QTest::newRow("minimal item, folder and collection")
        << withMember(
               withMember(withMember(minimalSync, "items", "[{'id':'i1','type':9,'data':'v1.d'}]"),
                          "folders", "[{'id':'f1','name':'v1.n'}]"),
               "collections", "[{'id':'c1','name':'v1.c'}]")
        << Check([](const SyncResponse& s) {
               const RawItem& i = s.items->at(0);
               const RawCollection& c = s.collections->at(0);
               const RawFolder& f = s.folders->at(0);
               return i.type == 9 && !i.favorite && !i.attachments && !c.permission &&
                      !c.encryptedKey && f.name == "v1.n" && !f.parentId && !f.style;
           });
}

void TestRecords::decodesSyncResponse()
{
    QFETCH(QByteArray, json);
    QFETCH(std::function<bool(const SyncResponse&)>, check);

    QVERIFY(check(SyncResponse::decode(json)));
}

// Fields inside sync lists are strict: a wrong or missing one fails the whole answer.
// items[1].data shows that the index counts from 0 and that a valid element before it is no help.
void TestRecords::syncFailurePath_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("path");

    QTest::newRow("item without data")
        << withMember(minimalSync, "items",
                      "[{'id':'i0','type':1,'data':'v1.a'},{'id':'i1','type':1}]")
        << "items[1].data";
    QTest::newRow("item with text type")
        << withMember(minimalSync, "items", "[{'id':'i1','type':'1','data':'v1.a'}]")
        << "items[0].type";
    QTest::newRow("favorite as number")
        << withMember(minimalSync, "items", "[{'id':'i1','type':1,'data':'x','favorite':1}]")
        << "items[0].favorite";
    QTest::newRow("attachment without fileKey")
        << withMember(minimalSync, "items",
                      "[{'id':'i1','type':1,'data':'x','attachments':[{'id':'a','meta':'m'}]}]")
        << "items[0].attachments[0].fileKey";
    QTest::newRow("fractional size")
        << withMember(minimalSync, "items",
                      "[{'id':'i1','type':1,'data':'x','attachments':[{'id':'a','meta':'m',"
                      "'fileKey':'k','size':1.5}]}]")
        << "items[0].attachments[0].size";
    QTest::newRow("items not a list") << withMember(minimalSync, "items", "{}") << "items";
    QTest::newRow("item not an object") << withMember(minimalSync, "items", "['x']") << "items[0]";
    QTest::newRow("folder name null")
        << withMember(minimalSync, "folders", "[{'id':'f','name':null}]") << "folders[0].name";
    QTest::newRow("collection permission number")
        << withMember(minimalSync, "collections", "[{'id':'c','name':'n','permission':2}]")
        << "collections[0].permission";
    QTest::newRow("profile without email")
        << js("{'profile':{'id':'u','kdf':{'iterations':1,'salt':'AA=='}},'revisionDate':'r'}")
        << "profile.email";
    QTest::newRow("no revision date")
        << js("{'profile':{'id':'u','email':'e','kdf':{'iterations':1,'salt':'AA=='}}}")
        << "revisionDate";
}

void TestRecords::syncFailurePath()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, path);

    try {
        SyncResponse::decode(json);
        QFAIL("decoded");
    } catch (const DecodingError& error) {
        QCOMPARE(error.path(), path);
        // The message names the place, never a value from the answer.
        QVERIFY(!error.message().contains("v1."));
    }
}

// The braced initializers are positional in each raw record's member order, and {} leaves an
// optional member empty.
void TestRecords::syncRoundTrips()
{
    SyncResponse sync;
    sync.profile = full();
    sync.revisionDate = "r9";
    sync.folders = QList<RawFolder>{{"f1", "v1.n", "f0", "v1.s"}, {"f2", "v1.m", {}, {}}};
    sync.collections = QList<RawCollection>{{"c1", "v1.c", "edit", "rsa1.k"}};
    sync.items = QList<RawItem>{
        {"i1",
         1,
         "f1",
         {},
         true,
         "v1.d",
         QList<RawAttachment>{{"a1", "v1.m", "v1.k", 12}},
         "t",
         {}},
        {"i2", 4, {}, "c1", {}, "v1.e", {}, {}, "t3"},
    };
    const QByteArray body = sync.encoded();
    QCOMPARE(SyncResponse::decode(body), sync);
    // Empty optionals are left out of the encoding, not written as null.
    QVERIFY(!body.contains("\"collectionId\":null"));
}

// Each row pairs a JSON text with a decoder and whether decoding should succeed. A null profile in
// a token answer counts as absent, while a broken profile makes the whole answer fail.
void TestRecords::decodesAuthAnswers_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<std::function<void(const QByteArray&)>>("decode");
    QTest::addColumn<bool>("ok");

    using D = std::function<void(const QByteArray&)>;
    const D token = [](const QByteArray& j) {
        const TokenResponse t = TokenResponse::decode(j);
        QVERIFY(!t.accessToken.isEmpty());
    };
    const D prelogin = [](const QByteArray& j) {
        PreloginResponse::decode(j);
    };
    const D revision = [](const QByteArray& j) {
        RevisionResponse::decode(j);
    };
    const D recoverStart = [](const QByteArray& j) {
        RecoverStartResponse::decode(j);
    };
    const D recoverFinish = [](const QByteArray& j) {
        RecoverFinishResponse::decode(j);
    };

    QTest::newRow("token only") << js("{'accessToken':'a'}") << token << true;
    QTest::newRow("token with profile")
        << (QByteArray("{\"accessToken\":\"a\",\"refreshToken\":\"r\",\"profile\":") +
            minimal().encoded() + "}")
        << token << true;
    QTest::newRow("token with broken profile")
        << js("{'accessToken':'a','profile':{'id':'u'}}") << token << false;
    QTest::newRow("token with null profile")
        << js("{'accessToken':'a','profile':null}") << token << true;
    QTest::newRow("token refresh wrong type")
        << js("{'accessToken':'a','refreshToken':1}") << token << false;
    QTest::newRow("no access token") << js("{'refreshToken':'r'}") << token << false;
    QTest::newRow("prelogin") << js("{'iterations':600000,'salt':'AA=='}") << prelogin << true;
    QTest::newRow("prelogin without salt") << js("{'iterations':600000}") << prelogin << false;
    QTest::newRow("revision") << js("{'revisionDate':'r'}") << revision << true;
    QTest::newRow("revision missing") << js("{}") << revision << false;
    QTest::newRow("recover start")
        << js("{'recoveryProtectedUserKey':'v1.x'}") << recoverStart << true;
    QTest::newRow("recover start missing") << js("{}") << recoverStart << false;
    QTest::newRow("recover finish empty") << js("{}") << recoverFinish << true;
    QTest::newRow("recover finish reconnect text")
        << js("{'reconnect':'yes'}") << recoverFinish << false;
    QTest::newRow("recover finish broken profile")
        << js("{'profile':{}}") << recoverFinish << false;
}

// decoded becomes true only when the decoder returns. A failing QVERIFY inside the token decoder
// records the failure and leaves only the lambda.
void TestRecords::decodesAuthAnswers()
{
    QFETCH(QByteArray, json);
    QFETCH(std::function<void(const QByteArray&)>, decode);
    QFETCH(bool, ok);

    bool decoded = false;
    try {
        decode(json);
        decoded = true;
    } catch (const DecodingError&) {
    }
    QCOMPARE(decoded, ok);
}

// Each of the 17 changes is applied to a fresh full(). publicKey is set to an empty text rather
// than reset, so an empty value must differ from the full one.
void TestRecords::equalityCoversEveryField()
{
    // Changing any one field of a profile makes it unequal: the session state relies on it.
    const std::vector<std::function<void(Profile&)>> changes = {
        [](Profile& p) { p.id += "x"; },
        [](Profile& p) { p.email += "x"; },
        [](Profile& p) { p.name += "x"; },
        [](Profile& p) { p.isAdmin = !p.isAdmin; },
        [](Profile& p) { p.hasMasterPassword = !p.hasMasterPassword; },
        [](Profile& p) { p.kdf.iterations++; },
        [](Profile& p) { p.kdf.salt += "x"; },
        [](Profile& p) { p.kdf.algorithm.reset(); },
        [](Profile& p) { p.protectedUserKey.reset(); },
        [](Profile& p) { p.publicKey = ""; },
        [](Profile& p) { p.protectedPrivateKey.reset(); },
        [](Profile& p) { p.preferences.theme.reset(); },
        [](Profile& p) { p.preferences.accent = "#000000"; },
        [](Profile& p) { p.preferences.language.reset(); },
        [](Profile& p) { p.avatar.reset(); },
        [](Profile& p) { p.hasRecoveryKey = !p.hasRecoveryKey; },
        [](Profile& p) { p.revisionDate.reset(); },
    };
    for (const auto& change : changes) {
        Profile changed = full();
        change(changed);
        QVERIFY(!(changed == full()));
    }
    // Two separately built full() values must compare equal, so equality compares values, not
    // identity.
    QCOMPARE(full(), full());

    ServerConfig a;
    ServerConfig b;
    // Two default configurations are equal, and changing a single nested field, in features or
    // sso, breaks equality.
    QCOMPARE(a, b);
    b.features.passkeys = false;
    QVERIFY(!(a == b));
    b = a;
    b.sso.displayName = "Other";
    QVERIFY(!(a == b));
}

// Each row holds text outside the standard JSON grammar: a raw control character in a string, an
// escape other than the defined ones, a number ending in a point or with a leading zero, or a
// trailing comma.
void TestRecords::recordsReadOnlyStrictJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<std::function<void(const QByteArray&)>>("decode");

    // Each would decode after a lenient parser had quietly changed it: an id or a text read
    // otherwise than it was written, a number the standard grammar does not have.
    const std::function<void(const QByteArray&)> profile = [](const QByteArray& j) {
        Profile::decode(j);
    };
    const std::function<void(const QByteArray&)> sync = [](const QByteArray& j) {
        SyncResponse::decode(j);
    };
    const std::function<void(const QByteArray&)> config = [](const QByteArray& j) {
        ServerConfig::decode(j);
    };
    const std::function<void(const QByteArray&)> token = [](const QByteArray& j) {
        TokenResponse::decode(j);
    };
    const std::function<void(const QByteArray&)> prelogin = [](const QByteArray& j) {
        PreloginResponse::decode(j);
    };
    QTest::newRow("raw TAB in a text")
        << js("{'id':'u\t1','email':'a@b.c','kdf':{'iterations':1,'salt':'AA=='}}") << profile;
    QTest::newRow("unknown escape in a text")
        << js("{'id':'a\\qb','email':'a@b.c','kdf':{'iterations':1,'salt':'AA=='}}") << profile;
    QTest::newRow("number ending in a point")
        << js("{'id':'u1','email':'a@b.c','kdf':{'iterations':600000.,'salt':'AA=='}}") << profile;
    QTest::newRow("number with a leading zero")
        << js("{'id':'u1','email':'a@b.c','kdf':{'iterations':0600000,'salt':'AA=='}}") << profile;
    QTest::newRow("raw line feed in an item id")
        << js("{'profile':{'id':'u1','email':'a@b.c','kdf':{'iterations':1,'salt':'AA=='}},"
              "'items':[{'id':'i\n1','type':1,'data':'v1.a'}],'revisionDate':'r1'}")
        << sync;
    QTest::newRow("unknown escape in an item id")
        << js("{'profile':{'id':'u1','email':'a@b.c','kdf':{'iterations':1,'salt':'AA=='}},"
              "'items':[{'id':'i\\x1','type':1,'data':'v1.a'}],'revisionDate':'r1'}")
        << sync;
    QTest::newRow("configuration with a trailing comma") << js("{'version':'1.0',}") << config;
    QTest::newRow("token with an unknown escape") << js("{'accessToken':'a\\qb'}") << token;
    QTest::newRow("prelogin with 600000.")
        << js("{'iterations':600000.,'salt':'AA=='}") << prelogin;
}

// Besides each decoder, the project's JSON::parse must refuse the same text, so the parser and the
// decoders agree on the grammar.
void TestRecords::recordsReadOnlyStrictJson()
{
    QFETCH(QByteArray, json);
    QFETCH(std::function<void(const QByteArray&)>, decode);
    try {
        decode(json);
        QFAIL("decoded");
    } catch (const DecodingError& error) {
        // The whole document is refused, as the decoder refuses it, before any field is read.
        QCOMPARE(error.path(), QString());
    }
    // The same text is no JSON for the project's parser either.
    QVERIFY_THROWS_EXCEPTION(DecodingError, JSON::parse(json));
}

// The sync answer is read member by member and element by element; the same text read as one
// document must give the same answer, or fail alike.
void TestRecords::syncReadPieceByPieceAsWhole_data()
{
    // The profile's iterations value is 2^53 + 1, so any reading that went through a double would
    // change it and the two results would differ. The sync helper places the given members between
    // the profile and revisionDate.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");

    const QByteArray profile = js("'profile':{'id':'u1','email':'a@b.c','kdf':{'iterations':"
                                  "9007199254740993,'salt':'AA=='}}");
    const auto sync = [&profile](const char* members) {
        return "{" + profile + "," + js(members) + js(",'revisionDate':'r1'}");
    };
    const char* const item = "{'id':'i1','type':1,'data':'v1.a'}";
    const QByteArray items = "'items':[" + QByteArray(item) + "," + item + "]";

    QTest::newRow("lists of each kind")
        << sync("'folders':[{'id':'f','name':'n'}],'collections':[{'id':'c','name':'n'}],"
                "'items':[{'id':'i1','type':1,'data':'v1.a','attachments':[{'id':'a','meta':"
                "'m','fileKey':'k','size':5000000000}]}]")
        << true;
    QTest::newRow("spaces everywhere")
        << js(" \n{ 'profile' :{'id':'u1','email':'a@b.c','kdf':{'iterations':1,'salt':'AA=='}}"
              " , 'items' : [ { 'id' : 'i1' , 'type' : 1 , 'data' : 'v1.a' } ,\t{'id':'i2',"
              "'type':2,'data':'v1.b'} ] ,\r\n'revisionDate':'r1' } \n")
        << true;
    // The three UTF-8 byte order mark bytes before the document are accepted by both readings.
    QTest::newRow("byte order mark first") << "\xEF\xBB\xBF" + sync("'items':[]") << true;
    QTest::newRow("empty lists") << sync("'items':[],'folders':[ ]") << true;
    QTest::newRow("null lists") << sync("'items':null,'folders':null") << true;
    // The member name is written with the escape for "i", so it must be read as items after
    // unescaping.
    QTest::newRow("a list named with an escape") << sync("'\\u0069tems':[{'id':'i','type':1,"
                                                         "'data':'x'}]")
                                                 << true;
    // Brackets, braces and escaped quotes inside texts must not be taken as structure; an escaped
    // backslash before a quote still lets the quote close the text.
    QTest::newRow("brackets and quotes inside texts")
        << sync("'items':[{'id':'i]}\\\\','type':1,'data':'v1.\\\"[{'}],"
                "'future':{'a':['}',{'b':'\\\"]'}]}")
        << true;
    // When a member repeats, the later one decides: an earlier list, null or wrong value is
    // replaced, while a wrong value after a list fails.
    QTest::newRow("a list twice: the later") << sync((items + ",'items':[]").constData()) << true;
    QTest::newRow("a list then null") << sync((items + ",'items':null").constData()) << true;
    QTest::newRow("null then a list") << sync(("'items':null," + items).constData()) << true;
    QTest::newRow("a wrong value then a list")
        << sync(("'items':{'x':1}," + items).constData()) << true;
    // The second profile, with id u2, replaces the first, and the answer stays valid.
    QTest::newRow("the profile twice")
        << sync("'profile':{'id':'u2','email':'e','kdf':{'iterations':2,'salt':'AA=='}}") << true;
    QTest::newRow("unknown members of every kind")
        << sync("'a':1,'b':'t','c':[1,[2,{'d':null}]],'e':{'f':[]},'g':true,'h':-0.5e3") << true;

    QTest::newRow("a list then a wrong value")
        << sync((items + ",'items':{'x':1}").constData()) << false;
    QTest::newRow("a comma after the last element")
        << sync(("'items':[" + QByteArray(item) + ",]").constData()) << false;
    QTest::newRow("a comma first") << sync("'items':[,{'id':'i','type':1,'data':'x'}]") << false;
    QTest::newRow("no comma between elements")
        << sync(("'items':[" + QByteArray(item) + " " + item + "]").constData()) << false;
    QTest::newRow("no comma between numbers") << sync("'c':[1 2]") << false;
    QTest::newRow("an element that is no record") << sync("'items':[1]") << false;
    QTest::newRow("an element cut short") << js("{'items':[{'id':'i','type':1,'data':'x'") << false;
    QTest::newRow("a list cut short") << js("{'items':[") << false;
    // chopped(1) drops the closing brace, so the object is never closed.
    QTest::newRow("an unclosed answer") << sync("'x':1").chopped(1) << false;
    QTest::newRow("text after the answer") << sync("'x':1") + "{}" << false;
    QTest::newRow("a comma after the last member") << sync("'x':1").chopped(1) + ",}" << false;
    QTest::newRow("a member without a value") << js("{'items':}") << false;
    QTest::newRow("a member without a colon") << js("{'items' []}") << false;
    QTest::newRow("a member name that is no text") << js("{items:[]}") << false;
    QTest::newRow("a closing bracket of the wrong kind")
        << sync("'items':[{'id':'i','type':1,'data':'x']]") << false;
    QTest::newRow("a raw control character in an element")
        << sync("'items':[{'id':'i\x01','type':1,'data':'x'}]") << false;
    QTest::newRow("invalid UTF-8 in an element")
        << sync("'items':[{'id':'\xC0\x80','type':1,'data':'x'}]") << false;
    // 1030 nested arrays inside an unknown member must be refused by both readings, even though
    // the member is otherwise ignored.
    QTest::newRow("nesting too deep in an element")
        << sync(("'items':[{'id':'i','type':1,'data':'x','deep':" + QByteArray(1030, '[') +
                 QByteArray(1030, ']') + "}]")
                    .constData())
        << false;
    QTest::newRow("an array at the top") << js("[{'items':[]}]") << false;
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("only spaces") << QByteArray("  ") << false;
}

// decodeRecord reads the whole text as one document. When it succeeds, the piece-by-piece decode
// must give an equal answer; when it fails, that decode must throw too.
void TestRecords::syncReadPieceByPieceAsWhole()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);

    std::optional<SyncResponse> whole;
    try {
        whole = decodeRecord<SyncResponse>(json);
    } catch (const DecodingError&) {
    }
    QCOMPARE(whole.has_value(), valid);
    if (valid) {
        QCOMPARE(SyncResponse::decode(json), *whole);
    } else {
        QVERIFY_THROWS_EXCEPTION(DecodingError, SyncResponse::decode(json));
    }
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
