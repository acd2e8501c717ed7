// Decrypting a whole sync answer of 10,000 and 100,000 items (logins, notes, cards and identities,
// some with attachments, in folders and in shared collections whose keys are RSA-wrapped), the
// way an unlock or a sync does it.
//
// Measured in the same run, in alternating order: Vault::decrypt, and a lean reference that does
// only the unavoidable work on the same decoded answer, flat on all cores (LeanReference.h:
// simdjson, OpenSSL's AES-GCM and RSA, and the same sort by name).
// Goals: ratio (decrypt / reference with its sort) <= 1.5; resident memory of the held result
// <= 1.5 KB per listed item; the main thread blocked ~0 while a background task decrypts.

#include "LeanReference.h"
#include "core/crypto/ASN1.h"
#include "core/crypto/VaultCrypto.h"
#include "core/records/SyncResponse.h"
#include "platform/Heap.h"
#include "session/Background.h"
#include "session/Vault.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QThread>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <exception>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <random>
#include <time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ostrel {

class VaultTestAccess
{
public:
    using Decrypted = Vault::Decrypted;

    static Decrypted decrypt(const SyncResponse& response, const QByteArray& key,
                             const std::optional<VaultCrypto::RsaKey>& privateKey)
    {
        return Vault::decrypt(response, key, privateKey);
    }

    using Origins = Vault::ItemOrigins;
    static Decrypted decrypt(SyncResponse&& response, const QByteArray& key,
                             const std::optional<VaultCrypto::RsaKey>& privateKey, Origins* after)
    {
        return Vault::decrypt(std::move(response), key, privateKey, nullptr, after);
    }
};

} // namespace ostrel

using namespace ostrel;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Generated vaults -----------------------------------------------------------------------

const char* const kWords[] = {
    "Banque",   "assurance", "Électricité", "école",     "forum",      "mail",     "Zèbre",
    "impôts",   "travail",   "Crédit",      "santé",     "voyage",     "train",    "cloud",
    "serveur",  "routeur",   "Netflix",     "musique",   "photo",      "Ångström", "garage",
    "mutuelle", "CAF",       "poste",       "opérateur", "Fibre",      "jeux",     "bourse",
    "Épargne",  "cantine",   "club",        "sport",     "Öffentlich", "nuage",    "agenda",
    "réseau",   "Wiki",      "boutique",    "marché",    "ticket",     "loyer",    "Énergie",
    "eau",      "gaz",       "parking",     "vélo",      "auto",       "hôtel",
};

