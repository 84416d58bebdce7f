/*
 * Computes sizes and positions for nested containers of dialog controls. Measure works bottom up,
 * with children first and then the container's own size and stretch flags; Place works top down,
 * handing each child a rectangle and relying on the geometry Measure stored, so the two must run
 * in that order. Axis 0 is horizontal and axis 1 vertical; "along" is the flow axis of a row and
 * "across" the other one. Sums are made in 32 bits and narrowed through a check, so a layout that
 * is too large throws instead of wrapping. Later events, such as initialisation, hiding and
 * display changes, are passed down the same tree.
 */
#include "ui/Layout.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "ui/Dialog.h"

namespace KVW {

void AppendEntry(TemplateList& list, const TemplateEntry& entry)
{
    // One more entry would overflow the 32-bit count.
    if (list.count == INT32_MAX)
        throw KVS::EOverflow();
    KVS::Append(list, entry);
}

// Callers add in int32_t and pass the result here; two int16_t values cannot overflow that, so
// 32767 + 1 arrives as 32768 and throws EOverflow.
int16_t CheckedSum16(int32_t value)
{
    if (value < INT16_MIN || value > INT16_MAX)
        throw KVS::EOverflow();
    return static_cast<int16_t>(value);
}

namespace {

// Its address is its whole meaning: SetItems compares pointers with it and leaves it out of
// items_. The empty bodies only satisfy the interface.
class RowBreakMarker final : public LayoutItem {
public:
    void Measure() override {}
    void Place(TemplateList&, LayoutPoint, LayoutPoint, bool) override {}
    void OnInit(Dialog*) override {}
    void OnClose(Dialog*) override {}
    void SetHidden(bool) override {}
    void OnDisplayChange() override {}
};

RowBreakMarker g_rowBreak;

// A null list counts as empty. The result stays below INT32_MAX so that one more still fits, as
// SetItems needs when a list of breaks alone gives total + 1 rows.
int32_t CountList(LayoutItem* const* items)
{
    int32_t n = 0;
    if (items)
        while (items[n]) {
            if (n == INT32_MAX - 1)
                throw KVS::EOverflow();
            ++n;
        }
    return n;
}

// An exact-size copy of a null-terminated list.
KVS::Array<LayoutItem*> CopyList(LayoutItem* const* items)
{
    const int32_t n = CountList(items);
    KVS::Array<LayoutItem*> out{};
    KVS::AssignCopy(out, n, items);
    return out;
}

// Null-terminated copy of an initializer list, on the stack for short lists.
struct ListBuffer {
    // The added terminator is what CountList looks for. A null among the given items therefore
    // ends the list early, and the items after it are ignored.
    explicit ListBuffer(std::initializer_list<LayoutItem*> list)
    {
        if (list.size() >= static_cast<size_t>(INT32_MAX))
            throw KVS::EOverflow();
        items = static_cast<LayoutItem**>(KVS::MemAllocArray(list.size() + 1, sizeof(LayoutItem*)));
        std::copy(list.begin(), list.end(), items);
        items[list.size()] = nullptr;
    }
    ~ListBuffer() { KVS::MemFree(items); }
    LayoutItem** items;
};

// Neighbouring margins collapse to the larger one: 4 after a and 3 before b leave a gap of 4, not
// 7.
int16_t Gap(const LayoutItem* a, const LayoutItem* b, int along)
{
    return std::max(a->geometry[along].after, b->geometry[along].before);
}

// Length of a row along the flow: outer margins, sizes and collapsed gaps.
int16_t AlongLength(LayoutItem* const* items, int32_t n, int along)
{
    if (n == 0)
        return 0;
    int32_t sum = items[0]->geometry[along].before;
    for (int32_t i = 0; i < n; ++i) {
        // Checking after each addition keeps the running sum within int16_t, so the cast at the
        // end loses nothing. Items of 20 and 30 with margins of 2 give 2 + 20 + 2 + 30 + 2 = 56.
        sum = CheckedSum16(sum + items[i]->geometry[along].size);
        sum = CheckedSum16(sum + (i + 1 < n ? Gap(items[i], items[i + 1], along) : items[i]->geometry[along].after));
    }
    return static_cast<int16_t>(sum);
}

// The largest item including both of its margins; an empty row gives 0.
int16_t AcrossLength(LayoutItem* const* items, int32_t n, int across)
{
    int16_t best = 0;
    for (int32_t i = 0; i < n; ++i) {
        const AxisGeometry& g = items[i]->geometry[across];
        best = std::max(best, CheckedSum16(int32_t{g.before} + g.size + g.after));
    }
    return best;
}

// Turns flow coordinates back into x and y, so the row code needs no separate case for columns.
LayoutPoint Point(int along, int32_t alongPos, int32_t acrossPos)
{
    return along == 0 ? LayoutPoint{CheckedSum16(alongPos), CheckedSum16(acrossPos)}
                      : LayoutPoint{CheckedSum16(acrossPos), CheckedSum16(alongPos)};
}

// Places one row (column) of items. Items for which shares(i) is true take
// the spare room along the flow; without any, the alignment (0 even, 1 start,
// 2 end) decides where it goes. Across the flow each item fills the row
// extent minus its margins when it stretches, else is centred in it.
template <class Shares>
void PlaceRow(TemplateList& list, LayoutItem* const* items, int32_t n, int along, int alignment,
              int32_t alongStart, int32_t available, int32_t acrossStart, int32_t rowExtent, bool hidden,
              Shares&& shares)
{
    if (n == 0)
        return;
    const int across = 1 - along;
    // AlongLength already holds the outer margins and gaps, so the spare room is purely what is
    // left to hand out. It can be negative, in which case nothing is distributed and items keep
    // their measured sizes.
    const int32_t spare = available - AlongLength(items, n, along);
    int32_t sharers = 0, lastSharer = -1;
    for (int32_t i = 0; i < n; ++i)
        if (shares(i)) {
            ++sharers;
            lastSharer = i;
        }
    int32_t lead = 0, even = 0, share = 0, remainder = 0;
    if (spare > 0) {
        if (sharers > 0) {
            share = spare / sharers;
            // Integer division leaves a rest that goes to the last sharer, so the row ends exactly
            // at its extent: 44 over three sharers gives 14, 14 and 16.
            remainder = spare % sharers;
        } else if (alignment == 0) {
            // There are n + 1 places for the room: before, between and after the items. For two
            // items and 44 spare, each gets 14 and the odd 2 stay at the end.
            even = spare / (n + 1);
            lead = even;
        } else if (alignment == 2) {
            lead = spare;
        }
    }
    // Continuing that case with sizes 20 and 30, margins of 2 and a start of 0, the first item
    // sits at 14 + 2 = 16 and the second at 16 + 20 + 2 + 14 = 52.
    int32_t pos = alongStart + lead + items[0]->geometry[along].before;
    for (int32_t i = 0; i < n; ++i) {
        LayoutItem* item = items[i];
        const AxisGeometry& a = item->geometry[along];
        const AxisGeometry& c = item->geometry[across];
        int32_t length = a.size;
        if (sharers > 0 && shares(i))
            length += share + (i == lastSharer ? remainder : 0);
        int32_t thickness, offset;
        if (c.stretch) {
            thickness = rowExtent - c.before - c.after;
            offset = 0;
        } else {
            thickness = c.size;
            // What the item and its margins leave of the row extent is split in half, so unequal
            // margins still keep their difference.
            offset = (rowExtent - c.size - c.before - c.after) / 2;
        }
        const int32_t acrossPos = acrossStart + c.before + offset;
        item->Place(list, Point(along, pos, acrossPos), Point(along, pos + length, acrossPos + thickness), hidden);
        if (i + 1 < n)
            pos += length + Gap(item, items[i + 1], along) + even;
    }
}

} // namespace

LayoutItem* RowBreak() noexcept { return &g_rowBreak; }

// ---------------------------------------------------------------------------
// TableLayout

TableLayout::TableLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
                         LayoutItem* const* items)
    : kind_(kind)
{
    geometry[0].before = left;
    geometry[0].after = right;
    geometry[1].before = top;
    geometry[1].after = bottom;
    SetItems(items);
}

