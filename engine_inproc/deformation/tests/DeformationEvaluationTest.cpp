// The deformed lattices, cell corners and mapped points of a fit result,
// with and without normals, and its fault sticks: results made by a fit
// without faults (zero grids of the right shape) whose grids the tests then
// set by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/Exceptions.h"
#include "engine_inproc/deformation/FitResult.h"

using namespace InProcess;

namespace {

// Cells of side 2 from world (10, 20), depths 1 to 5.
FitSettings GridSettings(int32_t rows, int32_t cols)
{
    FitSettings s{};
    s.rows = rows;
    s.cols = cols;
    const float box[6] = {10, 20, 1, 10 + 2.0f * cols, 20 + 2.0f * rows, 5};
    std::copy(box, box + 6, s.box);
    const float w[4] = {0, 1, 1, 1};
    std::copy(w, w + 4, s.fitWeights);
    s.dataWeight = 1;
    s.curlDivFactor = 1;
    return s;
}

// Distinct values per coefficient and grid.
Displacement Value(int k, int32_t r, int32_t c)
{
    return Displacement{float(0.01 * (k + 1) * (r + 1) + 0.003 * c), float(-0.02 * c + 0.005 * r * (k + 2))};
}

void SetGrids(FitResult& f)
{
    for (int k = 0; k < 2; ++k)
        for (int32_t r = 0; r < f.grids[k].rowCount; ++r)
            for (int32_t c = 0; c < f.grids[k].colCount; ++c)
                f.grids[k].rows[r][c] = Value(k, r, c);
}

double WorldX(double gx) { return 10 + 2 * gx; }
double WorldY(double gy) { return 20 + 2 * gy; }

struct Table {
    LatticeTable t;
    ~Table() { FreeRows(t.rows, t.rowCount); }
};

} // namespace

TEST(EvaluateSurface, RatioOneGivesTheDeformedNodes)
{
    FitSettings s = GridSettings(2, 3);
    FitResultRef fit(FitSurface2(s));
    SetGrids(*fit);
    Table t{EvaluateSurface2(*fit, fit->grids[1], 5.0f, 1)};
    ASSERT_EQ(t.t.rowCount, 3);
    ASSERT_EQ(t.t.colCount, 4);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 4; ++c) {
            const Displacement d = Value(1, r, c);
            EXPECT_FLOAT_EQ(t.t.rows[r][c].x, float(WorldX(c + d.u))) << r << "," << c;
            EXPECT_FLOAT_EQ(t.t.rows[r][c].y, float(WorldY(r + d.v))) << r << "," << c;
            EXPECT_EQ(t.t.rows[r][c].z, 5.0f);
            // The mapped node at z1 is the same point.
            const MappedPoint p = FitResult::MapPoint(*fit, WorldX(c), WorldY(r), 5.0);
            EXPECT_NEAR(p.x, t.t.rows[r][c].x, 1e-5);
            EXPECT_NEAR(p.y, t.t.rows[r][c].y, 1e-5);
        }
}

TEST(EvaluateSurface, QuadraticBasisAndRefinedLattice)
{
    // One coefficient (1, 1) of the order-3 grid set: the quadratic basis
    // at the sub-nodes, times U, in the deformed position.
    FitSettings s = GridSettings(1, 1);
    FitResultRef fit(FitSurface3(s));
    ASSERT_EQ(fit->grids[0].rowCount, 3);
    fit->grids[0].rows[1][1] = Displacement{0.4f, -0.2f};
    const int32_t U = 4;
    Table t{EvaluateSurface3(*fit, fit->grids[0], 1.0f, U)};
    ASSERT_EQ(t.t.rowCount, 5);
    ASSERT_EQ(t.t.colCount, 5);
    auto b1 = [](double x) { return x + 0.5 - x * x; }; // the middle basis piece
    for (int32_t a = 0; a <= U; ++a)
        for (int32_t b = 0; b <= U; ++b) {
            const double w = b1(double(a) / U) * b1(double(b) / U);
            EXPECT_NEAR(t.t.rows[a][b].x, WorldX(double(b) / U + 0.4 * w), 1e-5) << a << "," << b;
            EXPECT_NEAR(t.t.rows[a][b].y, WorldY(double(a) / U - 0.2 * w), 1e-5) << a << "," << b;
        }
    // A zero grid gives the undeformed lattice.
    Table z{EvaluateSurface3(*fit, fit->grids[1], 5.0f, 3)};
    for (int32_t a = 0; a <= 3; ++a)
        for (int32_t b = 0; b <= 3; ++b) {
            EXPECT_FLOAT_EQ(z.t.rows[a][b].x, float(WorldX(b / 3.0)));
            EXPECT_FLOAT_EQ(z.t.rows[a][b].y, float(WorldY(a / 3.0)));
        }
}

