// The item list at 10,000 and 50,000 items: one keystroke of search (the filter and the model's
// update) and a switch of the sidebar's filter, each against a lean reference measured in the
// same run (a plain loop over lower-cased texts prepared beforehand). "p95_ms" is the 95th
// percentile of one keystroke or switch, "vs_ref" the ratio of the mean to the reference's mean.
// The scroll benchmark steps a 390 x 844 list of 50,000 rows by one row and reports how many
// rows each step painted ("rows_per_step") next to how many rows are visible. The keystroke with
// "view" 1 includes laying out a shown list of the results.

#include <QApplication>
#include <QScrollBar>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include "core/storage/Keychain.h"
#include "core/storage/Store.h"
#include "platform/KeychainBackend.h"
#include "screens/ItemList.h"
#include "screens/ItemListModel.h"
#include "screens/ItemRowDelegate.h"
#include "session/Vault.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace ostrel {
// Forwards to Vault's setters so the benchmark can fill a vault with items and folders directly,
// without a sync.
class VaultTestAccess
{
public:
    static void setItems(Vault& vault, QList<Item> items) { vault.setItems(std::move(items)); }
    static void setFolders(Vault& vault, QList<Folder> folders)
    {
        vault.setFolders(std::move(folders));
    }
};
} // namespace ostrel

namespace {

using ostrel::Item;
using ostrel::ListFilter;
using Clock = std::chrono::steady_clock;

// Type cycles by i % 10: 7 gives 2, 8 gives 3, 9 gives 4, the rest 1; every 50th is a favorite and
// every third sits in folder i % 12, e.g. i = 9 is type 4 in folder-9.
QList<Item> makeItems(int count)
{
    QList<Item> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        Item item;
        item.id = u"id-%1"_s.arg(i);
        item.type = i % 10 == 7 ? 2 : i % 10 == 8 ? 3 : i % 10 == 9 ? 4 : 1;
        item.favorite = i % 50 == 0;
        if (i % 3 == 0) {
            item.folderId = u"folder-%1"_s.arg(i % 12);
        }
        // The second placeholder is i % 10000 padded to four digits, e.g. i = 42 gives 0042.
        const QString json = QString::fromUtf8(R"({"name": "Site %1 Portal", "username": "user%1@mail.test",
            "password": "pw-%1", "uris": ["https://www.site%1.example.com/login"],
            "number": "4111111111%2", "firstName": "First%1", "lastName": "Last"})")
                                 .arg(i)
                                 .arg(i % 10000, 4, 10, QLatin1Char('0'));
        item.data = ostrel::JSON::parse(json);
        items.append(item);
    }
    return items;
}

// Twelve folders; folders 6 to 11 are children of folder i - 6, so folder-7 sits under folder-1.
QList<ostrel::Folder> makeFolders()
{
    QList<ostrel::Folder> folders;
    for (int i = 0; i < 12; ++i) {
        ostrel::Folder folder;
        folder.id = u"folder-%1"_s.arg(i);
        folder.name = u"Folder %1"_s.arg(i);
        if (i >= 6) {
            folder.parentId = u"folder-%1"_s.arg(i - 6);
        }
        folders.append(folder);
    }
    return folders;
}

// One vault per size, kept for the whole run.
struct Fixture
{
    std::unique_ptr<ostrel::Store> store;
    std::unique_ptr<ostrel::Vault> vault;
    std::unique_ptr<ostrel::ItemListModel> model;
    // The reference's prepared texts: one lower-cased text per item.
    std::vector<QString> reference;
};

