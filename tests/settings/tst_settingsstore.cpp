// The settings store on real files: load rules, what a set does and in which
// order, the value publishers, the settings file's robustness and the
// first-run login-item registration through a real autostart folder.
#include "StdoutCapture.h"

#include <SettingsFile.h>
#include <SettingsStore.h>
#include <XdgAutostart.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by makeStore(), the entry path and the entries the tests write, so that such an entry
// matches the one the store's service would write.
const QString executable = QStringLiteral("/usr/bin/meterlark");

// Creates missing parent folders and replaces the old content; a short write fails the test. The
// file is closed on return, so a store built next reads all of it.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A missing file and an empty one both read as empty, so tests that need the difference check
// existence separately.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Content that is not a JSON object gives an empty object, so the comparison that follows fails on
// a missing value.
QJsonObject readObject(const QString &path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

void writeObject(const QString &path, const QJsonObject &object)
{
    writeBytes(path, QJsonDocument(object).toJson());
}

// Records, in order, each signal of interest with the value the store holds
// while the signal is delivered.
class Recorder : public QObject {
    Q_OBJECT
public:
    Recorder(SettingsStore *store, const char *property)
        : m_store(store)
        , m_property(property)
    {
        connect(store, &SettingsSource::changed, this, [this] { record(QStringLiteral("changed")); });
        const QMetaProperty meta = store->metaObject()->property(store->metaObject()->indexOfProperty(property));
        // The signal is known only by name at run time, so it is connected as a QMetaMethod. That
        // form needs a method on the receiving side and takes no lambda, which is why
        // fieldSignal() exists. The property must have a notify signal.
        connect(store, meta.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("fieldSignal()")));
    }
    // One entry per signal, for example "changed 10" followed by "dailyBudgetUSD 10".
    QStringList events;

public Q_SLOTS:
    void fieldSignal() { record(QString::fromLatin1(m_property)); }

private:
    void record(const QString &what)
    {
        // The value is read from the store during delivery, so an entry with the new value shows
        // that it was in place before the signal went out.
        events << what + QLatin1Char(' ') + m_store->property(m_property).toString();
    }
    SettingsStore *m_store;
    // Only borrowed, so the caller's string has to outlive the recorder.
    const char *m_property;
};

// Turns a property name into the typed subscribe() call. The member pointer and value type are
// fixed at compile time, so each setting has its own branch and a new one needs another.
QMetaObject::Connection subscribeTo(SettingsStore &store, const QByteArray &property, QObject *context,
                                    QVariantList *delivered)
{
    // The sinks keep the list's address, so the list has to live as long as the subscription.
    const auto boolSink = [delivered](bool value) { delivered->append(value); };
    const auto doubleSink = [delivered](double value) { delivered->append(value); };
    if (property == "launchAtLogin")
        return store.subscribe<bool>(&SettingsValues::launchAtLogin, context, boolSink);
    if (property == "notificationsEnabled")
        return store.subscribe<bool>(&SettingsValues::notificationsEnabled, context, boolSink);
    if (property == "dailyBudgetUSD")
        return store.subscribe<double>(&SettingsValues::dailyBudgetUSD, context, doubleSink);
    if (property == "warningThreshold")
        return store.subscribe<double>(&SettingsValues::warningThreshold, context, doubleSink);
    if (property == "criticalThreshold")
        return store.subscribe<double>(&SettingsValues::criticalThreshold, context, doubleSink);
    // Ends the program and does not return, so no connection has to be made up for an unknown
    // name.
    qFatal("unknown property %s", property.constData());
}

} // namespace

// Each test starts with an empty temporary directory and the paths worked out, but no settings
// file. It writes the files it needs, builds a store with makeStore() and compares values,
// signals, printed output and files. Without a file the store takes the start as its first and
// registers the login item; tests that must avoid this call writeMarkerOnly() first.
class TestSettingsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void loadRules_data();
    void loadRules();
    void storedValueStaysUntilSet();
    void damagedFileIsKeptUntilASet_data();
    void damagedFileIsKeptUntilASet();
    void unreadablePath_data();
    void unreadablePath();

    void everySettingIsOneRowAndOneProperty();
    void setWritesOneKeyAtomically_data();
    void setWritesOneKeyAtomically();
    void setSignalsThenApplies_data();
    void setSignalsThenApplies();
    void publishersDeliverCurrentThenEverySet_data();
    void publishersDeliverCurrentThenEverySet();

    void freshInstallRegistersLoginItem();
    void laterStartOnlyReadsTheService_data();
    void laterStartOnlyReadsTheService();
    void failedLoginItemRequestPrintsOneLine_data();
    void failedLoginItemRequestPrintsOneLine();

    void budgetReadableFromAnyThread();
    void defaultLocationsFollowXdgConfigHome_data();
    void defaultLocationsFollowXdgConfigHome();