TableLayout::TableLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
                         std::initializer_list<LayoutItem*> items)
    : TableLayout(left, right, top, bottom, kind, ListBuffer(items).items)
{
}

TableLayout::~TableLayout() { FreeArrays(); }

// Resetting to empty arrays lets this run again, from SetItems, its guard or the destructor,
// without freeing the same memory twice.
void TableLayout::FreeArrays() noexcept
{
    KVS::DynArrayFree(items_);
    KVS::DynArrayFree(rows_);
    KVS::DynArrayFree(rowAcross_);
    items_ = {};
    rows_ = {};
    rowAcross_ = {};
}

// Replaces the contents. The list is split into one flat item array and half-open index ranges per
// row: a, b, break, c gives items a, b, c and the rows 0 to 2 and 2 to 3. The list array itself is
// not kept. New contents need a Measure before the next Place, as the row sizes start at 0.
void TableLayout::SetItems(LayoutItem* const* list)
{
    FreeArrays();
    const int32_t total = CountList(list);
    int32_t itemCount = 0, rowCount = total > 0 ? 1 : 0;
    for (int32_t i = 0; i < total; ++i) {
        if (list[i] == RowBreak())
            ++rowCount; // a final break gives an empty last row
        else
            ++itemCount;
    }
    if (itemCount < 0 || rowCount < 0)
        throw KVS::ERange();
    // When a later allocation throws, the arrays already made are freed here. The destructor would
    // not do it if SetItems was called from the constructor, since the object was never completed.
    KVS::ScopeGuard undo([&] { FreeArrays(); });
    items_.items = static_cast<LayoutItem**>(itemCount ? KVS::MemAllocArray(itemCount, sizeof(LayoutItem*)) : nullptr);
    items_.count = itemCount;
    rows_.items = static_cast<Row*>(rowCount ? KVS::MemAllocArray(rowCount, sizeof(Row)) : nullptr);
    rows_.count = rowCount;
    rowAcross_.items = static_cast<int16_t*>(rowCount ? KVS::MemAllocArray(rowCount, sizeof(int16_t)) : nullptr);
    rowAcross_.count = rowCount;
    undo.Dismiss();
    int32_t item = 0, row = 0;
    if (rowCount > 0)
        rows_.items[0].first = 0;
    for (int32_t i = 0; i < total; ++i) {
        if (list[i] == RowBreak()) {
            // One item index closes the current row and opens the next, so the ranges stay
            // contiguous; two breaks in a row give an empty range.
            rows_.items[row].end = item;
            ++row;
            rows_.items[row].first = item;
        } else {
            items_.items[item++] = list[i];
        }
    }
    if (rowCount > 0)
        rows_.items[row].end = item;
    for (int32_t r = 0; r < rowCount; ++r)
        rowAcross_.items[r] = 0;
}

