// OpenGL views: an owner-drawn "Static" with its own rendering context,
// painted when its dialog reflects WM_DRAWITEM, with the camera that the
// mouse moves and the "Координатный куб" check box that shows or hides the
// coordinate cube. Derived scenes supply the drawing; the default drawing is
// the coordinate cube of the field's box.
#pragma once

#include "platform/ui/Gdi.h"
#include "ui/Buttons.h"
#include "ui/Control.h"
#include "workspaces/scene/SceneCamera.h"

struct CellsInfo;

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

class GlScene : public Control,
                private HitTestHandler,
                private DlgCodeHandler,
                private MouseHandler,
                private WheelHandler {
public:
    // data: the field shown (not owned; read on every paint). A width or
    // height of 0 or less stretches that axis with the absolute value as
    // its minimum.
    GlScene(const CellsInfo* data, int16_t width, int16_t height, int16_t left, int16_t right, int16_t top,
            int16_t bottom);
    ~GlScene() override;

    LPCWSTR ClassName() override { return u"Static"; }
    // WS_CHILD | WS_TABSTOP | SS_OWNERDRAW unless a derived scene says otherwise.
    DWORD WindowStyle() override { return 0x4001000D; }
    LRESULT Handle(Window* window, Message* message) override;
    void OnDestroy() override { context_.End(true); }
    void OnDisplayChange() override;

    // With the context current at the client size: the grid step of the
    // field's box, then Draw.
    virtual void Render(int width, int height);
    // Whatever draws consumes the camera's pending pan and honours zoom,
    // vertical scale and show cube; the default draws the coordinate cube.
    virtual void Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
                      uint64_t cells, float step);

    // The handler of the check box: flips its state, shows it and repaints.
    void ToggleCube();

    CheckBox& CubeCheckBox() noexcept { return cube_; }
    SceneCamera& Camera() noexcept { return camera_; }
    const SceneCamera& Camera() const noexcept { return camera_; }
    OpenGLContext& Context() noexcept { return context_; }
    const CellsInfo* Data() const noexcept { return data_; }

private:
    LRESULT OnHitTest(Window* window, int x, int y) override;
    LRESULT OnGetDlgCode(Window* window, Message* message) override { return DLGC_WANTARROWS; }
    void OnMouse(Window* window, int x, int y, DWORD keys) override;
    void OnWheel(Window* window, int x, int y, int delta, UINT keys) override;
    void OnCubeChange(CheckBox* box) { ToggleCube(); }
    LRESULT Paint(const DRAWITEMSTRUCT& item);

    OpenGLContext context_;
    const CellsInfo* data_;
    SceneCamera camera_;
    // Declared last: destroyed before the context is torn down.
    CheckBox cube_;
};

} // namespace KVW
