// The popover content on the offscreen platform: texts, colours, the rows
// that exist, the bar, the Quit row and the signals the app connects.
#include "ViewTestSupport.h"

#include <QAccessible>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

// Loads the popover page with made-up usage figures and checks what a user, a screen reader and
// the app would get from it. A test hands an AppUsage to open(), which stores it in the shared
// engine and builds a fresh window on that engine; the test then looks items up by object name and
// compares their text, colour and geometry. Live tests push a second usage through the same engine
// while the window is open. Immediate checks cover what must change at once, retrying ones what
// may settle over several frames. guidance() stands apart: it builds its one component in an
// engine of its own.
Q_IMPORT_QML_PLUGIN(Meterlark_ViewsPlugin)

namespace {

// Given as fractions because QColor keeps 16 bits a channel and some checks below compare QColor
// values directly. The 0.78 here is stored as 51117 of 65535, while the nearest 8-bit value, 199,
// would be stored as 51143 and compare unequal.
const QColor kGreen = QColor::fromRgbF(0.2f, 0.78f, 0.35f);
const QColor kOrange = QColor::fromRgbF(1.0f, 0.62f, 0.04f);
const QColor kRed = QColor::fromRgbF(0.95f, 0.23f, 0.23f);
// The neutral and accent roles as every view but the ring draws them (the
// status bars' "#a0a0a4" and "#007aff").
const QColor kGray = QColor(0xa0, 0xa0, 0xa4);
const QColor kBlue = QColor(0x00, 0x7a, 0xff);
const QString kDash = QStringLiteral("\u2014");
// 280 px of window less a 14 px margin on both sides leaves 252. It is the width of the bar and
// also the right edge, in the metrics block's own coordinates, that texts must not pass.
constexpr double kBarWidth = 280 - 2 * 14;

// The percentage is a fraction (0.42 reads as 42%) and the countdown is in seconds. Fields without
// a parameter, such as the burn rate and the default-priced models, keep the defaults of AppUsage
// until a test sets them on the result.
AppUsage makeUsage(double percent, bool active, bool limit, double cost = 0, double countdown = 0,
                   const QString &provider = {}, const QString &model = {})
{
    AppUsage u;
    u.percentUsed = percent;
    u.isActive = active;
    u.hasLimit = limit;
    u.costUSD = cost;
    u.resetCountdown = countdown;
    u.provider = provider;
    u.model = model;
    return u;
}

// A name that is not found gives a marker text instead of a null dereference, so the comparison
// fails with the missing name in its message.
QString textOf(QQuickView *view, const char *name)
{
    QQuickItem *i = item(view, name);
    return i ? i->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// The characters a DigitText has on show, left to right: its visible,
// fully opaque glyph cells in place.
QString shownText(QQuickItem *digits)
{
    // Keyed by x position because the walk below takes items from the end of a list and meets the
    // cells in no useful order; the map hands them back left to right.
    QMap<double, QString> cells;
    QList<QQuickItem *> todo = digits->childItems();
    while (!todo.isEmpty()) {
        QQuickItem *t = todo.takeLast();
        todo += t->childItems();
        // A glyph on its way in or out is off its resting place or not fully opaque, so it is
        // skipped. During a roll the result can therefore lack characters, which is why callers
        // that follow a change retry until the text is complete. The class is matched by name,
        // since QQuickText has no public header.
        if (t->inherits("QQuickText") && t->isVisible() && t->opacity() == 1.0 && t->y() == 0)
            cells.insert(t->mapToItem(digits, QPointF(0, 0)).x(), t->property("text").toString());
    }
    QStringList parts(cells.begin(), cells.end());
    return parts.join(QString());
}

// How many glyphs a DigitText draws at the moment (a rolling cell draws two).
int glyphsOnShow(QQuickItem *digits)
{
    int n = 0;
    QList<QQuickItem *> todo = digits->childItems();
    while (!todo.isEmpty()) {
        QQuickItem *t = todo.takeLast();
        todo += t->childItems();
        // Unlike shownText(), this does not look at opacity or position, so glyphs in the middle
        // of a roll count too. That is what lets a test tell a rolling figure from a settled one.
        n += t->inherits("QQuickText") && t->isVisible() ? 1 : 0;
    }
    return n;
}

// Colours compare at 8 bits a channel: Text keeps its colour as QRgb.
QString argb(const QColor &c)
{
    // The alpha channel is part of the name (#aarrggbb), so two label colours that differ just in
    // opacity still compare as different.
    return c.name(QColor::HexArgb);
}

// A missing item gives an empty string, which can never equal the nine characters argb() returns,
// so the comparison fails instead of crashing.
QString colorOf(QQuickView *view, const char *name)
{
    QQuickItem *i = item(view, name);
    return i ? argb(i->property("color").value<QColor>()) : QString();
}

// The accessible objects under `root` as a screen reader finds them, in
// order: "role: name", one line each.
QStringList accessibleTree(QAccessibleInterface *root)
{
    // The object passed in is not listed itself, just what lies below it. Skipping a hidden child
    // also skips everything under that child.
    QStringList out;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface *child = root->child(i);
        if (!child)
            continue;
        if (child->state().invisible) // a hidden line is not read
            continue;
        const QString role = QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(child->role()));
        out << role + QStringLiteral(": ") + child->text(QAccessible::Name);
        // Children come straight after their parent, so the list is in reading order but flat: the
        // pane is followed by its heading with nothing to mark the nesting.
        out += accessibleTree(child);
    }
    return out;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order they are
// declared. A slot named with the suffix _data fills the table for the slot without it, which then
// runs once per row and fetches the columns by name and exact type.
class TestPopoverView : public QObject {
    Q_OBJECT