// Fixtures are kept per size in a static map; operator[] makes an empty one on first use, and a
// missing vault marks it as not built yet.
Fixture& fixture(int count)
{
    static std::map<int, Fixture> fixtures;
    Fixture& f = fixtures[count];
    if (!f.vault) {
        f.store = std::make_unique<ostrel::Store>(
            *ostrel::platform::Defaults::suite(u"bench.browse.%1"_s.arg(count)));
        f.vault = std::make_unique<ostrel::Vault>(*f.store);
        const QList<Item> items = makeItems(count);
        ostrel::VaultTestAccess::setFolders(*f.vault, makeFolders());
        ostrel::VaultTestAccess::setItems(*f.vault, items);
        f.model = std::make_unique<ostrel::ItemListModel>(*f.vault);
        // The model is loaded once here, so the timed loops only measure changes of query or
        // filter.
        f.model->reload();
        for (const Item& item : items) {
            // The reference text joins name, username, every URI and the subtitle with newlines
            // and lower-cases it, so a search is one substring test per item.
            QString text = item.name() + u'\n' + item.username() + u'\n';
            for (const QString& uri : item.uris()) {
                text += uri + u'\n';
            }
            f.reference.push_back((text + item.subtitle()).toLower());
        }
    }
    return f;
}

// Types up to "site 424", deletes back to "site", tries two other queries and ends on empty text,
// so each cycle returns to the full list.
const QStringList kKeystrokes{u"s"_s,     u"si"_s,     u"sit"_s,    u"site"_s,  u"site "_s,
                              u"site 4"_s, u"site 42"_s, u"site 424"_s, u"site 42"_s, u"site 4"_s,
                              u"site "_s, u"site"_s,   u"user1"_s,  u"user12"_s, u"example"_s,
                              u""_s};

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Takes the samples by value, sorts and picks index floor((n - 1) * 0.95); for 16 samples that is
// index 14. No samples gives 0.
double percentile95(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[size_t(double(samples.size() - 1) * 0.95)];
}

// Matches the model's search in the simplest form: trimmed, lower-cased needle, empty needle keeps
// every row, otherwise a substring test; returns its own duration in seconds.
double referenceSearch(const Fixture& f, const QString& query)
{
    const auto start = Clock::now();
    std::vector<int> rows;
    rows.reserve(f.reference.size());
    const QString needle = query.trimmed().toLower();
    for (size_t i = 0; i < f.reference.size(); ++i) {
        if (needle.isEmpty() || f.reference[i].contains(needle)) {
            rows.push_back(int(i));
        }
    }
    benchmark::DoNotOptimize(rows.data());
    return seconds(start);
}

void keystroke(benchmark::State& state)
{
    Fixture& f = fixture(int(state.range(0)));
    // With a shown list, the keystroke also lays the list out again, as the screen does.
    std::unique_ptr<ostrel::ItemList> list;
    if (state.range(1)) {
        list = std::make_unique<ostrel::ItemList>(*f.model);
        list->resize(390, 844);
        list->show();
        // Lets the show and the first layout finish before any keystroke is timed.
        QApplication::processEvents();
    }
    std::vector<double> samples;
    double reference = 0;
    size_t n = 0;
    for (auto _ : state) {
        // n walks through kKeystrokes in order and wraps around.
        const QString& query = kKeystrokes[qsizetype(n % size_t(kKeystrokes.size()))];
        const auto start = Clock::now();
        f.model->setQuery(query);
        if (list) {
            list->doItemsLayout();
        }
        benchmark::DoNotOptimize(f.model->rowCount());
        samples.push_back(seconds(start));
        // The reference runs with the benchmark's clock paused; its time is summed separately for
        // vs_ref.
        state.PauseTiming();
        reference += referenceSearch(f, query);
        state.ResumeTiming();
        ++n;
    }
    // The shared model is left without a query for the benchmarks that run after this one on the
    // same fixture.
    f.model->setQuery(QString());
    double sum = 0;
    for (const double s : samples) {
        sum += s;
    }
    state.counters["p95_ms"] = percentile95(samples) * 1000;
    // Total model time over total reference time; 0 when the reference measured nothing.
    state.counters["vs_ref"] = reference > 0 ? sum / reference : 0;
}