private:
    // Another call builds a new store on the same paths, which acts as a restart of the program:
    // it knows only what is on disk.
    std::unique_ptr<SettingsStore> makeStore()
    {
        return std::make_unique<SettingsStore>(m_settingsPath,
                                               std::make_unique<XdgAutostart>(m_autostartFolder, executable));
    }
    // With this marker a new store makes no login item request and leaves the file alone until
    // something is set.
    void writeMarkerOnly() { writeObject(m_settingsPath, {{QStringLiteral("hasRegisteredLaunchAtLogin"), true}}); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_settingsFolder;
    QString m_settingsPath;
    QString m_autostartFolder;
    QString m_entryPath;
};

void TestSettingsStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Neither `config` nor `meterlark` is created here, so freshInstallRegistersLoginItem() can
    // check the access mode of both folders the store makes.
    m_settingsFolder = m_dir->filePath(QStringLiteral("config/meterlark"));
    m_settingsPath = m_settingsFolder + QStringLiteral("/settings.json");
    m_autostartFolder = m_dir->filePath(QStringLiteral("config/autostart"));
    // The service is asked for the path, so the tests do not repeat its rule for naming the entry.
    // This temporary object registers nothing.
    m_entryPath = XdgAutostart(m_autostartFolder, executable).entryPath();
}

void TestSettingsStore::cleanup()
{
    // Deletes the directory with all its content. The stores are local to the tests and are gone
    // by now.
    m_dir.reset();
}

void TestSettingsStore::loadRules_data()
{
    QTest::addColumn<QByteArray>("content");  // null: no file at all
    QTest::addColumn<bool>("notificationsEnabled");
    QTest::addColumn<double>("dailyBudgetUSD");
    QTest::addColumn<double>("warningThreshold");
    QTest::addColumn<double>("criticalThreshold");

    // True, 20, 0.8 and 0.95 are the defaults. In the rows below, a bad value falls back alone and
    // leaves the other settings as they are.
    QTest::newRow("no file") << QByteArray() << true << 20.0 << 0.8 << 0.95;
    QTest::newRow("empty object") << QByteArray("{}") << true << 20.0 << 0.8 << 0.95;
    QTest::newRow("only unknown keys") << QByteArray(R"({"theme": "dark"})") << true << 20.0 << 0.8 << 0.95;
    QTest::newRow("all stored")
        << QByteArray(R"({"notificationsEnabled": false, "dailyBudgetUSD": 150.0,
                         "warningThreshold": 0.5, "criticalThreshold": 0.7})")
        << false << 150.0 << 0.5 << 0.7;

    // A budget has to be above zero: 0 and -5 give the default 20, while 0.01 is kept.
    QTest::newRow("budget 0.0") << QByteArray(R"({"dailyBudgetUSD": 0.0})") << true << 20.0 << 0.8 << 0.95;
    QTest::newRow("budget -5.0") << QByteArray(R"({"dailyBudgetUSD": -5.0})") << true << 20.0 << 0.8 << 0.95;
    QTest::newRow("budget whole number") << QByteArray(R"({"dailyBudgetUSD": 35})") << true << 35.0 << 0.8 << 0.95;
    QTest::newRow("budget a cent") << QByteArray(R"({"dailyBudgetUSD": 0.01})") << true << 0.01 << 0.8 << 0.95;
    // Types are not converted: a number in quotes or a boolean is no budget.
    QTest::newRow("budget as text") << QByteArray(R"({"dailyBudgetUSD": "50"})") << true << 20.0 << 0.8 << 0.95;
    QTest::newRow("budget as bool") << QByteArray(R"({"dailyBudgetUSD": true})") << true << 20.0 << 0.8 << 0.95;
    QTest::newRow("budget null") << QByteArray(R"({"dailyBudgetUSD": null})") << true << 20.0 << 0.8 << 0.95;
    // The number does not fit a double; the result has to be the default and not infinity.
    QTest::newRow("budget beyond double range")
        << QByteArray(R"({"dailyBudgetUSD": 1e999})") << true << 20.0 << 0.8 << 0.95;

    // Zero is a valid threshold, unlike a zero budget.
    QTest::newRow("warning 0.0") << QByteArray(R"({"warningThreshold": 0.0})") << true << 20.0 << 0.0 << 0.95;
    QTest::newRow("warning as text") << QByteArray(R"({"warningThreshold": "high"})") << true << 20.0 << 0.8 << 0.95;
    QTest::newRow("warning as bool") << QByteArray(R"({"warningThreshold": true})") << true << 20.0 << 0.8 << 0.95;
    QTest::newRow("critical 0.0") << QByteArray(R"({"criticalThreshold": 0})") << true << 20.0 << 0.8 << 0.0;
    QTest::newRow("critical as array") << QByteArray(R"({"criticalThreshold": [1]})") << true << 20.0 << 0.8 << 0.95;
    // Thresholds are neither clamped to a range nor put in order, so 1.5 and -0.25 come through
    // unchanged.
    QTest::newRow("thresholds out of range and crossed, kept")
        << QByteArray(R"({"warningThreshold": 1.5, "criticalThreshold": -0.25})") << true << 20.0 << 1.5 << -0.25;

    QTest::newRow("notifications false") << QByteArray(R"({"notificationsEnabled": false})")
                                         << false << 20.0 << 0.8 << 0.95;
    // Neither the number 0 nor the text "false" counts as false, so the default true stays.
    QTest::newRow("notifications as 0") << QByteArray(R"({"notificationsEnabled": 0})") << true << 20.0 << 0.8 << 0.95;
    QTest::newRow("notifications as text")
        << QByteArray(R"({"notificationsEnabled": "false"})") << true << 20.0 << 0.8 << 0.95;
}

