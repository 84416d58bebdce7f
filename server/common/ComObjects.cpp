/*
 * Keeps the atomic counts of live objects and server locks; each lock also counts as an object.
 */
#include "server/common/ComObjects.h"

#include <atomic>

namespace {

std::atomic<int32_t> g_moduleObjects{0};
std::atomic<int32_t> g_serverLocks{0};

} // namespace

void ModuleObjectAdded() noexcept
{
    g_moduleObjects.fetch_add(1);
}

void ModuleObjectRemoved() noexcept
{
    g_moduleObjects.fetch_sub(1);
}

int32_t ModuleObjectCount() noexcept
{
    return g_moduleObjects.load();
}

void ModuleLockServer(bool lock) noexcept
{
    if (lock) {
        g_serverLocks.fetch_add(1);
        ModuleObjectAdded();
        return;
    }
    int32_t held = g_serverLocks.load();
    while (held > 0) {
        // A failed exchange reloads held, so when two unlocks race for the last lock, one succeeds
        // and the other sees 0 and stops.
        if (g_serverLocks.compare_exchange_weak(held, held - 1)) {
            ModuleObjectRemoved();
            return;
        }
    }
}
