// The History window content on the offscreen platform, fed a fixed set of
// records through the real HistoryModel: bars, colours, the budget line, a
// bar's tooltip, the period choice and following new records.
#include "ViewTestSupport.h"

#include <HistoryModel.h>
#include <UsageFormat.h>

#include <QAccessible>
#include <QtTest>

#include <atomic>
#include <ctime>

// Runs the History view in a shown window and compares what it draws, says and answers to input
// with figures worked out by hand from a few records. Before each test a fresh model reads the
// records held by the test object, and the window is then built on that model. A test that changes
// the records must call refresh() on the model afterwards, since the model asks for them through a
// callback. The clock is fixed at noon on 10 March 2025 and the time zone at UTC, so dates and day
// boundaries are the same on any machine.
Q_IMPORT_QML_PLUGIN(Meterlark_ViewsPlugin)

namespace {

// Takes whole hours in UTC, whatever zone the process runs in; the result counts seconds since the
// epoch.
Instant utc(int y, int mo, int d, int h)
{
    return Instant(QDateTime(QDate(y, mo, d), QTime(h, 0), QTimeZone::utc()).toSecsSinceEpoch());
}

// Sets no session id, so a test about sessions has to add one itself.
VantrelEntry record(Instant last, double cost, const QString &provider = QStringLiteral("anthropic"),
                    const QString &model = QStringLiteral("claude-sonnet-4-6"))
{
    VantrelEntry e;
    e.provider = provider;
    e.model = model;
    // The start lies a minute before the last activity, which matters at midnight: the record for
    // 8 March 00:00 starts on 7 March at 23:59, yet the tests expect its 12 dollars on the 8th and
    // nothing on the 7th. The day is therefore the one of lastActivity.
    e.timestamp = last - 60;
    e.lastActivity = last;
    // Two records on one day sum to 600000 input and 20 output tokens, the figures that the cells
    // and spoken sentences are checked against.
    e.inputTokens = 300000;
    e.outputTokens = 10;
    e.cost = cost;
    return e;
}

const Instant kNow = utc(2025, 3, 10, 12);

// An object by name below an item, through the visual tree: a Repeater's
// delegates have no QObject parent, so findChild misses them.
QObject *find(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    // Reaches objects that are not items and so are missing from childItems(). Direct children are
    // enough here, because the recursion below repeats this step on each visual descendant.
    if (QObject *o = root->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
        return o;
    // Depth first: the first match wins, so names have to be unique in the window for a lookup to
    // be reliable.
    for (QQuickItem *child : root->childItems())
        if (QObject *o = find(child, name))
            return o;
    return nullptr;
}

} // namespace

class TestHistoryView : public QObject {
    Q_OBJECT

    std::vector<VantrelEntry> held;
    // The model's callback captures this test object and reads the held records at each refresh;
    // the view keeps a plain pointer to the model. The declaration order lets destruction run from
    // view to model to records.
    std::unique_ptr<HistoryModel> model;
    std::unique_ptr<QQuickView> view;

