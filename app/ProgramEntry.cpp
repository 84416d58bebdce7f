#include "app/ProgramEntry.h"
#include "ui/WindowTable.h"

#include <cstdio>
#include <string>

#include "app/JobControlServer.h"
#include "app/ProgramGlobals.h"
#include "base/Exceptions.h"
#include "interfaces/ClassRegistration.h"
#include "interfaces/JobInterfaces.h"
#include "platform/win/Module.h"

namespace {

constexpr DWORD kPathBuffer = 260;

// Switches are plain ASCII, so folding ASCII letters is the whole of the
// case-insensitive comparison; a byte outside ASCII only equals itself.
bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return i == a.size() && b[i] == 0;
}

int RegisterServer()
{
    WCHAR path[kPathBuffer];
    const DWORD n = GetModuleFileNameW(nullptr, path, kPathBuffer);
    if (n == 0 || n == kPathBuffer)
        throw KVS::EFatal();
    RegisterLocalServer(kRemoteJobControlDescription, CLSID_RemoteJobControl, path);
    return 0;
}

int StartScreen()
{
    std::fputs("tessaro: the start screen is not available in this build; "
               "use -embedding, /regserver or /unregserver\n",
               stderr);
    return -1;
}

} // namespace

ProgramMode ChooseProgramMode(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i] ? argv[i] : "";
    }
    if (EqualsIgnoringCase(line, "-embedding"))
        return ProgramMode::Embedding;
    if (EqualsIgnoringCase(line, "/regserver"))
        return ProgramMode::RegServer;
    if (EqualsIgnoringCase(line, "/unregserver"))
        return ProgramMode::UnregServer;
    return ProgramMode::StartScreen;
}

int ProgramMain(int argc, char** argv)
{
    try {
        const ProgramMode mode = ChooseProgramMode(argc, argv);
        ProgramGlobalsScope globals;
        // The window framework works on the program's own table and stack,
        // and lets go of them before the globals are destroyed.
        struct WindowRegistry {
            WindowRegistry() { KVW::AttachWindowRegistry(&ProgramGlobals::Windows(), &ProgramGlobals::PendingCreations()); }
            ~WindowRegistry() { KVW::AttachWindowRegistry(nullptr, nullptr); }
        } windowRegistry;
        switch (mode) {
        case ProgramMode::Embedding:
            return RunJobControlServer();
        case ProgramMode::RegServer:
            return RegisterServer();
        case ProgramMode::UnregServer:
            UnregisterLocalServer(CLSID_RemoteJobControl);
            return 0;
        case ProgramMode::StartScreen:
            return StartScreen();
        }
        return -1;
    } catch (...) {
        return -1;
    }
}
