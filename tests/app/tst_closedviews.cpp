// What goes when the last view closed (Qt's font engines, the pages of the
// views' libraries and fonts) comes back unchanged at the next view.
#include "ClosedViews.h"

#include <FreedMemory.h>

#include <QFile>
#include <QFontMetrics>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Texts in the sizes and weights the views draw, plain and bold.
constexpr char kTexts[] = R"(import QtQuick
Rectangle {
    width: 260; height: 120; color: "white"
    Column {
        x: 8; y: 8; spacing: 4
        Text { text: "Meterlark \u00b7 Idle"; font.pixelSize: 13; font.bold: true }
        Text { text: "7%  20h 11m"; font.pixelSize: 30; font.bold: true }
        Text { text: "$1.56 \u00b7 today \u2014 anthropic / claude-sonnet-4"; font.pixelSize: 12; opacity: 0.6 }
    }
}
)";

QImage render(const QUrl &source)
{
    auto view = std::make_unique<QQuickView>();
    view->setSource(source);
    if (view->status() != QQuickView::Ready)
        return {};
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return {};
    return view->grabWindow();
}
} // namespace

class TestClosedViews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textsDrawAgainAsBefore();
};

void TestClosedViews::textsDrawAgainAsBefore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("Texts.qml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kTexts);
    file.close();
    const QUrl source = QUrl::fromLocalFile(file.fileName());

    // A font the program keeps using (a tooltip's) outlives the caches.
    const QFont kept(QStringLiteral("DejaVu Sans"), 14, QFont::Bold);
    const int advance = QFontMetrics(kept).horizontalAdvance(QStringLiteral("Meterlark"));

    const QImage first = render(source);
    QVERIFY(!first.isNull());

    ClosedViews::dropTextCaches();
    QVERIFY(FreedMemory::pageOutFiles(ClosedViews::libraries()));

    QCOMPARE(QFontMetrics(kept).horizontalAdvance(QStringLiteral("Meterlark")), advance);
    const QImage again = render(source);
    QVERIFY(!again.isNull());
    QCOMPARE(again, first);
}

QTEST_MAIN(TestClosedViews)
#include "tst_closedviews.moc"
