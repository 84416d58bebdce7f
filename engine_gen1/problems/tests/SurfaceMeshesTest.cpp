// The display meshes of a fitted surface, reached from the field itself: the
// view carries the field's window, tables and coefficients to the meshes.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/progress/StageProgress.h"
#include "engine_gen1/problems/ApproximateSurface.h"
#include "engine_gen1/problems/SurfaceMeshes.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"

using namespace TSRO;
using namespace surffix;

TEST(SurfaceMeshes, APlaneFieldGivesMeshesOnThePlane)
{
    SurfaceFixture f({6, 7}, {1, 2}, {4, 6});
    f.surface->weights = TsroSurfaceWeights{{1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f}};
    const auto plane = [](double x, double y) { return 3.0 + 0.07 * x - 0.04 * y; };
    f.AddValues(Lattice(21, 11, 59, 39, 4), plane);
    SilentStageProgress progress;
    const TsroSurfaceField field = ApproximateSurface(*f.surface, progress, 0, 500);

    KVG::TsroQuadMesh quads;
    TessellateField(field, quads, 2);
    // 3 x 4 cells, 2 x 2 quads each.
    EXPECT_EQ(quads.quads.count, 4 * 3 * 4);
    EXPECT_EQ(quads.vertices.count, 7 * 9);
    for (int32_t v = 0; v < quads.vertices.count; ++v) {
        const KVG::WorldPoint3F& p = quads.vertices.items[v];
        EXPECT_NEAR(p.z, plane(p.x, p.y), 1e-3) << v;
    }

    KVG::TsroTriMesh triangles;
    TessellateFieldWithFaults(field, triangles, 1, nullptr);
    EXPECT_EQ(triangles.triangles.count, 2 * 3 * 4);
    for (int32_t v = 0; v < triangles.vertices.count; ++v) {
        const KVG::WorldPoint3F& p = triangles.vertices.items[v];
        EXPECT_NEAR(p.z, plane(p.x, p.y), 1e-3) << v;
    }
}
