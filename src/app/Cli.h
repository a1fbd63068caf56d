#pragma once

#include <optional>

// The command line: --print and --follow [--format FORMAT | --json]
// [--budget USD], --entries, --help and --version, and --history (handed
// whole to HistoryCommand). Needs no display and no session bus, and writes
// nothing but its output: standard output carries only the requested text
// (clean JSON in the JSON modes), diagnostics go to standard error.
namespace Cli {

// Runs the one-shot mode the arguments ask for and returns the exit status
// (0 done, 1 the output could not be written, 2 bad arguments); returns
// nothing when the arguments ask for none of these, so that the desktop
// program (and Qt's own options) get them.
std::optional<int> runIfRequested(int argc, char *argv[]);

// The daily budget the user stored in the settings, read without changing
// anything. Nothing for now: the one-shot modes then use --budget or 20.0.
std::optional<double> storedBudget();

} // namespace Cli
