#pragma once

#include "CommandLine.h"

// The one-shot `meterlark --prices [--format
// text|json]`: the effective price table (the user's price file over the
// built-in table), sorted by key, each row with its input and output price
// in US dollars per 1,000,000 tokens and its source (user or builtin), then
// the default price. The file's problems go to standard error, one line each;
// they never change the exit status.
namespace PricesCommand {

// Writes the table in the format (text or json) and returns the exit status:
// 0 done, 1 the output could not be written.
int run(CommandLine::TableFormat format);

} // namespace PricesCommand
