/*
 * Groups usage records by a chosen key and totals cost, tokens and count per key. parseBy picks
 * the kind of key, Grouping::add takes the records one at a time, and rows() works out shares and
 * order on a copy, so more records can be added afterwards.
 */
#include "UsageBreakdown.h"

#include "Saturating.h"
#include "UsageHistory.h"

#include <algorithm>
#include <cmath>

namespace UsageBreakdown {

std::optional<By> parseBy(std::string_view name)
{
    if (name == "model")
        return By::model;
    if (name == "session")
        return By::session;
    if (name == "project")
        return By::project;
    return std::nullopt;
}

QString keyOf(const VantrelEntry &e, By by)
{
    QString key;
    switch (by) {
    case By::model: key = UsageHistory::modelName(e.provider, e.model); break;
    case By::session: key = e.sessionID.value_or(QString()); break;
    case By::project: key = e.projectID; break;
    }
    return key.isEmpty() ? kNone : key;
}

Grouping::Grouping(By by, Instant from, Instant to)
    : m_by(by), m_from(from), m_to(to)
{
}

void Grouping::add(const VantrelEntry &e)
{
    // Negated so that a NaN lastActivity, which fails both comparisons, is left out.
    if (!(e.lastActivity >= m_from && e.lastActivity <= m_to))
        return;
    const QString key = keyOf(e, m_by);
    auto it = m_index.constFind(key);
    if (it == m_index.cend()) {
        // The index holds positions, not pointers, because push_back may move the rows. The size
        // is read before the push, so the third new key gets 2.
        it = m_index.insert(key, qsizetype(m_rows.size()));
        m_rows.push_back(Row{key});
    }
    Row &row = m_rows[std::size_t(*it)];
    row.costUSD = Saturating::add(row.costUSD, e.cost);
    row.inputTokens = Saturating::add(row.inputTokens, e.inputTokens);
    row.outputTokens = Saturating::add(row.outputTokens, e.outputTokens);
    row.records = Saturating::add(row.records, qint64(1));
}

std::vector<Row> Grouping::rows() const
{
    std::vector<Row> rows = m_rows;
    double total = 0;
    for (const Row &r : rows)
        total = Saturating::add(total, r.costUSD);
    for (Row &r : rows)
        r.share = total > 0 ? r.costUSD / total : 0.0;
    // Saturating::add keeps the costs finite, so no NaN upsets the ordering, and keys are unique,
    // so no two rows tie completely.
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (a.costUSD != b.costUSD)
            return a.costUSD > b.costUSD;
        return a.key < b.key;
    });
    return rows;
}

} // namespace UsageBreakdown
