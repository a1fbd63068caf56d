/*
 * Turns the arguments into a Request or one error text, and makes the help text, from two tables:
 * kOptions describes the options, kCommands says which of them a mode takes. parse lets Qt split
 * the words, runs its own checks in a fixed order, stops at the first problem, and has take
 * convert the values. Parser, messages and help draw on the same rows, so a new option needs an
 * Option value, a row in kOptions and a command that takes it; one with a value also needs a case
 * in take. Writing the texts and exiting are left to the caller.
 */
#include "CommandLine.h"

#include "CliSupport.h"

#include <UsageHistory.h>

#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace CommandLine {
namespace {

using CliSupport::printable;

// --- The tables -------------------------------------------------------------

enum class Option { settings, historyWindow, print, follow, format, json, budget, entries, history, breakdown, days, by, prices, help, version };

// One option as the parser, the error messages and --help see it. A row with a valueName needs a
// text in needs too, except --format.
struct OptionRow {
    Option id;
    const char *name;       // without its dashes
    const char *valueName;  // nullptr: a switch
    // What a value must be ("--NAME needs ..."); --format's comes from the
    // command's formats.
    const char *needs;
    // Its description in --help, lines split at '\n'.
    const char *help;
};

// In the order --help describes them.
constexpr OptionRow kOptions[] = {
    {Option::settings, "settings", nullptr, nullptr, "open the Settings window (of the running Meterlark, or start it)"},
    {Option::historyWindow, "history-window", nullptr, nullptr, "open the History window (of the running Meterlark, or start it)"},
    {Option::print, "print", nullptr, nullptr, "one line: title, cost, pace, time to the reset, model, activity"},
    {Option::follow, "follow", nullptr, nullptr, "stays running and writes the line again each time it changes"},
    {Option::format, "format", "FORMAT", nullptr,
     "the output's format: for --print and --follow text (default),\n"
     "json (the same as --json), waybar, i3blocks or polybar; for\n"
     "--prices text or json; for --history and --breakdown text,\n"
     "json or csv"},
    {Option::json, "json", nullptr, nullptr, "short for --format json: the line's figures as one JSON object"},
    {Option::budget, "budget", "USD", "a finite amount in US dollars",
     "the daily budget for this run (default: the stored one, else 20;\n0 means no limit)"},
    {Option::entries, "entries", nullptr, nullptr, "the agent's usage records as JSON Lines"},
    {Option::history, "history", nullptr, nullptr,
     "cost, tokens, records and top model of each of the last days,\n"
     "newest first, as a table, JSON Lines or CSV (--format)"},
    {Option::breakdown, "breakdown", nullptr, nullptr,
     "where the cost of the last days went, by model, session or\n"
     "project (--by), costliest first, as a table, JSON Lines or CSV"},
    {Option::days, "days", "N", "a whole number of days from 1 to 366",
     "the local days that end today: --history's (default 30) or\n--breakdown's (default 1: today)"},
    {Option::by, "by", "KEY", "model, session or project", "--breakdown's split: model (default), session or project"},
    {Option::prices, "prices", nullptr, nullptr, "the price table in effect (price file, built-in table, default)"},
    {Option::help, "help", nullptr, nullptr, "this text"},
    {Option::version, "version", nullptr, nullptr, "the version"},
};

// A --format name and the format it stands for (a StatusFormat or a
// TableFormat, by the command).
struct FormatName {
    // Compared exactly, so "JSON" is not "json".
    const char *name;
    // An int because the tables hold values of two enums; take casts it back to the right one.
    int format;
};
// take tells status formats from table formats by the address of this array, so a command that
// writes the status line must refer to this very array and not to a copy.
constexpr FormatName kStatusFormats[] = {{"text", int(StatusFormat::text)},
                                         {"json", int(StatusFormat::json)},
                                         {"waybar", int(StatusFormat::waybar)},
                                         {"i3blocks", int(StatusFormat::i3blocks)},
                                         {"polybar", int(StatusFormat::polybar)}};
constexpr FormatName kPriceFormats[] = {{"text", int(TableFormat::text)}, {"json", int(TableFormat::json)}};
constexpr FormatName kTableFormats[] = {
    {"text", int(TableFormat::text)}, {"json", int(TableFormat::json)}, {"csv", int(TableFormat::csv)}};

// One mode of the program: the option that selects it and what may go with it. parse checks
// against these rows, and helpText makes the usage lines from them.
struct CommandRow {
    Command command;
    std::optional<Option> selectedBy;  // nothing: the desktop program, the mode without one
    // The order here is the order in the usage line and in the "takes only" message.
    std::span<const Option> takes;     // the options it takes besides its own
    // The values --format may have for this command; empty where it takes no --format.
    std::span<const FormatName> formats;
    // The days used when --days is not given; 0 for commands that have no period.
    int defaultDays = 0;
    // --help and --version answer whatever else is given with them.
    bool answersAlone = false;
};

constexpr Option kDesktopTakes[] = {Option::settings, Option::historyWindow};
// --json is listed apart from --format, so taking one does not imply the other: "--history --json"
// fails with "--history takes only --days, --format and --budget, not '--json'".
constexpr Option kLineTakes[] = {Option::format, Option::json, Option::budget};
constexpr Option kPricesTakes[] = {Option::format};
constexpr Option kHistoryTakes[] = {Option::days, Option::format, Option::budget};
constexpr Option kBreakdownTakes[] = {Option::by, Option::days, Option::format, Option::budget};

// In the order --help's usage lists them.
const CommandRow kCommands[] = {
    {Command::desktop, std::nullopt, kDesktopTakes, {}},
    {Command::print, Option::print, kLineTakes, kStatusFormats},
    {Command::follow, Option::follow, kLineTakes, kStatusFormats},
    {Command::entries, Option::entries, {}, {}},
    {Command::prices, Option::prices, kPricesTakes, kPriceFormats},
    {Command::history, Option::history, kHistoryTakes, kTableFormats, 30},
    {Command::breakdown, Option::breakdown, kBreakdownTakes, kTableFormats, 1},
    {Command::help, Option::help, {}, {}, 0, true},
    {Command::version, Option::version, {}, {}, 0, true},
};

// The search result is used without a check, so every Option value must have its row in kOptions.
const OptionRow &row(Option id)
{
    return *std::find_if(std::begin(kOptions), std::end(kOptions), [id](const OptionRow &o) { return o.id == id; });
}

// Takes the name without its dashes and gives nullptr for a name that is not in the table.
const OptionRow *rowNamed(const QString &name)
{
    for (const OptionRow &o : kOptions)
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

std::string dashed(Option id) { return std::string("--") + row(id).name; }

// A command's own option counts as taken, since parse checks every option given, the selecting one
// included. The desktop row has no such option, and an empty selectedBy equals no id.
bool takes(const CommandRow &command, Option id)
{
    return command.selectedBy == id || std::find(command.takes.begin(), command.takes.end(), id) != command.takes.end();
}

// "a", "a or b", "a, b or c" (conjunction "or"/"and").
std::string listed(const std::vector<std::string> &items, const char *conjunction)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += i + 1 == items.size() ? std::string(" ") + conjunction + " " : ", ";
        out += items[i];
    }
    return out;
}

