#include "core/crypto/ASN1.h"
#include "core/crypto/VaultCrypto.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;

namespace {

QByteArray hex(const char* digits)
{
    return QByteArray::fromHex(digits);
}

template <typename Fn> QString errorOf(Fn&& fn)
{
    try {
        fn();
    } catch (const VaultCryptoError& e) {
        return e.message;
    } catch (...) {
        return QStringLiteral("<other exception>");
    }
    return QString();
}

// Runs the openssl command line; returns its exit code.
int openssl(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000)) {
        return -1;
    }
    if (output != nullptr) {
        *output = process.readAllStandardOutput();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TestRsaKeys : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void generatedPublicKeyLayout();
    void generatedPairLoadsInOpenssl();
    void generatedPairsDiffer();
    void privateKeyOpensOnlyWithUserKey();

    void secKey_data();
    void secKey();

    void unwrapsWhatOpensslWraps_data();
    void unwrapsWhatOpensslWraps();
    void unwrapGivesNothing_data();
    void unwrapGivesNothing();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray readFile(const QString& name) const;
    void writeFile(const QString& name, const QByteArray& bytes) const;
    // "rsa1." + base64 of the collection key wrapped by openssl under the public key file.
    QString wrapWithOpenssl(const QString& publicKeyFile, const QByteArray& collectionKey,
                            const QStringList& options) const;

    QTemporaryDir m_dir;
    QByteArray m_userKey;
    VaultCrypto::KeyPair m_pair;
    QByteArray m_spki;
    QByteArray m_pkcs8;
    QByteArray m_privatePkcs1;
    QByteArray m_publicPkcs1;
    QByteArray m_opensslPkcs8;
};

QByteArray TestRsaKeys::readFile(const QString& name) const
{
    QFile file(path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestRsaKeys::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QString TestRsaKeys::wrapWithOpenssl(const QString& publicKeyFile, const QByteArray& collectionKey,
                                     const QStringList& options) const
{
    writeFile(QStringLiteral("collection.key"), collectionKey);
    QStringList arguments{
        QStringLiteral("pkeyutl"),  QStringLiteral("-encrypt"), QStringLiteral("-pubin"),
        QStringLiteral("-keyform"), QStringLiteral("DER"),      QStringLiteral("-inkey"),
        path(publicKeyFile),        QStringLiteral("-in"),      path("collection.key"),
        QStringLiteral("-out"),     path("wrapped.bin")};
    for (const QString& option : options) {
        arguments << QStringLiteral("-pkeyopt") << option;
    }
    if (openssl(arguments) != 0) {
        return QStringLiteral("<openssl failed>");
    }
    return QStringLiteral("rsa1.") + QString::fromLatin1(readFile("wrapped.bin").toBase64());
}

void TestRsaKeys::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_userKey = VaultCrypto::randomBytes(32);
    m_pair = VaultCrypto::generateKeyPair(m_userKey);
    m_spki = VaultCrypto::fromBase64(m_pair.publicKey).value_or(QByteArray());
    m_pkcs8 = VaultCrypto::decrypt(m_userKey, m_pair.protectedPrivateKey);
    m_privatePkcs1 = ASN1::pkcs8ToPkcs1(m_pkcs8);
    // The PKCS #1 public key is the BIT STRING's content after its unused-bits byte.
    const QList<ASN1::Element> fields = ASN1::children(ASN1::children(m_spki).value(0).content);
    QCOMPARE(fields.size(), 2);
    m_publicPkcs1 = fields.at(1).content.sliced(1);
    writeFile(QStringLiteral("ours.spki.der"), m_spki);
    writeFile(QStringLiteral("ours.pkcs8.der"), m_pkcs8);

    // A key pair made by openssl itself: its private key as PKCS #8, its public key as SPKI.
    QCOMPARE(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                      "-outform", "DER", "-out", path("theirs.der")}),
             0);
    QCOMPARE(openssl({"pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in", path("theirs.der"),
                      "-outform", "DER", "-out", path("theirs.pkcs8.der")}),
             0);
    QCOMPARE(openssl({"pkey", "-inform", "DER", "-in", path("theirs.pkcs8.der"), "-pubout",
                      "-outform", "DER", "-out", path("theirs.spki.der")}),
             0);
    m_opensslPkcs8 = readFile(QStringLiteral("theirs.pkcs8.der"));
    QVERIFY(!m_opensslPkcs8.isEmpty());
}

