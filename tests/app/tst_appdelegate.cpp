// The delegate's wiring on real parts: a real engine reading a generated
// home, the real settings store on a file, the D-Bus notifier on a private
// bus, the QML views on the offscreen platform.
#include "DelegateUnderTest.h"
#include "OutsideClickCatcher.h"

#include <DesktopNotifier.h>
#include <NotificationManager.h>
#include <SettingsStore.h>
#include <UsageEngine.h>
#include <VantrelDataSource.h>
#include <XdgAutostart.h>

#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Meterlark_ViewsPlugin)

namespace {
// Without a StatusNotifierWatcher the delegate uses Qt's tray icon.
QSystemTrayIcon *trayIcon(const DelegateUnderTest &delegate)
{
    auto *item = qobject_cast<TrayItem *>(delegate.statusItem());
    return item ? item->findChild<QSystemTrayIcon *>() : nullptr;
}
} // namespace

class TestAppDelegate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void launchShowsZeroUsageThenFollowsTheEngine();
    void settingsReachManagerUntilTermination();
    void popoverKeysAndRequests();
    void historyWindowFollowsHeldRecords();
    void outsideClicksInsideWayland();
    void closedViewsAreReleased();

private:
    std::unique_ptr<DelegateUnderTest> makeDelegate();

    std::unique_ptr<QTemporaryDir> m_home;
};

void TestAppDelegate::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // One record of the agent, active now: 7.50 USD, 37 % of 20 USD.
    const QString logDir = m_home->filePath(QStringLiteral(".local/share/vantrel/log"));
    QVERIFY(QDir().mkpath(logDir));
    QFile log(logDir + QStringLiteral("/agent.jsonl"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    log.write(QStringLiteral("{\"provider\":\"anthropic\",\"model\":\"claude-sonnet-4\",\"timestamp\":\"%1\","
                             "\"input_tokens\":1000000,\"output_tokens\":300000}\n")
                  .arg(now)
                  .toUtf8());
}

std::unique_ptr<DelegateUnderTest> TestAppDelegate::makeDelegate()
{
    const QString home = m_home->path();
    auto engine = std::make_unique<UsageEngine>(std::make_shared<VantrelDataSource>(home), nullptr,
                                                VantrelDataSource::dataDirectory(home));
    auto notifier = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus(), nullptr);
    auto settings = std::make_unique<SettingsStore>(
        home + QStringLiteral("/config/settings.json"),
        std::make_unique<XdgAutostart>(home + QStringLiteral("/autostart"), QStringLiteral("/usr/bin/meterlark")));
    return std::make_unique<DelegateUnderTest>(std::move(engine), std::move(notifier), std::move(settings));
}

void TestAppDelegate::launchShowsZeroUsageThenFollowsTheEngine()
{
    auto delegate = makeDelegate();
    QSignalSpy refreshed(delegate->engine(), &UsageEngine::usageChanged);
    delegate->applicationDidFinishLaunching();
    // The zero usage at once, before the first refresh has published.
    QCOMPARE(trayIcon(*delegate)->toolTip(), QStringLiteral(" Vantrel \u2014"));
    QVERIFY(!trayIcon(*delegate)->icon().isNull());

    // The tray follows the engine as soon as it publishes, without waiting
    // for the tick; the tick then finds nothing to draw again.
    QVERIFY(refreshed.wait(10000));
    QCOMPARE(delegate->engine()->usage().isActive, true);
    // The title, and the pace on a line under it (the record's cost within
    // the hour, unless the local day is only minutes old).
    const QString pace = paceText(delegate->engine()->usage());
    const QString shown = QStringLiteral(" Vantrel 37%") + (pace.isEmpty() ? QString() : u'\n' + pace);
    QCOMPARE(trayIcon(*delegate)->toolTip(), shown);
    const qint64 drawn = trayIcon(*delegate)->icon().cacheKey();
    delegate->updateStatusItem();  // what the tick does first
    QCOMPARE(trayIcon(*delegate)->toolTip(), shown);
    QCOMPARE(trayIcon(*delegate)->icon().cacheKey(), drawn);
}