void TestSettingsStore::loadRules()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, notificationsEnabled);
    QFETCH(double, dailyBudgetUSD);
    QFETCH(double, warningThreshold);
    QFETCH(double, criticalThreshold);

    // Null stands for no file; an empty but non-null array would create an empty file, which the
    // store treats differently.
    if (!content.isNull())
        writeBytes(m_settingsPath, content);

    // The one-shot reader applies the same budget rule and writes nothing.
    QCOMPARE(SettingsStore::storedBudget(m_settingsPath), dailyBudgetUSD);
    // Checked before makeStore(), because a first start may create both files.
    QCOMPARE(QFileInfo::exists(m_settingsPath), !content.isNull());
    QVERIFY(!QFileInfo::exists(m_entryPath));

    const auto store = makeStore();
    QCOMPARE(store->notificationsEnabled(), notificationsEnabled);
    QCOMPARE(store->dailyBudgetUSD(), dailyBudgetUSD);
    QCOMPARE(store->warningThreshold(), warningThreshold);
    QCOMPARE(store->criticalThreshold(), criticalThreshold);
}

void TestSettingsStore::storedValueStaysUntilSet()
{
    // The budget of 0 is invalid and two keys are unknown to the store; all of them have to
    // survive a set of another setting. The marker keeps first-start work away from the file.
    const QByteArray original = R"({"dailyBudgetUSD": 0.0, "hasRegisteredLaunchAtLogin": true,
                                    "windowPosition": {"x": 3, "y": 4}, "note": "kept"})";
    writeBytes(m_settingsPath, original);

    const auto store = makeStore();
    // The default replaces the invalid value in memory only; the next check finds the file the
    // same byte for byte.
    QCOMPARE(store->dailyBudgetUSD(), 20.0);
    QCOMPARE(readBytes(m_settingsPath), original);

    // A set changes its own key in the stored object. The invalid 0.0 and the unknown keys stay,
    // and criticalThreshold, which is still a default, is not added.
    store->setWarningThreshold(0.7);
    QJsonObject stored = readObject(m_settingsPath);
    QCOMPARE(stored.value(QStringLiteral("dailyBudgetUSD")), QJsonValue(0.0));
    QCOMPARE(stored.value(QStringLiteral("warningThreshold")), QJsonValue(0.7));
    QCOMPARE(stored.value(QStringLiteral("note")), QJsonValue(QStringLiteral("kept")));
    QCOMPARE(stored.value(QStringLiteral("windowPosition")), QJsonValue(QJsonObject{{"x", 3}, {"y", 4}}));
    QVERIFY(!stored.contains(QStringLiteral("criticalThreshold")));

    // The store already reports 20, yet the set has to write it: only then does 20 replace the 0.0
    // on disk.
    store->setDailyBudgetUSD(20.0);
    QCOMPARE(readObject(m_settingsPath).value(QStringLiteral("dailyBudgetUSD")), QJsonValue(20.0));
}

