/*
 * Runs one workspace chosen by name on the command line. HostMain looks the name up in a fixed
 * table, brings up the program's globals and then the window system, and inside both calls
 * RunEntry, which cleans the template store, runs the workspace and turns its outcome into an exit
 * code. A bad name is answered before any of that start-up happens.
 */
#include "workspaces_extra/host/WorkspaceHost.h"

#include <cstring>

#include "app/ProgramEntry.h"
#include "app/start/StartScreen.h"
#include "project/TemplateStore.h"
#include "workspaces_extra/clipdemo/ClipDemoRun.h"
#include "workspaces_extra/cube/CubeRun.h"
#include "workspaces_extra/fracture/FractureRun.h"
#include "workspaces_extra/package3d/Package3DRun.h"
#include "workspaces_extra/projgrid/ProjGridRun.h"
#include "workspaces_extra/random/RandomRun.h"
#include "workspaces_extra/packagefaults/PackageFaultRun.h"
#include "workspaces_extra/surfacefaults/SurfaceFaultRun.h"

namespace WorkspaceHost {

namespace {

// The order here is the order PrintNames lists. The lambdas give every workspace the same
// signature; only cube and package3d pass the template store on.
const Entry kEntries[] = {
    {"fracture", u"Сеть наклонных разломов",
     [](TemplateStore&, const WCHAR* title) { return Fracture::RunWorkspace(title); }},
    {"cube", u"Куб",
     [](TemplateStore& templates, const WCHAR* title) { return Cube::RunWorkspace(templates, title); }},
    {"package3d", u"Пакет в кубе",
     [](TemplateStore& store, const WCHAR* title) { return Package3D::RunWorkspace(store, title); }},
    {"surface-faults", u"Поверхность с разломами",
     [](TemplateStore&, const WCHAR* title) { return SurfaceFaults::RunWorkspace(title); }},
    {"package-faults", u"Пакет с разломами",
     [](TemplateStore&, const WCHAR* title) { return PackageFaults::RunWorkspace(title); }},
    {"random", u"Случайные данные",
     [](TemplateStore&, const WCHAR* title) { return RandomData::RunWorkspace(title); }},
    {"projgrid", u"Проективная сетка",
     [](TemplateStore&, const WCHAR* title) { return ProjGrid::RunWorkspace(title); }},
    {"clipdemo", u"Отсечение",
     [](TemplateStore&, const WCHAR* title) { return ClipDemo::RunWorkspace(title); }},
};
constexpr int kEntryCount = static_cast<int>(sizeof kEntries / sizeof kEntries[0]);

} // namespace

const Entry* Entries(int* count) noexcept
{
    *count = kEntryCount;
    // The table has static storage, so callers may keep the pointer but must not free it.
    return kEntries;
}

const Entry* Find(const char* name) noexcept
{
    // strcmp needs a real string, so null is answered as an unknown name.
    if (!name)
        return nullptr;
    for (const Entry& e : kEntries)
        if (std::strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}

void PrintNames(std::FILE* out)
{
    std::fputs("usage: tessaro-workspace-host NAME\nNAME is one of:\n", out);
    for (const Entry& e : kEntries)
        std::fprintf(out, "  %s%s\n", e.name, e.run ? "" : " (not built yet)");
}

int RunEntry(const Entry& entry, TemplateStore& templates)
{
    templates.RemoveTemporary();
    const bool finished = entry.run(templates, entry.title);
    int code = 0;
    // Asked before the result is looked at, because a recorded failure outranks whatever the
    // workspace returned.
    if (StartScreen::TakeWorkspaceFailure(&code)) {
        // The cast prints a negative code as its 32-bit pattern: -1 appears as 0xFFFFFFFF.
        std::fprintf(stderr, "tessaro-workspace-host: the workspace ended with 0x%08X\n", static_cast<unsigned>(code));
        return kFailed;
    }
    return finished ? kClosed : kCancelled;
}

int HostMain(int argc, char** argv)
{
    // Exactly one argument is accepted; with none or several, only the usage text is printed,
    // without a complaint about a name.
    const Entry* entry = argc == 2 ? Find(argv[1]) : nullptr;
    if (!entry || !entry->run) {
        if (argc == 2)
            std::fprintf(stderr, "tessaro-workspace-host: %s: %s\n", argv[1],
                         entry ? "this workspace is not built yet" : "no such workspace");
        PrintNames(stderr);
        return kUnknownName;
    }
    // The captured pointer leads into the static table, so it stays valid through both nested
    // callbacks.
    return WithProgramGlobals([entry](TemplateStore& templates) {
        return StartScreen::RunWithWindowSystem(templates,
                                                [entry](TemplateStore& store) { return RunEntry(*entry, store); });
    });
}

} // namespace WorkspaceHost
