#include "Cli.h"

#include <SettingsFile.h>
#include <SettingsStore.h>

#include <AppUsage.h>
#include <UsageCalculator.h>
#include <UsageState.h>
#include <VantrelDataSource.h>

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace Cli {
namespace {

constexpr double kDefaultBudget = 20.0;

enum class Mode { none, print, entries, help, version };

struct Request {
    Mode mode = Mode::none;
    bool json = false;
    std::optional<double> budget;
};

struct Outcome {
    std::optional<Request> request;
    std::string error;  // set when the arguments are wrong
};

const char kUsage[] =
    "Usage: meterlark [--settings | --print [--json] [--budget USD] | --entries | --help | --version]\n"
    "Shows what the Vantrel coding agent has cost today against a daily budget.\n"
    "Without arguments the tray program starts.\n"
    "\n"
    "  --settings      open the Settings window (of the running Meterlark, or start it)\n"
    "  --print         one line: title, cost, time to the reset, model, activity\n"
    "  --print --json  the same figures as one JSON object\n"
    "  --entries       the agent's usage records as JSON Lines\n"
    "  --budget USD    the daily budget for this run (default 20; 0 means no limit)\n"
    "  --help          this text\n"
    "  --version       the version\n";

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

bool isOurs(std::string_view a)
{
    return a == "--print" || a == "--json" || a == "--entries" || a == "--help" || a == "--version" || a == "--budget"
        || a.starts_with("--budget=");
}

Outcome parseArguments(int argc, char *argv[])
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    bool any = false;
    for (std::string_view a : args)
        any = any || isOurs(a);
    if (!any)
        return {};

    Request r;
    bool print = false, entries = false, help = false, version = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--print") {
            print = true;
        } else if (a == "--json") {
            r.json = true;
        } else if (a == "--entries") {
            entries = true;
        } else if (a == "--help") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--budget" || a.starts_with("--budget=")) {
            std::string_view value;
            if (a == "--budget") {
                if (i + 1 == args.size())
                    return {std::nullopt, "--budget needs an amount in US dollars"};
                value = args[++i];
            } else {
                value = a.substr(9);
            }
            r.budget = parseBudget(value);
            if (!r.budget)
                return {std::nullopt, "--budget needs a finite amount in US dollars, not '" + printable(value) + "'"};
        } else {
            return {std::nullopt, "unknown argument '" + printable(a) + "'"};
        }
    }

    if (help)
        r.mode = Mode::help;
    else if (version)
        r.mode = Mode::version;
    else if (print && entries)
        return {std::nullopt, "--print and --entries cannot be combined"};
    else if (print)
        r.mode = Mode::print;
    else if (entries)
        r.mode = Mode::entries;
    else
        return {std::nullopt, "--json and --budget go with --print"};

    if (r.mode == Mode::entries && (r.json || r.budget))
        return {std::nullopt, "--entries takes neither --json nor --budget; its records are always JSON"};
    return {r, {}};
}

// --- JSON text -------------------------------------------------------------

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