void TestSettingsStore::damagedFileIsKeptUntilASet_data()
{
    QTest::addColumn<QByteArray>("content");
    // The budget of 50 is readable before the cut, but nothing is salvaged: the test expects 20.
    QTest::newRow("cut short") << QByteArray(R"({"dailyBudgetUSD": 50, "warningThr)");
    // Valid JSON whose top level is not an object counts as damaged too.
    QTest::newRow("array") << QByteArray(R"([{"dailyBudgetUSD": 50}])");
    QTest::newRow("bare number") << QByteArray("50");
    // A file that exists but is empty is damaged, whereas a missing file means a first start.
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("NUL bytes") << QByteArray(32, '\0');
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe{\"dailyBudgetUSD\": 50}");
    // Well-formed JSON of a little over 70 KiB. It would give 50 if it were parsed, so the
    // expected 20 shows that size alone rules it out.
    QTest::newRow("larger than any settings file")
        << QByteArray(R"({"dailyBudgetUSD": 50, "note": ")") + QByteArray(70 * 1024, 'x') + QByteArray(R"("})");
}

void TestSettingsStore::damagedFileIsKeptUntilASet()
{
    QFETCH(QByteArray, content);
    writeBytes(m_settingsPath, content);

    {
        const auto store = makeStore();
        QCOMPARE(store->notificationsEnabled(), true);
        QCOMPARE(store->dailyBudgetUSD(), 20.0);
        QCOMPARE(store->warningThreshold(), 0.8);
        QCOMPARE(store->criticalThreshold(), 0.95);
        QCOMPARE(SettingsStore::storedBudget(m_settingsPath), 20.0);
        // Not a first run: nothing is registered and the file is left alone.
        QCOMPARE(store->launchAtLogin(), false);
        QVERIFY(!QFileInfo::exists(m_entryPath));
        QCOMPARE(readBytes(m_settingsPath), content);

        // There is no usable object to put one key into, so this set replaces the whole file with
        // the current value of each stored setting and the marker. Compare
        // storedValueStaysUntilSet(), where only the key set changes.
        store->setCriticalThreshold(0.9);
    }

    const QJsonObject stored = readObject(m_settingsPath);
    QCOMPARE(stored.value(QStringLiteral("criticalThreshold")), QJsonValue(0.9));
    QCOMPARE(stored.value(QStringLiteral("warningThreshold")), QJsonValue(0.8));
    QCOMPARE(stored.value(QStringLiteral("dailyBudgetUSD")), QJsonValue(20.0));
    QCOMPARE(stored.value(QStringLiteral("notificationsEnabled")), QJsonValue(true));
    QCOMPARE(stored.value(QStringLiteral("hasRegisteredLaunchAtLogin")), QJsonValue(true));

    // The marker written by that set makes this an ordinary later start, so still no login item is
    // registered.
    const auto reloaded = makeStore();
    QCOMPARE(reloaded->criticalThreshold(), 0.9);
    QVERIFY(!QFileInfo::exists(m_entryPath));
}

void TestSettingsStore::unreadablePath_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("symlink loop") << QStringLiteral("loop");
    QTest::newRow("folder of settings is a file") << QStringLiteral("parent file");
}

