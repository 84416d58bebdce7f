// The program tessaro-workspace-host NAME: it opens one of the workspaces
// that no command of the start screen reaches, after the same start-up as
// the start screen (the program's globals, the window system, the template
// store), and exits with the workspace's result.
#pragma once

#include <cstdio>

#include "platform/win/WinTypes.h"

class TemplateStore;

namespace WorkspaceHost {

struct Entry {
    const char* name;
    const WCHAR* title;
    // Null for a workspace that is not built yet; else runs it modally under
    // the title and answers whether it ended with "Завершить".
    // The program's template store is the one the start screen's workspaces
    // get; a workspace without templates ignores it.
    bool (*run)(TemplateStore& templates, const WCHAR* title);
};

// The names the host knows, in the order it lists them.
const Entry* Entries(int* count) noexcept;
// Null for a name the host does not know.
const Entry* Find(const char* name) noexcept;
// "NAME is one of:" and a line per name, the ones not built yet marked.
void PrintNames(std::FILE* out);

// Exit codes besides the workspace's.
constexpr int kClosed = 0;      // ended with "Завершить"
constexpr int kCancelled = 1;   // closed otherwise (the close box, Esc)
constexpr int kUnknownName = 2; // no NAME, an unknown one or one not built yet
constexpr int kFailed = -1;     // the start-up failed, or the workspace ended the loop with a code

// With the window system up: the temporary templates leave the store, the
// workspace runs; a quit code other than 0 that it left is said on stderr
// and gives kFailed.
int RunEntry(const Entry& entry, TemplateStore& templates);

// The whole program.
int HostMain(int argc, char** argv);

} // namespace WorkspaceHost
