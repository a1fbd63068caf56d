#pragma once

#include <QString>

#include <optional>

// The one-shot `meterlark --prices [--format
// text|json]`: the effective price table (the user's price file over the
// built-in table), sorted by key, each row with its input and output price
// in US dollars per 1,000,000 tokens and its source (user or builtin), then
// the default price. The file's problems go to standard error, one line each;
// they never change the exit status.
namespace PricesCommand {

// Runs --prices when the arguments hold it and returns the exit status (0
// done, 1 the output could not be written, 2 bad arguments); nothing when
// they do not.
std::optional<int> runIfRequested(int argc, char *argv[]);

} // namespace PricesCommand
