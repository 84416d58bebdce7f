/*
 * Checks how the table, box, pair and page layouts measure their items and share out the room they
 * get. The tests build FixedItem objects of known size, call Measure, read size and stretch from
 * geometry (index 0 across, 1 down), then call Place with an origin and an area and compare the
 * items' rectangles. The layouts are given plain pointers, so the items are created first and must
 * outlive them. Table cases are rows of data for one parameterised test; selection and paging need
 * calls in a fixed order and have tests of their own.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ui/tests/FrameworkTestSupport.h"

namespace {

using FwTest::FixedItem;

// The defaults let a case give just the size: {10, 10} has no margins and does not stretch. The
// values are positional, so a stretching item has to spell out the four zeros before its flag.
struct ItemSpec {
    int16_t w, h;
    int16_t l = 0, r = 0, t = 0, b = 0;
    bool sx = false, sy = false;
    bool rowBreak = false;
};
const ItemSpec kBreak{0, 0, 0, 0, 0, 0, false, false, true};

struct Rect {
    int x, y, w, h;
    bool operator==(const Rect&) const = default;
};

struct TableCase {
    const char* name;
    int kind;
    std::vector<ItemSpec> items;
    int16_t areaW, areaH;
    int measuredW, measuredH;
    bool stretchX, stretchY;
    std::vector<Rect> expected; // of the items, row breaks left out
};

// GoogleTest uses this to print a failed comparison as {x,y,w,h} instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Rect& r)
{
    return o << "{" << r.x << "," << r.y << "," << r.w << "," << r.h << "}";
}

class LayoutCases : public ::testing::TestWithParam<TableCase> {};

TEST_P(LayoutCases, MeasureAndPlace)
{
    const TableCase& c = GetParam();
    // Owns the items while list holds plain pointers to them. Each item is allocated separately,
    // so its address stays valid when the vector grows.
    std::vector<std::unique_ptr<FixedItem>> owned;
    std::vector<KVW::LayoutItem*> list;
    for (const ItemSpec& s : c.items) {
        if (s.rowBreak) {
            // The break goes into list but not into owned, which keeps owned[i] in step with
            // expected[i].
            list.push_back(KVW::RowBreak());
            continue;
        }
        owned.push_back(std::make_unique<FixedItem>(s.w, s.h, 0, s.sx, s.sy));
        owned.back()->Margins(s.l, s.r, s.t, s.b);
        list.push_back(owned.back().get());
    }
    // The constructor gets a bare pointer without a length, so a null entry closes the list.
    list.push_back(nullptr);
    KVW::TableLayout table(0, 0, 0, 0, c.kind, list.data());
    table.Measure();
    EXPECT_EQ(table.geometry[0].size, c.measuredW);
    EXPECT_EQ(table.geometry[1].size, c.measuredH);
    EXPECT_EQ(table.geometry[0].stretch, c.stretchX);
    EXPECT_EQ(table.geometry[1].stretch, c.stretchY);
    KVW::TemplateList entries{};
    table.Place(entries, {0, 0}, {c.areaW, c.areaH}, false);
    // Freed before the ASSERT below, which leaves the function at once when it fails.
    KVS::DynArrayFree(entries);
    ASSERT_EQ(owned.size(), c.expected.size());
    for (size_t i = 0; i < owned.size(); ++i)
        EXPECT_EQ((Rect{owned[i]->Left(), owned[i]->Top(), owned[i]->Width(), owned[i]->Height()}), c.expected[i])
            << "item " << i;
}

// In EvenGaps 100 - 30 leaves 70, so the gaps are 17 and the items start at 17, 44 and 71, with 2
// left over. In RowsShareHeight 41 - 30 leaves 11: the first stretching row gets 5, the last 6,
// which makes the heights 15, 10 and 16. The lambda at the end turns the case name into part of
// the test name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    TableLayout, LayoutCases,
    ::testing::Values(
        // Three fixed items in a wider row: four equal gaps, the remainder after the last.
        TableCase{"EvenGaps", 0, {{10, 10}, {10, 10}, {10, 10}}, 100, 10, 30, 10, false, false,
                  {{17, 0, 10, 10}, {44, 0, 10, 10}, {71, 0, 10, 10}}},
        TableCase{"PackedLeft", 1, {{10, 10}, {10, 10}, {10, 10}}, 100, 10, 30, 10, false, false,
                  {{0, 0, 10, 10}, {10, 0, 10, 10}, {20, 0, 10, 10}}},
        TableCase{"PackedRight", 2, {{10, 10}, {10, 10}, {10, 10}}, 100, 10, 30, 10, false, false,
                  {{70, 0, 10, 10}, {80, 0, 10, 10}, {90, 0, 10, 10}}},
        // Seven to spare between two stretching items: 3 and 4.
        TableCase{"StretchRemainderToLast", 0, {{10, 10, 0, 0, 0, 0, true}, {10, 10, 0, 0, 0, 0, true}}, 27, 10, 20,
                  10, false, false, {{0, 0, 13, 10}, {13, 0, 14, 10}}},
        // Margins 2 and 5 meet as a gap of 5; shorter items centre across.
        TableCase{"MarginsCollapse", 1, {{10, 10, 2, 2, 2, 2}, {10, 10, 5, 5, 5, 5}}, 32, 20, 32, 20, false, false,
                  {{2, 5, 10, 10}, {17, 5, 10, 10}}},
        TableCase{"EmptyStretchesAcross", 0, {}, 50, 50, 0, 0, false, true, {}},
        // Two breaks in a row: an empty row of height 0.
        TableCase{"EmptyRow", 1, {{10, 10}, kBreak, kBreak, {10, 10}}, 10, 20, 10, 20, false, false,
                  {{0, 0, 10, 10}, {0, 10, 10, 10}}},
        // Columns: the flow runs downwards, columns stand side by side.
        TableCase{"Columns", 4, {{10, 5}, {10, 5}, kBreak, {20, 5}}, 30, 30, 30, 10, false, false,
                  {{0, 0, 10, 5}, {0, 5, 10, 5}, {10, 0, 20, 5}}},
        // Spare height goes to the rows that stretch, the remainder to the last.
        TableCase{"RowsShareHeight", 1,
                  {{10, 10, 0, 0, 0, 0, false, true}, kBreak, {10, 10}, kBreak, {10, 10, 0, 0, 0, 0, false, true}},
                  10, 41, 10, 30, false, true, {{0, 0, 10, 15}, {0, 15, 10, 10}, {0, 25, 10, 16}}},
        TableCase{"OddCentringRoundsDown", 1, {{10, 10}, {10, 3}}, 20, 10, 20, 10, false, false,
                  {{0, 0, 10, 10}, {10, 3, 10, 3}}},
        TableCase{"Kind6StretchesAlong", 6, {{10, 10}}, 10, 10, 10, 10, true, false, {{0, 0, 10, 10}}},
        TableCase{"Kind9StretchesDown", 9, {{10, 10}}, 10, 10, 10, 10, false, true, {{0, 0, 10, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each item fits a signed 16-bit size, which ends at 32767, but the sum of 60000 does not. Measure
// has to throw rather than wrap to a negative size.
TEST(TableLayoutLimits, SixteenBitOverflowIsReported)
{
    FixedItem a(30000, 10), b(30000, 10);
    KVW::TableLayout row(0, 0, 0, 0, 0, {&a, &b});
    EXPECT_THROW(row.Measure(), KVS::EOverflow);
    FixedItem c(10, 30000), d(10, 30000);
    // The break gives the second item a row of its own, so here the heights add up.
    KVW::TableLayout column(0, 0, 0, 0, 0, {&c, KVW::RowBreak(), &d});
    EXPECT_THROW(column.Measure(), KVS::EOverflow);
}

class BoxTest : public FwTest::Framework {};

// Height 40 less two items of 10 leaves 20 to spare. Without a selection each item gets 10 of it;
// with b selected, b takes all 20 and starts at 10, right below a.
TEST_F(BoxTest, OnlyTheSelectedStretchingItemGrows)
{
    FixedItem a(10, 10, 0, false, true), b(10, 10, 0, false, true);
    KVW::BoxLayout box(0, 0, 0, 0, 4, {&a, &b});
    box.Measure();
    KVW::TemplateList entries{};
    box.Place(entries, {0, 0}, {20, 40}, false);
    EXPECT_EQ((Rect{a.Left(), a.Top(), a.Width(), a.Height()}), (Rect{5, 0, 10, 20})) << "no selection: both grow";
    EXPECT_EQ((Rect{b.Left(), b.Top(), b.Width(), b.Height()}), (Rect{5, 20, 10, 20}));

    FwTest::ScriptDialog dialog(0, {&box});
    EXPECT_THROW(box.Select(&b), KVS::EInternal) << "before OnInit";
    box.OnInit(&dialog);
    EXPECT_TRUE(box.Select(&b));
    EXPECT_TRUE(box.IsSelected(&b));
    EXPECT_FALSE(box.IsSelected(&a));
    box.Place(entries, {0, 0}, {20, 40}, false);
    EXPECT_EQ(a.Height(), 10);
    EXPECT_EQ((Rect{b.Left(), b.Top(), b.Width(), b.Height()}), (Rect{5, 10, 10, 30}));

    FixedItem outsider(1, 1);
    EXPECT_FALSE(box.IsSelected(&outsider));
    EXPECT_FALSE(box.Select(&outsider)) << "an item outside the box clears the selection";
    // With the selection cleared, IsSelected answers true even for an item the box does not hold;
    // while b was selected it answered false.
    EXPECT_TRUE(box.IsSelected(&outsider));
    KVS::DynArrayFree(entries);
}

// The spare 9 makes three gaps of 3, so the second item starts at 3 + 10 + 3 = 16. When both items
// stretch there are no gaps, and the spare 7 goes 3 to the first and 4 to the second.
TEST(PairLayoutTest, SpareRoomSplitsInThreeOrGoesToStretchingItems)
{
    FixedItem a(10, 10), b(10, 6);
    KVW::PairLayout pair(&a, &b);
    pair.Measure();
    EXPECT_EQ(pair.geometry[0].size, 20);
    EXPECT_EQ(pair.geometry[1].size, 10);
    KVW::TemplateList entries{};
    pair.Place(entries, {0, 0}, {29, 10}, false);
    EXPECT_EQ(a.Left(), 3);
    EXPECT_EQ(b.Left(), 16) << "3 before, 3 between, 3 after";
    EXPECT_EQ(b.Top(), 2) << "centred vertically";

    FixedItem c(10, 10, 0, true), d(10, 10, 0, true);
    KVW::PairLayout both(&c, &d);
    both.Measure();
    EXPECT_TRUE(both.geometry[0].stretch);
    both.Place(entries, {0, 0}, {27, 10}, false);
    EXPECT_EQ((Rect{c.Left(), c.Top(), c.Width(), c.Height()}), (Rect{0, 0, 13, 10}));
    EXPECT_EQ((Rect{d.Left(), d.Top(), d.Width(), d.Height()}), (Rect{13, 0, 14, 10}));
    KVS::DynArrayFree(entries);
}

// The measured width is that of the largest page, 20, not the sum of 30. Each page is centred in
// the whole area: (30 - 10) / 2 = 10 and (30 - 20) / 2 = 5.
TEST(PageLayoutTest, PagesShareOnePlaceAndOnlyTheCurrentShows)
{
    FixedItem p0(10, 10), p1(20, 20);
    KVW::PageLayout pages(0, 0, 0, 0, {&p0, &p1});
    pages.Measure();
    EXPECT_EQ(pages.geometry[0].size, 20);
    KVW::TemplateList entries{};
    pages.Place(entries, {0, 0}, {30, 30}, false);
    EXPECT_EQ((Rect{p0.Left(), p0.Top(), p0.Width(), p0.Height()}), (Rect{10, 10, 10, 10}));
    EXPECT_EQ((Rect{p1.Left(), p1.Top(), p1.Width(), p1.Height()}), (Rect{5, 5, 20, 20}));
    EXPECT_FALSE(p0.hidden);
    EXPECT_TRUE(p1.hidden);
    KVS::DynArrayFree(entries);

    // Place set the hidden flags without adding to hiddenCalls, so the lists checked from here on
    // hold only what SelectPage and SetHidden cause.
    EXPECT_EQ(pages.SelectPage(0), 0);
    EXPECT_TRUE(p0.hiddenCalls.empty()) << "the current page: nothing happens";
    EXPECT_EQ(pages.SelectPage(1), 0);
    EXPECT_EQ(p0.hiddenCalls, std::vector<bool>{true});
    EXPECT_EQ(p1.hiddenCalls, std::vector<bool>{false});
    EXPECT_THROW(pages.SelectPage(2), KVS::ERange);
    pages.SetHidden(true);
    EXPECT_EQ(p0.hiddenCalls.size(), 1u) << "hiding reaches the current page only";

    // Without pages no index can be valid, and the error is EInternal instead of ERange.
    KVW::PageLayout empty(0, 0, 0, 0, {});
    EXPECT_THROW(empty.SelectPage(0), KVS::EInternal);
}

} // namespace
