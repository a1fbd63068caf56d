// The shared entry list: what it shows must be what the chunks hold, in
// order, with undated records taking the list's time of reading wherever they
// sit, however the chunks were built or joined.

#include <EntryCopies.h>
#include <EntryList.h>

#include <QTest>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <limits>
#include <vector>

namespace {

constexpr Instant kReadAt = 1000.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

VantrelEntry entry(Instant last, qint64 tokens)
{
    VantrelEntry e;
    e.timestamp = last - 10;
    e.lastActivity = last;
    e.inputTokens = tokens;
    return e;
}

struct Item {
    VantrelEntry entry;
    bool undated;
};

// Items 0..n with undated ones where `undated` says, some NaN and infinite
// times among the dated.
std::vector<Item> items()
{
    return {{entry(100, 1), false}, {entry(5, 2), true},        {entry(kNaN, 3), false},
            {entry(900, 4), false}, {entry(2000, 5), false},    {entry(0, 6), true},
            {entry(std::numeric_limits<double>::infinity(), 7), false}, {entry(1000, 8), false}};
}

VantrelEntry shown(const Item &i)
{
    VantrelEntry e = i.entry;
    if (i.undated)
        e.timestamp = e.lastActivity = kReadAt;
    return e;
}

bool same(const VantrelEntry &a, const VantrelEntry &b)
{
    const auto eq = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return a.inputTokens == b.inputTokens && eq(a.timestamp, b.timestamp) && eq(a.lastActivity, b.lastActivity);
}

using Sums = std::vector<std::tuple<std::int32_t, qint64, qint64, double>>;  // slice, input, records, cost

} // namespace

