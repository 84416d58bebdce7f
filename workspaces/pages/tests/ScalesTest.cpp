// The arithmetic the pages rest on: the track-bar scale, the dial mapping,
// the square-cell rule, the step, and bounded texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "workspaces/pages/PageSupport.h"
#include "workspaces/pages/RiftPages.h"

namespace {

using namespace Pages;

// The exponent is quadratic around position 150: with t = (position - 150) / 50 the weight is
// exp(t * t), or exp(-t * t) left of the middle. Position 250 has t = 2 and gives exp(4), while
// 151 has t = 0.02 and gives exp(0.0004), so steps are fine near the middle and coarse at the
// ends.
TEST(TrackScale, PositionsGiveTheirWeights)
{
    struct Case {
        int32_t position;
        double weight;
    };
    for (const Case& c : {Case{150, 1.0}, Case{300, std::exp(9.0)}, Case{0, std::exp(-9.0)}, Case{200, std::exp(1.0)},
                          Case{100, std::exp(-1.0)}, Case{151, std::exp(0.0004)}, Case{149, std::exp(-0.0004)},
                          Case{250, std::exp(4.0)}}) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(WeightFromTrackPos(c.position), static_cast<float>(c.weight));
    }
}

TEST(TrackScale, WeightsGiveTruncatedPositions)
{
    struct Case {
        float weight;
        int32_t position;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Zero, negative and NaN weights go to 0, but a tiny positive one is not clamped: 1e-30 gives
    // 150 - 415.57 = -265.57. The expected -265 shows truncation towards zero, where rounding down
    // would give -266.
    for (const Case& c : {Case{1.0f, 150}, Case{0.5f, 108}, Case{4.0f, 208}, Case{2.5f, 197}, Case{0.0f, 0},
                          Case{-3.0f, 0}, Case{nan, 0}, Case{1e-30f, -265},
                          // float32 storage loses a hair: e reopens one step left of 200.
                          Case{WeightFromTrackPos(200), 199}, Case{WeightFromTrackPos(151), 150},
                          Case{WeightFromTrackPos(300), 300}, Case{WeightFromTrackPos(100), 100}}) {
        SCOPED_TRACE(c.weight);
        EXPECT_EQ(TrackPosFromWeight(c.weight), c.position);
    }
    EXPECT_GT(TrackPosFromWeight(std::numeric_limits<float>::infinity()), 300);
}

// Angles run clockwise from straight up and opposite points share a direction, so (75, 25) and
// (25, 75) both read 45. Strength is the distance over the radius, held to 1 outside the circle:
// (50, 30) gives 20 / 50 = 0.4.
TEST(Dial, PointsMapToFoldedDirectionAndStrength)
{
    struct Case {
        float x, y;
        bool taken;
        float angle, coefficient;
    };
    // m = 100: the centre is (50, 50), the circle's radius 50, the dead zone 100/32.
    for (const Case& c : {Case{50, 0, true, 0, 1}, Case{50, 100, true, 0, 1}, Case{0, 50, true, -90, 1},
                          Case{100, 50, true, 90, 1}, Case{75, 25, true, 45, 0.70710678f},
                          Case{25, 75, true, 45, 0.70710678f}, Case{25, 25, true, -45, 0.70710678f},
                          Case{150, 50, true, 90, 1}, Case{50, 30, true, 0, 0.4f}, Case{53.125f, 50, true, 90, 0.0625f},
                          Case{53.0f, 50, false, 0, 0}, Case{51, 51, false, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // No case expects -7, so a refused point that still wrote an angle would show. The dead
        // zone's edge itself is taken: a distance of 3.125 gives 0.0625, while 3.0 is refused.
        DialReading r{-7, -7};
        ASSERT_EQ(DialPointToAnisotropy(c.x, c.y, 100, &r), c.taken);
        if (!c.taken) {
            EXPECT_EQ(r.angle, -7);
            continue;
        }
        EXPECT_NEAR(r.angle, c.angle, 1e-4);
        EXPECT_NEAR(r.coefficient, c.coefficient, 1e-6);
    }
}

TEST(SquareCells, CountsRoundUpAndOutOfRangeIsMarked)
{
    struct Case {
        float q;
        int32_t cells;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Rounding goes towards plus infinity, so -2.5 gives -2 and 0.0001 still makes one cell.
    // INT32_MIN marks NaN and values an int32 cannot hold.
    for (const Case& c : {Case{16.5f, 17}, Case{25.0f, 25}, Case{0.0001f, 1}, Case{-2.5f, -2}, Case{3e9f, INT32_MIN},
                          Case{-3e9f, INT32_MIN}, Case{nan, INT32_MIN}}) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(CellCountUp(c.q), c.cells);
    }
}

struct Told {
    std::vector<std::pair<int32_t, int32_t>> calls;
    static void Record(Told* t, int32_t x, int32_t y) { t->calls.push_back({x, y}); }
};

// The axis that is set fixes the cell's side, and the other count is its extent over that side,
// rounded up. For 100 by 33 with 50 cells along x the side is 2, and 33 / 2 = 16.5 gives 17.
TEST(SquareCells, OneAxisSetTheOtherFollowsAndItsListenersHear)
{
    struct Case {
        float maxX, maxY;
        bool alongX;
        int32_t n;
        int32_t cellsX, cellsY;
    };
    for (const Case& c : {Case{100, 50, true, 50, 50, 25}, Case{100, 33, true, 50, 50, 17},
                          Case{100, 100, true, 50, 50, 50}, Case{100, 50, false, 30, 60, 30},
                          Case{40, 100, false, 7, 3, 7}}) {
        Field2DSettings s;
        // No case expects 11 or 13, so a pass proves that both counts were written.
        s.cells.cellsX = 11;
        s.cells.cellsY = 13;
        s.cells.maxX = c.maxX;
        s.cells.maxY = c.maxY;
        Told x, y;
        s.cellsXListeners.Add(KVS::Closure::CreateFunction(&x, &Told::Record));
        s.cellsYListeners.Add(KVS::Closure::CreateFunction(&y, &Told::Record));
        if (c.alongX)
            SetCellsX(s, c.n);
        else
            SetCellsY(s, c.n);
        EXPECT_EQ(s.cells.cellsX, c.cellsX);
        EXPECT_EQ(s.cells.cellsY, c.cellsY);
        // Exactly one call is expected and it must carry both new counts, so the second count has
        // to be worked out before the listeners run. The other axis's listeners stay silent
        // although its count changed too.
        const std::vector<std::pair<int32_t, int32_t>> heard{{c.cellsX, c.cellsY}};
        EXPECT_EQ(c.alongX ? x.calls : y.calls, heard);
        EXPECT_TRUE((c.alongX ? y.calls : x.calls).empty());
    }
    Field2DSettings s;
    Told x;
    s.cellsXListeners.Add(KVS::Closure::CreateFunction(&x, &Told::Record));
    // Zero and negative counts are refused whole: both counts keep their default of 50 and nobody
    // is notified.
    SetCellsX(s, 0);
    SetCellsY(s, -4);
    EXPECT_EQ(s.cells.cellsX, 50);
    EXPECT_EQ(s.cells.cellsY, 50);
    EXPECT_TRUE(x.calls.empty());
}

TEST(SquareCells, StepIsExtentOverCellsTimesMultiplier)
{
    EXPECT_EQ(GridStep(0, 100, 50, 4), 0.5f);
    EXPECT_EQ(GridStep(-10, 30, 8, 1), 5.0f);
    EXPECT_EQ(GridStep(0, 1, 2000, 6), 1.0f / 12000.0f);
}

std::u16string Text(const WCHAR* t) { return std::u16string(t); }

TEST(BoundedText, FormattedTextIsCutAtCharacterBoundaries)
{
    WCHAR b[8];
    // The size includes the terminator and the result does not: the full text has 12 characters,
    // of which a buffer of 8 keeps 7.
    EXPECT_EQ(FormatInto(b, 8, "(%.2f; %.2f)", 1.5, 2.25), 7);
    EXPECT_EQ(Text(b), u"(1.50; ");
    WCHAR r[6];
    EXPECT_EQ(FormatInto(r, 6, "Поле %d", 3), 5);
    EXPECT_EQ(Text(r), u"Поле ");
    WCHAR whole[128];
    FormatInto(whole, 128, "атрибут скалярного поля %d", 2);
    EXPECT_EQ(Text(whole), u"атрибут скалярного поля 2");
    // A byte cut inside a two-byte letter drops the letter.
    std::string longText(510, 'a');
    // The text is now 512 bytes long. The target has room for 600 characters, so the cut tested
    // here comes from a limit on bytes, not from the target.
    longText += "Ж";
    WCHAR cut[600];
    EXPECT_EQ(FormatInto(cut, 600, "%s", longText.c_str()), 510);
    WCHAR edge[121];
    const RiftEdge huge{3e38f, -3e38f, 3e38f, -3e38f};
    // Each number prints 39 digits before its point, so four of them overrun the buffer.
    EXPECT_EQ(RiftEdgeTree::EdgeText(huge, edge, 121), 120);
    EXPECT_EQ(RiftEdgeTree::EdgeText(RiftEdge{1, 2.5f, -3, 4.125f}, edge, 121), 28);
    EXPECT_EQ(Text(edge), u"(1.00; 2.50) - (-3.00; 4.12)");
}

TEST(BoundedText, NamesAndWideCopies)
{
    EXPECT_STREQ(NumberedName("значения ", 1).Text(), "значения 1");
    EXPECT_STREQ(NumberedName("опорные значения в точках ", 12).Text(), "опорные значения в точках 12");
    WCHAR b[4];
    EXPECT_EQ(Utf8Into(b, 4, "Разлом"), 3);
    EXPECT_EQ(Text(b), u"Раз");
    EXPECT_EQ(Utf8Into(b, 4, "\xC3"), 0); // malformed: nothing
    const WCHAR pair[] = {u'a', 0xD83D, 0xDE00, 0};
    WCHAR two[3];
    EXPECT_EQ(WideInto(two, 3, pair), 1); // the pair is never split
}

TEST(RiftList, AppendCopiesAndRemoveClosesTheGap)
{
    RiftList list;
    const RiftEdge edges[] = {{0, 0, 1, 1}, {1, 1, 2, 0}};
    EXPECT_EQ(AppendRift(list, "первый", edges, 2, 0.0f), 0);
    EXPECT_EQ(AppendRift(list, "второй", edges, 1, 2.5f), 1);
    // An empty name and a null array are accepted as long as the count is 0.
    EXPECT_EQ(AppendRift(list, "", nullptr, 0, 1.0f), 2);
    EXPECT_THROW(AppendRift(list, std::string(128, 'x').c_str(), edges, 1, 0), KVS::EOverflow);
    EXPECT_THROW(AppendRift(list, "\xFF", edges, 1, 0), KVS::EUTF8);
    // The two refused appends must leave no partial entry behind.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0].edges.count, 2);
    EXPECT_EQ(list[0].edges[1].bx, 2.0f);
    EXPECT_EQ(RemoveRiftAt(list, 0), 0);
    EXPECT_STREQ(list[0].name.Text(), "второй");
    EXPECT_EQ(list[0].coherence, 2.5f);
    EXPECT_EQ(list[1].edges.count, 0);
    // Two entries are left after the removal, so 2 is the first index past the end.
    EXPECT_THROW(RemoveRiftAt(list, 2), KVS::ERange);
    EXPECT_THROW(RemoveRiftAt(list, -1), KVS::ERange);
}

} // namespace