    UsageHolder engine;
    // Declared after the engine so that it is destroyed first: the page is given a pointer to the
    // engine and must not outlive it. The engine itself lives across all tests and keeps the last
    // usage it was given.
    std::unique_ptr<QQuickView> view;

    // Brings up a new window for one usage. Assigning the result destroys any window still held,
    // and with it every item pointer taken from the old one.
    void open(const AppUsage &usage, bool opaque = false)
    {
        // Set before the page exists, so that it comes up with these figures already in place.
        // Setting a usage after open() is a live change instead, and makes changed digits roll.
        engine.setUsage(usage);
        view = showView(Meterlark::Views::popoverUrl,
                        {{QStringLiteral("engine"), QVariant::fromValue<QObject *>(&engine)},
                         {QStringLiteral("opaqueBackground"), opaque}});
        QVERIFY(view);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The forecast's clock time: UTC, 24 hours.
        qputenv("TZ", "UTC0");
        // The UK locale writes times in 24 hours, which the expected 16:40 in paceLine_data()
        // relies on; a US locale would write 4:40 PM.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }
    // Runs after every data row, also after one that failed, so no row starts with the window of
    // the row before.
    void cleanup() { view.reset(); }

    // The pace line under the guidance: there exactly while there is a pace,
    // plain text, announced to assistive technology as its text.
    void paceLine_data()
    {
        // An empty expected text stands for a hidden line. The reached column decides whether the
        // usage carries a time at which the budget runs out.
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("limit");
        QTest::addColumn<bool>("reached");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no pace") << 0.0 << true << false << QString();
        QTest::newRow("budget reached today") << 4.2 << true << true
                                              << QStringLiteral("At this pace: $4.20/h \u00b7 budget reached around 16:40");
        QTest::newRow("the budget lasts") << 0.5 << true << false
                                          << QStringLiteral("At this pace: $0.50/h \u00b7 the budget lasts the day");
        // Without a limit there is no budget to forecast, so the text ends after the rate, with no
        // separator left over.
        QTest::newRow("no limit") << 4.2 << false << false << QStringLiteral("At this pace: $4.20/h");
    }
    void paceLine()
    {
        QFETCH(double, rate);
        QFETCH(bool, limit);
        QFETCH(bool, reached);
        QFETCH(QString, shown);
        // 8 dollars at a fraction of 0.4 describe a budget of 20. The reset time, provider and
        // model are filled in so that the block holds its usual lines around the one under test.
        AppUsage usage = makeUsage(0.4, true, limit, 8, 3600, QStringLiteral("p"), QStringLiteral("m"));
        usage.burnRateUSDPerHour = rate;
        // The time is handed in ready-made, not worked out here from the rate. Left at its
        // default, with a rate and a limit present, the line says that the budget lasts the day.
        if (reached)
            usage.budgetReachedAt = 1736959200;  // 2025-01-15 16:40 UTC
        open(usage);
        QQuickItem *line = item(view.get(), "paceText");
        QQuickItem *guidance = item(view.get(), "guidance");
        QQuickItem *metrics = item(view.get(), "metrics");
        QCOMPARE(line->isVisible(), !shown.isEmpty());
        if (shown.isEmpty()) {
            // Hidden must also mean that no space is kept: the block ends exactly at the bottom of
            // the guidance, without the gap that would precede the pace line.
            QCOMPARE(metrics->implicitHeight(), guidance->y() + guidance->height());
            return;
        }
        QCOMPARE(textOf(view.get(), "paceText"), shown);
        QCOMPARE(line->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(line->y() >= guidance->y() + guidance->height());
        QVERIFY(line->y() + line->height() <= metrics->height());
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(line);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::StaticText);
        QCOMPARE(a->text(QAccessible::Name), shown);
    }

    // The rows sit on the edges where the result changes: 0.69 is still healthy, 0.7 already a
    // warning, 0.9 already critical. The others take values that are idle, without a limit, out of
    // range or awkward to round.
    void metrics_data()
    {
        QTest::addColumn<AppUsage>("usage");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QColor>("percentColor");  // invalid: secondary label
        QTest::addColumn<QString>("cost");
        QTest::addColumn<QString>("countdown");
        QTest::addColumn<QString>("caption");
        // This is the value after clamping, so it differs from the usage's own fraction where that
        // lies outside 0 to 1 or is not a number.
        QTest::addColumn<double>("fill");  // fraction of the bar
        QTest::addColumn<QColor>("stateColor");
        QTest::addColumn<QString>("guidance");

        const QString safe = QStringLiteral("Safe to continue coding");
        const QString climbing = QStringLiteral("Usage is climbing quickly");
        const QString large = QStringLiteral("Large tasks may exceed remaining capacity");
        const QString none = QStringLiteral("No recent activity");
        // Without a limit both the percentage and the countdown become a dash, although the usage
        // does carry 0.3 and 7200 seconds. The bar rests at half, 126 px, and just its colour
        // still tells active from idle.
        QTest::newRow("no limit, active") << makeUsage(0.3, true, false, 1.5, 7200) << kDash << QColor()
                                          << "$1.50 · today" << kDash << "no limit set" << 0.5 << kGreen << safe;
        QTest::newRow("no limit, idle") << makeUsage(0, false, false) << kDash << QColor()
                                        << "$0.00 · today" << kDash << "no limit set" << 0.5 << kGray << none;
        // Idle outranks the level: 0.95 would be critical while active, but here figure, bar and
        // dot are all gray. 750 seconds are 12.5 minutes and show as 12m, so a part of a minute is
        // dropped.
        QTest::newRow("limit, idle at 0.95") << makeUsage(0.95, false, true, 19, 750) << "95%" << kGray
                                             << "$19.00 · today" << "12m" << "until reset" << 0.95 << kGray << none;
        QTest::newRow("0.69 healthy") << makeUsage(0.69, true, true, 13.8, 3 * 3600 + 5 * 60) << "69%" << kGreen
                                      << "$13.80 · today" << "3h 5m" << "until reset" << 0.69 << kGreen << safe;
        // The lower bound belongs to the warning state. 59.9 seconds are not rounded up to a
        // minute; anything below a full one reads <1m.
        QTest::newRow("0.7 warning") << makeUsage(0.7, true, true, 14, 59.9) << "70%" << kOrange
                                     << "$14.00 · today" << "<1m" << "until reset" << 0.7 << kOrange << climbing;
        // There is no unit above hours, so a whole day is 24h, and the zero minutes are still
        // written out.
        QTest::newRow("0.9 critical") << makeUsage(0.9, true, true, 18, 86400) << "90%" << kRed
                                      << "$18.00 · today" << "24h 0m" << "until reset" << 0.9 << kRed << large;
        // 99.9 is cut to 99, so 100% appears no sooner than the limit is really reached. The bar
        // is not cut and fills to 0.999 of its width.
        QTest::newRow("0.999 truncates") << makeUsage(0.999, true, true) << "99%" << kRed
                                         << "$0.00 · today" << "<1m" << "until reset" << 0.999 << kRed << large;
        QTest::newRow("1.0 full") << makeUsage(1.0, true, true) << "100%" << kRed
                                  << "$0.00 · today" << "<1m" << "until reset" << 1.0 << kRed << large;
        // In binary floating point 0.29 * 100 is 28.999999999999996, and truncation makes that 28.
        // The bar uses the fraction itself and is not affected.
        QTest::newRow("0.29 is 28%") << makeUsage(0.29, true, true) << "28%" << kGreen
                                     << "$0.00 · today" << "<1m" << "until reset" << 0.29 << kGreen << safe;
        // The text keeps the sign while the bar stops at empty, since a width cannot go below
        // zero. The state counts as healthy, being under 0.7.
        QTest::newRow("negative") << makeUsage(-0.2, true, true) << "-20%" << kGreen
                                  << "$0.00 · today" << "<1m" << "until reset" << 0.0 << kGreen << safe;
        // Not from the calculator, but must not crash or overflow: the
        // whole percent is capped at 10^12.
        QTest::newRow("huge") << makeUsage(1e300, true, true) << "1000000000000%" << kRed
                              << "$0.00 · today" << "<1m" << "until reset" << 1.0 << kRed << large;
        // The figure falls back to 0% and the bar to empty, yet the state is critical. Any ordered
        // comparison with NaN is false, so it is neither below 0.7 nor below 0.9.
        QTest::newRow("NaN") << makeUsage(std::nan(""), true, true) << "0%" << kRed
                             << "$0.00 · today" << "<1m" << "until reset" << 0.0 << kRed << large;
        // Rounding is printf's on the binary value, not truncation and not
        // JavaScript's toFixed: 2.675 is 2.67499…, 0.125 is an exact tie.
        QTest::newRow("cost rounds") << makeUsage(0.1, true, true, 2.675) << "10%" << kGreen
                                     << "$2.67 · today" << "<1m" << "until reset" << 0.1 << kGreen << safe;
        // 0.125 is exact in binary and lies halfway between 0.12 and 0.13; the tie goes to the
        // even last digit, hence 0.12.
        QTest::newRow("cost tie") << makeUsage(0.1, true, true, 0.125) << "10%" << kGreen
                                  << "$0.12 · today" << "<1m" << "until reset" << 0.1 << kGreen << safe;
        // The default locale set in initTestCase() would group this as 1,234.57; the cost must
        // come out without the separator.
        QTest::newRow("cost up, no grouping") << makeUsage(0.1, true, true, 1234.567) << "10%" << kGreen
                                              << "$1234.57 · today" << "<1m" << "until reset" << 0.1 << kGreen << safe;
    }

    void metrics()
    {
        QFETCH(AppUsage, usage);
        QFETCH(QString, percent);
        QFETCH(QColor, percentColor);
        QFETCH(QString, cost);
        QFETCH(QString, countdown);
        QFETCH(QString, caption);
        QFETCH(double, fill);
        QFETCH(QColor, stateColor);
        QFETCH(QString, guidance);

        open(usage);
        QCOMPARE(textOf(view.get(), "percentText"), percent);
        QCOMPARE(colorOf(view.get(), "percentText"), argb(percentColor.isValid() ? percentColor : labelColor(0.6)));
        QCOMPARE(textOf(view.get(), "costText"), cost);
        QCOMPARE(textOf(view.get(), "countdownText"), countdown);
        QCOMPARE(textOf(view.get(), "countdownCaption"), caption);
        QCOMPARE(textOf(view.get(), "guidanceText"), guidance);
        QCOMPARE(colorOf(view.get(), "guidanceDot"), argb(stateColor));

        QQuickItem *bar = item(view.get(), "progressBar");
        QQuickItem *barFill = item(view.get(), "fill");
        QVERIFY(bar && barFill);
        QCOMPARE(view->width(), 280);
        QCOMPARE(bar->width(), kBarWidth);
        QCOMPARE(bar->height(), 6.0);
        // Retried because the width may still be on its way when the page appears. For 0.69 the
        // target is 252 * 0.69 = 173.88. Doubles are compared with a relative tolerance, which
        // vanishes at zero, so the empty bar must reach exactly 0.
        QTRY_COMPARE(barFill->width(), kBarWidth * fill);
        QCOMPARE(item(view.get(), "track")->property("radius").toDouble(), 3.0);
        QCOMPARE(colorOf(view.get(), "track"), argb(labelColor(0.09)));

        // The fill's gradient runs from the state colour at 75 % to full.
        QObject *gradient = barFill->property("gradient").value<QJSValue>().toQObject();
        QVERIFY(gradient);
        // The stops are read through the list property by its name, because the gradient classes
        // of Qt Quick are not part of its public C++ headers.
        QQmlListReference stops(gradient, "stops");
        QCOMPARE(stops.count(), 2);
        // Taken from the state colour with nothing but the alpha changed, so a lead stop in
        // another hue fails as well.
        QColor lead = stateColor;
        lead.setAlphaF(0.75f);
        QCOMPARE(stops.at(0)->property("color").value<QColor>(), lead);
        QCOMPARE(stops.at(1)->property("color").value<QColor>(), stateColor);
    }

    // Either name may be missing alone. Without a provider the word Unknown takes its place so the
    // model does not stand by itself; without a model the slash goes too. When both are missing
    // the line is gone and the last two columns are not looked at.
    void providerLine_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("line");
        QTest::addColumn<QString>("shownProvider");
        QTest::addColumn<bool>("modelShown");

        QTest::newRow("both") << "anthropic" << "claude-sonnet-4" << true << "anthropic" << true;
        QTest::newRow("model only") << "" << "gpt-5" << true << "Unknown" << true;
        QTest::newRow("provider only") << "openai" << "" << true << "openai" << false;
        QTest::newRow("neither") << "" << "" << false << "" << false;
        // Eliding changes what is painted, not the text property, so the full 60 characters are
        // still expected there. The fit is checked by geometry in providerLine().
        QTest::newRow("long names elide") << QString(60, QLatin1Char('p')) << QString(60, QLatin1Char('m')) << true
                                          << QString(60, QLatin1Char('p')) << true;
        // The tags and the entity must come back letter for letter. If either name were taken as
        // rich text, the tags would vanish and &amp; would be drawn as a plain ampersand.
        QTest::newRow("markup stays text") << "<b>x</b>" << "<i>m</i>&amp;" << true << "<b>x</b>" << true;
    }

