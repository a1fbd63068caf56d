/*
 * Prints cost, tokens and records per local day as a table, JSON Lines or CSV. run parses the
 * arguments, fixes one instant, folds the visited records into a grouping and hands the finished
 * days to render, which picks one of three writers. The writers keep the order of the days they
 * are given and share no state. The start of the read and the grouping must use the same instant
 * and number of days, or records and day sums would not match.
 */
#include "HistoryCommand.h"

#include "Cli.h"
#include "CliSupport.h"
#include "JsonText.h"

#include <StatusText.h>
#include <UsageDefaults.h>
#include <VantrelDataSource.h>
#include <WallClock.h>
#include <XdgConfigHome.h>

#include <QCoreApplication>
#include <QStringList>

#include <string_view>
#include <vector>

namespace HistoryCommand {
namespace {

using namespace CliSupport;
using namespace JsonText;

constexpr int kDefaultDays = 30;

// An empty budget means none was given; run then looks in the settings and after that takes the
// default.
struct Request {
    int days = kDefaultDays;
    Format format = Format::text;
    std::optional<double> budget;
};

// Either a request or an error text: this parser runs only after isRequested has claimed the line,
// so it needs no third result.
struct Outcome {
    std::optional<Request> request;
    std::string error;
};

// Used by both isRequested and the parser, so the two agree on which spellings count as the
// option.
bool isDays(std::string_view a) { return a == "--days" || a.starts_with("--days="); }

// Repeated options are allowed and the last one wins: --format json --format csv gives CSV.
Outcome parseArguments(int argc, char *argv[])
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    Request r;
    bool history = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--history") {
            history = true;
        } else if (isDays(a)) {
            // optionValue may move i on to the next argument. A missing value and a refused one
            // both leave days empty; daysError tells them apart by value.
            const auto value = optionValue(args, i, "--days");
            const auto days = value ? parseDays(*value) : std::nullopt;
            if (!days)
                return {std::nullopt, daysError(value)};
            r.days = *days;
        } else if (a == "--format" || a.starts_with("--format=")) {
            const auto value = optionValue(args, i, "--format");
            // An empty optional equals none of these texts, so a missing value falls through to
            // the error, which then leaves out its "not" part.
            if (value == "text")
                r.format = Format::text;
            else if (value == "json")
                r.format = Format::json;
            else if (value == "csv")
                r.format = Format::csv;
            else
                return {std::nullopt, "--format for --history is text, json or csv"
                                          + (value ? ", not '" + printable(*value) + "'" : std::string())};
        } else if (a == "--budget" || a.starts_with("--budget=")) {
            const auto value = optionValue(args, i, "--budget");
            if (!value)
                return {std::nullopt, "--budget needs an amount in US dollars"};
            r.budget = parseBudget(*value);
            if (!r.budget)
                return {std::nullopt, "--budget needs a finite amount in US dollars, not '" + printable(*value) + "'"};
        } else {
            return {std::nullopt, "--history takes only --days, --format and --budget, not '" + printable(a) + "'"};
        }
    }
    // Reached when --days alone made isRequested claim the line.
    if (!history)
        return {std::nullopt, "--days goes with --history"};
    return {r, {}};
}

// --- Text ----------------------------------------------------------------

QString dateText(const UsageHistory::Day &d) { return d.date.toString(Qt::ISODate); }

// Turns the header, days and total into text before laying anything out, because a column's width
// depends on all its cells. Each row must have as many cells as the header, since the loops below
// index by the header's count.
std::string textTable(const std::vector<UsageHistory::Day> &days, bool hasLimit)
{
    const QString dash = QStringLiteral("\u2014");
    std::vector<QStringList> rows;
    rows.push_back({QStringLiteral("Date"), QStringLiteral("Cost"), QStringLiteral("Input"), QStringLiteral("Output"),
                    QStringLiteral("Records"), QStringLiteral("Budget"), QStringLiteral("Top model")});
    for (const UsageHistory::Day &d : days) {
        rows.push_back({dateText(d), dollarText(d.costUSD), QString::number(d.inputTokens), QString::number(d.outputTokens),
                        QString::number(d.records),
                        hasLimit ? QString::number(wholePercent(d.budgetShare)) + u'%' : dash,
                        d.topModel.isEmpty() ? dash : terminalText(d.topModel)});
    }
    // The total has no budget share or top model, but its two empty cells are needed to fill the
    // row.
    const UsageHistory::Totals t = UsageHistory::totals(days);
    rows.push_back({QStringLiteral("Total"), dollarText(t.costUSD), QString::number(t.inputTokens), QString::number(t.outputTokens),
                    QString::number(t.records), QString(), QString()});

    const std::size_t columns = rows.front().size();
    // The header counts towards the width: record counts of 7 and 120 under "Records" get width 7,
    // so the 7 is padded with six spaces on the left.
    std::vector<qsizetype> width(columns, 0);
    for (const QStringList &row : rows)
        for (std::size_t c = 0; c < columns; ++c)
            width[c] = std::max(width[c], row[qsizetype(c)].size());

    // Date and model left, figures right.
    const auto leftAligned = [columns](std::size_t c) { return c == 0 || c + 1 == columns; };
    QString out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        QString line;
        for (std::size_t c = 0; c < columns; ++c) {
            if (c > 0)
                line += QStringLiteral("  ");
            const QString &cell = rows[r][qsizetype(c)];
            line += leftAligned(c) ? cell.leftJustified(width[c]) : cell.rightJustified(width[c]);
        }
        // The last column is padded on the right, and in the total line it is empty; without this
        // the lines would end in spaces.
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    return out.toUtf8().toStdString();
}

