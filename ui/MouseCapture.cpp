/*
 * Runs a mouse tool from its start to its deletion. StartMouseCapture links the node into its
 * window's chain and takes the mouse; from then on the Handle methods turn messages into virtual
 * event calls. Losing the capture leads to End, which delivers the result and deletes the node, so
 * no code may touch a tool after an event that could have ended it.
 */
#include "ui/MouseCapture.h"

#include "platform/ui/Gdi.h"

namespace KVW {

void MouseCapture::OnFailure(HRESULT code) noexcept { PostQuitMessage(code); }

void MouseCapture::RequireLinked() const
{
    if (!Linked())
        throw KVS::EInternal();
}

void MouseCapture::End()
{
    // Set before Deliver, so that messages arriving while it runs, say from a message box, go on
    // down the chain.
    finished_ = true;
    if (saved_)
        SetCursor(saved_);
    ClipCursor(nullptr);
    // The node leaves the chain and goes, whatever Deliver does.
    struct Release {
        MouseCapture* node;
        ~Release()
        {
            node->captured_ = nullptr;
            node->owner_.Unlink(node);
            delete node;
        }
    } release{this};
    // The guard above outlives this block, so OnFailure still runs on an existing node.
    try {
        Deliver();
    } catch (const KVS::Exception& e) {
        OnFailure(e.code);
    }
}

BOOL BeginMouseCapture(MouseCapture& node, HWND window, bool centre)
{
    RECT r{};
    GetWindowRect(window, &r);
    SetCapture(window);
    node.captured_ = window;
    node.saved_ = SetCursor(LoadCursorW(nullptr, IDC_CROSS));
    const BOOL clipped = ClipCursor(&r);
    if (!centre)
        return clipped;
    // Screen coordinates: edges 100 and 501 give 300.
    return SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Takes ownership; the node must come from new, because End deletes it.
void StartMouseCapture(MouseCapture* node)
{
    if (node->Linked()) {
        delete node;
        throw ESystemFail();
    }
    Window& owner = node->Owner();
    owner.Link(node);
    BeginMouseCapture(*node, owner.GetHandle(), true);
}

bool RenderWith(GlScene& scene, const std::function<bool(int width, int height)>& draw)
{
    OpenGLContext& context = scene.Context();
    if (context.Current())
        return false;
    const HWND window = scene.GetHandle();
    RECT client{};
    GetClientRect(window, &client);
    if (client.right <= 0 || client.bottom <= 0)
        return false;
    context.Begin(window, client.right, client.bottom);
    // Ends the context even when draw throws.
    struct End {
        OpenGLContext& c;
        ~End() { c.End(false); }
    } end{context};
    const bool result = draw(client.right, client.bottom);
    // Reached whether draw returned true or false; after an exception the area keeps its pending
    // paint.
    ValidateRect(window, &client);
    return result;
}

LRESULT ThreeEventCapture::Handle(Window* window, Message* m)
{
    RequireLinked();
    if (Finished() || m->code != 0)
        return PassOn(window, m);
    const int x = MessageX(m), y = MessageY(m);
    const DWORD keys = MessageKeys(m);
    switch (m->msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: return Guarded([&] { OnLeftClick(m->msg == WM_LBUTTONDBLCLK, x, y, keys); });
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: return Guarded([&] { OnRightClick(m->msg == WM_RBUTTONDBLCLK, x, y, keys); });
    case WM_MOUSEMOVE: return Guarded([&] { OnMouseMove(x, y, keys); });
    // End has deleted this node, so only a constant is returned.
    case WM_CAPTURECHANGED: End(); return 0;
    default: return PassOn(window, m);
    }
}

LRESULT FiveEventCapture::Handle(Window* window, Message* m)
{
    RequireLinked();
    if (Finished() || m->code != 0)
        return PassOn(window, m);
    const int x = MessageX(m), y = MessageY(m);
    const DWORD keys = MessageKeys(m);
    switch (m->msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: return Guarded([&] { OnLeftClick(m->msg == WM_LBUTTONDBLCLK, x, y, keys); });
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: return Guarded([&] { OnRightClick(m->msg == WM_RBUTTONDBLCLK, x, y, keys); });
    case WM_LBUTTONUP: return Guarded([&] { OnLeftButtonUp(x, y, keys); });
    case WM_MOUSEMOVE: return Guarded([&] { OnMouseMove(x, y, keys); });
    // The tool consumes every timer message of the window while it runs, so OnTimer has to tell
    // the ids apart.
    case WM_TIMER: return Guarded([&] { OnTimer(static_cast<UINT_PTR>(m->wParam)); });
    case WM_CAPTURECHANGED: End(); return 0;
    default: return PassOn(window, m);
    }
}

} // namespace KVW
