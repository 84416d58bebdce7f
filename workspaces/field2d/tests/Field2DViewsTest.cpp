// The numbers of the map view and what its paint draws, the project name
// rule, the contour sets of the fill levels and the checks of outcomes
// against the document.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "workspaces/field2d/Field2DResults.h"
#include "workspaces/field2d/MapView.h"

// Checks the arithmetic of the map view and of the results without opening a window. The camera
// tests send a MapCamera and a rectangle through the wheel, drag and coordinate functions, and the
// paint tests give the same pair to CollectMapPaint and measure the segments it returns. The
// contour tests trace small grids whose row pointers lead into vectors that have to stay in place
// meanwhile. The last test checks outcomes against a document and stores the fits of those that
// pass. StripProjectExtension is declared here by hand, so this signature has to follow its
// definition.
std::u16string StripProjectExtension(const std::u16string& name);

namespace {

// Sets the extents only; the paint tests add cell counts and ratio themselves.
CellsInfo Box(float x0, float y0, float x1, float y1)
{
    CellsInfo c;
    c.minX = x0;
    c.minY = y0;
    c.maxX = x1;
    c.maxY = y1;
    return c;
}

// One turn is a delta of 120 and multiplies the zoom by 1.2, so three give 1.728. 1.2 to the 37th
// is about 851 and to the 38th about 1021, which the limit cuts to 1000.
TEST(MapCamera, WheelTurnsZoomBy1Point2UpToTheLimitOnThe38thTurn)
{
    const CellsInfo c = Box(0, 0, 100, 100);
    MapCamera camera;
    for (int i = 0; i < 3; ++i)
        MapWheel(camera, c, 400, 400, 120, 200, 200);
    EXPECT_NEAR(camera.zoom, 1.728f, 1e-5f);
    for (int i = 3; i < 37; ++i)
        MapWheel(camera, c, 400, 400, 120, 200, 200);
    EXPECT_LT(camera.zoom, 1000.0f) << "37 turns";
    MapWheel(camera, c, 400, 400, 120, 200, 200);
    EXPECT_EQ(camera.zoom, 1000.0f) << "the 38th turn";
    MapWheel(camera, c, 400, 400, 120, 200, 200);
    EXPECT_EQ(camera.zoom, 1000.0f);
    // Turning back starts from the limit and not from the uncut product: 1000 / 1.2 = 833.33.
    MapWheel(camera, c, 400, 400, -120, 200, 200);
    EXPECT_NEAR(camera.zoom, 833.3333f, 1e-2f);
}

TEST(MapCamera, AFreshViewCentresTheRectangleOnTheLimitingSide)
{
    struct Case {
        CellsInfo box;
        int w, h;
        float x, y;   // model point
        float wx, wy; // its window point
    };
    // The scale is the smaller of width and height ratio: 100 × 100 units in 400 × 200 px give
    // min(4, 2) = 2. Point (0, 50) then lands at x = 200 + (0 - 50) · 2 = 100 and y = 100. Window
    // y grows downwards, so the top edge y = 100 maps to 0.
    const Case cases[] = {
        {Box(0, 0, 100, 100), 400, 200, 0, 50, 100, 100},    // height limits: 2 px a unit
        {Box(0, 0, 100, 100), 400, 200, 100, 100, 300, 0},
        {Box(10, 20, 30, 30), 200, 400, 10, 25, 0, 200},     // width limits: 10 px a unit
        {Box(10, 20, 30, 30), 200, 400, 20, 30, 100, 150},
    };
    for (const Case& k : cases) {
        float wx = 0, wy = 0;
        MapToWindow(MapCamera{}, k.box, k.w, k.h, k.x, k.y, wx, wy);
        EXPECT_FLOAT_EQ(wx, k.wx);
        EXPECT_FLOAT_EQ(wy, k.wy);
    }
    EXPECT_EQ(MapScale(MapCamera{}, Box(0, 0, 100, 100), 400, 0), 0.0f) << "no height, no scale";
}

// Reads the model point under the cursor before and after the turn. In the first case the scale
// goes from 8 to 9.6 px a unit and the cursor is 80 px left of the centre, over x = 50 - 80 / 8 =
// 40. To keep it there panX has to become 80 / 9.6 - 10 = -1.67.
TEST(MapCamera, TheWheelKeepsThePointUnderTheCursorAlsoAwayFromTheOrigin)
{
    struct Case {
        CellsInfo box;
        int x, y, delta;
    };
    const Case cases[] = {{Box(0, 0, 100, 100), 120, 80, 120},
                          {Box(1000, 2000, 1100, 2100), 120, 80, 120},
                          {Box(1000, 2000, 1100, 2100), 300, 250, -120},
                          {Box(-50, 500, 50, 580), 10, 390, 120}};
    for (const Case& k : cases) {
        MapCamera camera;
        camera.zoom = 2.0f;
        float bx = 0, by = 0, ax = 0, ay = 0;
        WindowToMap(camera, k.box, 400, 400, float(k.x), float(k.y), bx, by);
        MapWheel(camera, k.box, 400, 400, k.delta, k.x, k.y);
        WindowToMap(camera, k.box, 400, 400, float(k.x), float(k.y), ax, ay);
        EXPECT_NEAR(ax, bx, 1e-3f * (1 + std::fabs(bx)));
        EXPECT_NEAR(ay, by, 1e-3f * (1 + std::fabs(by)));
    }
}

TEST(MapCamera, ADragStopsTheCentreAtTheRectanglesEdge)
{
    const CellsInfo c = Box(0, 0, 100, 50);
    MapCamera camera; // 4 px a unit in 400 × 200
    camera.lastX = 200;
    camera.lastY = 100;
    // The map follows the mouse, so the centre moves the other way: 40 px to the left are 10 units
    // right, and 20 px down are 5 units up.
    MapDrag(camera, c, 400, 200, 160, 120); // 10 units right, 5 up
    EXPECT_FLOAT_EQ(camera.panX, 10.0f);
    EXPECT_FLOAT_EQ(camera.panY, 5.0f);
    // At least 560 px to the left, or 140 units, and 280 px down, or 70 units: both far beyond
    // what the rectangle allows.
    MapDrag(camera, c, 400, 200, -400, 400);
    EXPECT_FLOAT_EQ(camera.panX, 50.0f) << "half the width";
    EXPECT_FLOAT_EQ(camera.panY, 25.0f) << "half the height";
}

// x positions of the vertical grid lines of a paint (in units of `step`),
// with the widths of those at each.
std::set<long> VerticalLines(const MapPaint& p, float step, std::vector<float>* widths = nullptr)
{
    std::set<long> xs;
    for (const MapSegment& l : p.grid)
        if (l.x0 == l.x1) {
            // Rounding to a whole line number lets the tests compare exact indices despite float
            // coordinates. The set merges lines at the same place, while `widths` gets an entry
            // for each segment.
            xs.insert(std::lround(l.x0 / step));
            if (widths)
                widths->push_back(l.width);
        }
    return xs;
}

TEST(MapPaint, ACoarseGridIsDrawnWholeWithItsCellLinesTwiceAsWide)
{
    CellsInfo c = Box(0, 0, 100, 100);
    c.cellsX = c.cellsY = 10;
    c.cellsMul = 4;
    MapPaint p;
    CollectMapPaint(MapCamera{}, c, {}, true, 400, 400, p); // 4 px a unit, 10 px an output cell
    EXPECT_EQ(p.grid.size(), 2u * 41u);
    std::vector<float> widths;
    const std::set<long> xs = VerticalLines(p, 2.5f, &widths);
    EXPECT_EQ(xs.size(), 41u);
    int wide = 0;
    for (float w : widths)
        wide += w == 0.25f; // a pixel at 4 px a unit
    EXPECT_EQ(wide, 11) << "every 4th line, the cell lines";
    // The same MapPaint is passed again, so the call also has to drop the lines left by the
    // previous one.
    CollectMapPaint(MapCamera{}, c, {}, false, 400, 400, p);
    EXPECT_TRUE(p.grid.empty()) << "\"Сетка\" off";
}

TEST(MapPaint, AFineGridIsThinnedToLinesAPairOfPixelsApartButKeepsItsOutline)
{
    CellsInfo c = Box(0, 0, 100, 100);
    c.cellsX = c.cellsY = 1000;
    c.cellsMul = 4; // 4001 lines a side, 0.1 px apart in a 400 px view
    MapPaint p;
    CollectMapPaint(MapCamera{}, c, {}, true, 400, 400, p);
    const float t = 100.0f / 4000.0f;
    const std::set<long> xs = VerticalLines(p, t);
    // Cell lines 0.4 px apart: every 5th, 2 px apart, and the last one.
    EXPECT_EQ(xs.size(), 201u);
    EXPECT_EQ(*xs.begin(), 0);
    EXPECT_EQ(*xs.rbegin(), 4000) << "the outline";
    // Every 5th cell line at 4 output lines a cell is every 20th line: 4000 / 20 + 1 = 201.
    for (long x : xs)
        EXPECT_EQ(x % 20, 0) << x;
    EXPECT_EQ(p.grid.size(), 2 * xs.size());

    // Zoomed in 40 times: the output cells are 4 px apart and all of them
    // in the view are drawn, none outside it.
    MapCamera near;
    near.zoom = 40.0f;
    near.panX = 20.0f;
    CollectMapPaint(near, c, {}, true, 400, 400, p);
    const std::set<long> seen = VerticalLines(p, t);
    ASSERT_FALSE(seen.empty());
    // The view: 400 px / 160 px a unit = 2.5 units around x = 70.
    EXPECT_EQ(*seen.begin(), std::lround(std::ceil(68.75f / t)));
    EXPECT_EQ(*seen.rbegin(), std::lround(std::floor(71.25f / t)));
    EXPECT_EQ(seen.size(), size_t(*seen.rbegin() - *seen.begin() + 1)) << "every line, none skipped";
}

TEST(MapPaint, ContourLinesAreDrawnThroughPointsAPixelApartAndOnlyInTheView)
{
    // A cone over 800 x 800 cells: the level 40 is a circle of radius 40
    // through some 2500 points.
    const int32_t n = 801;
    // Sized once and never resized afterwards, because `rows` keeps pointers into the inner
    // vectors. 800 steps of 0.125 span the 100 units of the map.
    std::vector<std::vector<SurfaceVertex>> nodes(n, std::vector<SurfaceVertex>(n));
    std::vector<SurfaceVertex*> rows(n);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            const float x = j * 0.125f, y = i * 0.125f;
            nodes[i][j] = SurfaceVertex{x, y, std::hypot(x - 50.0f, y - 50.0f), 0, 0, 1};
        }
        rows[i] = nodes[i].data();
    }
    std::vector<ContourSet> sets;
    sets.emplace_back(TraceIsolines(VertexGrid{rows.data(), n, n}, 40.0f));
    size_t points = 0;
    for (const Polyline& line : sets[0].Lines())
        points += size_t(line.count);
    // Makes sure there is something to thin: the circle is about 1005 px long, so over 2000 points
    // lie less than half a pixel apart.
    ASSERT_GT(points, 2000u);
    CellsInfo c = Box(0, 0, 100, 100);
    MapPaint p;
    CollectMapPaint(MapCamera{}, c, sets, false, 400, 400, p); // the circle is 1005 px long
    EXPECT_GT(p.contours.size(), 600u);
    EXPECT_LE(p.contours.size(), 1010u);
    for (const MapSegment& s : p.contours) {
        EXPECT_NEAR(std::hypot(s.x0 - 50.0f, s.y0 - 50.0f), 40.0f, 0.01f);
        EXPECT_GE(std::hypot(s.x1 - s.x0, s.y1 - s.y0) * 4.0f, 0.99f) << "a pixel at least";
        EXPECT_LE(std::hypot(s.x1 - s.x0, s.y1 - s.y0) * 4.0f, 2.0f) << "no corner cut off";
    }
    // Zoomed in on the centre, away from the circle: nothing of it is drawn.
    MapCamera near;
    // At 40 px a unit the window shows 10 units, whose corners are about 7 from the centre, well
    // inside the circle of radius 40.
    near.zoom = 10.0f;
    CollectMapPaint(near, c, sets, false, 400, 400, p);
    EXPECT_TRUE(p.contours.empty());
}

