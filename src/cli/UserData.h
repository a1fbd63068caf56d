#pragma once

#include <VantrelEntry.h>

#include <memory>
#include <optional>

#include <QString>

class FileWatcher;
class SettingsSource;
class VantrelDataSource;

// What every mode reads of the user running the program, made in one place
// each: the agent's data and the daily budget.
namespace UserData {

// The agent's data in the user's home, priced with the user's price file;
// the SQLite failure lines go to standard error.
// oneShotAt: a read done once, every record judged at this one instant (so
// that records dated at the time of reading count as "now" for the
// calculation too). Nothing: a resident reader (the tray, --follow), which
// keeps the last two days' records whole between refreshes.
std::shared_ptr<VantrelDataSource> dataSource(std::optional<Instant> oneShotAt);

// The folder a resident reader's watcher watches.
QString dataDirectory();

// The daily budget for this run: --budget when given, else the stored one
// (by the settings store's load rule, which gives the default where none is
// stored), read without writing or registering anything. With followWith
// the stored budget is followed as the settings file changes, through that
// watcher (which must outlive the source).
std::unique_ptr<SettingsSource> budget(std::optional<double> givenUSD, FileWatcher *followWith = nullptr);

} // namespace UserData
