#include "DesktopApp.h"

#include <cstdio>

// Placeholder until the tray application lands.
int runDesktopApp(int, char *[])
{
    std::fputs("meterlark: this build has no desktop program; use --print or --entries\n", stderr);
    return 2;
}
