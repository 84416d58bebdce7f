// The numbers of the map view, the project name rule, the contour sets of
// the fill levels and the checks of outcomes against the document.
#include <gtest/gtest.h>

#include <cmath>

#include "workspaces/field2d/Field2DResults.h"
#include "workspaces/field2d/MapView.h"

std::u16string StripProjectExtension(const std::u16string& name);

namespace {

CellsInfo Box(float x0, float y0, float x1, float y1)
{
    CellsInfo c;
    c.minX = x0;
    c.minY = y0;
    c.maxX = x1;
    c.maxY = y1;
    return c;
}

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
    MapDrag(camera, c, 400, 200, 160, 120); // 10 units right, 5 up
    EXPECT_FLOAT_EQ(camera.panX, 10.0f);
    EXPECT_FLOAT_EQ(camera.panY, 5.0f);
    MapDrag(camera, c, 400, 200, -400, 400);
    EXPECT_FLOAT_EQ(camera.panX, 50.0f) << "half the width";
    EXPECT_FLOAT_EQ(camera.panY, 25.0f) << "half the height";
}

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
    model.settings.sourceLayers.AppendMove(kValuesKind, layer);

    struct Case {
        const char* what;
        int32_t ratio, rows, cols, highCol, fits;
        bool fits2;
    };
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
        o.valueFits.items = static_cast<KVS::Array<float>*>(KVS::MemAlloc(sizeof(KVS::Array<float>)));
        o.valueFits.count = 1;
        o.valueFits.items[0].items = static_cast<float*>(KVS::MemAlloc(sizeof(float) * 2));
        o.valueFits.items[0].items[0] = 0.25f;
        o.valueFits.items[0].items[1] = -0.5f;
        o.valueFits.items[0].count = k.fits;
        EXPECT_EQ(FlatOutcomeFits(o, model), k.fits2) << k.what;
        if (k.fits2) {
            StoreLayerFits(model, o.valueFits, o.normalFits, o.normalVectors);
            EXPECT_EQ(layer->points[0].fit, 0.25f);
            EXPECT_EQ(layer->points[1].fit, -0.5f);
        }
    }
}

} // namespace
