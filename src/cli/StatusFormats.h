#pragma once

#include <AppUsage.h>
#include <DataSourceStatus.h>
#include <StatusText.h>  // plainText

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The one-line renderings of today's usage that --print and --follow write:
// plain text for a terminal, a JSON object for scripts, and the line formats
// of three status bars. Each rendering is one line ending in a line feed, and
// the agent's texts (provider, model) can never change what the consumer's
// markup does: they are escaped for Pango (waybar), kept from opening a
// polybar tag, JSON-escaped in the JSON lines, and their control characters
// never reach a terminal or a bar.
enum class StatusFormat { text, json, waybar, i3blocks, polybar };

// What a rendering shows.
struct StatusSnapshot {
    AppUsage usage;
    double budgetUSD = 0;  // the budget the usage was calculated against
    QString dataSource;    // "SQLite", "JSON", "Logs" or "noData"
};

// The data source's name as the snapshot carries it: the detected layout,
// or "noData".
QString statusSourceName(const DataSourceStatus &status);

// The line for a snapshot, its line feed included:
//  text      " Vantrel 42% · $8.40 today · $4.20/h · resets in 3h 5m · anthropic/model · active",
//            the pace only while there is one, and " · estimated" when
//            records were priced at the default
//  json      every figure as one object, the pace as burnRateUSDPerHour (0
//            without one) and budgetReachedAt (RFC 3339 local time with its
//            offset, or null)
//  waybar    {"text","alt","class","percentage","tooltip"} for a custom module
//            with "return-type": "json"; text and tooltip are Pango markup;
//            the tooltip carries the pace line
//  i3blocks  {"full_text","short_text","color"} for format=json
//  polybar   the text line without its leading blank in %{F#rrggbb}…%{F-}
std::string renderStatus(StatusFormat format, const StatusSnapshot &snapshot);
