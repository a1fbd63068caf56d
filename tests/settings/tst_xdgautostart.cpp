// Launch at login through an XDG autostart entry, on real folders: the entry's
// round trip, the status rule, failures, and an Exec line that brings any
// program path back unchanged when read by the Desktop Entry rules.
#include <XdgAutostart.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

namespace {

// Missing parent folders are created first, so a test can pass any path below the temporary
// folder, and an existing file is replaced rather than appended to. A failed check marks the
// running test as failed but returns only from this helper, so the caller carries on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that can't be opened reads as empty, so a missing entry shows up as missing values in the
// caller's comparisons.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The values of the [Desktop Entry] group, still escaped; a key written twice
// appears twice.
QMultiMap<QString, QString> mainGroup(const QByteArray &text)
{
    QMultiMap<QString, QString> values;
    bool inMain = false;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header switches collection off again. The match is exact, so a
            // header with a trailing carriage return would not count.
            inMain = line == QLatin1String("[Desktop Entry]");
        } else if (inMain && line.contains(QLatin1Char('='))) {
            // Only the first = separates key from value, so a path such as /a=b stays whole.
            // Nothing is trimmed: "Hidden = true" would be stored under "Hidden " with its blank.
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            values.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    return values;
}

// The escapes of a string value: \s \n \t \r \\; any other backslash is an error.
std::optional<QString> unescapeString(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != QLatin1Char('\\')) {
            out += value[i];
            continue;
        }
        // Stepping past the backslash here consumes escapes as pairs from the left: two
        // backslashes followed by s give one backslash and an s, not a backslash and a blank. A
        // lone backslash at the end has no partner and is an error.
        if (++i == value.size())
            return std::nullopt;
        switch (value[i].unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: return std::nullopt;
        }
    }
    return out;
}

// The arguments of an unescaped Exec value, read strictly: inside double
// quotes only \" \` \$ \\ are escapes and ` and $ must be escaped; outside
// quotes a reserved character is an error; %% is a literal %, and any other
// field code is an error here because the entry should have none.
std::optional<QStringList> execArguments(const QString &exec)
{
    // The blank and % are left out because they have their own handling: a blank separates
    // arguments, and % is resolved after splitting.
    const QString reserved = QStringLiteral("\t\n\"'\\><~|&;$*?#()`");
    QStringList arguments;
    QString current;
    // Kept apart from whether current is empty, so that "" counts as an empty argument while a run
    // of blanks adds none.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                // The end test must come first, since exec[i] would be out of range after a
                // trailing backslash.
                if (++i == exec.size() || !QStringLiteral("\"`$\\").contains(exec[i]))
                    return std::nullopt;
                current += exec[i];
            } else if (c == QLatin1Char('`') || c == QLatin1Char('$')) {
                return std::nullopt;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            // current is not cleared, so quoted and bare pieces that touch join up: a"b c"d is the
            // single argument ab cd.
            quoted = true;
            inArgument = true;
        } else if (reserved.contains(c)) {
            return std::nullopt;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted)
        return std::nullopt;
    // The last argument has no blank after it to push it onto the list.
    if (inArgument)
        arguments << current;

    // Field codes are resolved after quotes are gone, so quoted and bare text follow the same
    // rule: 100%% becomes 100%, while %f or a single % at the end is rejected.
    for (QString &argument : arguments) {
        QString expanded;
        for (qsizetype i = 0; i < argument.size(); ++i) {
            if (argument[i] != QLatin1Char('%')) {
                expanded += argument[i];
                continue;
            }
            if (++i == argument.size() || argument[i] != QLatin1Char('%'))
                return std::nullopt;
            expanded += QLatin1Char('%');
        }
        argument = expanded;
    }
    return arguments;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and again for each data row, so no
// row sees an entry left by another.
class TestXdgAutostart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void registerAndUnregisterRoundTrip();
    void execLineBringsBackAnyPath_data();
    void execLineBringsBackAnyPath();
    void statusRule_data();
    void statusRule();
    void failures_data();
    void failures();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    QString m_entryPath;
};

void TestXdgAutostart::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // filePath() only composes a name. Neither config nor autostart exists yet, so registering has
    // to create both, and the "unregister, no folder" row relies on their absence.
    m_folder = m_dir->filePath(QStringLiteral("config/autostart"));
    m_entryPath = m_folder + QStringLiteral("/io.github.meterlark.Meterlark.desktop");
}

void TestXdgAutostart::cleanup()
{
    // Destroying the QTemporaryDir deletes the folder with everything the test put in it.
    m_dir.reset();
}