class Generator
{
public:
    explicit Generator(quint64 seed) : m_random(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    bool chance(int percent) { return below(100) < percent; }

    QString word() { return QString::fromUtf8(kWords[below(int(std::size(kWords)))]); }

    QString name(int serial)
    {
        QString text = word();
        if (chance(60)) {
            text += QLatin1Char(' ') + word();
        }
        return text + QStringLiteral(" %1").arg(serial);
    }

    QString token(int length, const char* alphabet)
    {
        const int size = int(qstrlen(alphabet));
        QString text;
        text.reserve(length);
        for (int i = 0; i < length; ++i) {
            text += QLatin1Char(alphabet[below(size)]);
        }
        return text;
    }

    // Record ids are UUIDs, as the server makes them.
    QString uuid()
    {
        static const char hex[] = "0123456789abcdef";
        return token(8, hex) + QLatin1Char('-') + token(4, hex) + QStringLiteral("-4") +
               token(3, hex) + QStringLiteral("-8") + token(3, hex) + QLatin1Char('-') +
               token(12, hex);
    }

    QString password() { return token(12 + below(13), kPasswordAlphabet); }
    QString digits(int length) { return token(length, "0123456789"); }
    QString lowerWord() { return token(4 + below(8), "abcdefghijklmnopqrstuvwxyz"); }

    QString sentence(int minimum, int maximum)
    {
        const int target = minimum + below(maximum - minimum + 1);
        QString text;
        while (text.size() < target) {
            text += word() + QLatin1Char(' ') + lowerWord() + QStringLiteral(". ");
        }
        return text.left(target);
    }

    QString uri(const QString& host)
    {
        static const char* const paths[] = {"", "/login", "/connexion", "/account/sign-in", "/"};
        return QStringLiteral("https://") + host + QString::fromLatin1(paths[below(5)]);
    }

private:
    static constexpr char kPasswordAlphabet[] =
        "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!@#$%&*-_=+?";
    std::mt19937_64 m_random;
};

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject loginData(Generator& g, int serial)
{
    const QString host = g.lowerWord() + QStringLiteral("-%1.example.").arg(serial) +
                         QString::fromLatin1(g.chance(50) ? "fr" : "com");
    QJsonObject data{{"name", g.name(serial)},
                     {"username", g.lowerWord() + QLatin1Char('.') + g.lowerWord() +
                                      QStringLiteral("%1@example.org").arg(serial)},
                     {"password", g.password()}};
    QJsonArray uris{g.uri(host)};
    for (int extra = g.below(3); extra > 0; --extra) {
        uris.append(g.uri(QStringLiteral("m.") + host));
    }
    data["uris"] = uris;
    if (g.chance(20)) {
        data["totp"] = QStringLiteral("otpauth://totp/%1?secret=%2")
                           .arg(host, g.token(32, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"));
    }
    if (g.chance(30)) {
        data["notes"] = g.sentence(20, 200);
    }
    if (g.chance(10)) {
        QJsonArray fields;
        for (int n = 1 + g.below(3); n > 0; --n) {
            fields.append(QJsonObject{{"name", g.word()},
                                      {"value", g.password()},
                                      {"type", g.chance(50) ? "hidden" : "text"}});
        }
        data["fields"] = fields;
    }
    if (g.chance(15)) {
        data["icon"] = QJsonObject{{"type", "emoji"}, {"value", "🏦"}};
    }
    return data;
}

QJsonObject noteData(Generator& g, int serial)
{
    return QJsonObject{{"name", g.name(serial)}, {"notes", g.sentence(40, 1200)}};
}

QJsonObject cardData(Generator& g, int serial)
{
    static const char* const brands[] = {"Visa", "Mastercard", "Amex", "CB"};
    QJsonObject data{{"name", g.name(serial)},
                     {"cardholderName", g.word() + QLatin1Char(' ') + g.word()},
                     {"brand", brands[g.below(4)]},
                     {"number", g.digits(16)},
                     {"expMonth", QString::number(1 + g.below(12))},
                     {"expYear", QString::number(2027 + g.below(6))},
                     {"code", g.digits(3)}};
    if (g.chance(20)) {
        data["notes"] = g.sentence(10, 120);
    }
    return data;
}

QJsonObject identityData(Generator& g, int serial)
{
    return QJsonObject{{"name", g.name(serial)},
                       {"firstName", g.word()},
                       {"lastName", g.word()},
                       {"email", g.lowerWord() + QStringLiteral("%1@example.org").arg(serial)},
                       {"phone", QStringLiteral("+33 6 ") + g.digits(8)},
                       {"address1", QStringLiteral("%1 rue ").arg(1 + g.below(200)) + g.word()},
                       {"city", g.word()},
                       {"postalCode", g.digits(5)},
                       {"country", "FR"}};
}

// A text built afresh, so that no two records share one buffer, as after decoding a real answer.
QString fresh(const QString& text)
{
    return QString(text.constData(), text.size());
}

struct Fixture
{
    SyncResponse response; // its items as records
    QByteArray body;       // its text, as the server sends it
    QByteArray userKey;
    std::optional<VaultCrypto::RsaKey> privateKey; // ours
    std::shared_ptr<EVP_PKEY> referenceKey;        // the same key, for the reference
    qsizetype listedItems = 0;                     // not trashed
    double plaintextBytesPerItem = 0;
};

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The collection key wrapped with the account's public key, as another member's client does.
QString wrap(EVP_PKEY* publicKey, const QByteArray& collectionKey)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey, nullptr);
    size_t length = 0;
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, "SHA256", nullptr);
    EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, "SHA256", nullptr);
    const auto* in = reinterpret_cast<const unsigned char*>(collectionKey.constData());
    EVP_PKEY_encrypt(ctx, nullptr, &length, in, size_t(collectionKey.size()));
    QByteArray out(qsizetype(length), '\0');
    EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &length, in,
                     size_t(collectionKey.size()));
    EVP_PKEY_CTX_free(ctx);
    out.truncate(qsizetype(length));
    return QStringLiteral("rsa1.") + QString::fromLatin1(out.toBase64());
}

