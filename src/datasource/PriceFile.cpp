/*
 * Reads a user's JSON price list into entries that a PriceTable can take, and words whatever is
 * wrong with it. The bytes are fetched under a size limit and handed to parse(), which either
 * rejects the whole file through unusable() or sorts the members of "models" into entries and
 * problems. A single bad member therefore costs only itself. The text functions at the end only
 * format that outcome.
 */
#include "PriceFile.h"

#include "SmallFile.h"
#include "StrictJson.h"

#include <StatusText.h>
#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <climits>
#include <cmath>

namespace PriceFile {

namespace {

// Builds a result with one problem that covers the whole file and no entries. The bytes default to
// empty for a file that could not be read; parse() passes them along, so rejected content is still
// kept in the result.
Contents unusable(QString what, std::string bytes = {})
{
    Contents c;
    c.state = Contents::State::unusable;
    c.bytes = std::move(bytes);
    c.problems.push_back({true, {}, std::move(what)});
    return c;
}

// Why an entry's price named name is unusable, or nothing.
std::optional<QString> priceProblem(const StrictJson::Object &entry, const char *name, double &out)
{
    const StrictJson::Value *v = entry.find(name);
    const QString quoted = QStringLiteral("\"%1\"").arg(QLatin1String(name));
    if (!v)
        return QStringLiteral("no %1 price").arg(quoted);
    if (v->type != StrictJson::Value::Type::number)
        return QStringLiteral("%1 is not a number").arg(quoted);
    if (!std::isfinite(v->number))
        return QStringLiteral("%1 is not finite").arg(quoted);
    // Zero passes, so a model can be listed as free.
    if (v->number < 0)
        return QStringLiteral("%1 is negative").arg(quoted);
    // Written only after every check has passed; on a problem the caller's value is left as it
    // was.
    out = v->number;
    return std::nullopt;
}

} // namespace

Contents parse(std::string bytes)
{
    const std::optional<StrictJson::Object> top = StrictJson::parseNested(bytes);
    if (!top) {
        // The wording has to be settled before the return moves bytes away. It tells valid JSON of
        // another kind, such as an array, from text that is not JSON.
        QString what = StrictJson::isValidJson(bytes) ? QStringLiteral("not a JSON object") : QStringLiteral("not valid JSON");
        return unusable(std::move(what), std::move(bytes));
    }
    const StrictJson::Value *models = top->find("models");
    if (!models || models->type != StrictJson::Value::Type::object)
        return unusable(QStringLiteral("no \"models\" object"), std::move(bytes));
    const std::optional<StrictJson::Object> listed = StrictJson::parseNested(models->text);
    if (!listed)  // cannot happen: the text was checked as part of the file
        return unusable(QStringLiteral("not valid JSON"), std::move(bytes));

    Contents c;
    c.state = Contents::State::used;
    for (const auto &[name, value] : listed->members) {
        const QString key = QString::fromStdString(name);
        std::optional<StrictJson::Object> entry;
        if (value.type == StrictJson::Value::Type::object)
            entry = StrictJson::parseObject(value.text);
        if (!entry) {
            c.problems.push_back({false, key, QStringLiteral("not an object")});
            continue;
        }
        ModelPricing::Price price;
        // The output price is examined only if the input price passed, so an entry with two bad
        // prices reports just the input one.
        std::optional<QString> problem = priceProblem(*entry, "input", price.input);
        if (!problem)
            problem = priceProblem(*entry, "output", price.output);
        if (problem) {
            c.problems.push_back({false, key, *problem});
            continue;
        }
        // A key listed twice: the later entry wins, as with JSON members.
        std::erase_if(c.entries, [&](const ModelPricing::Listed &l) { return l.key == key; });
        // A repeated key moves to its later position: a, b, a leaves b, a. A repeat that fails the
        // checks above never gets this far, so the earlier entry stays in use beside the reported
        // problem.
        c.entries.push_back({key, price});
    }
    c.bytes = std::move(bytes);
    return c;
}

Contents read(const QString &path)
{
    SmallFile::Read file = SmallFile::read(path, qint64(kMaximumSize));
    switch (file.state) {
    // A missing file is no fault: the default Contents has state absent and no problems.
    case SmallFile::Read::State::absent: return {};
    case SmallFile::Read::State::failed: return unusable(std::move(file.problem));
    case SmallFile::Read::State::read: break;
    }
    return parse(file.bytes.toStdString());
}

QString problemLine(const QString &path, const Problem &problem)
{
    QString line = QStringLiteral("meterlark: price file ") + plainText(path) + QStringLiteral(": ");
    if (problem.wholeFile)
        return line + problem.what + QStringLiteral("; file ignored");
    return line + u'"' + plainText(problem.key) + QStringLiteral("\": ") + problem.what + QStringLiteral("; entry ignored");
}

QString summary(const Contents &contents)
{
    // Problems come before the count, so a file with five usable entries and one bad one shows the
    // bad one, although its state is used.
    if (!contents.problems.empty()) {
        const Problem &p = contents.problems.front();
        return p.wholeFile ? p.what : u'"' + plainText(p.key) + QStringLiteral("\": ") + p.what;
    }
    // Shown in the Settings window: through Qt's translation (English has its
    // own word for one; other counts take the plural forms). The problems
    // above are the command line's diagnostics too and stay as written.
    if (contents.state == Contents::State::absent)
        return QCoreApplication::translate("PriceFile", "none");
    // translate() takes its count as an int, so a larger size is capped instead of wrapping.
    const int n = int(std::min<std::size_t>(contents.entries.size(), INT_MAX));
    return n == 1 ? QCoreApplication::translate("PriceFile", "1 model")
                  : QCoreApplication::translate("PriceFile", "%n models", nullptr, n);
}

} // namespace PriceFile