void appendKey(std::string &out, const char *key, bool first = false)
{
    if (!first)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// --- The figures -------------------------------------------------------------

qint64 wholePercent(double percentUsed)
{
    return std::isfinite(percentUsed) ? qint64(std::trunc(std::clamp(percentUsed, -1.0e6, 1.0e6) * 100.0)) : 0;
}

// The tray's title for the usage.
QString title(UsageState state, const AppUsage &usage)
{
    switch (state) {
    case UsageState::healthy:
    case UsageState::warning:
        return QStringLiteral(" Vantrel %1%").arg(wholePercent(usage.percentUsed));
    case UsageState::idle:
        return QStringLiteral(" Vantrel \u2014");
    case UsageState::critical:
    case UsageState::resetting:
        return QStringLiteral(" Vantrel !");
    }
    return {};
}

QString dataSourceName(const DataSourceStatus &status)
{
    return status.kind == DataSourceStatus::Kind::connected ? status.payload : QStringLiteral("noData");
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

std::string printLine(const AppUsage &usage, const QString &titleText)
{
    QString line = titleText + QStringLiteral(" · $") + QString::number(usage.costUSD, 'f', 2) + QStringLiteral(" today · resets in ")
        + resetCountdownText(usage);
    QString model = usage.provider;
    if (!usage.provider.isEmpty() && !usage.model.isEmpty())
        model += u'/';
    model += usage.model;
    if (!model.isEmpty())
        line += QStringLiteral(" · ") + terminalText(model);
    line += usage.isActive ? QStringLiteral(" · active") : QStringLiteral(" · idle");
    line += u'\n';
    return line.toUtf8().toStdString();
}

std::string printJson(const AppUsage &usage, UsageState state, const QString &titleText, const DataSourceStatus &status, double budget)
{
    std::string out;
    out += '{';
    appendKey(out, "percentUsed", true);
    appendNumber(out, usage.percentUsed);
    appendKey(out, "costUSD");
    appendNumber(out, usage.costUSD);
    appendKey(out, "provider");
    appendString(out, usage.provider);
    appendKey(out, "model");
    appendString(out, usage.model);
    appendKey(out, "isActive");
    out += usage.isActive ? "true" : "false";
    appendKey(out, "hasLimit");
    out += usage.hasLimit ? "true" : "false";
    appendKey(out, "resetCountdown");
    appendNumber(out, usage.resetCountdown);
    appendKey(out, "totalTokens");
    appendInteger(out, usage.totalTokens);
    appendKey(out, "state");
    appendString(out, usageStateName(state));
    appendKey(out, "resetCountdownText");
    appendString(out, resetCountdownText(usage));
    appendKey(out, "title");
    appendString(out, titleText);
    appendKey(out, "dataSource");
    appendString(out, dataSourceName(status));
    appendKey(out, "dailyBudgetUSD");
    appendNumber(out, budget);
    out += "}\n";
    return out;
}

void appendEntry(std::string &out, const VantrelEntry &e)
{
    out += '{';
    appendKey(out, "provider", true);
    appendString(out, e.provider);
    appendKey(out, "model");
    appendString(out, e.model);
    appendKey(out, "timestamp");
    appendNumber(out, e.timestamp);
    appendKey(out, "lastActivity");
    appendNumber(out, e.lastActivity);
    appendKey(out, "inputTokens");
    appendInteger(out, e.inputTokens);
    appendKey(out, "outputTokens");
    appendInteger(out, e.outputTokens);
    appendKey(out, "cost");
    appendNumber(out, e.cost);
    appendKey(out, "sessionID");
    if (e.sessionID)
        appendString(out, *e.sessionID);
    else
        out += "null";
    out += "}\n";
}

// --- Output ------------------------------------------------------------------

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

Instant wallClock()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// The budget the settings file holds, by the store's own load rule, read
// without writing or registering anything.
std::optional<double> storedBudget()
{
    return SettingsStore::storedBudget(SettingsFile::defaultPath());
}

std::optional<int> runIfRequested(int argc, char *argv[])
{
    const Outcome parsed = parseArguments(argc, argv);
    if (!parsed.error.empty()) {
        writeDiagnostic("meterlark: " + parsed.error + " (see meterlark --help)");
        return 2;
    }
    if (!parsed.request)
        return std::nullopt;
    const Request &request = *parsed.request;

    switch (request.mode) {
    case Mode::help:
        return finish(kUsage);
    case Mode::version:
        return finish("meterlark " METERLARK_VERSION "\n");
    case Mode::none:
        return std::nullopt;
    case Mode::print:
    case Mode::entries:
        break;
    }

    QCoreApplication app(argc, argv);
    // One instant for the whole run: records dated at the time of reading
    // then count as "now" for the calculation too.
    const Instant now = wallClock();
    VantrelDataSource source(VantrelDataSource::Config{.clock = [now] { return now; }, .diagnostic = &writeDiagnostic});
    const EntryList entries = source.fetchEntryList();

    if (request.mode == Mode::entries) {
        std::string out;
        entries.forEach([&](const VantrelEntry &e) { appendEntry(out, e); });
        return finish(out);
    }

    const double budget = request.budget ? *request.budget : storedBudget().value_or(kDefaultBudget);
    const AppUsage usage = UsageCalculator().calculate(entries, now, budget);
    const UsageState state = usageState(usage);
    const QString titleText = title(state, usage);
    return finish(request.json ? printJson(usage, state, titleText, source.status(), budget) : printLine(usage, titleText));
}

} // namespace Cli