void TestAppDelegate::settingsReachManagerUntilTermination()
{
    auto delegate = makeDelegate();
    delegate->settings()->setWarningThreshold(0.6);  // before launch: copied at launch
    QSignalSpy published(delegate->engine(), &UsageEngine::usageChanged);
    delegate->applicationDidFinishLaunching();
    const NotificationManager &manager = delegate->notificationManager();
    QCOMPARE(manager.warningThreshold, 0.6);

    // One at a time: a change while a refresh runs would be folded into the
    // one more refresh it owes.
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 1, 10000);
    delegate->settings()->setNotificationsEnabled(false);
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 2, 10000);
    delegate->settings()->setCriticalThreshold(0.85);
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 3, 10000);
    delegate->settings()->setWarningThreshold(0.7);
    QCOMPARE(manager.notificationsEnabled, false);
    QCOMPARE(manager.criticalThreshold, 0.85);
    QCOMPARE(manager.warningThreshold, 0.7);
    // The launch and each of the three sets refreshed; let all of them publish
    // so that none is in flight below.
    QTRY_COMPARE_WITH_TIMEOUT(published.size(), 4, 10000);

    // After termination the subscriptions are gone and the engine no
    // longer refreshes on a settings change.
    delegate->applicationWillTerminate();
    QSignalSpy refreshed(delegate->engine(), &UsageEngine::usageChanged);
    delegate->settings()->setWarningThreshold(0.5);
    delegate->settings()->setDailyBudgetUSD(10);
    QCOMPARE(manager.warningThreshold, 0.7);
    QVERIFY(!refreshed.wait(1500));
}

void TestAppDelegate::popoverKeysAndRequests()
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    PopoverWindow *popover = delegate->popover();
    QVERIFY(popover);
    QCOMPARE(popover->status(), QQuickView::Ready);
    QVERIFY(!popover->isVisible());

    // A second start asks for the popover.
    delegate->handleInstanceRequest("open");
    QTRY_VERIFY(popover->isVisible());
    QCOMPARE(popover->width(), 280);
    QVERIFY(popover->height() > 0);
    QTest::keyClick(popover, Qt::Key_Escape);
    QTRY_VERIFY(!popover->isVisible());

    // Ctrl+, in the popover opens Settings; asking again raises the same window.
    delegate->togglePopover();
    QTRY_VERIFY(popover->isVisible());
    QTest::keyClick(popover, Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(delegate->settingsWindow() && delegate->settingsWindow()->isVisible());
    SettingsWindow *settings = delegate->settingsWindow();
    QCOMPARE(settings->title(), QStringLiteral("Meterlark Settings"));
    QCOMPARE(settings->size(), QSize(420, 480));
    QCOMPARE(settings->status(), QQuickView::Ready);
    // The popover makes way for it.
    QVERIFY(!popover->isVisible());
    delegate->handleInstanceRequest("settings");
    QCOMPARE(delegate->settingsWindow(), settings);
    // Escape closes it, as a dialog's.
    QTest::keyClick(settings, Qt::Key_Escape);
    QTRY_VERIFY(!settings->isVisible());

    // Garbage from a peer changes nothing.
    delegate->closePopover();
    delegate->handleInstanceRequest("quit");
    QVERIFY(!popover->isVisible());
    // A toggle opens what a toggle closed.
    delegate->togglePopover();
    QVERIFY(popover->isVisible());
    delegate->togglePopover();
    QVERIFY(!popover->isVisible());
}

// Ctrl+H in the popover and a second start's request open one History
// window; it shows the records the engine holds and follows a new one.
void TestAppDelegate::historyWindowFollowsHeldRecords()
{
    auto delegate = makeDelegate();
    QSignalSpy refreshed(delegate->engine(), &UsageEngine::usageChanged);
    delegate->applicationDidFinishLaunching();
    QVERIFY(refreshed.wait(10000));
    delegate->togglePopover();
    QTRY_VERIFY(delegate->popover()->isVisible());
    QTest::keyClick(delegate->popover(), Qt::Key_H, Qt::ControlModifier);
    QTRY_VERIFY(delegate->historyWindow() && delegate->historyWindow()->isVisible());
    HistoryWindow *history = delegate->historyWindow();
    QCOMPARE(history->title(), QStringLiteral("Meterlark History"));
    QCOMPARE(history->status(), QQuickView::Ready);
    QVERIFY(!delegate->popover()->isVisible());
    delegate->handleInstanceRequest("history");
    QCOMPARE(delegate->historyWindow(), history);

    QObject *model = history->rootObject()->property("history").value<QObject *>();
    QVERIFY(model);
    const auto todayRecords = [model] {
        const QVariantList rows = model->property("rows").toList();
        return rows.isEmpty() ? -1 : rows.first().toMap().value(QStringLiteral("records")).toLongLong();
    };
    QCOMPARE(model->property("rows").toList().size(), 30);
    QTRY_COMPARE(todayRecords(), 1);

    // A second record arrives; the engine's next refresh shows it.
    QFile log(m_home->filePath(QStringLiteral(".local/share/vantrel/log/agent.jsonl")));
    QVERIFY(log.open(QIODevice::Append));
    log.write(QStringLiteral("{\"provider\":\"openai\",\"model\":\"gpt-5\",\"timestamp\":\"%1\",\"input_tokens\":1,\"output_tokens\":1}\n")
                  .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
                  .toUtf8());
    log.close();
    delegate->engine()->refresh();
    QTRY_COMPARE(todayRecords(), 2);

    QTest::keyClick(history, Qt::Key_Escape);
    QTRY_VERIFY(!history->isVisible());
}

