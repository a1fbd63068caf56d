/*
 * Feeds scripted usage figures to a NotificationManager and checks what it posts, when and in
 * which order. A row's steps are turned into AppUsage values and evaluated one second apart on a
 * made-up clock, so nothing waits for real time. The recording notifier tags a post with the index
 * of the evaluation that caused it, and the resulting log is compared as a whole. The manager
 * carries its marks from step to step, which is why a row starts with a new manager and notifier.
 * The sequence rows cover timing, the others wording and identifiers.
 */
#include <NotificationManager.h>

#include <QTest>

#include <optional>

namespace {
// Everything posted, in order, as "<evaluation index>:<identifier>".
class RecordingNotifier : public Notifier {
public:
    void post(const Notification &notification) override
    {
        posted.append(notification);
        log.append(QString::number(evaluation) + u':' + notification.identifier);
    }
    QList<Notification> posted;
    QStringList log;
    int evaluation = 0;
};

// One tick: the figures and, where given, a settings change before it.
struct Step {
    // A fraction of the budget, 0.85 for 85 %. The tables fill the fields by position, so their
    // order must stay.
    double percent;
    double cost = 0.0;
    // Empty leaves the switch as an earlier step set it: one off lasts until an on.
    std::optional<bool> enabled = std::nullopt;
    double reachIn = -1;        // seconds to the forecast moment; none below 0
    // Counted from the step's own time, so with the default the window's end moves on with the
    // steps and stays ten hours away.
    double resetIn = 10 * 3600; // seconds to the window's reset
};

// Evaluation i happens at T0 + i seconds.
constexpr qint64 T0 = 1'700'000'000;

AppUsage usage(const Step &step, qint64 now)
{
    AppUsage u;
    u.percentUsed = step.percent;
    u.costUSD = step.cost;
    u.hasLimit = true;
    u.resetCountdown = step.resetIn;
    if (step.reachIn >= 0)
        u.budgetReachedAt = double(now) + step.reachIn;
    return u;
}

QStringList run(NotificationManager &manager, RecordingNotifier &notifier, const QList<Step> &steps)
{
    for (int i = 0; i < steps.size(); ++i) {
        notifier.evaluation = i;
        // Applied before the evaluation, so that a change already governs the same tick.
        if (steps[i].enabled)
            manager.notificationsEnabled = *steps[i].enabled;
        manager.evaluate(usage(steps[i], T0 + i), QDateTime::fromSecsSinceEpoch(T0 + i, Qt::UTC));
    }
    return notifier.log;
}
} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestNotificationManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sequences_data();
    void sequences();
    void texts_data();
    void texts();
    void warningPercent_data();
    void warningPercent();
    void identifiersCarryWholeSeconds();
};

void TestNotificationManager::initTestCase()
{
    // The forecast's clock time: UTC, 24 hours.
    qputenv("TZ", "UTC0");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
}

