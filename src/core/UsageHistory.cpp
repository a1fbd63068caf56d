#include "UsageHistory.h"

#include "LocalCalendar.h"
#include "Saturating.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace UsageHistory {
namespace {

// Equal texts: the readers keep one copy of each distinct provider and model
// name, so most equal pairs share their data and compare by address.
bool same(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// One day's sums while the list is read.
struct Bucket {
    // Days with up to this many models find theirs by a scan; beyond it, by
    // a hash table (hostile data may name a model per record).
    static constexpr std::size_t kScan = 8;

    double cost = 0;
    qint64 input = 0, output = 0, records = 0;
    std::vector<std::pair<std::pair<QString, QString>, ModelCost>> models;
    QHash<std::pair<QString, QString>, int> index;  // filled once models outgrow kScan
    std::size_t last = 0;

    std::size_t modelOf(const QString &provider, const QString &model)
    {
        const auto matches = [&](std::size_t i) {
            return same(models[i].first.first, provider) && same(models[i].first.second, model);
        };
        // Consecutive records mostly share a model.
        if (last < models.size() && matches(last))
            return last;
        if (models.size() <= kScan) {
            for (std::size_t i = 0; i < models.size(); ++i)
                if (matches(i))
                    return i;
        } else if (const auto found = index.constFind({provider, model}); found != index.cend()) {
            return std::size_t(*found);
        }
        models.push_back({{provider, model}, ModelCost{}});
        if (models.size() > kScan) {
            if (index.isEmpty())
                for (std::size_t i = 0; i < models.size(); ++i)
                    index.insert(models[i].first, int(i));
            else
                index.insert(models.back().first, int(models.size() - 1));
        }
        return models.size() - 1;
    }

    void add(const VantrelEntry &e)
    {
        cost = Saturating::add(cost, e.cost);
        input = Saturating::add(input, e.inputTokens);
        output = Saturating::add(output, e.outputTokens);
        ++records;
        last = modelOf(e.provider, e.model);
        ModelCost &m = models[last].second;
        m.costUSD = Saturating::add(m.costUSD, e.cost);
        ++m.records;
    }

    void add(const EntryList::Sum &s, const QString &provider, const QString &model)
    {
        cost = Saturating::add(cost, s.cost);
        input = Saturating::add(input, s.inputTokens);
        output = Saturating::add(output, s.outputTokens);
        records = Saturating::add(records, s.records);
        last = modelOf(provider, model);
        ModelCost &m = models[last].second;
        m.costUSD = Saturating::add(m.costUSD, s.cost);
        m.records = Saturating::add(m.records, s.records);
    }
};

} // namespace

QString modelName(const QString &provider, const QString &model)
{
    if (provider.isEmpty())
        return model;
    if (model.isEmpty())
        return provider;
    return provider + u'/' + model;
}

std::vector<Instant> dayStarts(Instant now, int days)
{
    days = std::clamp(days, kMinDays, kMaxDays);
    std::vector<Instant> starts(std::size_t(days), 0.0);
    Instant start = LocalCalendar::startOfDay(now);
    for (int i = days - 1; i >= 0; --i) {
        starts[std::size_t(i)] = start;
        // A second before a day's first moment lies in the day before.
        if (i > 0)
            start = LocalCalendar::startOfDay(start - 1.0);
    }
    return starts;
}

struct Grouping::State {
    Instant now = 0;
    std::vector<Instant> starts;
    std::vector<Bucket> buckets;

    // e's activity lies within the days, at or before now.
    void addInRange(const VantrelEntry &e)
    {
        // The last day whose start is at or before the record's activity;
        // an undated record is shown with the time of reading.
        const auto after = std::upper_bound(starts.begin(), starts.end(), e.lastActivity);
        buckets[std::size_t(after - starts.begin()) - 1].add(e);
    }
};

Grouping::Grouping(Instant now, int days)
    : m_state(std::make_unique<State>())
{
    m_state->now = now;
    m_state->starts = dayStarts(now, days);
    m_state->buckets.resize(m_state->starts.size());
}

Grouping::~Grouping() = default;

void Grouping::add(const VantrelEntry &e)
{
    // The range of EntryList::forEachActiveBetween, which group reads.
    if (std::isfinite(m_state->now) && e.lastActivity >= m_state->starts.front() && e.lastActivity <= m_state->now)
        m_state->addInRange(e);
}

std::vector<Day> group(const EntryList &entries, Instant now, int days, double dailyBudgetUSD)
{
    Grouping grouping(now, days);
    Grouping::State &state = *grouping.m_state;
    if (std::isfinite(now)) {
        const std::vector<Instant> &starts = state.starts;
        entries.forEachActiveBetween(starts.front(), now, [&](const VantrelEntry &e) { state.addInRange(e); });
        // Folded records, by the start of their slice: a slice never straddles
        // a local day's start.
        entries.forEachSumBetween(starts.front(), now, [&](const EntryList::Sum &s, const QString &provider, const QString &model) {
            const auto after = std::upper_bound(starts.begin(), starts.end(), FoldRule::sliceStart(s.slice));
            state.buckets[std::size_t(after - starts.begin()) - 1].add(s, provider, model);
        });
    }
    return grouping.days(dailyBudgetUSD);
}

std::vector<Day> Grouping::days(double dailyBudgetUSD)
{
    const std::vector<Instant> &starts = m_state->starts;
    std::vector<Bucket> &buckets = m_state->buckets;
    std::vector<Day> out;
    out.reserve(starts.size());
    for (std::size_t i = starts.size(); i-- > 0;) {
        Bucket &b = buckets[i];
        Day d;
        d.start = starts[i];
        d.date = LocalCalendar::dateOf(starts[i]);
        d.costUSD = b.cost;
        d.inputTokens = b.input;
        d.outputTokens = b.output;
        d.records = b.records;
        d.budgetShare = dailyBudgetUSD > 0 ? Saturating::divide(b.cost, dailyBudgetUSD) : 0.0;
        d.models.reserve(b.models.size());
        for (auto &[key, cost] : b.models) {
            cost.model = modelName(key.first, key.second);
            d.models.push_back(std::move(cost));
        }
        std::sort(d.models.begin(), d.models.end(), [](const ModelCost &a, const ModelCost &b) {
            if (a.costUSD != b.costUSD)
                return a.costUSD > b.costUSD;
            return a.model < b.model;
        });
        if (!d.models.empty())
            d.topModel = d.models.front().model;
        out.push_back(std::move(d));
    }
    return out;
}

Totals totals(const std::vector<Day> &days)
{
    Totals t;
    for (const Day &d : days) {
        t.costUSD = Saturating::add(t.costUSD, d.costUSD);
        t.inputTokens = Saturating::add(t.inputTokens, d.inputTokens);
        t.outputTokens = Saturating::add(t.outputTokens, d.outputTokens);
        t.records = Saturating::add(t.records, d.records);
    }
    return t;
}

} // namespace UsageHistory
