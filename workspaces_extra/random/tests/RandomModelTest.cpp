// The random-data workspace's model: the level-line array's moves, the
// sub-field task's checks and layers, the worker's run from random points to
// level lines, and the box and transform of the two views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <set>
#include <vector>

#include "base/Exceptions.h"
#include "jobs/tests/BarPositions.h"
#include "platform/win/Crt.h"
#include "workspaces_extra/random/RandomModel.h"

using namespace RandomData;

namespace {

// Builds a polyline whose buffer comes from KVS::MemAlloc, as the test later hands it to
// AssignMove or DynArrayFree. The count starts at zero through the empty initialiser and grows
// with each point, so two points give a count of 2. The caller owns the buffer.
Polyline Line(std::initializer_list<Point2F> points)
{
    Polyline line{};
    line.items = static_cast<Point2F*>(KVS::MemAlloc(sizeof(Point2F) * points.size()));
    for (const Point2F& p : points)
        line.items[line.count++] = p;
    return line;
}


TEST(BufferArray, AssignMoveTakesTheSourcesLinesAndLeavesThemEmpty)
{
    OwnedLevelLines held;
    // A null source is accepted as long as the count is zero.
    BufferArray::AssignMove(held.lines, nullptr, 0);
    EXPECT_EQ(held.lines.count, 0);
    Polyline source[2] = {Line({{1, 2}, {3, 4}}), Line({{5, 6}})};
    // The address is kept before the move, because the move clears the source. Finding it again in
    // the target shows that the point buffer changed hands and was not copied.
    const Point2F* first = source[0].items;
    EXPECT_EQ(BufferArray::AssignMove(held.lines, source, 2), 2);
    ASSERT_EQ(held.lines.count, 2);
    EXPECT_EQ(held.lines.items[0].items, first);
    EXPECT_EQ(held.lines.items[1].count, 1);
    for (const Polyline& s : source) {
        EXPECT_EQ(s.items, nullptr);
        EXPECT_EQ(s.count, 0);
    }
    // n = 0 empties the array and takes nothing from the source.
    Polyline more[1] = {Line({{7, 8}})};
    EXPECT_EQ(BufferArray::AssignMove(held.lines, more, 0), 0);
    EXPECT_EQ(held.lines.count, 0);
    EXPECT_NE(more[0].items, nullptr);
    // A negative count is refused with ERange. The source line still owns its buffer after both
    // calls, which is why the test frees it by hand.
    EXPECT_THROW(BufferArray::AssignMove(held.lines, more, -1), KVS::ERange);
    KVS::DynArrayFree(more[0]);
}

// Rows run along y and columns along x: Metric(15, 12) covers x from -25 to 95 and y from -25 to
// 125.
KVG::TsroGridMetricHolder Metric(int32_t rows, int32_t columns)
{
    // 10 units a cell from (-25, -25); z from 0 over 100.
    return KVG::TsroGridMetricHolder::Create(KVG::GridCounts{rows, columns}, 10.0f, KVG::WorldPoint3F{-25, -25, 0},
                                             100.0f, nullptr);
}

TEST(SubFieldTask, RefusesSubrangesThatAreEmptyOrLeaveTheGrid)
{
    const KVG::TsroGridMetricHolder metric = Metric(15, 12);
    struct Case {
        KVG::GridCounts start, end;
        bool valid;
    };
    // The end is exclusive, so an end equal to the grid's 15 rows and 12 columns is still valid.
    // The refused cases are equal start and end rows, columns in reverse, one row too many, one
    // column too many, and a negative start.
    const Case cases[] = {
        {{0, 0}, {15, 12}, true},  {{2, 3}, {14, 11}, true}, {{5, 0}, {5, 12}, false},
        {{0, 4}, {15, 3}, false},  {{0, 0}, {16, 12}, false}, {{0, 0}, {15, 13}, false},
        {{-1, 0}, {15, 12}, false},
    };
    for (const Case& c : cases) {
        if (c.valid) {
            EXPECT_NO_THROW(SubFieldTask(metric, c.start, c.end, 1.0f, 1.0f)) << c.start.rows << ' ' << c.end.rows;
        } else {
            EXPECT_THROW(SubFieldTask(metric, c.start, c.end, 1.0f, 1.0f), TSRO::GRID::EInvalidSubrange)
                << c.start.rows << ' ' << c.start.columns << ' ' << c.end.rows << ' ' << c.end.columns;
        }
    }
    // An empty metric holder is refused with the same exception as a bad range, even though the
    // range itself is not empty.
    EXPECT_THROW(SubFieldTask(KVG::TsroGridMetricHolder(), {0, 0}, {1, 1}, 1.0f, 1.0f), TSRO::GRID::EInvalidSubrange);

    const SubFieldTask task(metric, {2, 3}, {14, 11}, 0.5f, 2.0f);
    // A cell is 15360 fine units wide, or 1536 for each of its 10 world units. Start column 3
    // gives minX = 46080, and the exclusive end row 14 gives maxY = 215040.
    EXPECT_EQ(task.FineBox().minX, 3 * 15360);
    EXPECT_EQ(task.FineBox().maxY, 14 * 15360);
    EXPECT_EQ(task.FineBox().maxZ, 15728640);
    // Slots 1 and 2 hold the two weights passed to the constructor, 0.5 and 2.0. The values in the
    // other slots do not come from this call.
    const float expected[7] = {0.0f, 0.5f, 2.0f, 10.0f, 1.0f, 1.0f, 0.0f};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(task.Weights().w[k], expected[k]) << k;
}

// Follows a layer through its conversion: points outside the grid are dropped, the layer's weight
// is written to its points and the exact flag becomes interpolate.
TEST(SubFieldTask, LayersKeepTheirPointsInsideTheGridInFineUnits)
{
    const KVG::TsroGridMetricHolder metric = Metric(10, 10);
    SubFieldTask task(metric, {0, 0}, {10, 10}, 1.0f, 1.0f);
    ZMarkLayer layer = ZMarkLayer::Blank();
    ZPoints::AppendPoint(layer.set, -20.0f, -15.0f, 7.0f); // inside: fine (5 * 1536, 10 * 1536)
    ZPoints::AppendPoint(layer.set, 200.0f, 0.0f, 9.0f);   // beyond x = 75
    layer.weight = 2.5f;
    layer.exact = 1;
    // The return value is the index of the new layer. A layer without points still takes a place,
    // so the blank one gets index 1 and later indices stay in step with the calls.
    EXPECT_EQ(task.AppendPointLayer(ZMarkLayerSource(layer)), 0);
    EXPECT_EQ(task.AppendPointLayer(ZMarkLayerSource(ZMarkLayer::Blank())), 1);
    ASSERT_EQ(task.Layers().count, 2);
    const KVG::GridSubFieldLayer& converted = task.Layers().items[0];
    EXPECT_EQ(converted.interpolate, 1);
    ASSERT_EQ(converted.points.count, 1);
    // The offset from the origin counts, not the coordinate: -20 - (-25) = 5 units in x and -15 -
    // (-25) = 10 in y. The value 7 is passed on unscaled.
    EXPECT_EQ(converted.points.items[0].X, 5 * 1536);
    EXPECT_EQ(converted.points.items[0].Y, 10 * 1536);
    EXPECT_EQ(converted.points.items[0].value, 7.0f);
    EXPECT_EQ(converted.points.items[0].weight, 2.5f);
    EXPECT_EQ(task.Layers().items[1].points.count, 0);
}

// The points are random, so the test checks their count, their numbering from 1 and their bounds,
// and no exact coordinates.
TEST(ZMarkLayer, RandomLayersHaveTenNumberedPointsInTheirBox)
{
    const ZMarkLayer layer = ZMarkLayer::CreateRandom(u"random", 10, -25, -25, 125, 125, 0, 100);
    ASSERT_EQ(layer.set.points.count, 10);
    for (int32_t i = 0; i < 10; ++i) {
        const ZPoints::ZPoint& p = layer.set.points[i];
        EXPECT_EQ(p.id, i + 1);
        EXPECT_GE(p.x, -25.0f);
        EXPECT_LE(p.x, 125.0f);
        EXPECT_GE(p.z, 0.0f);
        EXPECT_LE(p.z, 100.0f);
    }
    EXPECT_EQ(layer.weight, 1.0f);
    EXPECT_EQ(layer.exact, 0);
    // A name of 128 characters is refused with EOverflow and not cut short.
    EXPECT_THROW(ZMarkLayer::CreateRandom(std::u16string(128, u'a').c_str(), 1, 0, 0, 1, 1, 0, 1), KVS::EOverflow);
}

// The value of the samples at a world point, bilinear in its sample cell
// (the grid here is not turned, so b = 0).
float SampleAt(const TSRO::SubFieldSamples& s, Point2F p)
{
    // The point is turned into sample indices, with a * h as the distance between neighbouring
    // samples.
    const float u = (p.x - s.x0) / (s.a * s.h), w = (p.y - s.y0) / (s.a * s.h);
    // The lower index stops at count - 2 so that c + 1 and r + 1 stay inside the array. A point on
    // the far edge of 5 samples has u = 4; it gets c = 3 and fu = 1, which yields the last sample
    // itself.
    const int32_t c = std::clamp(static_cast<int32_t>(std::floor(u)), 0, s.values.colCount - 2);
    const int32_t r = std::clamp(static_cast<int32_t>(std::floor(w)), 0, s.values.rowCount - 2);
    const float fu = u - c, fw = w - r;
    const float* lo = s.values.rows[r];
    const float* hi = s.values.rows[r + 1];
    return (1 - fw) * ((1 - fu) * lo[c] + fu * lo[c + 1]) + fw * ((1 - fu) * hi[c] + fu * hi[c + 1]);
}

// Ten random points on the grid of 15 x 15 cells: the lines of the ten
// levels 0, 10, ... 90, each on its level, and every level the fitted field
// passes has lines; none beyond the working cells.
// The fit reports over the whole bar of the job's dialog.
TEST(RandomJob, TheFitReportsAcrossTheBar)
{
    const KVG::TsroGridMetricHolder metric = Metric(15, 15);
    SubFieldTask task(metric, {0, 0}, {15, 15}, 1.0f, 1.0f);
    // The seed comes before the layer is created, so that the ten points are the same on every
    // run.
    Win::CrtSrand(1);
    const ZMarkLayer layer = ZMarkLayer::CreateRandom(u"random", 10, -25, -25, 125, 125, 0, 100);
    task.AppendPointLayer(ZMarkLayerSource(layer));
    RecordingBarProgress progress;
    OwnedLevelLines lines;
    RunRandomJob(task, 0.0f, 100.0f, progress, lines);
    ExpectAcrossTheBar(progress.positions);
}

// The job returns lines without their levels, so the test finds each line's level by sampling a
// field it fits itself, and compares the levels found with those the field passes through.
TEST(RandomJob, TenRandomPointsGiveTheLinesOfTheTenLevels)
{
    const KVG::TsroGridMetricHolder metric = Metric(15, 15);
    SubFieldTask task(metric, {0, 0}, {15, 15}, 1.0f, 1.0f);
    Win::CrtSrand(1);
    const ZMarkLayer layer = ZMarkLayer::CreateRandom(u"random", 10, -25, -25, 125, 125, 0, 100);
    task.AppendPointLayer(ZMarkLayerSource(layer));
    SilentStageProgress progress;
    OwnedLevelLines lines;
    RunRandomJob(task, 0.0f, 100.0f, progress, lines);
    ASSERT_GT(lines.lines.count, 0);

    // Fits the same definition a second time, since the job hands out its lines and not the field
    // they were traced on.
    const TSRO::SubField field = TSRO::SubFieldCreate(task.Definition(), progress, 0.0, 1.0);
    const TSRO::SubFieldSamples samples = TSRO::TessellateSubField(field, 2);
    // SampleAt leaves out the rotation term, so its values hold only for an unturned grid.
    ASSERT_EQ(samples.b, 0.0f);
    float lo = INFINITY, hi = -INFINITY;
    for (int32_t r = 0; r < samples.values.rowCount; ++r)
        for (int32_t c = 0; c < samples.values.colCount; ++c) {
            lo = std::min(lo, samples.values.rows[r][c]);
            hi = std::max(hi, samples.values.rows[r][c]);
        }
    std::set<int> passed, traced;
    // The bounds are strict because a level that merely touches the lowest or highest sample need
    // not produce a line. Samples from 12 to 57 would give the levels 2, 3, 4 and 5.
    for (int i = 0; i < 10; ++i)
        if (10.0f * i > lo && 10.0f * i < hi)
            passed.insert(i);
    for (const Polyline& line : lines.lines) {
        ASSERT_GE(line.count, 2);
        const float v = SampleAt(samples, line.items[0]);
        // Rounds to the nearest level: a sampled 39.98 gives 4, and the next check wants it within
        // 0.05 of 40. The first point stands for its whole line.
        const int level = static_cast<int>(std::lround(v / 10.0f));
        EXPECT_NEAR(v, 10.0f * level, 0.05f);
        traced.insert(level);
        for (const Point2F& p : line) {
            // The margin of 0.001 allows for float rounding at the border of the working cells.
            EXPECT_GE(p.x, -25.0f - 1e-3f);
            EXPECT_LE(p.x, 125.0f + 1e-3f);
            EXPECT_GE(p.y, -25.0f - 1e-3f);
            EXPECT_LE(p.y, 125.0f + 1e-3f);
        }
    }
    // Makes sure that the fitted field crosses at least half of the ten levels; otherwise the
    // comparison below could succeed with next to nothing in it.
    EXPECT_GE(passed.size(), 5u);
    // Equal sets cover both directions: a crossed level without a line fails, and so does a line
    // on a level the field does not cross.
    EXPECT_EQ(traced, passed);
}

TEST(RandomViews, TheBoxTakesInThePointsAndIsCentred)
{
    ZMarkLayer layer = ZMarkLayer::Blank();
    ZPoints::AppendPoint(layer.set, 150.0f, 10.0f, 1.0f);
    // Extent lists its bounds by axis, x0, x1, y0, y1, z0, z1. The point at x = 150 widens the box
    // from 100 to 150, while its y = 10 already lies within -10 to 40.
    const ViewBox box = DataViewBox(FaultPanels::Extent{0, 100, -10, 40, 0, 1}, {&layer});
    EXPECT_EQ(box.x0, 0.0f);
    EXPECT_EQ(box.x1, 150.0f);
    EXPECT_EQ(box.y0, -10.0f);
    EXPECT_EQ(box.y1, 40.0f);

    // 301 x 201 pixels: x is the tight axis (2 per unit), y is centred.
    ViewTransform v{};
    // The scale is the smaller of 300 / 150 = 2 and 200 / 50 = 4. The edges in x land on the pixel
    // centres 0.5 and 300.5, and the middle of y lands on 100.5, half of 201.
    ASSERT_TRUE(ViewTransformOf(box, 301, 201, v));
    EXPECT_FLOAT_EQ(v.t, 2.0f);
    EXPECT_FLOAT_EQ(v.pixel, 0.5f);
    EXPECT_NEAR(v.t * box.x0 + v.dx, 0.5f, 1e-4f);
    EXPECT_NEAR(v.t * box.x1 + v.dx, 300.5f, 1e-4f);
    EXPECT_NEAR(v.t * (box.y0 + box.y1) / 2 + v.dy, 100.5f, 1e-4f);

    // No transform exists for a box of zero width, a box with y reversed, or a target without
    // width or height.
    EXPECT_FALSE(ViewTransformOf(ViewBox{5, 5, 0, 1}, 100, 100, v));
    EXPECT_FALSE(ViewTransformOf(ViewBox{0, 1, 3, 2}, 100, 100, v));
    EXPECT_FALSE(ViewTransformOf(box, 0, 100, v));
    EXPECT_FALSE(ViewTransformOf(box, 100, 0, v));
}

} // namespace

