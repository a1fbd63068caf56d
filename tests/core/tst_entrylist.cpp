// The shared entry list: what it shows must be what the chunks hold, in
// order, with undated records taking the list's time of reading wherever they
// sit, however the chunks were built or joined.

#include <EntryCopies.h>
#include <EntryList.h>

#include <QTest>

#include <cmath>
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
};

QTEST_GUILESS_MAIN(TestEntryList)
#include "tst_entrylist.moc"