TEST(EvaluateSurface, RefusesRatiosAndGridsItCannotUse)
{
    FitSettings s = GridSettings(2, 3);
    FitResultRef fit2(FitSurface2(s));
    FitResultRef fit3(FitSurface3(s));
    for (int32_t U : {0, -1, 15361}) {
        EXPECT_THROW(EvaluateSurface2(*fit2, fit2->grids[0], 1.0f, U), KVS::EInternal) << U;
        EXPECT_THROW(EvaluateSurface3(*fit3, fit3->grids[0], 1.0f, U), KVS::EInternal) << U;
    }
    // An order-2 grid is one coefficient short for the quadratic basis.
    EXPECT_THROW(EvaluateSurface3(*fit3, fit2->grids[0], 1.0f, 1), KVS::ERange);
    EXPECT_THROW(EvaluateSurface2(*fit2, DisplacementGrid{}, 1.0f, 1), KVS::ERange);
}

TEST(MapPoint, BlendsTheDepthsAndClampsOnlyTheLookup)
{
    FitSettings s = GridSettings(2, 3);
    FitResultRef fit(FitSurface2(s));
    SetGrids(*fit);
    // Grid point (1.25, 0.5): cell (0, 1), tx = 0.25, ty = 0.5.
    auto bilinear = [](int k) {
        const Displacement d00 = Value(k, 0, 1), d01 = Value(k, 0, 2), d10 = Value(k, 1, 1), d11 = Value(k, 1, 2);
        const double u = (d00.u * 0.75 + d01.u * 0.25) * 0.5 + (d10.u * 0.75 + d11.u * 0.25) * 0.5;
        const double v = (d00.v * 0.75 + d01.v * 0.25) * 0.5 + (d10.v * 0.75 + d11.v * 0.25) * 0.5;
        return Displacement{float(u), float(v)};
    };
    const Displacement d0 = bilinear(0), d1 = bilinear(1);
    struct Case {
        double z, s; // s: the share of grids[1]
    };
    for (const Case& c : {Case{-3, 0}, Case{1, 0}, Case{2, 0.25}, Case{4, 0.75}, Case{5, 1}, Case{9, 1}}) {
        const MappedPoint p = FitResult::MapPoint(*fit, WorldX(1.25), WorldY(0.5), c.z);
        EXPECT_NEAR(p.x, WorldX(1.25 + d0.u + (d1.u - d0.u) * c.s), 1e-5) << c.z;
        EXPECT_NEAR(p.y, WorldY(0.5 + d0.v + (d1.v - d0.v) * c.s), 1e-5) << c.z;
        EXPECT_EQ(p.z, c.z);
    }
    // Left of the window: column 0 with tx = 0, the point keeps its own gx.
    const MappedPoint left = FitResult::MapPoint(*fit, WorldX(-2.0), WorldY(1.5), 1.0);
    const double u = (Value(0, 1, 0).u + Value(0, 2, 0).u) * 0.5, v = (Value(0, 1, 0).v + Value(0, 2, 0).v) * 0.5;
    EXPECT_NEAR(left.x, WorldX(-2.0 + u), 1e-5);
    EXPECT_NEAR(left.y, WorldY(1.5 + v), 1e-5);
}

TEST(MapPoint, NormalsOfMappedSurfaces)
{
    FitSettings s = GridSettings(2, 3);
    FitResultRef fit(FitSurface2(s));
    struct Case {
        double gzx, gzy, nx, ny, nz;
    };
    // No displacement: n = (-gzx, -gzy, 1).
    for (const Case& c : {Case{0, 0, 0, 0, 1}, Case{1, 0, -1, 0, 1}, Case{0.5, -2, -0.5, 2, 1}}) {
        const MappedPointWithNormal p = FitResult::MapPointWithNormal(*fit, 13.0, 21.0, 2.0, c.gzx, c.gzy);
        EXPECT_DOUBLE_EQ(p.x, 13.0);
        EXPECT_DOUBLE_EQ(p.y, 21.0);
        EXPECT_DOUBLE_EQ(p.nx, c.nx);
        EXPECT_DOUBLE_EQ(p.ny, c.ny);
        EXPECT_DOUBLE_EQ(p.nz, c.nz);
    }
    // u = 0.1 gx at z0 and 0.3 gx at z1, v = 0.2 gx at both: at the mid depth
    // du/dgx = 0.2, so ux = 0.1 (cells of side 2) and vx = 0.1.
    for (int k = 0; k < 2; ++k)
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 4; ++c)
                fit->grids[k].rows[r][c] = Displacement{float((k == 0 ? 0.1 : 0.3) * c), float(0.2 * c)};
    const MappedPointWithNormal p = FitResult::MapPointWithNormal(*fit, 13.0, 21.0, 3.0, 0.3, -0.2);
    const double ux = 0.1, vx = 0.1, uy = 0.0, vy = 0.0;
    EXPECT_NEAR(p.nx, uy * -0.2 - 0.3 * (1 + vy), 1e-7);
    EXPECT_NEAR(p.ny, 0.3 * vx - (1 + ux) * -0.2, 1e-7);
    EXPECT_NEAR(p.nz, (1 + ux) * (1 + vy) - uy * vx, 1e-7);
    EXPECT_NEAR(p.x, WorldX(1.5 + 0.2 * 1.5), 1e-6);
    EXPECT_NEAR(p.y, WorldY(0.5 + 0.2 * 1.5), 1e-6);

    // A shear: u = 0.1 gy and v = 0.2 gx at both depths, so uy = 0.05 and
    // vx = 0.1 (cells of side 2), ux = vy = 0. The area of the deformed
    // cell shrinks by uy vx: nz = 1 - 0.005.
    for (int k = 0; k < 2; ++k)
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 4; ++c)
                fit->grids[k].rows[r][c] = Displacement{float(0.1 * r), float(0.2 * c)};
    const MappedPointWithNormal shear = FitResult::MapPointWithNormal(*fit, 13.0, 21.0, 3.0, 0.3, -0.2);
    EXPECT_NEAR(shear.nx, -0.31, 1e-7);
    EXPECT_NEAR(shear.ny, 0.23, 1e-7);
    EXPECT_NEAR(shear.nz, 0.995, 1e-7);
}

