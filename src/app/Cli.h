#pragma once

#include <optional>

namespace Cli {
// Runs --print, --entries, --help or --version and returns the exit status;
// returns nothing when the arguments ask for the desktop program instead.
std::optional<int> runIfRequested(int argc, char *argv[]);
}