// The reference counterpart of each filter by index: all, type 2, folder-1 with its child folder-7
// and no collection, favorites.
bool referencePasses(const Item& item, int which)
{
    switch (which) {
    case 0:
        return true;
    case 1:
        return item.type == 2;
    case 2:
        return !item.collectionId && item.folderId &&
               (*item.folderId == u"folder-1"_s || *item.folderId == u"folder-7"_s);
    default:
        return item.favorite;
    }
}

void filterSwitch(benchmark::State& state)
{
    Fixture& f = fixture(int(state.range(0)));
    const QList<ListFilter> filters{ListFilter::all(), ListFilter::type(2),
                                    ListFilter::folder(u"folder-1"_s), ListFilter::favorites()};
    std::vector<double> samples;
    double reference = 0;
    size_t n = 0;
    for (auto _ : state) {
        // The four filters are switched in turn, so each sample is a change from the previous
        // filter.
        const int which = int(n % 4);
        const auto start = Clock::now();
        f.model->setFilter(filters[which]);
        benchmark::DoNotOptimize(f.model->rowCount());
        samples.push_back(seconds(start));
        state.PauseTiming();
        const auto refStart = Clock::now();
        std::vector<int> rows;
        const QList<Item>& items = f.vault->items();
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (referencePasses(items[i], which)) {
                rows.push_back(int(i));
            }
        }
        benchmark::DoNotOptimize(rows.data());
        reference += seconds(refStart);
        state.ResumeTiming();
        ++n;
    }
    // Restores the unfiltered list for later benchmarks on this fixture.
    f.model->setFilter(ListFilter::all());
    double sum = 0;
    for (const double s : samples) {
        sum += s;
    }
    state.counters["p95_ms"] = percentile95(samples) * 1000;
    state.counters["vs_ref"] = reference > 0 ? sum / reference : 0;
}

void scrollPaint(benchmark::State& state)
{
    Fixture& f = fixture(50000);
    ostrel::ItemList list(*f.model);
    list.resize(390, 844);
    list.show();
    QApplication::processEvents();
    // One full paint before reading the counter, so the first paint is not counted in any step.
    list.viewport()->repaint();
    QScrollBar* bar = list.verticalScrollBar();
    const qint64 before = ostrel::ItemRowDelegate::paintedRows();
    qint64 steps = 0;
    for (auto _ : state) {
        // Scrolls down by one row height and wraps back to the top at the scroll bar's maximum.
        bar->setValue((bar->value() + ostrel::ItemRowDelegate::rowHeight) % bar->maximum());
        list.viewport()->repaint();
        ++steps;
    }
    // Rows painted during the loop only; divided by steps it shows how many rows each one-row
    // scroll repaints.
    const qint64 painted = ostrel::ItemRowDelegate::paintedRows() - before;
    state.counters["rows_per_step"] = steps ? double(painted) / double(steps) : 0;
    // How many rows fit in the viewport, for comparison with rows_per_step.
    state.counters["visible_rows"] =
        double(list.viewport()->height()) / ostrel::ItemRowDelegate::rowHeight;
    state.counters["rows"] = f.model->rowCount();
}

} // namespace

// 10,000 and 50,000 items without a shown list, plus 50,000 with one, so the layout's share can be
// read off.
BENCHMARK(keystroke)
    ->Args({10000, 0})
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->ArgNames({"items", "view"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(filterSwitch)->Arg(10000)->Arg(50000)->ArgName("items")->Unit(benchmark::kMillisecond);
BENCHMARK(scrollPaint)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Without a display setting the offscreen platform is used; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // Qt's test mode moves the standard locations to test folders, so the Store's settings stay
    // out of the user's.
    QStandardPaths::setTestModeEnabled(true);
    // An in-memory keychain backend with no access groups.
    ostrel::Keychain::setBackend(std::make_shared<ostrel::platform::MemoryKeychain>(QStringList{}));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
