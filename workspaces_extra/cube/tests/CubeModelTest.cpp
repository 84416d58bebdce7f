// The cube workspace's arithmetic without its windows: the surface weights,
// the job input and its refusals, the engine's input over it, and a
// calculation of a faulted box with one value layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "jobs/tests/BarPositions.h"
#include "project/TemplateStore.h"
#include "workspaces_extra/cube/CubeModel.h"

using namespace Cube;

namespace {

// The middle weight b is built in one of two ways. Without a template it is w times the multiplier
// times the step, beside a fixed a = 1 and c = 4; with one it is the template's middle weight
// times w, and a and c pass through unscaled.
TEST(CubeSurfaceWeights, TemplateOrGridStep)
{
    // b = 1 * 2 * 1 = 2.
    const SurfaceWeights none = SurfaceWeightsOf(nullptr, 1.0f, 2, 1.0f);
    EXPECT_EQ(none.a, 1.0f);
    EXPECT_EQ(none.b, 2.0f);
    EXPECT_EQ(none.c, 4.0f);
    // Three different factors show that each one enters: b = 0.5 * 4 * 2.5 = 5.
    const SurfaceWeights scaled = SurfaceWeightsOf(nullptr, 0.5f, 4, 2.5f);
    EXPECT_EQ(scaled.b, 5.0f);
    const SurfaceTemplateWeights t{3.0f, 7.0f, 11.0f};
    // The same multiplier and step as above now have no effect: b = 0.5 * 7 = 3.5, not 5.
    const SurfaceWeights chosen = SurfaceWeightsOf(&t, 0.5f, 4, 2.5f);
    EXPECT_EQ(chosen.a, 3.0f);
    EXPECT_EQ(chosen.b, 3.5f);
    EXPECT_EQ(chosen.c, 11.0f);
}

// A box of 10 x 10 square cells, each 10 wide, with z from 0 to 50. The limits and expected values
// of the tests below are worked out from these numbers, so a change here shifts them too.
CubeDomain Box10()
{
    CubeDomain d;
    d.columns = 10;
    d.rows = 10;
    d.x0 = 0.0f;
    d.y0 = 0.0f;
    d.x1 = 100.0f;
    d.y1 = 100.0f;
    d.z0 = 0.0f;
    d.z1 = 50.0f;
    return d;
}

// A vertical fault across the box at x = 47, inside a sub-cell.
InclinedFault OneFault(float weight)
{
    InclinedFault f;
    f.name = u"f";
    f.panels = {FaultQuad{{47.0f, 0.0f}, {47.0f, 0.0f}, {47.0f, 100.0f}, {47.0f, 100.0f}}};
    f.weight = weight;
    return f;
}

// The return converts the record through ZLayerRef's implicit constructor, which makes it the
// variant's alternative 1, the kind kValueLayer.
ZLayerRef Values(std::u16string name, std::vector<Cube::ValuePoint> points, float weight = 1.0f, bool exact = false)
{
    ValueLayerData l;
    l.name = std::move(name);
    l.points = std::move(points);
    l.weight = weight;
    l.exact = exact;
    return l;
}

ZLayerRef Floating(std::u16string name, std::vector<Cube::ValuePoint> points, float weight)
{
    FloatingValueLayer l;
    l.name = std::move(name);
    l.points = std::move(points);
    l.weight = weight;
    return l;
}

// A limit of NAN in a point stands for a side without a limit; the layer has no weight to set.
ZLayerRef Limits(std::u16string name, std::vector<LimitPoint> limits)
{
    PointLimitLayer l;
    l.name = std::move(name);
    l.limits = std::move(limits);
    return l;
}

TEST(CubeJobInput, TakesTheBoxFaultsLayersAndWeights)
{
    const CubeDomain d = Box10();
    // Unequal fault weights, and value layers of two points and one, so that a swapped order or a
    // mixed-up layer shows in the checks below.
    const std::vector<InclinedFault> faults{OneFault(0.0f), OneFault(2.5f)};
    const std::vector<ZLayerRef> layers{Values(u"a", {{1, 2, 3}, {4, 5, 6}}), Values(u"b", {{7, 8, 9}})};
    CubeSettings s;
    s.transformWeight = 0.25f;
    s.fixBorders = 1;
    s.surfaceWeight = 0.5f;
    s.multiplier = 4;
    s.anisotropyStrength = 2.0f;
    // At 90 degrees the pair (strength * sine, strength * cosine) is (2, 0). The cosine of a
    // rounded right angle need not be exactly 0, hence the tolerance in the checks of the pair.
    s.anisotropyAngle = 90.0f;
    const CubeJobInput in = BuildCubeJobInput(d, faults, layers, s, nullptr);
    EXPECT_EQ(in.rows, 10);
    EXPECT_EQ(in.columns, 10);
    // Entries 2 and 5 of the box are its lower and upper z.
    EXPECT_EQ(in.box[2], 0.0f);
    EXPECT_EQ(in.box[5], 50.0f);
    for (float w : in.weights)
        EXPECT_EQ(w, 1.0f);
    EXPECT_EQ(in.transformWeight, 0.25f);
    EXPECT_EQ(in.fixBorders, 1);
    ASSERT_EQ(in.faults.size(), 2u);
    EXPECT_EQ(in.faultWeights, (std::vector<float>{0.0f, 2.5f}));
    // 100 / 10 columns = 10, the step that also enters surface.b below: 0.5 * 4 * 10 = 20.
    EXPECT_EQ(in.gridStep, 10.0f);
    ASSERT_EQ(in.valueLayers.size(), 2u);
    EXPECT_EQ(in.valueLayers[1][0].value, 9.0f);
    // Without a grid of its own the job works over the whole box, so the ends equal the row and
    // column counts; they are one past the last index.
    EXPECT_EQ(in.rowEnd, 10);
    EXPECT_EQ(in.columnEnd, 10);
    EXPECT_EQ(in.surface.b, 0.5f * 4 * 10.0f);
    EXPECT_NEAR(in.anisotropy[0], 2.0f, 1e-6);
    EXPECT_NEAR(in.anisotropy[1], 0.0f, 1e-6);
    EXPECT_EQ(in.multiplier, 4);

    // The view is what the engine reads. It takes the layers as counted arrays and the surface
    // weights one place further on: a at index 1, c at index 3.
    SurfaceInputView view;
    MakeSurfaceInput(in, view);
    EXPECT_EQ(view.in.settings.faultLines.count, 2);
    EXPECT_EQ(view.in.settings.curlDivFactor, 0.25f);
    EXPECT_EQ(view.in.settings.noGradient, 1);
    EXPECT_EQ(view.in.faultWeights.count, 2);
    ASSERT_EQ(view.in.valueLayers.count, 2);
    EXPECT_EQ(view.in.valueLayers.items[0].count, 2);
    EXPECT_EQ(view.in.valueLayers.items[0].items[1].z, 6.0f);
    EXPECT_EQ(view.in.weights[1], 1.0f);
    EXPECT_EQ(view.in.weights[3], 4.0f);
    EXPECT_EQ(view.in.highCorner.row, 10);

    // One stick a point, in layer order: two of layer a, then the one of layer b at x = 7, which
    // reaches from 0, the bottom of this box, up to its value 9.
    const std::vector<ValueStick> sticks = ValueSticksOf(in);
    ASSERT_EQ(sticks.size(), 3u);
    EXPECT_EQ(sticks[2].x0, 7.0f);
    EXPECT_EQ(sticks[2].z0, 0.0f);
    EXPECT_EQ(sticks[2].z1, 9.0f);
}

// An input the fit takes: the 10 x 10 box over 0..100 x 0..100 x 0..50 on
// a 20 x 40 grid of its own with margins, a fault, and one layer of each
// kind with distinct weights.
CubeJobInput GoodCubeInput()
{
    // Cells come out square: (90 - 10) / 40 = 2 and (35 + 5) / 20 = 2. The margins leave rows 3 up
    // to 16 and columns 1 up to 38, both ends excluded.
    Box3D::GridDomain g;
    g.columns = 40;
    g.rows = 20;
    g.x0 = 10;
    g.y0 = -5;
    g.x1 = 90;
    g.y1 = 35;
    g.multiplier = 4;
    g.marginLeft = 1;
    g.marginRight = 2;
    g.marginFront = 3;
    g.marginBack = 4;
    g.angle = 30;
    CubeSettings s;
    s.gridInertia = 0.5f;
    s.maxResidual = 0.01f;
    s.transformWeight = 0.25f;
    // The name is set although no template weights are passed below; it is there for the length
    // check.
    s.templateName = u"гладкий";
    NamedPolyline area;
    area.name = u"a";
    // The ring closes by itself from its last corner to its first, so the first is not repeated.
    area.rings = {Ring{{10, 10}, {60, 10}, {60, 60}}};
    area.value = 20.0f;
    // The first two value points sit on opposite corners of the box, at its lowest and highest z,
    // so the unchanged input already shows that the edges belong to the box. The third point,
    // inside it, is the one the refusal cases move.
    return BuildCubeJobInput(Box10(), g, {OneFault(0.5f)},
                             {Values(u"v", {{0, 0, 0}, {100, 100, 50}, {5, 7, 9}}, 1.5f),
                              Floating(u"f", {{50, 50, 25}}, 0.75f), Limits(u"l", {{5, 5, NAN, 40}, {6, 6, 1, NAN}}), area},
                             s, nullptr);
}

// Each case changes one good input in a single respect and names the refusal expected, or none.
// Neighbouring cases sit just on and just past a limit, so a comparison that turns from strict to
// inclusive, or back, fails here.
TEST(CubeJobInput, TheCheckRefusesWhatTheFitCannotTakeOnEitherSideOfEachLimit)
{
    // The messages are compared in full, so a reworded refusal in the check has to be reworded
    // here as well.
    constexpr char16_t kGeneration[] = u"Веса генерации сетки должны быть неотрицательными числами.";
    constexpr char16_t kCells[] = u"Число ячеек куба должно быть не меньше 1.";
    constexpr char16_t kBox[] = u"Начало каждой области куба должно быть меньше ее конца.";
    constexpr char16_t kMultiplier[] = u"Множитель сетки должен делить 7680.";
    constexpr char16_t kLayerWeight[] = u"Вес слоя должен быть неотрицательным числом.";
    constexpr char16_t kOutside[] = u"Точка слоя значений лежит вне куба.";
    constexpr char16_t kOffRange[] = u"Значение точки слоя лежит вне диапазона Z куба.";
    constexpr char16_t kGrid[] = u"Сетка должна иметь ячейки и области с началом меньше конца.";
    constexpr char16_t kMargins[] = u"Отступы рабочей подобласти не оставляют ячеек.";
    constexpr char16_t kResidual[] = u"Максимальная невязка должна быть положительным числом.";
    constexpr char16_t kSurface[] = u"Вес и анизотропия поверхности должны быть конечными числами.";
    constexpr char16_t kTransform[] = u"Вес трансформации должен быть неотрицательным числом.";
    constexpr char16_t kTemplate[] = u"Имя шаблона длиннее 64 символов.";
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The negative number closest to zero. Weights of exactly 0 are accepted, so this pins the
    // limit at 0 itself, with no tolerance below it.
    const float below = -std::numeric_limits<float>::denorm_min();
    struct Case {
        const char* what;
        // The change works on the input after it was built, so it reaches values the builder would
        // otherwise derive, such as the row end.
        std::function<void(CubeJobInput&)> change;
        const char16_t* message;
    };
    // Some rows also fix the order of the checks. No rows at all would break the margins too, yet
    // the grid's message comes first; a flat box leaves the values above its top, yet the box is
    // named. A residual of NaN is refused among the generation weights, one of 0 by its own
    // message. NaN compares false with everything, so range tests must be written to refuse it,
    // except in point limits, where it means no limit. For the multiplier, 7680 = 7 * 1097 + 1, so
    // 7 is refused.
    const Case cases[] = {
        {"as built", [](CubeJobInput&) {}, u""},
        {"generation weight no number", [=](CubeJobInput& in) { in.generation.curveInertia = nan; }, kGeneration},
        {"residual no number", [=](CubeJobInput& in) { in.generation.maxResidual = nan; }, kGeneration},
        {"one column", [](CubeJobInput& in) { in.columns = 1; }, u""},
        {"no column", [](CubeJobInput& in) { in.columns = 0; }, kCells},
        {"flat box", [](CubeJobInput& in) { in.box[5] = in.box[2]; }, kBox},
        {"multiplier 1", [](CubeJobInput& in) { in.multiplier = 1; }, u""},
        {"multiplier 0", [](CubeJobInput& in) { in.multiplier = 0; }, kMultiplier},
        {"multiplier 7680", [](CubeJobInput& in) { in.multiplier = 7680; }, u""},
        {"multiplier 7681", [](CubeJobInput& in) { in.multiplier = 7681; }, kMultiplier},
        {"multiplier 7", [](CubeJobInput& in) { in.multiplier = 7; }, kMultiplier},
        {"value weight 0", [](CubeJobInput& in) { in.valueWeights[0] = 0.0f; }, u""},
        {"value weight below 0", [=](CubeJobInput& in) { in.valueWeights[0] = below; }, kLayerWeight},
        {"floating weight infinite", [=](CubeJobInput& in) { in.floatingWeights[0] = inf; }, kLayerWeight},
        {"value point on the far edge", [](CubeJobInput& in) { in.valueLayers[0][2].x = 100.0f; }, u""},
        {"value point past the edge", [](CubeJobInput& in) { in.valueLayers[0][2].x = 100.01f; }, kOutside},
        {"value at the top", [](CubeJobInput& in) { in.valueLayers[0][2].value = 50.0f; }, u""},
        {"value over the top", [](CubeJobInput& in) { in.valueLayers[0][2].value = 50.01f; }, kOffRange},
        {"value no number", [=](CubeJobInput& in) { in.valueLayers[0][2].value = nan; }, kOffRange},
        {"floating point outside", [](CubeJobInput& in) { in.floatingLayers[0][0].y = -0.01f; }, kOutside},
        {"limit below the bottom", [](CubeJobInput& in) { in.limitLayers[0][1].minimum = -0.01f; }, kOffRange},
        {"limit at the bottom", [](CubeJobInput& in) { in.limitLayers[0][1].minimum = 0.0f; }, u""},
        {"limit point outside", [](CubeJobInput& in) { in.limitLayers[0][0].x = 101.0f; }, kOutside},
        {"area corner outside", [](CubeJobInput& in) { in.areaLimits[0].rings[0][1].x = 100.5f; }, kOutside},
        {"area limit over the top", [](CubeJobInput& in) { in.areaLimits[0].limit = 51.0f; }, kOffRange},
        {"grid of one row", [](CubeJobInput& in) {
             // The working rows have to shrink with the grid: the 3 to 16 of the good input would
             // lie past a single row and bring the margins' refusal instead.
             in.gridRows = 1;
             in.firstRow = 0;
             in.rowEnd = 1;
         },
         u""},
        {"grid without rows", [](CubeJobInput& in) { in.gridRows = 0; }, kGrid},
        {"grid turn infinite", [=](CubeJobInput& in) { in.gridAngle = inf; }, kGrid},
        {"margins leave one column", [](CubeJobInput& in) { in.firstColumn = in.columnEnd - 1; }, u""},
        {"margins leave no column", [](CubeJobInput& in) { in.firstColumn = in.columnEnd; }, kMargins},
        {"end past the grid", [](CubeJobInput& in) { in.rowEnd = in.gridRows + 1; }, kMargins},
        {"generation weight 0", [](CubeJobInput& in) { in.generation.lineCurvature = 0.0f; }, u""},
        {"generation weight below 0", [=](CubeJobInput& in) { in.generation.gridInertia = below; }, kGeneration},
        {"residual smallest", [](CubeJobInput& in) {
             // The smallest positive float passes and 0 does not, so the residual has to be
             // strictly above 0.
             in.generation.maxResidual = std::numeric_limits<float>::denorm_min();
         },
         u""},
        {"residual 0", [](CubeJobInput& in) { in.generation.maxResidual = 0.0f; }, kResidual},
        {"surface weight no number", [=](CubeJobInput& in) { in.w = nan; }, kSurface},
        {"anisotropy infinite", [=](CubeJobInput& in) { in.anisotropy[1] = inf; }, kSurface},
        {"transform weight 0", [](CubeJobInput& in) { in.transformWeight = 0.0f; }, u""},
        {"transform weight below 0", [=](CubeJobInput& in) { in.transformWeight = below; }, kTransform},
        {"transform weight no number", [=](CubeJobInput& in) { in.transformWeight = nan; }, kTransform},
        {"template name of 64", [](CubeJobInput& in) { in.templateName.assign(64, u'ш'); }, u""},
        {"template name of 65", [](CubeJobInput& in) { in.templateName.assign(65, u'ш'); }, kTemplate},
    };
    for (const Case& c : cases) {
        // A fresh input for each case, since the change alters it in place; reusing one would
        // carry earlier refusals into later cases.
        CubeJobInput in = GoodCubeInput();
        c.change(in);
        // An empty string means the input is accepted. Wrapping the expected message makes this a
        // comparison of characters rather than of pointers.
        EXPECT_EQ(in.Check(), std::u16string(c.message)) << c.what;
    }
}

// The input keeps what its check reads as the panels gave it: the
// generation weights unsquared, and the template's name.
TEST(CubeJobInput, TheCheckedValuesAreThePanelsOwn)
{
    CubeSettings s;
    // The fit's tolerance is the square, (-0.5)^2 = 0.25, which looks like a valid positive
    // number. The sign is lost there, so the check can refuse this only from the value kept beside
    // it.
    s.maxResidual = -0.5f;
    s.templateName = u"жёсткий";
    const CubeJobInput in = BuildCubeJobInput(Box10(), {}, {}, s, nullptr);
    EXPECT_EQ(in.generation.maxResidual, -0.5f);
    EXPECT_FLOAT_EQ(in.relaxTolerance, 0.25f);
    EXPECT_EQ(in.templateName, u"жёсткий");
    EXPECT_EQ(in.Check(), u"Максимальная невязка должна быть положительным числом.");
}

// The fit reports over the whole bar of the job's dialog.
TEST(CubeRun, TheFitReportsAcrossTheBar)
{
    // One point at the centre of each cell. The values jump from 20 at x = 45 to 30 at x = 55, so
    // the step in the data lies where the fault at x = 47 lets the surface break.
    std::vector<Cube::ValuePoint> points;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            points.push_back(Cube::ValuePoint{5.0f + 10 * i, 5.0f + 10 * j, i < 5 ? 20.0f : 30.0f});
    const CubeJobInput in = BuildCubeJobInput(Box10(), {OneFault(1.0f)}, {Values(u"v", points)}, CubeSettings{}, nullptr);
    // The recorder gathers the bar positions during the run; they are judged once it has finished.
    RecordingBarProgress progress;
    CubeResults out;
    RunCube(in, progress, out);
    ExpectAcrossTheBar(progress.positions);
}

// The surface is held to loose bounds rather than exact heights, while the counts and the grouping
// of the cut cells are checked strictly.
TEST(CubeRun, AFaultedBoxGivesItsMeshTracesAndSticks)
{
    std::vector<Cube::ValuePoint> points;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            points.push_back(Cube::ValuePoint{5.0f + 10 * i, 5.0f + 10 * j, i < 5 ? 20.0f : 30.0f});
    const CubeJobInput in = BuildCubeJobInput(Box10(), {OneFault(1.0f)}, {Values(u"v", points)}, CubeSettings{}, nullptr);
    SilentStageProgress progress;
    CubeResults out;
    RunCube(in, progress, out);
    ASSERT_EQ(out.space.traces.size(), 1u);
    // A lattice has one more row of nodes than rows of sub-cells, hence the + 1.
    EXPECT_EQ(out.space.bottom.rows, 10 * Box3D::kGridRefinement + 1);
    EXPECT_EQ(out.sticks.size(), points.size());
    // Two triangles a sub-cell at least, more where the fault cuts.
    EXPECT_GT(out.mesh.size(), size_t(10 * 10 * 2 * 2 * 2));
    // The bounds start far outside the box and inverted, so the first vertex replaces both. An
    // empty mesh would leave them so and fail the checks after the loop.
    double lo = 1e9, hi = -1e9;
    for (const auto& t : out.mesh)
        for (const auto& v : t.v) {
            lo = std::min(lo, double(v.z));
            hi = std::max(hi, double(v.z));
            // The bounds alone would miss a NaN: std::min and std::max keep their first argument
            // when the second is NaN, so it has to be caught here.
            ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        }
    // The surface keeps near the two levels on either side of the fault.
    EXPECT_GT(lo, 15.0);
    // The levels are 20 and 30, and each may be overshot by less than 5.
    EXPECT_LT(hi, 35.0);
    // Half the jump of 10 has to survive; a surface smoothed flat to about 25 would pass both
    // bounds above and fail here.
    EXPECT_GT(hi - lo, 5.0);
    // The cut cells along the fault, one group of world triangles each, the
    // groups in order over all the triangles, inside the box.
    ASSERT_FALSE(out.cutCellGroups.empty());
    // The groups are half-open ranges of triangle indices, none empty, each starting where the
    // last one ended. Over 7 triangles (0, 3), (3, 7) passes; (0, 3), (4, 7) leaves triangle 3
    // without a group and fails.
    int32_t end = 0;
    for (const KVS::IntPair& g : out.cutCellGroups) {
        EXPECT_EQ(g.first, end);
        EXPECT_GT(g.second, g.first);
        end = g.second;
    }
    // Without this, triangles after the last group would go unnoticed.
    EXPECT_EQ(size_t(end), out.cutCellTriangles.size());
    for (const auto& t : out.cutCellTriangles)
        for (const float c : {t.x0, t.y0, t.x1, t.y1, t.x2, t.y2}) {
            // One pair of bounds serves x and y alike because the box is 100 wide both ways.
            EXPECT_GE(c, 0.0f);
            EXPECT_LE(c, 100.0f);
        }
}

// The input goes to the run without a call of Check here, so this covers a caller who skips it:
// the run itself has to throw, and leave the results empty rather than half filled.
TEST(CubeRun, AnEmptyBoxFailsInTheEngine)
{
    CubeDomain d = Box10();
    // The box keeps its cells and its area and loses only its height.
    d.z1 = d.z0;
    const CubeJobInput in = BuildCubeJobInput(d, {}, {}, CubeSettings{}, nullptr);
    SilentStageProgress progress;
    CubeResults out;
    EXPECT_ANY_THROW(RunCube(in, progress, out));
    EXPECT_TRUE(out.Empty());
}

} // namespace

