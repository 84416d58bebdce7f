#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <limits>
#include <string>

#include "base/Exceptions.h"
#include "platform/ui/CommCtrl.h"
#include "workspaces_extra/box3d/BoxModel.h"

namespace {

using namespace Box3D;

TEST(CubeCounts, TheOtherCountFollowsTheRangesAndRoundsUpOnlyAFraction)
{
    struct Case {
        float other;
        int32_t count;
        float set;
        int32_t expected;
    } cases[] = {
        {100, 10, 100, 10}, {100, 10, 50, 20}, {72, 10, 100, 8}, {80, 10, 100, 8}, {3, 1, 100, 1},
        {-72, 10, 100, -7}, {1e30f, 10, 1, 0}, {std::nanf(""), 3, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FollowingCount(c.other, c.count, c.set), c.expected) << c.other << " " << c.count << " " << c.set;
}

TEST(CubeCounts, PanelRulesKeepCountsAndExtentTogetherAndRefuseWhatTheyCannotStore)
{
    CubeDomain d;
    // The defaults show a step of 4 although the panel starts with "1.0".
    EXPECT_FLOAT_EQ(ColumnStep(d), 4.0f);
    ASSERT_TRUE(SetColumns(d, 10));
    EXPECT_EQ(d.rows, 10);
    EXPECT_FLOAT_EQ(ColumnStep(d), 10.0f);
    ASSERT_TRUE(SetXRange(d, 0, 50));
    EXPECT_EQ(d.columns, 10);
    EXPECT_EQ(d.rows, 20);
    ASSERT_TRUE(SetRows(d, 5));
    EXPECT_EQ(d.columns, 3); // ceil(50 * 5 / 100) = ceil(2.5)
    EXPECT_FLOAT_EQ(RowStep(d), 20.0f);
    ASSERT_TRUE(SetZRange(d, -10, 5));
    EXPECT_EQ(d.columns, 3);
    EXPECT_EQ(d.rows, 5);

    const CubeDomain before = d;
    EXPECT_FALSE(SetColumns(d, 0));
    EXPECT_FALSE(SetRows(d, -1));
    EXPECT_FALSE(SetXRange(d, 5, 5));
    EXPECT_FALSE(SetYRange(d, 7, std::nanf("")));
    EXPECT_FALSE(SetZRange(d, 1, 0));
    EXPECT_FALSE(SetXRange(d, 0, 1e-30f)); // rows would leave int32
    EXPECT_EQ(d.columns, before.columns);
    EXPECT_EQ(d.rows, before.rows);
    EXPECT_EQ(d.x1, before.x1);
    EXPECT_EQ(d.y1, before.y1);
    EXPECT_EQ(d.z0, before.z0);
}

TEST(CubeCounts, OnlyABoxTheFitAcceptsHasNoProblem)
{
    CubeDomain ok;
    EXPECT_EQ(BoxProblem(ok), nullptr);
    CubeDomain cells = ok;
    cells.rows = 0;
    EXPECT_NE(BoxProblem(cells), nullptr);
    for (int axis = 0; axis < 3; ++axis) {
        CubeDomain flat = ok;
        float* ends[3][2] = {{&flat.x0, &flat.x1}, {&flat.y0, &flat.y1}, {&flat.z0, &flat.z1}};
        *ends[axis][1] = *ends[axis][0];
        EXPECT_NE(BoxProblem(flat), nullptr) << axis;
        *ends[axis][1] = std::nanf("");
        EXPECT_NE(BoxProblem(flat), nullptr) << axis;
    }
    EXPECT_DOUBLE_EQ(ok.CellSize(), 4.0);
    CubeDomain uneven{10, 5, 0, 0, 100, 20, 0, 1};
    EXPECT_DOUBLE_EQ(uneven.CellSize(), 7.0); // (10 + 4) / 2
}


TEST(TransformSlider, PositionsAndWeightsOfTheLogarithmicScale)
{
    EXPECT_EQ(TransformSliderPosition(1.0f), 150);
    EXPECT_EQ(TransformSliderPosition(0.01f), 42);
    EXPECT_EQ(TransformSliderPosition(100.0f), 257);
    EXPECT_EQ(TransformSliderPosition(0.0f), 0);
    EXPECT_EQ(TransformSliderPosition(-3.0f), 0);
    EXPECT_EQ(TransformSliderPosition(std::nanf("")), 0);
    EXPECT_FLOAT_EQ(TransformWeightAt(0), std::exp(-9.0f));
    EXPECT_FLOAT_EQ(TransformWeightAt(100), std::exp(-1.0f));
    EXPECT_FLOAT_EQ(TransformWeightAt(150), 1.0f);
    EXPECT_FLOAT_EQ(TransformWeightAt(300), std::exp(9.0f));
}

TEST(Margins, EachMarginIsValidOnlyWithinItsRangeAndWhileTheSumLeavesACell)
{
    struct Case {
        int32_t first, second, limit;
        bool firstOk, secondOk;
    } cases[] = {
        {30, 25, 50, false, false}, {30, 19, 50, true, true}, {1001, -1000, 50, false, false},
        {0, 0, 1, true, true},      {0, 0, 0, false, false},  {-1, 5, 50, false, true},
        {2147483647, 1, 50, false, false},
    };
    for (const Case& c : cases) {
        const MarginValidity v = CheckMargins(c.first, c.second, c.limit);
        EXPECT_EQ(v.first, c.firstOk) << c.first << "+" << c.second << " < " << c.limit;
        EXPECT_EQ(v.second, c.secondOk) << c.first << "+" << c.second << " < " << c.limit;
    }
}

TEST(PickedFaults, PanelsJoinConsecutiveSegmentsOfEachPolylineOnly)
{
    const PickSegment s1{1, 2, 3, 4}, s2{5, 6, 7, 8}, s3{9, 10, 11, 12}, s4{13, 14, 15, 16};
    // Three clicks in one polyline: two panels.
    std::vector<FaultQuad> p = PanelsOf({{s1, s2, s3}});
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].a0.x, 1);
    EXPECT_EQ(p[0].a0.y, 2);
    EXPECT_EQ(p[0].b0.x, 3);
    EXPECT_EQ(p[0].b0.y, 4);
    EXPECT_EQ(p[0].b1.x, 7);
    EXPECT_EQ(p[0].b1.y, 8);
    EXPECT_EQ(p[0].a1.x, 5);
    EXPECT_EQ(p[0].a1.y, 6);
    EXPECT_EQ(p[1].a0.x, 5);
    EXPECT_EQ(p[1].a1.x, 9);
    // Two polylines of two clicks, and ones too short to make a panel.
    p = PanelsOf({{s1, s2}, {s3}, {}, {s3, s4}});
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].a1.x, 5);
    EXPECT_EQ(p[1].a0.x, 9);
    EXPECT_EQ(p[1].b1.y, 16);
    EXPECT_TRUE(PanelsOf({}).empty());
}