std::vector<std::string> formatNames(const CommandRow &command)
{
    std::vector<std::string> names;
    for (const FormatName &f : command.formats)
        names.push_back(f.name);
    return names;
}

// What a value of the option must be, for the message about a missing or
// wrong one.
std::string needs(Option id, const CommandRow &command)
{
    if (id == Option::format)
        return listed(formatNames(command), "or");
    // The text must not be null here: std::string cannot be made from a null pointer. Callers ask
    // only about options that have a value.
    return row(id).needs;
}

std::string utf8(const QString &s) { return s.toUtf8().toStdString(); }

// The argument an unknown option name came from, as given: "--name",
// "--name=value", or the single-dash word holding the letter. Empty when no
// argument begins with "--name".
std::string givenAs(const QStringList &args, const QString &name, bool doubleDashOnly)
{
    const QString dashedName = QStringLiteral("--") + name;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == dashedName || a.startsWith(dashedName + u'='))
            return utf8(a);
    }
    // Qt reads a word with a single dash as a run of one-letter options, so "-xyz" is reported as
    // x, y and z. The first such word that holds the letter is taken as its source.
    if (!doubleDashOnly)
        for (qsizetype i = 1; i < args.size(); ++i)
            if (args[i].startsWith(u'-') && !args[i].startsWith(QLatin1String("--")) && args[i].contains(name))
                return utf8(args[i]);
    return {};
}

