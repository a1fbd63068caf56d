// The tray ring's pixels, how it stands out on black and white panels, its
// one-entry cache, the title texts and the render
// memory that keeps the 15-second tick cheap.
#include "MenuBarIcon.h"
#include "StatusRendering.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtMath>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {
// Fixed, opaque colours so that pixels can be compared exactly.
const RingColors kColors{QColor(0, 0, 255), QColor(128, 128, 128), QColor(0, 122, 255)};
constexpr int kCanvas = 64;  // unit 4 px: radius 26, ring from 22 to 30

QImage ring(UsageState state, double percent)
{
    QImage image(kCanvas, kCanvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    MenuBarIcon::drawRing(painter, QRectF(0, 0, kCanvas, kCanvas), state, MenuBarIcon::roundedPercent(percent), kColors);
    return image;
}

// The pixel on the middle of the ring, `degrees` clockwise from twelve o'clock.
QColor probe(const QImage &image, double degrees)
{
    const double a = qDegreesToRadians(90.0 - degrees);
    const double radius = kCanvas * 0.5 - 1.5 * (kCanvas / 16.0);
    const int x = int(std::floor(kCanvas / 2.0 + radius * std::cos(a)));
    const int y = int(std::floor(kCanvas / 2.0 - radius * std::sin(a)));
    return image.pixelColor(x, y);
}

// WCAG's contrast ratio of two opaque colours.
double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

AppUsage usage(double percent, bool active, bool limit = true)
{
    AppUsage u;
    u.percentUsed = percent;
    u.isActive = active;
    u.hasLimit = limit;
    return u;
}
} // namespace

class TestMenuBarIcon : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ringPixels_data();
    void ringPixels();
    void standsOutOnAnyPanel_data();
    void standsOutOnAnyPanel();
    void roundedPercent_data();
    void roundedPercent();
    void imageAtEverySize();
    void title_data();
    void title();
    void renderShortCuts();
    void paceInTheTooltip();
};

void TestMenuBarIcon::ringPixels_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<UsageState>("state");
    QTest::addColumn<double>("degrees");   // clockwise from twelve o'clock
    QTest::addColumn<QColor>("expected");  // the pixel there, written out

    // The state colours as 8-bit values; idle and resetting take the
    // fixture's secondary-label grey and system blue.
    const QColor track(0, 0, 255), green(51, 199, 89), orange(255, 158, 10), red(242, 59, 59);
    const QColor grey(128, 128, 128), blue(0, 122, 255);

    QTest::newRow("0: twelve o'clock is track") << 0.0 << UsageState::healthy << 2.0 << track;
    QTest::newRow("0.0104 rounds to 0.010: no arc") << 0.0104 << UsageState::healthy << 2.0 << track;
    QTest::newRow("0.0105 rounds to 0.011: arc at twelve") << 0.0105 << UsageState::healthy << 2.0 << green;
    QTest::newRow("0.0105: three o'clock is track") << 0.0105 << UsageState::healthy << 90.0 << track;
    QTest::newRow("0.429: three o'clock on the arc") << 0.429 << UsageState::healthy << 90.0 << green;
    QTest::newRow("0.429: just before the end") << 0.429 << UsageState::healthy << 150.0 << green;
    QTest::newRow("0.429: past the round cap") << 0.429 << UsageState::healthy << 170.0 << track;
    QTest::newRow("0.429: nine o'clock is track") << 0.429 << UsageState::healthy << 270.0 << track;
    QTest::newRow("0.75 warning: six o'clock") << 0.75 << UsageState::warning << 180.0 << orange;
    QTest::newRow("1.0 critical: nine o'clock") << 1.0 << UsageState::critical << 270.0 << red;
    QTest::newRow("1.0 critical: just left of twelve") << 1.0 << UsageState::critical << 358.0 << red;
    QTest::newRow("1.0 idle: in the secondary label colour") << 1.0 << UsageState::idle << 200.0 << grey;
    QTest::newRow("1.0 resetting: in system blue") << 1.0 << UsageState::resetting << 45.0 << blue;
    QTest::newRow("not a number: track only") << std::numeric_limits<double>::quiet_NaN() << UsageState::critical
                                              << 90.0 << track;
}

