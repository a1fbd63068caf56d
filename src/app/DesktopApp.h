#pragma once

// Runs the tray application until it quits; returns the exit status.
int runDesktopApp(int argc, char *argv[]);
