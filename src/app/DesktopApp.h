#pragma once

#include <CommandLine.h>

// Runs the tray application until it quits; returns the exit status.
// request: the command line as read (its desktop options, --settings and
// --history-window); argc and argv go to Qt, whose own options they may hold.
int runDesktopApp(int argc, char *argv[], const CommandLine::Request &request);