void TableLayout::Measure()
{
    // kind_ packs three choices: kind_ % 6 below 3 flows horizontally, else vertically; kind_ % 3
    // is the alignment PlaceRow uses; 6 and above lets the container stretch along the flow. So 8
    // is horizontal, end aligned and stretching.
    const int along = (kind_ % 6) < 3 ? 0 : 1;
    const int across = 1 - along;
    for (LayoutItem* item : items_)
        item->Measure();
    int16_t longest = 0;
    int32_t total = 0;
    // An empty table stretches across; otherwise one stretching item is enough.
    bool stretchAcross = items_.count == 0;
    for (int32_t r = 0; r < rows_.count; ++r) {
        LayoutItem* const* first = items_.items + rows_.items[r].first;
        const int32_t n = rows_.items[r].end - rows_.items[r].first;
        longest = std::max(longest, AlongLength(first, n, along));
        // Kept for Place, which needs each row's extent before extra room is added. Margins
        // between rows do not collapse, because each row's extent includes its own.
        rowAcross_.items[r] = AcrossLength(first, n, across);
        total = CheckedSum16(total + rowAcross_.items[r]);
    }
    for (LayoutItem* item : items_)
        stretchAcross = stretchAcross || item->geometry[across].stretch;
    geometry[along].size = longest;
    geometry[across].size = static_cast<int16_t>(total);
    geometry[along].stretch = kind_ >= 6;
    geometry[across].stretch = stretchAcross;
}

