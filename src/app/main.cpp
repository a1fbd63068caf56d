#include "DesktopApp.h"

#include <Cli.h>
#include <CliSupport.h>
#include <CommandLine.h>
#include <LeanStatusProgram.h>

#include <FreedMemory.h>

int main(int argc, char *argv[])
{
    // First of all: glibc fixes the number of heap arenas when a second
    // thread first allocates.
    FreedMemory::shareOneArena();
    // The command line is read once, before any GUI object exists: the
    // one-shot modes need no display and no session bus, and the status bar
    // mode runs in the lean program where it is installed.
    const CommandLine::Parsed parsed = CommandLine::parse(argc, argv);
    if (!parsed.request) {
        CliSupport::writeDiagnostic(CommandLine::errorLine(parsed.error));
        return 2;
    }
    const CommandLine::Request &request = *parsed.request;
#ifndef METERLARK_LEAN_PROGRAM
    if (request.command == CommandLine::Command::follow)
        LeanStatusProgram::exec(argv);
#endif
    if (request.command == CommandLine::Command::desktop)
        return runDesktopApp(argc, argv, request);
    return Cli::run(request, argc, argv);
}
