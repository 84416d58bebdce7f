/*
 * Builds a classic dialog template in memory from a layout tree, runs it modally and passes the
 * dialog's messages on to its controls. BuildTemplate measures and places the tree, writes one
 * item per entry and pushes the matching objects on the pending-creation stack, which must be
 * empty again by WM_INITDIALOG. While the dialog runs, DialogProc reflects notifications to the
 * controls they come from, and OnSize places the same tree again to move the windows. Layout works
 * in dialog units, which MapDialogRect turns into pixels.
 */
#include "ui/Dialog.h"

#include <cstring>
#include <string_view>

#include "base/Owned.h"
#include "ui/Buttons.h"
#include "ui/Control.h"

namespace KVW {

namespace {

size_t Length(LPCWSTR text) { return text ? KVS::WideLength(text) : 0; }

size_t RoundUp4(size_t n) { return (n + 3) & ~size_t{3}; }

// The class ordinals of the classic template; names compare exactly.
WORD ClassOrdinal(LPCWSTR name)
{
    struct Known {
        const char16_t* name;
        WORD ordinal;
    };
    static constexpr Known kKnown[] = {
        {u"Button", 0x0080}, {u"Edit", 0x0081}, {u"Static", 0x0082}, {u"ListBox", 0x0083}, {u"ComboBox", 0x0085}};
    if (!name)
        return 0x0082; // a control without a class is written as a static
    for (const Known& k : kKnown)
        if (std::u16string_view(name) == k.name)
            return k.ordinal;
    // Zero makes the callers write the name in full; "button" in lower case ends here too.
    return 0;
}

// Low byte first, so 0x0085 is stored as 85 00. The Put functions return the next free byte, which
// lets the calls chain.
BYTE* PutWord(BYTE* p, WORD w)
{
    p[0] = static_cast<BYTE>(w & 0xFF);
    p[1] = static_cast<BYTE>(w >> 8);
    return p + 2;
}

BYTE* PutDword(BYTE* p, DWORD d)
{
    p = PutWord(p, static_cast<WORD>(d & 0xFFFF));
    return PutWord(p, static_cast<WORD>(d >> 16));
}

// A null text is written like an empty one, as a lone terminator.
BYTE* PutText(BYTE* p, LPCWSTR text)
{
    const size_t n = Length(text);
    for (size_t i = 0; i < n; ++i)
        p = PutWord(p, static_cast<WORD>(text[i]));
    return PutWord(p, 0);
}

// The creation stack's size when a run began; everything above is this
// run's and goes when the run ends.
struct CreationScope {
    explicit CreationScope(CreationStack& s) noexcept : stack(s), base(s.Count()) {}
    ~CreationScope()
    {
        // Only ever shrinks the stack: if windows have already consumed this run's entries, the
        // count is left alone.
        if (stack.Count() > base)
            stack.Entries().count = base;
    }
    CreationStack& stack;
    int32_t base;
};

// The "Отмена" a user could press now: a cancel button among the dialog's
// controls that is shown and enabled; null when there is none.
HWND PressableCancelButton(HWND dialog)
{
    // A child without an object of ours gives null, which dynamic_cast passes through, so it is
    // skipped.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (dynamic_cast<CancelButton*>(Windows().FindOrNull(child)) && IsWindowVisible(child) &&
            IsWindowEnabled(child))
            return child;
    return nullptr;
}

} // namespace

void TemplateBuffer::Free() noexcept
{
    KVS::MemFree(data);
    data = nullptr;
    size = 0;
}

// Must match what WriteItemTemplate writes, since BuildTemplate allocates the sum of these sizes.
// The 18 bytes are two DWORDs and five WORDs, the last 4 the creation data words. A "Button" with
// the text "OK" takes 18 + 4 + 6 + 4 = 32 bytes.
size_t ItemTemplateSize(const TemplateEntry& entry)
{
    LPCWSTR cls = entry.object ? entry.object->ClassName() : nullptr;
    const size_t classBytes = ClassOrdinal(cls) ? 4 : 2 * (Length(cls) + 1);
    return RoundUp4(18 + classBytes + 2 * (Length(entry.text) + 1) + 4);
}

