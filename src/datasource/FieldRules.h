#pragma once

#include "StrictJson.h"

#include <QString>
#include <QtGlobal>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// The rules by which every reader takes a field from a record. Where several
// keys are listed they are tried in order, and the first whose value passes
// the rule wins; a key holding a value of the wrong type counts as absent.
namespace FieldRules {

using Keys = std::initializer_list<std::string_view>;

// The UTF-8 text of the first key holding a JSON string, else nullptr: the
// rule of textField and optionalTextField before a QString is made.
const std::string *stringField(const StrictJson::Object &o, Keys keys);
// The rules for one member (nullptr: absent), for a reader that finds its
// members itself: the fields below take the first of their keys for which
// these give something.
const std::string *asString(const StrictJson::Value *v);
std::optional<qint64> asInteger(const StrictJson::Value *v);
// A JSON string's text, else "".
QString textField(const StrictJson::Object &o, Keys keys);
// A JSON string's text, else nothing.
std::optional<QString> optionalTextField(const StrictJson::Object &o, Keys keys);
// A JSON number whose value is a whole number that fits a signed 64-bit
// integer, read exactly from the number's text (12, 12.0 and 1.2e1 give 12;
// 12.5 and 9223372036854775808 do not pass); else 0.
qint64 integerField(const StrictJson::Object &o, Keys keys);
// Any JSON number as a double (beyond 64 bits too), else 0.0. A number
// beyond the double range (1e400, +-inf as a double) does not pass.
double decimalField(const StrictJson::Object &o, Keys keys);
// The time keys of the database rows: a whole number as it is (exactly, from
// its text), any other number truncated toward zero (1.9 -> 1, -1.9 -> -1);
// a number at or beyond +-2^63 (1e19, 1e400) clamps to the nearest end of
// the 64-bit range rather than overflowing. Anything else, or a missing key,
// gives nothing.
std::optional<qint64> truncatedInteger(const StrictJson::Object &o, std::string_view key);

} // namespace FieldRules
