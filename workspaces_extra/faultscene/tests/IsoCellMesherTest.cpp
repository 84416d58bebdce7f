// The level-surface cases of a cell on the unit cube, corners of each case's
// marked set at +1 and the others at -1, level 0: every case's triangle
// count, every point at the midpoint of an edge the level crosses, the
// faces turned away from or toward the marked corners as the case says;
// a level at a corner's value, the triangle array's growth and the test
// drawing.
#include <gtest/gtest.h>

#include <cmath>

#include "workspaces_extra/faultscene/IsoCellMesher.h"
#include "workspaces_extra/faultscene/tests/GlRecorder.h"

namespace {

using namespace FaultScenes;

struct Corners {
    IsoCorner c[8];
    explicit Corners(uint8_t marked)
    {
        for (int k = 0; k < 8; ++k)
            c[k] = IsoCorner{UnitCubeCorner(k), (marked >> k) & 1 ? 1.0f : -1.0f};
    }
    // The trilinear field of the corner values.
    double Value(double x, double y, double z) const
    {
        double f = 0;
        for (const IsoCorner& k : c) {
            const double wx = k.p.x ? x : 1 - x, wy = k.p.y ? y : 1 - y, wz = k.p.z ? z : 1 - z;
            f += k.value * wx * wy * wz;
        }
        return f;
    }
};

bool SamePoint(const IsoPoint& a, const IsoPoint& b)
{
    return std::abs(a.x - b.x) < 1e-6f && std::abs(a.y - b.y) < 1e-6f && std::abs(a.z - b.z) < 1e-6f;
}

TEST(IsoCellMesher, EveryCaseJoinsTheCrossedEdgeMidpointsFacingAsItsTableSays)
{
    // Triangle counts of the cases 1 to 21, as the cases define them.
    const int counts[21] = {1, 1, 2, 6, 2, 4, 2, 2, 3, 3, 4, 4, 4, 2, 3, 5, 3, 5, 4, 4, 4};
    for (int n = 1; n <= 21; ++n) {
        SCOPED_TRACE(n);
        const IsoCase& k = kIsoCases[n - 1];
        const Corners cube(k.marked);
        IsoCellMesher mesher;
        mesher.EmitCase(n, cube.c);
        ASSERT_EQ(mesher.triangles.count, counts[n - 1]);
        for (int t = 0; t < mesher.triangles.count; ++t) {
            const IsoTriangle& tri = mesher.triangles[t];
            for (int i = 0; i < 3; ++i) {
                const int a = k.triangles[t].edges[i][0], b = k.triangles[t].edges[i][1];
                // A crossed edge: one end marked, the other not.
                EXPECT_NE((k.marked >> a) & 1, (k.marked >> b) & 1) << a << "-" << b;
                const IsoPoint pa = UnitCubeCorner(a), pb = UnitCubeCorner(b);
                EXPECT_TRUE(SamePoint(tri.p[i], {(pa.x + pb.x) / 2, (pa.y + pb.y) / 2, (pa.z + pb.z) / 2}));
            }
            // The face normal against the field's rise at the centroid: the
            // marked corners lie uphill.
            const IsoPoint &p0 = tri.p[0], &p1 = tri.p[1], &p2 = tri.p[2];
            const double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
            const double vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
            const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
            const double cx = (p0.x + p1.x + p2.x) / 3, cy = (p0.y + p1.y + p2.y) / 3, cz = (p0.z + p1.z + p2.z) / 3;
            const double h = 1e-4;
            const double up = cube.Value(cx + h * nx, cy + h * ny, cz + h * nz) -
                              cube.Value(cx - h * nx, cy - h * ny, cz - h * nz);
            if (k.normalTowardMarked)
                EXPECT_GT(up, 0.0) << "triangle " << t;
            else
                EXPECT_LT(up, 0.0) << "triangle " << t;
        }
    }
    IsoCellMesher mesher;
    const Corners cube(1);
    EXPECT_THROW(mesher.EmitCase(0, cube.c), KVS::ERange);
    EXPECT_THROW(mesher.EmitCase(22, cube.c), KVS::ERange);
    EXPECT_EQ(mesher.triangles.count, 0);
}

TEST(IsoCellMesher, ALevelAtTheMarkedValuePutsCaseOneOnItsCornerAndTheArrayGrowsTwoFiveNine)
{
    Corners cube(1);
    cube.c[0].value = 3.0f;
    IsoCellMesher mesher(3.0f);
    mesher.EmitCase01(cube.c);
    ASSERT_EQ(mesher.triangles.count, 1);
    for (const IsoPoint& p : mesher.triangles[0].p)
        EXPECT_TRUE(SamePoint(p, {0, 0, 0}));

    IsoCellMesher grown;
    const int capacities[] = {2, 2, 5, 5, 5, 9};
    for (int i = 0; i < 6; ++i) {
        grown.EmitCase01(Corners(1).c);
        EXPECT_EQ(grown.triangles.capacity, capacities[i]) << i;
    }
}

TEST(IsoCellMesher, TheTestDrawingCutsOffFourCornersOfTheCube)
{
    FaultSceneTest::GlRecorder gl;
    IsoCellMesher mesher;
    EXPECT_EQ(mesher.DrawTest(gl, 20, 30), 4);
    EXPECT_EQ(gl.Lines({1, 0.5f, 0}), 9);
    EXPECT_EQ(gl.Lines({1, 1, 0}), 3);
    EXPECT_EQ(gl.Lines({0.5f, 0, 0}), 12);
    EXPECT_EQ(gl.Triangles({0, 0.5f, 0.5f}), 4);
    EXPECT_EQ(gl.Triangles({0.7f, 0, 0}), 4);
    // Each cut is at the midpoints of the three edges of one marked corner.
    const int marked[4] = {0, 5, 7, 2};
    for (int t = 0; t < 4; ++t) {
        const IsoPoint c = UnitCubeCorner(marked[t]);
        for (const IsoPoint& p : mesher.triangles[t].p) {
            const float d = std::abs(p.x - c.x) + std::abs(p.y - c.y) + std::abs(p.z - c.z);
            EXPECT_FLOAT_EQ(d, 0.5f);
        }
    }
}

} // namespace
