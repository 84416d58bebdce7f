// The frame of the in-process server module: its class table, the class
// factories, the module entry routine and the four exports through which COM
// creates objects, asks whether the module may be unloaded, and registers or
// unregisters the classes.
//
// The module serves the classes that are built, and only those: today the
// task and outcome classes of the flat 2D field, rifted 2D field, flat 2D
// process and flat 3D field kinds, in the order of their kinds.
#pragma once

#include "platform/com/Com.h"

constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

// One entry of the class table.
struct ServerClass {
    const CLSID* classId;
    const WCHAR* description; // the registry text
    // A new empty object of the class: the result of its QueryInterface.
    HRESULT (*createInstance)(REFIID riid, void** ppv);
    // A new class factory of the class: the result of its QueryInterface.
    HRESULT (*createFactory)(REFIID riid, void** ppv);
};

// The table, in registration order.
const ServerClass* ServerClasses() noexcept;
int32_t ServerClassCount() noexcept;

// Remembers the module handle at process attach; always TRUE.
BOOL ServerModuleEntry(HINSTANCE instance, DWORD reason, void* reserved) noexcept;

extern "C" {
HRESULT DllGetClassObject(REFCLSID classId, REFIID riid, void** ppv);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}
