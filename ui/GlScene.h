// OpenGL views: an owner-drawn "Static" with its own rendering context,
// painted when its dialog reflects WM_DRAWITEM. Derived scenes supply the
// drawing and take whatever input they need.
#pragma once

#include "platform/ui/Gdi.h"
#include "ui/Control.h"

namespace KVW {

// Called after the rendering context was made and before it is deleted;
// views keep their device-dependent objects (display lists, textures) in
// step with the context here.
struct OpenGLContextHooks {
    virtual ~OpenGLContextHooks() = default;
    virtual void OnCreate() {}
    virtual void OnRelease() {}
};

// The rendering context of a view's window, made at the first Begin and
// current only between Begin and End.
class OpenGLContext {
public:
    OpenGLContext() noexcept;
    // Tears the context down without the OnRelease hook.
    ~OpenGLContext();
    OpenGLContext(const OpenGLContext&) = delete;
    OpenGLContext& operator=(const OpenGLContext&) = delete;

    // Makes the context (at the first call) and makes it current with a
    // width × height viewport. EOpenGLFail when any step fails; nothing is
    // left half made.
    void Begin(HWND window, int width, int height);
    // Flushes and unbinds a current context; with release also deletes the
    // context and gives the device context back.
    void End(bool release);

    // null: the empty hooks.
    void SetHooks(OpenGLContextHooks* hooks) noexcept;
    HWND Window() const noexcept { return window_; }
    HDC DeviceContext() const noexcept { return dc_; }
    HGLRC RenderingContext() const noexcept { return rc_; }
    bool Current() const noexcept { return current_; }

    // The descriptor every view asks for: single-buffered RGBA, 32 colour and
    // 32 depth bits, drawn to a window.
    static PIXELFORMATDESCRIPTOR RequestedFormat() noexcept;

private:
    void ReleaseDeviceContext() noexcept;

    OpenGLContextHooks* hooks_;
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    HGLRC rc_ = nullptr;
    bool current_ = false;
};

class GlScene : public Control, private HitTestHandler, private DlgCodeHandler {
public:
    // A width or height of 0 or less stretches that axis with the absolute
    // value as its minimum.
    GlScene(int16_t width, int16_t height, int16_t left, int16_t right, int16_t top, int16_t bottom);
    ~GlScene() override;

    LPCWSTR ClassName() override { return u"Static"; }
    // WS_CHILD | WS_TABSTOP | SS_OWNERDRAW unless a derived scene says otherwise.
    DWORD WindowStyle() override { return 0x4001000D; }
    LRESULT Handle(Window* window, Message* message) override;
    void OnDestroy() override { context_.End(true); }
    void OnDisplayChange() override;

    // Draws the scene with the context current at the client size; called
    // only when both are above 0.
    virtual void Render(int width, int height) = 0;

    OpenGLContext& Context() noexcept { return context_; }

private:
    LRESULT OnHitTest(Window* window, int x, int y) override;
    LRESULT OnGetDlgCode(Window* window, Message* message) override { return DLGC_WANTARROWS; }
    LRESULT Paint(const DRAWITEMSTRUCT& item);

    OpenGLContext context_;
};

} // namespace KVW
