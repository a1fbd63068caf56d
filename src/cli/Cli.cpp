#include "Cli.h"

#include "BreakdownCommand.h"
#include "CliSupport.h"
#include "FollowCommand.h"
#include "HistoryCommand.h"
#include "JsonText.h"
#include "PricesCommand.h"
#include "StatusFormats.h"
#include "UserData.h"

#include <AppUsage.h>
#include <SettingsSource.h>
#include <UsageCalculator.h>
#include <VantrelDataSource.h>
#include <WallClock.h>

#include <QCoreApplication>

#include <string>
#include <vector>

namespace Cli {
namespace {

using namespace CliSupport;
using namespace JsonText;
using CommandLine::Command;

// --entries writes its text in pieces of about this size.
constexpr std::size_t kOutputPiece = 64 * 1024;
// How far back a record may lie and still fall on today (seconds).
constexpr double kTodayReach = 48 * 3600;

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
    appendKey(out, "priceSource");
    out += '"';
    out += priceSourceName(e.priceSource);
    out += '"';
    out += "}\n";
}

// Each record is written as it is read, the text handed out in pieces: a
// history of years may be gigabytes.
int entries(VantrelDataSource &source)
{
    std::string out;
    bool written = true;
    source.visitEntries([&](const VantrelEntry &e) {
        appendEntry(out, e);
        if (out.size() < kOutputPiece)
            return true;
        written = writeOutput(out);
        out.clear();
        return written;
    });
    return written ? finish(out) : outputFailed();
}

// Today's figures need only the records that can lie on today: a local day
// is at most 25 hours long, so those of the last two days are kept.
int print(StatusFormat format, VantrelDataSource &source, Instant now, double budget)
{
    std::vector<VantrelEntry> recent;
    source.visitEntries([&](const VantrelEntry &e) {
        if (e.lastActivity >= now - kTodayReach && e.lastActivity <= now)
            recent.push_back(e);
        return true;
    });
    const AppUsage usage = UsageCalculator().calculate(recent, now, budget);
    return finish(renderStatus(format, StatusSnapshot{usage, budget, statusSourceName(source.status())}));
}

} // namespace

int run(const CommandLine::Request &request, int argc, char *argv[])
{
    switch (request.command) {
    case Command::help: return finish(CommandLine::helpText());
    case Command::version: return finish("meterlark " METERLARK_VERSION "\n");
    case Command::prices: return PricesCommand::run(request.tableFormat);
    case Command::follow: return FollowCommand::run(argc, argv, request.statusFormat, request.budgetUSD);
    case Command::desktop: return 2;  // not a mode of the command line
    case Command::print:
    case Command::entries:
    case Command::history:
    case Command::breakdown: break;
    }

    QCoreApplication app(argc, argv);
    // One instant for the whole run: records dated at the time of reading
    // then count as "now" for the calculation too, and undated ones on the
    // day of this read.
    const Instant now = wallClock();
    const std::shared_ptr<VantrelDataSource> source = UserData::dataSource(now);
    if (request.command == Command::entries)
        return entries(*source);
    const double budget = UserData::budget(request.budgetUSD)->dailyBudgetUSD();
    switch (request.command) {
    case Command::history: return HistoryCommand::run(*source, now, request.days, request.tableFormat, budget);
    case Command::breakdown: return BreakdownCommand::run(*source, now, request.by, request.days, request.tableFormat, budget);
    default: return print(request.statusFormat, *source, now, budget);
    }
}

} // namespace Cli
