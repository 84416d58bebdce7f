// Report-mode list views over a model the list never owns: it asks for the
// row count, the columns and each cell's text, and is told to reload or
// redraw when the model changes. VirtualListView is the owner-data form,
// which also lets the model draw single cells.
#pragma once

#include "ui/Control.h"

namespace KVW {

class ListView : public Control {
public:
    // multiSelect: several rows may be selected.
    explicit ListView(const ControlGeometry& g, bool multiSelect = false) noexcept
        : Control(g), multiSelect_(multiSelect)
    {
    }
    LPCWSTR ClassName() override { return u"SysListView32"; }
    DWORD WindowStyle() override;
    LRESULT Handle(Window* window, Message* message) override;
    void OnInit(Dialog* dialog) override;

    // The model.
    virtual DWORD ExtendedStyle() { return 0xC00021; }
    virtual int32_t ColumnCount() = 0;
    virtual int32_t RowCount() = 0;
    // Dialog units; negative: fit to the header and the remaining room.
    virtual int16_t ColumnWidth(int32_t column) = 0;
    virtual LPCWSTR ColumnTitle(int32_t column) = 0;
    // Valid until the next call.
    virtual LPCWSTR ItemText(int32_t row, int32_t column) = 0;

    // handler(list, row) on a double click and on Enter (the focused row).
    void SetActivateHandler(KVS::Closure* handler) noexcept { activate_.Set(handler); }
    void SetEnterHandler(KVS::Closure* handler) noexcept { enter_.Set(handler); }

    void Reload();
    // For a model that has just grown by one row at its end.
    void AppendLastRow();
    void InvalidateItem(int32_t row);
    // Ascending; the caller frees the array (KVS::DynArrayFree).
    KVS::Array<int32_t> GetSelectedRows();
    int32_t InsertedColumns() const noexcept { return columns_; }

protected:
    void InsertColumns(Dialog* dialog);
    void SelectOnly(int32_t row);
    virtual void Fill();
    virtual bool RefitsOnSize() const noexcept { return true; }
    virtual LRESULT OnCustomDraw(NMLVCUSTOMDRAW* draw, Message* message) { return DefaultHandle(message); }

private:
    bool multiSelect_;
    int32_t columns_ = 0;
    ClosureSlot activate_;
    ClosureSlot enter_;
};

// One column without header whose row count and texts come from two
// closures of the owning page: rows() → int32 and text(row, buffer, capacity).
class DelegateListView : public ListView {
public:
    DelegateListView(const ControlGeometry& g, KVS::Closure* rows, KVS::Closure* text, bool multiSelect = false) noexcept
        : ListView(g, multiSelect)
    {
        rows_.Set(rows);
        text_.Set(text);
    }
    int32_t ColumnCount() override { return 1; }
    int32_t RowCount() override;
    int16_t ColumnWidth(int32_t) override { return -1; }
    LPCWSTR ColumnTitle(int32_t) override { return nullptr; }
    LPCWSTR ItemText(int32_t row, int32_t column) override;

    static constexpr int kTextCapacity = 260;

private:
    ClosureSlot rows_;
    ClosureSlot text_;
    WCHAR buffer_[kTextCapacity] = {};
};

class VirtualListView : public ListView {
public:
    explicit VirtualListView(const ControlGeometry& g) noexcept : ListView(g) {}
    DWORD WindowStyle() override
    {
        return WS_CHILD | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_OWNERDATA | LVS_NOSORTHEADER;
    }
    // True when the model has drawn the cell itself.
    virtual bool DrawCell(int32_t row, int32_t column, HDC dc, const RECT& cell) { return false; }
    // After the model changed.
    void SetRowCount();
    void RedrawItem(int32_t row) { InvalidateItem(row); }

protected:
    void Fill() override;
    bool RefitsOnSize() const noexcept override { return false; }
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW* draw, Message* message) override;
};

} // namespace KVW