TEST(PickedFaults, NamesOfFewerThan128CharactersAndTheWeightFlag)
{
    const std::u16string ok(127, u'я');
    InclinedFault f = MakeFault(ok.c_str(), {FaultQuad{}}, true);
    EXPECT_EQ(f.name, ok);
    EXPECT_EQ(f.panels.size(), 1u);
    EXPECT_EQ(f.weight, 1.0f);
    EXPECT_EQ(MakeFault(u"", {}, false).weight, 0.0f);
    const std::u16string tooLong(128, u'я');
    EXPECT_THROW(MakeFault(tooLong.c_str(), {}, true), KVS::EOverflow);
}


TEST(DragPick, TheGridFollowsTheSideOfQAndKeepsItsValueOnTheLine)
{
    CubeDomain d{20, 10, 5, 6, 105, 56, 0, 1};
    const DragGrid start = InitialDragGrid(d);
    EXPECT_EQ(start.across, 10);
    EXPECT_EQ(start.along, 20);
    EXPECT_DOUBLE_EQ(start.cellSize, 5.0);
    EXPECT_DOUBLE_EQ(start.axisX, 5.0);
    EXPECT_DOUBLE_EQ(start.axisY, 0.0);
    EXPECT_DOUBLE_EQ(start.originX, 5.0);
    EXPECT_DOUBLE_EQ(start.originY, 6.0);

    // Q to the left of P1 -> P2 (counter-clockwise): x along P1P2.
    DragGrid g = start;
    ASSERT_TRUE(DragPickGrid({0, 0}, {10, 0}, {21, 9}, 2.0, g));
    EXPECT_EQ(g.along, 11);  // ceil(21 / 2)
    EXPECT_EQ(g.across, 5);  // ceil(9 / 2)
    EXPECT_DOUBLE_EQ(g.axisX, 2.0);
    EXPECT_DOUBLE_EQ(g.axisY, -0.0);
    EXPECT_DOUBLE_EQ(g.originX, 0.0);
    // Q to the right: the x axis is the perpendicular part.
    ASSERT_TRUE(DragPickGrid({1, 1}, {11, 1}, {7, -5}, 2.0, g));
    EXPECT_EQ(g.along, 3);  // |b| = 6
    EXPECT_EQ(g.across, 3); // |a| = 6
    EXPECT_NEAR(g.axisX, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(g.axisY, 2.0); // -h * uy with u = (0, -1)
    EXPECT_DOUBLE_EQ(g.originX, 1.0);
    // On the line, or no direction: the previous value stays.
    const DragGrid before = g;
    EXPECT_FALSE(DragPickGrid({0, 0}, {10, 0}, {30, 0}, 2.0, g));
    EXPECT_FALSE(DragPickGrid({3, 3}, {3, 3}, {5, 9}, 2.0, g));
    EXPECT_EQ(g.along, before.along);
    EXPECT_EQ(g.axisY, before.axisY);
}

} // namespace