// from_chars ignores the locale and stops at the first character that does not fit, so the whole
// text must have been used: "1e3" is 1000, while "1,5" stops at the comma and is refused. It also
// reads "inf" and "nan", which the isfinite test turns away.
std::optional<double> parseBudget(const std::string &text)
{
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The whole text must be one number within the limits: "7" passes, "7.5" stops at the point and is
// refused, and a number too large for int comes back as an error instead of wrapping.
std::optional<int> parseDays(const std::string &text)
{
    int value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < UsageHistory::kMinDays || value > UsageHistory::kMaxDays)
        return std::nullopt;
    return value;
}

// Reads one option's value into the request; false when the value is not
// one the option takes.
bool take(Option id, const std::string &value, const CommandRow &command, Request &r)
{
    // The field is overwritten even when the value is refused, so r is of use only after true;
    // parse drops it on false.
    switch (id) {
    case Option::format: {
        // The search covers this command's formats alone, so "csv" is found for --history but not
        // for --prices.
        const auto f = std::find_if(command.formats.begin(), command.formats.end(),
                                    [&value](const FormatName &n) { return value == n.name; });
        if (f == command.formats.end())
            return false;
        // The status line's formats are --print's and --follow's; the
        // others' are table formats.
        if (command.formats.data() == std::data(kStatusFormats))
            r.statusFormat = StatusFormat(f->format);
        else
            r.tableFormat = TableFormat(f->format);
        return true;
    }
    case Option::budget:
        r.budgetUSD = parseBudget(value);
        return r.budgetUSD.has_value();
    case Option::days: {
        const auto days = parseDays(value);
        r.days = days.value_or(0);
        return days.has_value();
    }
    case Option::by: {
        const auto by = UsageBreakdown::parseBy(value);
        r.by = by.value_or(UsageBreakdown::By::model);
        return by.has_value();
    }
    // Switches have no value to convert; parse does not call take for them.
    default:
        return true;
    }
}

} // namespace