// --- JSON Lines ----------------------------------------------------------------

std::string jsonLines(const std::vector<UsageHistory::Day> &days)
{
    std::string out;
    for (const UsageHistory::Day &d : days) {
        out += '{';
        appendKey(out, "date", true);
        appendString(out, dateText(d));
        appendKey(out, "costUSD");
        appendNumber(out, d.costUSD);
        appendKey(out, "inputTokens");
        appendInteger(out, d.inputTokens);
        appendKey(out, "outputTokens");
        appendInteger(out, d.outputTokens);
        appendKey(out, "records");
        appendInteger(out, d.records);
        appendKey(out, "topModel");
        // The name goes out as it is, also when empty; the dash for a missing model belongs to the
        // table alone.
        appendString(out, d.topModel);
        appendKey(out, "budgetShare");
        // The share itself, not the table's whole percent, and written whether or not there is a
        // limit.
        appendNumber(out, d.budgetShare);
        out += "}\n";
    }
    return out;
}

// --- CSV ------------------------------------------------------------------------

std::string csv(const std::vector<UsageHistory::Day> &days)
{
    // The names stand in the order in which the loop writes the fields, so the two must change
    // together.
    std::string out = "date,costUSD,inputTokens,outputTokens,records,topModel,budgetShare\r\n";
    for (const UsageHistory::Day &d : days) {
        out += dateText(d).toStdString();
        out += ',';
        appendNumber(out, d.costUSD);
        out += ',';
        appendInteger(out, d.inputTokens);
        out += ',';
        appendInteger(out, d.outputTokens);
        out += ',';
        appendInteger(out, d.records);
        out += ',';
        // The only free text in the row, and so the only field that needs quoting.
        appendCsvText(out, d.topModel);
        out += ',';
        appendNumber(out, d.budgetShare);
        out += "\r\n";
    }
    return out;
}

} // namespace

bool isRequested(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--history" || isDays(a))
            return true;
    }
    return false;
}

std::string render(const std::vector<UsageHistory::Day> &days, Format format, bool hasLimit)
{
    switch (format) {
    case Format::text: return textTable(days, hasLimit);
    case Format::json: return jsonLines(days);
    case Format::csv: return csv(days);
    }
    // Reached only by a value outside the enumeration; each format returns above.
    return {};
}

int run(int argc, char *argv[])
{
    const Outcome parsed = parseArguments(argc, argv);
    if (!parsed.request) {
        writeDiagnostic("meterlark: " + parsed.error + " (see meterlark --help)");
        return 2;
    }
    const Request &request = *parsed.request;

    QCoreApplication app(argc, argv);
    // One instant for the whole run, as --print has it: undated records
    // count on the day of this read.
    const Instant now = wallClock();
    VantrelDataSource source(VantrelDataSource::Config{
        .clock = [now] { return now; }, .diagnostic = &writeDiagnostic, .priceFile = XdgConfigHome::priceFilePath()});
    const double budget = request.budget ? *request.budget : Cli::storedBudget().value_or(UsageDefaults::dailyBudgetUSD);
    // The front of the list bounds the read, so dayStarts has to put the oldest day first.
    const Instant from = UsageHistory::dayStarts(now, request.days).front();
    // Folded into per-day sums as the records are read, never held together.
    UsageHistory::Grouping grouping(now, request.days);
    // Returns true for each record, because the sums need the whole period.
    source.visitHistory(from, [&](const VantrelEntry &e) {
        grouping.add(e);
        return true;
    });
    // The days are taken only after the visit, when the sums are complete. A budget of 0 or less
    // counts as no limit, so --budget 0 shows dashes in the table's Budget column.
    return finish(render(grouping.days(budget), request.format, budget > 0));
}

} // namespace HistoryCommand
