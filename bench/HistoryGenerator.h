#pragma once

#include <VantrelEntry.h>

#include <QString>

#include <cstdint>

// Writes synthetic agent histories below <home>/.local/share/vantrel, shaped
// like what the agent leaves after long use. Records are spread over the
// last `days` days, so most of them lie before today.
namespace HistoryGenerator {

// count message files in subdirectories of 100, about 1 KB each.
void writeMessageFiles(const QString &home, int count, Instant now, int days = 365);
// Log files of about 64 MB each until totalBytes are written; lines of
// about 340 bytes, in time order across the logs, as the agent appends them.
void writeLogs(const QString &home, std::int64_t totalBytes, Instant now, int days = 365);
// A database with a session table of rows sessions, all in the last 48 hours.
void writeDatabase(const QString &home, int rows, Instant now);

} // namespace HistoryGenerator
