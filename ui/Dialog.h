// Dialogs from in-memory templates. A dialog's root layout is measured and
// placed into template items, the template is written in the classic
// DLGTEMPLATE form, and the dialog runs modally; the creation stack and the
// creation hook bind the dialog and each control window to its object. The
// dialog procedure reflects the notifications it receives to the control
// that caused them and re-lays the controls out on resize.
#pragma once

#include "platform/ui/Gdi.h"
#include "ui/Layout.h"
#include "ui/Window.h"

namespace KVW {

// A written template: a heap block of `size` bytes.
struct TemplateBuffer {
    BYTE* data = nullptr;
    size_t size = 0;

    TemplateBuffer() noexcept = default;
    ~TemplateBuffer() { Free(); }
    TemplateBuffer(const TemplateBuffer&) = delete;
    TemplateBuffer& operator=(const TemplateBuffer&) = delete;
    void Free() noexcept;
};

// Template bytes.
constexpr DWORD kDialogStyle = 0xC80040;          // WS_CAPTION | WS_SYSMENU | DS_SETFONT
constexpr DWORD kDialogStretchStyle = 0xCC0040;   // with WS_THICKFRAME
constexpr DWORD kDialogOwnerlessBoxes = 0x30000;  // WS_MINIMIZEBOX | WS_MAXIMIZEBOX
constexpr WORD kDialogFontPoints = 10;
inline constexpr const WCHAR* kDialogFontFace = u"MS Shell Dlg";

class Dialog : public Window {
public:
    Dialog() noexcept = default;
    // Deletes the note fonts and destroys a window still bound.
    ~Dialog() override;

    LPCWSTR ClassName() override { return nullptr; }
    virtual LayoutItem* RootLayout() = 0;
    // Re-lays the controls out for the current client size.
    virtual void OnSize();
    // EMessageFail when the mapping fails.
    virtual void MapDialogRect(RECT& rect);
    virtual HFONT NoteFont();
    virtual HFONT NoteFontLarge();
    virtual void OnAcceptButton() { OnOK(); }
    virtual void OnCancelButton() { OnCancel(); }
    virtual INT_PTR DialogProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // focus: the object of the control that gets the focus, or null.
    virtual bool OnInitDialog(Window* focus) { return true; }
    virtual void OnOK();
    virtual void OnCancel();

    // Measures and places the root layout, writes the template into buffer
    // (its old contents are freed) and pushes the creation entries.
    void BuildTemplate(LPCWSTR title, Window* owner, TemplateBuffer& buffer);
    // True when the dialog ended with IDOK. Whatever happens, no creation
    // entry of this run is left behind.
    bool RunModal(LPCWSTR title, Window* owner);

    bool Initialised() const noexcept { return initialised_; }
    // True once the destructor runs: the derived parts are gone, so the
    // dialog procedure answers nothing while the window is taken down.
    bool Destroying() const noexcept { return destroying_; }

private:
    HFONT MakeNoteFont(int points);

    bool initialised_ = false;
    bool destroying_ = false;
    HFONT noteFont_ = nullptr;
    HFONT noteFontLarge_ = nullptr;
};

// The common form of small dialogs: a root TableLayout that takes part in
// initialisation and closing.
class LayoutDialog : public Dialog {
public:
    LayoutDialog(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
                 std::initializer_list<LayoutItem*> items)
        : root_(left, right, top, bottom, kind, items)
    {
    }
    LayoutDialog(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind, LayoutItem* const* items)
        : root_(left, right, top, bottom, kind, items)
    {
    }

    LayoutItem* RootLayout() override { return &root_; }
    bool OnInitDialog(Window* focus) override;
    void OnOK() override;
    void OnCancel() override;

    TableLayout& Root() noexcept { return root_; }

private:
    TableLayout root_;
};

// Writes one item at pos (4-byte aligned) and returns the next position;
// *creation receives {address of the creation-data size word, object}.
BYTE* WriteItemTemplate(const TemplateEntry& entry, BYTE* pos, BYTE* end, WORD id, CreationEntry* creation);
// The size an item takes, padding included.
size_t ItemTemplateSize(const TemplateEntry& entry);

INT_PTR DialogProcThunk(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace KVW