BYTE* WriteItemTemplate(const TemplateEntry& entry, BYTE* pos, BYTE* end, WORD id, CreationEntry* creation)
{
    if (static_cast<size_t>(end - pos) < ItemTemplateSize(entry))
        KVS::ThrowInternalError();
    BYTE* const start = pos;
    pos = PutDword(pos, entry.style);
    pos = PutDword(pos, entry.exStyle);
    pos = PutWord(pos, static_cast<WORD>(entry.left));
    pos = PutWord(pos, static_cast<WORD>(entry.top));
    pos = PutWord(pos, static_cast<WORD>(entry.right - entry.left));
    pos = PutWord(pos, static_cast<WORD>(entry.bottom - entry.top));
    pos = PutWord(pos, id);
    LPCWSTR cls = entry.object ? entry.object->ClassName() : nullptr;
    if (const WORD ordinal = ClassOrdinal(cls)) {
        pos = PutWord(pos, 0xFFFF);
        pos = PutWord(pos, ordinal);
    } else {
        pos = PutText(pos, cls);
    }
    pos = PutText(pos, entry.text);
    // The size of 2 counts just this word, but being nonzero it makes the system hand the new
    // window a pointer to it. That address is the key under which the object waits on the creation
    // stack.
    BYTE* const sizeWord = pos;
    pos = PutWord(pos, 2);
    pos = PutWord(pos, 0);
    // The next item has to start on a DWORD boundary; everything written is a whole number of
    // WORDs, so at most one is added.
    while ((pos - start) % 4)
        pos = PutWord(pos, 0);
    *creation = CreationEntry{reinterpret_cast<uint64_t>(sizeWord), entry.object};
    return pos;
}

Dialog::~Dialog()
{
    // Set first: DestroyWindow below sends messages, and DialogProcThunk answers them with 0
    // instead of calling into an object whose derived part is gone.
    destroying_ = true;
    if (noteFont_)
        DeleteObject(ToGdi(noteFont_));
    if (noteFontLarge_)
        DeleteObject(ToGdi(noteFontLarge_));
    if (HWND h = GetHandle())
        DestroyWindow(h);
}

void Dialog::BuildTemplate(LPCWSTR title, Window* owner, TemplateBuffer& buffer)
{
    buffer.Free();
    LayoutItem* root = RootLayout();
    // Measure comes first, because the root's geometry is read below for the placing rectangle,
    // the stretch test and the header.
    root->Measure();
    KVS::OwnedArray<TemplateEntry> list;
    root->Place(list, LayoutPoint{0, 0}, LayoutPoint{root->geometry[0].size, root->geometry[1].size}, false);
    // The header holds the count in a WORD and ids run from 1 to the count, so 65535 is the last
    // value that fits both.
    if (list.count > 65535)
        throw KVS::EOverflow();

    // The 52 bytes are 22 of fixed fields, 2 for the title's terminator, 2 for the point size, and
    // 26 left for the font name with its terminator. Changing the font name's length means
    // changing this number.
    size_t size = RoundUp4(52 + 2 * Length(title));
    for (const TemplateEntry& e : list)
        size += ItemTemplateSize(e);
    BYTE* data = static_cast<BYTE*>(KVS::MemAlloc(size));
    std::memset(data, 0, size);
    buffer.data = data;
    buffer.size = size;

    const bool stretches = root->geometry[0].stretch || root->geometry[1].stretch;
    DWORD style = stretches ? kDialogStretchStyle : kDialogStyle;
    if (!owner)
        style |= kDialogOwnerlessBoxes;
    BYTE* p = data;
    p = PutDword(p, style);
    p = PutDword(p, 0);
    p = PutWord(p, static_cast<WORD>(list.count));
    p = PutWord(p, static_cast<WORD>(root->geometry[0].before));
    p = PutWord(p, static_cast<WORD>(root->geometry[1].before));
    p = PutWord(p, static_cast<WORD>(root->geometry[0].size));
    p = PutWord(p, static_cast<WORD>(root->geometry[1].size));
    p = PutWord(p, 0); // no menu
    p = PutWord(p, 0); // the system dialog class
    p = PutText(p, title);
    p = PutWord(p, kDialogFontPoints);
    p = PutText(p, kDialogFontFace);
    // Items start on a DWORD boundary. A title of 5 characters ends the header at 52 + 10 = 62
    // bytes, and this word makes it 64.
    if (Length(title) % 2)
        p = PutWord(p, 0);

    // Entries are pushed once the whole template is written, so a failure
    // before leaves the stack as it was.
    KVS::OwnedArray<CreationEntry> kept;
    BYTE* const end = data + size;
    for (int32_t i = 0; i < list.count; ++i) {
        CreationEntry c;
        const WORD id = static_cast<WORD>(i + 1);
        p = WriteItemTemplate(list.items[i], p, end, id, &c);
        if (list.items[i].object) {
            list.items[i].object->SetId(id);
            // An object without a class name gets an id and is written as a static, but no
            // creation entry waits for it.
            if (list.items[i].object->ClassName())
                KVS::Append(kept, c);
        }
    }
    CreationStack& stack = PendingCreations();
    // If a Push throws partway, this removes the entries already pushed.
    CreationScope undo(stack);
    // The dialog's window is created first and the controls follow in template order, so the
    // pushes run backwards and the dialog goes on top.
    for (int32_t i = kept.count - 1; i >= 0; --i)
        stack.Push(kept.items[i].key, kept.items[i].object);
    stack.Push(0, this);
    undo.base = stack.Count(); // complete: the entries stay for the run
}

