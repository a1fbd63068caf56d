#include "FieldRules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace FieldRules {

namespace {

using StrictJson::Value;

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The exact integer a JSON number's text denotes, when it is a whole number
// within the signed 64-bit range. Works on the decimal digits, never through
// a double, so 9007199254740993 stays exact and 12.5 or 1e19 are refused.
// The text is a valid JSON number (the parser checked it).
std::optional<qint64> exactInteger(std::string_view t)
{
    // Most counts are plain digits that fit at once: 18 digits stay below
    // 10^18 < 2^63. (A valid number starting with 0 is 0 itself or has a
    // fraction or exponent, so digits alone are its value.)
    if (!t.empty() && t.size() <= 18 && std::all_of(t.begin(), t.end(), isDigit)) {
        qint64 value = 0;
        for (char c : t)
            value = value * 10 + (c - '0');
        return value;
    }
    std::size_t i = 0;
    const bool negative = !t.empty() && t[0] == '-';
    if (negative)
        ++i;

    // The significant digits, integer part then fraction, as one run.
    std::string_view intPart, fracPart;
    const std::size_t intStart = i;
    while (i < t.size() && isDigit(t[i]))
        ++i;
    intPart = t.substr(intStart, i - intStart);
    if (i < t.size() && t[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < t.size() && isDigit(t[i]))
            ++i;
        fracPart = t.substr(fracStart, i - fracStart);
    }

    // The exponent, saturated: anything beyond a billion in either direction
    // decides the outcome the same way and cannot overflow below.
    constexpr std::int64_t kExponentCap = 1'000'000'000;
    std::int64_t exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            expNegative = t[i++] == '-';
        for (; i < t.size() && isDigit(t[i]); ++i) {
            if (exponent < kExponentCap)
                exponent = exponent * 10 + (t[i] - '0');
        }
        if (expNegative)
            exponent = -exponent;
    }

    // digits = intPart + fracPart without leading and trailing zeros; the
    // value is digits x 10^scale.
    std::string digits;
    digits.reserve(intPart.size() + fracPart.size());
    digits.append(intPart).append(fracPart);
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return 0;  // zero, whatever its sign or exponent
    const std::size_t last = digits.find_last_not_of('0');
    const std::int64_t trailingZeros = std::int64_t(digits.size() - 1 - last);
    std::string_view significant(digits.data() + first, last + 1 - first);
    if (significant.size() > 19)
        return std::nullopt;  // more than 19 significant digits never fit
    const std::int64_t scale = exponent - std::int64_t(fracPart.size()) + trailingZeros;
    if (scale < 0)
        return std::nullopt;  // a fractional part remains
    if (std::int64_t(significant.size()) + scale > 19)
        return std::nullopt;  // at least 10^19, beyond 64 bits

    std::uint64_t magnitude = 0;  // at most 19 digits: below 2^64
    for (char c : significant)
        magnitude = magnitude * 10 + std::uint64_t(c - '0');
    for (std::int64_t k = 0; k < scale; ++k)
        magnitude *= 10;

    constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<qint64>::max());
    if (!negative) {
        if (magnitude > kMax)
            return std::nullopt;
        return qint64(magnitude);
    }
    if (magnitude > kMax + 1)
        return std::nullopt;
    if (magnitude == kMax + 1)
        return std::numeric_limits<qint64>::min();
    return -qint64(magnitude);
}

} // namespace

QString textField(const StrictJson::Object &o, Keys keys)
{
    return optionalTextField(o, keys).value_or(QString());
}

const std::string *asString(const Value *v)
{
    return v && v->type == Value::Type::string ? &v->text : nullptr;
}

std::optional<qint64> asInteger(const Value *v)
{
    if (!v || v->type != Value::Type::number)
        return std::nullopt;
    return exactInteger(v->text);
}

const std::string *stringField(const StrictJson::Object &o, Keys keys)
{
    for (std::string_view key : keys) {
        if (const std::string *text = asString(o.find(key)))
            return text;
    }
    return nullptr;
}

std::optional<QString> optionalTextField(const StrictJson::Object &o, Keys keys)
{
    const std::string *text = stringField(o, keys);
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text->data(), qsizetype(text->size()));
}

qint64 integerField(const StrictJson::Object &o, Keys keys)
{
    for (std::string_view key : keys) {
        if (const auto n = asInteger(o.find(key)))
            return *n;
    }
    return 0;
}

double decimalField(const StrictJson::Object &o, Keys keys)
{
    for (std::string_view key : keys) {
        const Value *v = o.find(key);
        // A number beyond the double range (1e400) would be an infinite cost
        // or count; it does not pass, like a value of the wrong type.
        if (v && v->type == Value::Type::number && std::isfinite(v->number))
            return v->number;
    }
    return 0.0;
}

std::optional<qint64> truncatedInteger(const StrictJson::Object &o, std::string_view key)
{
    const Value *v = o.find(key);
    if (!v || v->type != Value::Type::number)
        return std::nullopt;
    if (const auto n = asInteger(v))
        return *n;
    // Not an exact 64-bit integer: a fraction, or a magnitude of 2^63 and
    // more (+-inf included). 2^63 is exactly representable as a double, so
    // these comparisons are exact.
    constexpr double kTwo63 = 9223372036854775808.0;
    const double d = v->number;
    if (std::isnan(d))
        return std::nullopt;
    if (d >= kTwo63)
        return std::numeric_limits<qint64>::max();
    if (d <= -kTwo63)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(d));
}

} // namespace FieldRules
