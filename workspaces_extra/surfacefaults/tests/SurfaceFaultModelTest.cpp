/*
 * Exercises the path from a surface job's input to its finished mesh: the input is checked, a task
 * is built from grid, cell range, fault networks, settings and layers, and the fit then turns that
 * task into quads. The expected values pin how world coordinates, margins and template weights
 * arrive in the task, which inputs are refused and with which message, and what an aborted run
 * leaves behind. One small grid and one tilted plane of marks serve nearly all the tests, so
 * expected counts follow from 8 rows, 10 columns and the spacing of the marks. The job input tests
 * also share a ready input whose layers they reach by position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <variant>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "workspaces_extra/faultscene/FaultModel.h"
#include "workspaces_extra/surfacefaults/SurfaceFaultModel.h"

namespace {

using namespace SurfaceFaults;

// A grid of 10 x 8 cells of step 10 from (0, 0), Z 0 to 100.
KVG::TsroGridMetricHolder Grid()
{
    // The size is given as rows, then columns: 8 rows along y make 80 units and 10 columns along x
    // make 100.
    return KVG::TsroGridMetricHolder::Create({8, 10}, 10.0f, {0, 0, 0}, 100.0f, nullptr);
}

// Z marks on a regular lattice whose height depends on x alone, z = 20 + 0.5x, so it climbs from
// 20 at x = 0 to 70 at x = 100. A fit can therefore be compared with the formula at any vertex.
ZValueLayer Plane(float x0, float x1, float y0, float y1, float step)
{
    ZValueLayer layer;
    // Both ends are included: 0 to 100 by 10 gives 11 columns of marks, and 0 to 80 gives 9 rows.
    // The counts expected elsewhere rely on this, so the step should divide both spans evenly.
    for (float y = y0; y <= y1; y += step)
        for (float x = x0; x <= x1; x += step)
            layer.points.push_back(ZPoint{0, x, y, 20.0f + 0.5f * x, 0, 0.0f});
    return layer;
}

// Builds one task with a layer of each of four kinds and checks where every setting lands. The
// values are all distinct, so a swapped weight or margin shows up as a wrong number instead of
// passing by chance.
TEST(SurfaceTask, TheCellsTheMarginsLeaveCarryTheLayersInGridUnitsAndTheWeights)
{
    const KVG::TsroGridMetricHolder metric = Grid();
    std::vector<SurfaceZLayer> layers;
    layers.emplace_back(Plane(0, 100, 0, 80, 10));
    PointZLimitLayer limit;
    limit.points = {ZPoint{1, 55, 45, 30, 0, 0.0f}, ZPoint{2, 500, 45, 30, 0, 0.0f}}; // the second lies off the grid
    // The point's own flag is 0, so the flag of 1 expected in the task has to come from this layer
    // setting.
    limit.upper = 1;
    layers.emplace_back(limit);
    FloatingZLayer floating;
    floating.points = {ZPoint{1, 15, 15, 3, 0, 0.0f}};
    layers.emplace_back(floating);
    // A closed ring: each segment starts where the previous one ended, and the last returns to
    // (20, 20).
    const Segment square[] = {{20, 20, 60, 20}, {60, 20, 60, 60}, {60, 60, 20, 60}, {20, 60, 20, 20}};
    layers.emplace_back(std::in_place_type<AreaZLimit>, u"square limit set", square, 4, 0.0f, true);
    SurfaceSettings settings;
    settings.weights = FaultPanels::SurfaceTemplateWeights{2, 3, 4, 5, 6, 7, 8};
    settings.balance = 0.5f;
    settings.anisotropy[0] = 0.25f;
    // Margins: front 1, left 2, back 3, right 1.
    const CellRange range{1, 2, 8 - 3, 10 - 1};
    const auto task = BuildSurfaceTask(metric, range, {}, settings, layers);
    const TSRO::TsroSurface& s = task->Surface();
    // The low cell is the first one used and the high cell is one past the last: rows 1 to 4 and
    // columns 2 to 8 take part.
    EXPECT_EQ(s.cellLow.row, 1);
    EXPECT_EQ(s.cellLow.col, 2);
    EXPECT_EQ(s.cellHigh.row, 5);
    EXPECT_EQ(s.cellHigh.col, 9);
    // The box is counted in fine cell sides from the grid's corner, not from the range's: column 2
    // gives 2 sides where world units would give x = 20.
    EXPECT_EQ(s.box.minX, 2 * KVG::kFineCellSide);
    EXPECT_EQ(s.box.maxY, 5 * KVG::kFineCellSide);
    // The task shares the caller's grid object; it does not make a copy of it.
    EXPECT_EQ(s.metric.get(), metric.get());
    // Weights keep their declaration order, so the third value, 4, sits at index 2 and the
    // seventh, 8, at index 6.
    EXPECT_EQ(s.weights.w[2], 4.0f);
    EXPECT_EQ(s.weights.w[6], 8.0f);
    EXPECT_EQ(s.curvatureFactor, 0.5f);
    EXPECT_EQ(s.anisotropy.vx, 0.25f);
    // The test leaves the tolerance unset, so this pins the default that reaches the engine.
    EXPECT_EQ(s.tolerance, 0.001f);
    ASSERT_EQ(s.valueLayers.count, 1);
    // All 99 marks stay, even those outside the working cells, such as the one at (0, 0); the
    // margins narrow the cells but not this data.
    EXPECT_EQ(s.valueLayers.items[0].points.count, 11 * 9);
    ASSERT_EQ(s.limitPointLayers.count, 1);
    // Of the two points only (55, 45) remains, since x = 500 lies beyond the grid's 100.
    ASSERT_EQ(s.limitPointLayers.items[0].points.count, 1);
    EXPECT_EQ(s.limitPointLayers.items[0].points.items[0].flag, 1);
    EXPECT_EQ(s.relativeLayers.count, 1);
    ASSERT_EQ(s.limitAreas.count, 1);
    EXPECT_GT(s.limitAreas.items[0].triangles.count, 0);
    EXPECT_EQ(s.limitAreas.items[0].flag, 1);

    // The spacing estimate keeps the Z marks alone.
    const auto marks = BuildSurfaceTask(metric, range, {}, SurfaceSettings{}, layers, true);
    // The same layers are passed again, so the counts of zero below come from the final argument
    // and not from missing data.
    EXPECT_EQ(marks->Surface().valueLayers.count, 1);
    EXPECT_EQ(marks->Surface().limitPointLayers.count, 0);
    EXPECT_EQ(marks->Surface().limitAreas.count, 0);
    EXPECT_GT(MeanPointSpacing(*marks), 0.0f);
    // Without any marks the estimate is exactly 0, not an error or a value that is not a number.
    EXPECT_EQ(MeanPointSpacing(*BuildSurfaceTask(metric, range, {}, SurfaceSettings{}, {}, true)), 0.0f);
}

// The query and the builder must agree: each range that has a problem text also makes the builder
// throw.
TEST(SurfaceTask, ARangeTheGridCannotHoldIsRefused)
{
    const KVG::TsroGridMetricHolder metric = Grid();
    // In order: a column end past 10, a row end past 8, a negative first row, equal row bounds
    // that hold no row because the end is exclusive, and columns that run backwards from 6 to 5.
    const CellRange bad[] = {{0, 0, 8, 11}, {0, 0, 9, 10}, {-1, 0, 8, 10}, {3, 0, 3, 10}, {0, 6, 8, 5}};
    for (const CellRange& r : bad) {
        EXPECT_NE(RangeProblem(r, *metric), nullptr);
        EXPECT_THROW(BuildSurfaceTask(metric, r, {}, SurfaceSettings{}, {}), TSRO::GRID::EInvalidSubrange);
    }
    // Ends equal to the row and column counts are allowed, since they point one past the last
    // cell.
    EXPECT_EQ(RangeProblem({0, 0, 8, 10}, *metric), nullptr);
}

// Marks every 5 units give each cell dense data, so the fit has to reproduce the plane closely.
// The second half repeats the run with a fault and checks that the cut reaches both the unknowns
// and the mesh.
TEST(SurfaceFaultRun, TheFitOfAPlaneComesBackAsQuadsOnThePlaneAndAFaultCutsTheCells)
{
    const KVG::TsroGridMetricHolder metric = Grid();
    std::vector<SurfaceZLayer> layers;
    layers.emplace_back(Plane(0, 100, 0, 80, 5));
    SurfaceSettings settings;
    settings.weights = FaultPanels::SurfaceTemplateList::NewTemplateWeights;
    const CellRange whole{0, 0, 8, 10};
    SilentStageProgress progress;
    KVG::TsroQuadMesh mesh;
    RunSurfaceFault(*BuildSurfaceTask(metric, whole, {}, settings, layers), progress, mesh);
    // Each cell yields four quads, so 80 cells give 320.
    ASSERT_EQ(mesh.quads.count, 8 * 10 * 4);
    double worst = 0.0;
    for (int32_t i = 0; i < mesh.vertices.count; ++i) {
        const KVG::WorldPoint3F& v = mesh.vertices.items[i];
        // Vertices come back in world units: the plane's formula is applied to their x directly.
        // At x = 45, for example, z should be near 42.5.
        worst = std::max(worst, std::fabs(double(v.z) - (20.0 + 0.5 * v.x)));
    }
    EXPECT_LT(worst, 0.05);

    // A vertical fault across the grid at x = 45.
    FaultScenes::FaultSurface fault;
    // Five vertical segments at y = -10, 15, 40, 65 and 90, each from z = -10 to 110. They
    // overshoot the grid on every side, so the fault crosses it completely, and x = 45 passes
    // through the middle of the cells from 40 to 50.
    for (float y = -10; y <= 90; y += 25)
        fault.segments.push_back(KVG::FaultPointPair{{45, y, -10}, {45, y, 110}});
    KVG::FaultNetwork* built = FaultScenes::BuildEngineNetwork(metric, {fault});
    const KVG::FaultNetworkEntry network(built, metric.get());
    // The entry holds a reference of its own, so the builder's can be given up here while the
    // network is still needed for the run below.
    KVG::FaultNetwork::Release(built);
    const auto cut = BuildSurfaceTask(metric, whole, {0, 1, &network}, settings, layers);
    EXPECT_GT(cut->Surface().CoefficientCount(), 12 * 10);
    KVG::TsroQuadMesh cutMesh;
    RunSurfaceFault(*cut, progress, cutMesh);
    // The number of quads along a cut is not fixed here, only that some come out.
    EXPECT_GT(cutMesh.quads.count, 0);
}

// A user who presses "Прервать" at the first report.
class StopAtOnce final : public StageProgress {
public:
    // Always due, so the first time the fit asks it goes on to report.
    bool IsDue() override { return true; }
    // Returning true asks the run to stop; the count lets the test prove that the question was put
    // at all.
    bool Report(double) override
    {
        ++reports;
        return true;
    }
    uint32_t Interval() override { return 0; }
    int reports = 0;
};

// A full silent run comes first so that there is a result to lose; the aborted run is then given
// the same mesh.
TEST(SurfaceFaultRun, AStopAskedIsHeardAndLeavesTheResultAsItWas)
{
    const KVG::TsroGridMetricHolder metric = Grid();
    std::vector<SurfaceZLayer> layers;
    layers.emplace_back(Plane(0, 100, 0, 80, 10));
    const auto task = BuildSurfaceTask(metric, {0, 0, 8, 10}, {}, SurfaceSettings{}, layers);
    KVG::TsroQuadMesh mesh;
    SilentStageProgress silent;
    RunSurfaceFault(*task, silent, mesh);
    // Kept only for comparison: an unchanged address shows that the old quads were not rebuilt
    // with an equal count.
    const KVG::MeshQuad* kept = mesh.quads.items;
    ASSERT_EQ(mesh.quads.count, 8 * 10 * 4);
    StopAtOnce stop;
    // The stop surfaces as an exception, so a caller has to catch it and can go on using the
    // earlier mesh.
    EXPECT_THROW(RunSurfaceFault(*task, stop, mesh), GTSR::Exeptions::EAborted);
    EXPECT_GT(stop.reports, 0);
    EXPECT_EQ(mesh.quads.count, 8 * 10 * 4);
    EXPECT_EQ(mesh.quads.items, kept);
}

// An input the fit takes: the whole grid of Grid(), distinct template
// weights, and a Z-mark plane, a point limit, a floating layer with a
// flagged point and an area limit.
SurfaceJobInput GoodSurfaceInput()
{
    // The order of the layers is part of the contract with the tests: 0 marks, 1 point limit, 2
    // floating, 3 area. They fetch each by index and type, and std::get throws if the order
    // changes.
    SurfaceJobInput in;
    in.metric = Grid();
    in.range = CellRange{0, 0, 8, 10};
    in.settings.weights = FaultPanels::SurfaceTemplateWeights{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
    in.settings.balance = 0.75f;
    in.settings.anisotropy[0] = 0.25f;
    in.settings.tolerance = 0.002f;
    // A step of 20 gives 6 by 5 marks, 30 in all, so the case that spoils the mark at index 3 has
    // one to spoil.
    in.layers.emplace_back(Plane(0, 100, 0, 80, 20));
    PointZLimitLayer limit;
    limit.points = {ZPoint{1, 55, 45, 30, 0, 0.0f}};
    in.layers.emplace_back(limit);
    FloatingZLayer floating;
    floating.weight = 2.0f;
    // The flag is set, which is what brings the point's own weight of 0.125 under the check.
    floating.points = {ZPoint{1, 15, 15, 3, 1, 0.125f}};
    in.layers.emplace_back(floating);
    const Segment square[] = {{20, 20, 60, 20}, {60, 20, 60, 60}, {60, 60, 20, 60}, {20, 60, 20, 20}};
    in.layers.emplace_back(std::in_place_type<AreaZLimit>, u"square limit set", square, 4, 40.0f, true);
    return in;
}

// Each row changes one thing in a good input and names the message expected, with an empty text
// meaning accepted. Rows mostly come in pairs around a limit: a first row of 7 leaves one row
// before the end at 8, while 8 leaves none.
TEST(SurfaceJobInput, TheCheckRefusesWhatTheFitCannotTakeOnEitherSideOfEachLimit)
{
    constexpr char16_t kRange[] = u"Отступы рабочей подобласти не оставляют ячеек сетки.";
    constexpr char16_t kTemplate[] = u"Веса шаблона поверхности должны быть неотрицательными числами.";
    constexpr char16_t kShape[] = u"Баланс и анизотропия поверхности должны быть конечными числами.";
    constexpr char16_t kTolerance[] = u"Точность расчёта должна быть положительным числом.";
    constexpr char16_t kLayerWeight[] = u"Вес слоя должен быть неотрицательным числом.";
    constexpr char16_t kPoint[] = u"Координаты и значения точек слоя должны быть конечными числами.";
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The negative number closest to zero, so the weight cases test the limit at 0 itself: 0
    // passes and the next value down fails.
    const float below = -std::numeric_limits<float>::denorm_min();
    // These return references into the input being changed, so a case edits the layer in place and
    // not a copy.
    const auto marks = [](SurfaceJobInput& in) -> ZValueLayer& { return std::get<ZValueLayer>(in.layers[0]); };
    const auto floating = [](SurfaceJobInput& in) -> FloatingZLayer& { return std::get<FloatingZLayer>(in.layers[2]); };
    struct Case {
        const char* what;
        std::function<void(SurfaceJobInput&)> change;
        const char16_t* message;
    };
    const Case cases[] = {
        {"as built", [](SurfaceJobInput&) {}, u""},
        {"no grid", [](SurfaceJobInput& in) { in.metric = {}; }, kRange},
        {"one row", [](SurfaceJobInput& in) { in.range.firstRow = 7; }, u""},
        {"no row", [](SurfaceJobInput& in) { in.range.firstRow = 8; }, kRange},
        {"last column", [](SurfaceJobInput& in) { in.range.columnEnd = 10; }, u""},
        {"past the columns", [](SurfaceJobInput& in) { in.range.columnEnd = 11; }, kRange},
        {"trend weight 0", [](SurfaceJobInput& in) { in.settings.weights.trend = 0.0f; }, u""},
        {"trend weight below 0", [=](SurfaceJobInput& in) { in.settings.weights.trend = below; }, kTemplate},
        {"amplitude weight infinite", [=](SurfaceJobInput& in) { in.settings.weights.faultAmplitude = inf; },
         kTemplate},
        {"curvature weight no number", [=](SurfaceJobInput& in) { in.settings.weights.curvature = nan; }, kTemplate},
        {"balance below 0", [](SurfaceJobInput& in) { in.settings.balance = -2.0f; }, u""},
        {"balance no number", [=](SurfaceJobInput& in) { in.settings.balance = nan; }, kShape},
        {"anisotropy infinite", [=](SurfaceJobInput& in) { in.settings.anisotropy[1] = -inf; }, kShape},
        {"tolerance smallest", [](SurfaceJobInput& in) {
             // The smallest positive float still passes while 0 fails, so the tolerance must be
             // strictly above zero, unlike the weights.
             in.settings.tolerance = std::numeric_limits<float>::denorm_min();
         },
         u""},
        {"tolerance 0", [](SurfaceJobInput& in) { in.settings.tolerance = 0.0f; }, kTolerance},
        {"tolerance infinite", [=](SurfaceJobInput& in) { in.settings.tolerance = inf; }, kTolerance},
        {"marks weight 0", [=](SurfaceJobInput& in) { marks(in).weight = 0.0f; }, u""},
        {"marks weight below 0", [=](SurfaceJobInput& in) { marks(in).weight = below; }, kLayerWeight},
        {"floating weight no number", [=](SurfaceJobInput& in) { floating(in).weight = nan; }, kLayerWeight},
        {"flagged point weight below 0", [=](SurfaceJobInput& in) { floating(in).points[0].weight = below; },
         kLayerWeight},
        {"unflagged point weight below 0",
         [=](SurfaceJobInput& in) {
             // With the flag cleared the point's weight is not looked at, so even -1 is accepted.
             floating(in).points[0].flag = 0;
             floating(in).points[0].weight = -1.0f;
         },
         u""},
        {"mark value no number", [=](SurfaceJobInput& in) { marks(in).points[3].z = nan; }, kPoint},
        {"limit point infinite",
         [=](SurfaceJobInput& in) { std::get<PointZLimitLayer>(in.layers[1]).points[0].y = inf; }, kPoint},
        {"area value no number",
         [=](SurfaceJobInput& in) {
             // The whole layer is replaced by one with finite corners, which leaves its value as
             // the sole cause of the refusal. That value shares the message used for points.
             const Segment edge[] = {{20, 20, 60, 20}, {60, 20, 20, 20}};
             in.layers[3].emplace<AreaZLimit>(u"a", edge, 2, nan, false);
         },
         kPoint},
        {"area corner infinite",
         [=](SurfaceJobInput& in) {
             // Here the value is a valid 40 and the corner shared by both segments is infinite.
             const Segment edge[] = {{20, 20, inf, 20}, {inf, 20, 20, 20}};
             in.layers[3].emplace<AreaZLimit>(u"a", edge, 2, 40.0f, false);
         },
         kPoint},
    };
    for (const Case& c : cases) {
        // Rebuilt for every case so that no change carries over into the next.
        SurfaceJobInput in = GoodSurfaceInput();
        c.change(in);
        EXPECT_EQ(in.Check(), std::u16string(c.message)) << c.what;
    }
}

// What the check lets through builds its task with the networks it holds;
// the cells it refuses are the ones the builder would throw for.
TEST(SurfaceJobInput, APassedInputBuildsItsTaskAndTheRefusedOnesWouldFail)
{
    SurfaceJobInput good = GoodSurfaceInput();
    FaultScenes::FaultSurface fault;
    for (float y = -10; y <= 90; y += 25)
        fault.segments.push_back(KVG::FaultPointPair{{45, y, -10}, {45, y, 110}});
    KVG::FaultNetwork* built = FaultScenes::BuildEngineNetwork(good.metric, {fault});
    // The entry is made from the raw network and the same grid the input holds; it takes its own
    // reference, which is why the builder's is released straight after.
    good.networks.emplace_back(built, good.metric.get());
    KVG::FaultNetwork::Release(built);
    ASSERT_EQ(good.Check(), u"");
    // This form takes range, networks, settings and layers from the input itself, so whatever
    // passed the check is what gets built.
    const auto task = BuildSurfaceTask(good);
    EXPECT_GT(task->Surface().CoefficientCount(), 12 * 10);
    EXPECT_EQ(task->Surface().weights.w[6], 6.5f);

    SurfaceJobInput empty = GoodSurfaceInput();
    // Equals the row end of 8, so no row is left.
    empty.range.firstRow = 8;
    EXPECT_THROW(BuildSurfaceTask(empty), TSRO::GRID::EInvalidSubrange);

    // Without data the fit stands on its smoothing alone: a flat surface,
    // which the check lets through.
    SurfaceJobInput none = GoodSurfaceInput();
    none.layers.clear();
    EXPECT_EQ(none.Check(), u"");
    SilentStageProgress progress;
    KVG::TsroQuadMesh mesh;
    RunSurfaceFault(*BuildSurfaceTask(none), progress, mesh);
    ASSERT_EQ(mesh.quads.count, 8 * 10 * 4);
    // The height is exactly 0, not merely close to it. The assertion stops at the first vertex
    // that differs, and its index is printed.
    for (int32_t i = 0; i < mesh.vertices.count; ++i)
        ASSERT_EQ(mesh.vertices.items[i].z, 0.0f) << i;
}

// The job's copies of the layers count their references apart from the
// window's: the original's count is what it was, each copy's reference has a
// block of its own with the same text, and the rest of the layers are equal.
TEST(SurfaceJobInput, TheJobsLayersCountTheirReferencesApartFromTheWindows)
{
    // A separate set of layers stands in for the window's, so its reference counts can be watched
    // while copies are made.
    std::vector<SurfaceZLayer> layers = GoodSurfaceInput().layers;
    FloatingZLayer& floating = std::get<FloatingZLayer>(layers[2]);
    floating.reference = KVS::SharedString(u"Кровля");
    // A second holder brings the count to 2; had the copying shared the block, the count would
    // rise to 3.
    const KVS::SharedString held = floating.reference;
    ASSERT_EQ(floating.reference.RefCount(), 2);
    const std::vector<SurfaceZLayer> copies = JobLayersOf(layers);
    EXPECT_EQ(floating.reference.RefCount(), 2);
    const FloatingZLayer& copy = std::get<FloatingZLayer>(copies[2]);
    EXPECT_EQ(copy.reference.RefCount(), 1);
    // Compares addresses, not characters: the text must live in another block, and the next line
    // checks that it reads the same.
    EXPECT_NE(copy.reference.Text(), floating.reference.Text());
    EXPECT_EQ(std::u16string(copy.reference.Text()), u"Кровля");
    EXPECT_EQ(copy.weight, 2.0f);
    ASSERT_EQ(copy.points.size(), 1u);
    EXPECT_EQ(copy.points[0].weight, 0.125f);
    ASSERT_EQ(copies.size(), layers.size());
    EXPECT_EQ(std::get<ZValueLayer>(copies[0]).points.size(), std::get<ZValueLayer>(layers[0]).points.size());
    EXPECT_EQ(std::get<AreaZLimit>(copies[3]).Value(), 40.0f);
    // A layer without a reference keeps the static empty one.
    floating.reference = KVS::SharedString();
    // The copy must use the shared empty string and not allocate a block for nothing.
    EXPECT_TRUE(std::get<FloatingZLayer>(JobLayersOf(layers)[2]).reference.IsStaticEmpty());
}

} // namespace
