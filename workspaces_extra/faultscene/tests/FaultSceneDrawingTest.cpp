// What the fault scenes emit, through a recorder of the GL calls: the grid
// box of a 4 x 3 grid, the networks shaded or as wire frames, the drawn
// faults with their outlines, the edge colours of a mesh in the two scene
// kinds, the faces a two-sided colour suppresses, and the iso-line segment
// of a triangle.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "workspaces_extra/faultscene/FaultScene.h"
#include "workspaces_extra/faultscene/tests/GlRecorder.h"

namespace {

using namespace FaultScenes;
using FaultSceneTest::GlRecorder;

constexpr std::array<float, 3> kGrey{0.5f, 0.5f, 0.5f}, kWallX{0.3f, 0.3f, 0.5f}, kWallY{0.5f, 0.5f, 0.3f},
    kWhite{1, 1, 1}, kRed{1, 0, 0}, kGreen{0, 1, 0}, kYellow{1, 1, 0}, kIso{0.7f, 0, 0}, kSource{0.5f, 0.2f, 0},
    kDrawn{0.5f, 0, 0};

// A 4 x 3 grid of step 10 from the origin, 0 to 64 in z.
class Grid4x3 final : public GridSource {
public:
    SceneExtent Extent() override { return {0, 40, 0, 30, 0, 64}; }
    KVG::TsroGridMetricHolder Metric() override { return metric; }
    KVG::TsroGridMetricHolder metric = KVG::TsroGridMetricHolder::Create({3, 4}, 10.0f, {0, 0, 0}, 64.0f, nullptr);
};

Ray R(float x, float y) { return Ray{{x, y, 0.0f}, {x, y, 64.0f}}; }

std::set<float> Coordinates(const std::vector<FaultSceneTest::Prim>& lines, int axis)
{
    std::set<float> s;
    for (const auto& p : lines)
        s.insert(p.points[0][size_t(axis)]);
    return s;
}

TEST(FaultSceneDrawing, TheBoxOfAFourByThreeGridHasItsGridLinesOnTheFloorAndTwoWalls)
{
    Grid4x3 grid;
    NetworkSource networks;
    FaultScene scene(grid, networks);
    GlRecorder gl;
    scene.Draw(gl, 30, 45, grid.Extent());
    EXPECT_EQ(gl.clears, 1);
    // Floor: 5 lines across x and 4 across y; wall x = xmax: 4 vertical and
    // 5 horizontal; wall y = ymax: 5 vertical and 5 horizontal.
    EXPECT_EQ(gl.Lines(kGrey), 9);
    EXPECT_EQ(gl.Lines(kWallX), 9);
    EXPECT_EQ(gl.Lines(kWallY), 10);
    std::vector<FaultSceneTest::Prim> floorAcrossX;
    for (const auto& p : gl.Of(GL_LINES, kGrey))
        if (p.points[0][0] == p.points[1][0])
            floorAcrossX.push_back(p);
    EXPECT_EQ(Coordinates(floorAcrossX, 0), (std::set<float>{0, 10, 20, 30, 40}));
    std::vector<FaultSceneTest::Prim> wallLevels;
    for (const auto& p : gl.Of(GL_LINES, kWallX))
        if (p.points[0][2] == p.points[1][2])
            wallLevels.push_back(p);
    EXPECT_EQ(Coordinates(wallLevels, 2), (std::set<float>{0, 16, 32, 48, 64}));
    // Nothing else in those colours, and no triangle without a network or fault.
    EXPECT_EQ(gl.Triangles(kSource) + gl.Triangles(kDrawn), 0);

    // A box without depth is only cleared.
    GlRecorder flat;
    scene.Draw(flat, 0, 0, SceneExtent{0, 40, 0, 30, 5, 5});
    EXPECT_EQ(flat.clears, 1);
    EXPECT_TRUE(flat.prims.empty());
}

FaultSurface Wall(float x)
{
    FaultSurface s;
    s.segments = {R(x, 0), R(x, 30)};
    return s;
}

TEST(FaultSceneDrawing, NetworksAreShadedWhenDigitisedFaultsAreShownAndWireFramesOtherwise)
{
    Grid4x3 grid;
    NetworkSource networks;
    networks.Add(grid.metric, FaultNetworkItem{u"n", {Wall(15)}});
    FaultScene scene(grid, networks);
    struct Case {
        bool source, digitised;
        bool shaded, wire;
    };
    for (const Case c : {Case{true, true, true, false}, Case{false, true, true, false}, Case{true, false, false, true},
                         Case{false, false, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.source << c.digitised);
        scene.showSourceFaults = c.source;
        scene.showDigitisedFaults = c.digitised;
        GlRecorder gl;
        scene.Draw(gl, 0, 0, grid.Extent());
        EXPECT_EQ(gl.Triangles(kSource) > 0, c.shaded);
        EXPECT_EQ(gl.Lines(kWhite) > 0, c.shaded || c.wire);
        EXPECT_EQ(gl.Lines(kIso) > 0, c.wire);
        // Every edge of every network triangle in white, three per triangle.
        if (c.shaded) {
            EXPECT_EQ(gl.Lines(kWhite), 3 * gl.Triangles(kSource));
        }
    }
}

// A wall that starts above the box's floor has no bottom edge, so its
// network gets no surface parameters: the wire frames are drawn without
// parameter lines, and the scene says once which fault failed and why.
TEST(FaultSceneDrawing, ANetworkWithoutParametersIsNamedOnceWithItsReason)
{
    Grid4x3 grid;
    NetworkSource networks;
    networks.Add(grid.metric, FaultNetworkItem{u"good", {Wall(15)}});
    FaultSurface raised;
    raised.segments = {Ray{{25, 0, 16}, {25, 0, 64}}, Ray{{25, 30, 16}, {25, 30, 64}}};
    networks.Add(grid.metric, FaultNetworkItem{u"raised", {raised}});
    FaultScene scene(grid, networks);
    std::vector<std::u16string> notices;
    scene.noticeHook = [&](const std::u16string& text) { notices.push_back(text); };
    scene.showDigitisedFaults = false;
    scene.showSourceFaults = true;
    for (int pass = 0; pass < 2; ++pass) {
        GlRecorder gl;
        scene.Draw(gl, 0, 0, grid.Extent());
        EXPECT_GT(gl.Lines(kWhite), 0);
        EXPECT_GT(gl.Lines(kIso), 0) << "the good network keeps its lines";
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], u"Сеть разломов 2, разлом 1: параметры поверхности не построены: у контура разлома нет "
                          u"ребра на нижней границе (z ≤ 0).");
    // Shaded networks need no parameters: nothing to say, and the notice is
    // given again when the wire frames come back.
    scene.showDigitisedFaults = true;
    GlRecorder shaded;
    scene.Draw(shaded, 0, 0, grid.Extent());
    EXPECT_EQ(notices.size(), 1u);
    scene.showDigitisedFaults = false;
    GlRecorder again;
    scene.Draw(again, 0, 0, grid.Extent());
    EXPECT_EQ(notices.size(), 2u);
}

TEST(FaultSceneDrawing, FaultParamFailureTextsNameEveryReason)
{
    using R = KVG::FaultParamFailure;
    const struct {
        R reason;
        const char16_t* text;
    } cases[] = {
        {R::NoTopChain, u"Сеть разломов 1, разлом 3: параметры поверхности не построены: у контура разлома нет ребра "
                        u"на верхней границе."},
        {R::NoSideChain, u"Сеть разломов 1, разлом 3: параметры поверхности не построены: у контура разлома нет "
                         u"боковой стороны."},
        {R::OutlineLeft, u"Сеть разломов 1, разлом 3: параметры поверхности не построены: контур разлома не состоит "
                         u"из нижней, верхней и двух боковых сторон."},
        {R::SystemVNotPositive, u"Сеть разломов 1, разлом 3: параметры поверхности не построены: система для "
                                u"параметра по вертикали не положительно определена."},
        {R::SystemUNotPositive, u"Сеть разломов 1, разлом 3: параметры поверхности не построены: система для "
                                u"параметра по горизонтали не положительно определена."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FaultParamFailureText(1, 3, c.reason), c.text) << int(c.reason);
}

TEST(FaultSceneDrawing, DrawnFaultsAreShadedBothWaysWithTheirOutlineInYellow)
{
    Grid4x3 grid;
    NetworkSource networks;
    FaultScene scene(grid, networks);
    scene.Model().AddFault({R(5, 5), R(35, 5)}, *grid.metric);
    GlRecorder gl;
    scene.Draw(gl, 0, 0, grid.Extent());
    EXPECT_EQ(gl.Triangles(kDrawn), 2);
    EXPECT_EQ(gl.Triangles({0.5f, 0, 1}), 2);
    EXPECT_EQ(gl.Lines(kYellow), 4);
    for (const auto& p : gl.Of(GL_TRIANGLES, kDrawn))
        for (const auto& v : p.points) {
            EXPECT_NEAR(v[1], 5.0f, 1e-3f);
            EXPECT_TRUE(std::abs(v[0] - 5) < 1e-3f || std::abs(v[0] - 35) < 1e-3f) << v[0];
        }
}

TEST(FaultSceneDrawing, MeshBorderEdgesAreColouredByTheirCodeInTheSurfaceSceneAndRedInThePackageScene)
{
    Grid4x3 grid;
    NetworkSource networks;
    KVG::TsroTriMesh mesh;
    KVS::AssignGenerated(mesh.vertices, 3, [](KVG::WorldPoint3F* p, int32_t i) {
        *p = KVG::WorldPoint3F{float(10 + 10 * (i == 1)), float(10 + 10 * (i == 2)), 90.0f};
    });
    // One triangle: across edge 0 nothing, edge 1 fault side T + 0, edge 2 T + 1.
    KVS::AssignGenerated(mesh.triangles, 1, [](KVG::MeshTriangle* t, int32_t) {
        *t = KVG::MeshTriangle{{0, 1, 2}, {INT_MAX, 1, 2}};
    });
    SurfaceFaultScene surface(grid, networks);
    surface.showDigitisedFaults = false;
    surface.surface = &mesh;
    GlRecorder gl;
    surface.Draw(gl, 0, 0, grid.Extent());
    EXPECT_EQ(gl.Triangles({0.4f, 0.4f, 0.4f}), 1);
    EXPECT_EQ(gl.Triangles({0.2f, 0.2f, 0.4f}), 1);
    EXPECT_EQ(gl.Lines(kWhite), 1);
    EXPECT_EQ(gl.Lines(kRed), 1);
    EXPECT_EQ(gl.Lines(kGreen), 1);

    PackageFaultScene package(grid, networks);
    package.showDigitisedFaults = false;
    const std::vector<const KVG::TsroTriMesh*> meshes{&mesh};
    package.surfaces = &meshes;
    package.showSurfaces = true;
    GlRecorder pg;
    package.Draw(pg, 0, 0, grid.Extent());
    EXPECT_EQ(pg.Lines(kRed), 3);
    EXPECT_EQ(pg.Lines(kWhite) + pg.Lines(kGreen), 0);
}

TEST(FaultSceneDrawing, TheSurfaceSceneFillsAreaLimitsAtTheirValueAndOutlinesItsQuadCellsAndLevels)
{
    Grid4x3 grid;
    NetworkSource networks;
    SurfaceFaultScene scene(grid, networks);
    scene.showDigitisedFaults = false;
    std::vector<SceneLayer> layers(3);
    layers[0].kind = SceneLayer::Area;
    layers[0].rings = {{{10, 10}, {20, 10}, {20, 20}, {10, 20}}};
    layers[0].value = 40;
    layers[0].upper = true;
    layers[1].kind = SceneLayer::Points;
    layers[1].points = {{1, 2, 3}, {4, 5, 6}};
    layers[2] = layers[0];
    layers[2].upper = false;
    layers[2].value = 8;
    scene.layers = &layers;

    // One quad cell with nothing around it.
    KVG::TsroQuadMesh cells;
    KVS::AssignGenerated(cells.vertices, 4, [](KVG::WorldPoint3F* p, int32_t i) {
        *p = KVG::WorldPoint3F{float(i == 1 || i == 2 ? 20 : 10), float(i >= 2 ? 20 : 10), float(5 * i)};
    });
    KVS::AssignGenerated(cells.quads, 1, [](KVG::MeshQuad* q, int32_t) {
        *q = KVG::MeshQuad{{0, 1, 2, 3}, {{INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}}};
    });
    scene.cells = &cells;
    // A triangle rising from 0 to 20: the level 12.5 crosses it.
    KVG::TsroTriMesh mesh;
    KVS::AssignGenerated(mesh.vertices, 3, [](KVG::WorldPoint3F* p, int32_t i) {
        *p = KVG::WorldPoint3F{float(10 + 10 * (i == 1)), float(10 + 10 * (i == 2)), float(i == 0 ? 0 : 20)};
    });
    KVS::AssignGenerated(mesh.triangles, 1, [](KVG::MeshTriangle* t, int32_t) {
        *t = KVG::MeshTriangle{{0, 1, 2}, {INT_MAX, INT_MAX, INT_MAX}};
    });
    scene.surface = &mesh;

    GlRecorder gl;
    scene.Draw(gl, 0, 0, grid.Extent());
    // Two triangles per square, dark red in front for the upper limit.
    const auto upper = gl.Of(GL_TRIANGLES, {0.2f, 0, 0});
    const auto lower = gl.Of(GL_TRIANGLES, {0.2f, 0.2f, 0.2f});
    ASSERT_EQ(upper.size(), 4u);
    ASSERT_EQ(lower.size(), 4u);
    float upperFrontZ = 0;
    for (const auto& p : upper)
        if (p.points[0][2] == 40)
            upperFrontZ += 1;
    EXPECT_EQ(upperFrontZ, 2) << "the upper limit's front faces at its value";
    EXPECT_EQ(gl.Of(GL_LINE_LOOP, {1, 0.5f, 0.5f}).size(), 4u);
    EXPECT_EQ(gl.Of(GL_POINTS, kWhite).size(), 1u);
    // Quadrature hidden: no yellow cell sides, no outline.
    EXPECT_EQ(gl.Lines(kYellow), 0);
    // The level line of 12.5 in its shade of blue, at its height.
    const auto level = gl.Of(GL_LINE_STRIP, {0.125f, 0.125f, 1});
    ASSERT_EQ(level.size(), 1u);
    EXPECT_EQ(level[0].points[0][2], 12.5f);
    EXPECT_EQ(gl.Of(GL_LINE_STRIP, {0.25f, 0.25f, 1}).size(), 0u);

    scene.showQuadrature = true;
    scene.showPoints = false;
    GlRecorder quad;
    scene.Draw(quad, 0, 0, grid.Extent());
    // Every side of the lone cell is open: no yellow side, a white outline of four edges.
    EXPECT_EQ(quad.Lines(kYellow), 0);
    EXPECT_EQ(quad.Lines(kWhite), 4 + 3) << "the outline and the mesh's three border edges";
    EXPECT_TRUE(quad.Of(GL_POINTS, kWhite).size() == 0u);
}

TEST(FaultSceneDrawing, ATwoSidedColourWithAlphaBelowOneSuppressesThatFace)
{
    GlRecorder gl;
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    DrawTwoSidedTriangle(gl, a, b, c, {1, 0, 0, 1.0f}, {0, 1, 0, 0.5f});
    DrawTwoSidedTriangle(gl, a, b, c, {1, 0, 0, 0.5f}, {0, 1, 0, 1.0f});
    ASSERT_EQ(gl.prims.size(), 2u);
    EXPECT_EQ(gl.prims[0].colour, kRed);
    EXPECT_EQ(gl.prims[0].points[1], (std::array<float, 3>{1, 0, 0}));
    // The back face goes the other way round.
    EXPECT_EQ(gl.prims[1].colour, kGreen);
    EXPECT_EQ(gl.prims[1].points[1], (std::array<float, 3>{0, 1, 0}));
}

TEST(FaultSceneDrawing, AnIsoLineCrossesATriangleOnceOverAHalfOpenRange)
{
    // u = 0, 1, 0 at three world points: the level 0.5 crosses edges 0-1 and 1-2.
    const KVG::FaultNodeParam uv[3] = {{0, 0}, {1, 0}, {0, 1}};
    const KVG::WorldPoint3F p[3] = {{0, 0, 0}, {10, 0, 0}, {0, 0, 20}};
    KVG::WorldPoint3F a{}, b{};
    ASSERT_TRUE(LevelSegment(false, 0.5f, uv, p, a, b));
    EXPECT_FLOAT_EQ(a.x, 5);
    EXPECT_FLOAT_EQ(a.z, 0);
    EXPECT_FLOAT_EQ(b.x, 5);
    EXPECT_FLOAT_EQ(b.z, 10);
    // v: the level at a vertex's value counts from below only.
    ASSERT_TRUE(LevelSegment(true, 1.0f, uv, p, a, b));
    EXPECT_FLOAT_EQ(a.z, 20);
    EXPECT_FALSE(LevelSegment(true, 0.0f, uv, p, a, b));
    EXPECT_FALSE(LevelSegment(false, 1.5f, uv, p, a, b));
    // A degenerate parameter triangle has no segment.
    const KVG::FaultNodeParam flat[3] = {{0, 0}, {1, 0}, {2, 0}};
    EXPECT_FALSE(LevelSegment(false, 0.5f, flat, p, a, b));
}

} // namespace
