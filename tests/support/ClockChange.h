#pragma once

// A change of the clocks a test of local days can use on any date: the most
// recent one in the wanted direction that lies far enough back for a day of
// records after it, and near enough for a history of at most a year to reach
// the day before it.
//
// One zone alone leaves days without such a change: just after its change,
// the one before lies a year and some days back. So a test names several
// zones whose changes make days of the same kind (23 hours, 25 hours, no
// midnight, two midnights) on other dates, such as Berlin in March and
// October and Sydney in October and April, with where each zone's day of the
// change begins, and takes the first zone that suits today.

#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <optional>

struct ZoneDay {
    QString zone;
    qint64 dayStartBeforeChange = 0;  // seconds from the local day's start to the change
};

struct ClockChange {
    QString zone;
    QDateTime atUtc;
    QDateTime dayStartUtc;  // the first moment of the change's local day
    QDate day;  // that day
    int daysBack = 0;  // from that day to today, in the zone
};

// The newest change of zone's offset in the given direction at least
// minDaysBack days before now.
inline std::optional<QDateTime> lastClockChange(const QTimeZone &zone, bool forward, int minDaysBack,
                                                const QDateTime &now = QDateTime::currentDateTimeUtc())
{
    QDateTime before = now.addDays(-minDaysBack);
    for (int i = 0; i < 8; ++i) {
        const QTimeZone::OffsetData t = zone.previousTransition(before);
        if (!t.atUtc.isValid())
            return std::nullopt;
        const int previous = zone.offsetFromUtc(t.atUtc.addSecs(-1));
        if ((t.offsetFromUtc > previous) == forward)
            return t.atUtc;
        before = t.atUtc;
    }
    return std::nullopt;
}

// The first of zones whose last change in that direction lies between
// minDaysBack and maxDaysBack days before now.
inline std::optional<ClockChange> usableClockChange(const QList<ZoneDay> &zones, bool forward, int minDaysBack, int maxDaysBack,
                                                    const QDateTime &now = QDateTime::currentDateTimeUtc())
{
    for (const ZoneDay &z : zones) {
        const QTimeZone tz(z.zone.toLatin1());
        if (!tz.isValid())
            continue;
        const std::optional<QDateTime> at = lastClockChange(tz, forward, minDaysBack, now);
        if (!at)
            continue;
        const QDate day = at->toTimeZone(tz).date();
        const int back = int(day.daysTo(now.toTimeZone(tz).date()));
        if (back <= maxDaysBack)
            return ClockChange{z.zone, *at, at->addSecs(-z.dayStartBeforeChange), day, back};
    }
    return std::nullopt;
}
