#pragma once

#include "CommandLine.h"

// The one-shot modes and the status bar mode: --print and --follow, --entries,
// --prices, --history, --breakdown, --help and --version, each given the
// request the command line was read into (see CommandLine.h). Needs no
// display and no session bus, and writes nothing but its output: standard
// output carries only the requested text (clean JSON in the JSON modes),
// diagnostics go to standard error.
namespace Cli {

// Runs the request's command (any but the desktop program) and returns the
// exit status: 0 done, 1 the output could not be written.
int run(const CommandLine::Request &request, int argc, char *argv[]);

} // namespace Cli
