#pragma once

#include <VantrelEntry.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <vector>

#include <string>
#include <string_view>

// What the commands of the command line share: arguments and the agent's
// text made safe for a terminal, writing the result. (Their
// JSON text comes from JsonText, their figures' texts from core's StatusText.)
namespace CliSupport {

// An argument as it may be shown on a terminal: control bytes become "?".
std::string printable(std::string_view arg);

// Rows of cells (the same number in each) as a text table: each column as
// wide as its widest cell, two blanks apart, aligned left where leftAligned
// says so (texts) and right elsewhere (figures); no line ends in a blank.
QString alignedTable(const std::vector<QStringList> &rows, const std::function<bool(std::size_t column)> &leftAligned);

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
