// Strict JSON on arbitrary bytes, and the field rules on every key of every
// object it accepts.
#include "FuzzCheck.h"

#include <FieldRules.h>
#include <StrictJson.h>

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using StrictJson::Value;

bool sameValue(const Value &a, const Value &b)
{
    // Bitwise for the number, so that -0.0 and 0.0 differ and NaN (which
    // must never appear) does not compare unequal to itself unnoticed.
    return a.type == b.type && a.boolean == b.boolean && a.text == b.text
        && std::memcmp(&a.number, &b.number, sizeof a.number) == 0;
}

// The parser validated the input's UTF-8 and unescaped keys and strings:
// what comes out must itself be valid UTF-8 (a lone surrogate escape must not
// turn into bytes that are not).
bool isUtf8(const std::string &text)
{
    const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    return s.toUtf8() == QByteArray::fromRawData(text.data(), qsizetype(text.size()));
}

void checkValue(const Value &v)
{
    switch (v.type) {
    case Value::Type::number: {
        // The value is the text's correctly rounded double, as the C library
        // reads it: +-inf beyond the double range, a signed 0 below it.
        const double expected = std::strtod(v.text.c_str(), nullptr);
        FUZZ_CHECK(v.number == expected && std::signbit(v.number) == std::signbit(expected));
        break;
    }
    case Value::Type::string:
        FUZZ_CHECK(isUtf8(v.text));
        break;
    default:
        FUZZ_CHECK(v.text.empty());
        break;
    }
}

void checkFieldRules(const StrictJson::Object &o, std::string_view key)
{
    const Value *v = o.find(key);
    FUZZ_CHECK(v != nullptr);
    const FieldRules::Keys keys = {key};

    const std::optional<QString> optionalText = FieldRules::optionalTextField(o, keys);
    FUZZ_CHECK(optionalText.has_value() == (v->type == Value::Type::string));
    FUZZ_CHECK(FieldRules::textField(o, keys) == optionalText.value_or(QString()));

    const qint64 integer = FieldRules::integerField(o, keys);
    const double decimal = FieldRules::decimalField(o, keys);
    const std::optional<qint64> truncated = FieldRules::truncatedInteger(o, key);
    if (v->type != Value::Type::number) {
        FUZZ_CHECK(integer == 0 && decimal == 0.0 && !truncated);
        return;
    }
    // A number beyond the double range passes no more than a string would.
    FUZZ_CHECK(decimal == (std::isfinite(v->number) ? v->number : 0.0));
    FUZZ_CHECK(truncated.has_value());
    // A whole number read exactly from the text agrees with the double
    // wherever doubles hold every integer, and truncation leaves it alone.
    constexpr qint64 kTwo53 = qint64(1) << 53;
    if (integer != 0) {
        FUZZ_CHECK(*truncated == integer);
        if (integer >= -kTwo53 && integer <= kTwo53)
            FUZZ_CHECK(decimal == double(integer));
    }
    if (integer == 0 && std::fabs(v->number) < 1e18)
        FUZZ_CHECK(double(*truncated) == std::trunc(v->number));
}

// The text's first character after leading white space, or 0.
char firstToken(std::string_view text)
{
    const std::size_t i = text.find_first_not_of(" \t\n\r");
    return i == std::string_view::npos ? 0 : text[i];
}

// Validity does not depend on where a value stands: one valid at the top is
// valid inside an array and as a member, between any white space. Only for
// texts too short to reach the depth cap, where one more level would tip it.
void checkInContext(std::string_view text)
{
    if (text.size() >= 2 * std::size_t(StrictJson::kMaxDepth))
        return;
    const std::string t(text);
    FUZZ_CHECK(StrictJson::isValidJson("[" + t + "]"));
    FUZZ_CHECK(StrictJson::isValidJson(" \r\n\t" + t + "\n"));
    FUZZ_CHECK(StrictJson::parseObject("{\"k\":" + t + ",\"n\":1}"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<StrictJson::Object> object = StrictJson::parseObject(text);
    const bool valid = StrictJson::isValidJson(text);
    // parseObject is isValidJson restricted to objects.
    FUZZ_CHECK(object.has_value() == (valid && firstToken(text) == '{'));
    if (valid)
        checkInContext(text);
    if (!object)
        return 0;

    // No proper prefix of an object is one (nothing is read past the end).
    std::string_view closed = text.substr(0, text.find_last_not_of(" \t\n\r") + 1);
    FUZZ_CHECK(!closed.empty() && closed.back() == '}');
    FUZZ_CHECK(!StrictJson::parseObject(closed.substr(0, closed.size() - 1)));
    FUZZ_CHECK(!StrictJson::parseObject(closed.substr(0, closed.size() / 2)));

    // Parsing is a function of the bytes alone (the per-thread workspace
    // keeps nothing of the last input).
    const std::optional<StrictJson::Object> again = StrictJson::parseObject(text);
    FUZZ_CHECK(again && again->members.size() == object->members.size());
    for (std::size_t i = 0; i < object->members.size(); ++i) {
        FUZZ_CHECK(again->members[i].first == object->members[i].first);
        FUZZ_CHECK(sameValue(again->members[i].second, object->members[i].second));
    }

    for (const auto &[key, value] : object->members) {
        FUZZ_CHECK(isUtf8(key));
        checkValue(value);
        checkFieldRules(*object, key);
    }
    // The last duplicate wins.
    for (std::size_t i = 0; i < object->members.size(); ++i) {
        const auto &[key, value] = object->members[i];
        bool later = false;
        for (std::size_t j = i + 1; j < object->members.size() && !later; ++j)
            later = object->members[j].first == key;
        if (!later)
            FUZZ_CHECK(object->find(key) == &value);
    }
    return 0;
}