class TestEntryList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The same items split into chunks in several ways, some chunks joined
    // with append: every way shows the same list.
    void chunkingDoesNotShowThrough_data()
    {
        QTest::addColumn<std::vector<int>>("cuts");  // chunk boundaries
        QTest::addColumn<bool>("joinPairs");          // append each pair of chunks into one
        QTest::newRow("one chunk") << std::vector<int>{} << false;
        QTest::newRow("one entry each") << std::vector<int>{1, 2, 3, 4, 5, 6, 7} << false;
        QTest::newRow("undated first in its chunk") << std::vector<int>{1, 5} << false;
        QTest::newRow("dated chunk joined to undated") << std::vector<int>{1, 3, 5} << true;
        QTest::newRow("empty chunks among them") << std::vector<int>{0, 2, 2, 8} << true;
    }
    void chunkingDoesNotShowThrough()
    {
        QFETCH(std::vector<int>, cuts);
        QFETCH(bool, joinPairs);
        const std::vector<Item> all = items();
        cuts.push_back(int(all.size()));

        std::vector<std::shared_ptr<EntryList::Chunk>> built;
        int from = 0;
        for (int cut : cuts) {
            auto chunk = std::make_shared<EntryList::Chunk>();
            for (int i = from; i < cut; ++i)
                chunk->add(all[std::size_t(i)].entry, all[std::size_t(i)].undated);
            built.push_back(chunk);
            from = cut;
        }
        std::vector<EntryList::ChunkPtr> chunks;
        for (std::size_t i = 0; i < built.size(); ++i) {
            if (joinPairs && i + 1 < built.size()) {
                auto joined = std::make_shared<EntryList::Chunk>();
                joined->append(*built[i]);
                joined->append(*built[i + 1]);
                chunks.push_back(joined);
                ++i;
            } else {
                chunks.push_back(built[i]);
            }
        }
        const EntryList list(chunks, kReadAt);

        const std::vector<VantrelEntry> shownList = entriesOf(list);
        QCOMPARE(list.size(), all.size());
        QCOMPARE(shownList.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            QVERIFY2(same(shownList[i], shown(all[i])), qPrintable(QString::number(i)));

        // The window walk shows exactly the entries a plain filter keeps, in order.
        const std::pair<Instant, Instant> windows[] = {{0, 1000}, {100, 100}, {950, 5000}, {1001, 3000}, {-1e300, 1e300}, {kNaN, 1000}};
        for (const auto &[lo, hi] : windows) {
            std::vector<qint64> expected, got;
            for (const Item &i : all) {
                const VantrelEntry e = shown(i);
                if (e.lastActivity >= lo && e.lastActivity <= hi)
                    expected.push_back(e.inputTokens);
            }
            list.forEachActiveBetween(lo, hi, [&](const VantrelEntry &e) {
                QVERIFY(same(e, shown(all[std::size_t(e.inputTokens - 1)])));
                got.push_back(e.inputTokens);
            });
            QCOMPARE(got, expected);
        }
    }

    // Records before a slice boundary fold into sums per slice and model,
    // however the list is cut into chunks and the chunks joined; the rest
    // (later, undated, NaN and infinite times) stay whole, in order.
    void folding_data()
    {
        QTest::addColumn<std::vector<std::size_t>>("cuts");
        QTest::addColumn<bool>("joined");
        QTest::addColumn<Sums>("expected");
        // Slice 0 holds the record at 100, slice 1 those at 900 and 1000,
        // their costs added in the records' order; each chunk has its own.
        const Sums added{{0, 1, 1, 0.1}, {1, 12, 2, 4 * 0.1 + 8 * 0.1}};
        QTest::newRow("one chunk") << std::vector<std::size_t>{} << false << added;
        QTest::newRow("cut in three") << std::vector<std::size_t>{2, 4} << false
                                      << Sums{{0, 1, 1, 0.1}, {1, 4, 1, 4 * 0.1}, {1, 8, 1, 8 * 0.1}};
        QTest::newRow("cut in three, joined") << std::vector<std::size_t>{2, 4} << true << added;
        QTest::newRow("one each, joined") << std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7} << true << added;
    }
    void folding()
    {
        QFETCH(std::vector<std::size_t>, cuts);
        QFETCH(bool, joined);
        QFETCH(Sums, expected);
        constexpr Instant kCutoff = 2 * FoldRule::kSliceSeconds;
        const std::vector<Item> all = items();
        EntryList::Chunks chunks;
        auto chunk = std::make_shared<EntryList::Chunk>();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (std::find(cuts.begin(), cuts.end(), i) != cuts.end()) {
                chunks.push_back(std::move(chunk));
                chunk = std::make_shared<EntryList::Chunk>();
            }
            VantrelEntry e = all[i].entry;
            e.model = QStringLiteral("m");
            e.cost = double(e.inputTokens) * 0.1;
            chunk->add(e, all[i].undated);
        }
        chunks.push_back(std::move(chunk));
        for (auto &c : chunks) {
            auto folded = std::make_shared<EntryList::Chunk>(*c);
            folded->fold(FoldRule::before(kCutoff));
            c = std::move(folded);
        }
        if (joined) {
            auto one = std::make_shared<EntryList::Chunk>();
            for (const auto &c : chunks)
                one->append(*c);
            chunks = {std::move(one)};
        }
        const EntryList list(chunks, kReadAt);

        std::vector<qint64> whole;
        list.forEach([&](const VantrelEntry &e) { whole.push_back(e.inputTokens); });
        QCOMPARE(whole, (std::vector<qint64>{2, 3, 5, 6, 7}));
        QVERIFY(list.hasSums());

        Sums sums;
        list.forEachSumBetween(0, kCutoff, [&](const EntryList::Sum &s, const QString &, const QString &model) {
            QCOMPARE(model, QStringLiteral("m"));
            sums.emplace_back(s.slice, s.inputTokens, s.records, s.cost);
        });
        QCOMPARE(sums, expected);
    }

    // A chunk keeps its records' texts apart from them (by number, in one
    // block): each record shows exactly its own provider, model, session and
    // project after being kept, copied, joined and folded around, a missing
    // session apart from an empty one. Folding records away drops their
    // texts; the records kept renumbered show theirs still.
    void textsTravelWithTheirRecords_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("keptEvery");  // every n-th record stays whole, the others fold
        QTest::addColumn<int>("startedEarly");  // from this record on, every third began before it was last active
        QTest::newRow("few, none folded") << 12 << 1 << 1000000;
        QTest::newRow("few, most folded") << 12 << 5 << 1000000;
        QTest::newRow("many folded, texts dropped") << 5000 << 97 << 1000000;
        QTest::newRow("began earlier, in the second chunk") << 12 << 1 << 8;
        QTest::newRow("began earlier, from the first, folded") << 500 << 7 << 0;
    }
    void textsTravelWithTheirRecords()
    {
        QFETCH(int, records);
        QFETCH(int, keptEvery);
        QFETCH(int, startedEarly);
        constexpr Instant kCutoff = 100 * FoldRule::kSliceSeconds;
        const auto make = [&](int i) {
            VantrelEntry e;
            e.provider = i % 3 == 0 ? QString() : QStringLiteral("prov%1").arg(i % 3);
            e.model = QStringLiteral("model-\u00e9-%1").arg(i % 7);
            e.timestamp = e.lastActivity = i % keptEvery == 0 ? kCutoff + i : double(i);
            if (i >= startedEarly && i % 3 == 0)
                e.timestamp -= 0.5;
            e.inputTokens = i;
            // Counts beyond 32 bits, and negative ones, among the others.
            e.outputTokens = i % 9 == 4 ? -i : i % 10 == 6 ? (qint64(1) << 40) + i : 2 * i;
            e.cost = i * 0.25;
            e.priceSource = PriceSource(i % 4);
            // A session in most, none in some, an empty one in others; the
            // same session on neighbours, as logs have them.
            if (i % 11 == 5)
                e.sessionID = QString();
            else if (i % 13 != 7)
                e.sessionID = QStringLiteral("ses-%1-\U0001F600").arg(i / 2);
            if (i % 4 == 1)
                e.projectID = QStringLiteral("proj/%1").arg(i % 5).repeated(1 + i % 3);
            return e;
        };
        std::vector<VantrelEntry> expected;
        auto first = std::make_shared<EntryList::Chunk>();
        auto second = std::make_shared<EntryList::Chunk>();
        for (int i = 0; i < records; ++i) {
            const VantrelEntry e = make(i);
            (i < records / 2 ? first : second)->add(e);
            if (i % keptEvery == 0)
                expected.push_back(e);
        }
        auto joined = std::make_shared<EntryList::Chunk>(*second);  // a copy, joined after first
        auto all = std::make_shared<EntryList::Chunk>();
        all->append(*first);
        all->append(*joined);
        all->fold(FoldRule::before(kCutoff));
        // What the chunk holds, joined once more after a fresh chunk's record.
        auto again = std::make_shared<EntryList::Chunk>();
        again->add(make(keptEvery * 1000));
        again->append(*all);
        const std::vector<VantrelEntry> shownList = entriesOf(EntryList(EntryList::Chunks{all}, kReadAt));
        QCOMPARE(shownList.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            QVERIFY2(shownList[i] == expected[i], qPrintable(QString::number(i)));
        const std::vector<VantrelEntry> againList = entriesOf(EntryList(EntryList::Chunks{again}, kReadAt));
        QCOMPARE(againList.size(), expected.size() + 1);
        QVERIFY(againList.front() == make(keptEvery * 1000));
        QVERIFY(std::equal(expected.begin(), expected.end(), againList.begin() + 1));
        for (const VantrelEntry &e : shownList)
            QCOMPARE(e.sessionID.has_value(), e.inputTokens % 13 != 7 || e.inputTokens % 11 == 5);
        // The folded records' counts are all in the sums.
        qint64 output = 0, expectedOutput = 0;
        for (int i = 0; i < records; ++i)
            expectedOutput += make(i).outputTokens;
        for (const VantrelEntry &e : againList)
            output += e.outputTokens;
        for (const EntryList::Sum &sum : again->sums())
            output += sum.outputTokens;
        QCOMPARE(output, expectedOutput + make(keptEvery * 1000).outputTokens);
    }

    // A plain array becomes one list as it is, dated entries only.
    void fromArray()
    {
        std::vector<VantrelEntry> plain;
        for (const Item &i : items())
            plain.push_back(i.entry);
        const EntryList list(plain);
        QCOMPARE(list.size(), plain.size());
        const std::vector<VantrelEntry> back = entriesOf(list);
        for (std::size_t i = 0; i < plain.size(); ++i)
            QVERIFY(same(back[i], plain[i]));
        QVERIFY(EntryList(std::vector<VantrelEntry>{}).empty());
    }

    // A chunk keeps its sums in narrower fields where they fit: figures on
    // both sides of every field's limit, added in and out of slice order and
    // joined with another chunk's, come back exactly and in order.
    void sumsOfAnySize_data()
    {
        QTest::addColumn<qint64>("tokens");   // input tokens of each of the two records of a slice
        QTest::addColumn<qint64>("records");  // of each
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        QTest::newRow("small") << qint64(3) << qint64(1);
        QTest::newRow("records at 16 bits") << qint64(3) << qint64(32767);
        QTest::newRow("records past 16 bits") << qint64(3) << qint64(32768);
        QTest::newRow("tokens at 32 bits") << qint64(2147483647) << qint64(1);
        QTest::newRow("tokens past 32 bits") << qint64(2147483648) << qint64(1);
        QTest::newRow("negative") << qint64(-5) << qint64(-1);
        QTest::newRow("saturating") << kMax << kMax;
    }
    void sumsOfAnySize()
    {
        QFETCH(qint64, tokens);
        QFETCH(qint64, records);
        const auto twice = [](qint64 v) { return v > std::numeric_limits<qint64>::max() / 2 ? std::numeric_limits<qint64>::max() : 2 * v; };
        const QString p = QStringLiteral("p");
        // Slices 5 and 7 first, then 6 and 5 again: the second round merges.
        EntryList::Chunk a;
        a.addSum(5, p, QStringLiteral("m"), 0.1, tokens, tokens / 3, records);
        a.addSum(7, p, QStringLiteral("m"), 0.3, 1, 2, 1);
        EntryList::Chunk b;
        b.addSum(6, p, QStringLiteral("n"), 0.2, tokens, 0, records);
        b.addSum(5, p, QStringLiteral("m"), 0.7, tokens, tokens / 3, records);
        a.addSumsOf(b);

        const Sums expected = {{5, twice(tokens), twice(records), 0.1 + 0.7}, {6, tokens, records, 0.2}, {7, 1, 1, 0.3}};
        Sums listed;
        for (const EntryList::Sum &s : a.sums()) {
            listed.emplace_back(s.slice, s.inputTokens, s.records, s.cost);
            if (s.slice == 5)
                QCOMPARE(s.outputTokens, twice(tokens / 3));
        }
        QCOMPARE(listed, expected);
        auto chunk = std::make_shared<EntryList::Chunk>();
        chunk->append(a);
        Sums visited;
        const EntryList list(EntryList::Chunks{chunk}, kReadAt);
        list.forEachSumBetween(FoldRule::sliceStart(5), FoldRule::sliceStart(7), [&](const EntryList::Sum &s, const QString &, const QString &model) {
            QCOMPARE(model, s.slice == 6 ? QStringLiteral("n") : QStringLiteral("m"));
            visited.emplace_back(s.slice, s.inputTokens, s.records, s.cost);
        });
        QCOMPARE(visited, expected);
    }

    // The sums of a slice's 65,537th model and later keep their names.
    void sumsOfManyNames()
    {
        constexpr int kModels = 0x10001;
        EntryList::Chunk chunk;
        for (int m = 0; m < kModels; ++m)
            chunk.addSum(1, QStringLiteral("p"), QString::number(m), m, m, m, 1);
        QCOMPARE(chunk.sums().size(), std::size_t(kModels));
        for (const int m : {0, 0xFFFE, 0xFFFF, 0x10000}) {
            const EntryList::Sum s = chunk.sums()[std::size_t(m)];
            QCOMPARE(chunk.names()[s.name].second, QString::number(m));
            QCOMPARE(s.inputTokens, qint64(m));
            QCOMPARE(s.cost, double(m));
        }
    }

    // More models than a scan serves (hostile data names many): each keeps
    // one number, and a slice holds one sum per model, however often and in
    // whatever order the models come back.
    void manyModelsKeepOneNameEach()
    {
        constexpr int kModels = 40;
        auto chunk = std::make_shared<EntryList::Chunk>();
        for (int round = 0; round < 3; ++round) {
            for (int m = 0; m < kModels; ++m) {
                VantrelEntry e;
                e.provider = QStringLiteral("p");
                e.model = QStringLiteral("m%1").arg(round == 1 ? kModels - 1 - m : m);
                e.timestamp = e.lastActivity = 10;
                e.inputTokens = 1;
                chunk->add(e);
            }
        }
        chunk->fold(FoldRule::before(FoldRule::kSliceSeconds));
        QVERIFY(chunk->empty());
        QCOMPARE(chunk->names().size(), std::size_t(kModels));
        QCOMPARE(chunk->sums().size(), std::size_t(kModels));
        for (const EntryList::Sum &s : chunk->sums())
            QCOMPARE(s.records, 3);
    }
};

QTEST_GUILESS_MAIN(TestEntryList)
#include "tst_entrylist.moc"