void TestXdgAutostart::registerAndUnregisterRoundTrip()
{
    XdgAutostart autostart(m_folder, QStringLiteral("/usr/bin/meterlark"));
    QCOMPARE(autostart.entryPath(), m_entryPath);
    QCOMPARE(autostart.status(), LoginItemService::Status::notRegistered);

    // An empty optional means success; on failure it holds the error text.
    QCOMPARE(autostart.registerApp(), std::nullopt);
    QCOMPARE(autostart.status(), LoginItemService::Status::enabled);
    const auto values = mainGroup(readBytes(m_entryPath));
    QCOMPARE(values.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(values.value(QStringLiteral("Name")), QStringLiteral("Meterlark"));
    QCOMPARE(values.value(QStringLiteral("Icon")), QStringLiteral("io.github.meterlark.Meterlark"));
    QCOMPARE(values.value(QStringLiteral("X-GNOME-Autostart-enabled")), QStringLiteral("true"));
    // This is the raw value, before any unescaping: even a path without special characters is
    // expected in double quotes.
    QCOMPARE(values.value(QStringLiteral("Exec")), QStringLiteral("\"/usr/bin/meterlark\""));
    // Hidden files are listed too, so a leftover temporary file beside the entry would fail the
    // test.
    QCOMPARE(QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("io.github.meterlark.Meterlark.desktop")});

    // An entry the user hid is enabled again by registering.
    writeBytes(m_entryPath, readBytes(m_entryPath) + "Hidden=true\n");
    QCOMPARE(autostart.status(), LoginItemService::Status::notRegistered);
    QCOMPARE(autostart.registerApp(), std::nullopt);
    QCOMPARE(autostart.status(), LoginItemService::Status::enabled);

    QCOMPARE(autostart.unregisterApp(), std::nullopt);
    QVERIFY(!QFileInfo::exists(m_entryPath));
    QCOMPARE(autostart.status(), LoginItemService::Status::notRegistered);
    // Unregistering with no entry present counts as success.
    QCOMPARE(autostart.unregisterApp(), std::nullopt);
}

void TestXdgAutostart::execLineBringsBackAnyPath_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("plain") << QStringLiteral("meterlark");
    QTest::newRow("blanks") << QStringLiteral("my programs/meterlark app");
    QTest::newRow("double quotes") << QStringLiteral("say \"hi\"/meterlark");
    QTest::newRow("single quote") << QStringLiteral("it's/meterlark");
    // A backslash needs four in the file: the string escapes halve them to two, and the quoting
    // rule halves those to one. The final one sits right before the closing quote, which it would
    // escape if written singly.
    QTest::newRow("backslashes") << QStringLiteral("back\\slash\\\\/meterlark\\");
    QTest::newRow("dollar and backticks") << QStringLiteral("$HOME and `id`/$(true)/meterlark");
    QTest::newRow("percent and field codes") << QStringLiteral("100%/%f %u %%/meterlark%");
    // A raw line break would cut the Exec line in two, so it has to be stored as \n.
    QTest::newRow("tab and newline") << QStringLiteral("tab\there/new\nline/meterlark");
    QTest::newRow("shell operators") << QStringLiteral("a;b|c&d>e<f~g*h?i#j/meterlark");
    QTest::newRow("non-ASCII") << QStringLiteral("Zähler ✓/meterlark");
    // The \\s and \\n here are a backslash and a letter, which would turn into a blank and a line
    // break if the path were escaped one level too few.
    QTest::newRow("everything") << QStringLiteral(" \\\"'`$% \t\\s\\n/meterlark");
}

void TestXdgAutostart::execLineBringsBackAnyPath()
{
    QFETCH(QString, relativePath);
    const QString program = m_dir->filePath(relativePath);
    // A real executable is placed at the path so that the path read back can be checked against
    // the file system as well as by text.
    writeBytes(program, "#!/bin/sh\n");
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    XdgAutostart autostart(m_folder, program);
    QCOMPARE(autostart.registerApp(), std::nullopt);
    const auto values = mainGroup(readBytes(m_entryPath));

    // Checked before reading the value, because value() returns just one of several duplicates and
    // would hide a second Exec line.
    QCOMPARE(values.count(QStringLiteral("Exec")), 1);
    // The string escapes come off before the Exec quoting. A $ in the path is stored as \\$,
    // becomes \$ here, and only then $ in execArguments().
    const std::optional<QString> exec = unescapeString(values.value(QStringLiteral("Exec")));
    QVERIFY(exec);
    const std::optional<QStringList> arguments = execArguments(*exec);
    QVERIFY2(arguments, qPrintable(*exec));
    // Exactly one argument is allowed, so a path split at a blank or an added option fails.
    QCOMPARE(*arguments, QStringList{program});
    QVERIFY(QFileInfo(arguments->first()).isExecutable());

    // TryExec is a plain string value: it gets the string escapes but no quotes and no doubled %.
    QCOMPARE(unescapeString(values.value(QStringLiteral("TryExec"))), program);
    QCOMPARE(autostart.status(), LoginItemService::Status::enabled);
}

