// The History window's own query (the database layout) and the engine's
// refreshes on one data source at the same time, both run on the background
// pool and handed back to the main thread: what each publishes is what the
// database holds. Under ThreadSanitizer (label tsan) this is the case where
// the query's reads race the refresh's.

#include "../datasource/FixtureHome.h"

#include <HistoryModel.h>
#include <UsageEngine.h>
#include <VantrelDataSource.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

class TestHistoryQuery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queryRacesRefresh()
    {
        FixtureHome fx;
        // 2 dollars a minute ago and 3 dollars three days ago: the engine's
        // day holds the first, the History's 30 days both.
        const qint64 nowMs = qint64(wallClock() * 1000);
        const QByteArray recent = QByteArray::number(nowMs - 60 * 1000);
        const QByteArray older = QByteArray::number(nowMs - 3 * 86400 * 1000);
        fx.sql(QStringLiteral("vantrel.db"),
               FixtureHome::sessionTable()
                   + "INSERT INTO session(id, model, time_created, time_updated, tokens_input, tokens_output, cost)"
                     " VALUES('a', '{\"id\":\"m\"}', " + recent + ", " + recent + ", 10, 20, 2.0),"
                     " ('b', '{\"id\":\"m\"}', " + older + ", " + older + ", 10, 20, 3.0);\n");

        auto source = std::make_shared<VantrelDataSource>(fx.home());
        UsageEngine engine(source, nullptr, fx.dataDir());
        HistoryModel history(HistoryModel::Sources{
            .heldEntries = [&engine] { return engine.entries(); },
            .budgetUSD = [] { return 20.0; },
            .clock = &wallClock,
            .ownQuery = [source](Instant from) -> std::optional<EntryList> { return source->fetchHistoryList(from); },
        });
        QSignalSpy published(&engine, &UsageEngine::usageChanged);
        QSignalSpy shown(&history, &HistoryModel::rowsChanged);

        // Each round starts both back to back, so that they run side by side.
        for (int round = 1; round <= 4; ++round) {
            engine.refresh();
            history.refresh();
            QTRY_COMPARE_WITH_TIMEOUT(published.count(), round, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(shown.count(), round, 20000);
            QCOMPARE(engine.usage().costUSD, 2.0);
            double total = 0;
            for (const QVariant &row : history.rows())
                total += row.toMap().value(QStringLiteral("costUSD")).toDouble();
            QCOMPARE(total, 5.0);
        }
    }
};

QTEST_GUILESS_MAIN(TestHistoryQuery)
#include "tst_historyquery.moc"