void TestRsaKeys::generatedPublicKeyLayout()
{
    QCOMPARE(m_spki.first(24).toHex(), QByteArray("30820122300d06092a864886f70d0101010500038201"
                                                  "0f00"));
    QCOMPARE(m_spki.size(), 294);
    QCOMPARE(ASN1::pkcs1ToSpki(m_publicPkcs1), m_spki);
    QCOMPARE(m_pkcs8.first(3).toHex(), QByteArray("308204"));
    QCOMPARE(m_pkcs8.sliced(4, 3 + 15).toHex(), QByteArray("020100300d06092a864886f70d0101010500"));
}

void TestRsaKeys::generatedPairLoadsInOpenssl()
{
    QByteArray text;
    QCOMPARE(openssl({"pkey", "-inform", "DER", "-in", path("ours.pkcs8.der"), "-check", "-noout",
                      "-text"},
                     &text),
             0);
    QVERIFY(text.contains("2048 bit"));
    QVERIFY(text.contains("publicExponent: 65537"));
    // The published public key is the private key's own.
    QCOMPARE(openssl({"pkey", "-inform", "DER", "-in", path("ours.pkcs8.der"), "-pubout",
                      "-outform", "DER", "-out", path("ours.derived.spki.der")}),
             0);
    QCOMPARE(readFile(QStringLiteral("ours.derived.spki.der")), m_spki);
    QCOMPARE(openssl({"pkey", "-pubin", "-inform", "DER", "-in", path("ours.spki.der"), "-noout"}),
             0);
    // The inner PKCS #1 forms load as such too.
    writeFile(QStringLiteral("ours.pkcs1.der"), m_privatePkcs1);
    QCOMPARE(openssl({"rsa", "-inform", "DER", "-in", path("ours.pkcs1.der"), "-check", "-noout"}),
             0);
    writeFile(QStringLiteral("ours.pub.pkcs1.der"), m_publicPkcs1);
    QCOMPARE(openssl({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in",
                      path("ours.pub.pkcs1.der"), "-noout"}),
             0);
}

void TestRsaKeys::generatedPairsDiffer()
{
    const VaultCrypto::KeyPair other = VaultCrypto::generateKeyPair(m_userKey);
    QVERIFY(other.publicKey != m_pair.publicKey);
    QVERIFY(other.protectedPrivateKey != m_pair.protectedPrivateKey);
}

void TestRsaKeys::privateKeyOpensOnlyWithUserKey()
{
    QVERIFY(m_pair.protectedPrivateKey.startsWith(QLatin1String("v1.")));
    QVERIFY_THROWS_EXCEPTION(CipherError, VaultCrypto::decrypt(VaultCrypto::randomBytes(32),
                                                               m_pair.protectedPrivateKey));
    QVERIFY_THROWS_EXCEPTION(CipherError, VaultCrypto::generateKeyPair(QByteArray(5, 'k')));
}

void TestRsaKeys::secKey_data()
{
    QTest::addColumn<QByteArray>("der");
    QTest::addColumn<bool>("privateClass");
    QTest::addColumn<QString>("error");
    const QString invalid = QStringLiteral("Clé RSA invalide");
    QTest::newRow("private PKCS#1") << m_privatePkcs1 << true << QString();
    QTest::newRow("public PKCS#1") << m_publicPkcs1 << false << QString();
    QTest::newRow("openssl's private key")
        << ASN1::pkcs8ToPkcs1(m_opensslPkcs8) << true << QString();
    QTest::newRow("public key as a private one") << m_publicPkcs1 << true << invalid;
    QTest::newRow("empty") << QByteArray() << true << invalid;
    QTest::newRow("empty public") << QByteArray() << false << invalid;
    QTest::newRow("noise") << QByteArray(600, '\x33') << true << invalid;
    QTest::newRow("private key cut short") << m_privatePkcs1.chopped(1) << true << invalid;
    QTest::newRow("public key cut short") << m_publicPkcs1.chopped(1) << false << invalid;
    QTest::newRow("private key with a byte after it") << m_privatePkcs1 + '\0' << true << invalid;
    QTest::newRow("a SubjectPublicKeyInfo") << m_spki << false << invalid;
    QTest::newRow("a PKCS#8 private key") << m_pkcs8 << true << invalid;
    QTest::newRow("a PEM text") << QByteArray("-----BEGIN RSA PRIVATE KEY-----\n") << true
                                << invalid;
    QTest::newRow("empty sequence") << hex("3000") << true << invalid;
}

void TestRsaKeys::secKey()
{
    QFETCH(QByteArray, der);
    QFETCH(bool, privateClass);
    QFETCH(QString, error);
    const auto keyClass =
        privateClass ? VaultCrypto::KeyClass::Private : VaultCrypto::KeyClass::Public;
    QCOMPARE(errorOf([&] { QCOMPARE(VaultCrypto::secKey(der, keyClass).keyClass(), keyClass); }),
             error);
}

