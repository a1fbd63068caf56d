// The Settings window content bound to the real settings store on a
// temporary file: what it shows, what it writes and, as important, what it
// does not write.
#include "ViewTestSupport.h"

#include <SettingsStore.h>
#include <XdgAutostart.h>

#include <QAccessible>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Drives the QML settings page in a window, backed by a SettingsStore whose JSON file and
// autostart folder live in a temporary directory. A test builds the store, opens the page on it,
// acts through clicks, keys or store setters, then compares the labels, the store and sometimes
// the file. The store has to exist before the page is opened and has to outlive it, because the
// page holds only a plain pointer. The changed() signal is counted to tell whether an action wrote
// anything.
Q_IMPORT_QML_PLUGIN(Meterlark_ViewsPlugin)

// The price file's contract for the view: a path and a state that changes.
class PriceFileHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path MEMBER path CONSTANT)
    Q_PROPERTY(QString state MEMBER state NOTIFY stateChanged)
public:
    // The path is declared CONSTANT, so it has to be set before the view is shown; a binding would
    // not follow a later change.
    QString path, state;
Q_SIGNALS:
    void stateChanged();
};

// init() makes the directory, the test makes the store and then the view, and cleanup() drops all
// three. QtTest runs init() and cleanup() around each data row as well, so no row sees another
// row's files.
class TestSettingsView : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SettingsStore> store;
    // Declared last, so that it is also the first to be destroyed if the object goes without
    // cleanup().
    std::unique_ptr<QQuickView> view;

    QString settingsPath() const { return dir->filePath(QStringLiteral("meterlark/settings.json")); }
    QString autostartFolder() const { return dir->filePath(QStringLiteral("autostart")); }

    // A store on a settings file that holds `stored` (none: a fresh
    // installation), with launch at login through a private autostart folder.
    void makeStore(const QJsonObject &stored = {})
    {
        // An empty object leaves the file absent instead of writing `{}`, because an absent file
        // is what a fresh installation looks like.
        if (!stored.isEmpty()) {
            QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("meterlark"))));
            // The file is closed, and so flushed, at the end of this block, before the store below
            // reads it.
            QFile f(settingsPath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QJsonDocument(stored).toJson());
        }
        // The store becomes the owner of the login service, so tests judge that service by what
        // appears in the autostart folder.
        store = std::make_unique<SettingsStore>(
            settingsPath(), std::make_unique<XdgAutostart>(autostartFolder(), QStringLiteral("/usr/bin/meterlark")));
    }

    // Returns raw bytes, not parsed JSON, so even a rewrite with equal values and another layout
    // counts as a difference. A file that cannot be opened reads as empty.
    QByteArray settingsFile() const
    {
        QFile f(settingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Needs makeStore() first. The store is passed as a QObject pointer without any transfer of
    // ownership.
    void open()
    {
        view = showView(Meterlark::Views::settingsUrl,
                        {{QStringLiteral("settings"), QVariant::fromValue<QObject *>(store.get())}});
        QVERIFY(view);
    }

    // Reads through the property system; an item without a `text` property would give an empty
    // string.
    QString text(const char *name) { return item(view.get(), name)->property("text").toString(); }

    // A press and release at a fraction of a slider's width.
    void clickSlider(const char *name, double fraction)
    {
        QQuickItem *slider = item(view.get(), name);
        QVERIFY(slider);
        QVERIFY(slider->isVisible());
        // At the ends the click lands one pixel inside, since x equal to the width is already
        // outside the item. With a width of 200, fraction 1 clicks at 199 and 0.5 at 100.
        const double x = fraction <= 0 ? 1 : fraction >= 1 ? slider->width() - 1 : slider->width() * fraction;
        // QTest expects window coordinates, so the point inside the item is mapped to the scene
        // first.
        const QPoint p = slider->mapToScene(QPointF(x, slider->height() / 2)).toPoint();
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, p);
    }

    void clickCentre(const char *name)
    {
        QQuickItem *i = item(view.get(), name);
        // The click goes to a point in the window, not to the item, so the item has to be visible
        // and on screen to receive it.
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
        // The view's bindings refer to the store and the store's files lie in the directory, hence
        // this order. Resetting an empty pointer does nothing, so a test that stopped early is
        // fine too.
        view.reset();
        store.reset();
        dir.reset();
    }

    void freshDefaults()
    {
        makeStore();
        // Starts after the store's own first-start work and before the page loads, so the zero
        // count below covers exactly the loading.
        QSignalSpy writes(store.get(), SIGNAL(changed()));
        open();
        QCOMPARE(view->width(), 420);
        QCOMPARE(view->height(), 480);
        // A missing file gives 20, 0.8 and 0.95; the labels show money with two decimals and
        // thresholds as whole percents.
        QCOMPARE(text("budgetText"), QStringLiteral("$20.00 / day"));
        QCOMPARE(text("warningText"), QStringLiteral("80%"));
        QCOMPARE(text("criticalText"), QStringLiteral("95%"));
        QCOMPARE(item(view.get(), "warningsToggle")->property("checked").toBool(), true);
        // On, because the store registers the login item on a first start.
        QCOMPARE(item(view.get(), "launchToggle")->property("checked").toBool(), true);
        QCOMPARE(item(view.get(), "thresholds")->isVisible(), true);
        QCOMPARE(text("dataDirectory"), QStringLiteral("~/.local/share/vantrel"));
        QCOMPARE(item(view.get(), "budgetText")->property("color").value<QColor>(), labelColor(0.6));
        QCOMPARE(writes.count(), 0);

        // Every fixed text, in the order of the form.
        QStringList shown;
        // A std::function, because the lambda has to call itself by name. It lists a parent before
        // its children, so the texts come out in tree order.
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *i) {
            // The class is matched by name, which needs no private header. An item under a hidden
            // parent is not visible either, so its text is left out.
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
            // Each search starts at the previous hit, so the order is checked while other texts,
            // such as the value labels, may stand in between. The hit itself is searched again,
            // which works because no two neighbouring expected texts are equal.
            at = shown.indexOf(t, at);
            QVERIFY2(at >= 0, qPrintable(t));
        }
    }

    void warningsOffHidesThresholds()
    {
        // Neither value is a default, so thresholds reset to 0.8 and 0.95 by the toggle would be
        // noticed.
        makeStore({{QStringLiteral("warningThreshold"), 0.6}, {QStringLiteral("criticalThreshold"), 0.85}});
        open();
        clickCentre("warningsToggle");
        QCOMPARE(store->notificationsEnabled(), false);
        QCOMPARE(item(view.get(), "warningsToggle")->property("checked").toBool(), false);
        // Runs the event loop until the group is hidden, so the test does not depend on the view
        // reacting within the click itself.
        QTRY_VERIFY(!item(view.get(), "thresholds")->isVisible());
        QVERIFY(!item(view.get(), "warningSlider")->isVisible());

        clickCentre("warningsToggle");
        QCOMPARE(store->notificationsEnabled(), true);
        QTRY_VERIFY(item(view.get(), "thresholds")->isVisible());
        QCOMPARE(store->warningThreshold(), 0.6);
        QCOMPARE(store->criticalThreshold(), 0.85);
        QCOMPARE(text("warningText"), QStringLiteral("60%"));
        QCOMPARE(text("criticalText"), QStringLiteral("85%"));

        // The stored object lacks the hasRegisteredLaunchAtLogin key, so the store registered the
        // login item although a settings file existed. This check makes the later absence
        // meaningful.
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

        // QtTest turns a bare string literal in a row into a QString, so the QByteArray columns
        // need the explicit wrapper and `shown` does not.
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
        // Created after open(), so only the click is counted.
        QSignalSpy writes(store.get(), SIGNAL(changed()));
        clickSlider(slider.constData(), fraction);
        // At least one, since press and release may each report a move; sliderKeys() asks for
        // exactly one per key.
        QVERIFY(writes.count() >= 1);
        // QCOMPARE on doubles allows a tiny relative difference, so 0.8999999999999999 would pass
        // as 0.9. The label comparison that follows is the strict one.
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
        // The handle's centre starts half a handle inside the left padding and ends half a handle
        // before the right end. With a padding of 6, 200 available and a handle of 20, centres run
        // from 16 over a travel of 180 to 196.
        const double left = s->property("leftPadding").toDouble() + handle->width() / 2;
        const double travel = s->property("availableWidth").toDouble() - handle->width();
        // Steps are five points apart: 50 to 95 gives 9 steps and ten positions, 70 to 100 gives 6
        // steps and seven positions.
        const int steps = (last - first) / 5;
        for (int k = steps; k >= 0; --k) {
            // The travel is a double, so multiplying first keeps the division from being an
            // integer one. For the critical slider k = 4 is the 90% position, two thirds of the
            // way.
            const QPointF at(left + travel * k / steps, s->height() / 2);
            QTest::mouseClick(view.get(), Qt::LeftButton, {}, s->mapToScene(at).toPoint());
            QCOMPARE(text(label.constData()), QStringLiteral("%1%").arg(first + 5 * k));
        }
    }

    // What a screen reader finds on each slider (its name, its range and
    // value in the units shown, the value as shown) and the keys that move
    // it: each move is written at once, in the store's units.
    void sliderKeys_data()
    {
        QTest::addColumn<QByteArray>("slider");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<double>("written");
        QTest::addColumn<QString>("shownAfter");

        const QByteArray budget("budgetSlider"), warning("warningSlider"), critical("criticalSlider");
        // Fills in the columns that depend on the slider alone, so a row names only the key and
        // its outcome. A slider that is neither budget nor warning is taken as critical.
        const auto row = [&](const char *tag, const QByteArray &slider, int key, double written, const QString &after) {
            const bool isBudget = slider == budget;
            const bool isWarning = slider == warning;
            QTest::newRow(tag) << slider
                               << (isBudget ? "Daily cost budget" : isWarning ? "Warning at" : "Critical at")
                               << (isBudget ? 1.0 : isWarning ? 50.0 : 70.0) << (isBudget ? 100.0 : isWarning ? 95.0 : 100.0)
                               << (isBudget ? 20.0 : isWarning ? 80.0 : 95.0)
                               << (isBudget ? "$20.00 / day" : isWarning ? "80%" : "95%") << key
                               << QByteArray(isBudget ? "dailyBudgetUSD" : isWarning ? "warningThreshold" : "criticalThreshold")
                               << written << after;
        };
        row("budget Home", budget, Qt::Key_Home, 1, "$1.00 / day");
        row("budget End", budget, Qt::Key_End, 100, "$100.00 / day");
        // The budget starts at 20, a page is ten dollars and an arrow one: 30, 10 and 21 in these
        // rows.
        row("budget PageUp", budget, Qt::Key_PageUp, 30, "$30.00 / day");
        row("budget PageDown", budget, Qt::Key_PageDown, 10, "$10.00 / day");
        row("budget Right", budget, Qt::Key_Right, 21, "$21.00 / day");
        row("warning Home", warning, Qt::Key_Home, 0.5, "50%");
        row("warning End", warning, Qt::Key_End, 0.95, "95%");
        // The warning starts at 80, a page is ten points and an arrow five, so 90, 70 and 75 are
        // stored as 0.9, 0.7 and 0.75.
        row("warning PageUp", warning, Qt::Key_PageUp, 0.9, "90%");
        row("warning PageDown", warning, Qt::Key_PageDown, 0.7, "70%");
        row("warning Left", warning, Qt::Key_Left, 0.75, "75%");
        row("critical Home", critical, Qt::Key_Home, 0.7, "70%");
        // A page up from 95 would be 105, so the move ends at 100 and is stored as 1.0.
        row("critical PageUp stops at the end", critical, Qt::Key_PageUp, 1.0, "100%");
        row("critical PageDown", critical, Qt::Key_PageDown, 0.85, "85%");
    }

    void sliderKeys()
    {
        QFETCH(QByteArray, slider);
        QFETCH(QString, name);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(double, value);
        QFETCH(QString, shown);
        QFETCH(int, key);
        QFETCH(QByteArray, setting);
        QFETCH(double, written);
        QFETCH(QString, shownAfter);

        makeStore();
        open();
        QQuickItem *s = item(view.get(), slider.constData());
        // Qt's accessibility cache owns the interface, so it is not deleted here. It reads the
        // live item, which lets the same pointer report the value after the key as well.
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(s);
        QVERIFY(a && a->valueInterface());
        QCOMPARE(a->role(), QAccessible::Slider);
        QCOMPARE(a->text(QAccessible::Name), name);
        QCOMPARE(a->valueInterface()->minimumValue().toDouble(), from);
        QCOMPARE(a->valueInterface()->maximumValue().toDouble(), to);
        // In the units shown: a warning threshold stored as 0.8 reads 80 here.
        QCOMPARE(a->valueInterface()->currentValue().toDouble(), value);
        QCOMPARE(a->text(QAccessible::Description), shown);

        // Key events reach the focused item only in an active window, so activation comes before
        // focus.
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        s->forceActiveFocus(Qt::TabFocusReason);
        // Starts after the focus change, so the single count belongs to the key alone.
        QSignalSpy writes(store.get(), SIGNAL(changed()));
        QTest::keyClick(view.get(), Qt::Key(key));
        QCOMPARE(writes.count(), 1);
        QCOMPARE(store->property(setting.constData()).toDouble(), written);
        QCOMPARE(a->text(QAccessible::Description), shownAfter);
        // The budget has one unit throughout, but thresholds are stored as fractions and reported
        // in percent: 0.85 written reads as 85.
        QCOMPARE(a->valueInterface()->currentValue().toDouble(), setting == "dailyBudgetUSD" ? written : written * 100);
    }

    // Nothing is cut off at the default size, with the desktop's font as it
    // is and scaled by 1.25: no text reaches past the window's right edge, and
    // Tab walks every control down to the last, each scrolled into view.
    void fitsOrScrolls_data()
    {
        QTest::addColumn<double>("fontScale");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("1.25x") << 1.25;
    }

    void fitsOrScrolls()
    {
        QFETCH(double, fontScale);
        const QFont desktop = QGuiApplication::font();
        // The application font is global. The guard puts it back on each way out, also when a
        // failed check returns early, so later tests keep the desktop's size.
        auto restore = qScopeGuard([&] { QGuiApplication::setFont(desktop); });
        QFont scaled = desktop;
        scaled.setPointSizeF(desktop.pointSizeF() * fontScale);
        QGuiApplication::setFont(scaled);

        makeStore();
        open();
        // The window keeps its size at both scales, so larger text has to wrap, elide or scroll.
        QCOMPARE(view->width(), 420);
        QCOMPARE(view->height(), 480);
        std::function<void(QQuickItem *)> check = [&](QQuickItem *i) {
            if (!i->isVisible())
                return;
            if (i->inherits("QQuickText") && !i->property("text").toString().isEmpty()) {
                const double right = i->mapToScene(QPointF(i->width(), 0)).x();
                QVERIFY2(right <= 420, qPrintable(i->property("text").toString()));
                const double natural = i->property("implicitWidth").toDouble();
                // Text that neither elides nor wraps has to fit its own item, with half a pixel
                // allowed for rounding: in an item 120 wide, a natural width of 120.4 passes and
                // 121 fails.
                QVERIFY2(i->property("elide").toInt() != Qt::ElideNone || i->property("wrapMode").toInt() != 0
                             || natural <= i->width() + 0.5,
                         qPrintable(i->property("text").toString()));
            }
            for (QQuickItem *c : i->childItems())
                check(c);
        };
        check(view->rootObject());

        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QStringList reached;
        // The limit of twelve ends the loop if focus never reaches the last toggle; the list
        // comparison then fails instead of the test hanging.
        for (int tab = 0; tab < 12 && !item(view.get(), "launchToggle")->hasActiveFocus(); ++tab) {
            QTest::keyClick(view.get(), Qt::Key_Tab);
            QQuickItem *focused = view->activeFocusItem();
            QVERIFY(focused);
            reached << focused->objectName();
            // Scene coordinates include the scroll position, so this tells whether the control
            // really came into view when it got focus.
            const QRectF box = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
            QVERIFY2(box.top() >= 0 && box.bottom() <= view->height(), qPrintable(focused->objectName()));
        }
        // Comparing the whole list also shows that nothing else takes a Tab stop in between.
        QCOMPARE(reached, (QStringList{"budgetSlider", "warningsToggle", "warningSlider", "criticalSlider", "launchToggle"}));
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
        // All three lie below their sliders' lowest values of 1, 50% and 70%, so the handles
        // cannot stand where the labels read.
        QTest::newRow("below ranges") << 0.5 << 0.3 << 0.2 << "$0.50 / day" << "30%" << "20%";
        QTest::newRow("above ranges") << 250.0 << 0.99 << 1.2 << "$250.00 / day" << "99%" << "120%";
        QTest::newRow("crossed") << 20.0 << 0.9 << 0.8 << "$20.00 / day" << "90%" << "80%";
        // The budget is rounded to cents, the percent is cut. In floating point 0.57 * 100 is just
        // under 57 and shows as 56%, and 0.29 * 100 is just under 29 and shows as 28%.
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
        // Read once the store exists, because its first-start work may change the file itself; the
        // comparison then covers only the showing.
        const QByteArray before = settingsFile();
        QSignalSpy writes(store.get(), SIGNAL(changed()));
        open();
        QCOMPARE(text("budgetText"), budgetShown);
        QCOMPARE(text("warningText"), warningShown);
        QCOMPARE(text("criticalText"), criticalShown);
        QCOMPARE(writes.count(), 0);
        QCOMPARE(settingsFile(), before);
        // A slider that clamped 250 to 100 and wrote it back would be caught here too.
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
        // The second view is built on the same store while the first still exists; the assignment
        // then destroys the first.
        view = showView(Meterlark::Views::settingsUrl,
                        {{QStringLiteral("settings"), QVariant::fromValue<QObject *>(store.get())},
                         {QStringLiteral("priceFile"), QVariant::fromValue<QObject *>(&priceFile)}});
        QVERIFY(view);
        QVERIFY(item(view.get(), "priceFilePath")->isVisible());
        QCOMPARE(text("priceFilePath"), priceFile.path);
        QCOMPARE(text("priceFileState"), QStringLiteral("none"));
        // With plain text the `<b>` in the next state is shown literally and not taken as markup.
        QCOMPARE(item(view.get(), "priceFileState")->property("textFormat").toInt(), int(Qt::PlainText));

        priceFile.state = QStringLiteral("\"<b>x</b>\": \"input\" is negative");
        // Assigning the member from C++ notifies nobody, so the signal is sent by hand to make the
        // binding read again.
        Q_EMIT priceFile.stateChanged();
        QCOMPARE(text("priceFileState"), priceFile.state);
        view.reset();  // before the holder goes
    }

    void followsTheStore()
    {
        makeStore();
        open();
        QQuickItem *budget = item(view.get(), "budgetText");
        // The three amounts have equally many digits, so the natural width may only stay the same
        // if all digits are equally wide; 11 and 88 would differ most in a proportional font.
        const double width = budget->implicitWidth();
        store->setDailyBudgetUSD(11);
        QCOMPARE(text("budgetText"), QStringLiteral("$11.00 / day"));
        QCOMPARE(budget->implicitWidth(), width);
        store->setDailyBudgetUSD(88);
        QCOMPARE(budget->implicitWidth(), width);
        store->setNotificationsEnabled(false);
        QTRY_VERIFY(!item(view.get(), "thresholds")->isVisible());
        // The toggle was not clicked, so its state can only have come from the store.
        QCOMPARE(item(view.get(), "warningsToggle")->property("checked").toBool(), false);
    }
};

// Creates a GUI application, which a window needs. The moc output is included below because the
// Q_OBJECT classes are defined in this source file.
QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
