// The message-file reader on real directory trees.

#include "FixtureHome.h"
#include "WithoutFileAccessOverride.h"

#include <JsonMessageReader.h>

#include <QTest>

namespace {

constexpr Instant kNow = 1765700000.25;
constexpr Instant kMarch1At0915Z = 1740820500;  // 2025-03-01T09:15:00Z

const QString kRoot = QStringLiteral("storage/message");

QStringList models(const std::vector<VantrelEntry> &entries)
{
    QStringList out;
    for (const VantrelEntry &e : entries)
        out.append(e.model);
    return out;
}

} // namespace

class TestJsonMessageReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void message_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<Instant>("time");
        QTest::addColumn<qint64>("in");
        QTest::addColumn<qint64>("out");
        QTest::addColumn<double>("cost");
        QTest::addColumn<QString>("session");  // "<none>" for absent

        QTest::newRow("full message priced from its tokens")
            << QByteArray(R"({"provider":"anthropic","model":"claude-opus-4-6","input_tokens":10000,"output_tokens":2000,)"
                          R"("session_id":"ses_1","timestamp":"2025-03-01T09:15:00Z"})")
            << true << "anthropic" << "claude-opus-4-6" << kMarch1At0915Z << qint64(10000) << qint64(2000) << 0.3 << "ses_1";
        QTest::newRow("numeric offset")
            << QByteArray(R"({"timestamp":"2025-03-01T09:15:00+02:00"})")
            << true << "" << "" << kMarch1At0915Z - 7200 << qint64(0) << qint64(0) << 0.0 << "<none>";
        QTest::newRow("fractional seconds date the message now")
            << QByteArray(R"({"timestamp":"2025-03-01T09:15:00.250Z"})")
            << true << "" << "" << kNow << qint64(0) << qint64(0) << 0.0 << "<none>";
        QTest::newRow("timestamp not a string")
            << QByteArray(R"({"timestamp":1740820500})") << true << "" << "" << kNow << qint64(0) << qint64(0) << 0.0 << "<none>";
        QTest::newRow("stored cost is ignored")
            << QByteArray(R"({"provider":"mistral","model":"large","input_tokens":2000,"output_tokens":500,"cost":99})")
            << true << "mistral" << "large" << kNow << qint64(2000) << qint64(500) << 0.0135 << "<none>";
        QTest::newRow("empty object")
            << QByteArray("{}") << true << "" << "" << kNow << qint64(0) << qint64(0) << 0.0 << "<none>";
        QTest::newRow("fields of the wrong type")
            << QByteArray(R"({"provider":1,"model":["m"],"input_tokens":"5","output_tokens":2.5,"session_id":7})")
            << true << "" << "" << kNow << qint64(0) << qint64(0) << 0.0 << "<none>";
        QTest::newRow("escapes and non-ASCII text")
            << QByteArray("{\"model\":\"mod\\u00e8le \\\"x\\\"\",\"session_id\":\"s\\u0000\\n€\"}")
            << true << "" << QStringLiteral("modèle \"x\"") << kNow << qint64(0) << qint64(0) << 0.0
            << QString(QStringLiteral("s") + QChar(0) + QStringLiteral("\n€"));
        QTest::newRow("array") << QByteArray(R"([{"model":"m"}])") << false << "" << "" << 0.0 << qint64(0) << qint64(0) << 0.0 << "";
        QTest::newRow("not JSON") << QByteArray("model: m") << false << "" << "" << 0.0 << qint64(0) << qint64(0) << 0.0 << "";
        QTest::newRow("two objects") << QByteArray("{}{}") << false << "" << "" << 0.0 << qint64(0) << qint64(0) << 0.0 << "";
        QTest::newRow("truncated while written") << QByteArray("{\"model\":\"m\",\"input_tok") << false << "" << "" << 0.0 << qint64(0) << qint64(0) << 0.0 << "";
        QTest::newRow("not UTF-8") << QByteArray("{\"model\":\"\xC3\x28\"}") << false << "" << "" << 0.0 << qint64(0) << qint64(0) << 0.0 << "";
        QTest::newRow("empty file") << QByteArray() << false << "" << "" << 0.0 << qint64(0) << qint64(0) << 0.0 << "";
    }

    void message()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, read);
        FixtureHome fx;
        fx.write(kRoot + QStringLiteral("/ses_1/msg_1.json"), content);
        const auto entries = JsonMessageReader::read(fx.nativePath(kRoot), kNow);
        QCOMPARE(entries.size(), std::size_t(read ? 1 : 0));
        if (!read)
            return;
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

    // Which entries of the tree are read, and in which order; nothing in it
    // may block or stop the walk.
    void treeWalk()
    {
        FixtureHome fx;
        const auto msg = [&](const QString &rel, const char *model) {
            fx.write(kRoot + u'/' + rel, QByteArray("{\"model\":\"") + model + "\"}");
        };
        msg(QStringLiteral("direct.json"), "in the root");
        msg(QStringLiteral("b/1.json"), "b1");
        msg(QStringLiteral("B/1.json"), "B1");
        msg(QStringLiteral("a/2.json"), "a2");
        msg(QStringLiteral("a/10.json"), "a10");
        msg(QStringLiteral("a/CAPS.JSON"), "capital extension");
        msg(QStringLiteral("a/x.Json"), "mixed-case extension");
        msg(QStringLiteral("a/noext"), "no extension");
        msg(QStringLiteral("a/x.json.bak"), "other extension");
        msg(QStringLiteral("a/.hidden.json"), "hidden file");
        msg(QStringLiteral(".hidden/1.json"), "hidden folder");
        msg(QStringLiteral("a/deeper/3.json"), "two levels down");
        msg(QStringLiteral("c"), "a file among the folders");
        fx.mkdir(kRoot + QStringLiteral("/a/folder.json"));
        fx.fifo(kRoot + QStringLiteral("/a/fifo.json"));
        fx.socket(kRoot + QStringLiteral("/a/socket.json"));
        fx.symlink(QStringLiteral("/dev/zero"), kRoot + QStringLiteral("/a/device.json"));
        fx.symlink(QStringLiteral("nowhere.json"), kRoot + QStringLiteral("/a/dangling.json"));
        fx.symlink(QStringLiteral("loop.json"), kRoot + QStringLiteral("/a/loop.json"));
        fx.write(QStringLiteral("elsewhere/outside.json"), R"({"model":"linked file"})");
        fx.symlink(fx.path(QStringLiteral("elsewhere/outside.json")), kRoot + QStringLiteral("/a/link.json"));
        fx.write(QStringLiteral("elsewhere/folder/1.json"), R"({"model":"linked folder"})");
        fx.symlink(fx.path(QStringLiteral("elsewhere/folder")), kRoot + QStringLiteral("/linkdir"));
        fx.symlink(QStringLiteral("loopdir"), kRoot + QStringLiteral("/loopdir"));

        QCOMPARE(models(JsonMessageReader::read(fx.nativePath(kRoot), kNow)),
                 (QStringList{"B1", "a10", "a2", "linked file", "b1", "linked folder"}));
    }

    void unusableRoot_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("a regular file") << "file";
        QTest::newRow("empty") << "empty";
        QTest::newRow("a link loop") << "loop";
    }

    void unusableRoot()
    {
        QFETCH(QString, kind);
        FixtureHome fx;
        fx.mkdir(QStringLiteral("storage"));
        if (kind == u"file")
            fx.write(kRoot, "{}");
        else if (kind == u"empty")
            fx.mkdir(kRoot);
        else if (kind == u"loop")
            fx.symlink(QStringLiteral("message"), kRoot);
        QVERIFY(JsonMessageReader::read(fx.nativePath(kRoot), kNow).empty());
    }

    // A file or folder the reader may not open costs only itself. Run as
    // root too, with root's power to read anything set aside.
    void unreadable_data()
    {
        QTest::addColumn<QString>("locked");
        QTest::newRow("file") << "a/1.json";
        QTest::newRow("folder") << "a";
    }

    void unreadable()
    {
        QFETCH(QString, locked);
        const WithoutFileAccessOverride asAUser;
        QVERIFY(asAUser.ok());
        FixtureHome fx;
        fx.write(kRoot + QStringLiteral("/a/1.json"), R"({"model":"locked"})");
        fx.write(kRoot + QStringLiteral("/b/1.json"), R"({"model":"open"})");
        const QString lockedPath = fx.path(kRoot + u'/' + locked);
        QVERIFY(QFile::setPermissions(lockedPath, {}));
        const auto entries = JsonMessageReader::read(fx.nativePath(kRoot), kNow);
        QFile::setPermissions(lockedPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(models(entries), QStringList{"open"});
    }
};

QTEST_GUILESS_MAIN(TestJsonMessageReader)
#include "tst_jsonmessagereader.moc"
