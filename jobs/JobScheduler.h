// The job-control server's one scheduler: exactly one job computes at a time,
// chosen by priority.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "platform/win/WinTypes.h"

struct JobEntry {
    HANDLE event;     // the job's own auto-reset event; identifies the entry
    int32_t state;    // 1 waiting, 2 running, 3 held
    int32_t priority; // as queued: client priority * 64 + 32
};

constexpr int32_t kJobWaiting = 1;
constexpr int32_t kJobRunning = 2;
constexpr int32_t kJobHeld = 3;

// What a job learns of its place in the queue.
struct JobStatus {
    int32_t state;
    int32_t position; // index in arrival order; every entry ahead counts
    int32_t priority;
};

class JobScheduler {
public:
    // EFatal (after closing what was created) when the mutex or the wake event
    // cannot be created.
    JobScheduler();
    ~JobScheduler();
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    // Every operation below locks the list; a wait on the lock or a signal
    // that fails throws EFatal. An event that is not listed (or, for Add, one
    // already listed) throws EInternal and leaves the list as it was.

    // Queues a waiting job and signals its event.
    void Add(HANDLE event, int32_t priority);
    // Applies pre-emption, then the hold request, to the job's entry and
    // returns its resulting state. This is where a running job gives way.
    int32_t Update(HANDLE event, bool hold);
    void Remove(HANDLE event);
    // Does not wake the server loop.
    JobStatus Query(HANDLE event) const;

    // The server's main loop: starts the best waiting job whenever none runs,
    // and serves the thread's messages (calls into the main apartment), until
    // stopEvent is set. EFatal when the wait fails.
    void ServerLoop(HANDLE stopEvent);

    HANDLE Mutex() const noexcept { return mutex_; }
    HANDLE WakeEvent() const noexcept { return wake_; }
    int32_t Count() const noexcept { return jobs_.count; }

private:
    class Lock;
    int32_t Find(HANDLE event) const noexcept;
    int32_t BestWaiting() const noexcept;
    void StartNextIfIdle();

    HANDLE mutex_ = nullptr;
    HANDLE wake_ = nullptr;
    KVS::DynArray<JobEntry> jobs_{};
};

// Removes every pending message of the calling thread's queue; calls handed
// over by other threads and processes run while the queue is looked at. No
// thread of the job-control server owns a window, so there is nothing further
// to deliver them to.
void PumpThreadMessages();
