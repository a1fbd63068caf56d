/*
 * Gives the commands common rules for reading option values, cleaning text and ending a run. The
 * parsers answer a refused value with an empty optional and print nothing, so each command words
 * its own error. Results go from finish to writeOutput, and outputFailed turns a failure into a
 * diagnostic and status 1.
 */
#include "CliSupport.h"

#include "StatusFormats.h"

#include <UsageHistory.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace CliSupport {

// An argument as it may be shown on a terminal: control bytes become "?".
std::string printable(std::string_view arg)
{
    std::string out(arg);
    // The cast keeps bytes from 0x80 up, as in UTF-8 letters, from counting as negative and so
    // below 0x20.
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
    // from_chars stops at the first character it cannot use, so the end check refuses 20usd. It
    // does read inf and nan, hence isfinite.
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::string_view> optionValue(const std::vector<std::string_view> &args, std::size_t &i,
                                            std::string_view name)
{
    const std::string_view a = args[i];
    // The caller has already matched the name. --days=7 gives 7 and leaves i alone; --days= gives
    // an empty value, not a missing one.
    if (a.size() > name.size() && a[name.size()] == '=')
        return a.substr(name.size() + 1);
    if (i + 1 == args.size())
        return std::nullopt;
    return args[++i];
}

std::optional<int> parseDays(std::string_view text)
{
    int value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < UsageHistory::kMinDays || value > UsageHistory::kMaxDays)
        return std::nullopt;
    return value;
}

std::string daysError(std::optional<std::string_view> value)
{
    return "--days needs a whole number of days from 1 to 366" + (value ? ", not '" + printable(*value) + "'" : std::string());
}

void appendCsvText(std::string &out, const QString &text)
{
    QString t = terminalText(text);
    if (!t.isEmpty() && (t[0] == u'=' || t[0] == u'+' || t[0] == u'-' || t[0] == u'@'))
        t.prepend(u'\'');
    // Quotes are doubled before the outer pair is added, which would otherwise be doubled too.
    t.replace(u'"', QStringLiteral("\"\""));
    out += '"';
    out += t.toUtf8().toStdString();
    out += '"';
}

QString terminalText(QString s)
{
    return plainText(std::move(s));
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
    // The flush stands first so that it runs even after a short write; errors held back by
    // buffering show up here.
    return std::fflush(stdout) == 0 && written && !std::ferror(stdout);
}

int finish(const std::string &text)
{
    return writeOutput(text) ? 0 : outputFailed();
}

int outputFailed()
{
    writeDiagnostic("meterlark: could not write the output");
    return 1;
}

} // namespace CliSupport
