/*
 * Paints an owner-drawn control through Direct2D. The reflected WM_DRAWITEM leads to PaintRect,
 * which fetches a target sized to the rectangle, calls Draw between BeginDraw and EndDraw, and
 * drops the target when Direct2D asks for a new one. The target is kept in the holder, whose hooks
 * hear of it just after it is stored and just before ReleaseTarget lets it go. After a drop the
 * next paint builds another.
 */
#include "ui/Canvas.h"

#include "base/Owned.h"
#include "ui/WindowSystem.h"

namespace KVW {

namespace {
// Stateless, so all holders can share it; it keeps hooks_ from being null, and Hooks() needs no
// check.
RenderTargetHooks g_noHooks;
} // namespace

RenderTargetHolder::RenderTargetHolder() noexcept : hooks_(&g_noHooks) {}

RenderTargetHolder::~RenderTargetHolder()
{
    if (target)
        target->Release();
    target = nullptr;
}

void RenderTargetHolder::SetHooks(RenderTargetHooks* hooks) noexcept { hooks_ = hooks ? hooks : &g_noHooks; }

Direct2DCanvas::~Direct2DCanvas()
{
    draw_.Set(nullptr);
    // The derived part is gone: its resources must not be touched now.
    holder_.SetHooks(nullptr);
    if (holder_.target)
        holder_.target->Release();
    // The holder's destructor runs after this body and would release the target a second time if
    // it were still set.
    holder_.target = nullptr;
}

LRESULT Direct2DCanvas::Handle(Window* window, Message* m)
{
    if (Is(m, WM_REFLECT_DRAWITEM) && m->lParam)
        return RunEvent(FALSE, [&] {
            const RECT r = reinterpret_cast<const DRAWITEMSTRUCT*>(m->lParam)->rcItem;
            PaintRect(r);
            ValidateRect(GetHandle(), &r);
            return LRESULT{TRUE};
        });
    return DefaultHandle(m);
}

void Direct2DCanvas::OnDisplayChange()
{
    ReleaseTarget();
    RepaintIfVisible();
}

void Direct2DCanvas::Draw(ID2D1HwndRenderTarget* target)
{
    if (draw_)
        draw_(target);
}

void Direct2DCanvas::Paint()
{
    RECT r{};
    GetClientRect(GetHandle(), &r);
    PaintRect(r);
}

void Direct2DCanvas::PaintRect(const RECT& rect)
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // A reversed rectangle would make a target of some four billion pixels.
    const D2D1_SIZE_U size{static_cast<UINT>(width > 0 ? width : 0), static_cast<UINT>(height > 0 ? height : 0)};
    ID2D1HwndRenderTarget* target =
        RenderTarget(D2D1_HWND_RENDER_TARGET_PROPERTIES{GetHandle(), size, D2D1_PRESENT_OPTIONS_NONE});
    target->BeginDraw();
    // A target left between BeginDraw and EndDraw would refuse the next paint.
    KVS::ScopeGuard endDraw([target] { target->EndDraw(); });
    Draw(target);
    // Dismissed first, because EndDraw is called by hand below to get its result and must run once
    // per BeginDraw.
    endDraw.Dismiss();
    const HRESULT result = target->EndDraw();
    if (result == D2DERR_RECREATE_TARGET)
        ReleaseTarget();
}

ID2D1HwndRenderTarget* Direct2DCanvas::RenderTarget(const D2D1_HWND_RENDER_TARGET_PROPERTIES& properties)
{
    if (!holder_.target) {
        ID2D1Factory* factory = Direct2DFactory();
        if (!factory)
            throw EDirect2DFail();
        const D2D1_RENDER_TARGET_PROPERTIES defaults{};
        ID2D1HwndRenderTarget* target = nullptr;
        const HRESULT hr = factory->CreateHwndRenderTarget(&defaults, &properties, &target);
        if (hr < 0 || !target)
            throw EDirect2DFail();
        holder_.target = target;
        holder_.Hooks().OnCreate();
    }
    // A change of size keeps the target: one of 200x100 asked for 300x100 is resized in place,
    // without running the hooks.
    const D2D1_SIZE_U now = holder_.target->GetPixelSize();
    if (now.width != properties.pixelSize.width || now.height != properties.pixelSize.height)
        holder_.target->Resize(&properties.pixelSize);
    return holder_.target;
}

void Direct2DCanvas::ReleaseTarget()
{
    if (!holder_.target)
        return;
    // The hook runs while the target is still alive, so resources made from it can be dropped
    // first.
    holder_.Hooks().OnRelease();
    holder_.target->Release();
    holder_.target = nullptr;
}

} // namespace KVW
