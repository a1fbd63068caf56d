#pragma once

#include "StatusFormats.h"

#include <UsageBreakdown.h>

#include <optional>
#include <string>

// The program's command line, read once for every mode: the desktop program
// (`meterlark [--settings | --history-window]`), the one-shot commands and
// the status bar mode, in meterlark and in the lean meterlark-status alike.
//
// One table lists every option the program accepts: its name, its value, its
// line in --help and the commands that take it; a second table lists the
// commands, each with the option that selects it and the options it takes.
// The parser of a run is built from these tables (Qt's QCommandLineParser:
// `--name value` and `--name=value` alike), --help is written from them, and
// every rule about which option goes with which is read from them, so that
// the order of the arguments never changes their meaning.
//
// Arguments that do not begin with "--" are left to Qt in the desktop
// program (-platform, -display and their values); every other mode takes
// none.
namespace CommandLine {

enum class Command { desktop, print, follow, entries, prices, history, breakdown, help, version };

// The formats of the tables --prices, --history and --breakdown write.
enum class TableFormat { text, json, csv };

// What the arguments ask for; only the members of the command's own options
// are read by it.
struct Request {
    Command command = Command::desktop;
    bool openSettings = false;  // desktop: --settings
    bool openHistory = false;   // desktop: --history-window
    StatusFormat statusFormat = StatusFormat::text;  // --print, --follow: --format or --json
    TableFormat tableFormat = TableFormat::text;     // --prices, --history, --breakdown: --format
    std::optional<double> budgetUSD;                 // --budget
    int days = 0;                                    // --days, or the command's default
    UsageBreakdown::By by = UsageBreakdown::By::model;  // --by
};

struct Parsed {
    std::optional<Request> request;
    // When the arguments are wrong: what is wrong, one line naming the
    // argument, without the program's name (see errorLine).
    std::string error;
};

// Reads argv[1..argc) by the tables.
Parsed parse(int argc, const char *const argv[]);

// The line a wrong command line ends with (exit status 2), its line feed
// excluded: "meterlark: <error> (see meterlark --help)".
std::string errorLine(const std::string &error);

// The text of --help: a usage line for each command and a description of
// every option, both written from the tables.
std::string helpText();

} // namespace CommandLine
