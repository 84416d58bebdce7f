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

class JobScheduler {
public:
    // EFatal (after closing what was created) when the mutex or the wake event
    // cannot be created.
    JobScheduler();
    ~JobScheduler();
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    HANDLE Mutex() const noexcept { return mutex_; }
    HANDLE WakeEvent() const noexcept { return wake_; }
    int32_t Count() const noexcept { return jobs_.count; }

private:
    HANDLE mutex_ = nullptr;
    HANDLE wake_ = nullptr;
    KVS::DynArray<JobEntry> jobs_{};
};