void TableLayout::Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden)
{
    const int along = (kind_ % 6) < 3 ? 0 : 1;
    const int across = 1 - along;
    const int32_t alongStart = along == 0 ? topLeft.x : topLeft.y;
    const int32_t acrossStart = along == 0 ? topLeft.y : topLeft.x;
    const int32_t alongExtent = (along == 0 ? bottomRight.x : bottomRight.y) - alongStart;
    const int32_t acrossExtent = (along == 0 ? bottomRight.y : bottomRight.x) - acrossStart;
    // The measured size is the lower bound on both axes, so a smaller rectangle makes the table
    // overflow it, not shrink.
    const int32_t available = std::max<int32_t>(alongExtent, geometry[along].size);
    const int32_t height = std::max<int32_t>(acrossExtent, geometry[across].size);

    // Extra room across the flow goes to the rows with an item that
    // stretches across; the last of them takes the remainder.
    auto rowStretches = [&](int32_t r) {
        for (int32_t i = rows_.items[r].first; i < rows_.items[r].end; ++i)
            if (items_.items[i]->geometry[across].stretch)
                return true;
        return false;
    };
    int32_t stretchingRows = 0, lastStretching = -1;
    for (int32_t r = 0; r < rows_.count; ++r)
        if (rowStretches(r)) {
            ++stretchingRows;
            lastStretching = r;
        }
    const int32_t spare = height - geometry[across].size;
    // With 10 spare and three stretching rows the rows grow by 3, 3 and 4. Without a stretching
    // row the room stays unused after the last row.
    const int32_t extra = stretchingRows > 0 && spare > 0 ? spare / stretchingRows : 0;
    const int32_t extraRemainder = stretchingRows > 0 && spare > 0 ? spare % stretchingRows : 0;

    int32_t rowPos = acrossStart;
    for (int32_t r = 0; r < rows_.count; ++r) {
        int32_t rowExtent = rowAcross_.items[r];
        if (rowStretches(r))
            rowExtent += extra + (r == lastStretching ? extraRemainder : 0);
        LayoutItem* const* first = items_.items + rows_.items[r].first;
        const int32_t n = rows_.items[r].end - rows_.items[r].first;
        // Each row shares out the full available length on its own, so a short row has more spare
        // room than the longest one and columns do not line up between rows.
        PlaceRow(list, first, n, along, kind_ % 3, alongStart, available, rowPos, rowExtent, hidden,
                 [&](int32_t i) { return first[i]->geometry[along].stretch; });
        rowPos = CheckedSum16(rowPos + rowExtent);
    }
}

void TableLayout::OnInit(Dialog* dialog)
{
    for (LayoutItem* item : items_)
        item->OnInit(dialog);
}

void TableLayout::OnClose(Dialog* dialog)
{
    for (LayoutItem* item : items_)
        item->OnClose(dialog);
}

void TableLayout::SetHidden(bool hidden)
{
    for (LayoutItem* item : items_)
        item->SetHidden(hidden);
}

void TableLayout::OnDisplayChange()
{
    for (LayoutItem* item : items_)
        item->OnDisplayChange();
}

// ---------------------------------------------------------------------------
// BoxLayout

