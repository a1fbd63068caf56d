/*
 * Decides from the raw arguments whether this start is a one-shot command-line run and, if so,
 * performs it and yields its exit status. The breakdown, history and prices commands are asked in
 * turn, and one that accepts takes the whole argument list; what is left is parsed here into a
 * Request. Printing and --entries then share one fixed instant and one data source and visit the
 * records one by one, while the other modes end before that setup. An empty result tells the
 * caller to go on to the desktop program.
 */
#include "Cli.h"
#include "BreakdownCommand.h"
#include "CliSupport.h"
#include "HistoryCommand.h"

#include "FollowCommand.h"
#include "JsonText.h"
#include "StatusFormats.h"
#include "PricesCommand.h"

#include <SettingsFile.h>
#include <XdgConfigHome.h>
#include <SettingsStore.h>

#include <AppUsage.h>
#include <UsageCalculator.h>
#include <UsageDefaults.h>
#include <UsageState.h>
#include <VantrelDataSource.h>
#include <WallClock.h>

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

// none is only the value before parsing has settled the mode: parseArguments replaces it in each
// request it returns.
enum class Mode { none, print, follow, entries, help, version };

// Format and budget stay empty unless given, so --entries can refuse them and the defaults are
// applied only where the values are used.
struct Request {
    Mode mode = Mode::none;
    std::optional<StatusFormat> format;  // --format or --json
    std::optional<double> budget;
};

// With both members empty, no argument was one of ours and the desktop program should start.
struct Outcome {
    std::optional<Request> request;
    std::string error;  // set when the arguments are wrong
};

// The ranges and defaults are plain text here, so a change to kDefaultDays in HistoryCommand or to
// the limits in parseDays needs a matching change in this text.
const char kUsage[] =
    "Usage: meterlark [--print | --follow] [--format FORMAT | --json] [--budget USD]\n"
    "       meterlark [--settings | --entries | --prices [--format text|json] | --help | --version]\n"
    "       meterlark --history [--days N] [--format text|json|csv] [--budget USD]\n"
    "       meterlark --breakdown [--by model|session|project] [--days N] [--format text|json|csv]\n"
    "                 [--budget USD]\n"
    "Shows what the Vantrel coding agent has cost today against a daily budget.\n"
    "Without arguments the tray program starts.\n"
    "\n"
    "  --settings      open the Settings window (of the running Meterlark, or start it)\n"
    "  --print         one line: title, cost, pace, time to the reset, model, activity\n"
    "  --print --json  the same figures as one JSON object\n"
    "  --follow        stays running and writes the line again each time it changes\n"
    "  --format FORMAT the line's format: text (default), json (the same as --json),\n"
    "                  waybar, i3blocks or polybar\n"
    "  --entries       the agent's usage records as JSON Lines\n"
    "  --history       cost, tokens, records and top model of each of the last\n"
    "                  days (--days 1..366, default 30), newest first, as a table,\n"
    "                  JSON Lines or CSV (--format)\n"
    "  --breakdown     where the cost of the last days (--days 1..366, default 1:\n"
    "                  today) went, by model (default), session or project (--by),\n"
    "                  costliest first, as a table, JSON Lines or CSV (--format)\n"
    "  --budget USD    the daily budget for this run (default 20; 0 means no limit)\n"
    "  --prices        the price table in effect (price file, built-in table, default)\n"
    "  --help          this text\n"
    "  --version       the version\n";

// A single match makes parseArguments check the whole line strictly, so an option added to the
// parser must be added here too, or it is not noticed when it stands alone.
bool isOurs(std::string_view a)
{
    return a == "--print" || a == "--json" || a == "--entries" || a == "--help" || a == "--version" || a == "--budget"
        || a.starts_with("--budget=") || a == "--follow" || a == "--format" || a.starts_with("--format=");
}

// The loop only collects flags and values, and the mode is settled after it, so the order of the
// options does not matter. The first bad argument ends the parse with its own message.
Outcome parseArguments(int argc, char *argv[])
{
    // Skips the program name, so argc must be at least 1. The views point into argv and copy
    // nothing.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    bool any = false;
    for (std::string_view a : args)
        any = any || isOurs(a);
    // An empty line, or one with only --settings or Qt's own options, passes through without an
    // error.
    if (!any)
        return {};

    Request r;
    // Separate flags instead of a mode set at once, so that a combination such as --print --follow
    // can be seen after the loop.
    bool print = false, follow = false, entries = false, help = false, version = false;
    // --json is short for --format json; the two must agree.
    const auto setFormat = [&r](StatusFormat f) { return !r.format || *r.format == f; };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--print") {
            print = true;
        } else if (a == "--follow") {
            follow = true;
        } else if (a == "--json") {
            // setFormat only compares; the assignment follows once it agrees. So --format json
            // --json passes, while --format waybar --json stops here.
            if (!setFormat(StatusFormat::json))
                return {std::nullopt, "--json is short for --format json and disagrees with the --format given"};
            r.format = StatusFormat::json;
        } else if (a == "--format" || a.starts_with("--format=")) {
            std::string_view value;
            if (a == "--format") {
                if (i + 1 == args.size())
                    return {std::nullopt, std::string("--format needs one of ") + kStatusFormatNames};
                value = args[++i];
            } else {
                // "--format=" has nine characters: --format=waybar gives waybar, and --format=
                // gives an empty value.
                value = a.substr(9);
            }
            const auto format = parseStatusFormat(value);
            if (!format)
                return {std::nullopt, std::string("--format needs one of ") + kStatusFormatNames + ", not '" + printable(value) + "'"};
            if (!setFormat(*format))
                return {std::nullopt, "--format is given twice, or disagrees with --json"};
            r.format = format;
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
                // Moves i on to the value so that the loop does not read it as an option. In
                // --budget --print the amount is "--print", which parseBudget refuses.
                value = args[++i];
            } else {
                value = a.substr(9);
            }
            // A repeated budget is no conflict, unlike a format: --budget 10 --budget 5 leaves 5.
            r.budget = parseBudget(value);
            if (!r.budget)
                return {std::nullopt, "--budget needs a finite amount in US dollars, not '" + printable(value) + "'"};
        } else {
            // Once one of ours is present, options meant for the desktop program end here too:
            // --print --settings is an error, not a mix of both.
            return {std::nullopt, "unknown argument '" + printable(a) + "'"};
        }
    }

    // Help and version come before the conflict check, so --help --print --follow still shows the
    // help. An unknown argument beside --help has already ended the parse.
    if (help)
        r.mode = Mode::help;
    else if (version)
        r.mode = Mode::version;
    else if (int(print) + int(follow) + int(entries) > 1)
        return {std::nullopt, "--print, --follow and --entries cannot be combined"};
    else if (print)
        r.mode = Mode::print;
    else if (follow)
        r.mode = Mode::follow;
    else if (entries)
        r.mode = Mode::entries;
    else
        return {std::nullopt, "--json, --format and --budget go with --print or --follow"};

    // Needs the settled mode, and works because the optionals tell a given value from a default
    // one.
    if (r.mode == Mode::entries && (r.format || r.budget))
        return {std::nullopt, "--entries takes neither --json, --format nor --budget; its records are always JSON"};
    return {r, {}};
}