// The checks go from the general to the particular, and the first that fails gives the one
// message: unknown words, several commands at once, a missing or unwanted value, an option the
// command does not take, and last the values themselves. Later steps rely on earlier ones, so the
// order matters.
Parsed parse(int argc, const char *const argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    // Qt takes the first word for the program's name, and the loops below start at 1 for the same
    // reason; an empty argv therefore gets a name put in.
    if (args.isEmpty())
        args.append(QStringLiteral("meterlark"));

    QCommandLineParser parser;
    for (const OptionRow &o : kOptions)
        parser.addOption(o.valueName ? QCommandLineOption(QLatin1String(o.name), QString(), QLatin1String(o.valueName))
                                     : QCommandLineOption(QLatin1String(o.name)));
    // Its own errors are the three below, each told in our words.
    parser.parse(args);

    // The pointers lead into kCommands, which lives as long as the program.
    std::vector<const CommandRow *> selected;
    // Collects in table order, not in the order typed: "--follow --print" is reported as "--print
    // and --follow cannot be combined".
    for (const CommandRow &c : kCommands)
        if (c.selectedBy && parser.isSet(QLatin1String(row(*c.selectedBy).name)))
            selected.push_back(&c);
    // Without a selecting option the mode is desktop, even if, say, --budget was given; that is
    // refused further down.
    const bool desktop = selected.empty();
    const auto fail = [](std::string error) { return Parsed{std::nullopt, std::move(error)}; };

    // Words that are no option of ours: the desktop program leaves those
    // without "--" to Qt, every other mode takes none.
    for (const QString &name : parser.unknownOptionNames()) {
        // For the desktop only words with two dashes are looked for, so an empty result means a
        // word with a single dash, which passes.
        const std::string given = givenAs(args, name, desktop);
        if (!desktop || !given.empty())
            return fail("unknown argument '" + printable(given.empty() ? "-" + utf8(name) : given) + "'");
    }
    if (!desktop && !parser.positionalArguments().isEmpty())
        return fail("unknown argument '" + printable(utf8(parser.positionalArguments().constFirst())) + "'");

    // Comes after the check for unknown words and before the one for several commands: "--help
    // --print" shows the help, "--help" with an unknown word is an error. With both --help and
    // --version, --help wins, as its row stands first.
    for (const CommandRow *c : selected)
        if (c->answersAlone)
            return {Request{.command = c->command}, {}};
    if (selected.size() > 1) {
        std::vector<std::string> names;
        for (const CommandRow *c : selected)
            names.push_back(dashed(*c->selectedBy));
        return fail(listed(names, "and") + " cannot be combined");
    }
    // Relies on the desktop row being the first in kCommands.
    const CommandRow &command = desktop ? kCommands[0] : *selected.front();

    // An option the command does not take: the desktop program names the
    // commands that take it, a command those it takes.
    const auto notTaken = [&](Option id) {
        // "meterlark --budget 5" ends here with "--budget goes with --print, --follow, --history
        // or --breakdown".
        if (desktop) {
            std::vector<std::string> with;
            for (const CommandRow &c : kCommands)
                if (c.selectedBy && !c.answersAlone && takes(c, id))
                    with.push_back(dashed(*c.selectedBy));
            return fail(dashed(id) + " goes with " + listed(with, "or"));
        }
        std::vector<std::string> others;
        for (Option t : command.takes)
            others.push_back(dashed(t));
        // The desktop row, the one without selectedBy, has returned above, so there is a value.
        const std::string self = dashed(command.selectedBy.value());
        return fail((others.empty() ? self + " takes no other option" : self + " takes only " + listed(others, "and"))
                    + ", not '" + dashed(id) + "'");
    };

    // A value missing at the end, a value given to a switch.
    if (const OptionRow *last = args.size() > 1 && args.back().startsWith(QLatin1String("--")) ? rowNamed(args.back().mid(2)) : nullptr;
        last && last->valueName)
        return takes(command, last->id) ? fail(dashed(last->id) + " needs " + needs(last->id, command)) : notTaken(last->id);
    for (qsizetype i = 1; i < args.size(); ++i) {
        // Looks for a switch with a value attached: in "--print=x" the sign is at 7, so the 5
        // characters from 2 on are the name "print". Requiring more than 2 leaves out an empty
        // name.
        const qsizetype assign = args[i].indexOf(u'=');
        const OptionRow *o = args[i].startsWith(QLatin1String("--")) && assign > 2 ? rowNamed(args[i].mid(2, assign - 2)) : nullptr;
        if (o && !o->valueName)
            return fail(dashed(o->id) + " takes no value, not '" + printable(utf8(args[i].mid(assign + 1))) + "'");
    }

    // Each option given must be one the command takes.
    for (const QString &name : parser.optionNames())
        if (const Option id = rowNamed(name)->id; !takes(command, id))
            return notTaken(id);

    // Starts from the command's defaults; the loop below overwrites just what was given.
    Request r{.command = command.command, .days = command.defaultDays};
    // Both window options can be set only for the desktop program, the one command whose list has
    // them.
    r.openSettings = parser.isSet(QLatin1String(row(Option::settings).name));
    r.openHistory = parser.isSet(QLatin1String(row(Option::historyWindow).name));
    // Only options with a value are read here. --json is a switch, so it is handled together with
    // --format.
    for (const OptionRow &o : kOptions) {
        if (!o.valueName || !takes(command, o.id))
            continue;
        // All values given for the option, compared as text: "--days 7 --days 7" passes as one,
        // "--days 7 --days 30" is an error, and so is "--days 7 --days 07".
        QStringList values = parser.values(QLatin1String(o.name));
        // --json is --format json: the two must agree.
        const bool json = o.id == Option::format && parser.isSet(QLatin1String(row(Option::json).name));
        if (json)
            values.append(QStringLiteral("json"));
        values.removeDuplicates();
        if (values.size() > 1)
            return fail(json ? "--json is short for --format json and disagrees with the --format given"
                             : dashed(o.id) + " is given twice with different values");
        // Not given: the default in r stays.
        if (values.isEmpty())
            continue;
        const std::string value = utf8(values.constFirst());
        // For --format the message names the command, since the choice depends on it: "--format
        // for --prices needs text or json, not 'csv'". Reading selectedBy is possible because the
        // desktop program takes no option with a value.
        if (!take(o.id, value, command, r))
            return fail(dashed(o.id) + (o.id == Option::format ? " for " + dashed(command.selectedBy.value()) : std::string())
                        + " needs " + needs(o.id, command) + ", not '" + printable(value) + "'");
    }
    return {r, {}};
}

