#pragma once

// Wayland memory: Qt's wayland-egl client buffers load Mesa (and LLVM) at the
// first window shown, even for the software scene graph Meterlark draws with:
// about 96 MB instead of 38 MB. Asking Qt for a client buffer integration
// that does not exist ("none") leaves it with shared-memory buffers. Qt then
// warns that it could not load "none"; that expected notice, and only it, is
// kept off standard error. Call before the application object exists; does
// nothing where the user chose an integration.
void useSharedMemoryWaylandBuffers();
