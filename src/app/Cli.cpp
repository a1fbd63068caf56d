#include "Cli.h"
#include "CliSupport.h"
#include "HistoryCommand.h"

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

using namespace CliSupport;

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
    "Usage: meterlark [--print [--json] [--budget USD] | --entries | --help | --version]\n"
    "       meterlark --history [--days N] [--format text|json|csv] [--budget USD]\n"
    "Shows what the Vantrel coding agent has cost today against a daily budget.\n"
    "Without arguments the tray program starts.\n"
    "\n"
    "  --print         one line: title, cost, time to the reset, model, activity\n"
    "  --print --json  the same figures as one JSON object\n"
    "  --entries       the agent's usage records as JSON Lines\n"
    "  --history       cost, tokens, records and top model of each of the last\n"
    "                  days (--days 1..366, default 30), newest first, as a table,\n"
    "                  JSON Lines or CSV (--format)\n"
    "  --budget USD    the daily budget for this run (default 20; 0 means no limit)\n"
    "  --help          this text\n"
    "  --version       the version\n";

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

// --- The figures -------------------------------------------------------------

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

std::string printLine(const AppUsage &usage, const QString &titleText)
{
    QString line = titleText + QStringLiteral(" · ") + dollars(usage.costUSD) + QStringLiteral(" today · resets in ")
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

} // namespace

// The budget the settings file holds, by the store's own load rule, read
// without writing or registering anything.
std::optional<double> storedBudget()
{
    return SettingsStore::storedBudget(SettingsFile::defaultPath());
}

std::optional<int> runIfRequested(int argc, char *argv[])
{
    if (HistoryCommand::isRequested(argc, argv))
        return HistoryCommand::run(argc, argv);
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