    void providerLine()
    {
        QFETCH(QString, provider);
        QFETCH(QString, model);
        QFETCH(bool, line);
        QFETCH(QString, shownProvider);
        QFETCH(bool, modelShown);

        open(makeUsage(0.5, true, true, 1, 600, provider, model));
        QQuickItem *lineItem = item(view.get(), "providerLine");
        QCOMPARE(lineItem->isVisible(), line);
        if (!line) {
            // Left out entirely: the bar follows the top row at 10 px.
            QQuickItem *bar = item(view.get(), "progressBar");
            // The row is reached as the grandparent of the percentage, so putting another item
            // around that figure would make this measure the wrong one.
            QQuickItem *topRow = item(view.get(), "percentText")->parentItem()->parentItem();
            // One gap of 10 px, not two: the hidden line must give up its own spacing along with
            // its height.
            QCOMPARE(bar->y(), topRow->y() + topRow->height() + 10);
            return;
        }
        QCOMPARE(textOf(view.get(), "providerText"), shownProvider);
        QCOMPARE(item(view.get(), "modelSlash")->isVisible(), modelShown);
        QCOMPARE(item(view.get(), "modelText")->isVisible(), modelShown);
        if (modelShown)
            QCOMPARE(textOf(view.get(), "modelText"), model);
        for (const char *name : {"providerText", "modelText"})
            QCOMPARE(item(view.get(), name)->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(colorOf(view.get(), "modelSlash"), argb(labelColor(0.4)));
        // The line stays within the block; what does not fit is elided.
        QQuickItem *last = item(view.get(), modelShown ? "modelText" : "providerText");
        // The rightmost visible item's right edge is mapped into the block's coordinates, because
        // its own x is relative to whatever row it sits in.
        QVERIFY(last->mapToItem(item(view.get(), "metrics"), QPointF(last->width(), 0)).x() <= kBarWidth);
        QCOMPARE(item(view.get(), "cpuSymbol")->property("color").value<QColor>(), labelColor(0.4));
    }

    // The estimated line: shown under the provider line exactly when some of
    // today's cost rests on the default price, its tooltip naming the models.
    void estimatedLine_data()
    {
        // The line follows the length of this list, which also picks the wording: 1 model, 2
        // models. The names themselves appear in the tooltip, and one of them holds tags to show
        // that it is not read as markup.
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<QString>("shown");

        QTest::newRow("every record priced") << QStringList{} << QString();
        QTest::newRow("one model") << QStringList{"zz/m"} << "Estimated: 1 model at the default price";
        QTest::newRow("two models, markup stays text")
            << QStringList{"<b>a</b>/x", "zz/m"} << "Estimated: 2 models at the default price";
    }

    void estimatedLine()
    {
        QFETCH(QStringList, models);
        QFETCH(QString, shown);

        AppUsage usage = makeUsage(0.5, true, true, 1, 600, QStringLiteral("zz"), QStringLiteral("m"));
        usage.defaultPricedModels = models;
        open(usage);
        QQuickItem *line = item(view.get(), "estimatedText");
        QCOMPARE(line->isVisible(), !models.isEmpty());
        QQuickItem *bar = item(view.get(), "progressBar");
        QQuickItem *provider = item(view.get(), "providerLine");
        if (models.isEmpty()) {
            // With no estimate the bar follows the provider line at the same 10 px that
            // providerLine() finds below the top row.
            QCOMPARE(bar->y(), provider->y() + provider->height() + 10);
            return;
        }
        QCOMPARE(textOf(view.get(), "estimatedText"), shown);
        QCOMPARE(line->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(colorOf(view.get(), "estimatedText"), argb(labelColor(0.4)));
        QCOMPARE(line->property("font").value<QFont>().pixelSize(), 11);
        QVERIFY(line->y() > provider->y() + provider->height());
        QVERIFY(bar->y() > line->y() + line->height());

        // Looked up as a plain QObject because a Qt Quick Controls popup is not an item; what it
        // draws is reached through its contentItem below.
        QObject *tip = view->rootObject()->findChild<QObject *>(QStringLiteral("estimatedToolTip"));
        QVERIFY(tip);
        QVERIFY(!tip->property("visible").toBool());
        QTest::mouseMove(view.get(), QPoint(140, 5));  // from the header, so that the line sees the pointer enter
        QTest::mouseMove(view.get(), line->mapToScene(QPointF(10, line->height() / 2)).toPoint());
        QTRY_VERIFY(tip->property("visible").toBool());
        QQuickItem *names = tip->property("contentItem").value<QQuickItem *>();
        // One model a line, in the order of the list and with the tags intact.
        QCOMPARE(names->property("text").toString(), models.join(u'\n'));
        QCOMPARE(names->property("textFormat").toInt(), int(Qt::PlainText));

        // A usage whose records are all priced takes the line away.
        engine.setUsage(makeUsage(0.5, true, true, 1, 600, QStringLiteral("zz"), QStringLiteral("m")));
        QTRY_VERIFY(!line->isVisible());
    }

    void header_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QColor>("dot");
        QTest::newRow("active") << true << "Active" << kGreen;
        QTest::newRow("idle") << false << "Idle" << kGray;
    }

    void header()
    {
        QFETCH(bool, active);
        QFETCH(QString, word);
        QFETCH(QColor, dot);

        open(makeUsage(0.5, active, true));
        QCOMPARE(textOf(view.get(), "title"), QStringLiteral("Meterlark"));
        QCOMPARE(item(view.get(), "emblem")->property("color").value<QColor>(), QColor::fromRgbF(0.29f, 0.36f, 1.0f));
        QCOMPARE(textOf(view.get(), "activityText"), word);
        QCOMPARE(colorOf(view.get(), "activityText"), argb(labelColor(0.6)));
        QCOMPARE(colorOf(view.get(), "activityDot"), argb(dot));
        QCOMPARE(item(view.get(), "activityDot")->width(), 7.0);
    }

    // The provider and model are given so that the block is measured with its provider line in
    // place.
    void layout()
    {
        open(makeUsage(0.5, true, true, 1, 600, QStringLiteral("p"), QStringLiteral("m")));
        QQuickItem *root = view->rootObject();
        QCOMPARE(root->width(), 280.0);
        // The window takes its height from the content. Window sizes are whole pixels while the
        // content's implicit height may have a fraction, hence the rounding.
        QCOMPARE(view->height(), qRound(root->implicitHeight()));
        QCOMPARE(item(view.get(), "topDivider")->opacity(), 0.25);
        QCOMPARE(item(view.get(), "bottomDivider")->opacity(), 0.25);
        QCOMPARE(item(view.get(), "actionsDivider")->opacity(), 0.4);
        QCOMPARE(item(view.get(), "actionsDivider")->width(), 280.0 - 20);

        // The dividers touch the header and the actions; the metrics sit
        // between them with 13 px above and below.
        QQuickItem *header = item(view.get(), "header");
        QQuickItem *top = item(view.get(), "topDivider");
        QQuickItem *metrics = item(view.get(), "metrics");
        QQuickItem *bottom = item(view.get(), "bottomDivider");
        // The edges are chained from one item to the next instead of being fixed numbers, since
        // the heights of the text rows depend on the font in use.
        QCOMPARE(top->y(), header->y() + header->height());
        QCOMPARE(metrics->y(), top->y() + top->height() + 13);
        QCOMPARE(bottom->y(), metrics->y() + metrics->height() + 13);
        QCOMPARE(metrics->x(), 14.0);

        QCOMPARE(textOf(view.get(), "footerNote"), QStringLiteral("Built using your local usage stats"));
        QCOMPARE(textOf(view.get(), "rowLabel"), QStringLiteral("Quit Meterlark"));
        QCOMPARE(textOf(view.get(), "rowShortcut"), QStringLiteral("Ctrl+Q"));
        QCOMPARE(colorOf(view.get(), "rowIcon"), argb(QColor::fromRgbF(1, 0, 0, 0.85f)));
        QCOMPARE(colorOf(view.get(), "rowLabel"), argb(QColor::fromRgbF(1, 0, 0, 0.9f)));
        QCOMPARE(colorOf(view.get(), "rowShortcut"), argb(labelColor(0.4)));
    }

    // A new usage while open updates in place; the height follows the
    // provider line; the rolling figures settle on the new text.
    void liveUpdate()
    {
        open(makeUsage(0.41, true, true, 8.2, 3600));
        QQuickItem *root = view->rootObject();
        // No provider and no model here, so this is the height without the provider line. It
        // serves as the baseline for both the growth and the return to the old size.
        const double withoutLine = root->implicitHeight();

        QQuickItem *percent = item(view.get(), "percentText");
        // The digits 4 and 1 and the percent sign, with nothing rolling: figures present at the
        // start do not animate.
        QCOMPARE(glyphsOnShow(percent), 3);
        engine.setUsage(makeUsage(0.75, true, true, 15, 3540, QStringLiteral("p"), {}));
        // The text property holds the new value at once, even while the glyphs are still moving,
        // so this needs no retry.
        QCOMPARE(textOf(view.get(), "percentText"), QStringLiteral("75%"));
        // Both changed digits roll: each shows its old and its new glyph.
        QCOMPARE(glyphsOnShow(percent), 5);
        QCOMPARE(colorOf(view.get(), "percentText"), argb(kOrange));
        // 3540 seconds are exactly 59 minutes; with no full hour the hour part is left out.
        QCOMPARE(textOf(view.get(), "countdownText"), QStringLiteral("59m"));
        QTRY_VERIFY(root->implicitHeight() > withoutLine);
        QTRY_COMPARE(view->height(), qRound(root->implicitHeight()));
        QTRY_COMPARE(item(view.get(), "fill")->width(), kBarWidth * 0.75);

        // Once the roll ends, the characters on show read the new text.
        QTRY_COMPARE(shownText(item(view.get(), "percentText")), QStringLiteral("75%"));
        QTRY_COMPARE(shownText(item(view.get(), "countdownText")), QStringLiteral("59m"));
        // Back to the first usage: the bar shrinks to 252 * 0.41 = 103.32 and the provider line
        // gives its height back.
        engine.setUsage(makeUsage(0.41, true, true, 8.2, 3600));
        QTRY_COMPARE(item(view.get(), "fill")->width(), kBarWidth * 0.41);
        QTRY_COMPARE(root->implicitHeight(), withoutLine);

        // Without a limit the dash replaces the figure at once, no roll.
        QTRY_COMPARE(glyphsOnShow(percent), 3);
        engine.setUsage(makeUsage(0.41, true, false, 8.2, 3600));
        // Deliberately not retried: a single glyph straight after the change is what shows that no
        // roll took place.
        QCOMPARE(glyphsOnShow(percent), 1);
        QCOMPARE(shownText(percent), kDash);
    }

    // Labels and panel follow the palette the window inherits, so a dark
    // theme gives light text on a dark panel.
    void followsPalette()
    {
        const QPalette saved = QGuiApplication::palette();
        QPalette dark = saved;
        dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
        // The palette belongs to the whole application, so it is set before the window opens and
        // has to be put back for the tests that follow.
        QGuiApplication::setPalette(dark);
        // A failing comparison returns from the test early, and the guard restores the palette
        // then too. The window goes first, so it does not have to repaint for the old palette on
        // its way out.
        const auto restore = qScopeGuard([&] {
            view.reset();
            QGuiApplication::setPalette(saved);
        });
        open(makeUsage(0.42, true, true, 8.4, 3 * 3600 + 5 * 60, QStringLiteral("anthropic"), QStringLiteral("claude-sonnet-4")));
        QCOMPARE(colorOf(view.get(), "title"), argb(QColor(0xf0, 0xf0, 0xf0)));
        // Secondary text is the window's text colour at 60% opacity, not a gray of its own. That
        // is how it stays readable on a dark panel.
        QColor secondary(0xf0, 0xf0, 0xf0);
        secondary.setAlphaF(0.6f);
        QCOMPARE(colorOf(view.get(), "costText"), argb(secondary));
        QTRY_COMPARE(shownText(item(view.get(), "percentText")), QStringLiteral("42%"));
    }

    // The states are given by name and cover resetting, which no row of metrics_data() leads to.
    // That is why the view is loaded alone here and not through a usage.
    void guidance_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("dot");
        QTest::newRow("idle") << "idle" << "No recent activity" << kGray;
        QTest::newRow("healthy") << "healthy" << "Safe to continue coding" << kGreen;
        QTest::newRow("warning") << "warning" << "Usage is climbing quickly" << kOrange;
        QTest::newRow("critical") << "critical" << "Large tasks may exceed remaining capacity" << kRed;
        QTest::newRow("resetting") << "resetting" << "Usage window appears to have reset" << kBlue;
    }

