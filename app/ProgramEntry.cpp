/*
 * Joins the arguments into one line, picks a mode from it and runs that mode while the program's
 * globals exist. ProgramMain wraps the whole dispatch in WithProgramGlobals, so even registration
 * runs with the globals built, and a failure to build them ends as -1 before a mode is chosen.
 * Failures of a registration step are caught and reported in RegistrationStep; an exception that
 * leaves the server or the start screen reaches the catch in WithProgramGlobals, which answers -1
 * without a message.
 */
#include "app/ProgramEntry.h"
#include "ui/WindowTable.h"

#include <cstdio>
#include <string>

#include "jobs/JobControlServer.h"
#include "app/ProgramGlobals.h"
#include "base/Exceptions.h"
#include "interfaces/ClassRegistration.h"
#include "interfaces/JobInterfaces.h"
#include "platform/registry/Registry.h"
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
    // Both strings must end together: "/regserver now" stops at i = 10, where b ends but a does
    // not, and so does not match.
    return i == a.size() && b[i] == 0;
}

// Runs a registration step; when it fails, says so on stderr (naming the
// registry file when that is what stands in the way) and answers -1.
template <class Step>
int RegistrationStep(const char* what, Step&& step)
{
    try {
        step();
        return 0;
    } catch (const KVS::Exception& e) {
        KVS::LogFailure(what, e.code, e);
    } catch (...) {
        std::fprintf(stderr, "tessaro: %s failed\n", what);
    }
    // Reached only after a failure, whichever handler ran, because success has already returned.
    const std::string advice = tessaro_registry::StoreProblemAdvice(tessaro_registry::DiagnoseStore());
    if (!advice.empty())
        std::fprintf(stderr, "tessaro: %s\n", advice.c_str());
    return -1;
}

int RegisterServer()
{
    return RegistrationStep("/regserver", [] {
        WCHAR path[kPathBuffer];
        const DWORD n = GetModuleFileNameW(nullptr, path, kPathBuffer);
        // A result equal to the buffer size means the path was cut short, and a truncated path
        // must not be registered.
        if (n == 0 || n == kPathBuffer)
            throw KVS::EFatal();
        RegisterLocalServer(kRemoteJobControlDescription, CLSID_RemoteJobControl, path);
    });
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
        // The space depends on the position alone, so an empty argument still counts: "-embedding"
        // followed by "" gives "-embedding " and selects the start screen.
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

int WithProgramGlobals(const std::function<int(TemplateStore& templates)>& body)
{
    try {
        ProgramGlobalsScope globals;
        // The window framework works on the program's own table and stack,
        // and lets go of them before the globals are destroyed.
        struct WindowRegistry {
            WindowRegistry() { KVW::AttachWindowRegistry(&ProgramGlobals::Windows(), &ProgramGlobals::PendingCreations()); }
            ~WindowRegistry() { KVW::AttachWindowRegistry(nullptr, nullptr); }
        } windowRegistry;
        // The store lives only until this call returns, so body must not keep the reference.
        return body(ProgramGlobals::Templates());
    } catch (...) {
        // The handler stands outside both scopes, so the registry is detached and the globals are
        // gone when it runs.
        return -1;
    }
}

int ProgramMain(int argc, char** argv, StartScreenEntry startScreen)
{
    return WithProgramGlobals([&](TemplateStore& templates) {
        switch (ChooseProgramMode(argc, argv)) {
        case ProgramMode::Embedding:
            return RunJobControlServer();
        case ProgramMode::RegServer:
            return RegisterServer();
        case ProgramMode::UnregServer:
            return RegistrationStep("/unregserver", [] { UnregisterLocalServer(CLSID_RemoteJobControl); });
        case ProgramMode::StartScreen:
            return startScreen ? startScreen(templates) : StartScreen();
        }
        return -1;
    });
}
