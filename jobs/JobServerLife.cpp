#include "jobs/JobServerLife.h"

#include <atomic>
#include <mutex>

#include "jobs/JobGlobals.h"
#include "platform/com/Com.h"
#include "platform/win/Kernel.h"

namespace {

// Set once a client got its first object, or once the grace time is over:
// from then on the count falling to 0 stops the server.
std::atomic<bool> g_mayStop{false};
// The count reaching zero and the stop it triggers are one step, and so are a
// new object's check for a stop and its reference: a client that is handed a
// new object can never meet a server that decided to stop just before.
std::mutex g_lifeLock;

void SetStop() noexcept
{
    if (JobGlobals::Started())
        SetEvent(JobGlobals::ServerStopEvent());
}

bool Stopping()
{
    return WaitForSingleObject(JobGlobals::ServerStopEvent(), 0) == WAIT_OBJECT_0;
}

} // namespace

namespace JobServer {

void AddRef() noexcept
{
    std::lock_guard lock(g_lifeLock);
    CoAddRefServerProcess();
}

void Release() noexcept
{
    std::lock_guard lock(g_lifeLock);
    if (CoReleaseServerProcess() == 0 && g_mayStop.load())
        SetStop();
}

void ResetLife() noexcept { g_mayStop = false; }

bool AddRefUnlessStopping() noexcept
{
    std::lock_guard lock(g_lifeLock);
    if (Stopping())
        return false;
    CoAddRefServerProcess();
    return true;
}

void AllowStop() noexcept { g_mayStop = true; }

} // namespace JobServer
