// Framed groups that are also layout containers for the controls inside
// them. A DataGroupBox has a larger caption and can take part in a selection
// among sibling boxes of a BoxLayout: a click on it selects it.
#pragma once

#include "ui/Control.h"

namespace KVW {

class GroupBox : public Control, private HitTestHandler, private SetCursorHandler, private MouseLeftClickHandler {
public:
    // items: a TableLayout item list (null-terminated, RowBreak() between rows).
    GroupBox(const WCHAR* caption, int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
             LayoutItem* const* items, bool disabled = false);
    GroupBox(const WCHAR* caption, int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
             std::initializer_list<LayoutItem*> items, bool disabled = false);

    LPCWSTR ClassName() override { return u"Button"; }
    LPCWSTR InitialText() override { return caption_.Text(); }
    DWORD WindowStyle() override { return WS_CHILD | BS_GROUPBOX | (disabled_ ? WS_DISABLED : 0); }
    LRESULT Handle(Window* window, Message* message) override;

    void Measure() override;
    void Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden) override;
    void OnInit(Dialog* dialog) override;
    void OnClose(Dialog* dialog) override { inner_.OnClose(dialog); }
    void SetHidden(bool hidden) override;
    void OnDisplayChange() override { inner_.OnDisplayChange(); }

    TableLayout& Inner() noexcept { return inner_; }

protected:
    // With inner margins of a data group.
    GroupBox(const WCHAR* caption, int kind, LayoutItem* const* items, int16_t innerTop);

    virtual HFONT CaptionFont(Dialog* dialog);
    // The layout whose selected item this box can become; null for none.
    virtual BoxLayout* SelectionLayout() const noexcept { return nullptr; }

private:
    LRESULT OnHitTest(Window* window, int x, int y) override;
    bool OnSetCursor(Window* window, WPARAM wParam, UINT hitTest, UINT mouseMessage) override;
    void OnLeftClick(Window* window, bool doubleClick, int x, int y, DWORD keys) override;

    TableLayout inner_;
    int16_t minWidth_;
    int16_t minHeight_;
    bool mayStretchX_;
    bool mayStretchY_;
    KVS::SharedString caption_;
    bool disabled_;
};

class DataGroupBox : public GroupBox {
public:
    DataGroupBox(BoxLayout* selection, const WCHAR* caption, int kind, LayoutItem* const* items);
    DataGroupBox(BoxLayout* selection, const WCHAR* caption, int kind, std::initializer_list<LayoutItem*> items);

protected:
    HFONT CaptionFont(Dialog* dialog) override;
    BoxLayout* SelectionLayout() const noexcept override { return selection_; }

private:
    BoxLayout* selection_;
};

} // namespace KVW