void TestRsaKeys::unwrapsWhatOpensslWraps_data()
{
    QTest::addColumn<QString>("publicKeyFile");
    QTest::addColumn<QByteArray>("pkcs8");
    QTest::addColumn<QByteArray>("collectionKey");
    QTest::newRow("our key pair") << "ours.spki.der" << m_pkcs8 << VaultCrypto::randomBytes(32);
    QTest::newRow("openssl's key pair")
        << "theirs.spki.der" << m_opensslPkcs8 << VaultCrypto::randomBytes(32);
}

void TestRsaKeys::unwrapsWhatOpensslWraps()
{
    QFETCH(QString, publicKeyFile);
    QFETCH(QByteArray, pkcs8);
    QFETCH(QByteArray, collectionKey);
    const QString wrapped =
        wrapWithOpenssl(publicKeyFile, collectionKey,
                        {"rsa_padding_mode:oaep", "rsa_oaep_md:sha256", "rsa_mgf1_md:sha256"});
    // The road an unlock takes: PKCS #8 to PKCS #1 to the key store, then unwrapping.
    const VaultCrypto::RsaKey privateKey =
        VaultCrypto::secKey(ASN1::pkcs8ToPkcs1(pkcs8), VaultCrypto::KeyClass::Private);
    QCOMPARE(VaultCrypto::unwrapCollectionKey(wrapped, privateKey), collectionKey);
}

void TestRsaKeys::unwrapGivesNothing_data()
{
    QTest::addColumn<QString>("wrapped");
    QTest::addColumn<bool>("withKey");
    const QByteArray collectionKey = VaultCrypto::randomBytes(32);
    const QStringList oaep256{"rsa_padding_mode:oaep", "rsa_oaep_md:sha256", "rsa_mgf1_md:sha256"};
    const QString good = wrapWithOpenssl(QStringLiteral("ours.spki.der"), collectionKey, oaep256);
    const QString body = good.mid(5);
    QTest::newRow("no private key") << good << false;
    QTest::newRow("prefix without the dot") << "rsa1" + body << true;
    QTest::newRow("prefix in capitals") << "RSA1." + body << true;
    QTest::newRow("other version") << "rsa2." + body << true;
    QTest::newRow("encrypted-string form") << "v1." + body << true;
    QTest::newRow("nothing after the prefix") << "rsa1." << true;
    QTest::newRow("not base64") << "rsa1.@@@@" << true;
    QTest::newRow("base64 with a line break")
        << "rsa1." + body.left(8) + "\n" + body.mid(8) << true;
    QTest::newRow("noise") << "rsa1." + QString::fromLatin1(QByteArray(256, 'n').toBase64())
                           << true;
    QTest::newRow("cut short") << "rsa1." +
                                      QString::fromLatin1(
                                          VaultCrypto::fromBase64(body)->chopped(1).toBase64())
                               << true;
    QTest::newRow("wrapped for another key")
        << wrapWithOpenssl(QStringLiteral("theirs.spki.der"), collectionKey, oaep256) << true;
    QTest::newRow("OAEP with SHA-1") << wrapWithOpenssl(QStringLiteral("ours.spki.der"),
                                                        collectionKey, {"rsa_padding_mode:oaep"})
                                     << true;
    QTest::newRow("OAEP with an SHA-1 mask")
        << wrapWithOpenssl(QStringLiteral("ours.spki.der"), collectionKey,
                           {"rsa_padding_mode:oaep", "rsa_oaep_md:sha256", "rsa_mgf1_md:sha1"})
        << true;
    QTest::newRow("PKCS#1 v1.5 padding")
        << wrapWithOpenssl(QStringLiteral("ours.spki.der"), collectionKey,
                           {"rsa_padding_mode:pkcs1"})
        << true;
    // Collection keys are AES-256 keys: a shorter or longer one is no key at all, never an
    // AES-128 or AES-192 key.
    for (const int size : {16, 24, 31, 33, 64}) {
        QTest::addRow("a %d-byte key", size)
            << wrapWithOpenssl(QStringLiteral("ours.spki.der"), VaultCrypto::randomBytes(size),
                               oaep256)
            << true;
    }
}

void TestRsaKeys::unwrapGivesNothing()
{
    QFETCH(QString, wrapped);
    QFETCH(bool, withKey);
    std::optional<VaultCrypto::RsaKey> key;
    if (withKey) {
        key = VaultCrypto::secKey(m_privatePkcs1, VaultCrypto::KeyClass::Private);
    }
    QCOMPARE(VaultCrypto::unwrapCollectionKey(wrapped, key), std::nullopt);
}

QTEST_GUILESS_MAIN(TestRsaKeys)
#include "tst_rsakeys.moc"