// An expected entry such as 2:reset-1700000002 reads: posted by the third step, at T0 + 2 s.
void TestNotificationManager::sequences_data()
{
    QTest::addColumn<double>("warning");
    QTest::addColumn<double>("critical");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("expected");

    const auto off = std::optional<bool>(false);
    const auto on = std::optional<bool>(true);

    // Thresholds
    QTest::newRow("warning once, at the crossing") << 0.8 << 0.95
        << QList<Step>{{0.5}, {0.85}, {0.85}} << QStringList{"1:warning"};
    // The comparison includes the threshold itself.
    QTest::newRow("exactly at the warning threshold") << 0.8 << 0.95
        << QList<Step>{{0.8}} << QStringList{"0:warning"};
    QTest::newRow("just below the warning threshold") << 0.8 << 0.95
        << QList<Step>{{0.7999}, {0.7999}} << QStringList{};
    QTest::newRow("critical skips the warning") << 0.8 << 0.95
        << QList<Step>{{0.96}} << QStringList{"0:critical"};
    // A critical uses up the warning as well: 0.85 at step 2 stays silent, and so does the second
    // climb to 0.96.
    QTest::newRow("no warning after critical in the same window") << 0.8 << 0.95
        << QList<Step>{{0.96}, {0.96}, {0.85}, {0.96}} << QStringList{"0:critical"};
    QTest::newRow("warning, then critical once") << 0.8 << 0.95
        << QList<Step>{{0.85}, {0.96}, {1.0}} << QStringList{"0:warning", "1:critical"};
    QTest::newRow("falling below a threshold does not rearm it") << 0.8 << 0.95
        << QList<Step>{{0.85}, {0.6}, {0.85}} << QStringList{"0:warning"};

    // Window reset
    QTest::newRow("reset after a warning, warning again in the new window") << 0.8 << 0.95
        << QList<Step>{{0.85}, {0.5}, {0.01}, {0.85}}
        << QStringList{"0:warning", "2:reset-1700000002", "3:warning"};
    // A reset is a fall between two consecutive evaluations, from above 0.1 to nearly nothing. It
    // clears both marks, so 0.85 and 0.96 post again.
    QTest::newRow("reset after critical rearms both") << 0.8 << 0.95
        << QList<Step>{{0.96}, {0.0}, {0.85}, {0.96}}
        << QStringList{"0:critical", "1:reset-1700000001", "2:warning", "3:critical"};
    QTest::newRow("no reset when nothing was posted") << 0.8 << 0.95
        << QList<Step>{{0.5}, {0.01}} << QStringList{};
    // 0.07 is still too much for an emptied window, so the mark from step 0 holds and the last
    // 0.85 is silent.
    QTest::newRow("no reset when falling to 0.07") << 0.8 << 0.95
        << QList<Step>{{0.85}, {0.5}, {0.07}, {0.85}} << QStringList{"0:warning"};
    // The warning threshold is 0.05 here so that 0.1 posts and leaves a mark; without one a reset
    // would be silent anyway.
    QTest::newRow("no reset from exactly 0.1") << 0.05 << 0.95
        << QList<Step>{{0.1}, {0.0}, {0.1}} << QStringList{"0:warning"};
    // These low thresholds let 0.04 count as a reset and as critical at once. The reset comes
    // first and clears the mark, or critical could not post again.
    QTest::newRow("reset, then thresholds in the same evaluation") << 0.01 << 0.03
        << QList<Step>{{0.5}, {0.04}}
        << QStringList{"0:critical", "1:reset-1700000001", "1:critical"};
    QTest::newRow("one reset per window") << 0.8 << 0.95
        << QList<Step>{{0.85}, {0.01}, {0.5}, {0.01}} << QStringList{"0:warning", "1:reset-1700000001"};

    // Switched off
    QTest::newRow("off: nothing posted, nothing marked as fired") << 0.8 << 0.95
        << QList<Step>{{0.85}, {0.96, 0, off}, {0.96}, {0.96, 0, on}}
        << QStringList{"0:warning", "3:critical"};
    // The fall to 0.01 clears the mark while off; otherwise 0.85 at step 3 would count as already
    // warned.
    QTest::newRow("off: a reset still empties the window, silently") << 0.8 << 0.95
        << QList<Step>{{0.85}, {0.5, 0, off}, {0.01}, {0.85, 0, on}}
        << QStringList{"0:warning", "3:warning"};
    QTest::newRow("off from the start") << 0.8 << 0.95
        << QList<Step>{{0.96, 0, off}, {0.96}, {0.01}} << QStringList{};
    QTest::newRow("off, then on above a threshold posts it") << 0.8 << 0.95
        << QList<Step>{{0.85, 0, off}, {0.85, 0, on}} << QStringList{"1:warning"};

    // Burn spike: the first evaluation takes the baseline, every fourth
    // evaluation after it compares.
    QTest::newRow("spike at the fourth evaluation after the baseline") << 0.8 << 0.95
        << QList<Step>{{0.1, 10.0}, {0.1, 10.5}, {0.1, 11.0}, {0.1, 11.5}, {0.1, 12.5}}
        << QStringList{"4:spike-1700000004"};
    // 12.0 - 10.0 = 2.0, and the growth must be more than 2; the row above has 2.5.
    QTest::newRow("growth of exactly 2.00 is no spike") << 0.8 << 0.95
        << QList<Step>{{0.1, 10.0}, {0.1, 10.5}, {0.1, 11.0}, {0.1, 11.5}, {0.1, 12.0}}
        << QStringList{};
    // Checks fall on evaluations 4, 8 and 12: 12.5 - 10.0 = 2.5 posts, 14.0 - 12.5 = 1.5 does not,
    // 16.5 - 14.0 = 2.5 does. Had the baseline stayed at 10.0, evaluation 8 would post too.
    QTest::newRow("each check compares against the previous one") << 0.8 << 0.95
        << QList<Step>{{0.1, 10.0}, {0.1, 10.0}, {0.1, 10.0}, {0.1, 10.0}, {0.1, 12.5},
                       {0.1, 13.0}, {0.1, 13.0}, {0.1, 13.0}, {0.1, 14.0},
                       {0.1, 14.0}, {0.1, 14.0}, {0.1, 14.0}, {0.1, 16.5}}
        << QStringList{"4:spike-1700000004", "12:spike-1700000012"};
    QTest::newRow("growth between checks is not sampled") << 0.8 << 0.95
        << QList<Step>{{0.1, 10.0}, {0.1, 20.0}, {0.1, 20.0}, {0.1, 11.0}, {0.1, 11.0}}
        << QStringList{};
    QTest::newRow("a launch late in a busy day is no spike") << 0.8 << 0.95
        << QList<Step>{{0.3, 50.0}, {0.3, 50.0}, {0.3, 50.0}, {0.3, 50.0}, {0.3, 50.0}}
        << QStringList{};
    QTest::newRow("a falling cost (new day) is no spike") << 0.8 << 0.95
        << QList<Step>{{0.3, 50.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 1.0}}
        << QStringList{};
    // Steps 1 and 2 count, 3 and 4 only move the baseline to 30.0, and 5 and 6 bring the count to
    // four: 32.5 - 30.0 = 2.5.
    QTest::newRow("off: the count pauses and the baseline follows the cost") << 0.8 << 0.95
        << QList<Step>{{0.1, 10.0}, {0.1, 10.0}, {0.1, 10.0}, {0.1, 20.0, off}, {0.1, 30.0},
                       {0.1, 30.0, on}, {0.1, 32.5}}
        << QStringList{"6:spike-1700000006"};
    // 53.0 - 50.0 = 3.0 posts. A baseline taken only at the switch-on would be 51.0, and a growth
    // of 2.0 is no spike.
    QTest::newRow("a baseline taken while off is the first baseline") << 0.8 << 0.95
        << QList<Step>{{0.1, 50.0, off}, {0.1, 51.0, on}, {0.1, 52.0}, {0.1, 52.0}, {0.1, 53.0}}
        << QStringList{"4:spike-1700000004"};
    // Fixes the order within one evaluation: reset, threshold, spike.
    QTest::newRow("reset, threshold and spike in one evaluation") << 0.01 << 0.03
        << QList<Step>{{0.5, 1.0}, {0.5, 1.0}, {0.5, 1.0}, {0.5, 1.0}, {0.04, 4.0}}
        << QStringList{"0:critical", "4:reset-1700000004", "4:critical", "4:spike-1700000004"};

    // Budget in Reach: the budget runs out within the hour at this pace.
    QTest::newRow("reach: once per window") << 0.8 << 0.95
        << QList<Step>{{0.5, 0, {}, 1800}, {0.5, 0, {}, 1800}, {0.6, 0, {}, 1200}} << QStringList{"0:reach"};
    QTest::newRow("reach: an hour ahead at most") << 0.8 << 0.95
        << QList<Step>{{0.5, 0, {}, 3601}, {0.5, 0, {}, 3600}} << QStringList{"1:reach"};
    // The first two countdowns both end the window at T0 + 1.5 s. Step 2, at T0 + 2 s, lies past
    // that end, so reach posts again though the percentage has not fallen.
    QTest::newRow("reach: again in the next window") << 0.8 << 0.95
        << QList<Step>{{0.5, 0, {}, 1800, 1.5}, {0.5, 0, {}, 1800, 0.5}, {0.5, 0, {}, 1800, 86400}}
        << QStringList{"0:reach", "2:reach"};
    QTest::newRow("reach: never with notifications off") << 0.8 << 0.95
        << QList<Step>{{0.5, 0, off, 1800}, {0.5, 0, {}, 1800}} << QStringList{};
    QTest::newRow("reach: off, then on while in reach posts it") << 0.8 << 0.95
        << QList<Step>{{0.5, 0, off, 1800}, {0.5, 0, on, 1800}} << QStringList{"1:reach"};
    // The warning does not use up reach, which is only held back while usage is at or above 0.8;
    // 0.7999 lets it through.
    QTest::newRow("reach: never at or above the warning threshold") << 0.8 << 0.95
        << QList<Step>{{0.8, 0, {}, 600}, {0.9, 0, {}, 300}, {0.7999, 0, {}, 300}}
        << QStringList{"0:warning", "2:reach"};
    QTest::newRow("reach: the others post as without it") << 0.8 << 0.95
        << QList<Step>{{0.5, 0, {}, 1800}, {0.85, 0, {}, 600}, {0.5}, {0.01}}
        << QStringList{"0:reach", "1:warning", "3:reset-1700000003"};
    QTest::newRow("reach: arms no window reset") << 0.8 << 0.95
        << QList<Step>{{0.5, 0, {}, 1800}, {0.01}} << QStringList{"0:reach"};
}