// True only when the dialog ended with IDOK; a cancelled dialog and one that could not be created
// both give false.
bool Dialog::RunModal(LPCWSTR title, Window* owner)
{
    CreationStack& stack = PendingCreations();
    CreationScope cleanup(stack);
    // Has to live until the dialog call returns, as the creation keys are addresses inside it.
    TemplateBuffer buffer;
    BuildTemplate(title, owner, buffer);
    initialised_ = false;
    const INT_PTR result =
        DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(buffer.data),
                                owner ? owner->GetHandle() : nullptr, &DialogProcThunk, 0);
    // A creation that failed without an exception may have left entries that
    // no window consumed; they would make the next dialog fail.
    return result == IDOK;
}

void Dialog::MapDialogRect(RECT& rect)
{
    if (!::MapDialogRect(GetHandle(), &rect))
        throw EMessageFail();
}

void Dialog::OnSize()
{
    HWND h = GetHandle();
    if (!h)
        return;
    RECT client{};
    GetClientRect(h, &client);
    // MapDialogRect converts only from units to pixels, so the reverse scale is taken from a
    // sample of 1024 units. If that maps to 1792 pixels, a client width of 700 gives 1024 * 700 /
    // 1792 = 400 units.
    RECT scale{0, 0, 1024, 1024};
    MapDialogRect(scale);
    if (scale.right <= 0 || scale.bottom <= 0)
        throw EMessageFail();
    const int width = MulDiv(1024, client.right - client.left, scale.right);
    const int height = MulDiv(1024, client.bottom - client.top, scale.bottom);
    KVS::OwnedArray<TemplateEntry> list;
    // The Place that built the template runs again with the current client size; only the
    // rectangles and objects of its entries are used here.
    RootLayout()->Place(list, LayoutPoint{0, 0}, LayoutPoint{CheckedSum16(width), CheckedSum16(height)}, false);
    for (const TemplateEntry& e : list) {
        RECT r{e.left, e.top, e.right, e.bottom};
        MapDialogRect(r);
        if (e.object)
            e.object->MoveTo(r, false);
    }
    RepaintErase();
}

HFONT Dialog::MakeNoteFont(int points)
{
    HDC dc = GetDC(GetHandle());
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc)
        ReleaseDC(GetHandle(), dc);
    // A negative height asks for the character height without internal leading: 10 points at 96
    // dpi give MulDiv(10, 96, 72) = 13, passed as -13. The TRUE after the weight selects italics.
    HFONT f = CreateFontW(-MulDiv(points, dpi, 72), 0, 0, 0, FW_NORMAL, TRUE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, VARIABLE_PITCH, kDialogFontFace);
    if (!f)
        throw KVS::EOutOfMemory();
    return f;
}

HFONT Dialog::NoteFont()
{
    // Made at the first request and kept; the destructor deletes it, so callers must not.
    if (!noteFont_)
        noteFont_ = MakeNoteFont(10);
    return noteFont_;
}

HFONT Dialog::NoteFontLarge()
{
    if (!noteFontLarge_)
        noteFontLarge_ = MakeNoteFont(12);
    return noteFontLarge_;
}

void Dialog::OnOK() { EndDialog(GetHandle(), IDOK); }
void Dialog::OnCancel() { EndDialog(GetHandle(), IDCANCEL); }

