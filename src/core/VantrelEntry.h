#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Seconds since the Unix epoch, with sub-second precision. Entries and usages
// compare instants by value, never by text.
using Instant = double;

// Where an entry's cost comes from: the database row's own cost (above 0),
// the user's price file, the built-in table, or the default price when
// neither names the model.
enum class PriceSource : quint8 { stored, user, builtin, defaultPrice };

// The name a consumer sees: "stored", "user", "builtin" or "default".
inline const char *priceSourceName(PriceSource s)
{
    switch (s) {
    case PriceSource::stored: return "stored";
    case PriceSource::user: return "user";
    case PriceSource::builtin: return "builtin";
    case PriceSource::defaultPrice: return "default";
    }
    return "default";
}

// The key a model's price is found by: "provider/model", or the model alone
// when the provider is empty.
inline QString priceKeyOf(const QString &provider, const QString &model)
{
    return provider.isEmpty() ? model : provider + QLatin1Char('/') + model;
}

// One usage record read from the agent's data directory, as the readers
// make it and the consumers see it. Lists keep records packed (see
// EntryList::Chunk) and hand out entries made from them.
struct VantrelEntry {
    QString provider;               // as recorded; may be empty
    QString model;                  // as recorded; may be empty
    Instant timestamp = 0;          // when the record began
    Instant lastActivity = 0;       // when it was last active
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    double cost = 0;                // US dollars, stored or estimated by the reader
    std::optional<QString> sessionID;
    // The database's project_id; empty on the other layouts, which name none.
    QString projectID;
    // Set by the readers (default: the table).
    PriceSource priceSource = PriceSource::builtin;

    // The key the price tables are searched with (see priceKeyOf).
    QString priceKey() const;

    friend bool operator==(const VantrelEntry &, const VantrelEntry &) = default;
};

inline QString VantrelEntry::priceKey() const
{
    return priceKeyOf(provider, model);
}

// The entry as a read dated at readAt shows a record whose time did not
// parse: both its times are the time of reading. Every reader and list that
// keeps such a record undated applies this rule, and only this one.
inline VantrelEntry datedAtReading(VantrelEntry e, Instant readAt)
{
    e.timestamp = e.lastActivity = readAt;
    return e;
}

// Entries are made by the million (a full read's plain list, a visit): a new
// member must not grow this silently.
static_assert(sizeof(void *) != 8 || sizeof(VantrelEntry) <= 152, "VantrelEntry grew");
