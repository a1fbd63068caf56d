#pragma once

// `meterlark --follow` runs for hours next to a status bar. In the full
// program the desktop's libraries (Qt Gui, Widgets, Quick, Qml, D-Bus), which
// that mode never uses, would still be loaded and keep some 12 MB resident.
// So the mode hands over to meterlark-status: the same command line built on
// Qt Core alone, installed next to the program (build tree) or in
// ../libexec/meterlark. Where it is missing, the full program runs the mode
// itself, with the same output.
namespace LeanStatusProgram {

// Replaces this process by the lean program with the same arguments
// (argv[0] included) when it exists; otherwise, or if that fails, returns.
// For the full program only, once its command line asked for --follow.
void exec(char *argv[]);

} // namespace LeanStatusProgram
