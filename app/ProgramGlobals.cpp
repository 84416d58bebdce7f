/*
 * Keeps the program's objects in static storage and builds and destroys them by step number, with
 * g_built as the one record of what exists. Start runs Build from g_built upwards, Stop runs
 * Destroy downwards, and the accessors check the same counter before they hand anything out. The
 * counter has no lock, so Start and Stop must not overlap with each other or with the accessors.
 */
#include "app/ProgramGlobals.h"

#include <new>

#include "base/Exceptions.h"
#include "platform/win/Kernel.h"

namespace {

// Storage for objects whose lifetime the entry point decides.
template <class T>
struct Slot {
    // The slot constructs and destroys nothing itself; Get is valid only between the matching
    // Build and Destroy steps.
    alignas(T) unsigned char bytes[sizeof(T)];
    T* Get() noexcept { return std::launder(reinterpret_cast<T*>(bytes)); }
};

Slot<TemplateStore> g_templates;
Slot<KVW::WindowTable> g_windows;
Slot<KVW::CreationStack> g_creations;
KVS::DynArray<WorkspaceNameEntry> g_workspaceNames{};

// How many of the five objects exist, counted in build order (the job
// side's two count as one).
int g_built = 0;

void Build(int step)
{
    switch (step) {
    case 0:
        ::new (g_templates.bytes) TemplateStore();
        break;
    case 1: {
        // The returned code becomes an exception so that Start handles this step's failure like a
        // throwing constructor.
        const HRESULT hr = JobGlobals::Start();
        if (hr < 0)
            throw KVS::Exception(hr);
        break;
    }
    case 2:
        ::new (g_windows.bytes) KVW::WindowTable();
        break;
    case 3:
        ::new (g_creations.bytes) KVW::CreationStack();
        break;
    case 4:
        g_workspaceNames = {};
        break;
    }
}

void Destroy(int step) noexcept
{
    switch (step) {
    case 0:
        g_templates.Get()->~TemplateStore();
        break;
    case 1:
        JobGlobals::Stop();
        break;
    case 2:
        g_windows.Get()->~WindowTable();
        break;
    case 3:
        g_creations.Get()->~CreationStack();
        break;
    case 4:
        // The names are destroyed one by one before the array's memory goes; an empty list skips
        // the loop.
        for (int32_t i = g_workspaceNames.count - 1; i >= 0; --i)
            g_workspaceNames.items[i].name.~WideString();
        KVS::DynArrayFree(g_workspaceNames);
        g_workspaceNames = {};
        break;
    }
}

constexpr int kObjects = 5;

void Require(int step)
{
    // With g_built at 2, steps 0 and 1 pass and step 2 throws.
    if (g_built <= step)
        KVS::ThrowInternalError();
}

} // namespace

HRESULT ProgramGlobals::Start() noexcept
{
    if (g_built == kObjects)
        return S_OK;
    try {
        while (g_built < kObjects) {
            Build(g_built);
            // Counted only once Build has returned, so the Stop in the handler does not destroy an
            // object whose construction failed.
            ++g_built;
        }
        return S_OK;
    } catch (...) {
        const HRESULT code = KVS::CurrentExceptionCode();
        Stop();
        return code;
    }
}

void ProgramGlobals::Stop() noexcept
{
    while (g_built > 0) {
        // Lowered first, so an object under destruction is already refused by its accessor while
        // earlier ones stay reachable: during step 3 Windows() works and PendingCreations()
        // throws.
        --g_built;
        Destroy(g_built);
    }
}

bool ProgramGlobals::Started() noexcept { return g_built == kObjects; }

TemplateStore& ProgramGlobals::Templates()
{
    Require(0);
    return *g_templates.Get();
}

HANDLE ProgramGlobals::ServerStopEvent()
{
    Require(1);
    return JobGlobals::ServerStopEvent();
}

JobScheduler& ProgramGlobals::Scheduler()
{
    Require(1);
    return JobGlobals::Scheduler();
}

KVW::WindowTable& ProgramGlobals::Windows()
{
    Require(2);
    return *g_windows.Get();
}

KVW::CreationStack& ProgramGlobals::PendingCreations()
{
    Require(3);
    return *g_creations.Get();
}

KVS::DynArray<WorkspaceNameEntry>& ProgramGlobals::WorkspaceNames()
{
    Require(4);
    return g_workspaceNames;
}

ProgramGlobalsScope::ProgramGlobalsScope()
{
    const HRESULT hr = ProgramGlobals::Start();
    // A throwing constructor means the destructor will not run; Start has already undone its
    // partial work by then.
    if (hr < 0)
        throw KVS::Exception(hr);
}
