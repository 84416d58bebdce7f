// Layout in dialog units. Every control and container is a LayoutItem with a
// measured size and margins per axis; containers arrange their items in rows
// or columns (TableLayout, BoxLayout), at two ends (PairLayout) or as
// alternative pages in one place (PageLayout). Placing the root layout yields
// the dialog template's items; the same placement runs again on resize.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/Array.h"
#include "platform/ui/User.h"

namespace KVW {

class Control;
class Dialog;

// One template item: its rectangle in dialog units, initial text, styles and
// the control that the created window is bound to.
struct TemplateEntry {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
    LPCWSTR text;
    DWORD style;
    DWORD exStyle;
    Control* object;
};
using TemplateList = KVS::DynArray<TemplateEntry>;

// Appends one entry: EOverflow at INT_MAX entries, EOutOfMemory.
void AppendEntry(TemplateList& list, const TemplateEntry& entry);

struct AxisGeometry {
    int16_t size = 0;
    int16_t before = 0; // left or top margin
    int16_t after = 0;  // right or bottom margin
    bool stretch = false;
};

struct LayoutPoint {
    int16_t x;
    int16_t y;
};

// 16-bit sums of layout arithmetic; EOverflow when they leave the range.
int16_t CheckedSum16(int32_t value);

class LayoutItem {
public:
    virtual ~LayoutItem() = default;
    virtual void Measure() = 0;
    virtual void Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden) = 0;
    virtual void OnInit(Dialog* dialog) = 0;
    virtual void OnClose(Dialog* dialog) = 0;
    virtual void SetHidden(bool hidden) = 0;
    virtual void OnDisplayChange() = 0;

    // [0] horizontal, [1] vertical.
    AxisGeometry geometry[2];
};

// Room that a layout gives away: shows nothing and stretches along a row,
// down a column, or both.
class Filler : public LayoutItem {
public:
    explicit Filler(bool horizontal = true, bool vertical = false) noexcept
    {
        geometry[0].stretch = horizontal;
        geometry[1].stretch = vertical;
    }
    void Measure() override {}
    void Place(TemplateList&, LayoutPoint, LayoutPoint, bool) override {}
    void OnInit(Dialog*) override {}
    void OnClose(Dialog*) override {}
    void SetHidden(bool) override {}
    void OnDisplayChange() override {}
};

// The marker that separates rows (columns) in TableLayout item lists.
LayoutItem* RowBreak() noexcept;

// Kinds: 0-2 rows laid out left to right and stacked downwards, 3-5 columns
// top to bottom side by side. Spare room along a row without stretching
// items: kind % 3 == 0 spread evenly, 1 after the last item, 2 before the
// first. Kinds 6-11 are 0-5 and also stretch the layout along its flow.
class TableLayout : public LayoutItem {
public:
    // items: null-terminated, RowBreak() between rows.
    TableLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind, LayoutItem* const* items);
    TableLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
                std::initializer_list<LayoutItem*> items);
    ~TableLayout() override;
    TableLayout(const TableLayout&) = delete;
    TableLayout& operator=(const TableLayout&) = delete;

    // Replaces the items (same list form); ERange, EOverflow, EOutOfMemory,
    // after which the layout is empty.
    void SetItems(LayoutItem* const* items);

    void Measure() override;
    void Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden) override;
    void OnInit(Dialog* dialog) override;
    void OnClose(Dialog* dialog) override;
    void SetHidden(bool hidden) override;
    void OnDisplayChange() override;

    int Kind() const noexcept { return kind_; }
    int32_t ItemCount() const noexcept { return items_.count; }
    int32_t RowCount() const noexcept { return rows_.count; }

private:
    struct Row {
        int32_t first;
        int32_t end;
    };
    void FreeArrays() noexcept;

    int kind_;
    KVS::Array<LayoutItem*> items_{};
    KVS::Array<Row> rows_{};
    KVS::Array<int16_t> rowAcross_{}; // measured row heights (widths for columns)
};

class BoxLayout : public LayoutItem {
public:
    // items: null-terminated, no row breaks.
    BoxLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind, LayoutItem* const* items);
    BoxLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
              std::initializer_list<LayoutItem*> items);
    ~BoxLayout() override;
    BoxLayout(const BoxLayout&) = delete;
    BoxLayout& operator=(const BoxLayout&) = delete;

    // Needs the dialog of OnInit (EInternal before). An item not in the box
    // clears the selection. A change re-lays the dialog out. True when an
    // item is selected afterwards.
    bool Select(LayoutItem* item);
    // For an item outside the box: whether nothing is selected.
    bool IsSelected(const LayoutItem* item) const noexcept;
    int32_t SelectedIndex() const noexcept { return selected_; }

    void Measure() override;
    void Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden) override;
    void OnInit(Dialog* dialog) override;
    void OnClose(Dialog* dialog) override;
    void SetHidden(bool hidden) override;
    void OnDisplayChange() override;

private:
    int32_t IndexOf(const LayoutItem* item) const noexcept;

    int kind_;
    KVS::Array<LayoutItem*> items_{};
    int32_t selected_ = INT32_MAX;
    Dialog* dialog_ = nullptr;
};

class PairLayout : public LayoutItem {
public:
    PairLayout(LayoutItem* first, LayoutItem* second) noexcept : first_(first), second_(second) {}

    void Measure() override;
    void Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden) override;
    void OnInit(Dialog* dialog) override;
    void OnClose(Dialog* dialog) override;
    void SetHidden(bool hidden) override;
    void OnDisplayChange() override;

private:
    LayoutItem* first_;
    LayoutItem* second_;
};

class PageLayout : public LayoutItem {
public:
    // pages: null-terminated.
    PageLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, LayoutItem* const* pages);
    PageLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, std::initializer_list<LayoutItem*> pages);
    ~PageLayout() override;
    PageLayout(const PageLayout&) = delete;
    PageLayout& operator=(const PageLayout&) = delete;

    // The previous index. EInternal without pages, ERange for an index
    // outside the pages.
    int32_t SelectPage(int32_t index);
    int32_t CurrentPage() const noexcept { return current_; }
    int32_t PageCount() const noexcept { return pages_.count; }

    void Measure() override;
    void Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden) override;
    void OnInit(Dialog* dialog) override;
    void OnClose(Dialog* dialog) override;
    void SetHidden(bool hidden) override;
    void OnDisplayChange() override;

private:
    KVS::Array<LayoutItem*> pages_{};
    int32_t current_ = 0;
};

} // namespace KVW
