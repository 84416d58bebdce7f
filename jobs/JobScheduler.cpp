/*
 * Keeps a mutex-guarded list of jobs in arrival order and passes the running state between them.
 * Job threads add, update and remove their entries, and each of these signals the wake event, on
 * which the server loop looks for a job to start if none runs. A job learns of a change through
 * its own event, then calls Update to see its state. Pre-emption therefore happens only when the
 * running job itself calls Update.
 */
#include "jobs/JobScheduler.h"

#include <cstring>

#include "base/Exceptions.h"
#include "platform/win/Kernel.h"
#include "platform/win/MessageQueue.h"

namespace {

void Signal(HANDLE event)
{
    if (!SetEvent(event))
        throw KVS::EFatal();
}

} // namespace

// Holds the list's mutex for one operation, released on every path.
class JobScheduler::Lock {
public:
    explicit Lock(HANDLE mutex) : mutex_(mutex)
    {
        const DWORD r = WaitForSingleObject(mutex_, INFINITE);
        // An abandoned mutex still hands over ownership; the list itself is
        // only ever changed in whole steps.
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED)
            throw KVS::EFatal();
    }
    ~Lock() { ReleaseMutex(mutex_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    HANDLE mutex_;
};

JobScheduler::JobScheduler()
{
    mutex_ = CreateMutexW(nullptr, FALSE, nullptr);
    if (!mutex_)
        throw KVS::EFatal();
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake_) {
        CloseHandle(mutex_);
        mutex_ = nullptr;
        throw KVS::EFatal();
    }
}

JobScheduler::~JobScheduler()
{
    CloseHandle(wake_);
    CloseHandle(mutex_);
    KVS::DynArrayFree(jobs_);
}

int32_t JobScheduler::Find(HANDLE event) const noexcept
{
    for (int32_t i = 0; i < jobs_.count; ++i)
        if (jobs_.items[i].event == event)
            return i;
    return -1;
}

int32_t JobScheduler::BestWaiting() const noexcept
{
    // Strictly greater, from 0: priorities of 0 or less are never chosen, and
    // on a tie the entry nearest the front keeps its turn.
    int32_t best = -1;
    int32_t bestPriority = 0;
    for (int32_t i = 0; i < jobs_.count; ++i) {
        const JobEntry& e = jobs_.items[i];
        if (e.state == kJobWaiting && e.priority > bestPriority) {
            best = i;
            bestPriority = e.priority;
        }
    }
    return best;
}

void JobScheduler::Add(HANDLE event, int32_t priority)
{
    Lock lock(mutex_);
    // Signalled before the list changes, yet the woken loop cannot see the old list:
    // StartNextIfIdle first waits for the mutex held here.
    Signal(wake_);
    if (Find(event) >= 0)
        throw KVS::EInternal();
    // Lets the job's thread wake at once and report its place in the queue, before its turn has
    // come.
    Signal(event);
    KVS::Append(jobs_, JobEntry{event, kJobWaiting, priority});
}

int32_t JobScheduler::Update(HANDLE event, bool hold)
{
    Lock lock(mutex_);
    Signal(wake_);
    const int32_t index = Find(event);
    if (index < 0)
        throw KVS::EInternal();
    JobEntry& e = jobs_.items[index];
    if (e.state == kJobRunning) {
        const int32_t w = BestWaiting();
        // Strictly greater, so equals never displace each other: a running 96 (client priority 1)
        // yields to a waiting 160 (priority 2), but not to another 96.
        if (w >= 0 && jobs_.items[w].priority > e.priority) {
            e.state = kJobWaiting;
            jobs_.items[w].state = kJobRunning;
            Signal(e.event);
            Signal(jobs_.items[w].event);
        }
    }
    // Holding the running job leaves none running; the wake signal above makes the server loop
    // start the next one.
    if (hold) {
        if (e.state == kJobWaiting || e.state == kJobRunning) {
            e.state = kJobHeld;
            Signal(e.event);
        }
    } else if (e.state == kJobHeld) {
        // A resumed job goes back to waiting, not running, and must be chosen again.
        e.state = kJobWaiting;
        Signal(e.event);
    }
    return e.state;
}

void JobScheduler::Remove(HANDLE event)
{
    Lock lock(mutex_);
    Signal(wake_);
    const int32_t index = Find(event);
    if (index < 0)
        throw KVS::EInternal();
    // Closing the gap keeps arrival order, on which ties and reported positions rest: with 4
    // entries, removing index 1 moves 2 down.
    const int32_t later = jobs_.count - index - 1;
    if (later > 0)
        std::memmove(jobs_.items + index, jobs_.items + index + 1, sizeof(JobEntry) * static_cast<size_t>(later));
    --jobs_.count;
}

JobStatus JobScheduler::Query(HANDLE event) const
{
    Lock lock(mutex_);
    const int32_t index = Find(event);
    if (index < 0)
        throw KVS::EInternal();
    const JobEntry& e = jobs_.items[index];
    return JobStatus{e.state, index, e.priority};
}

void JobScheduler::StartNextIfIdle()
{
    Lock lock(mutex_);
    for (int32_t i = 0; i < jobs_.count; ++i)
        if (jobs_.items[i].state == kJobRunning)
            return;
    const int32_t best = BestWaiting();
    if (best < 0)
        return;
    jobs_.items[best].state = kJobRunning;
    Signal(jobs_.items[best].event);
}

void JobScheduler::ServerLoop(HANDLE stopEvent)
{
    // The stop event comes first because the wait reports the lowest signalled index, so a stop
    // wins over pending wake-ups.
    const HANDLE handles[2] = {stopEvent, wake_};
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            return;
        if (r == WAIT_OBJECT_0 + 1)
            StartNextIfIdle();
        else if (r == WAIT_OBJECT_0 + 2)
            PumpThreadMessages();
        else
            throw KVS::EFatal();
    }
}

void PumpThreadMessages()
{
    MSG msg;
    // Must empty the queue: the wait in ServerLoop returns only for input that arrived since the
    // queue was last looked at.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}