    // Null both when nothing has the name and when the object found is not an item. Tests use that
    // null to show that a bar is gone.
    QQuickItem *named(const QString &name) { return qobject_cast<QQuickItem *>(find(view->rootObject(), name)); }
    QQuickItem *bar(const QString &date) { return named(QStringLiteral("bar_") + date); }
    int barCount() { return item(view.get(), "chart")->property("count").toInt(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come before any model groups records into days: the records at 01:00 and 23:00 on
        // 9 March and at 00:00 on 8 March would change day in another zone. tzset() makes the C
        // library take up the new value.
        qputenv("TZ", "UTC0");
        tzset();
    }

    // Runs before each data row too, so records added by one test don't reach the next.
    void init()
    {
        // Budget 10: 5 dollars is healthy, 8 a warning, 12 critical.
        held = {record(utc(2025, 3, 10, 9), 5.0),
                record(utc(2025, 3, 9, 23), 6.0), record(utc(2025, 3, 9, 1), 2.0, QStringLiteral("openai"), QStringLiteral("gpt-5")),
                record(utc(2025, 3, 8, 0), 12.0)};
        model = std::make_unique<HistoryModel>(HistoryModel::Sources{
            .heldEntries = [this] { return EntryList(held); },
            .budgetUSD = [] { return 10.0; },
            .clock = [] { return kNow; },
        });
        // No query of its own is set here, so the rows are ready when refresh() returns, and the
        // window is built with them in place. The later-rows case of tableByKeyboard covers the
        // opposite order.
        model->refresh();
        view = showView(Meterlark::Views::historyUrl, {{QStringLiteral("history"), QVariant::fromValue<QObject *>(model.get())}});
        QVERIFY(view);
    }

    void cleanup()
    {
        // The view goes first because its bindings still point at the model.
        view.reset();
        model.reset();
    }

    void barsAndBudgetLine_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<double>("cost");
        QTest::addColumn<QColor>("colour");  // the state's colour, written out
        const QColor green(51, 199, 89), orange(255, 158, 10), red(242, 59, 59);
        QTest::newRow("healthy") << "2025-03-10" << 5.0 << green;
        QTest::newRow("warning") << "2025-03-09" << 8.0 << orange;
        QTest::newRow("critical") << "2025-03-08" << 12.0 << red;
        // A day without records still has a slot and a bar, with height zero and the healthy
        // colour.
        QTest::newRow("empty") << "2025-03-07" << 0.0 << green;
    }

    void barsAndBudgetLine()
    {
        QFETCH(QString, date);
        QFETCH(double, cost);
        QFETCH(QColor, colour);
        QCOMPARE(barCount(), 30);
        QQuickItem *chart = item(view.get(), "chart");
        // The full height stands for 12 * 1.1 = 13.2 dollars. In a chart 100 pixels high the 5
        // dollar bar is 37.9 high, the 8 dollar bar 60.6 and the 12 dollar bar 90.9. Half a pixel
        // of difference is allowed.
        const double scale = 12.0 * 1.1;  // the highest day, above the budget
        QQuickItem *b = bar(date);
        QVERIFY(b);
        QVERIFY(std::abs(b->height() - cost / scale * chart->height()) < 0.5);
        // Compared as 8-bit rgba, since QColor's own equality looks at finer components and a
        // colour given in fractions could differ there.
        QCOMPARE(b->property("color").value<QColor>().rgba(), colour.rgba());
        // Oldest left: today is the last slot.
        QCOMPARE(b->parentItem()->x() == 29 * b->parentItem()->width(), date == u"2025-03-10");

        QQuickItem *line = item(view.get(), "budgetLine");
        QVERIFY(line->isVisible());
        // y counts down from the top, so the 10 dollar line of a chart 100 high lies at 100 - 75.8
        // = 24.2.
        QVERIFY(std::abs(line->y() - (chart->height() - 10.0 / scale * chart->height())) < 0.5);
    }

    void tooltipShowsModels()
    {
        QQuickItem *slot = named(QStringLiteral("slot_2025-03-09"));
        QVERIFY(slot);
        QObject *tip = find(view->rootObject(), QStringLiteral("tooltip_2025-03-09"));
        QVERIFY(tip);
        // Hidden at first, so that its showing below can only come from the pointer.
        QVERIFY(!tip->property("visible").toBool());
        // Aims two pixels above the slot's bottom edge, in the middle of its width.
        QTest::mouseMove(view.get(), slot->mapToScene(QPointF(slot->width() / 2, slot->height() - 2)).toPoint());
        QTRY_VERIFY(tip->property("visible").toBool());
        const QString text = tip->property("text").toString();
        QVERIFY2(text.startsWith(QStringLiteral("2025-03-09\n$8.00 \u00b7 80% of the budget\n")), qPrintable(text));
        // Models come costliest first. The text ends with them because these records carry no
        // session id, although yesterday is held whole.
        QVERIFY2(text.endsWith(QStringLiteral("\nanthropic/claude-sonnet-4-6  $6.00\nopenai/gpt-5  $2.00")), qPrintable(text));

        // The table row of that day, figures as written (no exponents).
        QQuickItem *row = named(QStringLiteral("row_2025-03-09"));
        QVERIFY(row);
        QStringList cells;
        for (QQuickItem *cell : row->childItems())
            cells.append(cell->property("text").toString());
        // The last cell names the costliest model alone: 6 dollars against 2 for the other.
        QCOMPARE(cells, (QStringList{"2025-03-09", "$8.00", "600000", "20", "2", "80%", "anthropic/claude-sonnet-4-6"}));
    }

