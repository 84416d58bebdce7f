// The control base: a window object that is also a layout item. A control
// contributes one template item when its dialog is built, is bound to its
// window by the creation hook, and turns the notifications its dialog
// reflects to it into calls of its event members.
#pragma once

#include <cstdint>

#include "base/Closure.h"
#include "base/Strings.h"
#include "platform/ui/CommCtrl.h"
#include "platform/ui/Gdi.h"
#include "ui/Layout.h"
#include "ui/Window.h"

namespace KVW {

class Dialog;

// Preferred size and margins in dialog units, and the stretch flags.
struct ControlGeometry {
    int16_t width;
    int16_t height;
    int16_t left;
    int16_t right;
    int16_t top;
    int16_t bottom;
    bool stretchX;
    bool stretchY;
};

// Margins of m on all sides.
constexpr ControlGeometry Sized(int16_t width, int16_t height, int16_t m, bool stretchX = false,
                                bool stretchY = false)
{
    return ControlGeometry{width, height, m, m, m, m, stretchX, stretchY};
}

// An owned handler: replacing it deletes the previous one.
class ClosureSlot {
public:
    ClosureSlot() noexcept = default;
    ~ClosureSlot() { KVS::Closure::Delete(closure_); }
    ClosureSlot(const ClosureSlot&) = delete;
    ClosureSlot& operator=(const ClosureSlot&) = delete;

    void Set(KVS::Closure* closure) noexcept
    {
        KVS::Closure::Delete(closure_);
        closure_ = closure;
    }
    KVS::Closure* Get() const noexcept { return closure_; }
    explicit operator bool() const noexcept { return closure_ != nullptr; }
    template <class... A>
    KVS::ClosureWord operator()(A&&... args)
    {
        return closure_->Invoke(KVS::ToClosureWord(std::forward<A>(args))...);
    }

private:
    KVS::Closure* closure_ = nullptr;
};

// Runs an event member: a KVS::Exception ends the message loop with its code
// and the event answers `failed`.
template <class F>
LRESULT RunEvent(LRESULT failed, F&& f)
{
    try {
        return f();
    } catch (const KVS::Exception& e) {
        PostQuitMessage(e.code);
        return failed;
    }
}

class Control : public Window, public LayoutItem {
public:
    explicit Control(const ControlGeometry& g) noexcept;

    // The initial text of the template item; the empty text by default.
    virtual LPCWSTR InitialText() { return u""; }
    // The template style without WS_VISIBLE (added or removed by Place).
    virtual DWORD WindowStyle() = 0;

    void Measure() override {}
    void Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden) override;
    void OnInit(Dialog* dialog) override { (void)FindOwner(); }
    void OnClose(Dialog* dialog) override {}
    void SetHidden(bool hidden) override;
    void OnDisplayChange() override {}

    void Enable(bool enable);
    WORD Id() const noexcept { return id_; }
    void SetId(WORD id) noexcept { id_ = id; }
    // SendMessageW to the control's window.
    LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    // The reflected message with this number and code.
    static bool Is(const Message* m, UINT msg, uint32_t code = 0) noexcept { return m->msg == msg && m->code == code; }

private:
    WORD id_ = 0;
};

} // namespace KVW