void TestMenuBarIcon::ringPixels()
{
    QFETCH(double, percent);
    QFETCH(UsageState, state);
    QFETCH(double, degrees);
    QFETCH(QColor, expected);

    const QImage image = ring(state, percent);
    QCOMPARE(probe(image, degrees).rgba(), expected.rgba());
    // The middle of the canvas stays empty.
    QCOMPARE(image.pixelColor(kCanvas / 2, kCanvas / 2).alpha(), 0);
}

void TestMenuBarIcon::standsOutOnAnyPanel_data()
{
    QTest::addColumn<UsageState>("state");
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QColor>("panel");

    const struct {
        const char *name;
        UsageState state;
        double percent;
    } rings[] = {
        {"idle, no arc: the track alone", UsageState::idle, 0.0},
        {"idle, half", UsageState::idle, 0.5},
        {"idle, full", UsageState::idle, 1.0},
        {"healthy, a third", UsageState::healthy, 0.33},
        {"warning, 0.8", UsageState::warning, 0.8},
        {"critical, full", UsageState::critical, 1.0},
        {"resetting, 0.3", UsageState::resetting, 0.3},
    };
    for (const auto &ring : rings) {
        for (int px : {16, 22, 32}) {
            for (const auto &[panelName, panel] : {std::pair{"black", QColor(Qt::black)}, {"white", QColor(Qt::white)}})
                QTest::addRow("%s, %d px, on %s", ring.name, px, panelName) << ring.state << ring.percent << px << panel;
        }
    }
}

// The ring as a tray shows it, laid on a black and on a white panel: on every
// ray from the centre, at every 5 degrees, some pixel of the ring (arc, rim or
// track) has a contrast of at least 3:1 with the panel, so that no part of the
// ring vanishes into it.
void TestMenuBarIcon::standsOutOnAnyPanel()
{
    QFETCH(UsageState, state);
    QFETCH(double, percent);
    QFETCH(int, pixels);
    QFETCH(QColor, panel);

    QImage shown(pixels, pixels, QImage::Format_RGB32);
    shown.fill(panel);
    {
        QPainter painter(&shown);
        painter.drawPixmap(0, 0, MenuBarIcon::makeImage(state, percent, 16).pixmap(QSize(pixels, pixels), 1.0));
    }
    const double centre = pixels / 2.0;
    const double unit = pixels / 16.0;
    const double radius = centre - 1.5 * unit;
    for (int degrees = 0; degrees < 360; degrees += 5) {
        const double a = qDegreesToRadians(90.0 - degrees);
        double best = 1.0;
        for (double r = radius - 2 * unit; r <= radius + 2 * unit; r += 0.25) {
            const int x = int(std::floor(centre + r * std::cos(a)));
            const int y = int(std::floor(centre - r * std::sin(a)));
            if (shown.rect().contains(x, y))
                best = std::max(best, contrastRatio(shown.pixelColor(x, y), panel));
        }
        if (best < 3.0)
            QFAIL(qPrintable(QStringLiteral("at %1 degrees the ring's best contrast with the panel is %2:1")
                                 .arg(degrees)
                                 .arg(best, 0, 'f', 2)));
    }
}

void TestMenuBarIcon::roundedPercent_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<double>("rounded");
    QTest::newRow("down") << 0.0104 << 0.010;
    QTest::newRow("half away from zero") << 0.0105 << 0.011;
    QTest::newRow("unchanged") << 0.429 << 0.429;
    QTest::newRow("0.4215") << 0.4215 << 0.422;
    QTest::newRow("full") << 1.0 << 1.0;
}

void TestMenuBarIcon::roundedPercent()
{
    QFETCH(double, percent);
    QFETCH(double, rounded);
    QCOMPARE(MenuBarIcon::roundedPercent(percent), rounded);
}

void TestMenuBarIcon::imageAtEverySize()
{
    const QIcon first = MenuBarIcon::makeImage(UsageState::healthy, 0.4211, 16);
    QVERIFY(!first.isNull());
    for (int px : MenuBarIcon::kPixelSizes)
        QCOMPARE(first.pixmap(QSize(px, px), 1.0).size(), QSize(px, px));
    // The three-decimal percent is what is drawn: 0.4209 and 0.4211 draw alike.
    const auto pixels = [](const QIcon &icon) { return icon.pixmap(QSize(64, 64), 1.0).toImage(); };
    QCOMPARE(pixels(MenuBarIcon::makeImage(UsageState::healthy, 0.4209, 16)), pixels(first));
    QVERIFY(pixels(MenuBarIcon::makeImage(UsageState::healthy, 0.45, 16)) != pixels(first));
    QVERIFY(pixels(MenuBarIcon::makeImage(UsageState::warning, 0.4211, 16)) != pixels(first));
}

