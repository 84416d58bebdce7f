/*
 * Spaces out progress reports by elapsed ticks, the first interval counting from construction.
 */
#include "engine/progress/StageProgress.h"

#include "platform/win/Kernel.h"

TimedStageProgress::TimedStageProgress(uint32_t intervalMs) noexcept : interval_(intervalMs), last_(GetTickCount()) {}

bool TimedStageProgress::IsDue()
{
    if (interval_ == 0xFFFFFFFFu)
        return false;
    const DWORD now = GetTickCount();
    // Unsigned subtraction survives the tick count's wraparound: 0x10 - 0xFFFFFFF0 gives 32.
    if (DWORD(now - last_) < interval_)
        return false;
    last_ = now;
    return true;
}