std::unique_ptr<Fixture> makeVault(int itemCount)
{
    auto vault = std::make_unique<Fixture>();
    Generator g(0x05751e1 + quint64(itemCount));
    vault->userKey = VaultCrypto::randomBytes(32);

    // The account's key pair, as an unlock opens it.
    const VaultCrypto::KeyPair pair = VaultCrypto::generateKeyPair(vault->userKey);
    const QByteArray pkcs8 = VaultCrypto::decrypt(vault->userKey, pair.protectedPrivateKey);
    vault->privateKey =
        VaultCrypto::secKey(ASN1::pkcs8ToPkcs1(pkcs8), VaultCrypto::KeyClass::Private);
    const auto* der = reinterpret_cast<const unsigned char*>(pkcs8.constData());
    vault->referenceKey.reset(d2i_AutoPrivateKey(nullptr, &der, long(pkcs8.size())), PkeyFree());
    const QByteArray spki = *VaultCrypto::fromBase64(pair.publicKey);
    const auto* spkiDer = reinterpret_cast<const unsigned char*>(spki.constData());
    const std::unique_ptr<EVP_PKEY, PkeyFree> publicKey(
        d2i_PUBKEY(nullptr, &spkiDer, long(spki.size())));

    const int collectionCount = itemCount >= 100000 ? 40 : 10;
    QList<RawCollection> collections;
    std::vector<QByteArray> collectionKeys;
    for (int c = 0; c < collectionCount; ++c) {
        const QByteArray key = VaultCrypto::randomBytes(32);
        collectionKeys.push_back(key);
        static const char* const permissions[] = {"read", "edit", "manage"};
        collections.append(RawCollection{g.uuid(), VaultCrypto::encryptString(key, g.name(c)),
                                         QString::fromLatin1(permissions[c % 3]),
                                         wrap(publicKey.get(), key)});
    }
    vault->response.collections = collections;

    const int folderCount = itemCount / 100;
    QList<RawFolder> folders;
    for (int f = 0; f < folderCount; ++f) {
        RawFolder folder;
        folder.id = g.uuid();
        folder.name = VaultCrypto::encryptString(vault->userKey, g.name(f));
        if (f > 10 && g.chance(30)) {
            folder.parentId = fresh(folders[g.below(f)].id);
        }
        if (g.chance(50)) {
            folder.style = VaultCrypto::encrypt(
                vault->userKey, json(QJsonObject{{"icon", g.lowerWord()},
                                                 {"color", QStringLiteral("#%1").arg(
                                                               g.token(6, "0123456789abcdef"))}}));
        }
        folders.append(folder);
    }
    vault->response.folders = folders;

    QList<RawItem> items;
    items.reserve(itemCount);
    qint64 plaintextBytes = 0;
    for (int i = 0; i < itemCount; ++i) {
        RawItem item;
        item.id = g.uuid();
        const int kind = g.below(100);
        QJsonObject data;
        if (kind < 55) {
            item.type = 1;
            data = loginData(g, i);
        } else if (kind < 77) {
            item.type = 2;
            data = noteData(g, i);
        } else if (kind < 91) {
            item.type = 3;
            data = cardData(g, i);
        } else {
            item.type = 4;
            data = identityData(g, i);
        }
        QByteArray key = vault->userKey;
        if (g.chance(20)) {
            const int c = g.below(collectionCount);
            item.collectionId = fresh(collections[c].id);
            key = collectionKeys[size_t(c)];
        } else if (folderCount > 0 && g.chance(70)) {
            item.folderId = fresh(folders[g.below(folderCount)].id);
        }
        if (g.chance(10)) {
            item.favorite = true;
        }
        const QByteArray plaintext = json(data);
        plaintextBytes += plaintext.size();
        item.data = VaultCrypto::encrypt(key, plaintext).toUtf8();
        if (g.chance(8)) {
            QList<RawAttachment> attachments;
            static const char* const kinds[][2] = {
                {"pdf", "application/pdf"}, {"jpg", "image/jpeg"}, {"txt", "text/plain"}};
            for (int n = 1 + g.below(2); n > 0; --n) {
                const auto* type = kinds[g.below(3)];
                attachments.append(RawAttachment{
                    g.uuid(),
                    VaultCrypto::encrypt(
                        key, json(QJsonObject{{"name", g.lowerWord() + QLatin1Char('.') +
                                                           QString::fromLatin1(type[0])},
                                              {"type", type[1]}})),
                    VaultCrypto::encrypt(key, VaultCrypto::randomBytes(32)),
                    qint64(1000 + g.below(2000000))});
            }
            item.attachments = attachments;
        }
        item.updatedAt = QStringLiteral("2026-%1-%2T10:%3:00Z")
                             .arg(1 + g.below(12), 2, 10, QLatin1Char('0'))
                             .arg(1 + g.below(28), 2, 10, QLatin1Char('0'))
                             .arg(g.below(60), 2, 10, QLatin1Char('0'));
        if (g.chance(2)) {
            item.deletedAt = QStringLiteral("2026-12-01T00:00:00Z");
        } else {
            ++vault->listedItems;
        }
        items.append(item);
    }
    vault->response.items = items;
    vault->response.revisionDate = QStringLiteral("2026-12-15T08:00:00Z");
    vault->plaintextBytesPerItem = double(plaintextBytes) / itemCount;
    vault->body = vault->response.encoded();
    return vault;
}

