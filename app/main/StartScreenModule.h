// The program's window side lives in a module beside the executable, loaded
// only for the start screen.
#pragma once

// The module's entry, with C linkage so the executable finds it by name: the
// whole program entry (globals, mode choice, start screen) run inside the
// module, on the module's own copy of the libraries.
extern "C" int TessaroStartScreenMain(int argc, char** argv);
using StartScreenMainEntry = int (*)(int argc, char** argv);
constexpr const char* kStartScreenMainName = "TessaroStartScreenMain";
constexpr const char* kStartScreenModuleFile = "libtessaro_gui.so";

// Loads the module from the executable's folder and runs its entry; when it
// cannot be loaded, says why on stderr and answers -1.
int RunStartScreenModule(int argc, char** argv);
