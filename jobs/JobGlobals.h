// The job side's objects with static lifetime: the job-control server's stop
// event and the job scheduler. The program builds them among its own globals
// (first the event, then the scheduler) and destroys them in the reverse
// order; a test of the job side builds them alone.
#pragma once

#include "jobs/JobScheduler.h"
#include "platform/win/WinTypes.h"

class JobGlobals {
public:
    // Builds the stop event, then the scheduler. When one fails, what was
    // built is destroyed again and the failure's code is returned.
    static HRESULT Start() noexcept;
    // Destroys whatever Start built, in reverse order. Safe to call twice.
    static void Stop() noexcept;
    static bool Started() noexcept;

    // Each throws EInternal before Start or after Stop.
    static HANDLE ServerStopEvent();
    static JobScheduler& Scheduler();
};