namespace {

using namespace Box3D;

TEST(SceneRays, TheTopViewMapsPixelsOntoTheExtentAndATiltedViewLeansTheSegment)
{
    const CubeDomain d{20, 10, 10, 20, 110, 70, 0, 50}; // h = 5, 100 x 50 cells' extent
    const SceneCamera top;
    PickSegment s{};
    ASSERT_TRUE(PickSegmentOf(RayOfPixel(d, top, 200, 100, 400, 200), d, s));
    EXPECT_NEAR(s.bottomX, 60.0, 1e-9);
    EXPECT_NEAR(s.bottomY, 45.0, 1e-9);
    EXPECT_NEAR(s.topX, 60.0, 1e-9);
    EXPECT_NEAR(s.topY, 45.0, 1e-9);
    // The box keeps its proportions: its longer side, 100 across, fills the
    // middle half of the window's shorter side, and a pixel is one unit each
    // way, so the top-left corner of the 400 x 200 client area lies 200 and
    // 100 units from the centre; at zoom 2 half as far.
    ASSERT_TRUE(PickSegmentOf(RayOfPixel(d, top, 0, 0, 400, 200), d, s));
    EXPECT_NEAR(s.bottomX, -140.0, 1e-9);
    EXPECT_NEAR(s.bottomY, 145.0, 1e-9);
    ASSERT_TRUE(PickSegmentOf(RayOfPixel(d, SceneCamera{0, 0, 2}, 0, 0, 400, 200), d, s));
    EXPECT_NEAR(s.bottomX, -40.0, 1e-9);
    EXPECT_NEAR(s.bottomY, 95.0, 1e-9);
    // In a window taller than wide the same holds the other way.
    ASSERT_TRUE(PickSegmentOf(RayOfPixel(d, top, 0, 0, 200, 400), d, s));
    EXPECT_NEAR(s.bottomX, -40.0, 1e-9);
    EXPECT_NEAR(s.bottomY, 245.0, 1e-9);
    // A quarter turn counter-clockwise: the right edge of the window shows
    // what lies beyond the box's y0 side.
    ASSERT_TRUE(PickSegmentOf(RayOfPixel(d, SceneCamera{0, 90, 1}, 400, 100, 400, 200), d, s));
    EXPECT_NEAR(s.bottomX, 60.0, 1e-9);
    EXPECT_NEAR(s.bottomY, -155.0, 1e-9);
    // Tilted, the segment through the centre leans in y from bottom to top.
    ASSERT_TRUE(PickSegmentOf(RayOfPixel(d, SceneCamera{30, 0, 1}, 200, 100, 400, 200), d, s));
    EXPECT_NEAR(s.bottomX, 60.0, 1e-9);
    EXPECT_NEAR(s.topX, 60.0, 1e-9);
    EXPECT_GT(std::fabs(s.bottomY - s.topY), 1.0);
    EXPECT_NEAR((s.bottomY + s.topY) / 2, 45.0, 1e-9);
    // Seen from the side the ray runs along every horizontal plane.
    EXPECT_FALSE(PickSegmentOf(RayOfPixel(d, SceneCamera{90, 0, 1}, 200, 100, 400, 200), d, s));
}

} // namespace