namespace {

// One point at the centre of each cell of Box10, at x and y = 5, 15, ..., 95, so a level surface
// has data over the whole box.
std::vector<Cube::ValuePoint> Level(float z)
{
    std::vector<Cube::ValuePoint> points;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            points.push_back(Cube::ValuePoint{5.0f + 10 * i, 5.0f + 10 * j, z});
    return points;
}

} // namespace

TEST(CubeJobInput, EachLayerKindReachesTheEngineWithItsWeightFlagsAndLimits)
{
    ZLayerRef values = Values(u"v", {{1, 2, 3}}, 2.0f, true);
    ZLayerRef floating = Floating(u"f", {{4, 5, 6}, {7, 8, 9}}, 0.5f);
    ZLayerRef limits = Limits(u"l", {{5, 5, NAN, 40}, {6, 6, 10, 20}});
    // The layers are given in another order than their kinds, floating first, so each has to be
    // sorted into its list by its kind and not by its place.
    const CubeJobInput in = BuildCubeJobInput(Box10(), {}, {floating, values, limits}, CubeSettings{}, nullptr);
    EXPECT_EQ(in.valueWeights, std::vector<float>{2.0f});
    EXPECT_EQ(in.floatingWeights, std::vector<float>{0.5f});
    SurfaceInputView view;
    MakeSurfaceInput(in, view);
    ASSERT_EQ(view.in.valueLayers.count, 1);
    // The engine has no layer weight in this view: the weight of the layer is repeated on each of
    // its points, and so is the exact flag, as 1.
    EXPECT_EQ(view.in.valueLayers.items[0].items[0].weight, 2.0f);
    EXPECT_EQ(view.in.valueLayers.items[0].items[0].exact, 1);
    ASSERT_EQ(view.in.meanLayers.count, 1);
    ASSERT_EQ(view.in.meanLayers.items[0].count, 2);
    EXPECT_EQ(view.in.meanLayers.items[0].items[1].value, 9.0f);
    EXPECT_EQ(view.in.meanLayers.items[0].items[1].weight, 0.5f);
    // The missing lower limit of the first point is no entry.
    ASSERT_EQ(view.in.limitPointLayers.count, 1);
    const auto& l = view.in.limitPointLayers.items[0];
    ASSERT_EQ(l.count, 3);
    // Value and upper flag of each entry. The two points have four limits: the first lower one is
    // NaN and is left out, then come 40 (upper), 10 (lower) and 20 (upper). The flags have to be
    // stored with the entries, since after a gap an entry's place no longer tells its side.
    const float want[3][2] = {{40, 1}, {10, 0}, {20, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(l.items[i].value, want[i][0]) << i;
        EXPECT_EQ(l.items[i].upper, want[i][1]) << i;
        // Each entry sits at the height of its own limit.
        EXPECT_EQ(l.items[i].z, want[i][0]) << i;
        EXPECT_EQ(l.items[i].x, i == 0 ? 5.0f : 6.0f) << i;
    }
    EXPECT_EQ(view.in.valueLayers.items[0].items[0].x, 1.0f);
    EXPECT_EQ(view.in.valueLayers.items[0].items[0].y, 2.0f);
    EXPECT_EQ(view.in.valueLayers.items[0].items[0].z, 3.0f);
    EXPECT_EQ(view.in.meanLayers.items[0].items[1].z, 9.0f);
    // A second view of the same input holds the same layers, not twice.
    MakeSurfaceInput(in, view);
    EXPECT_EQ(view.in.valueLayers.count, 1);
    EXPECT_EQ(view.in.limitPointLayers.items[0].count, 3);
    // Only value layers have sticks.
    EXPECT_EQ(ValueSticksOf(in).size(), 1u);

    // Any refusal will do here; the exact messages are compared in the table of cases above.
    EXPECT_NE(BuildCubeJobInput(Box10(), {}, {Values(u"v", {{1, 2, 3}}, -1.0f)}, CubeSettings{}, nullptr).Check(), u"");
    EXPECT_NE(BuildCubeJobInput(Box10(), {}, {Floating(u"f", {{1, 2, 3}}, -1.0f)}, CubeSettings{}, nullptr).Check(), u"");
    EXPECT_NE(BuildCubeJobInput(Box10(), {}, {Limits(u"l", {{5, 5, NAN, 51}})}, CubeSettings{}, nullptr).Check(), u"");
    // A point without either limit is accepted, although it limits nothing.
    EXPECT_EQ(BuildCubeJobInput(Box10(), {}, {Limits(u"l", {{5, 5, NAN, NAN}})}, CubeSettings{}, nullptr).Check(), u"");
}

// The same values are fitted with and without the limits. The first run shows that the surface
// does reach its 20 when nothing holds it, so the drop in the second comes from the limits.
TEST(CubeRun, UpperLimitsAtThePointsHoldTheSurfaceBelowItsValues)
{
    auto highest = [](const std::vector<ZLayerRef>& layers) {
        const CubeJobInput in = BuildCubeJobInput(Box10(), {}, layers, CubeSettings{}, nullptr);
        SilentStageProgress progress;
        CubeResults out;
        RunCube(in, progress, out);
        // A run without triangles would return this start value and fail the lower bounds below
        // instead of passing as a low surface.
        double hi = -1e9;
        for (const auto& t : out.mesh)
            for (const auto& v : t.v)
                hi = std::max(hi, double(v.z));
        return hi;
    };
    const ZLayerRef values = Values(u"v", Level(20.0f));
    std::vector<LimitPoint> below;
    // Level serves for its positions alone; its z is not used, and each point gets an upper limit
    // of 15 and no lower one.
    for (const Cube::ValuePoint& p : Level(0.0f))
        below.push_back({p.x, p.y, NAN, 15.0f});
    const ZLayerRef limits = Limits(u"l", below);
    EXPECT_GT(highest({values}), 19.5);
    const double limited = highest({values, limits});
    // The values still pull towards 20, so the limit is held approximately, within 2 of 15. The
    // lower bound catches a surface pushed far down instead of held at the limit.
    EXPECT_LT(limited, 17.0);
    EXPECT_GT(limited, 13.0);
}

TEST(CubeQuads, AnEdgeIsCutWhereTheQuadAcrossHasVerticesOfItsOwn)
{
    // 2 x 2 quads over a 3 x 3 node lattice, vertex n = 3 r + c at node (r,
    // c); the corners of quad (r, c) are (r, c + 1), (r + 1, c + 1), (r + 1,
    // c), (r, c). Quad (0, 1) then gets a vertex 9 of its own at node (0, 1),
    // as if a fault ran between the two quads of row 0.
    auto node = [](int r, int c) { return 3 * r + c; };
    QuadSurface s;
    s.rows = 2;
    s.columns = 2;
    // Nine lattice nodes, 0 to 8, and vertex 9 for the split.
    s.vertices.resize(10);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            s.quads.push_back({{node(r, c + 1), node(r + 1, c + 1), node(r + 1, c), node(r, c)}});
    // Before the split no edge is cut, the outer ones included, so the cuts found below come from
    // the one changed corner.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 4; ++k)
                EXPECT_FALSE(QuadEdgeCut(s, r, c, k)) << r << c << k;
    // Quads are stored row by row, so index 1 is quad (0, 1), and its corner 3 is node (0, 1),
    // until now vertex 1.
    s.quads[1].v[3] = 9;
    struct Case {
        int r, c, k;
        bool cut;
    };
    // Edge k runs from corner k to the next one round, so 0 to 3 are right, top, left and bottom.
    // The edge between the quads of row 0 is vertices 1-4 on the left and 9-4 on the right: one
    // differing end is enough for a cut. Edges on the border have no quad across and are not cut,
    // and neither is an edge number past 3.
    const Case cases[] = {
        {0, 0, 0, true},  // right edge of (0, 0): (0, 1) no longer shares node (0, 1)
        {0, 1, 2, true},  // the same edge seen from (0, 1)
        {0, 1, 1, false}, // its top edge still joins (1, 1)
        {1, 1, 3, false}, // (1, 1)'s bottom edge is (1, 2)-(1, 1), shared
        {0, 0, 3, false}, // the border
        {1, 0, 1, false},
        {0, 0, 4, false}, // no such edge
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuadEdgeCut(s, c.r, c.c, c.k), c.cut) << c.r << c.c << c.k;
}

TEST(CubeQuads, TheEngineMeshComesOverWithItsCutsAlongTheFaultOnly)
{
    // A mesh built by hand with a single vertex, so 0 is the one valid corner index.
    InProcess::SurfaceQuadMesh bad;
    bad.vertexCount = 1;
    bad.vertices = static_cast<InProcess::MeshVertex*>(KVS::MemAlloc(sizeof(InProcess::MeshVertex)));
    bad.quadRows = 1;
    bad.quadCols = 1;
    bad.quads = static_cast<InProcess::QuadCorners**>(KVS::MemAlloc(sizeof(InProcess::QuadCorners*)));
    bad.quads[0] = static_cast<InProcess::QuadCorners*>(KVS::MemAlloc(sizeof(InProcess::QuadCorners)));
    // Index 1 is one past the last vertex, and stands in the third corner, so all corners have to
    // be checked and not just the first.
    bad.quads[0][0] = {{0, 0, 1, 0}};
    EXPECT_THROW(QuadSurfaceOf(bad), KVS::EInternal);
    // The same mesh with the index mended is taken, which ties the refusal to the index. That the
    // four corners coincide is no reason to refuse.
    bad.quads[0][0] = {{0, 0, 0, 0}};
    EXPECT_EQ(QuadSurfaceOf(bad).quads.size(), 1u);

    auto cutEdges = [](const std::vector<InclinedFault>& faults) {
        const CubeJobInput in = BuildCubeJobInput(Box10(), faults, {Values(u"v", Level(20.0f))}, CubeSettings{}, nullptr);
        SilentStageProgress progress;
        CubeResults out;
        RunCube(in, progress, out);
        // 20 quads each way for 10 cells: two to a cell.
        EXPECT_EQ(out.quads.rows, 20);
        EXPECT_EQ(out.quads.columns, 20);
        // A cut between two quads is counted twice, once from each of them. A fault right across
        // 20 rows therefore gives at least 2 * 20 = 40.
        int cut = 0;
        for (int32_t r = 0; r < out.quads.rows; ++r)
            for (int32_t c = 0; c < out.quads.columns; ++c)
                for (int k = 0; k < 4; ++k)
                    cut += QuadEdgeCut(out.quads, r, c, k);
        for (const auto& v : out.quads.vertices)
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        return cut;
    };
    EXPECT_EQ(cutEdges({}), 0);
    // The fault crosses the box: at least one edge per quad row on each side.
    EXPECT_GE(cutEdges({OneFault(1.0f)}), 2 * 20);
}

// The grid differs from the box in origin, size and turn, and its four margins are all different,
// so a value taken from the box or from the wrong margin shows.
TEST(CubeJobInput, AGridOfItsOwnGivesTheOriginStepTurnWorkingAreaAndSurfaceWeight)
{
    Box3D::GridDomain g;
    g.columns = 40;
    g.rows = 20;
    g.x0 = 10;
    g.y0 = -5;
    g.x1 = 90;
    g.y1 = 35;
    g.multiplier = 4;
    g.marginLeft = 1;
    g.marginRight = 2;
    g.marginFront = 3;
    g.marginBack = 4;
    g.angle = 30;
    CubeSettings s;
    s.surfaceWeight = 1.0f;
    s.gridInertia = 0.5f;
    s.maxResidual = 0.01f;
    const CubeJobInput in = BuildCubeJobInput(Box10(), g, {}, {}, s, nullptr);
    EXPECT_EQ(in.gridX0, 10.0f);
    EXPECT_EQ(in.gridY0, -5.0f);
    // The step of a whole grid cell, 80 / 40 = 2, not the finer shown step that enters the surface
    // weight below.
    EXPECT_EQ(in.gridStep, 2.0f);
    EXPECT_EQ(in.gridAngle, 30.0f);
    EXPECT_EQ(in.gridRows, 20);
    EXPECT_EQ(in.gridColumns, 40);
    EXPECT_EQ(in.gridExtent[3], 35.0f);
    // The front and left margins are the first row and column; the ends are counted back from the
    // far side: 20 - 4 = 16 and 40 - 2 = 38.
    EXPECT_EQ(in.firstRow, 3);
    EXPECT_EQ(in.firstColumn, 1);
    EXPECT_EQ(in.rowEnd, 16);
    EXPECT_EQ(in.columnEnd, 38);
    // "Шаг" shows 80 / (4 * 40) = 0.5: b = w * 4 * 0.5.
    EXPECT_EQ(in.surface.b, 2.0f);
    EXPECT_EQ(in.multiplier, 4);
    EXPECT_EQ(in.relax.anchor, 0.5f);
    EXPECT_EQ(in.relax.traceAnchor, 10.0f);
    EXPECT_EQ(in.relax.traceWeight, 200.0f);
    // The square of the residual: 0.01^2 = 1e-4.
    EXPECT_FLOAT_EQ(in.relaxTolerance, 1e-4f);
    // The defaults: 50 x 50 over 0..100 at multiplier 2 show the step 1.
    EXPECT_EQ(BuildCubeJobInput(Box10(), Box3D::GridDomain{}, {}, {}, CubeSettings{}, nullptr).surface.b, 2.0f);
}

// The surface panel's choice as the calculation takes it: each of two
// templates gives its own weights, the weight w scales the curvature one,
// and the anisotropy pair becomes its vector.
TEST(CubeJobInput, TheChosenTemplateWeightAndAnisotropyReachTheInput)
{
    TemplateStore store;
    // Of the four weights the last three become a, b and c, b after scaling by w. The first, 9
    // here and 8 below, is unlike the others, so it would show if it slipped into one of them.
    store.Append(u"гладкий", TemplateWeights{9.0f, 3.0f, 7.0f, 11.0f});
    store.Append(u"жёсткий", TemplateWeights{8.0f, 0.5f, 40.0f, 2.0f});
    // A later entry of the same name is never the one taken.
    store.Append(u"гладкий", TemplateWeights{1.0f, 100.0f, 200.0f, 300.0f});
    CubeSettings s;
    s.surfaceWeight = 0.25f;
    s.anisotropyAngle = 30.0f;
    s.anisotropyStrength = 2.0f;
    s.shownStep = 1.0f;
    const Box3D::GridDomain g;
    // The settings are captured by reference, so a step changed further down reaches later calls.
    // The optional stays alive until the input is built, since the builder gets a pointer into it,
    // or null when no template is found.
    auto input = [&](const std::u16string& name) {
        const std::optional<SurfaceTemplateWeights> t = ChosenTemplate(store, name);
        return BuildCubeJobInput(Box10(), g, {}, {}, s, t ? &*t : nullptr);
    };
    const CubeJobInput smooth = input(u"гладкий"), stiff = input(u"жёсткий");
    EXPECT_EQ(smooth.surface.a, 3.0f);
    EXPECT_EQ(smooth.surface.b, 0.25f * 7.0f);
    EXPECT_EQ(smooth.surface.c, 11.0f);
    EXPECT_EQ(stiff.surface.a, 0.5f);
    EXPECT_EQ(stiff.surface.b, 0.25f * 40.0f);
    EXPECT_EQ(stiff.surface.c, 2.0f);
    for (const CubeJobInput* in : {&smooth, &stiff}) {
        EXPECT_EQ(in->w, 0.25f);
        EXPECT_FLOAT_EQ(in->anisotropy[0], 1.0f); // 2 sin 30°
        // 2 cos 30° = √3.
        EXPECT_FLOAT_EQ(in->anisotropy[1], std::sqrt(3.0f));
    }
    // The engine is given them as they are.
    SurfaceInputView view;
    MakeSurfaceInput(stiff, view);
    EXPECT_EQ(view.in.weights[1], 0.5f);
    // Already scaled by w: 0.25 * 40 = 10. The engine gets w itself as well, as its smooth factor.
    EXPECT_EQ(view.in.weights[2], 10.0f);
    EXPECT_EQ(view.in.weights[3], 2.0f);
    EXPECT_EQ(view.in.smoothFactor, 0.25f);
    EXPECT_FLOAT_EQ(view.in.anisotropyU, 1.0f);

    // No template, a name the store lacks (names match character for
    // character) and the empty name: the grid-step weights over the step
    // "Шаг" shows, here a row step of 1.5 at multiplier 2.
    s.shownStep = 1.5f;
    // The second name differs in its capital, the third by a trailing space. All three fall back
    // to b = 0.25 * 2 * 1.5 = 0.75, which is the 0.25 * 3 below.
    for (const char16_t* name : {u"", u"Гладкий", u"гладкий "}) {
        const CubeJobInput in = input(name);
        EXPECT_EQ(in.surface.a, 1.0f) << std::u16string(name).size();
        EXPECT_EQ(in.surface.b, 0.25f * 3.0f);
        EXPECT_EQ(in.surface.c, 4.0f);
    }
    // 64 characters are a name; 65 stop the calculation.
    EXPECT_FALSE(ChosenTemplate(store, std::u16string(64, u'ш')).has_value());
    // The length is refused by an exception here, while Check reports the same limit as a message.
    EXPECT_THROW(ChosenTemplate(store, std::u16string(65, u'ш')), KVS::EOverflow);
}

TEST(CubeAreaLimits, RingsAreCutFromTheEndAndTheOpenFrontIsDropped)
{
    using Box3D::PlaneSegment;
    // An open segment, a triangle, then a square.
    const Box3D::PolygonSegments s{{0, 0, 1, 1},      {10, 10, 20, 10}, {20, 10, 15, 20}, {15, 20, 10, 10},
                                      {30, 30, 40, 30}, {40, 30, 40, 40}, {40, 40, 30, 40}, {30, 40, 30, 30}};
    // The last segment ends at (30, 30), where the fifth starts, so those four form the first
    // ring. The run then ends at the fourth segment, whose end (10, 10) is the start of the
    // second: the triangle. The segment left at the front ends at (1, 1) but starts at (0, 0), and
    // is dropped.
    const std::vector<Ring> rings = RingsOfSegments(s);
    ASSERT_EQ(rings.size(), 2u);
    ASSERT_EQ(rings[0].size(), 4u); // the square, found first
    // The search runs backwards, but the corners keep the order of the segments: corner 0 is the
    // start of the square's first segment, corner 3 that of its last.
    EXPECT_EQ(rings[0][0].x, 30.0f);
    EXPECT_EQ(rings[0][3].y, 40.0f);
    ASSERT_EQ(rings[1].size(), 3u);
    EXPECT_EQ(rings[1][2].x, 15.0f);
    EXPECT_TRUE(RingsOfSegments({{0, 0, 1, 1}}).empty());
    EXPECT_TRUE(RingsOfSegments({}).empty());
    const ZLayerRef layer = MakeAreaLimitLayer(u"square limit set", s, 50.0f, true);
    EXPECT_EQ(layer.Name(), u"square limit set");
    EXPECT_EQ(layer.Kind(), kAreaLimitLayer);
    ASSERT_NE(layer.As<NamedPolyline>(), nullptr);
    EXPECT_EQ(layer.As<NamedPolyline>()->rings.size(), 2u);
    // 127 characters is the longest name; 128 is already refused.
    EXPECT_EQ(MakeAreaLimitLayer(std::u16string(127, u'ш'), s, 50.0f, true).Name().size(), 127u);
    EXPECT_THROW(MakeAreaLimitLayer(std::u16string(128, u'ш'), s, 50.0f, true), KVS::EOverflow);
}

TEST(CubeAreaLimits, TheTrianglesCoverTheRingsOnTheSideOfTheirLimitAndHoldTheSurface)
{
    const Box3D::PolygonSegments square{{30, 30, 70, 30}, {70, 30, 70, 70}, {70, 70, 30, 70}, {30, 70, 30, 30}};
    // The outline runs the same way round in both passes, so the turn of the triangles has to
    // follow from the side of the limit and not from the way it was drawn.
    for (bool upper : {true, false}) {
        const CubeJobInput in =
            BuildCubeJobInput(Box10(), {}, {MakeAreaLimitLayer(u"a", square, 15.0f, upper)}, CubeSettings{}, nullptr);
        SurfaceInputView view;
        MakeSurfaceInput(in, view);
        ASSERT_EQ(view.in.limitAreas.count, 1);
        const InProcess::LimitArea& a = view.in.limitAreas.items[0];
        // The side without a limit is NaN and not some large number, which is why it is tested
        // with isnan.
        EXPECT_EQ(upper ? a.upper : a.lower, 15.0f);
        EXPECT_TRUE(std::isnan(upper ? a.lower : a.upper));
        ASSERT_GT(a.triangles.count, 0);
        double total = 0.0;
        for (const InProcess::LimitTriangle& t : a.triangles) {
            // The cross product of two sides is twice the signed area: above 0 when the corners
            // run anticlockwise, with x to the right and y up. Triangles of an upper limit run
            // anticlockwise, those of a lower one clockwise.
            const double area = (double(t.p[1].x) - t.p[0].x) * (double(t.p[2].y) - t.p[0].y) -
                                (double(t.p[2].x) - t.p[0].x) * (double(t.p[1].y) - t.p[0].y);
            EXPECT_EQ(area > 0.0, upper);
            total += area / 2;
        }
        // Since the areas share one sign they cannot cancel, so a missing or doubled triangle
        // would move the sum away from 40 * 40 = 1600.
        EXPECT_NEAR(std::fabs(total), 40.0 * 40.0, 1e-3);
    }
    // Values at 20 everywhere under an upper limit of 15 over the square.
    CubeSettings s;
    const CubeJobInput in = BuildCubeJobInput(Box10(), {}, {Values(u"v", Level(20.0f)), MakeAreaLimitLayer(u"a", square, 15.0f, true)},
                                              s, nullptr);
    SilentStageProgress progress;
    CubeResults out;
    RunCube(in, progress, out);
    // The inner part is 40 to 60, 10 short of the square's edges, because the surface needs room
    // to rise from 15 back to 20. The strip between counts as outside, which does no harm: only
    // the highest point is kept there.
    double inside = -1e9, outside = -1e9;
    for (const auto& t : out.mesh)
        for (const auto& v : t.v)
            (v.x > 40 && v.x < 60 && v.y > 40 && v.y < 60 ? inside : outside) =
                std::max(v.x > 40 && v.x < 60 && v.y > 40 && v.y < 60 ? inside : outside, double(v.z));
    EXPECT_LT(inside, 16.0);
    // Away from the square the values still hold, so the limit acts on its area and does not pull
    // down the whole surface.
    EXPECT_GT(outside, 19.0);
    // The limit of an area is held to the z range of the box like the value of a point: 51 is over
    // the top at 50.
    EXPECT_EQ(BuildCubeJobInput(Box10(), {}, {MakeAreaLimitLayer(u"a", square, 51.0f, true)}, s, nullptr).Check(),
              u"Значение точки слоя лежит вне диапазона Z куба.");
}
