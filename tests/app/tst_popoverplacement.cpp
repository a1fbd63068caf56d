// Where the popover opens relative to the tray icon and the screen.
#include "IconLocation.h"
#include "PopoverPlacement.h"

#include <PlasmaPanels.h>

#include <QtTest>

namespace {
// Where a layer surface so placed lies on a compositor that keeps no space
// for panels (KWin with Plasma's).
QRect shownOn(const QRect &output, const LayerPlacement &p, const QSize &size)
{
    // QRect's right() and bottom() are the last pixels inside, hence the + 1: an output 800 high
    // has bottom() 799, and a bottom margin of 48 with a height of 300 puts the top edge at 800 -
    // 48 - 300 = 452. Just the margins of the chosen sides are read.
    return QRect(p.right ? output.right() + 1 - p.margins.right() - size.width() : output.left() + p.margins.left(),
                 p.bottom ? output.bottom() + 1 - p.margins.bottom() - size.height() : output.top() + p.margins.top(),
                 size.width(), size.height());
}
} // namespace

// Qt Test runs each test slot once per row of its _data slot. The expected numbers assume a 280 x
// 300 popover and a gap of 4, so a change to either means working the rows out again.
class TestPopoverPlacement : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void position_data();
    void position();
    void layer_data();
    void layer();
    void activationPoint_data();
    void activationPoint();
    void iconRect_data();
    void iconRect();
    void trayEnd_data();
    void trayEnd();
    void plasmaPanels_data();
    void plasmaPanels();
};

// Expected corners are global coordinates, inside an available area that may already leave out the
// panel.
void TestPopoverPlacement::position_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("topLeft");

    const QRect screen(0, 0, 1920, 1080);
    // The popover is 280 x 300; the gap between icon and popover is 4.
    QTest::newRow("top panel: centred below the icon") << QRect(1000, 0, 22, 22) << QRect(0, 22, 1920, 1058)
                                                       << QPoint(1010 - 140, 26);
    // The anchor's centre is (1000 + 1021) / 2 = 1010 in whole numbers. The popover's height and
    // the gap come off the icon's top, giving 754.
    QTest::newRow("bottom panel: above the icon") << QRect(1000, 1058, 22, 22) << QRect(0, 0, 1920, 1058)
                                                  << QPoint(1010 - 140, 1058 - 4 - 300);
    // Centring would give 1909 - 140 = 1769 and run past 1920, so x is pulled back to 1640.
    QTest::newRow("icon at the right edge: kept on screen") << QRect(1900, 0, 20, 20) << screen
                                                            << QPoint(1920 - 280, 24);
    QTest::newRow("icon at the left edge: kept on screen") << QRect(0, 0, 20, 20) << screen << QPoint(0, 24);
    // A single pixel ends at 301, and the gap makes that 305.
    QTest::newRow("pointer position as anchor") << QRect(500, 300, 1, 1) << screen << QPoint(360, 305);
    QTest::newRow("second screen to the right") << QRect(3000, 0, 24, 24) << QRect(1920, 0, 1280, 1024)
                                                << QPoint(3011 - 140, 28);
    // Neither size fits, so both coordinates fall back to the area's own corner and the overflow
    // goes right and down.
    QTest::newRow("screen smaller than the popover: top-left stays visible")
        << QRect(10, 10, 20, 20) << QRect(0, 0, 200, 200) << QPoint(0, 0);
    // GNOME: the click's point in the top bar, the work area under the bar.
    QTest::newRow("click point in a top bar: under the bar") << QRect(1000, 16, 1, 1) << QRect(0, 32, 1280, 768)
                                                             << QPoint(1000 - 140, 32);
    // A null anchor has no centre to use; the gap then applies to the area's top and right edges,
    // here x 996 and y 32 + 4.
    QTest::newRow("no anchor: the top-right corner") << QRect() << QRect(0, 32, 1280, 768)
                                                     << QPoint(1280 - 4 - 280, 36);
    QTest::newRow("no anchor, second screen") << QRect() << QRect(1920, 0, 1280, 1024) << QPoint(3200 - 4 - 280, 4);
}

void TestPopoverPlacement::position()
{
    QFETCH(QRect, anchor);
    QFETCH(QRect, available);
    QFETCH(QPoint, topLeft);
    const QSize size(280, 300);
    const QPoint at = popoverPosition(anchor, size, available);
    QCOMPARE(at, topLeft);
    // The popover can lie wholly inside only where it fits, so the 200 x 200 row is held to its
    // corner alone.
    if (available.width() >= size.width() && available.height() >= size.height())
        QVERIFY(available.contains(QRect(at, size)));
}

