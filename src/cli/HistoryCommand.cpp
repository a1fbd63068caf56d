/*
 * Turns usage records into one row per local day and writes them as text, JSON Lines or CSV. run
 * streams the source's records into a grouping, takes the finished days from it and hands them to
 * render, which picks one of three formatters. Each formatter returns its whole output as one
 * UTF-8 string, so CliSupport::finish gets a complete table and the exit status comes from that
 * single step.
 */
#include "HistoryCommand.h"

#include "CliSupport.h"
#include "JsonText.h"

#include <StatusText.h>
#include <VantrelDataSource.h>

#include <QStringList>

#include <vector>

namespace HistoryCommand {
namespace {

using namespace CliSupport;
using namespace JsonText;

// --- Text ----------------------------------------------------------------

QString dateText(const UsageHistory::Day &d) { return d.date.toString(Qt::ISODate); }

// hasLimit affects the Budget column alone: without a budget a share says nothing, so each day
// shows a dash there instead of a percentage.
std::string textTable(const std::vector<UsageHistory::Day> &days, bool hasLimit)
{
    const QString dash = QStringLiteral("\u2014");
    std::vector<QStringList> rows;
    rows.push_back({QStringLiteral("Date"), QStringLiteral("Cost"), QStringLiteral("Input"), QStringLiteral("Output"),
                    QStringLiteral("Records"), QStringLiteral("Budget"), QStringLiteral("Top model")});
    for (const UsageHistory::Day &d : days) {
        // The model name is the agent's text and goes through terminalText. The numbers are
        // formatted here and need no cleaning.
        rows.push_back({dateText(d), dollarText(d.costUSD), QString::number(d.inputTokens), QString::number(d.outputTokens),
                        QString::number(d.records),
                        hasLimit ? QString::number(wholePercent(d.budgetShare)) + u'%' : dash,
                        d.topModel.isEmpty() ? dash : terminalText(d.topModel)});
    }
    // Budget shares and top models do not add up over days, so the total row fills those two cells
    // with empty strings and keeps the header's seven columns.
    const UsageHistory::Totals t = UsageHistory::totals(days);
    rows.push_back({QStringLiteral("Total"), dollarText(t.costUSD), QString::number(t.inputTokens), QString::number(t.outputTokens),
                    QString::number(t.records), QString(), QString()});

    // Date and model left, figures right.
    const std::size_t columns = rows.front().size();
    // The predicate is true for left-aligned columns, here c = 0 and c = 6 of seven. The count
    // comes from the header row, so the last column stays left-aligned if one is inserted before
    // it.
    return alignedTable(rows, [columns](std::size_t c) { return c == 0 || c + 1 == columns; }).toUtf8().toStdString();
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
        appendString(out, d.topModel);
        appendKey(out, "budgetShare");
        // hasLimit does not reach this function: the share is written as the day holds it, with or
        // without a budget.
        appendNumber(out, d.budgetShare);
        out += "}\n";
    }
    return out;
}

// --- CSV ------------------------------------------------------------------------

std::string csv(const std::vector<UsageHistory::Day> &days)
{
    // The header's order must match the order of the appends below, since nothing else ties a
    // value to its column. An empty list of days still yields the header.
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
        appendCsvText(out, d.topModel);
        out += ',';
        appendNumber(out, d.budgetShare);
        out += "\r\n";
    }
    return out;
}

} // namespace

std::string render(const std::vector<UsageHistory::Day> &days, Format format, bool hasLimit)
{
    // Without a default label a compiler can warn about a format that has no case; the return at
    // the end serves only a value outside the enum.
    switch (format) {
    case Format::text: return textTable(days, hasLimit);
    case Format::json: return jsonLines(days);
    case Format::csv: return csv(days);
    }
    return {};
}

int run(VantrelDataSource &source, Instant now, int days, Format format, double budgetUSD)
{
    // The same now and days go to dayStarts and to the grouping, so the records asked for and the
    // rows they fall into cover the same days. front() needs at least one day start.
    const Instant from = UsageHistory::dayStarts(now, days).front();
    // Folded into per-day sums as the records are read, never held together.
    UsageHistory::Grouping grouping(now, days);
    source.visitHistory(from, [&](const VantrelEntry &e) {
        grouping.add(e);
        return true;
    });
    return finish(render(grouping.days(budgetUSD), format, budgetUSD > 0));
}

} // namespace HistoryCommand
