/*
 * Keeps the stop event and the scheduler in a build-up sequence whose progress g_built records.
 * Start raises the count after each step succeeds, Stop undoes just the steps it covers, and the
 * accessors throw until it covers their object.
 */
#include "jobs/JobGlobals.h"

#include <new>

#include "base/Exceptions.h"
#include "platform/win/Kernel.h"

namespace {

HANDLE g_stopEvent = nullptr;
alignas(JobScheduler) unsigned char g_schedulerBytes[sizeof(JobScheduler)];

// 0: nothing, 1: the stop event, 2: the scheduler as well.
int g_built = 0;

JobScheduler* SchedulerSlot() noexcept { return std::launder(reinterpret_cast<JobScheduler*>(g_schedulerBytes)); }

void Require(int count)
{
    if (g_built < count)
        KVS::ThrowInternalError();
}

} // namespace

HRESULT JobGlobals::Start() noexcept
{
    try {
        if (g_built == 0) {
            g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!g_stopEvent)
                throw KVS::EOutOfResource();
            g_built = 1;
        }
        // Not an else: a first call comes through here straight after making the event, while a
        // call at 2 changes nothing and returns S_OK.
        if (g_built == 1) {
            ::new (g_schedulerBytes) JobScheduler();
            g_built = 2;
        }
        return S_OK;
    } catch (...) {
        const HRESULT code = KVS::CurrentExceptionCode();
        // If the scheduler's constructor threw, g_built is still 1, so this closes the event
        // without running a destructor.
        Stop();
        return code;
    }
}

void JobGlobals::Stop() noexcept
{
    if (g_built == 2)
        SchedulerSlot()->~JobScheduler();
    if (g_built >= 1) {
        CloseHandle(g_stopEvent);
        g_stopEvent = nullptr;
    }
    g_built = 0;
}

bool JobGlobals::Started() noexcept { return g_built == 2; }

HANDLE JobGlobals::ServerStopEvent()
{
    Require(1);
    return g_stopEvent;
}

JobScheduler& JobGlobals::Scheduler()
{
    Require(2);
    return *SchedulerSlot();
}
