#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Seconds since the Unix epoch, with sub-second precision. Entries and usages
// compare instants by value, never by text.
using Instant = double;

// One usage record read from the agent's data directory.
struct VantrelEntry {
    QString provider;               // as recorded; may be empty
    QString model;                  // as recorded; may be empty
    Instant timestamp = 0;          // when the record began
    Instant lastActivity = 0;       // when it was last active
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    double cost = 0;                // US dollars, stored or estimated by the reader
    std::optional<QString> sessionID;

    friend bool operator==(const VantrelEntry &, const VantrelEntry &) = default;
};
