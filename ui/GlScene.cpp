/*
 * Paints an OpenGL picture inside a dialog control. A reflected draw request runs Paint, which
 * puts Render between the context's Begin and End(false); the first Begin creates the device and
 * rendering contexts, and later paints reuse them. End(true), called on a display change, drops
 * both, so the next paint builds them anew. The context is current only between Begin and End,
 * which makes Render the place for drawing calls.
 */
#include "ui/GlScene.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>

#include "base/Owned.h"

namespace KVW {

namespace {

OpenGLContextHooks g_noHooks;

// Widened to int first, because -32768 has no positive int16_t: its magnitude 32768 is capped at
// 32767.
int16_t Magnitude(int16_t v) noexcept { return static_cast<int16_t>(std::min(32767, std::abs(int(v)))); }

} // namespace

// ---------------------------------------------------------------------------
// The rendering context

OpenGLContext::OpenGLContext() noexcept : hooks_(&g_noHooks) {}

// The rendering context goes before the device context it was made from. The hooks are not called
// here; OnRelease comes from End(true) alone.
OpenGLContext::~OpenGLContext()
{
    if (current_)
        wglMakeCurrent(nullptr, nullptr);
    current_ = false;
    if (rc_)
        wglDeleteContext(rc_);
    rc_ = nullptr;
    ReleaseDeviceContext();
}

void OpenGLContext::SetHooks(OpenGLContextHooks* hooks) noexcept { hooks_ = hooks ? hooks : &g_noHooks; }

PIXELFORMATDESCRIPTOR OpenGLContext::RequestedFormat() noexcept
{
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    pfd.nVersion = 1;
    // Without PFD_DOUBLEBUFFER the drawing goes straight to the window, so End finishes with
    // glFlush and no buffer swap.
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cDepthBits = 32;
    return pfd;
}

void OpenGLContext::ReleaseDeviceContext() noexcept
{
    if (dc_)
        ReleaseDC(window_, dc_);
    dc_ = nullptr;
    window_ = nullptr;
}

void OpenGLContext::Begin(HWND window, int width, int height)
{
    // window is used only while there is no rendering context; moving to another window takes an
    // End(true) first.
    if (!rc_) {
        // A device context left from a failed attempt is given back first,
        // so retries do not pile them up.
        ReleaseDeviceContext();
        window_ = window;
        dc_ = GetDCEx(window, nullptr, DCX_CACHE);
        if (!dc_) {
            window_ = nullptr;
            throw EOpenGLFail();
        }
        const PIXELFORMATDESCRIPTOR pfd = RequestedFormat();
        const int format = ChoosePixelFormat(dc_, &pfd);
        if (format == 0 || !SetPixelFormat(dc_, format, &pfd)) {
            ReleaseDeviceContext();
            throw EOpenGLFail();
        }
        rc_ = wglCreateContext(dc_);
        if (!rc_) {
            ReleaseDeviceContext();
            throw EOpenGLFail();
        }
        // Runs before wglMakeCurrent, so the new context is not current yet and the hook cannot
        // issue GL calls on it.
        hooks_->OnCreate();
    }
    if (!wglMakeCurrent(dc_, rc_))
        throw EOpenGLFail();
    current_ = true;
    glViewport(0, 0, width, height);
}

void OpenGLContext::End(bool release)
{
    if (current_) {
        glFlush();
        wglMakeCurrent(nullptr, nullptr);
        current_ = false;
    }
    if (!release)
        return;
    if (rc_) {
        hooks_->OnRelease();
        wglDeleteContext(rc_);
        rc_ = nullptr;
    }
    ReleaseDeviceContext();
}

// ---------------------------------------------------------------------------
// The scene

GlScene::GlScene(int16_t width, int16_t height, int16_t left, int16_t right, int16_t top, int16_t bottom)
    : Control(ControlGeometry{Magnitude(width), Magnitude(height), left, right, top, bottom, width <= 0,
                              height <= 0})
{
}

GlScene::~GlScene() = default;

LRESULT GlScene::Handle(Window* window, Message* m)
{
    switch (m->msg) {
    case WM_NCHITTEST:
        return HitTestHandler::Dispatch(this, this, m);
    case WM_GETDLGCODE:
        return DlgCodeHandler::Dispatch(this, this, m);
    case WM_REFLECT_DRAWITEM:
        if (m->code == 0 && m->lParam)
            return RunEvent(FALSE, [&] { return Paint(*reinterpret_cast<const DRAWITEMSTRUCT*>(m->lParam)); });
        break;
    default:
        break;
    }
    return DefaultHandle(m);
}

LRESULT GlScene::Paint(const DRAWITEMSTRUCT& item)
{
    HWND self = GetHandle();
    const int width = item.rcItem.right - item.rcItem.left;
    const int height = item.rcItem.bottom - item.rcItem.top;
    context_.Begin(self, width, height);
    // The context never stays current past a paint, whatever the drawing did.
    KVS::ScopeGuard end([this] { context_.End(false); });
    // An empty rectangle skips Render, but the context is still made current and given back.
    if (width > 0 && height > 0)
        Render(width, height);
    // Dismissed so that End runs once on the normal path; the guard acts only when Render throws.
    end.Dismiss();
    context_.End(false);
    ValidateRect(self, &item.rcItem);
    return TRUE;
}

void GlScene::OnDisplayChange()
{
    context_.End(true);
    InvalidateIfVisible();
}

LRESULT GlScene::OnHitTest(Window* window, int x, int y)
{
    // A static is transparent to the mouse; the scene takes it.
    DefWindowProcW(GetHandle(), WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    return HTCLIENT;
}

} // namespace KVW
