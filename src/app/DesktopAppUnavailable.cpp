#include "DesktopApp.h"

#include <cstdio>

// Build without the desktop parts (METERLARK_BUILD_GUI=OFF).
int runDesktopApp(int, char *[], const CommandLine::Request &)
{
    std::fputs("meterlark: this build has no desktop program; use --print or --entries\n", stderr);
    return 2;
}