// --- The records ------------------------------------------------------------

using namespace JsonText;

// --entries writes its text in pieces of about this size.
constexpr std::size_t kOutputPiece = 64 * 1024;
// How far back a record may lie and still fall on today (seconds).
constexpr double kTodayReach = 48 * 3600;

// The first key passes true to leave out the comma; when fields are reordered, that flag must stay
// with whichever comes first.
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
    // A record without a session keeps the key with null, so each line has the same set of keys.
    if (e.sessionID)
        appendString(out, *e.sessionID);
    else
        out += "null";
    appendKey(out, "priceSource");
    // Quoted by hand without escaping, which requires priceSourceName to give names free of
    // quotes, backslashes and control characters.
    out += '"';
    out += priceSourceName(e.priceSource);
    out += '"';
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
    // Before the history: --days belongs to whichever of the two is asked.
    if (BreakdownCommand::isRequested(argc, argv))
        return BreakdownCommand::run(argc, argv);
    // --days 7 without --history also lands here, and gets that command's error instead of
    // starting the tray.
    if (HistoryCommand::isRequested(argc, argv))
        return HistoryCommand::run(argc, argv);
    // Has to come before parseArguments, which would claim --prices --format json for its --format
    // and then refuse --prices as unknown.
    if (const std::optional<int> status = PricesCommand::runIfRequested(argc, argv))
        return status;
    const Outcome parsed = parseArguments(argc, argv);
    // Tested before the request: a failed parse has no request either, and the next check would
    // take it for a desktop start.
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
        // The literals are joined at compile time, so METERLARK_VERSION must itself be a string
        // literal.
        return finish("meterlark " METERLARK_VERSION "\n");
    case Mode::none:
        return std::nullopt;
    case Mode::follow:
        return FollowCommand::run(argc, argv, request.format.value_or(StatusFormat::text), request.budget);
    case Mode::print:
    case Mode::entries:
        break;
    }

    QCoreApplication app(argc, argv);
    // One instant for the whole run: records dated at the time of reading
    // then count as "now" for the calculation too.
    const Instant now = wallClock();
    // Messages of the source go to standard error, so they cannot mix with the JSON or the status
    // line.
    VantrelDataSource source(VantrelDataSource::Config{
        .clock = [now] { return now; }, .diagnostic = &writeDiagnostic, .priceFile = XdgConfigHome::priceFilePath()});

    // Both read the records one at a time and never hold them all: a history
    // of years may be gigabytes.
    if (request.mode == Mode::entries) {
        // Each record is written as it is read, the text handed out in pieces.
        std::string out;
        // The visitor's result goes to visitEntries, so this flag is what carries a failed write
        // out to the exit status.
        bool written = true;
        source.visitEntries([&](const VantrelEntry &e) {
            appendEntry(out, e);
            // Checked after appending, so a piece may exceed 65536 bytes by part of a record:
            // 65500 bytes plus a record of 300 go out as 65800.
            if (out.size() < kOutputPiece)
                return true;
            written = writeOutput(out);
            out.clear();
            return written;
        });
        // finish writes the rest that never filled a piece. Without any records that is an empty
        // text and status 0; after a failed write nothing more is written.
        return written ? finish(out) : outputFailed();
    }

    // Today's figures need only the records that can lie on today: a local
    // day is at most 25 hours long, so those of the last two days are kept.
    std::vector<VantrelEntry> recent;
    // A coarse filter with both ends included: with now at 1000000, activity from 827200 to
    // 1000000 is kept and anything later is dropped. The calculation gets the same now.
    source.visitEntries([&](const VantrelEntry &e) {
        if (e.lastActivity >= now - kTodayReach && e.lastActivity <= now)
            recent.push_back(e);
        return true;
    });
    // Tests whether a budget was given, not its value, so --budget 0 stays 0. The settings are
    // read only without the option.
    const double budget = request.budget ? *request.budget : storedBudget().value_or(UsageDefaults::dailyBudgetUSD);
    const AppUsage usage = UsageCalculator().calculate(recent, now, budget);
    return finish(renderStatus(request.format.value_or(StatusFormat::text), StatusSnapshot{usage, budget, statusSourceName(source.status())}));
}

} // namespace Cli
