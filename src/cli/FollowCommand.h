#pragma once

#include "StatusFormats.h"

#include <optional>

// meterlark --follow: the status bar mode. Runs the tray program's engine,
// watcher and incremental readers inside a QCoreApplication (no display, no
// session bus) and writes one line in the given format at start and each
// time the line would read differently: after a refresh (a debounced change
// below the agent's data directory, the 60-second timer, a change of the
// stored budget) and when the minute shown in the reset countdown turns.
// Each line is flushed at once; nothing but those lines goes to standard
// output.
//
// While nothing changes it only waits in the event loop: the watcher's
// notifications, the engine's coarse timer and one timer for the countdown's
// next minute.
//
// Ends with status 0, silently, on SIGTERM, SIGINT and SIGPIPE and when the
// reading end of standard output closes (the bar went away; noticed at once
// for a pipe, at the next line otherwise); with 1 and a message when a line
// cannot be written for another reason.
namespace FollowCommand {

// budgetUSD: the budget for this run; nothing: the stored budget, followed
// as the settings file changes.
int run(int argc, char *argv[], StatusFormat format, std::optional<double> budgetUSD);

} // namespace FollowCommand
