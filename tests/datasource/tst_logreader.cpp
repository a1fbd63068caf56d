// The JSON Lines log reader on real files.

#include "FixtureHome.h"
#include "WithoutFileAccessOverride.h"

#include <LogReader.h>
#include <ModelPricing.h>
#include <ReaderSupport.h>

#include <algorithm>

#include <QTest>

namespace {

constexpr Instant kNow = 1765700000.25;
constexpr Instant kMarch1At0915Z = 1740820500;  // 2025-03-01T09:15:00Z

QStringList models(const std::vector<VantrelEntry> &entries)
{
    QStringList out;
    for (const VantrelEntry &e : entries)
        out.append(e.model);
    return out;
}

std::vector<VantrelEntry> readText(const QByteArray &text)
{
    std::vector<VantrelEntry> entries;
    LogReader::appendEntries(std::string_view(text.constData(), std::size_t(text.size())), kNow, entries);
    return entries;
}

} // namespace

class TestLogReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void line_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<Instant>("time");
        QTest::addColumn<qint64>("in");
        QTest::addColumn<qint64>("out");
        QTest::addColumn<double>("cost");
        QTest::addColumn<QString>("session");  // "<none>" for absent

        QTest::newRow("second spellings, fractional time")
            << QByteArray(R"({"source":"anthropic","model":"claude-sonnet-4-6","time":"2025-03-01T09:15:00.250Z","input":1000,"output":200})")
            << "anthropic" << "claude-sonnet-4-6" << kMarch1At0915Z + 0.25 << qint64(1000) << qint64(200) << 0.006 << "<none>";
        QTest::newRow("whole-second time")
            << QByteArray(R"({"source":"anthropic","model":"claude-sonnet-4-6","time":"2025-03-01T09:15:00Z","input":1000,"output":200})")
            << "anthropic" << "claude-sonnet-4-6" << kMarch1At0915Z << qint64(1000) << qint64(200) << 0.006 << "<none>";
        QTest::newRow("first spellings win")
            << QByteArray(R"({"provider":"openai","source":"x","timestamp":"2025-03-01T09:15:00+01:00","time":"2025-03-01T09:15:00Z",)"
                          R"("input_tokens":10,"input":20,"output_tokens":30,"output":40,"model":"gpt-4o","session_id":"ses"})")
            << "openai" << "gpt-4o" << kMarch1At0915Z - 3600 << qint64(10) << qint64(30) << 0.000325 << "ses";
        QTest::newRow("provider of the wrong type falls back")
            << QByteArray(R"({"provider":42,"source":"openai"})") << "openai" << "" << kNow << qint64(0) << qint64(0) << 0.0 << "<none>";
        QTest::newRow("fractional tokens fall back")
            << QByteArray(R"({"provider":"local","model":"qwen","input_tokens":12.5,"input":100,"output_tokens":12.0})") << "local" << "qwen" << kNow << qint64(100) << qint64(12)
            << 0.0 << "<none>";
        QTest::newRow("timestamp that does not parse dates the line now")
            << QByteArray(R"({"timestamp":"yesterday","time":"2025-03-01T09:15:00Z"})") << "" << "" << kNow << qint64(0) << qint64(0) << 0.0
            << "<none>";
        QTest::newRow("timestamp not a string falls back to time")
            << QByteArray(R"({"timestamp":1,"time":"2025-03-01T09:15:00Z"})") << "" << "" << kMarch1At0915Z << qint64(0) << qint64(0) << 0.0
            << "<none>";
        QTest::newRow("unrelated keys")
            << QByteArray(R"({"level":"info","msg":"hello"})") << "" << "" << kNow << qint64(0) << qint64(0) << 0.0 << "<none>";
        QTest::newRow("session id not a string")
            << QByteArray(R"({"session_id":null})") << "" << "" << kNow << qint64(0) << qint64(0) << 0.0 << "<none>";
        QTest::newRow("white space around the object")
            << QByteArray(" \t{\"model\":\"m\"} \t") << "" << "m" << kNow << qint64(0) << qint64(0) << 0.0 << "<none>";
    }

    void line()
    {
        QFETCH(QByteArray, line);
        const auto entries = readText(line + '\n');
        QCOMPARE(entries.size(), std::size_t(1));
        const VantrelEntry &e = entries[0];
        QTEST(e.provider, "provider");
        QTEST(e.model, "model");
        QTEST(e.timestamp, "time");
        QCOMPARE(e.lastActivity, e.timestamp);
        QTEST(e.inputTokens, "in");
        QTEST(e.outputTokens, "out");
        QTEST(e.cost, "cost");
        QTEST(e.sessionID.value_or(QStringLiteral("<none>")), "session");
    }

    // Each line stands alone: what is wrong with one line costs that line.
    void lines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("models");
        const QByteArray a = R"({"model":"a"})", b = R"({"model":"b"})";
        QTest::newRow("blank lines, no final line feed") << "\n\n" + a + "\n\n\n" + b << QStringList{"a", "b"};
        QTest::newRow("CRLF") << a + "\r\n" + b + "\r\n" << QStringList{"a", "b"};
        QTest::newRow("plain text and arrays skipped") << "starting up\n" + a + "\n[1,2]\n\"text\"\n" + b + "\n" << QStringList{"a", "b"};
        QTest::newRow("last line still being written") << a + "\n" + b + "\n{\"model\":\"c\",\"inp" << QStringList{"a", "b"};
        QTest::newRow("a line that is not UTF-8") << a + "\n{\"model\":\"\xFF\"}\n" + b + "\n" << QStringList{"a", "b"};
        QTest::newRow("an overlong encoding") << a + "\n{\"model\":\"\xC0\xAF\"}\n" << QStringList{"a"};
        QTest::newRow("a NUL byte inside a line") << a + "\n" + QByteArray("{\"model\":\"x\"}\0", 14) + "\n" + b << QStringList{"a", "b"};
        QTest::newRow("a BOM") << "\xEF\xBB\xBF" + a + "\n" + b << QStringList{"b"};
        QTest::newRow("two objects on one line") << a + b + "\n" + b << QStringList{"b"};
        QTest::newRow("deep nesting") << "{\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}\n" + a << QStringList{"a"};
    }

    void lines()
    {
        QFETCH(QByteArray, text);
        QTEST(models(readText(text)), "models");
    }

    // A 50 MB line is simply parsed, or rejected when it is not JSON.
    void hugeLine()
    {
        const QByteArray filler(50 * 1024 * 1024, 'x');
        const QByteArray text = QByteArray("{\"model\":\"big\",\"note\":\"") + filler + "\"}\n" + "{\"model\":\"broken\",\"note\":\"" + filler + "\n"
            + R"({"model":"after"})";
        QCOMPARE(models(readText(text)), (QStringList{"big", "after"}));
    }

    // Costs come from the price table whatever the order and number of
    // provider and model pairs in one read, also past the pairs a read
    // remembers and where two pairs form the same key.
    void costsOfManyPairs()
    {
        const QStringList providers{"anthropic", "openai", "", "local", "google", "x"};
        const QStringList modelNames{"claude-sonnet-4-6", "claude-opus-4-7", "gpt-4o", "gpt-4o-mini", "openai/gpt-4o",
                                     "qwen2.5-coder", "gemini-2.5-pro", "claude", ""};
        QByteArray text;
        for (int round = 0; round < 3; ++round) {
            for (const QString &p : providers) {
                for (const QString &m : modelNames) {
                    text += QStringLiteral(R"({"provider":"%1","model":"%2","input":%3,"output":%4})")
                                .arg(p, m)
                                .arg(1000 + round)
                                .arg(333 * (round + 1))
                                .toUtf8()
                        + '\n';
                }
            }
        }
        const std::vector<VantrelEntry> entries = readText(text);
        QCOMPARE(entries.size(), std::size_t(3 * providers.size() * modelNames.size()));
        for (const VantrelEntry &e : entries) {
            const double expected =
                ModelPricing::estimatedCost(e.inputTokens, e.outputTokens, ModelPricing::pricingKey(e.provider, e.model));
            QVERIFY2(e.cost == expected, qPrintable(e.provider + u'/' + e.model));
        }
    }

    // Texts larger than the first lines a read judges its storage by: every
    // line is read once, in order, wherever that judgement ends and whatever
    // the first lines hold, into a list or into a chunk empty or not.
    void largeTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        const auto entry = [](int i, bool dated) {
            return QStringLiteral(R"({"model":"m%1","session_id":"s%2","input":%1%3})")
                       .arg(i)
                       .arg(i % 7)
                       .arg(dated ? QStringLiteral(R"(,"time":"2025-03-01T09:15:%1Z")").arg(i % 60, 2, 10, QLatin1Char('0'))
                                  : QString())
                       .toUtf8();
        };
        const QByteArray garbage = QByteArray(60, 'x') + '\n';
        QByteArray garbageFirst = garbage.repeated(2000);
        for (int i = 0; i < 3000; ++i)
            garbageFirst += entry(i, i % 3 != 0) + '\n';
        QTest::newRow("no entries in the first lines") << garbageFirst;

        QByteArray sparseThenDense;
        for (int i = 0; i < 6000; ++i)
            sparseThenDense += (i < 1200 && i % 50 != 0 ? garbage : entry(i, true) + '\n');
        QTest::newRow("sparse, then dense") << sparseThenDense;

        QByteArray denseThenGarbage;
        for (int i = 0; i < 2000; ++i)
            denseThenGarbage += entry(i, i % 2 == 0) + '\n';
        denseThenGarbage += garbage.repeated(4000) + entry(-1, true);
        QTest::newRow("dense, then damaged, no final line feed") << denseThenGarbage;

        QByteArray longCrlf;
        const QByteArray padding(997, 'p');
        for (int i = 0; i < 200; ++i)
            longCrlf += entry(i, true).chopped(1) + ",\"note\":\"" + padding + "\"}\r\n";
        QTest::newRow("long CRLF lines") << longCrlf;
    }

    void largeTexts()
    {
        QFETCH(QByteArray, text);
        QVERIFY(text.size() > 64 * 1024);
        std::vector<VantrelEntry> expected;
        for (const QByteArray &line : text.split('\n')) {
            const auto one = readText(line + '\n');
            expected.insert(expected.end(), one.begin(), one.end());
        }
        QVERIFY(expected.size() >= 200);

        std::vector<VantrelEntry> list = readText(R"({"model":"before"})");
        const std::vector<VantrelEntry> all = readText(text);
        LogReader::appendEntries(std::string_view(text.constData(), std::size_t(text.size())), kNow, list);
        QVERIFY(all == expected);
        QCOMPARE(list.size(), expected.size() + 1);
        QVERIFY(std::equal(expected.begin(), expected.end(), list.begin() + 1));

        for (const bool empty : {true, false}) {
            EntryList::Chunk chunk;
            if (!empty)
                chunk.add(readText(R"({"model":"before"})").front());
            LogReader::appendParsed(std::string_view(text.constData(), std::size_t(text.size())), chunk);
            const std::size_t offset = empty ? 0 : 1;
            QCOMPARE(chunk.size(), expected.size() + offset);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                VantrelEntry e = chunk.stored(i + offset);
                if (chunk.isUndated(i + offset))
                    e.timestamp = e.lastActivity = kNow;
                QVERIFY2(e == expected[i], qPrintable(QString::number(i)));
            }
        }
    }

    // First lines of tiny records, then a long damaged tail: the storage
    // the read holds stays about the text's size, not what the first lines'
    // density would make of the whole text.
    void tinyRecordsThenDamagedTail()
    {
        const QByteArray text = QByteArray("{}\n").repeated(30000) + QByteArray(8 << 20, 'x') + "\n{}";
        std::vector<VantrelEntry> entries;
        LogReader::appendEntries(std::string_view(text.constData(), std::size_t(text.size())), kNow, entries);
        QCOMPARE(entries.size(), std::size_t(30001));
        QVERIFY2(entries.capacity() * sizeof(VantrelEntry) <= 2 * std::size_t(text.size()),
                 qPrintable(QString::number(entries.capacity())));
    }

    // Which entries of "log" are read, in which order; nothing in it may
    // block or stop the walk.
    void directoryWalk()
    {
        FixtureHome fx;
        const auto log = [&](const QString &rel, const char *model) {
            fx.write(QStringLiteral("log/") + rel, QByteArray("{\"model\":\"") + model + "\"}\n");
        };
        log(QStringLiteral("b.log"), "b.log");
        log(QStringLiteral("a.jsonl"), "a.jsonl");
        log(QStringLiteral("B.jsonl"), "B.jsonl");
        log(QStringLiteral("c.txt"), "txt");
        log(QStringLiteral("D.LOG"), "capital LOG");
        log(QStringLiteral("e.JSONL"), "capital JSONL");
        log(QStringLiteral("f.jsonl.1"), "rotated");
        log(QStringLiteral(".hidden.jsonl"), "hidden");
        log(QStringLiteral("sub/x.jsonl"), "in a subfolder");
        fx.mkdir(QStringLiteral("log/folder.jsonl"));
        fx.fifo(QStringLiteral("log/fifo.jsonl"));
        fx.socket(QStringLiteral("log/socket.log"));
        fx.symlink(QStringLiteral("/dev/zero"), QStringLiteral("log/device.log"));
        fx.symlink(QStringLiteral("nowhere.log"), QStringLiteral("log/dangling.log"));
        fx.symlink(QStringLiteral("loop.jsonl"), QStringLiteral("log/loop.jsonl"));
        fx.write(QStringLiteral("elsewhere/x"), R"({"model":"linked"})");
        fx.symlink(fx.path(QStringLiteral("elsewhere/x")), QStringLiteral("log/link.jsonl"));
        fx.write(QStringLiteral("log/mixed.log"), "{\"model\":\"good\"}\n{\"model\":\"\xFF\"}\n");

        QCOMPARE(models(LogReader::read(fx.nativePath(QStringLiteral("log")), kNow)),
                 (QStringList{"B.jsonl", "a.jsonl", "b.log", "linked", "good"}));
    }

    void unusableDirectory_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("a regular file") << "file";
        QTest::newRow("a link loop") << "loop";
    }

    void unusableDirectory()
    {
        QFETCH(QString, kind);
        FixtureHome fx;
        fx.mkdir(QStringLiteral("."));
        if (kind == u"file")
            fx.write(QStringLiteral("log"), "{\"model\":\"m\"}\n");
        else if (kind == u"loop")
            fx.symlink(QStringLiteral("log"), QStringLiteral("log"));
        QVERIFY(LogReader::read(fx.nativePath(QStringLiteral("log")), kNow).empty());
    }

    // A log the reader may not open costs only itself. Run as root too, with
    // root's power to read anything set aside.
    void unreadableFile()
    {
        const WithoutFileAccessOverride asAUser;
        QVERIFY(asAUser.ok());
        FixtureHome fx;
        fx.write(QStringLiteral("log/a.jsonl"), "{\"model\":\"locked\"}\n");
        fx.write(QStringLiteral("log/b.jsonl"), "{\"model\":\"open\"}\n");
        QVERIFY(QFile::setPermissions(fx.path(QStringLiteral("log/a.jsonl")), {}));
        QCOMPARE(models(LogReader::read(fx.nativePath(QStringLiteral("log")), kNow)), QStringList{"open"});
    }
};

QTEST_GUILESS_MAIN(TestLogReader)
#include "tst_logreader.moc"
