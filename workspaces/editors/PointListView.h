// The owner-data list of a point array that every point editor and point
// table shows: five columns described by a table, cell texts asked of the
// owner row by row, and the row operations the editors call after they
// change the points.
#pragma once

#include "ui/ListView.h"

namespace Editors {

// What the list asks of the dialog that holds it.
class PointTable {
public:
    virtual int32_t PointRows() = 0;
    // Writes the cell text (at most capacity characters with the terminator).
    virtual void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) = 0;

protected:
    ~PointTable() = default;
};

struct PointColumn {
    const WCHAR* title;
    int16_t width; // dialog units; -1 for the last column, which takes the rest
};

class PointListView : public KVW::VirtualListView {
public:
    static constexpr int32_t kColumns = 5;
    static constexpr int kTextCapacity = 260;

    PointListView(PointTable& owner, const PointColumn (&columns)[kColumns]) noexcept;

    DWORD WindowStyle() override
    {
        return WS_CHILD | WS_BORDER | LVS_NOSORTHEADER | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_REPORT;
    }
    DWORD ExtendedStyle() override { return LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT; }
    int32_t ColumnCount() override { return kColumns; }
    int32_t RowCount() override { return owner_.PointRows(); }
    int16_t ColumnWidth(int32_t column) override { return columns_[column].width; }
    LPCWSTR ColumnTitle(int32_t column) override { return columns_[column].title; }
    LPCWSTR ItemText(int32_t row, int32_t column) override;

    // After a point was inserted at row: the selected rows after it move
    // down with their points, and the new row is selected and focused.
    void RowInserted(int32_t row);
    // The selection mark (-1 for none).
    int32_t SelectionMark();
    void SelectAndFocus(int32_t row);

private:
    PointTable& owner_;
    PointColumn columns_[kColumns];
    WCHAR text_[kColumns][kTextCapacity] = {};
};

} // namespace Editors