BoxLayout::BoxLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind, LayoutItem* const* items)
    : kind_(kind), items_(CopyList(items))
{
    geometry[0].before = left;
    geometry[0].after = right;
    geometry[1].before = top;
    geometry[1].after = bottom;
}

BoxLayout::BoxLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
                     std::initializer_list<LayoutItem*> items)
    : BoxLayout(left, right, top, bottom, kind, ListBuffer(items).items)
{
}

BoxLayout::~BoxLayout() { KVS::DynArrayFree(items_); }

// Compares pointers and returns -1 for an item that is not in the list; with duplicates the first
// match wins.
int32_t BoxLayout::IndexOf(const LayoutItem* item) const noexcept
{
    for (int32_t i = 0; i < items_.count; ++i)
        if (items_.items[i] == item)
            return i;
    return -1;
}

// INT32_MAX in selected_ stands for no selection. An item outside the list, null included, counts
// as selected exactly then.
bool BoxLayout::IsSelected(const LayoutItem* item) const noexcept
{
    const int32_t i = IndexOf(item);
    return i >= 0 ? i == selected_ : selected_ == INT32_MAX;
}

void BoxLayout::Measure()
{
    const int along = (kind_ % 6) < 3 ? 0 : 1;
    const int across = 1 - along;
    for (LayoutItem* item : items_)
        item->Measure();
    // The selection plays no part in measuring, so changing it cannot alter the size that the
    // parent reads.
    geometry[along].size = AlongLength(items_.items, items_.count, along);
    geometry[across].size = AcrossLength(items_.items, items_.count, across);
    bool stretchAcross = items_.count == 0;
    for (LayoutItem* item : items_)
        stretchAcross = stretchAcross || item->geometry[across].stretch;
    geometry[along].stretch = kind_ >= 6;
    geometry[across].stretch = stretchAcross;
}

void BoxLayout::Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden)
{
    const int along = (kind_ % 6) < 3 ? 0 : 1;
    const int across = 1 - along;
    const int32_t alongStart = along == 0 ? topLeft.x : topLeft.y;
    const int32_t acrossStart = along == 0 ? topLeft.y : topLeft.x;
    const int32_t available =
        std::max<int32_t>((along == 0 ? bottomRight.x : bottomRight.y) - alongStart, geometry[along].size);
    const int32_t height =
        std::max<int32_t>((along == 0 ? bottomRight.y : bottomRight.x) - acrossStart, geometry[across].size);
    // With a valid selection only the selected item may take spare room, and only if it stretches.
    // If it does not, no item grows and the alignment decides. Without a selection all stretching
    // items share.
    const bool anySelected = selected_ != INT32_MAX && selected_ < items_.count;
    PlaceRow(list, items_.items, items_.count, along, kind_ % 3, alongStart, available, acrossStart, height, hidden,
             [&](int32_t i) {
                 if (!items_.items[i]->geometry[along].stretch)
                     return false;
                 return !anySelected || i == selected_;
             });
}

// Selects the item and has the dialog lay itself out again, since the selection decides who gets
// the spare room. Passing null or an item outside the list clears the selection. Returns whether
// something is selected afterwards.
bool BoxLayout::Select(LayoutItem* item)
{
    // A new selection is applied through the dialog, so OnInit must have stored it first.
    if (!dialog_)
        KVS::ThrowInternalError();
    const int32_t i = IndexOf(item);
    const int32_t next = i >= 0 ? i : INT32_MAX;
    // The selection is stored before OnSize so that a layout started from there sees the new
    // value; an unchanged selection causes no layout.
    if (next != selected_) {
        selected_ = next;
        dialog_->OnSize();
    }
    return selected_ != INT32_MAX;
}

void BoxLayout::OnInit(Dialog* dialog)
{
    // Stored before the items are initialised, so an item that calls Select from its own OnInit
    // finds the dialog.
    dialog_ = dialog;
    for (LayoutItem* item : items_)
        item->OnInit(dialog);
}

void BoxLayout::OnClose(Dialog* dialog)
{
    dialog_ = dialog;
    for (LayoutItem* item : items_)
        item->OnClose(dialog);
}