void TestSettingsStore::unreadablePath()
{
    QFETCH(QString, kind);
    QDir().mkpath(m_settingsFolder);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(m_settingsPath));
    } else if (kind == QLatin1String("fifo")) {
        // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody
        // does here, so the store must not wait on it or the test would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(m_settingsPath).constData(), 0600), 0);
    } else if (kind == QLatin1String("loop")) {
        // The link points to itself, so following it never reaches a file and an open fails.
        QVERIFY(QFile::link(m_settingsPath, m_settingsPath));
    } else {
        // The folder makes room for a file of the same name, so the settings path cannot exist
        // below it.
        QVERIFY(QDir(m_settingsFolder).removeRecursively());
        writeBytes(m_settingsFolder, "not a folder");
    }

    const auto store = makeStore();
    QCOMPARE(store->dailyBudgetUSD(), 20.0);
    QCOMPARE(store->warningThreshold(), 0.8);
    QCOMPARE(SettingsStore::storedBudget(m_settingsPath), 20.0);

    store->setDailyBudgetUSD(42.0);
    // The new value holds in memory even where it could not be written.
    QCOMPARE(store->dailyBudgetUSD(), 42.0);
    // A folder in the file's place must not be replaced by the write.
    if (kind == QLatin1String("folder"))
        QVERIFY(QFileInfo(m_settingsPath).isDir());
    // With a file in place of the folder there is nothing to list, so its untouched content is
    // checked instead.
    if (kind == QLatin1String("parent file"))
        QCOMPARE(readBytes(m_settingsFolder), QByteArray("not a folder"));
    else  // no temporary file left behind, whatever became of the write
        QCOMPARE(QDir(m_settingsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("settings.json")});
}

// The table and the store's properties name the same settings with the same
// kinds: a setting added on one side only is caught here.
void TestSettingsStore::everySettingIsOneRowAndOneProperty()
{
    const auto store = makeStore();
    const QMetaObject *meta = store->metaObject();
    // Names found in the table and on the store. The first loop goes from table to properties, the
    // last one back from properties to this set.
    QSet<QByteArray> rows;
    for (const SettingsFile::Setting &row : SettingsFile::settings) {
        // The key is given as pointer and length; the copy adds the terminating null that
        // indexOfProperty() relies on.
        const QByteArray name(row.key.data(), row.key.size());
        const int index = meta->indexOfProperty(name.constData());
        // A user's setting is a property; the program's own records are not.
        QVERIFY2((index >= 0) == row.userSetting, name.constData());
        if (index < 0)
            continue;
        rows.insert(name);
        const QMetaProperty property = meta->property(index);
        QVERIFY2(property.isWritable() && property.hasNotifySignal(), name.constData());
        // A field is taken as double unless it is bool, so a third kind of setting would need its
        // own case here.
        const QMetaType kind = std::holds_alternative<SettingsFile::Field<bool>>(row.field) ? QMetaType::fromType<bool>()
                                                                                           : QMetaType::fromType<double>();
        QCOMPARE(property.metaType(), kind);
    }
    // Starting at propertyOffset() leaves out inherited properties such as objectName, which have
    // no row.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        QVERIFY2(rows.contains(meta->property(i).name()), meta->property(i).name());
}

void TestSettingsStore::setWritesOneKeyAtomically_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QJsonValue>("stored");
    QTest::newRow("notificationsEnabled as boolean") << QByteArray("notificationsEnabled") << QVariant(false)
                                                     << QJsonValue(false);
    QTest::newRow("dailyBudgetUSD as number") << QByteArray("dailyBudgetUSD") << QVariant(42.5) << QJsonValue(42.5);
    QTest::newRow("warningThreshold as number") << QByteArray("warningThreshold") << QVariant(0.65)
                                                << QJsonValue(0.65);
    QTest::newRow("criticalThreshold as number") << QByteArray("criticalThreshold") << QVariant(1.0)
                                                 << QJsonValue(1.0);
}

void TestSettingsStore::setWritesOneKeyAtomically()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);
    QFETCH(QJsonValue, stored);

    // Without the marker the store would do its first-start work; with it the file holds the
    // marker alone before the set.
    writeMarkerOnly();
    {
        const auto store = makeStore();
        // setProperty() returns false for an undeclared property, so a misspelt name fails here.
        // The store is gone before the file is read, and the value has to be on disk by then.
        QVERIFY(store->setProperty(property.constData(), value));
    }

    const QJsonObject object = readObject(m_settingsPath);
    QCOMPARE(object.value(QString::fromLatin1(property)), stored);
    // Pins the JSON type as well, so a boolean stays a boolean and a number a number.
    QCOMPARE(object.value(QString::fromLatin1(property)).type(), stored.type());
    QCOMPARE(object.size(), 2);  // the marker and the one key set
    // Hidden entries are listed too, so a temporary file left over from the replacement would
    // show.
    QCOMPARE(QDir(m_settingsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("settings.json")});
    // A new store reads the value back from the file, which completes the round trip.
    QCOMPARE(makeStore()->property(property.constData()), value);
}