TEST(CellCornersAtDepth, CornersInOrderWithClampedLookups)
{
    FitSettings s = GridSettings(2, 3);
    FitResultRef fit(FitSurface2(s));
    SetGrids(*fit);
    // Depth 2 of 1..5: a quarter of the way to grids[1].
    const int order[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    struct Case {
        int32_t row, col, lookupRow, lookupCol;
    };
    for (const Case& c : {Case{1, 2, 1, 2}, Case{-1, 5, 0, 2}}) {
        WorldCorner out[4];
        FitResult::CellCornersAtDepth(*fit, c.row, c.col, 2.0, out);
        for (int k = 0; k < 4; ++k) {
            const int di = order[k][0], dj = order[k][1];
            const Displacement A = Value(0, c.lookupRow + di, c.lookupCol + dj);
            const Displacement B = Value(1, c.lookupRow + di, c.lookupCol + dj);
            EXPECT_NEAR(out[k].x, WorldX(c.col + dj + A.u + (B.u - A.u) * 0.25), 1e-6) << c.row << "," << k;
            EXPECT_NEAR(out[k].y, WorldY(c.row + di + A.v + (B.v - A.v) * 0.25), 1e-6) << c.row << "," << k;
        }
    }
}

TEST(BuildFaultSticks, WorldSticksOfTheChainsAndCheckedIndices)
{
    // One fault from grid (0.5, 1) to (2.5, 1) whose z0 line lies half a
    // cell above its z1 line; a second fault outside the box.
    FitSettings s = GridSettings(2, 3);
    std::vector<FaultQuad> inside = {{{11, 22.5f}, {11, 21.5f}, {15, 21.5f}, {15, 22.5f}}};
    std::vector<FaultQuad> outside = {{{0, 0}, {0, 0}, {1, 1}, {1, 1}}};
    FaultLine lines[2] = {{inside.data(), 1}, {outside.data(), 1}};
    s.faultLines = KVS::DynArray<FaultLine>{lines, 2, 2};
    FitResultRef fit(FitSurface2(s));
    FaultStickList sticks = FitResult::BuildFaultSticks(*fit, 0);
    const FaultChainList& chains = fit->faultChains[0];
    ASSERT_EQ(sticks.groupCount, chains.groupCount);
    ASSERT_EQ(sticks.itemCount, chains.itemCount);
    ASSERT_GT(sticks.itemCount, 1);
    for (int32_t g = 0; g < sticks.groupCount; ++g) {
        EXPECT_EQ(sticks.groups[g].first, chains.groups[g].first);
        EXPECT_EQ(sticks.groups[g].second, chains.groups[g].second);
    }
    for (int32_t k = 0; k < sticks.itemCount; ++k) {
        const TracePair& p = chains.items[k];
        EXPECT_FLOAT_EQ(sticks.items[k].x0, float(WorldX(p.ax)));
        EXPECT_FLOAT_EQ(sticks.items[k].y0, float(WorldY(p.ay)));
        EXPECT_FLOAT_EQ(sticks.items[k].x1, float(WorldX(p.bx)));
        EXPECT_FLOAT_EQ(sticks.items[k].y1, float(WorldY(p.by)));
        EXPECT_EQ(sticks.items[k].z0, 1.0f);
        EXPECT_EQ(sticks.items[k].z1, 5.0f);
        EXPECT_FLOAT_EQ(sticks.items[k].y0, 22.5f);
        EXPECT_FLOAT_EQ(sticks.items[k].y1, 21.5f);
    }
    sticks.Release();
    FaultStickList none = FitResult::BuildFaultSticks(*fit, 1);
    EXPECT_EQ(none.groupCount, 0);
    EXPECT_EQ(none.items, nullptr);
    EXPECT_THROW(FitResult::BuildFaultSticks(*fit, 2), KVS::ERange);
    EXPECT_THROW(FitResult::BuildFaultSticks(*fit, -1), KVS::ERange);
    fit->faultChains[0].groupCount = -1;
    EXPECT_THROW(FitResult::BuildFaultSticks(*fit, 0), KVS::ERange);
    fit->faultChains[0].groupCount = 0;
}
