// Parsing a few thousand decrypted item texts (logins, notes, cards, identities), written the
// way clients write them: members in no particular order, some escapes and non-ASCII text.
//   - BM_ReadJSON: JSON::parse, the reader;
//   - BM_QJsonDocument: QJsonDocument::fromJson alone, the reference the vault's decryption is
//     held to;
//   - BM_QtAndConversion: the former reading, Qt's parser plus converting its tree.

#include "core/json/JSON.h"
#include "core/json/JsonText.h"

#include <QJsonDocument>
#include <benchmark/benchmark.h>
#include <random>
#include <vector>

using namespace ostrel;

namespace {

constexpr int kItems = 4000;

const char* const kWords[] = {"Banque",  "assurance", "\\u00c9lectricit\\u00e9",
                              "école",   "forum",     "mail",
                              "Zèbre",   "impôts",    "travail",
                              "Crédit",  "santé",     "voyage",
                              "train",   "cloud",     "Netflix",
                              "musique", "photo",     "garage",
                              "CAF",     "poste",     "Fibre",
                              "jeux",    "Épargne",   "club",
                              "sport",   "nuage"};

// Seeded with a fixed 42, so each run builds the same corpus; the corpus also depends on the order
// of calls, so adding, removing or reordering a draw in item changes every text after it.
class Generator
{
public:
    // Uniform over 0 to n-1, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    bool chance(int percent) { return below(100) < percent; }
    QByteArray word() { return kWords[below(int(std::size(kWords)))]; }
    QByteArray token(int length, const char* alphabet)
    {
        // qstrlen stops at the terminator, so the trailing NUL is never drawn as a character.
        const int size = int(qstrlen(alphabet));
        QByteArray text;
        for (int i = 0; i < length; ++i) {
            text += alphabet[below(size)];
        }
        return text;
    }
    QByteArray password()
    {
        // Length is 12 plus 0..12, so 12 to 24 characters.
        return token(12 + below(13), "ABCDEFGHJKLMNPabcdefghijk23456789!@#$%&*-_=+?");
    }
    // 4 to 11 lowercase letters.
    QByteArray lower() { return token(4 + below(8), "abcdefghijklmnopqrstuvwxyz"); }
    QByteArray digits(int n) { return token(n, "0123456789"); }
    // Whole groups are appended until the size reaches length, so the result usually runs past it.
    // For length 20, two groups of about 15 bytes give about 30.
    QByteArray sentence(int length)
    {
        QByteArray text;
        while (text.size() < length) {
            // ".\\n" puts a backslash-n escape into the JSON, not a raw newline, which would not
            // be valid inside a JSON string.
            text += word() + ' ' + lower() + (chance(20) ? ".\\n" : ". ");
        }
        return text;
    }

private:
    std::mt19937_64 m_random{42};
};

// Adds the quotes but escapes nothing, so each caller must pass text that is already valid JSON
// string content.
QByteArray quoted(const QByteArray& text)
{
    return '"' + text + '"';
}

QByteArray item(Generator& g, int serial)
{
    const QByteArray name = quoted(g.word() + ' ' + QByteArray::number(serial));
    // Serials 0 and 1 mod 4 are logins (half the items), 2 is a card, and 3 is an identity. For
    // example, serial 6 gives a card and serial 7 an identity.
    switch (serial % 4) {
    case 0:
    case 1: {
        const QByteArray host = g.lower() + '-' + QByteArray::number(serial) + ".example.fr";
        QByteArray text = "{\"name\":" + name +
                          ",\"username\":" + quoted(g.lower() + '.' + g.lower() + "@example.org") +
                          ",\"password\":" + quoted(g.password()) + ",\"uris\":[";
        // n counts down from 1 to 3 entries, and each entry but the last gets a comma. For n = 2:
        // entry, comma, entry.
        for (int n = 1 + g.below(3); n > 0; --n) {
            text += "{\"uri\":" + quoted("https://" + host + "/login") + ",\"match\":null}";
            text += n > 1 ? "," : "";
        }
        text += "]";
        if (g.chance(20)) {
            text += ",\"totp\":" + quoted("otpauth://totp/" + host + "?secret=" +
                                          g.token(32, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"));
        }
        if (g.chance(30)) {
            text += ",\"notes\":" + quoted(g.sentence(20 + g.below(180)));
        }
        if (g.chance(10)) {
            text += ",\"fields\":[{\"name\":" + quoted(g.word()) +
                    ",\"value\":" + quoted(g.password()) + ",\"type\":1}]";
        }
        if (g.chance(15)) {
            // A raw emoji outside the Basic Multilingual Plane, which tests four-byte UTF-8.
            text += ",\"icon\":{\"type\":\"emoji\",\"value\":\"🏦\"}";
        }
        return text + ",\"favorite\":false,\"reprompt\":0}";
    }
    case 2:
        return "{\"name\":" + name + ",\"cardholderName\":" + quoted(g.word() + ' ' + g.word()) +
               ",\"brand\":\"Visa\",\"number\":" + quoted(g.digits(16)) +
               ",\"expMonth\":" + quoted(QByteArray::number(1 + g.below(12))) +
               ",\"expYear\":\"2029\",\"code\":" + quoted(g.digits(3)) + "}";
    default:
        return "{\"name\":" + name + ",\"title\":\"Mme\",\"firstName\":" + quoted(g.word()) +
               ",\"lastName\":" + quoted(g.word()) +
               ",\"email\":" + quoted(g.lower() + "@example.org") +
               ",\"phone\":" + quoted("+33 6 " + g.digits(8)) + ",\"address1\":" +
               quoted(QByteArray::number(1 + g.below(200)) + " rue " + g.word()) +
               ",\"city\":" + quoted(g.word()) + ",\"postalCode\":" + quoted(g.digits(5)) +
               ",\"country\":\"FR\",\"notes\":" + quoted(g.sentence(40 + g.below(400))) + "}";
    }
}

// Built on the first call and kept in a static, shared by main's check and all three benchmarks.
// Because main's check makes that first call, generation never falls inside a timed loop.
const std::vector<QByteArray>& texts()
{
    static const std::vector<QByteArray> all = [] {
        Generator g;
        std::vector<QByteArray> items;
        for (int i = 0; i < kItems; ++i) {
            items.push_back(item(g, i));
        }
        return items;
    }();
    return all;
}

// Byte counts are summed again on each call. The items and bytes reported are per iteration times
// the number of iterations, so the library can show rates.
void report(benchmark::State& state)
{
    qint64 bytes = 0;
    for (const QByteArray& text : texts()) {
        bytes += text.size();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_ReadJSON(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QByteArray& text : texts()) {
            // Keeps the parsed result alive, so the compiler cannot drop the parse as unused.
            benchmark::DoNotOptimize(JSON::parse(text));
        }
    }
    report(state);
}
BENCHMARK(BM_ReadJSON)->Unit(benchmark::kMillisecond);

void BM_QJsonDocument(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QByteArray& text : texts()) {
            benchmark::DoNotOptimize(QJsonDocument::fromJson(text));
        }
    }
    report(state);
}
BENCHMARK(BM_QJsonDocument)->Unit(benchmark::kMillisecond);

void BM_QtAndConversion(benchmark::State& state)
{
    for (auto _ : state) {
        for (const QByteArray& text : texts()) {
            benchmark::DoNotOptimize(parseJsonWithQt(text));
        }
    }
    report(state);
}
BENCHMARK(BM_QtAndConversion)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Every text must read, and read the same both ways.
    for (const QByteArray& text : texts()) {
        // Checked before any benchmark runs. One mismatch aborts through qFatal, so no timings are
        // printed for readers that disagree on any text.
        if (!(JSON::parse(text) == parseJsonWithQt(text))) {
            qFatal("the reader and Qt disagree on a generated text");
        }
    }
    // Initialize consumes the benchmark flags from argc and argv. It comes after the check, which
    // does not read them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