    void guidance()
    {
        QFETCH(QString, state);
        QFETCH(QString, text);
        QFETCH(QColor, dot);

        // Declaration order matters: engine, component, then the created object, so that they are
        // destroyed in reverse and the object goes before its engine. The local view further down
        // hides the member of the same name, which stays empty in this test.
        QQmlEngine qml;
        // The module's files are compiled into the resources, and this is the root under which the
        // import in the snippet below is searched.
        qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&qml);
        component.setData("import Meterlark.Views\nGuidanceTextView { width: 252 }", QUrl());
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // The state is passed as an initial property, so it is set before the object's bindings
        // are first evaluated instead of being changed afterwards.
        std::unique_ptr<QObject> view(component.createWithInitialProperties({{QStringLiteral("usageState"), state}}));
        QVERIFY2(view, qPrintable(component.errorString()));
        QVERIFY(view);
        auto *label = view->findChild<QQuickItem *>(QStringLiteral("guidanceText"));
        auto *dotItem = view->findChild<QQuickItem *>(QStringLiteral("guidanceDot"));
        QCOMPARE(label->property("text").toString(), text);
        QCOMPARE(argb(label->property("color").value<QColor>()), argb(labelColor(0.6)));
        QCOMPARE(dotItem->property("color").value<QColor>(), dot);
        QCOMPARE(dotItem->width(), 7.0);
        // The dot is 7 px wide and 6 px of space follow it, so the text starts at 13.
        QCOMPARE(label->x(), 7.0 + 6);
    }

