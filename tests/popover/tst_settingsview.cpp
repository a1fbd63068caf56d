// The Settings window content bound to the real settings store on a
// temporary file: what it shows, what it writes and, as important, what it
// does not write.
#include "ViewTestSupport.h"

#include <SettingsStore.h>
#include <XdgAutostart.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Meterlark_ViewsPlugin)

// The price file's contract for the view: a path and a state that changes.
class PriceFileHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path MEMBER path CONSTANT)
    Q_PROPERTY(QString state MEMBER state NOTIFY stateChanged)
public:
    QString path, state;
Q_SIGNALS:
    void stateChanged();
};

class TestSettingsView : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<QQuickView> view;

    QString settingsPath() const { return dir->filePath(QStringLiteral("meterlark/settings.json")); }
    QString autostartFolder() const { return dir->filePath(QStringLiteral("autostart")); }

    // A store on a settings file that holds `stored` (none: a fresh
    // installation), with launch at login through a private autostart folder.
    void makeStore(const QJsonObject &stored = {})
    {
        if (!stored.isEmpty()) {
            QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("meterlark"))));
            QFile f(settingsPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QJsonDocument(stored).toJson());
        }
        store = std::make_unique<SettingsStore>(
            settingsPath(), std::make_unique<XdgAutostart>(autostartFolder(), QStringLiteral("/usr/bin/meterlark")));
    }

    QByteArray settingsFile() const
    {
        QFile f(settingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void open()
    {
        view = showView(Meterlark::Views::settingsUrl,
                        {{QStringLiteral("settings"), QVariant::fromValue<QObject *>(store.get())}});
        QVERIFY(view);
    }

    QString text(const char *name) { return item(view.get(), name)->property("text").toString(); }

    // A press and release at a fraction of a slider's width.
    void clickSlider(const char *name, double fraction)
    {
        QQuickItem *slider = item(view.get(), name);
        QVERIFY(slider);
        QVERIFY(slider->isVisible());
        const double x = fraction <= 0 ? 1 : fraction >= 1 ? slider->width() - 1 : slider->width() * fraction;
        const QPoint p = slider->mapToScene(QPointF(x, slider->height() / 2)).toPoint();
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, p);
    }

    void clickCentre(const char *name)
    {
        QQuickItem *i = item(view.get(), name);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint());
    }