namespace {

using namespace Box3D;

TEST(FaultDialog, TheRuptureSetsTheWeightAsideAndTheFaultBringsItBack)
{
    FaultKind k = InitialFaultKind(1.0f);
    EXPECT_FALSE(k.rupture);
    EXPECT_EQ(k.shown, 1.0f);
    ChooseRupture(k, 2.5f); // the edit shows 2.5 by now
    EXPECT_TRUE(k.rupture);
    EXPECT_EQ(k.shown, 0.0f);
    EXPECT_EQ(AcceptedWeight(k, 0.0f), 0.0f);
    ChooseRupture(k, 0.0f); // a second click changes nothing
    ChooseFault(k);
    EXPECT_FALSE(k.rupture);
    EXPECT_EQ(k.shown, 2.5f);
    EXPECT_EQ(AcceptedWeight(k, 3.0f), 3.0f);

    for (float w : {0.0f, std::nanf("")}) {
        FaultKind r = InitialFaultKind(w);
        EXPECT_TRUE(r.rupture) << w;
        EXPECT_EQ(r.shown, 0.0f) << w;
        ChooseFault(r);
        EXPECT_FALSE(r.rupture) << w;
        EXPECT_EQ(r.shown, 0.0f) << w;
    }
}

TEST(FaultDialog, APanelReadsAsItsTwoSegmentsBottomToTop)
{
    const FaultQuad q{{1.0f, 2.004f}, {3.5f, -4.25f}, {7.125f, 8.0f}, {5.0f, 6.0f}};
    char16_t text[kPanelTextCapacity];
    const int n = FormatPanel(text, kPanelTextCapacity, q);
    const std::u16string expected = u"(1.00; 2.00) - (3.50; -4.25); (5.00; 6.00) - (7.12; 8.00)";
    EXPECT_EQ(std::u16string(text), expected);
    EXPECT_EQ(n, int(expected.size()));
    char16_t shortBuffer[8];
    EXPECT_EQ(FormatPanel(shortBuffer, 8, q), 7);
    EXPECT_EQ(std::u16string(shortBuffer), u"(1.00; ");
}

} // namespace

namespace {

using namespace Box3D;

std::vector<std::array<float, 4>> Flat(const PolygonSegments& s)
{
    std::vector<std::array<float, 4>> out;
    for (const PlaneSegment& g : s)
        out.push_back({g.x0, g.y0, g.x1, g.y1});
    return out;
}

} // namespace