    // At the popover's width the critical sentence does not fit on one line
    // here; it wraps and the block grows instead of cutting it off.
    void criticalGuidanceWraps()
    {
        open(makeUsage(0.5, true, true));
        // The baseline is a healthy usage, whose sentence fits on one line. Neither usage has a
        // provider or a model, so that line cannot be the cause of the growth checked below.
        const double healthyHeight = item(view.get(), "metrics")->height();
        QQuickItem *label = item(view.get(), "guidanceText");
        QCOMPARE(label->property("lineCount").toInt(), 1);

        engine.setUsage(makeUsage(0.95, true, true));
        QTRY_VERIFY(label->property("lineCount").toInt() > 1);
        // More than one line is not enough, as a text can wrap and still be cut at a maximum line
        // count. This makes sure that the whole sentence is there.
        QCOMPARE(label->property("truncated").toBool(), false);
        QTRY_VERIFY(item(view.get(), "metrics")->height() > healthyHeight);
        QVERIFY(label->x() + label->width() <= kBarWidth);
    }

    // What a screen reader finds in each state: every piece once, named in
    // words, the symbols and dots left out; the names follow new figures in
    // the same objects.
    void accessibleNames_data()
    {
        QTest::addColumn<AppUsage>("usage");
        QTest::addColumn<QStringList>("tree");

        // Builds the expected list in reading order, with the fixed entries written once. The
        // window is not in it, because accessibleTree() starts with the children of what it is
        // given.
        const auto tree = [](const QString &status, const QString &percent, const QString &cost, const QString &reset,
                             const QString &progress, const QString &guidance) {
            return QStringList{"Pane: Meterlark", "Heading: Meterlark", "StaticText: " + status,
                               "StaticText: " + percent, "StaticText: " + cost, "StaticText: " + reset,
                               "StaticText: Provider zz, model m-1", "ProgressBar: " + progress,
                               "StaticText: " + guidance, "StaticText: Built using your local usage stats",
                               "Button: Quit Meterlark"};
        };
        // The cost follows from a budget of 20 dollars: 0.42 gives 8.40 and 0.75 gives 15.00. The
        // countdown of 11100 seconds reads 3h 5m.
        const auto usage = [](double percent, bool active, bool limit) {
            return makeUsage(percent, active, limit, 20 * percent, 3 * 3600 + 5 * 60, "zz", "m-1");
        };
        QTest::newRow("idle") << usage(0.42, false, true)
                              << tree("Idle", "42% used", "$8.40 spent today", "3h 5m until reset",
                                      "42% of the daily budget used", "No recent activity");
        QTest::newRow("healthy") << usage(0.42, true, true)
                                 << tree("Active", "42% used", "$8.40 spent today", "3h 5m until reset",
                                         "42% of the daily budget used", "Safe to continue coding");
        QTest::newRow("warning") << usage(0.75, true, true)
                                 << tree("Active", "75% used", "$15.00 spent today", "3h 5m until reset",
                                         "75% of the daily budget used", "Usage is climbing quickly");
        QTest::newRow("critical") << usage(0.95, true, true)
                                  << tree("Active", "95% used", "$19.00 spent today", "3h 5m until reset",
                                          "95% of the daily budget used", "Large tasks may exceed remaining capacity");
        // What is a bare dash on screen is spoken as a phrase, and the caption alone stands for
        // the countdown.
        QTest::newRow("no limit") << usage(0.5, true, false)
                                  << tree("Active", "No daily budget", "$10.00 spent today", "no limit set",
                                          "No daily budget set", "Safe to continue coding");
        AppUsage estimated = usage(0.42, true, true);
        estimated.defaultPricedModels = QStringList{"zz/a", "zz/b"};
        QStringList withEstimate = tree("Active", "42% used", "$8.40 spent today", "3h 5m until reset",
                                        "42% of the daily budget used", "Safe to continue coding");
        // Index 7 is the place right after the provider line, which is entry 6 counting from zero,
        // and before the progress bar. It matches the position on screen.
        withEstimate.insert(7, "StaticText: Estimated: 2 models at the default price");
        QTest::newRow("estimated") << estimated << withEstimate;
    }

