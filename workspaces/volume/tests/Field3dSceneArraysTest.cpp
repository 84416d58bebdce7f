// The level surfaces and the volume faces of the 3D scene are drawn from
// arrays made once per result: made before the results are handed over,
// the scene makes none; else it makes each once, and redrawing, turned or
// not, makes none again; new surfaces do. The volume's faces point out of
// the box and carry the value of their node.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "base/Array.h"
#include "engine/spline/Containers.h"
#include "workspaces/volume/Field3dScene.h"

namespace {

KVS::Array<KVS::Array<SurfaceTriangle>> Surfaces(int32_t count)
{
    KVS::Array<KVS::Array<SurfaceTriangle>> list{};
    KVS::AssignGenerated(list, count, [](KVS::Array<SurfaceTriangle>* s, int32_t i) {
        const SurfaceTriangle t{{0, 0, float(i), 0, 0, 1}, {1, 0, float(i), 0, 0, 1}, {0, 1, float(i), 0, 0, 1}};
        *s = {};
        KVS::AssignCopy(*s, 1, &t);
    });
    return list;
}

TEST(Field3dSceneArrays, EverySurfaceIsMadeOnceUntilTheSurfacesChange)
{
    CubeParams cube;
    Field3dResults results;
    Field3dDisplay display;
    display.mode = Field3dMode::Surfaces;
    KVS::Array<KVS::Array<SurfaceTriangle>> first = Surfaces(2);
    results.TakeSurfaces(first);
    Field3dScene scene(cube, results, display);
    // Without a current context the drawing's OpenGL calls do nothing.
    scene.Render(200, 150);
    scene.Render(200, 150);
    EXPECT_EQ(scene.ArrayBuilds(), 2);
    display.mode = Field3dMode::Level;
    display.level = 2;
    scene.Render(200, 150);
    EXPECT_EQ(scene.ArrayBuilds(), 2) << "the level shown was made already";

    KVS::Array<KVS::Array<SurfaceTriangle>> second = Surfaces(3);
    results.TakeSurfaces(second);
    scene.Render(200, 150);
    EXPECT_EQ(scene.ArrayBuilds(), 1) << "only the level shown, made anew";
}

// A grid of nx × ny × nz nodes from (10, 20, 30), its value 10000·k + 100·j + i.
void MakeGrid(Field3dResults& r, int32_t nx, int32_t ny, int32_t nz, int32_t multiplier)
{
    r.grid.cellsX = (nx - 1) / multiplier;
    r.grid.cellsY = (ny - 1) / multiplier;
    r.grid.cellsZ = (nz - 1) / multiplier;
    r.grid.multiplier = multiplier;
    r.grid.x0 = 10;
    r.grid.y0 = 20;
    r.grid.z0 = 30;
    r.values = RowTable3D<float>{AllocTable3D<float>(nz, ny, nx), nz, ny, nx};
    r.gradients = RowTable3D<TripleT<float>>{AllocTable3D<TripleT<float>>(nz, ny, nx), nz, ny, nx};
    for (int32_t k = 0; k < nz; ++k)
        for (int32_t j = 0; j < ny; ++j)
            for (int32_t i = 0; i < nx; ++i) {
                r.values.tables[k][j][i] = float(10000 * k + 100 * j + i);
                r.gradients.tables[k][j][i] = TripleT<float>{0, 0, 1};
            }
}

TEST(Field3dSceneArrays, PreparedArraysComeWithTheResultsAndNoPaintMakesThemAgain)
{
    CubeParams cube;
    Field3dDisplay display;
    Field3dResults computed;
    MakeGrid(computed, 5, 4, 3, 1);
    KVS::Array<KVS::Array<SurfaceTriangle>> two = Surfaces(2);
    computed.TakeSurfaces(two);
    ASSERT_TRUE(computed.PrepareDrawing([] { return false; }));
    EXPECT_EQ(computed.surfaceArrays.size(), 2u);
    EXPECT_FALSE(computed.volumeArrays.Empty());
    Field3dResults shown;
    shown.TakeFrom(computed);
    EXPECT_TRUE(computed.volumeArrays.Empty() && computed.surfaceArrays.empty()) << "moved with the results";
    Field3dScene scene(cube, shown, display);
    for (Field3dMode mode : {Field3dMode::Volume, Field3dMode::Surfaces, Field3dMode::Level}) {
        display.mode = mode;
        display.level = 2;
        scene.Render(200, 150);
        scene.Render(200, 150);
    }
    EXPECT_EQ(scene.ArrayBuilds(), 0);

    // Surfaces traced again later come with their arrays as well; without
    // them (or not one per surface) the scene makes each it draws once.
    KVS::Array<KVS::Array<SurfaceTriangle>> three = Surfaces(3);
    std::vector<SurfaceArrays> arrays;
    for (int32_t s = 0; s < three.count; ++s)
        arrays.push_back(LevelSurfaceArrays(three.items[s]));
    shown.TakeSurfaces(three, arrays);
    EXPECT_TRUE(arrays.empty());
    display.mode = Field3dMode::Surfaces;
    scene.Render(200, 150);
    EXPECT_EQ(scene.ArrayBuilds(), 0);
    KVS::Array<KVS::Array<SurfaceTriangle>> four = Surfaces(4);
    std::vector<SurfaceArrays> short_(1);
    shown.TakeSurfaces(four, short_);
    scene.Render(200, 150);
    scene.Render(200, 150);
    EXPECT_EQ(scene.ArrayBuilds(), 4);
}

TEST(Field3dSceneArrays, AnAbortLeavesNoArrays)
{
    for (int stop = 1; stop <= 4; ++stop) {
        Field3dResults r;
        MakeGrid(r, 3, 3, 3, 1);
        KVS::Array<KVS::Array<SurfaceTriangle>> two = Surfaces(2);
        r.TakeSurfaces(two);
        int asked = 0;
        const bool done = r.PrepareDrawing([&] { return ++asked == stop; });
        EXPECT_EQ(done, stop > 3) << "asked before the volume and before each surface";
        EXPECT_EQ(r.volumeArrays.Empty(), !done) << stop;
        EXPECT_EQ(r.surfaceArrays.size(), done ? 2u : 0u) << stop;
        EXPECT_EQ(r.surfaces.count, 2) << "the surfaces stay";
    }
}

TEST(Field3dSceneArrays, TheVolumeFacesPointOutOfTheBoxAndCarryTheirNodesValues)
{
    Field3dResults r;
    MakeGrid(r, 5, 4, 3, 2);
    const float step = 0.5f;
    const SurfaceArrays a = VolumeArrays(r.values, 10, 20, 30, step);
    // 2·(4·3 + 2·3 + 4·2) quads of two triangles, three corners each.
    ASSERT_EQ(a.corners, 3);
    EXPECT_EQ(a.FaceCount(), size_t(2 * 2 * (4 * 3 + 2 * 3 + 4 * 2)));
    EXPECT_EQ(a.vertices.size(), a.FaceCount() * 3);
    const float centre[3] = {10 + 2 * step, 20 + 1.5f * step, 30 + 1 * step};
    for (size_t f = 0; f < a.FaceCount(); ++f) {
        float mid[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            const SurfaceVertex& v = a.vertices[a.front[f * 3 + c]];
            mid[0] += v.x / 3, mid[1] += v.y / 3, mid[2] += v.z / 3;
        }
        const SurfaceVertex& v = a.vertices[a.front[f * 3]];
        const float out = v.nx * (mid[0] - centre[0]) + v.ny * (mid[1] - centre[1]) + v.nz * (mid[2] - centre[2]);
        EXPECT_GT(out, 0.0f) << "face " << f;
    }
    for (size_t v = 0; v < a.vertices.size(); ++v) {
        const SurfaceVertex& p = a.vertices[v];
        const int i = int(std::lround((p.x - 10) / step)), j = int(std::lround((p.y - 20) / step)),
                  k = int(std::lround((p.z - 30) / step));
        EXPECT_EQ(VolumeValue(r.values, a.originRow[v], a.originCol[v]), float(10000 * k + 100 * j + i)) << v;
    }
}

TEST(Field3dSceneArrays, ALongAxisIsDrawnThroughEveryOtherNode)
{
    Field3dResults r;
    const int32_t nx = 2 * kMaxDrawnCellsPerSide + 1;
    MakeGrid(r, nx, 2, 2, 1);
    const SurfaceArrays a = VolumeArrays(r.values, 10, 20, 30, 1.0f);
    std::set<int32_t> xs;
    for (const SurfaceVertex& v : a.vertices)
        xs.insert(int32_t(std::lround(v.x - 10)));
    EXPECT_EQ(xs.size(), size_t(kMaxDrawnCellsPerSide + 1));
    EXPECT_EQ(*xs.rbegin(), nx - 1) << "the last node is kept";
    for (int32_t x : xs)
        EXPECT_EQ(x % 2, 0) << x;
    // The two x faces whole, the four others through 400 of the 800 cells.
    EXPECT_EQ(a.FaceCount(), size_t(2 * (2 * 1 + 4 * kMaxDrawnCellsPerSide)));
}

} // namespace