void TestNotificationManager::sequences()
{
    QFETCH(double, warning);
    QFETCH(double, critical);
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, expected);

    // Made before the manager, which is given its address, and so destroyed after it.
    RecordingNotifier notifier;
    NotificationManager manager(&notifier);
    manager.warningThreshold = warning;
    manager.criticalThreshold = critical;
    QCOMPARE(run(manager, notifier, steps), expected);
}

// texts() compares the last post only and sets no thresholds, so 0.85 and 0.96 rely on the
// manager's defaults.
void TestNotificationManager::texts_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("withSound");

    QTest::newRow("warning") << QList<Step>{{0.85}} << "warning"
        << QString::fromUtf8("Meterlark \u2014 Approaching Limit")
        << "You've used 85% of your daily budget." << true;
    QTest::newRow("critical") << QList<Step>{{0.96}} << "critical"
        << QString::fromUtf8("Meterlark \u2014 Usage Critical")
        << "Usage is critically high. Consider pausing large tasks." << true;
    QTest::newRow("reset") << QList<Step>{{0.96}, {0.0}} << "reset-1700000001"
        << QString::fromUtf8("Meterlark \u2014 Window Reset")
        << "Your usage window appears to have reset. Good to go." << false;
    // Zero usage keeps the thresholds quiet; the cost grows by 9 at the fourth evaluation after
    // the baseline.
    QTest::newRow("spike") << QList<Step>{{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 9}} << "spike-1700000004"
        << QString::fromUtf8("Meterlark \u2014 Burn Spike")
        << "Current burn rate is unusually high. Check active provider/model." << true;
    // T0 + 1800 s is 22:43:20 UTC.
    QTest::newRow("reach") << QList<Step>{{0.5, 0, {}, 1800}} << "reach"
        << QString::fromUtf8("Meterlark \u2014 Budget in Reach")
        << "At this pace you will reach your daily budget around 22:43." << false;
}

