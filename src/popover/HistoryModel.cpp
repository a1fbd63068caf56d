#include "HistoryModel.h"

#include "UsageFormat.h"

#include <UsageBreakdown.h>
#include <UsageState.h>

#include <QCoreApplication>
#include <QHash>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A day's tooltip names this many of its costliest sessions.
constexpr std::size_t kSessionsShown = 3;

// The tooltip lines on the costliest sessions of today and yesterday, the
// days whose records the program holds whole, by each day's first moment. A
// day any of whose records the list holds only as sums gets no lines (its
// sessions would be a guess), nor does a day without any session.
QHash<qint64, QString> sessionLines(const EntryList &entries, Instant now)
{
    QHash<qint64, QString> lines;
    const std::vector<Instant> starts = UsageHistory::dayStarts(now, 2);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const Instant from = starts[i];
        const Instant to = i + 1 < starts.size() ? std::nextafter(starts[i + 1], -std::numeric_limits<double>::infinity()) : now;
        bool folded = false;
        entries.forEachSumBetween(from, to, [&](const EntryList::Sum &, const QString &, const QString &) { folded = true; });
        if (folded)
            continue;
        UsageBreakdown::Grouping sessions(UsageBreakdown::By::session, from, to);
        entries.forEachActiveBetween(from, to, [&](const VantrelEntry &e) { sessions.add(e); });
        QString text;
        std::size_t shown = 0;
        for (const UsageBreakdown::Row &row : sessions.rows()) {
            // Records without a session say nothing about sessions.
            if (row.key == UsageBreakdown::kNone || shown == kSessionsShown)
                continue;
            text += u'\n' + row.key + QStringLiteral("  ") + UsageFormat::dollars(row.costUSD);
            ++shown;
        }
        if (shown > 0)
            lines.insert(qint64(from), u'\n' + QCoreApplication::translate("HistoryModel", "Costliest sessions:") + text);
    }
    return lines;
}

} // namespace

HistoryModel::HistoryModel(Sources sources, QObject *parent)
    : QObject(parent), m_sources(std::move(sources))
{
    m_link->model = this;
}

HistoryModel::~HistoryModel()
{
    std::lock_guard lock(m_link->mutex);
    m_link->model = nullptr;
}

void HistoryModel::setDays(int days)
{
    days = std::clamp(days, UsageHistory::kMinDays, UsageHistory::kMaxDays);
    if (days == m_days)
        return;
    m_days = days;
    Q_EMIT daysChanged();
    refresh();
}

QString HistoryModel::stateName(double budgetShare, bool hasLimit)
{
    AppUsage day;
    day.hasLimit = hasLimit;
    day.isActive = true;  // a past day is judged by its share alone
    day.percentUsed = hasLimit ? std::min(budgetShare, 1.0) : 0.0;
    return usageStateName(usageState(day));
}

void HistoryModel::refresh()
{
    const int generation = ++m_link->generation;
    const Instant now = m_sources.clock();
    const double budget = m_sources.budgetUSD ? m_sources.budgetUSD() : 0.0;
    if (!m_sources.ownQuery) {
        show(m_sources.heldEntries(), now, budget);
        return;
    }
    const Instant from = UsageHistory::dayStarts(now, m_days).front();
    QThreadPool::globalInstance()->start([this, query = m_sources.ownQuery, link = m_link, from, now, budget, generation] {
        std::optional<EntryList> own = query(from);
        std::lock_guard lock(link->mutex);
        if (!link->model)
            return;  // the model is gone
        // Posted while the model exists; runs only while it still does.
        QMetaObject::invokeMethod(
            link->model,
            [this, own = std::move(own), now, budget, generation] {
                if (m_link->generation == generation)  // else a later refresh has begun
                    show(own ? *own : m_sources.heldEntries(), now, budget);
            },
            Qt::QueuedConnection);
    });
}

void HistoryModel::show(const EntryList &entries, Instant now, double budget)
{
    const std::vector<UsageHistory::Day> days = UsageHistory::group(entries, now, m_days, budget);
    const bool limit = budget > 0;
    const QString dash = QStringLiteral("\u2014");
    const QHash<qint64, QString> sessions = sessionLines(entries, now);
    double highest = 0;
    QVariantList rows;
    rows.reserve(qsizetype(days.size()));
    for (const UsageHistory::Day &d : days) {
        highest = std::max(highest, d.costUSD);
        const QString cost = UsageFormat::dollars(d.costUSD);
        const QString share = limit ? UsageFormat::wholePercent(d.budgetShare) : dash;
        QString tooltip = d.date.toString(Qt::ISODate) + u'\n' + cost
            + (limit ? QStringLiteral(" \u00b7 %1 of the budget").arg(share) : QString()) + u'\n'
            + QStringLiteral("%1 input \u00b7 %2 output tokens \u00b7 %3 records").arg(d.inputTokens).arg(d.outputTokens).arg(d.records);
        QVariantList models;
        for (const UsageHistory::ModelCost &m : d.models) {
            const QString name = m.model.isEmpty() ? QStringLiteral("unknown model") : m.model;
            models.append(QVariantMap{{QStringLiteral("model"), name},
                                      {QStringLiteral("costUSD"), m.costUSD},
                                      {QStringLiteral("records"), m.records},
                                      {QStringLiteral("costText"), UsageFormat::dollars(m.costUSD)}});
            tooltip += u'\n' + name + QStringLiteral("  ") + UsageFormat::dollars(m.costUSD);
        }
        tooltip += sessions.value(qint64(d.start));
        rows.append(QVariantMap{
            {QStringLiteral("date"), d.date.toString(Qt::ISODate)},
            {QStringLiteral("costUSD"), d.costUSD},
            {QStringLiteral("inputTokens"), d.inputTokens},
            {QStringLiteral("outputTokens"), d.outputTokens},
            {QStringLiteral("records"), d.records},
            {QStringLiteral("topModel"), d.topModel},
            {QStringLiteral("budgetShare"), d.budgetShare},
            {QStringLiteral("state"), stateName(d.budgetShare, limit)},
            {QStringLiteral("costText"), cost},
            {QStringLiteral("inputText"), QString::number(d.inputTokens)},
            {QStringLiteral("outputText"), QString::number(d.outputTokens)},
            {QStringLiteral("recordsText"), QString::number(d.records)},
            {QStringLiteral("shareText"), share},
            {QStringLiteral("tooltip"), tooltip},
            {QStringLiteral("models"), models},
        });
    }
    const UsageHistory::Totals t = UsageHistory::totals(days);
    m_rows = std::move(rows);
    m_budget = budget;
    const double top = std::max(highest, limit ? budget : 0.0) * 1.1;
    m_scale = top > 0 && std::isfinite(top) ? top : (highest > 0 ? highest : 1.0);
    m_totalText = QStringLiteral("%1 in %2 days \u00b7 %3 records").arg(UsageFormat::dollars(t.costUSD)).arg(days.size()).arg(t.records);
    Q_EMIT rowsChanged();
}
