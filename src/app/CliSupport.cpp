#include "CliSupport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace CliSupport {

// An argument as it may be shown on a terminal: control bytes become "?".
std::string printable(std::string_view arg)
{
    std::string out(arg);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

std::optional<double> parseBudget(std::string_view text)
{
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void appendNumber(std::string &out, double v)
{
    if (!std::isfinite(v)) {  // JSON has no infinities or NaN
        out += "null";
        return;
    }
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);  // shortest round-trip form
    out.append(buffer, end);
}

void appendInteger(std::string &out, qint64 v)
{
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, end);
}

// A JSON string. Control characters (C0, DEL, C1) and the two Unicode line
// separators are escaped, so the output is one line and safe on a terminal.
void appendString(std::string &out, const QString &s)
{
    out += '"';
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

void appendKey(std::string &out, const char *key, bool first)
{
    if (!first)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// The agent's text on a terminal: plain text, so control characters (which
// could steer the terminal) become U+FFFD.
QString terminalText(QString s)
{
    for (QChar &c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            c = QChar(0xfffd);
    }
    return s;
}

void writeDiagnostic(std::string_view line)
{
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Writes text to standard output; false when it could not be written whole
// (a full disk, a closed pipe), so that the exit status tells.
bool writeOutput(const std::string &text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written && !std::ferror(stdout);
}

int finish(const std::string &text)
{
    if (writeOutput(text))
        return 0;
    writeDiagnostic("meterlark: could not write the output");
    return 1;
}

qint64 wholePercent(double fraction)
{
    return std::isfinite(fraction) ? qint64(std::trunc(std::clamp(fraction, -1.0e6, 1.0e6) * 100.0)) : 0;
}

QString dollars(double amount)
{
    return QStringLiteral("$") + QString::number(amount, 'f', 2);
}

Instant wallClock()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace CliSupport
