// The start screen: a task dialog of command links from which the user opens
// one workspace at a time, a saved project, or the licence agreement. Each
// workspace is built, run modally until its window closes and destroyed;
// then the start screen comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/Strings.h"
#include "platform/ui/Shell.h"

class TemplateStore;

namespace StartScreen {

// The command links, in the order the screen shows them.
constexpr int kField2D = 1006;
constexpr int kStochastic = 1007;
constexpr int kField3D = 1008;
constexpr int kPackage = 1009;
constexpr int kOpenProject = 1016;
constexpr int kLicence = 1017;
constexpr int kQuit = 2; // "Завершить", Esc and the close box

// The product version as two double words: major << 16 | minor, and the build.
struct VersionWords {
    uint32_t most = 0;
    uint32_t least = 0;
};
// Read at start-up; the footer prints it, and so does the project writer.
extern VersionWords ProgramVersion;

// Both outputs are set to 0 first; true with the version the build carries.
bool ReadProductVersion(uint32_t* most, uint32_t* least);

// The program's strings: 102 (the screen's content), 103 (its main
// instruction), 104 (the licence agreement); null for any other id.
const WCHAR* ProgramString(int id);

// The footer: the version (the high and low words of `most`, then `least`
// with %d), a link to the product's site and a mail-to link to the author,
// cut to capacity - 1 characters and terminated. Returns the characters
// written.
constexpr size_t kFooterCapacity = 260;
int FormatFooter(WCHAR* buffer, size_t capacity, VersionWords version);

// The task dialog's callback: a clicked link (lParam: its target) is opened
// with the shell's "open" verb, maximised. Always S_OK.
HRESULT StartScreenCallback(HWND window, UINT notification, WPARAM wParam, LPARAM lParam, LONG_PTR data);

// How the screen's commands reach the workspaces. A workspace that this
// program does not have yet answers NotBuilt and the screen says so.
enum class WorkspaceRun { Ran, NotBuilt };
class Workspaces {
public:
    virtual ~Workspaces() = default;
    // Builds the workspace of the command (kField2D .. kPackage), runs it
    // modally under the title and destroys it.
    virtual WorkspaceRun RunNew(int command, const WCHAR* title) = 0;
    // Builds the 2D field workspace from a project file. A file that cannot
    // be read leaves its error text (UTF-8) in loadError and runs nothing.
    virtual WorkspaceRun RunProject(const WCHAR* path, const WCHAR* title, KVS::NarrowString& loadError) = 0;
};

// The workspaces of this build: the 2D field, 3D field and package
// workspaces run; every other new workspace answers NotBuilt; a project
// opens the 2D field workspace unless it cannot be read (its error comes
// back).
class ProgramWorkspaces : public Workspaces {
public:
    explicit ProgramWorkspaces(TemplateStore& templates) noexcept : templates_(templates) {}
    WorkspaceRun RunNew(int command, const WCHAR* title) override;
    WorkspaceRun RunProject(const WCHAR* path, const WCHAR* title, KVS::NarrowString& loadError) override;

private:
    TemplateStore& templates_;
};

// The text shown when a command's workspace is not in this program yet.
extern const WCHAR kNotBuiltText[];
// The text shown when a workspace ended the program's loop with a code
// other than 0; "%08X" takes the code.
extern const char kWorkspaceFailedFormat[];

// The start-screen loop, with the window system up. Before each workspace
// the temporary templates leave the store. Returns the exit code:
//  0 after "Завершить", Esc or the close box;
// -1 when the screen cannot be shown, or when a workspace ended the loop
//    with a quit code other than 0 (the code is shown first). A quit code
//    of 0 from inside a workspace only closes that workspace.
// Exceptions pass on to the caller.
int RunLoop(Workspaces& workspaces, TemplateStore& templates);

// What the program does around its first window, for the start screen and
// for any other program built from the same libraries: OLE, the Qt window
// system (false without a display: a line on stderr and -1), the window
// framework with its Direct2D factory, the common controls, the template
// store from the registry, the version and the program's icons; then body,
// and everything started is shut down again whatever happens. Any exception
// ends it with -1; otherwise body's answer is the result.
using WindowSystemBody = std::function<int(TemplateStore& templates)>;
int RunWithWindowSystem(TemplateStore& templates, const WindowSystemBody& body);

// After a workspace: true, with its code, when the workspace ended the
// thread's loop with a quit code other than 0 (the request is taken out of
// the queue; a quit code of 0 only closed the workspace and is taken too).
bool TakeWorkspaceFailure(int* code);

// The whole start-screen path of the program: OLE, the Qt window system
// (false without a display: a line on stderr and -1), the common controls,
// the template store, the version, then the loop; everything started is
// shut down again whatever happens. Any exception ends it with -1.
int RunProgram(TemplateStore& templates);

} // namespace StartScreen