// Nonzero tells the dialog manager that the message was handled, zero asks for its default
// handling. WM_NOTIFY and WM_DRAWITEM pass the control's answer through DWLP_MSGRESULT, while the
// colour messages return it directly.
INT_PTR Dialog::DialogProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    HWND self = GetHandle();
    switch (msg) {
    case WM_INITDIALOG: {
        if (PendingCreations().Count() > 0)
            throw EWindowFail(); // the template and its objects are out of step
        Window* focus = wParam ? Windows().FindOrNull(reinterpret_cast<HWND>(wParam)) : nullptr;
        const bool result = OnInitDialog(focus);
        initialised_ = true;
        return result ? TRUE : FALSE;
    }
    case WM_SIZE:
        OnSize();
        return 0;
    case WM_GETMINMAXINFO: {
        LayoutItem* root = RootLayout();
        // The measured size is the smallest client area, and AdjustWindowRectEx adds the frame. An
        // axis that cannot stretch gets the same value as its maximum, which fixes the window on
        // that axis.
        RECT r{0, 0, root->geometry[0].size, root->geometry[1].size};
        MapDialogRect(r);
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(self, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(self, GWL_EXSTYLE)));
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = POINT{r.right - r.left, r.bottom - r.top};
        if (!root->geometry[0].stretch)
            info->ptMaxTrackSize.x = r.right - r.left;
        if (!root->geometry[1].stretch)
            info->ptMaxTrackSize.y = r.bottom - r.top;
        return 0;
    }
    case WM_SYSCOMMAND:
        // The system uses the low four bits of wParam itself, so 0xF063 must still count as
        // SC_CLOSE, 0xF060.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            OnCancel();
            return TRUE; // handled: the close box must not cancel a second time
        }
        return 0;
    case WM_DISPLAYCHANGE:
        RootLayout()->OnDisplayChange();
        return 0;
    case WM_COMMAND:
        if (lParam) {
            // Goes back to the control that sent it, with the dialog's handle in lParam where the
            // control's was.
            SendMessageW(reinterpret_cast<HWND>(lParam), WM_REFLECT_COMMAND, wParam & 0xFFFFFFFFu,
                         reinterpret_cast<LPARAM>(self));
        } else if (LOWORD(wParam) == IDCANCEL) {
            // Esc comes from no control. It presses the dialog's own "Отмена"
            // when there is one; a window without one (a workspace) ends only
            // by its own commands and its close box, never by a stray key.
            if (HWND cancel = PressableCancelButton(self))
                SendMessageW(cancel, BM_CLICK, 0, 0);
            return TRUE;
        }
        return 0;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        HWND from = header->hwndFrom;
        // The receiver is the sender itself, so the field now carries the dialog; the old value
        // had to be saved first for the call below.
        header->hwndFrom = self;
        const LRESULT result = SendMessageW(from, WM_REFLECT_NOTIFY, wParam, lParam);
        SetWindowLongPtrW(self, DWLP_MSGRESULT, result);
        return TRUE;
    }
    case WM_CTLCOLORSTATIC:
        // The answer is the background brush; zero leaves the default colours.
        return SendMessageW(reinterpret_cast<HWND>(lParam), WM_REFLECT_CTLCOLORSTATIC, wParam,
                            reinterpret_cast<LPARAM>(self));
    case WM_CTLCOLOREDIT:
        return SendMessageW(reinterpret_cast<HWND>(lParam), WM_REFLECT_CTLCOLOREDIT, wParam,
                            reinterpret_cast<LPARAM>(self));
    case WM_HSCROLL:
        // Null when the dialog's own scroll bar moves; then there is no control to reflect to.
        if (lParam)
            SendMessageW(reinterpret_cast<HWND>(lParam), WM_REFLECT_HSCROLL, wParam & 0xFFFFFFFFu,
                         reinterpret_cast<LPARAM>(self));
        return 0;
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        const LRESULT result =
            SendMessageW(item->hwndItem, WM_REFLECT_DRAWITEM, reinterpret_cast<WPARAM>(self), lParam);
        SetWindowLongPtrW(self, DWLP_MSGRESULT, result);
        return TRUE;
    }
    default:
        return 0;
    }
}

INT_PTR DialogProcThunk(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // An exception must not unwind through the system code that calls this procedure, so any that
    // gets here posts a quit with the fatal code.
    try {
        Dialog* dialog = dynamic_cast<Dialog*>(Windows().Find(hwnd));
        if (!dialog)
            KVS::ThrowInternalError();
        if (dialog->Destroying())
            return 0;
        return dialog->DialogProc(msg, wParam, lParam);
    } catch (...) {
        PostQuitMessage(KVS::kCodeFatal);
        return 0;
    }
}

bool LayoutDialog::OnInitDialog(Window* focus)
{
    // At WM_INITDIALOG the controls' windows already exist, so items can send messages to them
    // from OnInit.
    root_.OnInit(this);
    return true;
}

void LayoutDialog::OnOK()
{
    // Before EndDialog, while the controls' windows still exist and can be read.
    root_.OnClose(this);
    EndDialog(GetHandle(), IDOK);
}

void LayoutDialog::OnCancel()
{
    // Items get the same call on cancelling as on accepting, so OnClose alone does not mean that
    // the input was accepted.
    root_.OnClose(this);
    EndDialog(GetHandle(), IDCANCEL);
}

} // namespace KVW