// The match is case-sensitive, needs the dot and removes one extension at the very end, so a
// doubled extension keeps its first and a bare one leaves an empty name.
TEST(ProjectName, OneFinalExtensionIsStrippedExactly)
{
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {{u"поле", u"поле"},       {u"поле.tsro", u"поле"}, {u"поле.TSRO", u"поле.TSRO"},
                 {u".tsro", u""},          {u"tsro", u"tsro"},      {u"a.tsro.tsro", u"a.tsro"},
                 {u"a.tsrox", u"a.tsrox"}};
    for (const auto& c : cases)
        EXPECT_EQ(StripProjectExtension(c.in), c.out) << std::string(c.in, c.in + 0);
}

// A grid of z = x over 0..4 × 0..2 with its nodes in rows of y.
struct Grid {
    std::vector<SurfaceVertex> nodes;
    // Points into `nodes`, so the nodes must be filled to full size before the rows are taken. A
    // copied Grid would still point into the original's nodes.
    std::vector<SurfaceVertex*> rows;
    Grid(int cols, int rowsCount)
    {
        nodes.resize(size_t(cols * rowsCount));
        for (int r = 0; r < rowsCount; ++r)
            for (int c = 0; c < cols; ++c)
                nodes[size_t(r * cols + c)] = {float(c), float(r), float(c), 0, 0, 1};
        for (int r = 0; r < rowsCount; ++r)
            rows.push_back(&nodes[size_t(r * cols)]);
    }
    // Lends the rows without giving them away, so the Grid has to outlive the view. At least one
    // row is needed, as the column count is a division by the number of rows.
    VertexGrid View() { return VertexGrid{rows.data(), int32_t(rows.size()), int32_t(nodes.size() / rows.size())}; }
};

