// Where the popover opens relative to the tray icon and the screen.
#include "PopoverPlacement.h"

#include <QtTest>

class TestPopoverPlacement : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void position_data();
    void position();
    void layer_data();
    void layer();
    void activationPoint_data();
    void activationPoint();
};

void TestPopoverPlacement::position_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("topLeft");

    const QRect screen(0, 0, 1920, 1080);
    // The popover is 280 x 300; the gap between icon and popover is 4.
    QTest::newRow("top panel: centred below the icon") << QRect(1000, 0, 22, 22) << QRect(0, 22, 1920, 1058)
                                                       << QPoint(1010 - 140, 26);
    QTest::newRow("bottom panel: above the icon") << QRect(1000, 1058, 22, 22) << QRect(0, 0, 1920, 1058)
                                                  << QPoint(1010 - 140, 1058 - 4 - 300);
    QTest::newRow("icon at the right edge: kept on screen") << QRect(1900, 0, 20, 20) << screen
                                                            << QPoint(1920 - 280, 24);
    QTest::newRow("icon at the left edge: kept on screen") << QRect(0, 0, 20, 20) << screen << QPoint(0, 24);
    QTest::newRow("pointer position as anchor") << QRect(500, 300, 1, 1) << screen << QPoint(360, 305);
    QTest::newRow("second screen to the right") << QRect(3000, 0, 24, 24) << QRect(1920, 0, 1280, 1024)
                                                << QPoint(3011 - 140, 28);
    QTest::newRow("screen smaller than the popover: top-left stays visible")
        << QRect(10, 10, 20, 20) << QRect(0, 0, 200, 200) << QPoint(0, 0);
    // GNOME: the click's point in the top bar, the work area under the bar.
    QTest::newRow("click point in a top bar: under the bar") << QRect(1000, 16, 1, 1) << QRect(0, 32, 1280, 768)
                                                             << QPoint(1000 - 140, 32);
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
    if (available.width() >= size.width() && available.height() >= size.height())
        QVERIFY(available.contains(QRect(at, size)));
}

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
    QTest::newRow("click in a bottom bar") << QRect(600, 790, 1, 1) << output << true << false
                                           << QMargins(600 - 140, 0, 0, 4);
    QTest::newRow("click at the right end: kept on the output") << QRect(1275, 10, 1, 1) << output << false
                                                                << false << QMargins(1280 - 280, 4, 0, 0);
    QTest::newRow("second output: its own coordinates") << QRect(1280 + 300, 5, 1, 1) << QRect(1280, 0, 1920, 1080)
                                                        << false << false << QMargins(300 - 140, 4, 0, 0);
}

void TestPopoverPlacement::layer()
{
    QFETCH(QRect, anchor);
    QFETCH(QRect, output);
    QFETCH(bool, bottom);
    QFETCH(bool, right);
    QFETCH(QMargins, margins);
    const LayerPlacement p = layerPopoverPlacement(anchor, QSize(280, 300), output);
    QCOMPARE(p.bottom, bottom);
    QCOMPARE(p.right, right);
    QCOMPARE(p.margins, margins);
}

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

QTEST_GUILESS_MAIN(TestPopoverPlacement)
#include "tst_popoverplacement.moc"
