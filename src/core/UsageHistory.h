#pragma once

#include <EntryList.h>
#include <VantrelEntry.h>

#include <QDate>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// The usage of the last local calendar days, one row per day, for the
// history table, its JSON and CSV and the History window's chart.
//
// Days are the user's local days exactly as today's figures have them
// (LocalCalendar: TZ honoured, days of 23 and 25 hours, a day whose midnight
// does not exist begins at its first valid moment). A record counts on the
// day of its last activity; an undated record counts at the list's time of
// reading, as the EntryList shows it. A record active after `now` counts on
// no day, as it does not count today either. Records the list keeps only as
// sums count on the day their 15-minute slice lies in, after the records kept
// whole (so a day's cost may differ from a list of whole records in its last
// bits, as a sum in another order does).
//
// One pass over the list; a pure function, safe on any thread.
namespace UsageHistory {

inline constexpr int kMinDays = 1;
inline constexpr int kMaxDays = 366;

// The cost of one model on one day.
struct ModelCost {
    QString model;  // modelName(provider, model)
    double costUSD = 0;
    qint64 records = 0;

    friend bool operator==(const ModelCost &, const ModelCost &) = default;
};

struct Day {
    QDate date;              // the local calendar date
    Instant start = 0;       // its first moment
    double costUSD = 0;      // finite: a sum beyond the double range stops at its limit
    qint64 inputTokens = 0;  // sums stop at the 64-bit limit
    qint64 outputTokens = 0;
    qint64 records = 0;
    // The model with the highest cost that day (the name sorting first among
    // equal costs); empty on a day without records.
    QString topModel;
    // costUSD / budget, not capped, finite; 0 without a limit (budget <= 0),
    // as today's percentUsed.
    double budgetShare = 0;
    std::vector<ModelCost> models;  // highest cost first, ties by name

    friend bool operator==(const Day &, const Day &) = default;
};

// The sums over a period, for a total line.
struct Totals {
    double costUSD = 0;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 records = 0;
};

// "provider/model", the provider or the model alone when the other is empty.
QString modelName(const QString &provider, const QString &model);

// The first moments of the `days` local days that end with the one holding
// now, oldest first. days is clamped to kMinDays..kMaxDays.
std::vector<Instant> dayStarts(Instant now, int days);

// The `days` local days ending with the one holding now, newest first, days
// without records included with zeros.
std::vector<Day> group(const EntryList &entries, Instant now, int days, double dailyBudgetUSD);

// group's work fed one record at a time, for a caller that does not hold the
// records: add each record in the list's order (an undated one already dated
// at the time of reading), then take the days once. Records outside the days
// or after now are passed over, as group passes them over.
class Grouping {
public:
    Grouping(Instant now, int days);
    ~Grouping();
    Grouping(const Grouping &) = delete;
    Grouping &operator=(const Grouping &) = delete;

    void add(const VantrelEntry &e);
    std::vector<Day> days(double dailyBudgetUSD);

private:
    friend std::vector<Day> group(const EntryList &, Instant, int, double);
    struct State;
    std::unique_ptr<State> m_state;
};

Totals totals(const std::vector<Day> &days);

} // namespace UsageHistory
