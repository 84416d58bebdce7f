// Tree views of package structures and rift lists. ModelTreeView fills
// itself from a two-level model when its dialog initialises and keeps the
// handles of the top-level items, so that an item maps back to its model
// index.
#pragma once

#include "ui/Control.h"

namespace KVW {

class TreeView : public Control {
public:
    explicit TreeView(const ControlGeometry& g, bool tabStop = true) noexcept : Control(g), tabStop_(tabStop) {}
    LPCWSTR ClassName() override { return u"SysTreeView32"; }
    DWORD WindowStyle() override
    {
        return WS_CHILD | WS_BORDER | (tabStop_ ? WS_TABSTOP : 0) | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
               TVS_SHOWSELALWAYS;
    }
    LRESULT Handle(Window* window, Message* message) override;

    // handler(tree, new item) and handler(tree, message).
    void SetSelectionHandler(KVS::Closure* handler) noexcept { selection_.Set(handler); }
    void SetDoubleClickHandler(KVS::Closure* handler) noexcept { doubleClick_.Set(handler); }

    HTREEITEM GetSelection();
    // EControlFail when the control refuses the item.
    HTREEITEM InsertItem(const WCHAR* text, HTREEITEM parent, HTREEITEM after);
    HTREEITEM InsertItemVisible(const WCHAR* text, HTREEITEM parent, HTREEITEM after);
    void DeleteItem(HTREEITEM item);
    void SetItemText(HTREEITEM item, const WCHAR* text);

private:
    bool tabStop_;
    ClosureSlot selection_;
    ClosureSlot doubleClick_;
};

class ModelTreeView : public TreeView {
public:
    explicit ModelTreeView(const ControlGeometry& g) noexcept : TreeView(g, false) {}
    ~ModelTreeView() override { KVS::DynArrayFree(top_); }
    void OnInit(Dialog* dialog) override;

    virtual int32_t TopCount() = 0;
    virtual void TopText(int32_t index, WCHAR* buffer, int capacity) = 0;
    virtual int32_t ChildCount(int32_t index) = 0;
    virtual void ChildText(int32_t index, int32_t child, WCHAR* buffer, int capacity) = 0;

    // The top-level index of the item's parent, or of the item itself when
    // it is a top-level item; INT32_MAX for a handle not in the array.
    int32_t ItemIndexFromParent(HTREEITEM item);
    void SetItemTextFromModel(int32_t index);

    // The handles of the top-level items; pages that add or remove top-level
    // items keep it in step.
    KVS::DynArray<HTREEITEM>& TopItems() noexcept { return top_; }

    static constexpr int kTextCapacity = 260;

private:
    KVS::DynArray<HTREEITEM> top_{};
};

} // namespace KVW
