/*
 * Appends JSON pieces to a string the caller owns. Callers write braces, brackets and the commas
 * between array elements themselves; appendKey supplies those between members. Numbers go through
 * std::to_chars, which ignores the locale, so the decimal mark stays a point.
 */
#include "JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace JsonText {

void appendNumber(std::string &out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buffer[32];
    // The longest shortest-form double takes 24 characters, so 32 suffice. to_chars writes no
    // terminator; the end pointer bounds the text.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);  // shortest round-trip form
    out.append(buffer, end);
}

void appendInteger(std::string &out, qint64 v)
{
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, end);
}

void appendString(std::string &out, const QString &s)
{
    out += '"';
    // Unescaped characters are collected as UTF-16 and converted together: a surrogate pair
    // converted one half at a time would be lost.
    QString plain;
    const auto flush = [&] {
        out += plain.toUtf8().toStdString();
        plain.clear();
    };
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        const char *escape = nullptr;
        switch (u) {
        case u'"': escape = "\\\""; break;
        case u'\\': escape = "\\\\"; break;
        case u'\b': escape = "\\b"; break;
        case u'\f': escape = "\\f"; break;
        case u'\n': escape = "\\n"; break;
        case u'\r': escape = "\\r"; break;
        case u'\t': escape = "\\t"; break;
        default: break;
        }
        if (escape) {
            flush();
            out += escape;
        } else if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029) {
            flush();
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(u));
            out += buffer;
        } else {
            plain += c;
        }
    }
    flush();
    out += '"';
}

// The key is written unescaped, so it must contain no quote, backslash or control character.
void appendKey(std::string &out, const char *key, bool first)
{
    if (!first)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
}

} // namespace JsonText
