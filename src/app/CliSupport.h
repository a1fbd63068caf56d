#pragma once

#include <VantrelEntry.h>

#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the commands of the command line share: argument checks, the agent's
// text made safe for a terminal, writing the result. (Their
// JSON text comes from JsonText, their figures' texts from core's StatusText.)
namespace CliSupport {

// An argument as it may be shown on a terminal: control bytes become "?".
std::string printable(std::string_view arg);
// A finite amount in US dollars, the whole argument; nothing otherwise.
std::optional<double> parseBudget(std::string_view text);

// The value of `--name value` or `--name=value` at args[i]; advances i past
// it. Nothing when the value is missing.
std::optional<std::string_view> optionValue(const std::vector<std::string_view> &args, std::size_t &i,
                                            std::string_view name);
// A whole number of local days from 1 to 366, the whole argument; nothing
// otherwise.
std::optional<int> parseDays(std::string_view text);
// The one line for a --days value parseDays refused (or a missing one).
std::string daysError(std::optional<std::string_view> value);

// A CSV text field (RFC 4180): always quoted, quotes doubled, control
// characters replaced (one record per line), and a leading =, +, - or @ put
// behind a single quote so that a spreadsheet shows the text instead of
// running a formula.
void appendCsvText(std::string &out, const QString &text);

// The agent's text on a terminal: plain text, so control characters (which
// could steer the terminal) become U+FFFD (see plainText).
QString terminalText(QString s);

// One line on standard error.
void writeDiagnostic(std::string_view line);
// Writes text to standard output; false when it could not be written whole
// (a full disk, a closed pipe), so that the exit status tells.
bool writeOutput(const std::string &text);
// Writes text and gives the exit status: 0, or 1 with a diagnostic.
int finish(const std::string &text);
// The diagnostic and exit status of output that could not be written.
int outputFailed();

} // namespace CliSupport
