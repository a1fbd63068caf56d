#include "Cli.h"
#include "DesktopApp.h"
#include "LeanStatusProgram.h"

#include <FreedMemory.h>

int main(int argc, char *argv[])
{
    // First of all: glibc fixes the number of heap arenas when a second
    // thread first allocates.
    FreedMemory::shareOneArena();
    // The one-shot modes need no display and no session bus, so they are
    // decided before any GUI object exists; the status bar mode runs in the
    // lean program where it is installed.
    LeanStatusProgram::execIfWanted(argc, argv);
    if (const auto status = Cli::runIfRequested(argc, argv))
        return *status;
    return runDesktopApp(argc, argv);
}
