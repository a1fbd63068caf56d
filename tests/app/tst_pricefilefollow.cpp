// The tray program's engine and price file wiring on real parts: the engine
// reading a generated home through the data source with a price file, and
// the Settings window's price file state, across edits of the file.
#include "PriceFileStatus.h"

#include <UsageEngine.h>
#include <VantrelDataSource.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

// Drives one agent log record through a data source, an engine and a price file status, while the
// price file is created, edited, broken and deleted. The data source is shared: the engine takes
// usage from it and the status asks it for its summary on each usageChanged. Each step writes the
// file, refreshes, then checks the cost, the status text and the diagnostics reported so far. The
// steps build on each other, so their order matters.
class TestPriceFileFollow : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    QString priceFile() const { return m_home.filePath(QStringLiteral("config/meterlark/prices.json")); }

    // The first call finds no config directory, hence mkpath. The destructor of f closes and
    // flushes the file on return, so the refresh that follows reads the complete text.
    void writePrices(const QByteArray &bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(priceFile()).path()));
        QFile f(priceFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }

private Q_SLOTS:
    // Each edit of the file re-prices at the next refresh; a problem is
    // reported once per change of the file, not at every refresh.
    void editedFileRepricesAtNextRefresh()
    {
        QVERIFY(m_home.isValid());
        // One record of a model no table knows: 1,000,000 tokens each way.
        const QString logDir = m_home.filePath(QStringLiteral(".local/share/vantrel/log"));
        QVERIFY(QDir().mkpath(logDir));
        QFile log(logDir + QStringLiteral("/agent.jsonl"));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write(QStringLiteral("{\"provider\":\"newco\",\"model\":\"model-x\",\"timestamp\":\"%1\","
                                 "\"input_tokens\":1000000,\"output_tokens\":1000000}\n")
                      .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
                      .toUtf8());
        // Flushes the buffered record to disk before the engine first looks for it.
        log.close();

        // Declared before the source, whose diagnostic callback holds a reference to it, so that
        // it is destroyed later.
        QStringList reported;
        auto source = std::make_shared<VantrelDataSource>(VantrelDataSource::Config{
            .home = m_home.path(),
            .priceFile = priceFile(),
            .priceDiagnostic = [&reported](std::string_view line) { reported.append(QString::fromUtf8(line.data(), qsizetype(line.size()))); },
        });
        UsageEngine engine(source, nullptr, VantrelDataSource::dataDirectory(m_home.path()));
        PriceFileStatus status(priceFile(), [source] { return source->priceFileSummary(); });
        QObject::connect(&engine, &UsageEngine::usageChanged, &status, &PriceFileStatus::update);
        QSignalSpy published(&engine, &UsageEngine::usageChanged);

        // wait() counts only signals that come after it is called, so this relies on refresh()
        // returning before usageChanged is emitted from the event loop.
        const auto refreshed = [&] {
            published.clear();
            engine.refresh();
            return published.wait(10000);
        };

        engine.start();
        QVERIFY(published.wait(10000));
        QCOMPARE(engine.usage().costUSD, 18.0);
        QCOMPARE(engine.usage().defaultPricedModels, QStringList{"newco/model-x"});
        QCOMPARE(status.state(), QStringLiteral("none"));

        writePrices("{\"models\": {\"newco/model-x\": {\"input\": 0.5, \"output\": 0.25}}}");
        QVERIFY(refreshed());
        // Prices are per million tokens: 1 × 0.5 + 1 × 0.25 = 0.75.
        QCOMPARE(engine.usage().costUSD, 0.75);
        QVERIFY(engine.usage().defaultPricedModels.isEmpty());
        QCOMPARE(status.state(), QStringLiteral("1 model"));

        // The key "newco/model" also prices "newco/model-x", giving 1 + 2 = 3. The negative entry
        // is dropped alone, yet its problem replaces the model count in the status.
        writePrices("{\"models\": {\"newco/model\": {\"input\": 1, \"output\": 2}, \"x\": {\"input\": -1, \"output\": 0}}}");
        QVERIFY(refreshed());
        QCOMPARE(engine.usage().costUSD, 3.0);
        QCOMPARE(status.state(), QStringLiteral("\"x\": \"input\" is negative"));
        QVERIFY(refreshed());
        QVERIFY(refreshed());
        QCOMPARE(reported, QStringList{QStringLiteral("meterlark: price file %1: \"x\": \"input\" is negative; entry ignored").arg(priceFile())});

        writePrices("{\"models\": ");
        QVERIFY(refreshed());
        // A file that does not parse supplies no prices at all, not even those read earlier, so
        // the default 18 returns.
        QCOMPARE(engine.usage().costUSD, 18.0);
        QCOMPARE(status.state(), QStringLiteral("not valid JSON"));
        QVERIFY(refreshed());
        QCOMPARE(reported.size(), 2);

        QVERIFY(QFile::remove(priceFile()));
        QVERIFY(refreshed());
        QCOMPARE(engine.usage().costUSD, 18.0);
        QCOMPARE(status.state(), QStringLiteral("none"));
        // A missing file is a normal state and adds no report to the two from the negative price
        // and the broken JSON.
        QCOMPARE(reported.size(), 2);
        engine.stop();
    }
};

QTEST_GUILESS_MAIN(TestPriceFileFollow)
#include "tst_pricefilefollow.moc"