TEST(LevelContours, OneSetPerLowerBoundAndOneForTheLastUpperBound)
{
    Grid g(5, 3);
    FillLevel levels[] = {{0.5f, 1.5f, 1}, {1.5f, 2.5f, 2}, {2.5f, 9.0f, 3}};
    const KVS::Array<FillLevel> list{levels, 3};
    const std::vector<ContourSet> sets = TraceLevelContours(g.View(), list);
    ASSERT_EQ(sets.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sets[size_t(i)].Lines().count, 1) << i;
        EXPECT_FLOAT_EQ(sets[size_t(i)].Lines()[0][0].x, levels[i].from) << "the line at x = level";
    }
    EXPECT_EQ(sets[3].Lines().count, 0) << "9 lies above the grid";
    EXPECT_TRUE(TraceLevelContours(VertexGrid{}, list).empty());
}

TEST(OutcomeChecks, AFlatOutcomeMustFitTheGridAndTheLayersOfTheDocument)
{
    Field2DModel model(nullptr);
    model.settings.cells.cellsX = 4;
    model.settings.cells.cellsY = 2;
    auto* layer = new ValuesLayer();
    KVS::Append(layer->points, ValuePoint{1, 1, 1, 0, 5});
    KVS::Append(layer->points, ValuePoint{2, 2, 1, 0, 6});
    // The model takes the layer over; the raw pointer is kept only to read the fits back from its
    // points.
    model.settings.sourceLayers.AppendMove(kValuesKind, layer);

    struct Case {
        const char* what;
        int32_t ratio, rows, cols, highCol, fits;
        bool fits2;
    };
    // Rows must be cellsY · ratio + 1 and columns cellsX · ratio + 1: 3 × 5 at ratio 1, 5 × 9 at
    // ratio 2. A ratio of 0 would agree with a 1 × 1 grid by this rule, so it has to be refused by
    // itself.
    const Case cases[] = {{"matching", 1, 3, 5, 4, 2, true},   {"ratio 2", 2, 5, 9, 4, 2, true},
                          {"rows swapped", 1, 5, 3, 4, 2, false}, {"window", 1, 3, 5, 3, 2, false},
                          {"short fits", 1, 3, 5, 4, 1, false},   {"zero ratio", 0, 1, 1, 4, 2, false}};
    for (const Case& k : cases) {
        FlatOutcome o;
        o.geometry.step = 2.0f;
        o.geometry.cellRatio = k.ratio;
        o.geometry.high = CellPair{2, k.highCol};
        o.grid.rowCount = k.rows;
        o.grid.colCount = k.cols;
        o.grid.rows = static_cast<SurfaceNode**>(KVS::MemAlloc(sizeof(SurfaceNode*) * size_t(k.rows)));
        for (int32_t r = 0; r < k.rows; ++r)
            o.grid.rows[r] = static_cast<SurfaceNode*>(KVS::MemAlloc(sizeof(SurfaceNode) * size_t(k.cols)));
        // One inner array per values layer, with one fit per point. Both floats are always written
        // and only the count follows the case, so the short case differs by its count alone.
        o.valueFits.items = static_cast<KVS::Array<float>*>(KVS::MemAlloc(sizeof(KVS::Array<float>)));
        o.valueFits.count = 1;
        o.valueFits.items[0].items = static_cast<float*>(KVS::MemAlloc(sizeof(float) * 2));
        o.valueFits.items[0].items[0] = 0.25f;
        o.valueFits.items[0].items[1] = -0.5f;
        o.valueFits.items[0].count = k.fits;
        EXPECT_EQ(FlatOutcomeFits(o, model), k.fits2) << k.what;
        // Storing writes a fit to each point and relies on the counts checked just before, so an
        // outcome that was refused is never stored.
        if (k.fits2) {
            StoreLayerFits(model, o.valueFits, o.normalFits, o.normalVectors);
            EXPECT_EQ(layer->points[0].fit, 0.25f);
            EXPECT_EQ(layer->points[1].fit, -0.5f);
        }
    }
}

} // namespace
