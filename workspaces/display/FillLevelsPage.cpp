/*
 * Shows the fill levels as a list of bounds and colours, and lets the user generate a new set or
 * recolour one level. The list keeps no rows of its own: it is asked for text and painting cell by
 * cell from the level array. A new set therefore needs its row count refreshed, while a recoloured
 * level needs only its row redrawn.
 */
#include "workspaces/display/FillLevelsPage.h"

#include "ui/Edits.h"
#include "ui/Pickers.h"
#include "workspaces/display/FillLevels.h"
#include "workspaces/display/FillLevelsDialog.h"

FillLevelList::FillLevelList(const KVS::Array<FillLevel>& levels)
    : VirtualListView(KVW::Sized(300, 200, 2, true, true)), levels_(levels)
{
}

LPCWSTR FillLevelList::ColumnTitle(int32_t column)
{
    static const WCHAR* const kTitles[] = {u"От", u"До", u"Заливка"};
    return column >= 0 && column < 3 ? kTitles[column] : u"";
}

LPCWSTR FillLevelList::ItemText(int32_t row, int32_t column)
{
    if (row < 0 || row >= levels_.count || column < 0 || column > 2)
        return u"";
    if (column == 2) {
        // A fixed text for the colour column, whose cells DrawCell paints with the colour itself.
        static const WCHAR kColour[] = u"color";
        return kColour;
    }
    const FillLevel& level = levels_[row];
    // Both bound columns share text_, so a returned pointer holds its text only until the next
    // bound is asked for.
    KVW::FormatFloatText(column == 0 ? level.from : level.to, text_, 64);
    return text_;
}

bool FillLevelList::DrawCell(int32_t row, int32_t column, HDC dc, const RECT& cell)
{
    // False means that nothing was painted here, which is the answer for the two text columns.
    if (column != 2 || row < 0 || row >= levels_.count)
        return false;
    HBRUSH brush = CreateSolidBrush(levels_[row].colour);
    if (!brush)
        return false;
    FillRect(dc, &cell, brush);
    // A brush is made for each painted cell, so without this each repaint would leak GDI handles.
    DeleteObject(reinterpret_cast<HGDIOBJ>(brush));
    return true;
}

FillLevelsPage::FillLevelsPage(KVS::Array<FillLevel>& levels, COLORREF& start, COLORREF& end,
                               const float (&range)[2])
    : GroupBox(u"Заливка по уровням", 2, 2, 2, 2, 6, {&setLevels_, KVW::RowBreak(), &list_}), levels_(levels),
      start_(start), end_(end), range_(range), setLevels_(u"Задать уровни", KVW::Sized(90, 14, 2)), list_(levels)
{
    setLevels_.SetClickHandler(KVS::Closure::CreateMember(this, &FillLevelsPage::OnSetLevels));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &FillLevelsPage::OnRowActivated));
}

void FillLevelsPage::GenerateLevels(int32_t n, COLORREF start, COLORREF end)
{
    // range_ refers to the caller's two floats, so the bands span the values current at this
    // moment.
    FillLevels::Generate(levels_, range_[0], range_[1], n, start, end);
    // The page can generate levels before its list has a window.
    if (list_.GetHandle())
        list_.SetRowCount();
}

void FillLevelsPage::PickLevelColour(int32_t row)
{
    if (row < 0 || row >= levels_.count)
        return;
    // The chooser works on a copy, so cancelling leaves the level as it was.
    COLORREF c = levels_[row].colour;
    if (!KVW::ChooseColorDialog(&list_, c))
        return;
    levels_[row].colour = c;
    list_.RedrawItem(row);
}

void FillLevelsPage::OnSetLevels(KVW::Dialog* dialog)
{
    // The generator opens with the current end colours but its own default count of 10, not the
    // present number of levels.
    FillLevelsDialog generator(start_, end_);
    if (!generator.RunModal(u"Создать новые уровни заливки", dialog))
        return;
    // The chosen colours are kept as well as used, so the next generator starts from them. With a
    // range of 0 to 100 and a count of 10, the bands are 10 wide.
    start_ = generator.StartColor();
    end_ = generator.EndColor();
    GenerateLevels(generator.Count(), start_, end_);
}

void FillLevelsPage::OnRowActivated(KVW::ListView*, int32_t row) { PickLevelColour(row); }