void BoxLayout::SetHidden(bool hidden)
{
    for (LayoutItem* item : items_)
        item->SetHidden(hidden);
}

void BoxLayout::OnDisplayChange()
{
    for (LayoutItem* item : items_)
        item->OnDisplayChange();
}

// ---------------------------------------------------------------------------
// PairLayout

void PairLayout::Measure()
{
    first_->Measure();
    second_->Measure();
    const AxisGeometry& a = first_->geometry[0];
    const AxisGeometry& b = second_->geometry[0];
    int32_t w = CheckedSum16(int32_t{a.before} + a.size);
    w = CheckedSum16(w + Gap(first_, second_, 0));
    w = CheckedSum16(w + b.size);
    w = CheckedSum16(w + b.after);
    geometry[0].size = static_cast<int16_t>(w);
    LayoutItem* both[2] = {first_, second_};
    geometry[1].size = AcrossLength(both, 2, 1);
    geometry[0].stretch = a.stretch || b.stretch;
    geometry[1].stretch = first_->geometry[1].stretch || second_->geometry[1].stretch;
}

void PairLayout::Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden)
{
    const int32_t width = std::max<int32_t>(bottomRight.x - topLeft.x, geometry[0].size);
    const int32_t height = std::max<int32_t>(bottomRight.y - topLeft.y, geometry[1].size);
    const int32_t spare = width - geometry[0].size;
    const AxisGeometry& ax = first_->geometry[0];
    const AxisGeometry& bx = second_->geometry[0];
    int32_t wa = ax.size, wb = bx.size, room = 0;
    if (ax.stretch && bx.stretch) {
        wa += spare / 2;
        // The second item takes the odd unit: 13 spare gives 6 and 7.
        wb += spare / 2 + spare % 2;
    } else if (ax.stretch) {
        wa += spare;
    } else if (bx.stretch) {
        wb += spare;
    } else {
        room = spare;
    }
    // If neither item stretches, a third of the room goes to the left, a third to the right, and
    // the rest, with any remainder, widens the gap.
    const int32_t third = room / 3;
    // A stretching item fills the height between its margins; any other is centred in what its
    // margins leave.
    auto vertical = [&](LayoutItem* item, int32_t& y, int32_t& h) {
        const AxisGeometry& g = item->geometry[1];
        if (g.stretch) {
            h = height - g.before - g.after;
            y = topLeft.y + g.before;
        } else {
            h = g.size;
            y = topLeft.y + g.before + (height - g.size - g.before - g.after) / 2;
        }
    };
    int32_t ya, ha, yb, hb;
    vertical(first_, ya, ha);
    vertical(second_, yb, hb);
    // The first item is positioned from the left edge and the second from the right, so the gap
    // absorbs rounding. With the 58-wide pair above in a width of 70, third is 4: the items span 6
    // to 46 and 54 to 64, and the gap grows from 4 to 8.
    const int32_t xa = topLeft.x + ax.before + third;
    const int32_t endB = topLeft.x + width - bx.after - third;
    first_->Place(list, LayoutPoint{CheckedSum16(xa), CheckedSum16(ya)},
                  LayoutPoint{CheckedSum16(xa + wa), CheckedSum16(ya + ha)}, hidden);
    second_->Place(list, LayoutPoint{CheckedSum16(endB - wb), CheckedSum16(yb)},
                   LayoutPoint{CheckedSum16(endB), CheckedSum16(yb + hb)}, hidden);
}

void PairLayout::OnInit(Dialog* dialog)
{
    first_->OnInit(dialog);
    second_->OnInit(dialog);
}

void PairLayout::OnClose(Dialog* dialog)
{
    first_->OnClose(dialog);
    second_->OnClose(dialog);
}

void PairLayout::SetHidden(bool hidden)
{
    first_->SetHidden(hidden);
    second_->SetHidden(hidden);
}