namespace {

// An input the fit takes: the whole 15 x 12 grid, distinct weights, the
// grid's height range and a layer of three points.
RandomJobInput GoodRandomInput()
{
    RandomJobInput in;
    in.metric = Metric(15, 12);
    in.start = {0, 0};
    in.end = {15, 12};
    in.surfaceWeight = 0.75f;
    in.curvatureWeight = 0.25f;
    in.z0 = 0.0f;
    in.z1 = 100.0f;
    ZMarkLayer layer = ZMarkLayer::Blank();
    layer.weight = 2.5f;
    Win::CrtSrand(3);
    // The bounds equal those of the 15 x 12 grid, so all three points lie inside it and are kept
    // when the task is built.
    layer.set.FillRandom(3, -25, -25, 95, 125, 0, 100);
    in.layers.push_back(layer);
    return in;
}

TEST(RandomJobInput, TheCheckRefusesWhatTheFitCannotTakeOnEitherSideOfEachLimit)
{
    constexpr char16_t kCells[] = u"Отступы не оставляют ни одной ячейки рабочей подобласти.";
    constexpr char16_t kWeights[] = u"Веса минимума поверхности и кривизны должны быть неотрицательными числами.";
    constexpr char16_t kRange[] = u"Диапазон Z сетки должен быть задан конечными числами.";
    constexpr char16_t kLayerWeight[] = u"Вес слоя должен быть неотрицательным числом.";
    constexpr char16_t kPoint[] = u"Координаты и значения точек слоя должны быть конечными числами.";
    constexpr char16_t kNoData[] = u"Нет ни одной точки данных.";
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The negative float closest to zero, so the cases test the limit at 0 itself and not some
    // clearly negative weight.
    const float below = -std::numeric_limits<float>::denorm_min();
    struct Case {
        const char* what;
        std::function<void(RandomJobInput&)> change;
        const char16_t* message;
    };
    // Each case makes one change to an otherwise good input, and an empty message means that it
    // passes. Neighbouring cases sit on both sides of a limit: with the end at row 15, a start at
    // 14 leaves one row and a start at 15 leaves none. The changes to points 1 and 2 rely on the
    // layer having three points.
    const Case cases[] = {
        {"as built", [](RandomJobInput&) {}, u""},
        {"no grid", [](RandomJobInput& in) { in.metric = {}; }, kCells},
        {"one row", [](RandomJobInput& in) { in.start.rows = 14; }, u""},
        {"no row", [](RandomJobInput& in) { in.start.rows = 15; }, kCells},
        {"one column", [](RandomJobInput& in) { in.end.columns = 1; }, u""},
        {"no column", [](RandomJobInput& in) { in.end.columns = 0; }, kCells},
        {"start before the grid", [](RandomJobInput& in) { in.start.columns = -1; }, kCells},
        {"end past the rows", [](RandomJobInput& in) { in.end.rows = 16; }, kCells},
        {"end past the columns", [](RandomJobInput& in) { in.end.columns = 13; }, kCells},
        {"surface weight 0", [](RandomJobInput& in) { in.surfaceWeight = 0.0f; }, u""},
        {"surface weight below 0", [=](RandomJobInput& in) { in.surfaceWeight = below; }, kWeights},
        {"curvature weight largest", [](RandomJobInput& in) { in.curvatureWeight = 3.4e38f; }, u""},
        {"curvature weight infinite", [=](RandomJobInput& in) { in.curvatureWeight = inf; }, kWeights},
        {"surface weight no number", [=](RandomJobInput& in) { in.surfaceWeight = nan; }, kWeights},
        {"flat height range", [](RandomJobInput& in) { in.z1 = in.z0; }, u""},
        {"height range infinite", [=](RandomJobInput& in) { in.z1 = inf; }, kRange},
        {"height range no number", [=](RandomJobInput& in) { in.z0 = nan; }, kRange},
        {"layer weight 0", [](RandomJobInput& in) { in.layers[0].weight = 0.0f; }, u""},
        {"layer weight below 0", [=](RandomJobInput& in) { in.layers[0].weight = below; }, kLayerWeight},
        {"layer weight no number", [=](RandomJobInput& in) { in.layers[0].weight = nan; }, kLayerWeight},
        {"point value no number", [=](RandomJobInput& in) { in.layers[0].set.points[1].z = nan; }, kPoint},
        {"point off to infinity", [=](RandomJobInput& in) { in.layers[0].set.points[2].x = -inf; }, kPoint},
        {"one point", [](RandomJobInput& in) { in.layers[0].set.FillRandom(1, -25, -25, 95, 125, 0, 100); }, u""},
        {"no point", [](RandomJobInput& in) { in.layers[0].set.FillRandom(0, -25, -25, 95, 125, 0, 100); }, kNoData},
        {"no layer", [](RandomJobInput& in) { in.layers.clear(); }, kNoData},
    };
    for (const Case& c : cases) {
        // The input is built anew in every round, so that one case's change does not carry over
        // into the next.
        RandomJobInput in = GoodRandomInput();
        c.change(in);
        EXPECT_EQ(in.Check(), std::u16string(c.message)) << c.what;
    }
}

// What the check lets through builds its task; what it refuses for its
// cells is what the task would have refused, and a fit without a point has
// nothing to stand on.
TEST(RandomJobInput, APassedInputBuildsItsTaskAndTheRefusedOnesWouldFail)
{
    // Checks that the values arrive in the task: the sub-range, the single layer, its three points
    // and the layer weight 2.5 on the first of them.
    const RandomJobInput good = GoodRandomInput();
    const std::unique_ptr<SubFieldTask> task = BuildSubFieldTask(good);
    EXPECT_EQ(task->Start().rows, 0);
    EXPECT_EQ(task->End().columns, 12);
    ASSERT_EQ(task->Layers().count, 1);
    EXPECT_EQ(task->Layers().items[0].points.count, 3);
    EXPECT_EQ(task->Layers().items[0].points.items[0].weight, 2.5f);

    RandomJobInput empty = good;
    // Start and end row are now both 15, an empty range. The build throws for it by itself,
    // without Check having been called.
    empty.start.rows = 15;
    EXPECT_THROW(BuildSubFieldTask(empty), TSRO::GRID::EInvalidSubrange);

    RandomJobInput none = good;
    none.layers.clear();
    SilentStageProgress progress;
    OwnedLevelLines lines;
    // Building and running stand in one expression, so the test requires that one of them throws
    // but does not fix which one or with what exception.
    EXPECT_ANY_THROW(RunRandomJob(*BuildSubFieldTask(none), none.z0, none.z1, progress, lines));
}

} // namespace