void TestSettingsStore::setSignalsThenApplies_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("launchAtLogin") << QByteArray("launchAtLogin") << QVariant(false);
    QTest::newRow("notificationsEnabled") << QByteArray("notificationsEnabled") << QVariant(false);
    QTest::newRow("dailyBudgetUSD 20 to 10") << QByteArray("dailyBudgetUSD") << QVariant(10.0);
    QTest::newRow("warningThreshold") << QByteArray("warningThreshold") << QVariant(0.9);
    QTest::newRow("criticalThreshold below warning") << QByteArray("criticalThreshold") << QVariant(0.8);
}

void TestSettingsStore::setSignalsThenApplies()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);

    const auto store = makeStore();  // a fresh install: launchAtLogin is on
    const QString name = QString::fromLatin1(property);
    // Launch at login is kept as the autostart entry and not as a key of the settings file, so its
    // effect is checked there.
    const bool persisted = property != "launchAtLogin";
    Recorder recorder(store.get(), property.constData());
    const QMetaProperty meta = store->metaObject()->property(store->metaObject()->indexOfProperty(property));
    QSignalSpy fieldSpy(store.get(), meta.notifySignal());

    // The second round sets the value the store already holds: it signals
    // and applies all the same. Before each round the applied state is undone
    // behind the store's back, so that only this set can restore it.
    for (int round = 1; round <= 2; ++round) {
        recorder.events.clear();
        fieldSpy.clear();
        if (persisted) {
            QJsonObject object = readObject(m_settingsPath);
            // A text is no valid value for these settings, so the comparison below passes only if
            // this round's set writes the key again.
            object.insert(name, QStringLiteral("undone"));
            writeObject(m_settingsPath, object);
        } else {
            // Switching off removes the entry, so one is put back for each round; in the second
            // round the store already holds false and still has to remove it.
            writeBytes(m_entryPath, "[Desktop Entry]\nType=Application\nName=Meterlark\nExec=true\n");
        }

        QVERIFY(store->setProperty(property.constData(), value));

        const QString shown = value.toString();
        // Exactly one changed() and then one signal of the setting itself, both delivered when the
        // store already holds the new value.
        QCOMPARE(recorder.events, (QStringList{QStringLiteral("changed ") + shown, name + QLatin1Char(' ') + shown}));
        QCOMPARE(fieldSpy.size(), 1);
        // The setting's own signal carries the new value as its first argument.
        QCOMPARE(fieldSpy.at(0).at(0), value);
        if (persisted)
            QCOMPARE(readObject(m_settingsPath).value(name).toVariant(), value);
        else
            QVERIFY(!QFileInfo::exists(m_entryPath));
    }
}

void TestSettingsStore::publishersDeliverCurrentThenEverySet_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("current");
    QTest::addColumn<QVariant>("next");
    // The current value is true because the store, built without a settings file, has just
    // registered the login item.
    QTest::newRow("launchAtLogin") << QByteArray("launchAtLogin") << QVariant(true) << QVariant(false);
    QTest::newRow("notificationsEnabled") << QByteArray("notificationsEnabled") << QVariant(true) << QVariant(false);
    QTest::newRow("dailyBudgetUSD") << QByteArray("dailyBudgetUSD") << QVariant(20.0) << QVariant(55.0);
    QTest::newRow("warningThreshold") << QByteArray("warningThreshold") << QVariant(0.8) << QVariant(0.6);
    QTest::newRow("criticalThreshold") << QByteArray("criticalThreshold") << QVariant(0.95) << QVariant(1.0);
}

void TestSettingsStore::publishersDeliverCurrentThenEverySet()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, current);
    QFETCH(QVariant, next);

    const auto store = makeStore();
    QVariantList delivered;
    QVariantList deliveredToGone;
    auto gone = std::make_unique<QObject>();
    QObject context;
    const QMetaObject::Connection connection = subscribeTo(*store, property, &context, &delivered);
    subscribeTo(*store, property, gone.get(), &deliveredToGone);
    // Subscribing delivers the current value at once, before anything is set.
    QCOMPARE(delivered, QVariantList{current});

    gone.reset();  // a destroyed context ends its subscription
    store->setProperty(property.constData(), next);
    // The same value again, to show that repeats are delivered and not filtered out: the list
    // grows to three entries.
    store->setProperty(property.constData(), next);
    QCOMPARE(delivered, (QVariantList{current, next, next}));

    QObject::disconnect(connection);
    // Goes back to a different value, so a subscription still alive after the disconnect would add
    // a fourth entry.
    store->setProperty(property.constData(), current);
    QCOMPARE(delivered, (QVariantList{current, next, next}));
    // Only the value delivered on subscribing: none of the three sets came after that context was
    // still alive.
    QCOMPARE(deliveredToGone, QVariantList{current});
}

