/*
 * Runs list and tree controls in a scripted modal dialog on the test backend and compares what the
 * backend recorded with what the model answered. Small model classes supply counts, widths and
 * texts; the controls turn these into window messages, whose effect shows in backend_.lists and
 * backend_.treeItems. Checks that need a window handle run in the dialog's script while the dialog
 * is open, and OnOK at the end of the script lets RunModal return. Where a model changes during a
 * test, its field is set first and the control is told afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/ListView.h"
#include "ui/TreeView.h"
#include "ui/tests/FrameworkTestSupport.h"

namespace {

using FwTest::Framework;
using FwTest::ScriptDialog;

// Rows of a model: "r<row>c<column>".
class TableList : public KVW::ListView {
public:
    explicit TableList(int rows) : ListView(KVW::Sized(100, 60, 2, true, true)), rows(rows) {}
    int32_t ColumnCount() override { return 2; }
    int32_t RowCount() override { return rows; }
    // The -1 marks the column whose width is fitted to the window: the first test expects one
    // LVM_SETCOLUMNWIDTH for the two columns, and one more after a resize.
    int16_t ColumnWidth(int32_t c) override { return c == 0 ? 40 : -1; }
    LPCWSTR ColumnTitle(int32_t c) override { return c == 0 ? u"№" : u"Имя"; }
    LPCWSTR ItemText(int32_t r, int32_t c) override
    {
        // One character per number, so only rows and columns 0 to 9 read as digits. The result
        // lives in a member because the returned pointer must outlast the call; the next call
        // overwrites it.
        text = u"r" + std::u16string(1, static_cast<char16_t>(u'0' + r)) + u"c" +
               std::u16string(1, static_cast<char16_t>(u'0' + c));
        return text.c_str();
    }
    int rows;
    std::u16string text;
};

// Tests the LVIS_SELECTED bit alone, so a row that also has the focus still counts. The indexes
// come out in ascending order.
std::vector<int> Selected(const FwTest::ListState& s)
{
    std::vector<int> out;
    for (size_t i = 0; i < s.states.size(); ++i)
        if (s.states[i] & LVIS_SELECTED)
            out.push_back(static_cast<int>(i));
    return out;
}

class Lists : public Framework {};

TEST_F(Lists, ListOpensWithItsLastRowSelectedAndGrowsAtTheEnd)
{
    TableList list(3), empty(0);
    std::vector<int> activated;
    auto onActivate = [](std::vector<int>* a, KVW::ListView*, int32_t row) { a->push_back(row); };
    // Both handlers append to the same vector, so its order shows which event reported which row.
    // The plus turns the captureless lambda into a plain function pointer.
    list.SetActivateHandler(KVS::Closure::CreateFunction(&activated, +onActivate));
    list.SetEnterHandler(KVS::Closure::CreateFunction(&activated, +onActivate));
    ScriptDialog d(1, {&list, &empty});
    d.script = [&](ScriptDialog& self) {
        FwTest::ListState& s = backend_.lists[list.GetHandle()];
        EXPECT_EQ(s.columns, 2);
        ASSERT_EQ(s.states.size(), 3u);
        EXPECT_EQ(Selected(s), std::vector<int>{2});
        EXPECT_EQ(s.states[2], LVIS_SELECTED | LVIS_FOCUSED);
        EXPECT_EQ(s.selectionMark, 2);
        const auto columns = backend_.Of(list.GetHandle(), LVM_INSERTCOLUMNW);
        ASSERT_EQ(columns.size(), 2u);
        EXPECT_EQ(backend_.Of(list.GetHandle(), LVM_SETEXTENDEDLISTVIEWSTYLE)[0].lParam, 0xC00021);
        EXPECT_EQ(backend_.Of(list.GetHandle(), LVM_SETCOLUMNWIDTH).size(), 1u) << "only the last column fits";

        FwTest::ListState& e = backend_.lists[empty.GetHandle()];
        EXPECT_EQ(e.columns, 2) << "an empty model still has its columns";
        EXPECT_TRUE(e.states.empty());
        EXPECT_EQ(e.selectionMark, -1);

        // Plays the control asking for the text of one cell: mask says what is wanted, and the
        // answer comes back in pszText.
        NMLVDISPINFOW info{};
        info.item.mask = LVIF_TEXT;
        info.item.iItem = 1;
        info.item.iSubItem = 1;
        Notify(list, LVN_GETDISPINFOW, &info.hdr);
        EXPECT_EQ(std::u16string(info.item.pszText), u"r1c1");

        // The model grows before the list is told, so the last row is already index 3 when
        // AppendLastRow runs. Row 2 must lose its selection.
        list.rows = 4;
        list.AppendLastRow();
        EXPECT_EQ(Selected(s), std::vector<int>{3}) << "the new row is the only selection";
        EXPECT_EQ(s.states[3], LVIS_SELECTED | LVIS_FOCUSED);

        NMITEMACTIVATE act{};
        act.iItem = -1;
        Notify(list, NM_DBLCLK, &act.hdr);
        EXPECT_TRUE(activated.empty()) << "a double click below the last row";
        act.iItem = 1;
        Notify(list, NM_DBLCLK, &act.hdr);
        // A plain NMHDR carries no row, so the list has to find the focused one itself. The append
        // above put the focus on row 3, whereas the double click named row 1.
        NMHDR enter{};
        Notify(list, NM_RETURN, &enter);
        EXPECT_EQ(activated, (std::vector<int>{1, 3})) << "Enter opens the focused row";

        // Counted just before the resize, so that only the difference matters and not how often
        // the column was fitted earlier.
        const size_t fits = backend_.Of(list.GetHandle(), LVM_SETCOLUMNWIDTH).size();
        MoveWindow(list.GetHandle(), 0, 0, 300, 100, FALSE);
        EXPECT_EQ(backend_.Of(list.GetHandle(), LVM_SETCOLUMNWIDTH).size(), fits + 1) << "resizing refits";

        // Row 3 was selected before and is also the last row, so the check below holds whichever
        // of the two Reload goes by.
        list.Reload();
        EXPECT_EQ(s.states.size(), 4u);
        EXPECT_EQ(Selected(s), std::vector<int>{3});
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

TEST_F(Lists, SelectedRowsAreCheckedAgainstTheControlsCount)
{
    TableList list(5);
    ScriptDialog d(1, {&list});
    d.script = [&](ScriptDialog& self) {
        FwTest::ListState& s = backend_.lists[list.GetHandle()];
        // Row 4 has been selected since the list opened. Setting the bit of row 1 directly in the
        // backend adds a second one, hence {1, 4}.
        s.states[1] |= LVIS_SELECTED;
        KVS::Array<int32_t> rows = list.GetSelectedRows();
        EXPECT_EQ(std::vector<int32_t>(rows.begin(), rows.end()), (std::vector<int32_t>{1, 4}));
        // The returned array belongs to the caller, who has to free it.
        KVS::DynArrayFree(rows);
        // While the backend misreports the selection, the call has to throw rather than return
        // rows that do not match the count.
        s.lieAboutSelection = true;
        EXPECT_THROW(list.GetSelectedRows(), KVS::EInternal);
        s.lieAboutSelection = false;
        list.InvalidateItem(2);
        EXPECT_FALSE(FwTest::Gdi().invalidations.back().whole);
        // Five rows allow the indexes 0 to 4.
        EXPECT_THROW(list.InvalidateItem(9), KVW::EControlFail);
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

class Points : public KVW::VirtualListView {
public:
    Points() : VirtualListView(KVW::Sized(100, 60, 2, true, true)) {}
    int32_t ColumnCount() override { return 3; }
    int32_t RowCount() override { return rows; }
    int16_t ColumnWidth(int32_t) override { return 30; }
    LPCWSTR ColumnTitle(int32_t) override { return u"x"; }
    LPCWSTR ItemText(int32_t, int32_t) override { return u""; }
    // Logs a cell as row * 10 + column, so row 7, column 1 becomes 71. Returning true means the
    // cell is finished here and leads to CDRF_SKIPDEFAULT; false leaves the drawing to the
    // control.
    bool DrawCell(int32_t row, int32_t column, HDC, const RECT&) override
    {
        drawn.push_back(row * 10 + column);
        return column == 2;
    }
    int rows = 1000000;
    std::vector<int> drawn;
};

// The control learns only how many rows there are: no LVM_INSERTITEMW, and a single
// LVM_SETITEMCOUNT carrying the million. The last row is still selected on opening, as in an
// ordinary list.
TEST_F(Lists, OwnerDataListOfAMillionRowsStoresNothingPerRow)
{
    Points points;
    ScriptDialog d(1, {&points});
    d.script = [&](ScriptDialog& self) {
        FwTest::ListState& s = backend_.lists[points.GetHandle()];
        EXPECT_TRUE(backend_.Of(points.GetHandle(), LVM_INSERTITEMW).empty());
        ASSERT_EQ(backend_.Of(points.GetHandle(), LVM_SETITEMCOUNT).size(), 1u);
        EXPECT_EQ(backend_.Of(points.GetHandle(), LVM_SETITEMCOUNT)[0].wParam, 1000000u);
        EXPECT_EQ(s.selectionMark, 999999);
        EXPECT_EQ(s.states[999999], LVIS_SELECTED | LVIS_FOCUSED);

        NMLVCUSTOMDRAW draw{};
        // Custom drawing is asked for step by step: the control reports items only if the first
        // answer requests it, and cells only if the second does. With either answer missing, a
        // real control would not get as far as DrawCell.
        const struct {
            DWORD stage;
            int sub;
            LRESULT answer;
        } stages[] = {{CDDS_PREPAINT, 0, CDRF_NOTIFYITEMDRAW},
                      {CDDS_ITEMPREPAINT, 0, CDRF_NOTIFYSUBITEMDRAW},
                      {CDDS_ITEMPREPAINT | CDDS_SUBITEM, 1, CDRF_DODEFAULT},
                      {CDDS_ITEMPREPAINT | CDDS_SUBITEM, 2, CDRF_SKIPDEFAULT},
                      {CDDS_POSTPAINT, 0, CDRF_DODEFAULT}};
        for (const auto& st : stages) {
            draw.nmcd.dwDrawStage = st.stage;
            draw.nmcd.dwItemSpec = 7;
            draw.iSubItem = st.sub;
            EXPECT_EQ(Notify(points, NM_CUSTOMDRAW, &draw.nmcd.hdr), st.answer) << st.stage << "/" << st.sub;
        }
        // Only the two subitem stages reach DrawCell; the other three leave no entry.
        EXPECT_EQ(points.drawn, (std::vector<int>{71, 72}));

        const size_t pointsRows = s.states.size();
        EXPECT_EQ(pointsRows, 1000000u);
        points.rows = 0;
        points.SetRowCount();
        EXPECT_TRUE(s.states.empty());
        EXPECT_EQ(points.GetSelectedRows().count, 0) << "no rows, no selection";
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

// The length of children is the number of top items, and each value is the number of items below
// that one. The default {2, 0} gives A with A0 and A1, and B with nothing: four items in all.
class Packages : public KVW::ModelTreeView {
public:
    Packages() : ModelTreeView(KVW::Sized(100, 80, 2, true, true)) {}
    int32_t TopCount() override { return static_cast<int32_t>(children.size()); }
    void TopText(int32_t i, WCHAR* b, int cap) override { Put(u"пакет " + std::u16string(1, u'A' + i), b, cap); }
    int32_t ChildCount(int32_t i) override { return children[static_cast<size_t>(i)]; }
    void ChildText(int32_t i, int32_t j, WCHAR* b, int cap) override
    {
        Put(std::u16string(1, u'A' + i) + std::u16string(1, u'0' + j), b, cap);
    }
    // Copies at most cap - 1 characters and then writes the closing zero, so a long text is cut:
    // with cap 4, "пакет A" becomes "пак". cap must be at least 1.
    static void Put(const std::u16string& s, WCHAR* b, int cap)
    {
        const size_t n = std::min<size_t>(s.size(), static_cast<size_t>(cap - 1));
        std::copy(s.begin(), s.begin() + static_cast<ptrdiff_t>(n), b);
        b[n] = 0;
    }
    std::vector<int> children{2, 0};
};

class Trees : public Framework {};

TEST_F(Trees, ModelFillMapsItemsBackToTheirTopIndex)
{
    Packages tree;
    HTREEITEM picked = nullptr;
    auto onSelect = [](HTREEITEM* out, KVW::TreeView*, HTREEITEM item) { *out = item; };
    tree.SetSelectionHandler(KVS::Closure::CreateFunction(&picked, +onSelect));
    ScriptDialog d(1, {&tree});
    d.script = [&](ScriptDialog& self) {
        ASSERT_EQ(tree.TopItems().count, 2);
        EXPECT_EQ(backend_.treeItems.size(), 4u);
        HTREEITEM a = tree.TopItems().items[0], b = tree.TopItems().items[1];
        EXPECT_EQ(backend_.treeItems[a].text, u"пакет A");
        HTREEITEM child = nullptr;
        // TopItems lists the top level alone, so the child's handle is looked up in the backend by
        // parent and text.
        for (auto& [h, item] : backend_.treeItems)
            if (item.parent == a && item.text == u"A1")
                child = h;
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(tree.ItemIndexFromParent(child), 0);
        EXPECT_EQ(tree.ItemIndexFromParent(b), 1);
        // An unknown handle yields INT32_MAX, not an exception, so a caller has to test for it
        // before using the result as an index.
        EXPECT_EQ(tree.ItemIndexFromParent(reinterpret_cast<HTREEITEM>(0x77)), INT32_MAX);

        HTREEITEM added = tree.InsertItemVisible(u"новый", b, TVI_LAST);
        EXPECT_TRUE(backend_.treeItems[b].expanded) << "the path to the new item opens";
        tree.children[1] = 1;
        tree.SetItemTextFromModel(1);
        EXPECT_EQ(backend_.treeItems[b].text, u"пакет B");
        tree.DeleteItem(added);
        // The first call removed the item, so the same handle must now be refused.
        EXPECT_THROW(tree.DeleteItem(added), KVW::EControlFail);

        NMTREEVIEWW change{};
        // The handler is to receive the newly selected item, which the notification carries in
        // itemNew.
        change.itemNew.hItem = child;
        Notify(tree, TVN_SELCHANGEDW, &change.hdr);
        EXPECT_EQ(picked, child);
        self.OnOK();
    };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
}

class NegativeTree : public Packages {
public:
    int32_t TopCount() override { return -1; }
};

TEST_F(Trees, EmptyModelGivesAnEmptyTreeAndANegativeCountFails)
{
    Packages tree;
    tree.children.clear();
    ScriptDialog d(1, {&tree});
    d.script = [&](ScriptDialog& self) { self.OnOK(); };
    ASSERT_TRUE(d.RunModal(u"", nullptr));
    EXPECT_EQ(tree.TopItems().count, 0);
    EXPECT_TRUE(backend_.treeItems.empty());

    // A negative count makes the dialog fail while it opens, so it needs no script. RunModal
    // answers false, and the error code is left as the quit code, which TakeQuit fetches.
    NegativeTree bad;
    ScriptDialog d2(1, {&bad});
    EXPECT_FALSE(d2.RunModal(u"", nullptr));
    EXPECT_EQ(TakeQuit(), static_cast<int>(0x85210001u));
}

} // namespace
