/*
 * Keeps a countdown per call site and thread, which FailAfter arms and ShouldFail consumes.
 */
#include "platform/win/FaultInjection.h"

namespace Win::FaultInjection {

namespace {
// Successful calls left before the failure; -1: none pending.
thread_local int t_countdown[static_cast<int>(Site::Count)] = {-1, -1, -1, -1, -1, -1, -1};
static_assert(static_cast<int>(Site::Count) == 7);
} // namespace

void FailAfter(Site site, int successes) { t_countdown[static_cast<int>(site)] = successes < 0 ? 0 : successes; }

void Reset()
{
    for (int& c : t_countdown)
        c = -1;
}

bool ShouldFail(Site site)
{
    int& c = t_countdown[static_cast<int>(site)];
    if (c < 0)
        return false;
    // After FailAfter(site, 2) two calls pass, the third fails, and the site is idle again.
    if (c == 0) {
        c = -1;
        return true;
    }
    --c;
    return false;
}

} // namespace Win::FaultInjection
