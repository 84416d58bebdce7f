// The program's objects with static lifetime. They are built explicitly, in a
// fixed order, as the first thing the entry point does, and destroyed in the
// reverse order as the last, so that a failure while building them reaches
// the entry as an error code instead of ending the process before it starts.
#pragma once

#include "jobs/JobGlobals.h"
#include "base/Array.h"
#include "base/Strings.h"
#include "platform/win/WinTypes.h"
#include "project/TemplateStore.h"
#include "ui/WindowTable.h"

// An entry of the name list of the workspaces that no command opens.
struct WorkspaceNameEntry {
    KVS::WideString name;
};

class ProgramGlobals {
public:
    // Builds, in order: the template store with its listeners, the job
    // side's globals (the server stop event, the job scheduler), the window
    // table, the creation stack and the workspace name list. When one of them fails, those already built
    // are destroyed in reverse order and the failure's code is returned.
    static HRESULT Start() noexcept;
    // Destroys whatever Start built, in reverse order. Safe to call twice.
    static void Stop() noexcept;
    static bool Started() noexcept;

    // Each throws EInternal before Start or after Stop. The stop event and
    // the scheduler are the job side's (JobGlobals).
    static TemplateStore& Templates();
    static HANDLE ServerStopEvent();
    static JobScheduler& Scheduler();
    static KVW::WindowTable& Windows();
    static KVW::CreationStack& PendingCreations();
    static KVS::DynArray<WorkspaceNameEntry>& WorkspaceNames();
};

// Start on construction (throwing the failure as KVS::Exception), Stop on
// destruction: the entry point's first and last lines.
class ProgramGlobalsScope {
public:
    ProgramGlobalsScope();
    ~ProgramGlobalsScope() { ProgramGlobals::Stop(); }
    ProgramGlobalsScope(const ProgramGlobalsScope&) = delete;
    ProgramGlobalsScope& operator=(const ProgramGlobalsScope&) = delete;
};
