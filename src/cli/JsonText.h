#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

// Writing JSON text into a std::string, for the command line's outputs.
// Numbers keep every bit (shortest round-trip form); strings come out on one
// line and safe on a terminal.
namespace JsonText {

// The shortest text that reads back as v; null for an infinity or NaN (JSON
// has neither).
void appendNumber(std::string &out, double v);
void appendInteger(std::string &out, qint64 v);
// A JSON string. Control characters (C0, DEL, C1) and the two Unicode line
// separators are escaped, so the output is one line and safe on a terminal.
void appendString(std::string &out, const QString &s);
// `"key":`, preceded by a comma unless it is the object's first member.
void appendKey(std::string &out, const char *key, bool first = false);

} // namespace JsonText
