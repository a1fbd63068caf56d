// Opening the History window (model grouped, view loaded, first frame drawn,
// offscreen with the software scene graph) on 100,000 records held in memory
// as the engine holds them, next to opening it on no records in the same
// run; and regrouping the open window on a new record.
//
//   bench_historywindow [--quick]      (--quick: 10,000 records)

#include "BenchTiming.h"

#include <HistoryModel.h>
#include <Views.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickView>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <random>

Q_IMPORT_QML_PLUGIN(Meterlark_ViewsPlugin)

namespace {

std::vector<VantrelEntry> records(int count, Instant now)
{
    static const QString models[][2] = {{"anthropic", "claude-sonnet-4-6"}, {"anthropic", "claude-opus-4-1"},
                                        {"openai", "gpt-5"}, {"google", "gemini-2.5-pro"}};
    std::mt19937 random(7);
    std::vector<VantrelEntry> out;
    out.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        VantrelEntry e;
        const auto &m = models[random() % 4];
        e.provider = m[0];
        e.model = m[1];
        e.lastActivity = now - double(random() % (365 * 86400));
        e.timestamp = e.lastActivity - 60;
        e.inputTokens = random() % 50000;
        e.outputTokens = random() % 5000;
        e.cost = double(random() % 1000) / 1000.0;
        e.sessionID = QStringLiteral("ses_%1").arg(i % 5000);
        out.push_back(std::move(e));
    }
    return out;
}

// Milliseconds from nothing to the first frame of a shown window.
double openWindow(const EntryList &held, Instant now)
{
    QElapsedTimer timer;
    timer.start();
    HistoryModel model({.heldEntries = [&] { return held; }, .budgetUSD = [] { return 20.0; }, .clock = [now] { return now; }});
    QQuickView view;
    view.setInitialProperties({{QStringLiteral("history"), QVariant::fromValue<QObject *>(&model)}});
    model.refresh();
    view.setSource(QUrl(QString::fromLatin1(Meterlark::Views::historyUrl)));
    QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
    view.show();
    if (!swapped.count() && !swapped.wait(10000))
        std::fprintf(stderr, "bench_historywindow: no frame\n");
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const int count = app.arguments().contains(QStringLiteral("--quick")) ? 10000 : 100000;
    const Instant now = double(QDateTime::currentSecsSinceEpoch());
    const EntryList none;
    const EntryList held(records(count, now));

    openWindow(none, now);  // warm-up: QML types, fonts
    double empty = 1e300, full = 1e300;
    for (int i = 0; i < 5; ++i) {
        empty = std::min(empty, openWindow(none, now));
        full = std::min(full, openWindow(held, now));
    }
    HistoryModel model({.heldEntries = [&] { return held; }, .budgetUSD = [] { return 20.0; }, .clock = [now] { return now; }});
    double regroup = 1e300;
    for (int i = 0; i < 5; ++i)
        regroup = std::min(regroup, millis([&] { model.refresh(); }));

    std::printf("| case | ms | against | ratio | target |\n|---|---|---|---|---|\n");
    std::printf("| open the window, %d records | %.1f | no records: %.1f ms | %.2fx | <= 100 ms %s |\n", count, full, empty,
                full / empty, full <= 100 ? "met" : "MISSED");
    std::printf("| regroup on a new record, %d records | %.1f | | | |\n", count, regroup);
    return 0;
}