void TestSettingsStore::freshInstallRegistersLoginItem()
{
    std::unique_ptr<SettingsStore> store;
    // Capturing starts before the store is built, because the first-start request is made during
    // construction.
    StdoutCapture output;
    store = makeStore();
    // take() restores the real output before the comparison runs, so a failure message from QtTest
    // is not swallowed.
    QCOMPARE(output.take(), QByteArray());

    QCOMPARE(store->launchAtLogin(), true);
    // A second service object on the same folder reads the entry itself, so the registration is
    // proved on disk and not just in the store.
    QCOMPARE(XdgAutostart(m_autostartFolder, executable).status(), LoginItemService::Status::enabled);
    QCOMPARE(store->notificationsEnabled(), true);
    QCOMPARE(store->dailyBudgetUSD(), 20.0);
    QCOMPARE(store->warningThreshold(), 0.8);
    QCOMPARE(store->criticalThreshold(), 0.95);
    // The defaults are not written out; a fresh file holds the marker alone.
    QCOMPARE(readObject(m_settingsPath), (QJsonObject{{QStringLiteral("hasRegisteredLaunchAtLogin"), true}}));
    // Folders the store creates are private to the user.
    for (const QString &folder : {m_settingsFolder, QFileInfo(m_settingsFolder).path()}) {
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &status), 0);
        // The mask drops the file type and keeps the permission and special bits, so 0700 means no
        // access for group or others and no extra bits.
        QCOMPARE(status.st_mode & 07777, mode_t(0700));
    }
}

void TestSettingsStore::laterStartOnlyReadsTheService_data()
{
    QTest::addColumn<QByteArray>("entry");  // null: none
    QTest::addColumn<bool>("launchAtLogin");
    // A marker without an entry means that the login item was removed since, so the store must not
    // register it again.
    QTest::newRow("switched off earlier") << QByteArray() << false;
    QTest::newRow("registered") << XdgAutostart::entryText(executable) << true;
    // In the XDG autostart rules, Hidden=true makes an entry count as absent, so the setting reads
    // as off although the file exists.
    QTest::newRow("hidden by the user")
        << XdgAutostart::entryText(executable) + QByteArray("Hidden=true\n") << false;
}

void TestSettingsStore::laterStartOnlyReadsTheService()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, launchAtLogin);
    writeMarkerOnly();
    // Taken before the store is built, so a rewrite during loading would be noticed.
    const QByteArray settingsBefore = readBytes(m_settingsPath);
    if (!entry.isNull())
        writeBytes(m_entryPath, entry);

    const auto store = makeStore();
    QCOMPARE(store->launchAtLogin(), launchAtLogin);
    // No request was made: the entry and the settings file are as they were.
    QCOMPARE(QFileInfo::exists(m_entryPath), !entry.isNull());
    QCOMPARE(readBytes(m_entryPath), entry.isNull() ? QByteArray() : entry);
    QCOMPARE(readBytes(m_settingsPath), settingsBefore);
}

void TestSettingsStore::failedLoginItemRequestPrintsOneLine_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("launchAtLogin");
    // The first-run request fails silently; the setter's second one prints.
    QTest::newRow("first run, autostart folder is a file") << QStringLiteral("first run") << true;
    QTest::newRow("switched on, autostart folder is a file") << QStringLiteral("switch on") << true;
    QTest::newRow("switched off, entry is a folder") << QStringLiteral("switch off") << false;
}

