/*
 * Brings up the creation hook and a single-threaded Direct2D factory for the window layer, and
 * takes them down in reverse order.
 */
#include "ui/WindowSystem.h"

#include "ui/Window.h"

namespace KVW {

namespace {
ID2D1Factory* g_factory = nullptr;
} // namespace

void InitWindowSystem()
{
    InstallCreateHook();
    if (g_factory)
        return;
    void* factory = nullptr;
    const HRESULT hr = D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, IID_ID2D1Factory, nullptr, &factory);
    if (hr < 0 || !factory) {
        // Removes the hook even if an earlier call installed it, so a failed start leaves neither
        // behind.
        RemoveCreateHook();
        throw EDirect2DFail();
    }
    g_factory = static_cast<ID2D1Factory*>(factory);
}

void ShutdownWindowSystem() noexcept
{
    if (g_factory) {
        g_factory->Release();
        g_factory = nullptr;
    }
    RemoveCreateHook();
}

ID2D1Factory* Direct2DFactory() noexcept { return g_factory; }

} // namespace KVW
