// Where the popover opens relative to the tray icon and the screen.
#include "PopoverPlacement.h"

#include <QtTest>

class TestPopoverPlacement : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void position_data();
    void position();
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

QTEST_GUILESS_MAIN(TestPopoverPlacement)
#include "tst_popoverplacement.moc"
