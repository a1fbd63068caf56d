/*
 * Splits the cost of the last days by model, session or project and writes the result in the
 * format asked for. run feeds the records of the period into a grouping, hands the finished rows
 * to render, and finish writes the text and gives the exit status. render picks one of three
 * writers, which build the whole text before any of it goes out. Only the text table uses the
 * split's name, the budget and the number of days; JSON and CSV carry the rows alone, without a
 * total.
 */
#include "BreakdownCommand.h"

#include "CliSupport.h"
#include "JsonText.h"

#include <Saturating.h>
#include <StatusText.h>
#include <UsageHistory.h>
#include <VantrelDataSource.h>

#include <QStringList>

namespace BreakdownCommand {
namespace {

using namespace CliSupport;
using namespace JsonText;
using UsageBreakdown::By;
using UsageBreakdown::Row;

QString keyTitle(By by)
{
    // No default case, so that a compiler can warn when By gains a value; the return below covers
    // a value outside the enum.
    switch (by) {
    case By::model: return QStringLiteral("Model");
    case By::session: return QStringLiteral("Session");
    case By::project: return QStringLiteral("Project");
    }
    return {};
}

std::string textTable(const std::vector<Row> &rows, By by, double budget, int days)
{
    std::vector<QStringList> lines;
    lines.push_back({keyTitle(by), QStringLiteral("Cost"), QStringLiteral("Input"), QStringLiteral("Output"),
                     QStringLiteral("Records"), QStringLiteral("Share")});
    // Summed from the same rows that are listed, so the last line agrees with those above it.
    Row total;
    for (const Row &r : rows) {
        lines.push_back({terminalText(r.key), dollarText(r.costUSD), QString::number(r.inputTokens),
                         QString::number(r.outputTokens), QString::number(r.records), wholePercentText(r.share)});
        total.costUSD = Saturating::add(total.costUSD, r.costUSD);
        total.inputTokens = Saturating::add(total.inputTokens, r.inputTokens);
        total.outputTokens = Saturating::add(total.outputTokens, r.outputTokens);
        total.records = Saturating::add(total.records, r.records);
    }
    // The total's share is 1.0 by definition rather than the sum of the rows' shares. Where
    // nothing was spent there is no whole to take a share of, and the cell stays empty.
    lines.push_back({QStringLiteral("Total"), dollarText(total.costUSD), QString::number(total.inputTokens),
                     QString::number(total.outputTokens), QString::number(total.records),
                     total.costUSD > 0 ? wholePercentText(1.0) : QString()});

    // The key left, figures right.
    QString out = alignedTable(lines, [](std::size_t c) { return c == 0; });
    // A budget of 0 means no limit and gets no line, which also keeps the division below away from
    // zero; days must be at least 1 for the same reason. With a budget of 20 over 7 days the
    // period has 140, and a total of 35 is a share of 0.25.
    if (budget > 0) {
        const double periodBudget = budget * days;
        // Each arg call fills the lowest places left: the two amounts take %1 and %2, days takes
        // %3, the last call %4 and %5. The calls must keep this order.
        out += QStringLiteral("Budget: %1 a day, %2 over %3 %4, %5 of it used\n")
                   .arg(dollarText(budget), dollarText(periodBudget))
                   .arg(days)
                   .arg(days == 1 ? QStringLiteral("day") : QStringLiteral("days"),
                        wholePercentText(total.costUSD / periodBudget));
    }
    return out.toUtf8().toStdString();
}

std::string jsonLines(const std::vector<Row> &rows)
{
    // One object to a line with no array around them, so no rows give an empty text.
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
    // The header is written even without rows. The key is the one field of free text and goes
    // through appendCsvText; the figures stand unquoted.
    std::string out = "key,costUSD,inputTokens,outputTokens,records,share\r\n";
    for (const Row &r : rows) {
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

std::string render(const std::vector<Row> &rows, By by, Format format, double budgetUSD, int days)
{
    switch (format) {
    case Format::text: return textTable(rows, by, budgetUSD, days);
    case Format::json: return jsonLines(rows);
    case Format::csv: return csv(rows);
    }
    return {};
}

int run(VantrelDataSource &source, Instant now, By by, int days, Format format, double budgetUSD)
{
    // The first day start opens the period; with days = 1 that is today's. days must be at least
    // 1, as front() needs an element.
    const Instant from = UsageHistory::dayStarts(now, days).front();
    // One row per key, summed as the records are read, never held together.
    UsageBreakdown::Grouping grouping(by, from, now);
    // Returning true asks for the next record. The rows are taken after the visit has ended, when
    // the sums are complete.
    source.visitHistory(from, [&](const VantrelEntry &e) {
        grouping.add(e);
        return true;
    });
    return finish(render(grouping.rows(), by, format, budgetUSD, days));
}

} // namespace BreakdownCommand