TEST(PolygonPick, ClicksMakeChainsThatADoubleClickClosesAndARightClickTakesBackOnlyWhileOpen)
{
    PolygonSegments s;
    EXPECT_FALSE(PolygonUndo(s));
    PolygonClick(s, {1, 2});
    EXPECT_EQ(Flat(s), (std::vector<std::array<float, 4>>{{1, 2, 1, 2}}));
    PolygonClick(s, {5, 2});
    PolygonClick(s, {5, 7});
    PolygonClick(s, {9, 9}); // the double click's first press
    EXPECT_FALSE(PolygonChainClosed(s));
    // Three clicks and a double click: four segments, closed.
    PolygonClose(s);
    EXPECT_EQ(Flat(s), (std::vector<std::array<float, 4>>{{1, 2, 5, 2}, {5, 2, 5, 7}, {5, 7, 9, 9}, {9, 9, 1, 2}}));
    EXPECT_TRUE(PolygonChainClosed(s));
    EXPECT_EQ(PolygonChainStart(s), 0u);
    // Closed with two or more segments: nothing is taken back or added.
    EXPECT_FALSE(PolygonUndo(s));
    PolygonClose(s);
    EXPECT_EQ(s.size(), 4u);

    // The next click starts a chain of its own.
    PolygonClick(s, {20, 20});
    EXPECT_EQ(PolygonChainStart(s), 4u);
    PolygonClick(s, {30, 20});
    PolygonClick(s, {30, 30});
    EXPECT_EQ(PolygonChainStart(s), 4u);
    EXPECT_FALSE(PolygonChainClosed(s));
    EXPECT_TRUE(PolygonUndo(s));
    EXPECT_EQ(Flat(s).back(), (std::array<float, 4>{20, 20, 30, 20}));
    // A click on the chain's first point closes it as well.
    PolygonClick(s, {25, 40});
    PolygonClick(s, {20, 20});
    EXPECT_TRUE(PolygonChainClosed(s));
    EXPECT_EQ(s.size(), 7u);
    PolygonClick(s, {50, 50});
    EXPECT_EQ(PolygonChainStart(s), 7u);
    // A chain of one segment is taken back even though it is closed.
    EXPECT_TRUE(PolygonChainClosed(s));
    EXPECT_TRUE(PolygonUndo(s));
    EXPECT_EQ(s.size(), 7u);
}

TEST(DragPick, ClicksSetTheOriginAndDirectionAndMovesFollowTheirModifiers)
{
    DragPoints d;
    DragMove(d, {5, 5}, 0);
    EXPECT_EQ(d.state, 0);
    EXPECT_EQ(d.q.x, 0);
    EXPECT_FALSE(DragClick(d, {10, 10}));
    DragMove(d, {30, 10}, 0);
    EXPECT_EQ(d.p1.x, 10);
    EXPECT_EQ(d.p2.x, 30);
    // Shift in state 1 drags the origin along.
    DragMove(d, {32, 13}, MK_SHIFT);
    EXPECT_EQ(d.p1.x, 12);
    EXPECT_EQ(d.p1.y, 13);
    EXPECT_EQ(d.p2.x, 32);
    EXPECT_EQ(d.p2.y, 13);
    EXPECT_FALSE(DragClick(d, {32, 13}));
    EXPECT_EQ(d.state, 2);
    // Without a modifier only q moves.
    DragMove(d, {32, 33}, 0);
    EXPECT_EQ(d.p1.x, 12);
    EXPECT_EQ(d.p2.y, 13);
    EXPECT_EQ(d.q.y, 33);
    // Shift moves p1 and p2 by the move of q.
    DragMove(d, {34, 30}, MK_SHIFT);
    EXPECT_EQ(d.p1.x, 14);
    EXPECT_EQ(d.p1.y, 10);
    EXPECT_EQ(d.p2.x, 34);
    EXPECT_EQ(d.p2.y, 10);
    // Control: the similarity about the midpoint of p1 (14, 10) and q (34, 30)
    // that takes q to the mouse; here q moves to (44, 40) with v = (20, 20) and
    // d = (10, 10): s = 2 * 400 / 800 = 1, r = 0, c = (24, 20), so the points
    // are scaled by 2 about c.
    DragMove(d, {44, 40}, MK_CONTROL);
    EXPECT_EQ(d.p1.x, 4);
    EXPECT_EQ(d.p1.y, 0);
    EXPECT_EQ(d.p2.x, 44);
    EXPECT_EQ(d.p2.y, 0);
    EXPECT_EQ(d.q.x, 44);
    // A quarter turn: q from (44, 40) to (4, 40) about c' = (24, 20) with
    // v = (40, 40), d = (-40, 0): s = -1, r = -1.
    DragMove(d, {4, 40}, MK_CONTROL);
    EXPECT_EQ(d.p1.x, 44);
    EXPECT_EQ(d.p1.y, 0);
    EXPECT_TRUE(DragClick(d, {1, 1}));
}