void PairLayout::OnDisplayChange()
{
    first_->OnDisplayChange();
    second_->OnDisplayChange();
}

// ---------------------------------------------------------------------------
// PageLayout

PageLayout::PageLayout(int16_t left, int16_t right, int16_t top, int16_t bottom, LayoutItem* const* pages)
    : pages_(CopyList(pages))
{
    geometry[0].before = left;
    geometry[0].after = right;
    geometry[1].before = top;
    geometry[1].after = bottom;
}

PageLayout::PageLayout(int16_t left, int16_t right, int16_t top, int16_t bottom,
                       std::initializer_list<LayoutItem*> pages)
    : PageLayout(left, right, top, bottom, ListBuffer(pages).items)
{
}

PageLayout::~PageLayout() { KVS::DynArrayFree(pages_); }

// Switches the visible page and returns the index of the previous one, so the caller can go back.
// No new layout is needed, because Place has already positioned the hidden pages too.
int32_t PageLayout::SelectPage(int32_t index)
{
    if (pages_.count == 0)
        KVS::ThrowInternalError();
    if (index < 0 || index >= pages_.count)
        throw KVS::ERange();
    const int32_t previous = current_;
    if (index != current_) {
        // Only these two pages change; the others are already hidden, as Place passes hidden for
        // each page but the current one.
        pages_.items[current_]->SetHidden(true);
        pages_.items[index]->SetHidden(false);
        current_ = index;
    }
    return previous;
}

// Takes the maximum over all pages, not just the current one, so the area suits whichever page is
// selected later.
void PageLayout::Measure()
{
    for (int axis = 0; axis < 2; ++axis) {
        int16_t best = 0;
        bool stretch = false;
        for (LayoutItem* page : pages_) {
            // One Measure call fills both axes of a page, so the second pass only reads the
            // result.
            if (axis == 0)
                page->Measure();
            const AxisGeometry& g = page->geometry[axis];
            best = std::max(best, CheckedSum16(int32_t{g.before} + g.size + g.after));
            stretch = stretch || g.stretch;
        }
        geometry[axis].size = best;
        geometry[axis].stretch = stretch;
    }
}

void PageLayout::Place(TemplateList& list, LayoutPoint topLeft, LayoutPoint bottomRight, bool hidden)
{
    const int32_t width = bottomRight.x - topLeft.x;
    const int32_t height = bottomRight.y - topLeft.y;
    for (int32_t i = 0; i < pages_.count; ++i) {
        LayoutItem* page = pages_.items[i];
        const AxisGeometry& gx = page->geometry[0];
        const AxisGeometry& gy = page->geometry[1];
        const int32_t w = gx.stretch ? width - gx.before - gx.after : gx.size;
        const int32_t h = gy.stretch ? height - gy.before - gy.after : gy.size;
        // A page that does not stretch is centred: 60 wide in a width of 100 starts 20 from the
        // left.
        const int32_t x = topLeft.x + (width - w) / 2;
        const int32_t y = topLeft.y + (height - h) / 2;
        page->Place(list, LayoutPoint{CheckedSum16(x), CheckedSum16(y)},
                    LayoutPoint{CheckedSum16(x + w), CheckedSum16(y + h)}, hidden || i != current_);
    }
}

void PageLayout::OnInit(Dialog* dialog)
{
    for (LayoutItem* page : pages_)
        page->OnInit(dialog);
}

void PageLayout::OnClose(Dialog* dialog)
{
    for (LayoutItem* page : pages_)
        page->OnClose(dialog);
}

// Touches the current page alone; showing the others as well would put them on top of each other.
// The index check covers an empty page list.
void PageLayout::SetHidden(bool hidden)
{
    if (current_ < pages_.count)
        pages_.items[current_]->SetHidden(hidden);
}

// Hidden pages are told too, since they may be selected later without another notification.
void PageLayout::OnDisplayChange()
{
    for (LayoutItem* page : pages_)
        page->OnDisplayChange();
}

} // namespace KVW
