/*
 * Prints the effective model prices as text or as one JSON object, after reporting the price
 * file's problems. run builds a single list of rows, the merged table followed by the default
 * price, and gives it to either writer. The text writer prints the last row like the others, while
 * the JSON writer skips it and writes the default as an object of its own, so the default row has
 * to stay last.
 */
#include "PricesCommand.h"

#include "CliSupport.h"
#include "JsonText.h"

#include <ModelPricing.h>
#include <PriceFile.h>
#include <XdgConfigHome.h>

#include <QStringList>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace PricesCommand {
namespace {

// A price as short as it reads back exactly: 0.15, 2.5, 15.
QString priceText(double v)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    // to_chars does not terminate the text, so the length is passed along.
    return QString::fromLatin1(buffer, int(end - buffer));
}

// source is a borrowed pointer: the name it points to must outlive the row.
struct Row {
    QString key;
    ModelPricing::Price price;
    const char *source;
};

std::string textTable(const std::vector<Row> &rows, const QString &path, const QString &state)
{
    // Keys are cleaned before they are measured, so the column width fits what is printed. It
    // starts at 3, the length of the heading KEY.
    QStringList keys;
    qsizetype keyWidth = 3;
    for (const Row &r : rows) {
        keys.append(CliSupport::terminalText(r.key));
        keyWidth = std::max(keyWidth, keys.back().size());
    }
    QString out = QStringLiteral("KEY").leftJustified(keyWidth) + QStringLiteral("  %1  %2  SOURCE\n")
                                                                       .arg(QStringLiteral("INPUT"), 8)
                                                                       .arg(QStringLiteral("OUTPUT"), 8);
    // The key is joined on after the arg calls have run, so a key containing something like %2 is
    // not taken for a placeholder.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += keys[qsizetype(i)].leftJustified(keyWidth)
            + QStringLiteral("  %1  %2  %3\n")
                  .arg(priceText(rows[i].price.input), 8)
                  .arg(priceText(rows[i].price.output), 8)
                  .arg(QLatin1String(rows[i].source));
    }
    // One arg call with both texts fills the placeholders in a single pass; chained calls would
    // also replace a %2 inside the path.
    out += QStringLiteral("US dollars per 1,000,000 tokens. Price file: %1 (%2)\n")
               .arg(CliSupport::terminalText(path), CliSupport::terminalText(state));
    return out.toUtf8().toStdString();
}

std::string jsonTable(const std::vector<Row> &rows, const QString &path, const QString &state)
{
    using namespace JsonText;
    std::string out = "{";
    appendKey(out, "models", true);
    out += '[';
    // Written as i + 1 < size because size() - 1 would wrap around for an empty list. With three
    // rows, rows 0 and 1 are written.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {  // the last row is the default
        const Row &r = rows[i];
        if (i > 0)
            out += ',';
        out += '{';
        appendKey(out, "key", true);
        appendString(out, r.key);
        appendKey(out, "input");
        appendNumber(out, r.price.input);
        appendKey(out, "output");
        appendNumber(out, r.price.output);
        appendKey(out, "source");
        appendString(out, QLatin1String(r.source));
        out += '}';
    }
    out += ']';
    appendKey(out, "default");
    out += '{';
    appendKey(out, "input", true);
    appendNumber(out, ModelPricing::kDefaultPrice.input);
    appendKey(out, "output");
    appendNumber(out, ModelPricing::kDefaultPrice.output);
    out += '}';
    appendKey(out, "priceFile");
    appendString(out, path);
    appendKey(out, "priceFileState");
    appendString(out, state);
    out += "}\n";
    return out;
}

} // namespace

int run(CommandLine::TableFormat format)
{
    const QString path = XdgConfigHome::priceFilePath();
    const PriceFile::Contents contents = PriceFile::read(path);
    // Problems do not stop the run: the entries that were read still go into the table below.
    for (const PriceFile::Problem &p : contents.problems) {
        const std::string line = PriceFile::problemLine(path, p).toStdString() + '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    // Flushed before the table is written, so the diagnostics come first where both streams share
    // a terminal.
    std::fflush(stderr);

    std::vector<Row> rows;
    for (const ModelPricing::PriceTable::Row &r : ModelPricing::PriceTable(contents.entries).rows())
        rows.push_back({r.key, r.price, priceSourceName(r.source)});
    rows.push_back({QStringLiteral("(default)"), ModelPricing::kDefaultPrice, priceSourceName(PriceSource::defaultPrice)});
    const QString state = PriceFile::summary(contents);
    return CliSupport::finish(format == CommandLine::TableFormat::json ? jsonTable(rows, path, state) : textTable(rows, path, state));
}

} // namespace PricesCommand