// One vault per size for the whole run: generating 100,000 sealed items takes a while.
const Fixture& vaultOf(int itemCount)
{
    static std::map<int, std::unique_ptr<Fixture>> vaults;
    std::unique_ptr<Fixture>& vault = vaults[itemCount];
    if (!vault) {
        vault = makeVault(itemCount);
    }
    return *vault;
}

int allCores()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// CPU time of every thread of the process.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Wall-clock and CPU time of one run.
struct Spent
{
    double wall = 0;
    double cpu = 0;

    template <typename Work> void add(Work work)
    {
        const double cpuStart = processCpuSeconds();
        const Clock::time_point start = Clock::now();
        work();
        wall += secondsSince(start);
        cpu += processCpuSeconds() - cpuStart;
    }
};

// ---- Benchmarks -----------------------------------------------------------------------------

// Vault::decrypt as an apply runs it: given the answer decoded from its body (its items held as
// the texts of their records) as its only holder, and keeping where the items came from for the
// next sync; against the lean reference (LeanReference.h) on all cores, with its sort and without,
// from the same decoded answer. Decoding the answer and freeing the results are not timed.
//
// ratio: decrypt / reference with the sort; ratio_no_sort: decrypt / the reference's opening
// alone. cores_busy and ref_cores_busy: CPU time / wall time of each, the cores it keeps busy.
//
// The two run in alternating order, so that drift in clock speed, other load on the machine or
// cache state falls on both alike. One round before the measured ones warms both up: the first
// decryption of a size in the process also pays for the memory the system hands out for the
// first time (on this VM several times the decryption itself); it is reported on its own as
// decrypt_first_ms.
void BM_DecryptVsReference(benchmark::State& state)
{
    const Fixture& vault = vaultOf(int(state.range(0)));
    const SyncResponse decoded = SyncResponse::decode(vault.body);
    Spent ours;
    Spent lean;
    double leanOpening = 0;
    const auto runOurs = [&](Spent& spent) {
        // From a body of its own, so that the answer is its only holder, as after a download.
        SyncResponse answer =
            SyncResponse::decode(QByteArray(vault.body.constData(), vault.body.size()));
        VaultTestAccess::Origins after;
        VaultTestAccess::Decrypted result;
        spent.add([&] {
            result = VaultTestAccess::decrypt(std::move(answer), vault.userKey, vault.privateKey,
                                              &after);
        });
        if (result.items.size() != vault.listedItems) {
            state.SkipWithError("wrong item count");
        }
    };
    const auto runReference = [&](Spent& spent) {
        bench::RefLists lists;
        bench::RefTimes times;
        spent.add([&] {
            lists = bench::leanReference(decoded, vault.userKey, vault.referenceKey.get(),
                                         allCores(), true, &times);
        });
        leanOpening += times.opening;
        if (qsizetype(lists.items.size()) != vault.listedItems) {
            state.SkipWithError("wrong item count in the reference");
        }
    };
    Spent first;
    Spent warmUp;
    runOurs(first);
    runReference(warmUp);
    leanOpening = 0;

    int round = 0;
    for (auto _ : state) {
        if (round++ % 2 == 0) {
            runOurs(ours);
            runReference(lean);
        } else {
            runReference(lean);
            runOurs(ours);
        }
    }
    const double n = double(state.iterations());
    state.counters["decrypt_ms"] = ours.wall * 1000 / n;
    state.counters["decrypt_first_ms"] = first.wall * 1000;
    state.counters["ref_ms"] = lean.wall * 1000 / n;
    state.counters["ref_sort_ms"] = (lean.wall - leanOpening) * 1000 / n;
    state.counters["ratio"] = ours.wall / lean.wall;
    state.counters["ratio_no_sort"] = ours.wall / leanOpening;
    state.counters["cores_busy"] = ours.cpu / ours.wall;
    state.counters["ref_cores_busy"] = lean.cpu / lean.wall;
    state.counters["cores"] = allCores();
    state.counters["plaintext_B_per_item"] = vault.plaintextBytesPerItem;
}
BENCHMARK(BM_DecryptVsReference)
    ->Arg(10000)
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DecryptVsReference)
    ->Arg(100000)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What overwriting freed memory (the allocator as the app sets it up) costs a decryption and