// Here the expected values are distances from the edges of the whole output, panels included.
// Margins on the sides not used must be 0, as the whole QMargins is compared.
void TestPopoverPlacement::layer_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("output");
    QTest::addColumn<bool>("bottom");
    QTest::addColumn<bool>("right");
    QTest::addColumn<QMargins>("margins");  // left, top, right, bottom

    const QRect output(0, 0, 1280, 800);
    QTest::newRow("no point: the top-right corner") << QRect() << output << false << true << QMargins(0, 4, 4, 0);
    QTest::newRow("click in a top bar") << QRect(1000, 12, 1, 1) << output << false << false
                                        << QMargins(1000 - 140, 4, 0, 0);
    // A point in the lower part attaches the popover to the bottom edge. A single pixel tells
    // nothing of the bar's thickness, so the margin is just the gap.
    QTest::newRow("click in a bottom bar") << QRect(600, 790, 1, 1) << output << true << false
                                           << QMargins(600 - 140, 0, 0, 4);
    // The left margin is capped at 1000 instead of 1275 - 140 = 1135, and the surface stays
    // attached to the left.
    QTest::newRow("click at the right end: kept on the output") << QRect(1275, 10, 1, 1) << output << false
                                                                << false << QMargins(1280 - 280, 4, 0, 0);
    // Margins count from the output's own left edge: global x 1580 is 300 there, less half the
    // width gives 160.
    QTest::newRow("second output: its own coordinates") << QRect(1280 + 300, 5, 1, 1) << QRect(1280, 0, 1920, 1080)
                                                        << false << false << QMargins(300 - 140, 4, 0, 0);
    // The icon's cross-section of a panel the compositor lays layer surfaces
    // over (Plasma's 44 px panel on KWin): the popover clears it.
    QTest::newRow("bottom panel: above it") << QRect(1000, 756, 1, 44) << output << true << false
                                            << QMargins(1000 - 140, 0, 0, 44 + 4);
    QTest::newRow("top panel: under it") << QRect(1063, 0, 1, 44) << output << false << false
                                         << QMargins(1063 - 140, 44 + 4, 0, 0);
    // Local x is 3180 - 1280 = 1900. Centring gives 1760, which is capped at 1640.
    QTest::newRow("top panel of a second output") << QRect(1280 + 1900, 0, 1, 30) << QRect(1280, 0, 1920, 1080)
                                                   << false << false << QMargins(1920 - 280, 34, 0, 0);
    // An anchor 44 wide and 1 high is a row across a vertical panel, so the gap goes sideways and
    // the centring is vertical.
    QTest::newRow("left panel: beside it") << QRect(0, 400, 44, 1) << output << false << false
                                           << QMargins(48, 400 - 150, 0, 0);
    // Centred on y 780 the popover would span 630 to 930, so its top moves up to 500.
    QTest::newRow("right panel, low: beside it, on the output") << QRect(1236, 780, 44, 1) << output << false << true
                                                                << QMargins(0, 800 - 300, 48, 0);
}

void TestPopoverPlacement::layer()
{
    QFETCH(QRect, anchor);
    QFETCH(QRect, output);
    QFETCH(bool, bottom);
    QFETCH(bool, right);
    QFETCH(QMargins, margins);
    const QSize size(280, 300);
    const LayerPlacement p = layerPopoverPlacement(anchor, size, output);
    QCOMPARE(p.bottom, bottom);
    QCOMPARE(p.right, right);
    QCOMPARE(p.margins, margins);

    // On the output, and clear of an icon rectangle.
    const QRect shown = shownOn(output, p, size);
    QVERIFY(output.contains(shown));
    // A bare click point may be covered: for the click at (600, 790) the popover spans y 496 to
    // 795. Larger anchors carry the panel's thickness and must stay clear.
    if (anchor.size() != QSize(1, 1))
        QVERIFY2(!shown.intersects(anchor), qPrintable(QStringLiteral("the popover lies over the icon's panel")));
}

// A point is either relative to the icon or global. One coordinate too large for an icon, or a
// negative one, is enough to make it global.
void TestPopoverPlacement::activationPoint_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("global");
    QTest::newRow("inside a 22 px icon") << QPoint(11, 9) << false;
    QTest::newRow("origin") << QPoint(0, 0) << false;
    QTest::newRow("far right in a top bar") << QPoint(1200, 10) << true;
    QTest::newRow("bottom bar") << QPoint(30, 1060) << true;
    QTest::newRow("output left of the primary") << QPoint(-500, 10) << true;
}

void TestPopoverPlacement::activationPoint()
{
    QFETCH(QPoint, point);
    QFETCH(bool, global);
    QCOMPARE(isGlobalActivationPoint(point), global);
}