// A view closed for a while is released with what it shows, and the QML
// engine with the last of them, so that an idle tray holds none of it;
// opening again builds them anew.
void TestAppDelegate::closedViewsAreReleased()
{
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    delegate->handleInstanceRequest("open");
    const QPointer<PopoverWindow> popover = delegate->popover();
    QTRY_VERIFY(popover->isVisible());
    const QPointer<QQmlEngine> engine = popover->engine();
    delegate->handleInstanceRequest("settings");
    QTRY_VERIFY(delegate->settingsWindow() && delegate->settingsWindow()->isVisible());
    const QPointer<SettingsWindow> settings = delegate->settingsWindow();

    // The popover goes; Settings, still open, keeps the engine.
    delegate->closePopover();
    QTRY_VERIFY_WITH_TIMEOUT(popover.isNull(), 20000);
    QVERIFY(!engine.isNull());
    QVERIFY(settings && settings->isVisible());
    // Closed as its title bar closes it: the window and the engine go.
    settings->close();
    QTRY_VERIFY_WITH_TIMEOUT(settings.isNull() && engine.isNull(), 20000);

    // Reopened within the grace period, a view is kept as it is.
    delegate->handleInstanceRequest("history");
    QTRY_VERIFY(delegate->historyWindow() && delegate->historyWindow()->isVisible());
    const QPointer<HistoryWindow> history = delegate->historyWindow();
    QCOMPARE(history->status(), QQuickView::Ready);
    history->close();
    delegate->handleInstanceRequest("history");
    QTRY_VERIFY(history && history->isVisible());
    QVERIFY(!QSignalSpy(history.data(), &QObject::destroyed).wait(6000));
    QCOMPARE(delegate->historyWindow(), history.data());

    // Built anew, every view works as the first did.
    delegate->togglePopover();
    PopoverWindow *again = delegate->popover();
    QTRY_VERIFY(again->isVisible());
    QCOMPARE(again->status(), QQuickView::Ready);
    QVERIFY(again->engine() && again->engine() == history->engine());
    QTest::keyClick(again, Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(delegate->settingsWindow() && delegate->settingsWindow()->isVisible());
    QCOMPARE(delegate->settingsWindow()->status(), QQuickView::Ready);
}

// An X11 client of a Wayland session (Xwayland on GNOME) sees no press on
// other programs' surfaces: the open popover has a catcher over each screen,
// with a hole where the popover is; a press on it closes the popover, and
// however the popover goes (Alt+F4 too) the catchers go with it.
void TestAppDelegate::outsideClicksInsideWayland()
{
    const auto catchers = [] {
        QList<OutsideClickCatcher *> shown;
        for (QWindow *w : QGuiApplication::topLevelWindows()) {
            if (auto *c = qobject_cast<OutsideClickCatcher *>(w); c && c->isVisible())
                shown.append(c);
        }
        return shown;
    };
    qputenv("WAYLAND_DISPLAY", "wayland-elsewhere");
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    PopoverWindow *popover = delegate->popover();
    qunsetenv("WAYLAND_DISPLAY");
    QVERIFY(popover->insideWayland());

    delegate->togglePopover();
    QTRY_VERIFY(popover->isVisible());
    QCOMPARE(catchers().size(), QGuiApplication::screens().size());
    OutsideClickCatcher *catcher = catchers().constFirst();
    QCOMPARE(catcher->geometry(), catcher->screen()->geometry());
    QVERIFY(!catcher->mask().contains(popover->geometry().center() - catcher->geometry().topLeft()));
    QVERIFY(catcher->mask().contains(QPoint(1, catcher->height() - 2)));
    QTest::mouseClick(catcher, Qt::LeftButton, {}, QPoint(1, catcher->height() - 2));
    QTRY_VERIFY(!popover->isVisible());
    QTRY_VERIFY(catchers().isEmpty());

    delegate->togglePopover();
    QTRY_VERIFY(popover->isVisible());
    QVERIFY(!catchers().isEmpty());
    popover->close();  // what the window manager's Alt+F4 does
    QTRY_VERIFY(catchers().isEmpty());
}

QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