// the freeing of its lists, against freed blocks left as they are, in turns.
void BM_DecryptFreedMemoryOverwritten(benchmark::State& state)
{
    const Fixture& vault = vaultOf(int(state.range(0)));
    double overwritten = 0;
    double leftAsIs = 0;
    const auto decryptAndFree = [&](double& total) {
        const Clock::time_point start = Clock::now();
        {
            VaultTestAccess::Decrypted result =
                VaultTestAccess::decrypt(vault.response, vault.userKey, vault.privateKey);
            benchmark::DoNotOptimize(result.items.size());
        }
        total += secondsSince(start);
    };
    double warmUp = 0;
    decryptAndFree(warmUp);
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            if ((round + k) % 2 == 0) {
                decryptAndFree(overwritten);
            } else {
                ostrel::platform::Heap::overwriteFreed(false);
                decryptAndFree(leftAsIs);
                ostrel::platform::Heap::overwriteFreed(true);
            }
        }
        ++round;
    }
    const double n = double(state.iterations());
    state.counters["overwritten_ms"] = overwritten * 1000 / n;
    state.counters["left_as_is_ms"] = leftAsIs * 1000 / n;
    state.counters["ratio"] = leftAsIs > 0 ? overwritten / leftAsIs : 0;
}
BENCHMARK(BM_DecryptFreedMemoryOverwritten)
    ->Arg(10000)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DecryptFreedMemoryOverwritten)
    ->Arg(100000)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// work() on a thread of the global pool, waited for without running it here: a future's
// waitForFinished() or takeResult() would run a task not yet started on the calling thread,
// and an apply never decrypts on the main thread (it awaits the background task).
template <typename Work> auto onPoolThread(Work work)
{
    std::optional<std::invoke_result_t<Work>> result;
    QSemaphore done;
    QThreadPool::globalInstance()->start([&] {
        result.emplace(work());
        done.release();
    });
    done.acquire();
    return std::move(*result);
}

// Resident pages of the whole process.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Bytes the allocator hands out, chunk headers included, over every arena.
qint64 heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// What holding the decrypted lists costs once the answer itself is gone, as after an apply.
// Freed memory is given back to the system before each reading, so the resident figure counts
// the pages the lists keep in use (fragmentation included); the heap figure counts the
// allocator's chunks.
void BM_ResidentPerItem(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // What the first decryption in a process sets up once (the pool's threads and their
        // heaps, the collation tables) is not held per item: it is in place before the base
        // reading.
        {
            const Fixture& warmUp = vaultOf(10000);
            const VaultTestAccess::Decrypted held = onPoolThread([&warmUp] {
                return VaultTestAccess::decrypt(warmUp.response, warmUp.userKey,
                                                warmUp.privateKey);
            });
        }
        malloc_trim(0);
        const qint64 rssBase = residentBytes();
        const qint64 heapBase = heapBytes();
        std::unique_ptr<Fixture> vault = makeVault(count);
        malloc_trim(0);
        const qint64 heapAnswer = heapBytes();
        state.ResumeTiming();
        // On a pool thread, as an apply decrypts; the answer was decoded on the main thread. Run
        // on the main thread instead, the lists would land among the answer's blocks in the
        // main thread's heap and keep most of its pages in memory after the answer is freed.
        VaultTestAccess::Decrypted result = onPoolThread([&vault] {
            return VaultTestAccess::decrypt(vault->response, vault->userKey, vault->privateKey);
        });
        state.PauseTiming();
        malloc_trim(0);
        const qint64 heapHeld = heapBytes();
        const double listed = double(result.items.size());
        const double plaintext = vault->plaintextBytesPerItem;
        vault.reset();
        malloc_trim(0);
        state.counters["rss_B_per_item"] = double(residentBytes() - rssBase) / listed;
        state.counters["heap_B_per_item"] = double(heapBytes() - heapBase) / listed;
        state.counters["heap_B_per_item_beside_answer"] = double(heapHeld - heapAnswer) / listed;
        state.counters["plaintext_B_per_item"] = plaintext;
        result = VaultTestAccess::Decrypted();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResidentPerItem)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Decrypting in a background task while the main thread's event loop runs a 1 ms timer, as an