    // Today and yesterday, held whole, name their costliest sessions (three
    // at most, records without one left out); older days, and a day the
    // list holds partly as sums, say nothing about sessions.
    void tooltipShowsSessionsOfTheDaysHeldWhole()
    {
        const auto withSession = [](VantrelEntry e, const char *id) {
            e.sessionID = QString::fromLatin1(id);
            return e;
        };
        // Today's list is deliberately out of cost order. By cost it gives ses_a, ses_b and ses_c;
        // ses_d at 0.20 is the fourth and falls out, and the 9 dollar record would lead if records
        // without an id counted.
        held = {withSession(record(utc(2025, 3, 10, 9), 0.5), "ses_c"), withSession(record(utc(2025, 3, 10, 8), 3.0), "ses_a"),
                withSession(record(utc(2025, 3, 10, 7), 0.2), "ses_d"), withSession(record(utc(2025, 3, 10, 6), 1.0), "ses_b"),
                record(utc(2025, 3, 10, 5), 9.0),
                withSession(record(utc(2025, 3, 9, 23), 2.0), "ses_y"),
                withSession(record(utc(2025, 3, 7, 12), 12.0), "ses_old")};
        model->refresh();
        // Rows run newest first, so the index is the number of days before today: 3 is 7 March.
        const auto tooltip = [this](int daysAgo) {
            return model->rows().at(daysAgo).toMap().value(QStringLiteral("tooltip")).toString();
        };
        QVERIFY2(tooltip(0).endsWith(QStringLiteral("\nCostliest sessions:\nses_a  $3.00\nses_b  $1.00\nses_c  $0.50")),
                 qPrintable(tooltip(0)));
        QVERIFY2(tooltip(1).endsWith(QStringLiteral("\nCostliest sessions:\nses_y  $2.00")), qPrintable(tooltip(1)));
        QVERIFY2(!tooltip(3).contains(QStringLiteral("ses_")), qPrintable(tooltip(3)));

        // Yesterday partly folded: its sessions are not all known.
        auto chunk = std::make_shared<EntryList::Chunk>();
        for (const VantrelEntry &e : held)
            chunk->add(e);
        // The sum lies on 9 March beside the single record of that day, so the day now contains
        // cost that no session can be named for.
        chunk->addSum(FoldRule::sliceOf(utc(2025, 3, 9, 2)), QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4-6"), 4.0, 1, 1);
        HistoryModel folded(HistoryModel::Sources{
            .heldEntries = [chunk] { return EntryList(EntryList::Chunks{chunk}, kNow); },
            .budgetUSD = [] { return 10.0; },
            .clock = [] { return kNow; },
        });
        folded.refresh();
        const QString yesterday = folded.rows().at(1).toMap().value(QStringLiteral("tooltip")).toString();
        QVERIFY2(!yesterday.contains(QStringLiteral("sessions")), qPrintable(yesterday));
        // Today has no sum in the same list, so it still names its sessions: one partly folded day
        // doesn't silence the others.
        QVERIFY(folded.rows().at(0).toMap().value(QStringLiteral("tooltip")).toString().contains(QStringLiteral("ses_a  $3.00")));
    }

    void periodChoice()
    {
        // The button's centre is mapped to scene coordinates, which are the window coordinates
        // that mouseClick() expects.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, [&] {
            QQuickItem *b = named(QStringLiteral("period7"));
            return b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint();
        }());
        QTRY_COMPARE(barCount(), 7);
        QCOMPARE(model->days(), 7);
        // Seven days include today, so the period runs from 4 to 10 March and the 3rd is out.
        QVERIFY(bar(QStringLiteral("2025-03-04")));
        QVERIFY(!bar(QStringLiteral("2025-03-03")));
    }

