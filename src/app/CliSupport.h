#pragma once

#include <VantrelEntry.h>

#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>

// What the one-shot commands share: argument checks, the JSON text they
// write, the agent's text made safe for a terminal, and writing the result.
namespace CliSupport {

// The daily budget of a run without --budget and without a stored one.
inline constexpr double kDefaultBudget = 20.0;

// An argument as it may be shown on a terminal: control bytes become "?".
std::string printable(std::string_view arg);
// A finite amount in US dollars, the whole argument; nothing otherwise.
std::optional<double> parseBudget(std::string_view text);

// JSON text: a number in its shortest round-trip form (null for an infinity
// or NaN, which JSON lacks), an integer, a string with every control
// character escaped (one line, safe on a terminal), and `"key":` with the
// comma that separates it from the member before unless first.
void appendNumber(std::string &out, double v);
void appendInteger(std::string &out, qint64 v);
void appendString(std::string &out, const QString &s);
void appendKey(std::string &out, const char *key, bool first = false);

// The agent's text on a terminal: plain text, so control characters (which
// could steer the terminal) become U+FFFD.
QString terminalText(QString s);

// A share of the budget as whole percent: truncated, clamped to a million
// percent either way, 0 for NaN.
qint64 wholePercent(double fraction);
// "$1.23": two decimals, rounded as printf rounds.
QString dollars(double amount);

// One line on standard error.
void writeDiagnostic(std::string_view line);
// Writes text to standard output; false when it could not be written whole
// (a full disk, a closed pipe), so that the exit status tells.
bool writeOutput(const std::string &text);
// Writes text and gives the exit status: 0, or 1 with a diagnostic.
int finish(const std::string &text);

Instant wallClock();

} // namespace CliSupport
