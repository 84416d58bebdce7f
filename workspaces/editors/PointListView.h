// The owner-data list of a point array that every point editor and point
// table shows: its columns described by a table, cell texts asked of the
// owner row by row, and the row operations the editors call after they
// change the points.
#pragma once

#include <functional>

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
    static constexpr int32_t kMaxColumns = 7;
    static constexpr int kTextCapacity = 260;

    // Up to kMaxColumns columns; the table must outlive the list.
    template <int32_t N>
    PointListView(PointTable& owner, const PointColumn (&columns)[N]) noexcept : PointListView(owner, columns, N)
    {
        static_assert(N >= 1 && N <= kMaxColumns);
    }

    DWORD WindowStyle() override
    {
        return WS_CHILD | WS_BORDER | LVS_NOSORTHEADER | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_REPORT;
    }
    DWORD ExtendedStyle() override { return LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT; }
    int32_t ColumnCount() override { return columnCount_; }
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
    // Deletes every selected row, calling remove(row) for its point, from
    // the first row on; when the row of the selection mark went, the row now
    // at its index (or the last row) gets the mark, selection and focus.
    void DeleteSelected(const std::function<void(int32_t)>& remove);

    // count: 1..kMaxColumns.
    PointListView(PointTable& owner, const PointColumn* columns, int32_t count) noexcept;

private:

    PointTable& owner_;
    const PointColumn* columns_;
    int32_t columnCount_;
    WCHAR text_[kMaxColumns][kTextCapacity] = {};
};

} // namespace Editors