TEST(GridPanel, CountsFollowTheRangesTheStepHasTheMultiplierAndAFrameSetsTheExtent)
{
    GridDomain g;
    EXPECT_EQ(GridColumnStep(g), 1.0f);
    g.multiplier = 4;
    EXPECT_EQ(GridColumnStep(g), 0.5f);
    ASSERT_TRUE(SetGridRows(g, 25));
    EXPECT_EQ(g.columns, 25);
    EXPECT_EQ(GridRowStep(g), 1.0f);
    ASSERT_TRUE(SetGridXRange(g, 0.0f, 50.0f));
    EXPECT_EQ(g.rows, 50); // ceil(100 * 25 / 50)
    EXPECT_FALSE(SetGridXRange(g, 5.0f, 5.0f));
    EXPECT_FALSE(SetGridColumns(g, 0));
    EXPECT_EQ(g.columns, 25);

    // An unturned frame of cells h = 2 from (3, 4): 10 columns and 5 rows.
    ASSERT_TRUE(SetGridFrame(g, 5, 10, {2.0, 0.0, 3.0, 4.0}));
    EXPECT_EQ(g.rows, 5);
    EXPECT_EQ(g.columns, 10);
    EXPECT_FLOAT_EQ(g.x0, 3.0f);
    EXPECT_FLOAT_EQ(g.x1, 23.0f);
    EXPECT_FLOAT_EQ(g.y0, 4.0f);
    EXPECT_FLOAT_EQ(g.y1, 14.0f);
    EXPECT_EQ(g.angle, 0.0f);
    // A quarter turn: the x axis (0, -1) as the drag tool hands it, {h * ux,
    // -h * uy} = {0, 2}; the origin (3, 4) read in the turned frame.
    ASSERT_TRUE(SetGridFrame(g, 5, 10, {0.0, 2.0, 3.0, 4.0}));
    EXPECT_FLOAT_EQ(g.angle, 90.0f);
    EXPECT_NEAR(g.x0, -4.0f, 1e-5);  // h = (4 * 2 - 0) / 4 = 2, x0 = -2 * 2
    EXPECT_NEAR(g.x1, 16.0f, 1e-5);
    EXPECT_NEAR(g.y0, 3.0f, 1e-5);   // o = -(0 + 3 * 2) / 4 = -1.5, y0 = 1.5 * 2
    EXPECT_NEAR(g.y1, 13.0f, 1e-5);
    const GridDomain before = g;
    EXPECT_FALSE(SetGridFrame(g, 5, 10, {0.0, 0.0, 3.0, 4.0}));
    EXPECT_EQ(g.x0, before.x0);
}

