// Mouse tools of the scene windows. A tool is a short-lived node pushed at
// the head of its window's handler chain: it holds the mouse (cross cursor,
// the cursor confined to the window), receives the mouse messages first and
// ends when the window loses the capture, whatever the cause. Its end gives
// the cursor back, frees the pointer, hands the tool's result over while the
// node still exists, and then unlinks and deletes the node.
//
// ThreeEventCapture and FiveEventCapture are the two dispatchers of tools
// (clicks and moves; and the left button's release and a window timer
// besides), PolylineCapture the layout of the tools that collect clicks into
// segments, RenderWith the immediate redraw a tool makes after each change.
#pragma once

#include <functional>
#include <vector>

#include "base/Exceptions.h"
#include "ui/GlScene.h"
#include "ui/Window.h"

namespace KVW {

class MouseCapture : public Handler {
public:
    ~MouseCapture() override = default;

    bool Finished() const noexcept { return finished_; }
    bool Linked() const noexcept { return next_ != nullptr; }
    // The window that holds the mouse for the tool, null before the start
    // and after the end.
    HWND CapturedWindow() const noexcept { return captured_; }
    // The cursor before the capture, given back at the end.
    HCURSOR SavedCursor() const noexcept { return saved_; }
    Window& Owner() const noexcept { return owner_; }

    // The end of the capture (WM_CAPTURECHANGED): marks the node finished,
    // restores the saved cursor, frees the pointer, calls Deliver, then
    // unlinks the node from its window's chain and deletes it. A
    // KVS::Exception from Deliver goes to OnFailure; any other exception
    // passes on after the node is gone.
    void End();

protected:
    // owner: the window whose chain the node goes into.
    explicit MouseCapture(Window& owner) noexcept : owner_(owner) {}

    // Hands the tool's result over; called once, by End.
    virtual void Deliver() {}
    // A KVS::Exception thrown by an event or by Deliver. The default ends
    // the message loop with its code, as the framework's delegates do.
    virtual void OnFailure(HRESULT code) noexcept;

    // Runs one event; a KVS::Exception goes to OnFailure. The event may
    // have ended the tool (ReleaseCapture): nothing of it is touched after.
    template <class F>
    LRESULT Guarded(F&& event)
    {
        try {
            event();
        } catch (const KVS::Exception& e) {
            OnFailure(e.code);
        }
        return 0;
    }

    // x and y of a mouse message: the unsigned low and high words of
    // lParam, so that a position left of or above the window arrives large.
    static int MessageX(const Message* m) noexcept { return static_cast<int>(m->lParam & 0xFFFF); }
    static int MessageY(const Message* m) noexcept { return static_cast<int>((m->lParam >> 16) & 0xFFFF); }
    static DWORD MessageKeys(const Message* m) noexcept { return static_cast<DWORD>(m->wParam & 0xFFFFFFFFu); }

    // The check every dispatcher makes first: a node only ever handles
    // messages while it is linked (KVS::EInternal otherwise).
    void RequireLinked() const;

private:
    friend BOOL BeginMouseCapture(MouseCapture& node, HWND window, bool centre);

    Window& owner_;
    bool finished_ = false;
    HWND captured_ = nullptr;
    HCURSOR saved_ = nullptr;
};

// Captures the mouse for the window, sets the cross cursor and keeps the
// one before in the node, confines the cursor to the window's rectangle and,
// with centre, puts it at the rectangle's centre (integer halves). The
// result of SetCursorPos with centre, else that of ClipCursor.
BOOL BeginMouseCapture(MouseCapture& node, HWND window, bool centre);

// The start of a tool on its owner window: a node that is already linked is
// deleted and KVW::ESystemFail thrown; otherwise the node goes in at the
// head of the chain (in front of a tool that may still run there) and takes
// the mouse with the cursor centred. The caller draws the first view.
void StartMouseCapture(MouseCapture* node);

// Draws the scene at once through draw(width, height) with its context
// current at the client size, and validates the client area so that no
// paint follows. Returns what draw returns; false without drawing while a
// drawing is in progress (the context is current) or the client area is
// empty. KVW::EOpenGLFail when the context cannot be made.
bool RenderWith(GlScene& scene, const std::function<bool(int width, int height)>& draw);

// Left press or double click, right press or double click, mouse move and
// the capture's end; everything else, and everything once the node has
// finished, goes on down the chain.
class ThreeEventCapture : public MouseCapture {
public:
    LRESULT Handle(Window* window, Message* message) final;

protected:
    using MouseCapture::MouseCapture;
    virtual void OnLeftClick(bool doubleClick, int x, int y, DWORD keys) = 0;
    virtual void OnRightClick(bool doubleClick, int x, int y, DWORD keys) = 0;
    virtual void OnMouseMove(int x, int y, DWORD keys) = 0;
};

// The three events, the left button's release and WM_TIMER besides.
class FiveEventCapture : public MouseCapture {
public:
    LRESULT Handle(Window* window, Message* message) final;

protected:
    using MouseCapture::MouseCapture;
    virtual void OnLeftClick(bool doubleClick, int x, int y, DWORD keys) = 0;
    virtual void OnRightClick(bool doubleClick, int x, int y, DWORD keys) = 0;
    virtual void OnLeftButtonUp(int x, int y, DWORD keys) = 0;
    virtual void OnMouseMove(int x, int y, DWORD keys) = 0;
    virtual void OnTimer(UINT_PTR id) = 0;
};

// A three-event tool that turns clicks into segments: the clicks wait until
// the next drawing (which knows the view), the segments built so far go to
// the result when the tool ends.
template <class Segment>
class PolylineCapture : public ThreeEventCapture {
public:
    using Result = std::function<void(const std::vector<Segment>&)>;
    const std::vector<Segment>& Segments() const noexcept { return segments_; }
    const std::vector<POINT>& Clicks() const noexcept { return clicks_; }

protected:
    PolylineCapture(Window& owner, Result result) : ThreeEventCapture(owner), result_(std::move(result)) {}
    void Deliver() override
    {
        if (result_)
            result_(segments_);
    }

    int lastX_ = 0, lastY_ = 0;
    std::vector<POINT> clicks_;
    std::vector<Segment> segments_;
    Result result_;
};

} // namespace KVW
