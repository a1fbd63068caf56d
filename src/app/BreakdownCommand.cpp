/*
 * Answers a command-line request for usage summed per model, session or project. isRequested
 * claims the command line, and run parses it, adds each history record to a grouping as it is
 * read, and passes the resulting rows through render to finish. Bad arguments end the run with
 * code 2 before any history is read. The text form adds a total and a budget line, while JSON and
 * CSV carry the rows alone.
 */
#include "BreakdownCommand.h"

#include "Cli.h"
#include "CliSupport.h"
#include "JsonText.h"

#include <Saturating.h>
#include <StatusText.h>
#include <UsageDefaults.h>
#include <UsageHistory.h>
#include <VantrelDataSource.h>
#include <WallClock.h>
#include <XdgConfigHome.h>

#include <QCoreApplication>
#include <QStringList>

#include <string_view>

namespace BreakdownCommand {
namespace {

using namespace CliSupport;
using namespace JsonText;
using UsageBreakdown::By;
using UsageBreakdown::Row;

// The initial values are what a bare --breakdown gets: by model, one day, as text.
struct Request {
    By by = By::model;
    int days = 1;
    Format format = Format::text;
    // Empty means --budget was not given, which lets run fall back to the stored amount.
    std::optional<double> budget;
};

// Holds either a request with an empty error, or no request and the reason why.
struct Outcome {
    std::optional<Request> request;
    std::string error;
};

// The equals sign is part of the prefix, so an argument such as --bypass does not match.
bool isBy(std::string_view a) { return a == "--by" || a.starts_with("--by="); }

Outcome parseArguments(int argc, char *argv[])
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    Request r;
    bool breakdown = false;
    // A repeated option overwrites the earlier one, so --days 7 --days 30 gives 30. The first bad
    // argument ends the parse.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--breakdown") {
            breakdown = true;
        } else if (isBy(a)) {
            const auto value = optionValue(args, i, "--by");
            // A missing value and an unknown one both leave this empty; the message quotes the
            // value only if there was one.
            const auto by = value ? UsageBreakdown::parseBy(*value) : std::nullopt;
            if (!by)
                return {std::nullopt, "--by needs model, session or project"
                                          + (value ? ", not '" + printable(*value) + "'" : std::string())};
            r.by = *by;
        } else if (a == "--days" || a.starts_with("--days=")) {
            const auto value = optionValue(args, i, "--days");
            const auto days = value ? parseDays(*value) : std::nullopt;
            if (!days)
                return {std::nullopt, daysError(value)};
            r.days = *days;
        } else if (a == "--format" || a.starts_with("--format=")) {
            const auto value = optionValue(args, i, "--format");
            // An empty optional equals none of these strings, so a missing value falls through to
            // the error as well.
            if (value == "text")
                r.format = Format::text;
            else if (value == "json")
                r.format = Format::json;
            else if (value == "csv")
                r.format = Format::csv;
            else
                return {std::nullopt, "--format for --breakdown is text, json or csv"
                                          + (value ? ", not '" + printable(*value) + "'" : std::string())};
        } else if (a == "--budget" || a.starts_with("--budget=")) {
            const auto value = optionValue(args, i, "--budget");
            if (!value)
                return {std::nullopt, "--budget needs an amount in US dollars"};
            r.budget = parseBudget(*value);
            if (!r.budget)
                return {std::nullopt, "--budget needs a finite amount in US dollars, not '" + printable(*value) + "'"};
        } else {
            return {std::nullopt, "--breakdown takes only --by, --days, --format and --budget, not '" + printable(a) + "'"};
        }
    }
    // Reached when --by was given alone, which isRequested accepts so that the user gets this
    // message.
    if (!breakdown)
        return {std::nullopt, "--by goes with --breakdown"};
    return {r, {}};
}

QString keyTitle(By by)
{
    switch (by) {
    case By::model: return QStringLiteral("Model");
    case By::session: return QStringLiteral("Session");
    case By::project: return QStringLiteral("Project");
    }
    return {};
}