    void accessibleNames()
    {
        QFETCH(AppUsage, usage);
        QFETCH(QStringList, tree);

        open(usage);
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(view.get());
        QVERIFY(window);
        QCOMPARE(accessibleTree(window), tree);

        // New figures while open: the same objects, renamed.
        QAccessibleInterface *progress = QAccessible::queryAccessibleInterface(item(view.get(), "progressBar"));
        // The id stays with an accessible object for as long as that object lives. Finding the
        // same one after the update shows that the bar was renamed and not rebuilt, so a screen
        // reader resting on it keeps its place.
        const QAccessible::Id progressId = QAccessible::uniqueId(progress);
        const qsizetype count = tree.size();
        engine.setUsage(makeUsage(0.07, true, true, 1.4, 600, "zz", "m-1"));
        QTRY_COMPARE(progress->text(QAccessible::Name), QStringLiteral("7% of the daily budget used"));
        QCOMPARE(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(item(view.get(), "progressBar"))), progressId);
        // The new usage has no default-priced models, so a row that started with the estimated
        // line loses one entry, 12 becoming 11. The other rows keep their count.
        QCOMPARE(accessibleTree(window).size(), usage.defaultPricedModels.isEmpty() ? count : count - 1);
        QVERIFY(accessibleTree(window).contains(QStringLiteral("StaticText: $1.40 spent today")));
    }

    // The keyboard alone: the popover has the focus when its window is
    // active, no row yet (a stray Return quits nothing); Tab and Shift+Tab
    // reach the rows and stay on them, and each of these keys (or a screen
    // reader's press) quits.
    void quitByKeyboard_data()
    {
        // Key 0 is not a key press: that row triggers the press action through the accessibility
        // interface instead.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
        QTest::newRow("Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
        QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << int(Qt::ControlModifier);
        QTest::newRow("press action") << 0 << 0;
    }

    void quitByKeyboard()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);

        open(makeUsage(0.42, true, true));
        view->requestActivate();
        // Key events and active focus depend on the window being active, so nothing is sent before
        // this has succeeded.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QQuickItem *row = item(view.get(), "quitRow");
        // The signal is declared in QML and has no C++ member to point to, so it is connected by
        // its signature as text. A changed name or parameter list shows up at run time, not when
        // compiling.
        QSignalSpy quit(view->rootObject(), SIGNAL(quitRequested()));
        QTRY_VERIFY(view->rootObject()->hasActiveFocus());
        QVERIFY(!row->hasActiveFocus());
        // The border is a grouped property, read as an object with a width and a colour of its
        // own. A width of 0 means that no focus ring is drawn yet.
        QObject *ring = item(view.get(), "highlight")->property("border").value<QObject *>();
        QCOMPARE(ring->property("width").toInt(), 0);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCOMPARE(quit.count(), 0);
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QVERIFY(row->hasActiveFocus());
        // A second Tab must not carry the focus off the row, and neither may Shift+Tab, since a
        // later Return or Space would then reach nothing.
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QVERIFY(row->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(row->hasActiveFocus());
        // The focus is marked on screen.
        QCOMPARE(ring->property("width").toInt(), 2);
        // The expected colour comes from the page's own palette object, so the check holds for
        // whatever highlight colour the platform supplies.
        QCOMPARE(ring->property("color").value<QColor>(), view->rootObject()->property("palette").value<QObject *>()->property("highlight").value<QColor>());

        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(row);
        QVERIFY(button->state().focusable);
        QVERIFY(button->state().focused);
        QCOMPARE(button->text(QAccessible::Description), QStringLiteral("Ctrl+Q"));

        if (key == 0) {
            QAccessibleActionInterface *actions = button->actionInterface();
            QVERIFY(actions);
            QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
            actions->doAction(QAccessibleActionInterface::pressAction());
        } else {
            QTest::keyClick(view.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        }
        // Exactly one request: the Return sent earlier must not have counted, and a key handled by
        // both the row and the page would give 2.
        QCOMPARE(quit.count(), 1);
    }

    void quitRowHover()
    {
        open(makeUsage(0.5, true, true));
        QQuickItem *row = item(view.get(), "quitRow");
        QQuickItem *highlight = item(view.get(), "highlight");
        QCOMPARE(highlight->x(), 4.0);
        // The highlight starts at 4 px and is 8 px narrower than the row, which leaves the same 4
        // px free on the right.
        QCOMPARE(highlight->width(), row->width() - 8);
        QCOMPARE(highlight->property("radius").toDouble(), 6.0);
        QCOMPARE(highlight->property("color").value<QColor>().alpha(), 0);

        // Inside the 4 px inset, outside the highlight: still hovering.
        const QPointF inset = row->mapToScene(QPointF(2, row->height() / 2));
        // The point is 2 px from the row's left edge, left of where the highlight begins. The
        // whole row has to react to the pointer, not just the painted part.
        QTest::mouseMove(view.get(), inset.toPoint());
        QTRY_VERIFY(row->property("isHovered").toBool());
        QCOMPARE(highlight->property("color").value<QColor>(), labelColor(0.07));

        // Moves up into the header, so the row sees the pointer leave and the highlight turns
        // fully transparent again.
        QTest::mouseMove(view.get(), QPoint(140, 5));
        QTRY_VERIFY(!row->property("isHovered").toBool());
        QCOMPARE(highlight->property("color").value<QColor>().alpha(), 0);
    }

    void quitAndSettingsSignals()
    {
        open(makeUsage(0.5, true, true));
        QSignalSpy quit(view->rootObject(), SIGNAL(quitRequested()));
        QSignalSpy settings(view->rootObject(), SIGNAL(settingsRequested()));

        // A click outside the row must not ask to quit. Together with the first check it shows
        // that the click area does not cover the whole popover.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(140, 5));  // the header
        QCOMPARE(quit.count(), 0);
        QQuickItem *row = item(view.get(), "quitRow");
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QCOMPARE(quit.count(), 1);

        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QTest::keyClick(view.get(), Qt::Key_Q, Qt::ControlModifier);
        // The spy adds up over the whole test: one from the click on the row, one from the
        // shortcut. The plain Q below must leave it at 2.
        QCOMPARE(quit.count(), 2);
        QTest::keyClick(view.get(), Qt::Key_Q);  // without Ctrl: nothing
        QCOMPARE(quit.count(), 2);
        QTest::keyClick(view.get(), Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(settings.count(), 1);
    }

    // A translucent window shows rounded corners; an opaque one is filled to
    // its corners with the window colour.
    void background_data()
    {
        QTest::addColumn<bool>("opaque");
        QTest::newRow("translucent") << false;
        QTest::newRow("opaque") << true;
    }

    void background()
    {
        QFETCH(bool, opaque);
        open(makeUsage(0.5, true, true), opaque);
        // Reads back the rendered pixels, since the radius property alone would not show what ends
        // up in the corner.
        const QImage image = view->grabWindow();
        const QColor corner = image.pixelColor(0, 0);
        const QColor window = QGuiApplication::palette().window().color();
        QQuickItem *panel = item(view.get(), "panel");
        // With a radius of 12 the corner's arc is centred on (12, 12), so that point lies inside
        // the panel. Pixel (0, 0) is about 16 px away from it and falls outside the arc, which is
        // why these two are compared.
        QCOMPARE(panel->property("radius").toDouble(), opaque ? 0.0 : 12.0);
        if (opaque) {
            QCOMPARE(argb(corner), argb(window));
        } else {
            // The corner is left to the window's clear colour (transparent
            // where the window has alpha; offscreen grabs show it black).
            QVERIFY(argb(corner) != argb(image.pixelColor(12, 12)));
            QVERIFY(panel->property("color").value<QColor>().alphaF() < 1);
        }
        // Near the bottom edge, in the middle and so away from the rounded corners, the colour
        // must equal the one at the top: the panel reaches down the whole window.
        QCOMPARE(argb(image.pixelColor(image.width() / 2, image.height() - 2)), argb(image.pixelColor(12, 12)));
    }

private:
    static double expectedFill(const AppUsage &u)
    {
        return u.hasLimit ? kBarWidth * std::min(u.percentUsed, 1.0) : kBarWidth * 0.5;
    }
};

// The test class has its Q_OBJECT in a source file and not in a header, so the generated
// meta-object code has to be included after the class. Without it the program does not link.
QTEST_MAIN(TestPopoverView)
#include "tst_popoverview.moc"