void TestNotificationManager::texts()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QString, identifier);
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(bool, withSound);

    RecordingNotifier notifier;
    NotificationManager manager(&notifier);
    run(manager, notifier, steps);
    QVERIFY(!notifier.posted.isEmpty());
    // The parentheses keep the commas in the braces from splitting the macro's arguments.
    QCOMPARE(notifier.posted.last(), (Notification{identifier, title, body, withSound}));
}

void TestNotificationManager::warningPercent_data()
{
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("body");

    QTest::newRow("0.85") << 0.8 << 0.85 << "You've used 85% of your daily budget.";
    QTest::newRow("at the threshold") << 0.8 << 0.8 << "You've used 80% of your daily budget.";
    // 0.29 * 100 is 28.999999999999996 as a double.
    QTest::newRow("0.29 truncates to 28") << 0.2 << 0.29 << "You've used 28% of your daily budget.";
    QTest::newRow("0.999 truncates to 99") << 0.8 << 0.999 << "You've used 99% of your daily budget.";
    QTest::newRow("the whole budget") << 0.8 << 1.0 << "You've used 100% of your daily budget.";
    QTest::newRow("zero threshold, zero use") << 0.0 << 0.0 << "You've used 0% of your daily budget.";
}

void TestNotificationManager::warningPercent()
{
    QFETCH(double, threshold);
    QFETCH(double, percent);
    QFETCH(QString, body);

    RecordingNotifier notifier;
    NotificationManager manager(&notifier);
    manager.warningThreshold = threshold;
    // Out of reach, since a critical would replace the warning whose body is checked.
    manager.criticalThreshold = 2.0;
    run(manager, notifier, {{percent}});
    QCOMPARE(notifier.posted.size(), 1);
    QCOMPARE(notifier.posted.first().body, body);
}

// The seconds in the reset and spike identifiers are truncated, not rounded.
void TestNotificationManager::identifiersCarryWholeSeconds()
{
    RecordingNotifier notifier;
    NotificationManager manager(&notifier);
    // The clock stands at T0 + 0.999 s, then at T0 + 1.999 s, where rounding would give
    // 1700000002. The critical posted here is what makes the reset be announced.
    manager.evaluate(usage({0.96}, T0), QDateTime::fromMSecsSinceEpoch(T0 * 1000 + 999, Qt::UTC));
    manager.evaluate(usage({0.0}, T0 + 1), QDateTime::fromMSecsSinceEpoch(T0 * 1000 + 1999, Qt::UTC));
    QCOMPARE(notifier.posted.size(), 2);
    QCOMPARE(notifier.posted.last().identifier, QStringLiteral("reset-1700000001"));
}

QTEST_GUILESS_MAIN(TestNotificationManager)
#include "tst_notificationmanager.moc"
