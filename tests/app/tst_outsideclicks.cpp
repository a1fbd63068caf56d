#include <OutsideClicks.h>

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QTest>

// The X11 session's way: real presses on an Xvfb display (xdotool through
// XTest), heard by the XInput2 monitor. Presses on the popup and on a known
// icon rectangle pass; any other closes, and the tray's toggle that follows
// the press that closed it at the same spot is the same click.
class Popup : public QRasterWindow {
public:
    int presses = 0;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::gray); }
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

class TestOutsideClicks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void pressMonitor_data();
    void pressMonitor();
    void sameClick();

private:
    static void xdotool(const QStringList &arguments);
    static void press(QPoint at);
    static void movePointer(QPoint to);

    std::unique_ptr<Popup> m_popup;
    const QRect m_popupRect{100, 100, 200, 150};
    const QRect m_icon{1200, 0, 24, 24};
    // A press here always counts: what follows a press that must pass shows
    // that the monitor heard that one first and let it go.
    const QPoint m_elsewhere{640, 700};
};

void TestOutsideClicks::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QFAIL("needs the xcb platform on an X display (the test runs under xvfb-run)");
}

void TestOutsideClicks::init()
{
    m_popup = std::make_unique<Popup>();
    m_popup->setFlags(Qt::Tool | Qt::FramelessWindowHint);
    m_popup->setGeometry(m_popupRect);
    m_popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_popup.get()));
}

void TestOutsideClicks::cleanup()
{
    m_popup.reset();
}

// The event loop runs meanwhile, so the monitor reads each press as it comes
// (presses read together are one report, at the pointer's last place).
void TestOutsideClicks::xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    QSignalSpy done(&process, &QProcess::finished);
    QVERIFY(done.wait(10000));
    QCOMPARE(process.exitCode(), 0);
}

void TestOutsideClicks::press(QPoint at)
{
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
             QStringLiteral("1")});
}

void TestOutsideClicks::movePointer(QPoint to)
{
    xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
}

void TestOutsideClicks::pressMonitor_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("iconKnown");
    QTest::addColumn<bool>("closes");
    QTest::newRow("the desktop") << QPoint(600, 500) << true << true;
    QTest::newRow("inside the popup") << QPoint(150, 150) << true << false;
    QTest::newRow("the popup's last pixel") << QPoint(299, 249) << true << false;
    QTest::newRow("just outside the popup") << QPoint(300, 250) << true << true;
    QTest::newRow("the icon, its rectangle known") << QPoint(1210, 10) << true << false;
    QTest::newRow("the icon, its rectangle unknown") << QPoint(1210, 10) << false << true;
}

void TestOutsideClicks::pressMonitor()
{
    QFETCH(QPoint, at);
    QFETCH(bool, iconKnown);
    QFETCH(bool, closes);
    OutsideClicks clicks(m_popup.get(), OutsideClicks::Way::pressMonitor);
    QSignalSpy outside(&clicks, &OutsideClicks::outside);
    clicks.start(iconKnown ? m_icon : QRect());
    // The server takes the monitor's selection and another program's
    // presses in no set order: a first press shows it listens.
    press(m_elsewhere);
    QTRY_COMPARE(outside.size(), 1);

    press(at);
    if (closes) {
        QTRY_COMPARE(outside.size(), 2);
        return;
    }
    if (m_popupRect.contains(at))
        QTRY_COMPARE(m_popup->presses, 1);  // the press itself still reaches the popup
    // Had this press counted, the next makes a third report.
    press(m_elsewhere);
    QTRY_COMPARE(outside.size(), 2);
}

void TestOutsideClicks::sameClick()
{
    OutsideClicks clicks(m_popup.get(), OutsideClicks::Way::pressMonitor);
    QSignalSpy outside(&clicks, &OutsideClicks::outside);

    // A tray that gives no icon rectangle: the press on the icon closed the
    // popup; the toggle of that click's release comes with the pointer there.
    clicks.start();
    press(m_elsewhere);
    QTRY_COMPARE(outside.size(), 1);  // listening
    press(QPoint(1210, 10));
    QTRY_COMPARE(outside.size(), 2);
    QVERIFY(clicks.closedByThisClick());
    movePointer(QPoint(1210 + 5, 10 + 3));
    QVERIFY(clicks.closedByThisClick());
    movePointer(QPoint(1210 + 6, 10 + 3));
    QVERIFY(!clicks.closedByThisClick());

    // Where the tray gives the icon's rectangle, a click on the icon never
    // closes it from outside: a toggle is always a toggle.
    clicks.start(m_icon);
    press(m_elsewhere);
    QTRY_COMPARE(outside.size(), 3);
    QVERIFY(!clicks.closedByThisClick());
}

QTEST_MAIN(TestOutsideClicks)
#include "tst_outsideclicks.moc"