void TestPopoverPlacement::iconRect_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QList<QRect>>("panels");
    QTest::addColumn<QRect>("rect");

    // These rectangles touch the screen's edges, so the bottom one starts at 800 - 44 = 756.
    const QRect bottom(0, 756, 1280, 44), top(0, 0, 1280, 44), left(0, 0, 48, 800);
    const QRect secondTop(1280, 0, 1920, 30);
    QTest::newRow("no panels told: the point") << QPoint(1000, 778) << QList<QRect>{} << QRect(1000, 778, 1, 1);
    // The result keeps the click's x but takes y and height from the panel, so a click anywhere
    // across it gives the same anchor.
    QTest::newRow("bottom panel, a click near the screen's edge")
        << QPoint(1000, 798) << QList<QRect>{bottom} << QRect(1000, 756, 1, 44);
    QTest::newRow("bottom panel, a click at its top") << QPoint(1000, 756) << QList<QRect>{bottom}
                                                      << QRect(1000, 756, 1, 44);
    // The panel containing the point is chosen, even though another comes before it in the list.
    QTest::newRow("top and bottom panels: the one clicked") << QPoint(1063, 22) << QList<QRect>{bottom, top}
                                                            << QRect(1063, 0, 1, 44);
    QTest::newRow("a panel of the second output") << QPoint(2000, 12) << QList<QRect>{top, secondTop}
                                                  << QRect(2000, 0, 1, 30);
    // A panel taller than wide is cut the other way: full width, one pixel high, at the click's y.
    QTest::newRow("left panel: a row across it") << QPoint(20, 500) << QList<QRect>{left, bottom}
                                                 << QRect(0, 500, 48, 1);
    QTest::newRow("outside every panel: the point") << QPoint(640, 400) << QList<QRect>{bottom, top}
                                                    << QRect(640, 400, 1, 1);
}

void TestPopoverPlacement::iconRect()
{
    QFETCH(QPoint, point);
    QFETCH(QList<QRect>, panels);
    QFETCH(QRect, rect);
    QCOMPARE(iconRectInPanels(point, panels), rect);
}

void TestPopoverPlacement::trayEnd_data()
{
    QTest::addColumn<QList<QRect>>("panels");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("no panels: unknown") << QList<QRect>{} << QRect();
    QTest::newRow("bottom panel: its right end") << QList<QRect>{QRect(0, 756, 1280, 44)} << QRect(1279, 756, 1, 44);
    // With several panels the first in the list decides.
    QTest::newRow("top panel first") << QList<QRect>{QRect(0, 0, 1280, 30), QRect(0, 756, 1280, 44)}
                                     << QRect(1279, 0, 1, 30);
    // The last row inside is 0 + 800 - 1 = 799.
    QTest::newRow("left panel: its bottom end") << QList<QRect>{QRect(0, 0, 48, 800)} << QRect(0, 799, 48, 1);
}

// Opened from the menu before any click, the popover still clears the panel
// at the tray's usual place.
void TestPopoverPlacement::trayEnd()
{
    QFETCH(QList<QRect>, panels);
    QFETCH(QRect, rect);
    const QRect anchor = trayEndOfPanels(panels);
    QCOMPARE(anchor, rect);
    // Without panels there is nothing to clear; layer_data covers placement with a null anchor.
    if (anchor.isEmpty())
        return;
    const QRect output(0, 0, 1280, 800);
    const QSize size(280, 300);
    const LayerPlacement p = layerPopoverPlacement(anchor, size, output);
    const QRect shown = shownOn(output, p, size);
    // All panels are checked, not just the one that gave the anchor.
    for (const QRect &panel : panels)
        QVERIFY(!shown.intersects(panel));
}

void TestPopoverPlacement::plasmaPanels_data()
{
    // Each line reads edge, thickness, then the screen's x, y, width and height.
    QTest::addColumn<QString>("output");  // what Plasma's shell answers the desktop script
    QTest::addColumn<QList<QRect>>("panels");
    QTest::newRow("the default bottom panel") << QStringLiteral("bottom 44 0 0 1280 800\n\n")
                                              << QList<QRect>{QRect(0, 756, 1280, 44)};
    // The right panel starts at 1280 - 40 = 1240. Panels span their whole edge and keep the order
    // of the lines.
    QTest::newRow("each edge, a second screen")
        << QStringLiteral("top 30 1280 0 1920 1080\nleft 48 0 0 1280 800\nright 40 0 0 1280 800\n")
        << QList<QRect>{QRect(1280, 0, 1920, 30), QRect(0, 0, 48, 800), QRect(1240, 0, 40, 800)};
    QTest::newRow("floating: no edge to clear") << QStringLiteral("floating 44 0 0 1280 800") << QList<QRect>{};
    // Thickness is capped at the screen's height, 5000 becoming 800.
    QTest::newRow("thicker than the screen: the screen") << QStringLiteral("top 5000 0 0 1280 800")
                                                         << QList<QRect>{QRect(0, 0, 1280, 800)};
    // 99999999999 does not fit a 32-bit int. The valid last line shows that a skipped line does
    // not end the parsing.
    QTest::newRow("not numbers, missing fields, out of range, empty screen: skipped")
        << QStringLiteral("bottom x 0 0 1280 800\nbottom 44 0 0 1280\nbottom 44 0 0 99999999999 800\n"
                          "bottom 0 0 0 1280 800\nbottom 44 0 0 0 0\nWidgets are locked\ntop 30 0 0 1280 800")
        << QList<QRect>{QRect(0, 0, 1280, 30)};
}

// The shell's answer is another program's text: only whole, sane lines
// become panels.
void TestPopoverPlacement::plasmaPanels()
{
    QFETCH(QString, output);
    QFETCH(QList<QRect>, panels);
    QCOMPARE(PlasmaPanels::parse(output), panels);
}

// Rectangles and text need no window system, so this test runs without a display.
QTEST_GUILESS_MAIN(TestPopoverPlacement)
#include "tst_popoverplacement.moc"
