// Controls that draw themselves with Direct2D: an owner-drawn "Static" that
// makes a render target on its window at the first paint, keeps it between
// paints (resized to the item), and drops it when Direct2D reports the
// device lost, when the display changes or when the window goes.
#pragma once

#include "platform/ui/D2D.h"
#include "ui/Control.h"

namespace KVW {

// Derived canvases make and drop their device-dependent resources (brushes,
// bitmaps) together with the target here.
struct RenderTargetHooks {
    virtual ~RenderTargetHooks() = default;
    virtual void OnCreate() {}
    virtual void OnRelease() {}
};

class RenderTargetHolder {
public:
    RenderTargetHolder() noexcept;
    // Releases the target without the OnRelease hook.
    ~RenderTargetHolder();
    RenderTargetHolder(const RenderTargetHolder&) = delete;
    RenderTargetHolder& operator=(const RenderTargetHolder&) = delete;

    // null: the empty hooks.
    void SetHooks(RenderTargetHooks* hooks) noexcept;
    RenderTargetHooks& Hooks() const noexcept { return *hooks_; }
    ID2D1HwndRenderTarget* target = nullptr;

private:
    RenderTargetHooks* hooks_;
};

class Direct2DCanvas : public Control {
public:
    explicit Direct2DCanvas(const ControlGeometry& g) noexcept : Control(g) {}
    ~Direct2DCanvas() override;

    LPCWSTR ClassName() override { return u"Static"; }
    // WS_CHILD | SS_OWNERDRAW.
    DWORD WindowStyle() override { return 0x4000000D; }
    LRESULT Handle(Window* window, Message* message) override;
    void OnDestroy() override { ReleaseTarget(); }
    void OnDisplayChange() override;

    // Between BeginDraw and EndDraw; by default calls the draw handler.
    virtual void Draw(ID2D1HwndRenderTarget* target);
    // handler(target); the canvas owns it.
    void SetDrawHandler(KVS::Closure* handler) noexcept { draw_.Set(handler); }

    // Draws the whole client area now.
    void Paint();
    void PaintRect(const RECT& rect);
    // The target of the canvas's window at the given pixel size, made when
    // there is none (EDirect2DFail when the factory is missing or refuses).
    ID2D1HwndRenderTarget* RenderTarget(const D2D1_HWND_RENDER_TARGET_PROPERTIES& properties);
    void ReleaseTarget();

    RenderTargetHolder& Holder() noexcept { return holder_; }

private:
    RenderTargetHolder holder_;
    ClosureSlot draw_;
};

} // namespace KVW
