#pragma once

// `meterlark --follow` runs for hours next to a status bar. In the full
// program the desktop's libraries (Qt Gui, Widgets, Quick, Qml, D-Bus), which
// that mode never uses, would still be loaded and keep some 12 MB resident.
// So the mode hands over to meterlark-status: the same command line built on
// Qt Core alone, installed next to the program (build tree) or in
// ../libexec/meterlark. Where it is missing, the full program runs the mode
// itself, with the same output.
namespace LeanStatusProgram {

// When the arguments ask for --follow and the lean program exists, replaces
// this process by it with the same arguments (argv[0] included); otherwise,
// or if that fails, returns. Does nothing in the lean program itself.
void execIfWanted(int argc, char *argv[]);

} // namespace LeanStatusProgram