// Turns all cells into text first, because a column's width is known only after its longest cell.
// With no rows, the heading and the Total line still appear.
std::string textTable(const std::vector<Row> &rows, By by, double budget, int days)
{
    std::vector<QStringList> lines;
    lines.push_back({keyTitle(by), QStringLiteral("Cost"), QStringLiteral("Input"), QStringLiteral("Output"),
                     QStringLiteral("Records"), QStringLiteral("Share")});
    Row total;
    for (const Row &r : rows) {
        lines.push_back({terminalText(r.key), dollarText(r.costUSD), QString::number(r.inputTokens),
                         QString::number(r.outputTokens), QString::number(r.records), wholePercentText(r.share)});
        total.costUSD = Saturating::add(total.costUSD, r.costUSD);
        total.inputTokens = Saturating::add(total.inputTokens, r.inputTokens);
        total.outputTokens = Saturating::add(total.outputTokens, r.outputTokens);
        total.records = Saturating::add(total.records, r.records);
    }
    // The total share is set to the whole, not summed from the rows, and stays blank when nothing
    // was spent.
    lines.push_back({QStringLiteral("Total"), dollarText(total.costUSD), QString::number(total.inputTokens),
                     QString::number(total.outputTokens), QString::number(total.records),
                     total.costUSD > 0 ? wholePercentText(1.0) : QString()});

    // The heading guarantees a front line. Every line must have as many cells as it, since the
    // loops below index by its size.
    const std::size_t columns = lines.front().size();
    std::vector<qsizetype> width(columns, 0);
    for (const QStringList &line : lines)
        for (std::size_t c = 0; c < columns; ++c)
            width[c] = std::max(width[c], line[qsizetype(c)].size());
    QString out;
    for (const QStringList &cells : lines) {
        QString line;
        for (std::size_t c = 0; c < columns; ++c) {
            if (c > 0)
                line += QStringLiteral("  ");
            // The key left, figures right.
            const QString &cell = cells[qsizetype(c)];
            line += c == 0 ? cell.leftJustified(width[c]) : cell.rightJustified(width[c]);
        }
        // A blank last cell is padded too: under the heading Share it becomes five spaces, plus
        // the gap of two, all cut here.
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    // A budget of zero or less gets no line, which also keeps the division below from dividing by
    // zero.
    if (budget > 0) {
        // For example, 20 a day over 7 days makes 140, and a total cost of 35 is 0.25 of it.
        const double periodBudget = budget * days;
        // Each arg call fills the lowest markers left: %1 and %2, then %3, then %4 and %5. The
        // percentage goes in last, so its own sign cannot be taken for a marker.
        out += QStringLiteral("Budget: %1 a day, %2 over %3 %4, %5 of it used\n")
                   .arg(dollarText(budget), dollarText(periodBudget))
                   .arg(days)
                   .arg(days == 1 ? QStringLiteral("day") : QStringLiteral("days"),
                        wholePercentText(total.costUSD / periodBudget));
    }
    return out.toUtf8().toStdString();
}

// Writes one object per line without an enclosing array, so no rows give empty output.
std::string jsonLines(const std::vector<Row> &rows)
{
    std::string out;
    for (const Row &r : rows) {
        out += '{';
        appendKey(out, "key", true);
        appendString(out, r.key);
        appendKey(out, "costUSD");
        appendNumber(out, r.costUSD);
        appendKey(out, "inputTokens");
        appendInteger(out, r.inputTokens);
        appendKey(out, "outputTokens");
        appendInteger(out, r.outputTokens);
        appendKey(out, "records");
        appendInteger(out, r.records);
        appendKey(out, "share");
        appendNumber(out, r.share);
        out += "}\n";
    }
    return out;
}

std::string csv(const std::vector<Row> &rows)
{
    // The names here must keep the order of the appends below. The heading is written even without
    // rows.
    std::string out = "key,costUSD,inputTokens,outputTokens,records,share\r\n";
    for (const Row &r : rows) {
        // The key is the one free-text column, so it alone goes through the CSV text helper.
        appendCsvText(out, r.key);
        out += ',';
        appendNumber(out, r.costUSD);
        out += ',';
        appendInteger(out, r.inputTokens);
        out += ',';
        appendInteger(out, r.outputTokens);
        out += ',';
        appendInteger(out, r.records);
        out += ',';
        appendNumber(out, r.share);
        out += "\r\n";
    }
    return out;
}

} // namespace

bool isRequested(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--breakdown" || isBy(a))
            return true;
    }
    return false;
}

// The budget and the days matter to the text form only.
std::string render(const std::vector<Row> &rows, By by, Format format, double budgetUSD, int days)
{
    switch (format) {
    case Format::text: return textTable(rows, by, budgetUSD, days);
    case Format::json: return jsonLines(rows);
    case Format::csv: return csv(rows);
    }
    return {};
}

int run(int argc, char *argv[])
{
    // Parsing comes before QCoreApplication, which takes argc by reference and may remove
    // arguments it recognises.
    const Outcome parsed = parseArguments(argc, argv);
    if (!parsed.request) {
        writeDiagnostic("meterlark: " + parsed.error + " (see meterlark --help)");
        return 2;
    }
    const Request &request = *parsed.request;

    QCoreApplication app(argc, argv);
    // One instant for the whole run: undated records count at this read.
    const Instant now = wallClock();
    VantrelDataSource source(VantrelDataSource::Config{
        .clock = [now] { return now; }, .diagnostic = &writeDiagnostic, .priceFile = XdgConfigHome::priceFilePath()});
    // Presence decides, not the value: an amount from the command line wins over the stored one,
    // which is read only without it, and the default comes last.
    const double budget = request.budget ? *request.budget : Cli::storedBudget().value_or(UsageDefaults::dailyBudgetUSD);
    // Calling front needs at least one day start. The same bound goes to the grouping and to the
    // visit, so both cover one period.
    const Instant from = UsageHistory::dayStarts(now, request.days).front();
    // One row per key, summed as the records are read, never held together.
    UsageBreakdown::Grouping grouping(request.by, from, now);
    source.visitHistory(from, [&](const VantrelEntry &e) {
        grouping.add(e);
        return true;
    });
    // The rows are asked for after the visit has returned, since a share needs the whole cost.
    return finish(render(grouping.rows(), request.by, request.format, budget, request.days));
}

} // namespace BreakdownCommand