private Q_SLOTS:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    void cleanup()
    {
        view.reset();
        store.reset();
        dir.reset();
    }

    void freshDefaults()
    {
        makeStore();
        QSignalSpy writes(store.get(), SIGNAL(changed()));
        open();
        QCOMPARE(view->width(), 420);
        QCOMPARE(view->height(), 480);
        QCOMPARE(text("budgetText"), QStringLiteral("$20.00 / day"));
        QCOMPARE(text("warningText"), QStringLiteral("80%"));
        QCOMPARE(text("criticalText"), QStringLiteral("95%"));
        QCOMPARE(item(view.get(), "warningsToggle")->property("checked").toBool(), true);
        QCOMPARE(item(view.get(), "launchToggle")->property("checked").toBool(), true);
        QCOMPARE(item(view.get(), "thresholds")->isVisible(), true);
        QCOMPARE(text("dataDirectory"), QStringLiteral("~/.local/share/vantrel"));
        QCOMPARE(item(view.get(), "budgetText")->property("color").value<QColor>(), labelColor(0.6));
        QCOMPARE(writes.count(), 0);

        // Every fixed text, in the order of the form.
        QStringList shown;
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *i) {
            if (i->inherits("QQuickText") && i->isVisible() && !i->property("text").toString().isEmpty())
                shown << i->property("text").toString();
            for (QQuickItem *c : i->childItems())
                collect(c);
        };
        collect(view->rootObject());
        const QStringList expected{
            QStringLiteral("Usage Budget"), QStringLiteral("Daily cost budget"),
            QStringLiteral("Set a daily budget to track percentage-based usage. Meterlark will show your usage against this budget."),
            QStringLiteral("Notifications"), QStringLiteral("Enable usage warnings"),
            QStringLiteral("Warning at"), QStringLiteral("Critical at"),
            QStringLiteral("Data Source"), QStringLiteral("Data directory"), QStringLiteral("~/.local/share/vantrel"),
            QStringLiteral("Privacy"), QStringLiteral("All processing is local"),
            QStringLiteral("System"), QStringLiteral("Launch at login")};
        qsizetype at = 0;
        for (const QString &t : expected) {
            at = shown.indexOf(t, at);
            QVERIFY2(at >= 0, qPrintable(t));
        }
    }

    void warningsOffHidesThresholds()
    {
        makeStore({{QStringLiteral("warningThreshold"), 0.6}, {QStringLiteral("criticalThreshold"), 0.85}});
        open();
        clickCentre("warningsToggle");
        QCOMPARE(store->notificationsEnabled(), false);
        QCOMPARE(item(view.get(), "warningsToggle")->property("checked").toBool(), false);
        QTRY_VERIFY(!item(view.get(), "thresholds")->isVisible());
        QVERIFY(!item(view.get(), "warningSlider")->isVisible());

        clickCentre("warningsToggle");
        QCOMPARE(store->notificationsEnabled(), true);
        QTRY_VERIFY(item(view.get(), "thresholds")->isVisible());
        QCOMPARE(store->warningThreshold(), 0.6);
        QCOMPARE(store->criticalThreshold(), 0.85);
        QCOMPARE(text("warningText"), QStringLiteral("60%"));
        QCOMPARE(text("criticalText"), QStringLiteral("85%"));

        QVERIFY(QFile::exists(autostartFolder() + QStringLiteral("/" METERLARK_APP_ID ".desktop")));
        clickCentre("launchToggle");
        QCOMPARE(store->launchAtLogin(), false);
        QVERIFY(!QFile::exists(autostartFolder() + QStringLiteral("/" METERLARK_APP_ID ".desktop")));
        QCOMPARE(item(view.get(), "launchToggle")->property("checked").toBool(), false);
    }

    void sliderEnds_data()
    {
        QTest::addColumn<QByteArray>("slider");
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("shown");

        QTest::newRow("budget left") << QByteArray("budgetSlider") << QByteArray("budgetText") << QByteArray("dailyBudgetUSD") << 0.0 << 1.0 << "$1.00 / day";
        QTest::newRow("budget right") << QByteArray("budgetSlider") << QByteArray("budgetText") << QByteArray("dailyBudgetUSD") << 1.0 << 100.0 << "$100.00 / day";
        QTest::newRow("warning left") << QByteArray("warningSlider") << QByteArray("warningText") << QByteArray("warningThreshold") << 0.0 << 0.5 << "50%";
        QTest::newRow("warning right") << QByteArray("warningSlider") << QByteArray("warningText") << QByteArray("warningThreshold") << 1.0 << 0.95 << "95%";
        QTest::newRow("critical left") << QByteArray("criticalSlider") << QByteArray("criticalText") << QByteArray("criticalThreshold") << 0.0 << 0.7 << "70%";
        QTest::newRow("critical right") << QByteArray("criticalSlider") << QByteArray("criticalText") << QByteArray("criticalThreshold") << 1.0 << 1.0 << "100%";
    }

    // A click on a slider writes through at once.
    void sliderEnds()
    {
        QFETCH(QByteArray, slider);
        QFETCH(QByteArray, label);
        QFETCH(QByteArray, property);
        QFETCH(double, fraction);
        QFETCH(double, stored);
        QFETCH(QString, shown);

        makeStore();
        open();
        QSignalSpy writes(store.get(), SIGNAL(changed()));
        clickSlider(slider.constData(), fraction);
        QVERIFY(writes.count() >= 1);
        QCOMPARE(store->property(property.constData()).toDouble(), stored);
        QCOMPARE(text(label.constData()), shown);
    }

    // A click on each step of a threshold slider stores whole hundredths:
    // every step reads as its own whole percent (the slider's own arithmetic
    // gives 0.8999999999999999 for the fifth critical step, which is 89%).
    void stepsAreWholePercents_data()
    {
        QTest::addColumn<QByteArray>("slider");
        QTest::addColumn<QByteArray>("label");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("warning") << QByteArray("warningSlider") << QByteArray("warningText") << 50 << 95;
        QTest::newRow("critical") << QByteArray("criticalSlider") << QByteArray("criticalText") << 70 << 100;
    }

    void stepsAreWholePercents()
    {
        QFETCH(QByteArray, slider);
        QFETCH(QByteArray, label);
        QFETCH(int, first);
        QFETCH(int, last);

        makeStore();
        open();
        QQuickItem *s = item(view.get(), slider.constData());
        auto *handle = s->property("handle").value<QQuickItem *>();
        QVERIFY(handle);
        const double left = s->property("leftPadding").toDouble() + handle->width() / 2;
        const double travel = s->property("availableWidth").toDouble() - handle->width();
        const int steps = (last - first) / 5;
        for (int k = steps; k >= 0; --k) {
            const QPointF at(left + travel * k / steps, s->height() / 2);
            QTest::mouseClick(view.get(), Qt::LeftButton, {}, s->mapToScene(at).toPoint());
            QCOMPARE(text(label.constData()), QStringLiteral("%1%").arg(first + 5 * k));
        }
    }

    // Values stored from outside (or crossed thresholds) are shown as stored,
    // and merely showing them writes nothing, even where a slider clamps.
    void storedValuesShownAsStored_data()
    {
        QTest::addColumn<double>("budget");
        QTest::addColumn<double>("warning");
        QTest::addColumn<double>("critical");
        QTest::addColumn<QString>("budgetShown");
        QTest::addColumn<QString>("warningShown");
        QTest::addColumn<QString>("criticalShown");
        QTest::newRow("below ranges") << 0.5 << 0.3 << 0.2 << "$0.50 / day" << "30%" << "20%";
        QTest::newRow("above ranges") << 250.0 << 0.99 << 1.2 << "$250.00 / day" << "99%" << "120%";
        QTest::newRow("crossed") << 20.0 << 0.9 << 0.8 << "$20.00 / day" << "90%" << "80%";
        QTest::newRow("cents") << 12.345 << 0.57 << 0.29 << "$12.35 / day" << "56%" << "28%";
    }

    void storedValuesShownAsStored()
    {
        QFETCH(double, budget);
        QFETCH(double, warning);
        QFETCH(double, critical);
        QFETCH(QString, budgetShown);
        QFETCH(QString, warningShown);
        QFETCH(QString, criticalShown);
        makeStore({{QStringLiteral("dailyBudgetUSD"), budget},
                   {QStringLiteral("warningThreshold"), warning},
                   {QStringLiteral("criticalThreshold"), critical}});
        const QByteArray before = settingsFile();
        QSignalSpy writes(store.get(), SIGNAL(changed()));
        open();
        QCOMPARE(text("budgetText"), budgetShown);
        QCOMPARE(text("warningText"), warningShown);
        QCOMPARE(text("criticalText"), criticalShown);
        QCOMPARE(writes.count(), 0);
        QCOMPARE(settingsFile(), before);
        QCOMPARE(store->dailyBudgetUSD(), budget);
        QCOMPARE(store->warningThreshold(), warning);
        QCOMPARE(store->criticalThreshold(), critical);
    }

    // A change made elsewhere (the store) shows at once; the digits keep
    // their width so the text does not shift.
    // The price file's rows: absent without the object; with it, its path
    // and its state as plain text, following each change.
    void priceFileRows()
    {
        makeStore();
        open();
        QVERIFY(!item(view.get(), "priceFilePath")->isVisible());

        PriceFileHolder priceFile;
        priceFile.path = QStringLiteral("~/.config/meterlark/prices.json");
        priceFile.state = QStringLiteral("none");
        view = showView(Meterlark::Views::settingsUrl,
                        {{QStringLiteral("settings"), QVariant::fromValue<QObject *>(store.get())},
                         {QStringLiteral("priceFile"), QVariant::fromValue<QObject *>(&priceFile)}});
        QVERIFY(view);
        QVERIFY(item(view.get(), "priceFilePath")->isVisible());
        QCOMPARE(text("priceFilePath"), priceFile.path);
        QCOMPARE(text("priceFileState"), QStringLiteral("none"));
        QCOMPARE(item(view.get(), "priceFileState")->property("textFormat").toInt(), int(Qt::PlainText));

        priceFile.state = QStringLiteral("\"<b>x</b>\": \"input\" is negative");
        Q_EMIT priceFile.stateChanged();
        QCOMPARE(text("priceFileState"), priceFile.state);
        view.reset();  // before the holder goes
    }

    void followsTheStore()
    {
        makeStore();
        open();
        QQuickItem *budget = item(view.get(), "budgetText");
        const double width = budget->implicitWidth();
        store->setDailyBudgetUSD(11);
        QCOMPARE(text("budgetText"), QStringLiteral("$11.00 / day"));
        QCOMPARE(budget->implicitWidth(), width);
        store->setDailyBudgetUSD(88);
        QCOMPARE(budget->implicitWidth(), width);
        store->setNotificationsEnabled(false);
        QTRY_VERIFY(!item(view.get(), "thresholds")->isVisible());
        QCOMPARE(item(view.get(), "warningsToggle")->property("checked").toBool(), false);
    }
};

QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
