/*
 * Fakes the system calls that set up OpenGL for a window. Each one appends its name to the shared
 * WglRecord, so a test can check the order of calls, and the fail flags of the same record make
 * chosen steps fail.
 */
#include "ui/tests/WglRecord.h"

namespace FwTest {

WglRecord& Wgl()
{
    static WglRecord r;
    return r;
}

} // namespace FwTest

using FwTest::Wgl;

namespace {

// GetDCEx and a successful wglCreateContext take the next value, so handles differ from each other
// and are not null.
uintptr_t g_nextHandle = 0x70000;

} // namespace

HDC GetDCEx(HWND, HRGN, DWORD flags)
{
    Wgl().calls.push_back(flags == DCX_CACHE ? "GetDCEx(cache)" : "GetDCEx");
    ++Wgl().liveDcs;
    return reinterpret_cast<HDC>(g_nextHandle++);
}

int ChoosePixelFormat(HDC, const PIXELFORMATDESCRIPTOR* pfd)
{
    Wgl().calls.push_back("ChoosePixelFormat");
    Wgl().requested = *pfd;
    // 0 is the failure answer of the real call, and 1 is the one format that SetPixelFormat below
    // accepts.
    return Wgl().failChoose ? 0 : 1;
}

BOOL SetPixelFormat(HDC, int format, const PIXELFORMATDESCRIPTOR*)
{
    Wgl().calls.push_back("SetPixelFormat");
    return format == 1;
}

HGLRC wglCreateContext(HDC)
{
    Wgl().calls.push_back("wglCreateContext");
    if (Wgl().failCreate)
        return nullptr;
    ++Wgl().liveContexts;
    return reinterpret_cast<HGLRC>(g_nextHandle++);
}

BOOL wglDeleteContext(HGLRC)
{
    Wgl().calls.push_back("wglDeleteContext");
    --Wgl().liveContexts;
    return TRUE;
}

BOOL wglMakeCurrent(HDC dc, HGLRC rc)
{
    Wgl().calls.push_back(rc ? "wglMakeCurrent" : "wglMakeCurrent(null)");
    // The flag affects making a context current; releasing it with a null rc still succeeds.
    return rc && Wgl().failMakeCurrent ? FALSE : TRUE;
}

BOOL ValidateRect(HWND, const RECT* rect)
{
    Wgl().calls.push_back("ValidateRect");
    // A null rect is noted as all zeros, which differs from the initial -1 values that mean no
    // call was made.
    Wgl().validated = rect ? *rect : RECT{};
    return TRUE;
}

// ReleaseDC is the framework fake's; the live count goes by the calls seen.
