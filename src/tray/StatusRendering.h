#pragma once

#include <AppUsage.h>
#include <StatusText.h>
#include <UsageState.h>

#include <QIcon>
#include <QString>

#include <optional>

// What the tray item shows for one usage.
struct StatusRendering {
    UsageState state;
    qint64 wholePercent;
    QIcon image;
    QString title;  // " Vantrel 42%", " Vantrel —" or " Vantrel !"
    // The tooltip's line under the title: the pace (paceText), "" without one.
    QString detail;
};

// The render memory of the tray item: next() returns what to show for a
// usage, or nothing when neither the state, the whole percent nor the pace
// line changed since the last rendering (the tray then keeps its image and
// title, so the ring keeps the arc of the last rendering within the same whole
// percent; a new pace line alone comes with the last image).
class StatusRenderMemory {
public:
    std::optional<StatusRendering> next(const AppUsage &usage);

private:
    std::optional<UsageState> lastRenderedState;
    qint64 lastRenderedPercent = -1;
    QString lastDetail;
    QIcon lastImage;
};