void TestMenuBarIcon::title_data()
{
    QTest::addColumn<AppUsage>("usage");
    QTest::addColumn<QString>("title");
    QTest::newRow("zero usage") << AppUsage::zero() << QStringLiteral(" Vantrel \u2014");
    QTest::newRow("no limit, active, 0") << usage(0.0, true, false) << QStringLiteral(" Vantrel 0%");
    QTest::newRow("0.429 healthy") << usage(0.429, true) << QStringLiteral(" Vantrel 42%");
    QTest::newRow("0.75 warning") << usage(0.75, true) << QStringLiteral(" Vantrel 75%");
    QTest::newRow("0.95 critical") << usage(0.95, true) << QStringLiteral(" Vantrel !");
    QTest::newRow("1.0 inactive") << usage(1.0, false) << QStringLiteral(" Vantrel \u2014");
    QTest::newRow("0.8999 truncates to 89") << usage(0.8999, true) << QStringLiteral(" Vantrel 89%");
    QTest::newRow("NaN is critical") << usage(std::numeric_limits<double>::quiet_NaN(), true)
                                     << QStringLiteral(" Vantrel !");
    QTest::newRow("NaN without limit reads 0") << usage(std::numeric_limits<double>::quiet_NaN(), true, false)
                                               << QStringLiteral(" Vantrel 0%");
    QTest::newRow("infinity without limit reads 0") << usage(std::numeric_limits<double>::infinity(), true, false)
                                                    << QStringLiteral(" Vantrel 0%");
}

void TestMenuBarIcon::title()
{
    QFETCH(AppUsage, usage);
    QFETCH(QString, title);
    StatusRenderMemory memory;
    const auto rendering = memory.next(usage);
    QVERIFY(rendering);
    QCOMPARE(rendering->title, title);
}

void TestMenuBarIcon::renderShortCuts()
{
    StatusRenderMemory memory;
    const auto first = memory.next(usage(0.421, true));
    QVERIFY(first);
    QCOMPARE(first->wholePercent, 42);

    // Same whole percent and state: nothing to do, the ring keeps 0.421.
    QVERIFY(!memory.next(usage(0.428, true)));
    // The agent stopped at the same whole percent: title and colour change.
    const auto idle = memory.next(usage(0.428, false));
    QVERIFY(idle);
    QCOMPARE(idle->state, UsageState::idle);
    QCOMPARE(idle->title, QStringLiteral(" Vantrel \u2014"));
    QVERIFY(idle->image.cacheKey() != first->image.cacheKey());
    // A new whole percent in the same state renders again.
    QVERIFY(!memory.next(usage(0.425, false)));
    QVERIFY(memory.next(usage(0.43, false)));
}

// The pace line goes to the tooltip under the title; a new pace alone comes
// with the ring as it was drawn.
void TestMenuBarIcon::paceInTheTooltip()
{
    StatusRenderMemory memory;
    AppUsage u = usage(0.421, true);
    u.costUSD = 8.42;
    const auto first = memory.next(u);
    QVERIFY(first);
    QCOMPARE(first->detail, QString());
    u.burnRateUSDPerHour = 4.2;
    u.percentUsed = 0.428;
    const auto paced = memory.next(u);
    QVERIFY(paced);
    QCOMPARE(paced->detail, QStringLiteral("At this pace: $4.20/h \u00b7 the budget lasts the day"));
    QCOMPARE(paced->title, first->title);
    QCOMPARE(paced->image.cacheKey(), first->image.cacheKey());
    QVERIFY(!memory.next(u));
    u.burnRateUSDPerHour = 0;
    const auto calm = memory.next(u);
    QVERIFY(calm);
    QCOMPARE(calm->detail, QString());
}

QTEST_MAIN(TestMenuBarIcon)
#include "tst_menubaricon.moc"