namespace {

// The grid a calculation generates on, and its relaxation weights: each
// limit from both sides, on a 40 x 20 grid with margins and a turn.
TEST(GridPanel, TheGenerationCheckRefusesEachLimitFromItsFarSide)
{
    constexpr char16_t kGrid[] = u"Сетка должна иметь ячейки и области с началом меньше конца.";
    constexpr char16_t kMargins[] = u"Отступы рабочей подобласти не оставляют ячеек.";
    constexpr char16_t kWeights[] = u"Веса генерации сетки должны быть неотрицательными числами.";
    constexpr char16_t kResidual[] = u"Максимальная невязка должна быть положительным числом.";
    struct Case {
        const char* what;
        void (*change)(GridDomain&, GridGeneration&);
        const char16_t* message;
    };
    const Case cases[] = {
        {"as set", [](GridDomain&, GridGeneration&) {}, nullptr},
        {"one row",
         [](GridDomain& g, GridGeneration&) {
             g.rows = 1;
             g.marginFront = g.marginBack = 0;
         },
         nullptr},
        {"no row", [](GridDomain& g, GridGeneration&) { g.rows = 0; }, kGrid},
        {"flat extent", [](GridDomain& g, GridGeneration&) { g.y1 = g.y0; }, kGrid},
        {"turn no number", [](GridDomain& g, GridGeneration&) { g.angle = std::numeric_limits<float>::quiet_NaN(); },
         kGrid},
        {"margins leave a column", [](GridDomain& g, GridGeneration&) { g.marginLeft = 37; }, nullptr},
        {"margins leave no column", [](GridDomain& g, GridGeneration&) { g.marginLeft = 38; }, kMargins},
        {"negative margin", [](GridDomain& g, GridGeneration&) { g.marginBack = -1; }, kMargins},
        {"weight 0", [](GridDomain&, GridGeneration& w) { w.curveInertia = 0.0f; }, nullptr},
        {"weight below 0", [](GridDomain&, GridGeneration& w) { w.gridInertia = -1e-30f; }, kWeights},
        {"weight 3e38", [](GridDomain&, GridGeneration& w) { w.lineCurvature = 3e38f; }, nullptr},
        {"weight over 3e38", [](GridDomain&, GridGeneration& w) { w.lineCurvature = 3.1e38f; }, kWeights},
        {"residual 1e18", [](GridDomain&, GridGeneration& w) { w.maxResidual = 1e18f; }, nullptr},
        {"residual over 1e18", [](GridDomain&, GridGeneration& w) { w.maxResidual = 1.1e18f; }, kResidual},
        {"residual 0", [](GridDomain&, GridGeneration& w) { w.maxResidual = 0.0f; }, kResidual},
    };
    for (const Case& c : cases) {
        GridDomain g;
        g.columns = 40;
        g.rows = 20;
        g.x0 = 10;
        g.y0 = -5;
        g.x1 = 90;
        g.y1 = 35;
        g.marginLeft = 1;
        g.marginRight = 2;
        g.marginFront = 3;
        g.marginBack = 4;
        g.angle = 30;
        GridGeneration w{0.5f, 7.0f, 150.0f, 0.01f};
        c.change(g, w);
        const char16_t* problem = GridProblem(g, w);
        EXPECT_EQ(std::u16string(problem ? problem : u""), std::u16string(c.message ? c.message : u"")) << c.what;
    }
    // The grid of a box: its cells and extent with the multiplier, nothing
    // else.
    const GridDomain box = GridOfBox(CubeDomain{7, 3, 1, 2, 9, 8, -3, 4}, 6);
    EXPECT_EQ(box.columns, 7);
    EXPECT_EQ(box.rows, 3);
    EXPECT_EQ(box.x1, 9.0f);
    EXPECT_EQ(box.y0, 2.0f);
    EXPECT_EQ(box.multiplier, 6);
    EXPECT_EQ(box.marginLeft + box.marginRight + box.marginFront + box.marginBack, 0);
    EXPECT_EQ(box.angle, 0.0f);
}

} // namespace