    // The database layout's query of its own answers on a pool thread and
    // replaces the held records; a layout without one falls back to them.
    void ownQuery_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("own records") << true;
        QTest::newRow("held records") << false;
    }

    void ownQuery()
    {
        QFETCH(bool, answers);
        // Atomic because the query writes it on a pool thread while the test reads it on the main
        // thread.
        std::atomic<Instant> askedFrom{0};
        HistoryModel queried({
            .heldEntries = [this] { return EntryList(held); },
            .budgetUSD = [] { return 10.0; },
            .clock = [] { return kNow; },
            .ownQuery = [&, answers](Instant from) -> std::optional<EntryList> {
                askedFrom = from;
                if (!answers)
                    return std::nullopt;
                // A day and a cost that the held records lack, so the rows show which source they
                // came from.
                return EntryList(std::vector<VantrelEntry>{record(utc(2025, 2, 20, 10), 3.0)});
            },
        });
        QSignalSpy changed(&queried, &HistoryModel::rowsChanged);
        queried.setDays(30);
        queried.refresh();
        // The wait also runs the event loop, through which the pool's answer gets back to this
        // thread.
        QVERIFY(changed.wait(10000));
        // 9 to 28 February is 20 days and 1 to 10 March is 10, together the 30 of the period.
        QCOMPARE(askedFrom.load(), utc(2025, 2, 9, 0));  // the first day of the period
        const QVariantList rows = queried.property("rows").toList();
        QCOMPARE(rows.size(), 30);
        const auto costOn = [&](const QString &date) {
            for (const QVariant &r : rows)
                if (r.toMap().value(QStringLiteral("date")).toString() == date)
                    return r.toMap().value(QStringLiteral("costUSD")).toDouble();
            // Tells a missing day from a day that cost nothing.
            return -1.0;
        };
        // An answer replaces the held records and isn't merged with them: today drops from 5
        // dollars to 0. With nullopt the held 5 dollars stay and 20 February is empty.
        QCOMPARE(costOn(QStringLiteral("2025-02-20")), answers ? 3.0 : 0.0);
        QCOMPARE(costOn(QStringLiteral("2025-03-10")), answers ? 0.0 : 5.0);
    }

    // A refresh changes the figures in the rows and bars already shown: the
    // same objects, renamed, so a screen reader keeps its place.
    void followsNewRecords()
    {
        QQuickItem *table = item(view.get(), "table");
        // The content item can have children that aren't rows, so they are filtered by name.
        const auto rowItems = [&] {
            QList<QQuickItem *> rows = table->property("contentItem").value<QQuickItem *>()->childItems();
            rows.removeIf([](QQuickItem *i) { return !i->objectName().startsWith(u"row_"); });
            return rows;
        };
        const QList<QQuickItem *> before = rowItems();
        // Keeps the comparison of the two lists from passing on an empty table.
        QVERIFY(before.size() > 3);
        QQuickItem *today = named(QStringLiteral("row_2025-03-10"));
        QQuickItem *todaysSlot = named(QStringLiteral("slot_2025-03-10"));

        held.push_back(record(utc(2025, 3, 10, 11), 3.0));  // today: 8 dollars, a warning
        model->refresh();
        QQuickItem *b = bar(QStringLiteral("2025-03-10"));
        QTRY_COMPARE(b->property("color").value<QColor>(), UsageFormat::stateColor(QStringLiteral("warning")));
        QQuickItem *chart = item(view.get(), "chart");
        // The highest day is still 12 dollars, so the scale stays 13.2 while today's bar grows
        // from 5 to 8.
        QVERIFY(std::abs(b->height() - 8.0 / 13.2 * chart->height()) < 0.5);

        // Compares pointers, in order: rows created anew with equal text would fail.
        QCOMPARE(rowItems(), before);
        QCOMPARE(named(QStringLiteral("row_2025-03-10")), today);
        QCOMPARE(named(QStringLiteral("slot_2025-03-10")), todaysSlot);
        QCOMPARE(QAccessible::queryAccessibleInterface(today)->text(QAccessible::Name),
                 QStringLiteral("2025-03-10, $8.00, 600000 input and 20 output tokens, 2 records, 80% of the budget, "
                                "top model anthropic/claude-sonnet-4-6"));
        QCOMPARE(QAccessible::queryAccessibleInterface(todaysSlot)->text(QAccessible::Name),
                 QStringLiteral("2025-03-10, $8.00, 80% of the budget, 600000 input and 20 output tokens, 2 records; "
                                "anthropic/claude-sonnet-4-6 $8.00"));
    }

    // The chart by keyboard: Tab reaches it on the newest day; the arrows,
    // Home and End step through the days, each showing its tooltip, marked
    // and read as one sentence (counts in words: "1 record").
    void chartByKeyboard_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("newest first") << QList<int>{} << "2025-03-10"
                                      << "2025-03-10, $5.00, 50% of the budget, 300000 input and 10 output tokens, 1 record; "
                                         "anthropic/claude-sonnet-4-6 $5.00";
        QTest::newRow("Left") << QList<int>{Qt::Key_Left} << "2025-03-09"
                              << "2025-03-09, $8.00, 80% of the budget, 600000 input and 20 output tokens, 2 records; "
                                 "anthropic/claude-sonnet-4-6 $6.00, openai/gpt-5 $2.00";
        QTest::newRow("Left twice") << QList<int>{Qt::Key_Left, Qt::Key_Left} << "2025-03-08"
                                    << "2025-03-08, $12.00, 120% of the budget, 300000 input and 10 output tokens, 1 record; "
                                       "anthropic/claude-sonnet-4-6 $12.00";
        QTest::newRow("Home") << QList<int>{Qt::Key_Home} << "2025-02-09"
                              << "2025-02-09, $0.00, 0% of the budget, 0 input and 0 output tokens, 0 records";
        QTest::newRow("Home, Right") << QList<int>{Qt::Key_Home, Qt::Key_Right} << "2025-02-10"
                                     << "2025-02-10, $0.00, 0% of the budget, 0 input and 0 output tokens, 0 records";
        // Left first moves off the newest day, so that End has a way to go; Right then has no
        // later day to step to.
        QTest::newRow("End stays, Right stops") << QList<int>{Qt::Key_Left, Qt::Key_End, Qt::Key_Right} << "2025-03-10"
                                                << "2025-03-10, $5.00, 50% of the budget, 300000 input and 10 output tokens, 1 record; "
                                                   "anthropic/claude-sonnet-4-6 $5.00";
    }

    void chartByKeyboard()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, date);
        QFETCH(QString, sentence);

        // Items get active focus, and with it the keys, only in an active window.
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QQuickItem *chart = item(view.get(), "chart");
        // The chart need not be the first stop. The limit of six ends the loop if Tab never gets
        // there.
        for (int tab = 0; tab < 6 && !chart->hasActiveFocus(); ++tab)
            QTest::keyClick(view.get(), Qt::Key_Tab);
        QVERIFY(chart->hasActiveFocus());
        for (int key : keys)
            QTest::keyClick(view.get(), Qt::Key(key));

        QQuickItem *slot = named(QStringLiteral("slot_") + date);
        // The slot itself holds the focus, even before any arrow key, while the chart counts as
        // focused because it is the focus scope around it.
        QCOMPARE(view->activeFocusItem(), slot);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(slot);
        QCOMPARE(a->role(), QAccessible::ListItem);
        QCOMPARE(a->text(QAccessible::Name), sentence);
        QVERIFY(a->state().focused);
        QVERIFY(named(QStringLiteral("focusRing_") + date)->isVisible());
        QObject *tip = find(view->rootObject(), QStringLiteral("tooltip_") + date);
        QTRY_VERIFY(tip->property("visible").toBool());
        // Only the stepped day's tooltip and ring show.
        int rings = 0, tips = 0;
        // Walks all 30 days back from 10 March to 9 February, since a ring or tooltip left behind
        // could be on any of them.
        for (int i = 0; i < 30; ++i) {
            const QString day = QDate(2025, 3, 10).addDays(-i).toString(Qt::ISODate);
            rings += named(QStringLiteral("focusRing_") + day)->isVisible();
            tips += find(view->rootObject(), QStringLiteral("tooltip_") + day)->property("visible").toBool();
        }
        QCOMPARE(rings, 1);
        QCOMPARE(tips, 1);
        // 5 + 6 + 2 + 12 dollars: stepping through the days leaves the period's total alone.
        QCOMPARE(model->totalText(), QStringLiteral("$25.00 in 30 days \u00b7 4 records"));
    }

    // The table by keyboard: after the chart, Tab reaches the table on its
    // newest row (also when the rows came after the window was made); Down
    // and Up walk the rows, each read as one sentence.
    void tableByKeyboard_data()
    {
        QTest::addColumn<bool>("rowsLater");
        QTest::newRow("rows before the window") << false;
        QTest::newRow("rows after the window") << true;
    }

    void tableByKeyboard()
    {
        QFETCH(bool, rowsLater);
        if (rowsLater) {
            // The old window has to go before the assignment below destroys the model it points
            // at.
            view.reset();
            model = std::make_unique<HistoryModel>(HistoryModel::Sources{
                .heldEntries = [this] { return EntryList(held); },
                .budgetUSD = [] { return 10.0; },
                .clock = [] { return kNow; },
            });
            view = showView(Meterlark::Views::historyUrl, {{QStringLiteral("history"), QVariant::fromValue<QObject *>(model.get())}});
            QVERIFY(view);
            // The rows arrive only now, with the window already shown and its table empty until
            // this call.
            model->refresh();
        }
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QQuickItem *chart = item(view.get(), "chart");
        QQuickItem *table = item(view.get(), "table");
        for (int tab = 0; tab < 6 && !chart->hasActiveFocus(); ++tab)
            QTest::keyClick(view.get(), Qt::Key_Tab);
        // One more Tab leaves the chart altogether: its days are stepped with the arrows and
        // aren't Tab stops of their own.
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QVERIFY(table->hasActiveFocus());
        QCOMPARE(QAccessible::queryAccessibleInterface(table)->role(), QAccessible::List);
        const auto focusedRow = [&] {
            QQuickItem *f = view->activeFocusItem();
            return f ? f->objectName() : QString();
        };
        QCOMPARE(focusedRow(), QStringLiteral("row_2025-03-10"));
        QTest::keyClick(view.get(), Qt::Key_Down);
        QTest::keyClick(view.get(), Qt::Key_Down);
        // Two steps down from 10 March pass the 9th and land on the 8th, as the rows run newest
        // first.
        QCOMPARE(focusedRow(), QStringLiteral("row_2025-03-08"));
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(view->activeFocusItem());
        QCOMPARE(row->role(), QAccessible::ListItem);
        QCOMPARE(row->text(QAccessible::Name),
                 QStringLiteral("2025-03-08, $12.00, 300000 input and 10 output tokens, 1 record, 120% of the budget, "
                                "top model anthropic/claude-sonnet-4-6"));
        QTest::keyClick(view.get(), Qt::Key_Up);
        QCOMPARE(focusedRow(), QStringLiteral("row_2025-03-09"));
    }
};

QTEST_MAIN(TestHistoryView)
#include "tst_historyview.moc"