void TestXdgAutostart::statusRule_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("enabled");
    const QByteArray ours = XdgAutostart::entryText(QStringLiteral("/usr/bin/meterlark"));
    // It has neither Hidden nor X-GNOME-Autostart-enabled, so a row that appends one of them tests
    // that key on its own.
    const QByteArray minimal = "[Desktop Entry]\nType=Application\nExec=meterlark\n";

    QTest::newRow("our entry") << "file" << ours << true;
    QTest::newRow("Hidden=true") << "file" << ours + "Hidden=true\n" << false;
    QTest::newRow("Hidden=false") << "file" << minimal + "Hidden=false\n" << true;
    QTest::newRow("autostart disabled") << "file" << minimal + "X-GNOME-Autostart-enabled=false\n" << false;
    // Without trimming, the key would not be recognised as Hidden and the entry would wrongly
    // count as enabled.
    QTest::newRow("blanks around =") << "file" << minimal + "Hidden = true\n" << false;
    QTest::newRow("CRLF line ends") << "file" << QByteArray("[Desktop Entry]\r\nHidden=true\r\n") << false;
    QTest::newRow("commented out") << "file" << minimal + "#Hidden=true\n" << true;
    QTest::newRow("hidden in another group") << "file" << ours + "[Desktop Action quit]\nHidden=true\n" << true;
    QTest::newRow("no Desktop Entry group") << "file" << QByteArray("Type=Application\nExec=meterlark\n") << false;
    QTest::newRow("empty file") << "file" << QByteArray() << false;
    QTest::newRow("no entry") << "none" << QByteArray() << false;
    QTest::newRow("entry is a folder") << "folder" << QByteArray() << false;
    // A plain blocking open for reading waits on a FIFO until a writer appears, so a status check
    // that did this would hang here instead of returning.
    QTest::newRow("entry is a FIFO") << "fifo" << QByteArray() << false;
    QTest::newRow("dangling symlink") << "symlink" << QByteArray() << false;
}

void TestXdgAutostart::statusRule()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, text);
    QFETCH(bool, enabled);

    // Needed up front because mkfifo() and QFile::link() don't create parent folders. For "none"
    // the folder stays empty.
    QVERIFY(QDir().mkpath(m_folder));
    if (kind == QLatin1String("file"))
        writeBytes(m_entryPath, text);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(m_entryPath));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(m_entryPath).constData(), 0600), 0);
    else if (kind == QLatin1String("symlink"))
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("nowhere")), m_entryPath));

    const XdgAutostart autostart(m_folder, QStringLiteral("/usr/bin/meterlark"));
    QCOMPARE(autostart.status(),
             enabled ? LoginItemService::Status::enabled : LoginItemService::Status::notRegistered);
}

void TestXdgAutostart::failures_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<bool>("registering");
    QTest::addColumn<bool>("fails");
    QTest::newRow("register, folder is a file") << "folder is a file" << true << true;
    QTest::newRow("register, entry is a folder") << "entry is a folder" << true << true;
    QTest::newRow("unregister, entry is a folder") << "entry is a folder" << false << true;
    // With a file in the folder's place no entry can exist, so unregistering has nothing to remove
    // and succeeds, while registering fails on the same obstacle.
    QTest::newRow("unregister, folder is a file") << "folder is a file" << false << false;
    QTest::newRow("unregister, no folder") << "none" << false << false;
}

void TestXdgAutostart::failures()
{
    QFETCH(QString, obstacle);
    QFETCH(bool, registering);
    QFETCH(bool, fails);

    if (obstacle == QLatin1String("folder is a file"))
        writeBytes(m_folder, "in the way");
    else if (obstacle == QLatin1String("entry is a folder"))
        QVERIFY(QDir().mkpath(m_entryPath));

    XdgAutostart autostart(m_folder, QStringLiteral("/usr/bin/meterlark"));
    const std::optional<QString> error = registering ? autostart.registerApp() : autostart.unregisterApp();
    QCOMPARE(error.has_value(), fails);
    if (error) {
        // The entry's path begins with the folder's, so a message naming either one passes.
        QVERIFY2(error->contains(m_folder), qPrintable(*error));
        QCOMPARE(autostart.status(), LoginItemService::Status::notRegistered);
    }
    // Whether the call fails or succeeds, the file standing in the folder's place must keep its
    // content.
    if (obstacle == QLatin1String("folder is a file"))
        QCOMPARE(readBytes(m_folder), QByteArray("in the way"));
}

// Runs the tests under QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestXdgAutostart)
#include "tst_xdgautostart.moc"
