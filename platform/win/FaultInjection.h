// Test hooks that make the next kernel calls of the calling thread fail, so
// that the failure paths of their callers can be exercised. Per thread: other
// threads are never affected.
#pragma once

#include "platform/win/WinTypes.h"

namespace Win::FaultInjection {

enum class Site {
    CreateEvent,       // CreateEventW returns null, ERROR_NOT_ENOUGH_MEMORY
    CreateMutex,       // CreateMutexW returns null, ERROR_NOT_ENOUGH_MEMORY
    CreateThread,      // CreateThread / _beginthreadex fail, ERROR_NOT_ENOUGH_MEMORY
    SetThreadPriority, // SetThreadPriority returns FALSE, ERROR_ACCESS_DENIED
    ResumeThread,      // ResumeThread returns (DWORD)-1, ERROR_ACCESS_DENIED
    SetEvent,          // SetEvent returns FALSE, ERROR_INVALID_HANDLE
    WaitMultiple,      // WaitForMultipleObjects returns WAIT_FAILED, ERROR_INVALID_HANDLE
    Count
};

// The call at `site` after `successes` more successful ones fails (once).
void FailAfter(Site site, int successes);
// Clears every pending failure of the calling thread.
void Reset();

// Used by the kernel layer: true when this call must fail.
bool ShouldFail(Site site);

} // namespace Win::FaultInjection
