// The Settings window content bound to a store: what it shows, what it writes
// and, as important, what it does not write.
#include "ViewTestSupport.h"

#include <QSignalSpy>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Meterlark_ViewsPlugin)

// The store's contract as the view sees it: five READ/WRITE/NOTIFY
// properties, and one changed() per set of any of them.
class Store : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool launchAtLogin MEMBER launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool notificationsEnabled MEMBER notificationsEnabled WRITE setNotificationsEnabled NOTIFY notificationsEnabledChanged)
    Q_PROPERTY(double dailyBudgetUSD MEMBER dailyBudgetUSD WRITE setDailyBudgetUSD NOTIFY dailyBudgetUSDChanged)
    Q_PROPERTY(double warningThreshold MEMBER warningThreshold WRITE setWarningThreshold NOTIFY warningThresholdChanged)
    Q_PROPERTY(double criticalThreshold MEMBER criticalThreshold WRITE setCriticalThreshold NOTIFY criticalThresholdChanged)
public:
    bool launchAtLogin = true;
    bool notificationsEnabled = true;
    double dailyBudgetUSD = 20.0;
    double warningThreshold = 0.8;
    double criticalThreshold = 0.95;

    void setLaunchAtLogin(bool v) { launchAtLogin = v; Q_EMIT changed(); Q_EMIT launchAtLoginChanged(); }
    void setNotificationsEnabled(bool v) { notificationsEnabled = v; Q_EMIT changed(); Q_EMIT notificationsEnabledChanged(); }
    void setDailyBudgetUSD(double v) { dailyBudgetUSD = v; Q_EMIT changed(); Q_EMIT dailyBudgetUSDChanged(); }
    void setWarningThreshold(double v) { warningThreshold = v; Q_EMIT changed(); Q_EMIT warningThresholdChanged(); }
    void setCriticalThreshold(double v) { criticalThreshold = v; Q_EMIT changed(); Q_EMIT criticalThresholdChanged(); }

Q_SIGNALS:
    void changed();
    void launchAtLoginChanged();
    void notificationsEnabledChanged();
    void dailyBudgetUSDChanged();
    void warningThresholdChanged();
    void criticalThresholdChanged();
};

class TestSettingsView : public QObject {
    Q_OBJECT

    std::unique_ptr<Store> store;
    std::unique_ptr<QQuickView> view;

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
    void init() { store = std::make_unique<Store>(); }
    void cleanup()
    {
        view.reset();
        store.reset();
    }

    void freshDefaults()
    {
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
        saveScreenshot(view.get(), QStringLiteral("settings"));
    }

    void warningsOffHidesThresholds()
    {
        store->warningThreshold = 0.6;
        store->criticalThreshold = 0.85;
        open();
        clickCentre("warningsToggle");
        QCOMPARE(store->notificationsEnabled, false);
        QCOMPARE(item(view.get(), "warningsToggle")->property("checked").toBool(), false);
        QTRY_VERIFY(!item(view.get(), "thresholds")->isVisible());
        QVERIFY(!item(view.get(), "warningSlider")->isVisible());
        saveScreenshot(view.get(), QStringLiteral("settings-warnings-off"));

        clickCentre("warningsToggle");
        QCOMPARE(store->notificationsEnabled, true);
        QTRY_VERIFY(item(view.get(), "thresholds")->isVisible());
        QCOMPARE(store->warningThreshold, 0.6);
        QCOMPARE(store->criticalThreshold, 0.85);
        QCOMPARE(text("warningText"), QStringLiteral("60%"));
        QCOMPARE(text("criticalText"), QStringLiteral("85%"));

        clickCentre("launchToggle");
        QCOMPARE(store->launchAtLogin, false);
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

        open();
        QSignalSpy writes(store.get(), SIGNAL(changed()));
        clickSlider(slider.constData(), fraction);
        QVERIFY(writes.count() >= 1);
        QCOMPARE(store->property(property.constData()).toDouble(), stored);
        QCOMPARE(text(label.constData()), shown);
    }

    // Stepping with the keys lands on whole hundredths: every step of the
    // warning slider reads as its own whole percent (no 74% for 0.75).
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

        open();
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        clickSlider(slider.constData(), 0);
        QCOMPARE(text(label.constData()), QStringLiteral("%1%").arg(first));
        QQuickItem *s = item(view.get(), slider.constData());
        s->forceActiveFocus();
        QTRY_VERIFY(s->hasActiveFocus());
        for (int percent = first + 5; percent <= last; percent += 5) {
            QTest::keyClick(view.get(), Qt::Key_Right);
            QCOMPARE(text(label.constData()), QStringLiteral("%1%").arg(percent));
        }
        QTest::keyClick(view.get(), Qt::Key_Right);  // stops at the end
        QCOMPARE(text(label.constData()), QStringLiteral("%1%").arg(last));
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
        store->dailyBudgetUSD = budget;
        store->warningThreshold = warning;
        store->criticalThreshold = critical;
        QSignalSpy writes(store.get(), SIGNAL(changed()));
        open();
        QCOMPARE(text("budgetText"), budgetShown);
        QCOMPARE(text("warningText"), warningShown);
        QCOMPARE(text("criticalText"), criticalShown);
        QCOMPARE(writes.count(), 0);
        QCOMPARE(store->dailyBudgetUSD, budget);
        QCOMPARE(store->warningThreshold, warning);
        QCOMPARE(store->criticalThreshold, critical);
    }

    // A change made elsewhere (the store) shows at once; the digits keep
    // their width so the text does not shift.
    void followsTheStore()
    {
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