// apply does: the time the caller spends on the main thread to start the task and to take its
// result (main_blocked_ms), and the longest the event loop waited beyond its timer while the
// decryption ran (stall_decrypting_ms). Publishing replaces the lists shown before, which are
// freed on a pool thread as an apply frees them: timed apart (publish_ms, and
// stall_publishing_ms, which also covers the deferred deletion of the task's future).
struct Blocking
{
    double startMs = 0;
    double resumeMs = 0;
    double stallDecryptingMs = 0;
    double publishMs = 0;
    double stallPublishingMs = 0;
    qsizetype items = 0;
};

VaultTestAccess::Decrypted& shownLists()
{
    static VaultTestAccess::Decrypted shown;
    return shown;
}

QCoro::Task<Blocking> decryptInBackground(const Fixture& vault)
{
    Blocking blocking;
    QElapsedTimer probeClock;
    probeClock.start();
    qint64 lastTick = 0;
    qint64 worstGap = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = probeClock.nsecsElapsed();
        worstGap = std::max(worstGap, now - lastTick);
        lastTick = now;
    });
    const auto stallMs = [&] {
        const qint64 now = probeClock.nsecsElapsed();
        const qint64 gap = std::max(worstGap, now - lastTick);
        worstGap = 0;
        lastTick = now;
        return std::max(0.0, double(gap) / 1e6 - 1);
    };
    probe.start();
    lastTick = probeClock.nsecsElapsed();

    const Clock::time_point start = Clock::now();
    const SyncResponse* response = &vault.response;
    const QByteArray key = vault.userKey;
    const std::optional<VaultCrypto::RsaKey> privateKey = vault.privateKey;
    auto task = background([response, key, privateKey] {
        return VaultTestAccess::decrypt(*response, key, privateKey);
    });
    blocking.startMs = secondsSince(start) * 1000;
    VaultTestAccess::Decrypted result = co_await task;
    const Clock::time_point resumed = Clock::now();
    blocking.items = result.items.size();
    blocking.stallDecryptingMs = stallMs();
    VaultTestAccess::Decrypted taken = std::move(result);
    blocking.resumeMs = secondsSince(resumed) * 1000;

    // As an apply publishes: the lists shown until now are freed on a pool thread.
    const Clock::time_point publishing = Clock::now();
    auto replaced = std::make_shared<VaultTestAccess::Decrypted>(std::move(shownLists()));
    shownLists() = std::move(taken);
    QThreadPool::globalInstance()->start([replaced = std::move(replaced)]() mutable {
        replaced.reset();
    });
    blocking.publishMs = secondsSince(publishing) * 1000;
    // Lets the event loop run the deferred deletions of the finished task.
    auto settle = QCoro::sleepFor(std::chrono::milliseconds(20));
    co_await settle;
    blocking.stallPublishingMs = stallMs();
    probe.stop();
    co_return blocking;
}

void BM_MainThreadBlocking(benchmark::State& state)
{
    const Fixture& vault = vaultOf(int(state.range(0)));
    Blocking worst;
    double blockedSum = 0;
    for (auto _ : state) {
        const Blocking b = QCoro::waitFor(decryptInBackground(vault));
        if (b.items != vault.listedItems) {
            state.SkipWithError("wrong item count");
        }
        blockedSum += b.startMs + b.resumeMs;
        worst.startMs = std::max(worst.startMs, b.startMs);
        worst.resumeMs = std::max(worst.resumeMs, b.resumeMs);
        worst.stallDecryptingMs = std::max(worst.stallDecryptingMs, b.stallDecryptingMs);
        worst.publishMs = std::max(worst.publishMs, b.publishMs);
        worst.stallPublishingMs = std::max(worst.stallPublishingMs, b.stallPublishingMs);
    }
    shownLists() = VaultTestAccess::Decrypted();
    state.counters["main_blocked_ms"] = blockedSum / double(state.iterations());
    state.counters["start_ms_max"] = worst.startMs;
    state.counters["resume_ms_max"] = worst.resumeMs;
    state.counters["stall_decrypting_ms_max"] = worst.stallDecryptingMs;
    state.counters["publish_ms_max"] = worst.publishMs;
    state.counters["stall_publishing_ms_max"] = worst.stallPublishingMs;
}
BENCHMARK(BM_MainThreadBlocking)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The allocator set up as the app sets it up.
    ostrel::platform::Heap::configure();
    QCoreApplication app(argc, argv);
    // A real collation, as on a user's device; the C locale would compare code units.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
