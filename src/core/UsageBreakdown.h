#pragma once

#include <VantrelEntry.h>

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <string_view>
#include <vector>

// Where the money went over a period: the records split by model, session or
// project, one row per key, costliest first (ties by key). Fed one record at
// a time, so a caller streaming a long period holds one row per key, never
// the records. A pure value: safe on any thread, one thread at a time.
namespace UsageBreakdown {

enum class By { model, session, project };

// "model", "session" or "project"; nothing for any other name.
std::optional<By> parseBy(std::string_view name);

// The key a record counts under: "provider/model" as the history names
// models, the session identifier, the database's project; kNone where the
// record has none (an empty text counts as none).
inline const QString kNone = QStringLiteral("(none)");
QString keyOf(const VantrelEntry &e, By by);

struct Row {
    QString key;
    double costUSD = 0;
    qint64 inputTokens = 0;  // sums stop at the 64-bit limit
    qint64 outputTokens = 0;
    qint64 records = 0;
    double share = 0;  // of the period's cost; 0 when the period cost nothing

    friend bool operator==(const Row &, const Row &) = default;
};

class Grouping {
public:
    // Counts the records last active within from..to (both included).
    Grouping(By by, Instant from, Instant to);

    void add(const VantrelEntry &e);
    // Costliest first, ties by key; the shares filled in.
    std::vector<Row> rows() const;

private:
    By m_by;
    Instant m_from, m_to;
    std::vector<Row> m_rows;
    QHash<QString, qsizetype> m_index;
};

} // namespace UsageBreakdown