void TestSettingsStore::failedLoginItemRequestPrintsOneLine()
{
    QFETCH(QString, situation);
    QFETCH(bool, launchAtLogin);

    // A folder at the entry's path cannot be removed the way a file is, which makes switching off
    // fail. In the other cases a plain file occupies the autostart folder's name, so the folder
    // cannot be created.
    if (situation == QLatin1String("switch off"))
        QVERIFY(QDir().mkpath(m_entryPath));
    else
        writeBytes(m_autostartFolder, "in the way");
    // The marker rules out a first-start request, so the one line printed has to come from the
    // setter below.
    if (situation != QLatin1String("first run"))
        writeMarkerOnly();

    QByteArray printed;
    std::unique_ptr<SettingsStore> store;
    {
        StdoutCapture output;
        store = makeStore();
        // On a first run, building the store is enough to cause the request; a second call here
        // would print again.
        if (situation != QLatin1String("first run"))
            store->setLaunchAtLogin(launchAtLogin);
        // Copied out of the block so that the checks run after the capture has ended.
        printed = output.take();
    }

    const QByteArray prefix = "SMAppService error: ";
    QVERIFY2(printed.startsWith(prefix), printed.constData());
    // There has to be at least one character between the prefix and the newline, so the message
    // gives a reason.
    QVERIFY(printed.size() > prefix.size() + 1);
    // One newline, and the next check puts it at the end: exactly one complete line.
    QCOMPARE(printed.count('\n'), 1);
    QVERIFY(printed.endsWith('\n'));
    // The reason for a failed switch-off is only required not to be empty; its wording is not
    // fixed here.
    if (situation != QLatin1String("switch off"))
        QCOMPARE(printed, prefix + "cannot create the autostart folder " + m_autostartFolder.toUtf8() + '\n');
    // The store keeps the value that was asked for even though the service could not carry it out.
    QCOMPARE(store->launchAtLogin(), launchAtLogin);
    // The marker is written even if the first registration failed, so a later start does not try
    // again.
    QCOMPARE(readObject(m_settingsPath).value(QStringLiteral("hasRegisteredLaunchAtLogin")), QJsonValue(true));
}

void TestSettingsStore::budgetReadableFromAnyThread()
{
    writeMarkerOnly();
    const auto store = makeStore();
    // None of these equals the default 20, and the last one occurs only once, so it can serve as
    // the stop value.
    const QList<double> budgets{10.0, 25.5, 40.0, 99.0};
    std::atomic<bool> onlySetValuesSeen{true};
    std::thread reader([&] {
        for (;;) {
            // Reads without pause while the main thread sets. It may miss a value, but it must
            // never see one that was not set, such as a half-written double.
            const double seen = store->dailyBudgetUSD();
            if (seen != 20.0 && !budgets.contains(seen))
                onlySetValuesSeen = false;
            // The last budget stays in place after the loop below, so the reader is bound to meet
            // it and end.
            if (seen == budgets.last())
                return;
        }
    });
    for (double budget : budgets)
        store->setDailyBudgetUSD(budget);
    // The thread uses locals of this function by reference, so it has to finish before they go and
    // before its result is read.
    reader.join();
    QVERIFY(onlySetValuesSeen);
}

void TestSettingsStore::defaultLocationsFollowXdgConfigHome_data()
{
    QTest::addColumn<QByteArray>("value");  // null: unset
    QTest::addColumn<QString>("configHome");
    const QString fallback = QDir::homePath() + QStringLiteral("/.config");
    QTest::newRow("absolute") << QByteArray("/srv/cfg") << QStringLiteral("/srv/cfg");
    // The trailing slash is dropped, so the joined paths contain no double slash.
    QTest::newRow("absolute with trailing slash") << QByteArray("/srv/cfg/") << QStringLiteral("/srv/cfg");
    QTest::newRow("unset") << QByteArray() << fallback;
    // Set to nothing counts the same as not set.
    QTest::newRow("empty") << QByteArray("") << fallback;
    // The XDG rules require an absolute path, so `cfg` is not resolved against the current folder.
    QTest::newRow("relative, ignored") << QByteArray("cfg") << fallback;
}

void TestSettingsStore::defaultLocationsFollowXdgConfigHome()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, configHome);

    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // Null and empty are kept apart here: one removes the variable, the other leaves it set with
    // no content.
    if (value.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", value);
    // Both paths are fetched before any comparison, since a failed one returns at once and would
    // leave the changed variable to later tests.
    const QString settingsPath = SettingsFile::defaultPath();
    const QString autostartFolder = XdgAutostart::defaultFolder();
    qputenv("XDG_CONFIG_HOME", saved);

    QCOMPARE(settingsPath, configHome + QStringLiteral("/meterlark/settings.json"));
    QCOMPARE(autostartFolder, configHome + QStringLiteral("/autostart"));
}

// Needs only a core application, so these tests run without a display.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
