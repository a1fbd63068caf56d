#pragma once

#include <QString>

#include <string>

// The command line's text helpers, shared by its commands: JSON values that
// are always one line and safe on a terminal, and agent or user text shown
// as plain terminal text.
namespace Cli::Text {

// The shortest text that reads back as v; null for NaN and infinities.
void appendNumber(std::string &out, double v);
// A JSON string; control characters and U+2028/U+2029 escaped.
void appendString(std::string &out, const QString &s);
// "key": preceded by a comma unless first.
void appendKey(std::string &out, const char *key, bool first = false);
// Control characters become U+FFFD.
QString terminalText(QString s);
// Writes text to standard output; 0, or 1 with a line on standard error when
// it could not be written whole.
int finish(const std::string &text);

} // namespace Cli::Text