std::string errorLine(const std::string &error)
{
    // Carries no line end; writeDiagnostic adds it.
    return "meterlark: " + error + " (see meterlark --help)";
}

std::string helpText()
{
    // A usage line per command, with the options it takes.
    std::string out;
    // The desktop row has no selecting option, so its line names the program and its two window
    // options alone.
    for (const CommandRow &c : kCommands) {
        std::string line = "meterlark";
        if (c.selectedBy)
            line += " " + dashed(*c.selectedBy);
        for (Option id : c.takes) {
            std::string value;
            if (id == Option::format) {
                // The value starts as one blank, so a size above 1 means a name is already there
                // and a bar is due: " text|json" for --prices.
                value = " ";
                for (const std::string &name : formatNames(c))
                    value += (value.size() > 1 ? "|" : "") + name;
            }
            else if (row(id).valueName)
                value = std::string(" ") + row(id).valueName;
            line += " [" + dashed(id) + value + "]";
        }
        // The blanks are as wide as "Usage: ", which lines the commands up.
        out += (out.empty() ? "Usage: " : "       ") + line + "\n";
    }
    out += "Shows what the Vantrel coding agent has cost today against a daily budget.\n"
           "Without arguments the tray program starts.\n\n";

    // Every option, its description beside it.
    std::size_t width = 0;
    // The widest option with its value name sets the column. "--history-window" has 16 characters,
    // so heads are padded to 18 and, after the indent of 2, descriptions begin 20 characters in.
    for (const OptionRow &o : kOptions)
        width = std::max(width, dashed(o.id).size() + (o.valueName ? std::strlen(o.valueName) + 1 : 0));
    for (const OptionRow &o : kOptions) {
        std::string head = dashed(o.id) + (o.valueName ? std::string(" ") + o.valueName : std::string());
        head.resize(width + 2, ' ');
        std::string_view help = o.help;
        bool first = true;
        // Takes one line of the description per round; lines after the first get blanks in place
        // of the option. Without a further '\n' find gives npos, which min cuts to the length, and
        // the second min keeps the removal from passing the end, so the loop finishes with an
        // empty rest.
        while (!help.empty()) {
            const std::size_t end = std::min(help.find('\n'), help.size());
            out += "  " + (first ? head : std::string(width + 2, ' ')) + std::string(help.substr(0, end)) + "\n";
            help.remove_prefix(std::min(end + 1, help.size()));
            first = false;
        }
    }
    return out;
}

} // namespace CommandLine
