// The stratum between two fitted surfaces: its depth nodes and basis, the
// exact predicates of its tetrahedra, and its volume cells over an uncut
// part, a collapsed stratum and a part cut by a fault.
#include <gtest/gtest.h>

#include <set>

#include "base/Exceptions.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/problems/Stratum.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"

using namespace TSRO;
using namespace surffix;

TEST(Stratum, DepthNodesInterpolateBetweenTheSurfaces)
{
    float r0[3], r1[3], r2[3];
    const float first[3] = {60.0f, 7.0f, 1.0f}, second[3] = {20.0f, 7.0f, 2.0f};
    MakeStratumLayers(r0, r1, r2, 3, first, second);
    EXPECT_EQ(r0[0], 20.0f);
    EXPECT_EQ(r1[0], 40.0f);
    EXPECT_EQ(r2[0], 60.0f);
    EXPECT_EQ(r0[1], 7.0f); // equal surfaces: three equal nodes
    EXPECT_EQ(r1[1], 7.0f);
    EXPECT_EQ(r2[1], 7.0f);
    EXPECT_EQ(r1[2], 1.5f);

    // (t, D): the first node and its three weights.
    struct Case {
        double t;
        int32_t D;
        int32_t e;
        double w[3];
        double s[3];
    };
    const Case cases[] = {
        {0.0, 3, 0, {1, 0, 0}, {-2, 2, 0}},
        {0.5, 3, 0, {0.25, 0.5, 0.25}, {-1, 0, 1}},
        {1.0, 3, 0, {0, 0, 1}, {0, -2, 2}},
        {-1.0, 3, 0, {1, 0, 0}, {-2, 2, 0}},
        {0.25, 5, 0, {0.0625, 0.65625, 0.28125}, {-0.5, -0.25, 0.75}}, // tau 0.75 on the first interval
        {0.5, 5, 1, {0.125, 0.75, 0.125}, {-0.5, 0, 0.5}},            // tau 1.5: the inner interval
        {1.0, 5, 2, {0, 0, 1}, {0, -2, 2}},
    };
    for (const Case& c : cases) {
        double w[3], s[3];
        EXPECT_EQ(StratumDepthBasis(c.D, c.t, w, s), c.e) << c.t << " " << c.D;
        for (int k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(w[k], c.w[k]) << c.t << " " << c.D << " " << k;
            EXPECT_DOUBLE_EQ(s[k], c.s[k]) << c.t << " " << c.D << " " << k;
        }
    }
    double w[3], s[3];
    EXPECT_THROW(StratumDepthBasis(2, 0.5, w, s), KVS::ERange);
}

TEST(Stratum, CoplanarPointsAndTetrahedronFaces)
{
    const KVG::IntPoint3 square[4] = {{0, 0, 5}, {10, 0, 5}, {10, 10, 5}, {0, 10, 5}};
    const KVG::IntPoint3 tilted[4] = {{0, 0, 0}, {10, 0, 10}, {10, 10, 10}, {0, 10, 0}};
    const KVG::IntPoint3 unit[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const KVG::IntPoint3 far[4] = {{-2000000000, 0, 0}, {2000000000, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_TRUE(FourPointsCoplanar(square));
    EXPECT_TRUE(FourPointsCoplanar(tilted));
    EXPECT_FALSE(FourPointsCoplanar(unit));
    EXPECT_THROW(FourPointsCoplanar(far), KVG::EFineOverflow);

    KVG::ExactPoint3 points[12];
    KVS::IntPair ranges[4];
    TetrahedronFaces(unit, points, ranges);
    const int order[12] = {0, 1, 2, 3, 0, 2, 3, 1, 0, 3, 2, 1};
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(points[k].X, KVG::Fine224::FromInt32(unit[order[k]].x));
        EXPECT_EQ(points[k].Z, KVG::Fine224::FromInt32(unit[order[k]].z));
        EXPECT_EQ(points[k].W, KVG::Fine192::FromInt32(1));
    }
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(ranges[f].first, 3 * f);
        EXPECT_EQ(ranges[f].second, 3 * f + 3);
    }

    VolumeCell cell;
    cell.Assign(unit, 4, ranges, 0); // no faces: nothing kept, not even the points
    EXPECT_EQ(cell.points.count, 0);
    const KVS::IntPair bad = {2, 5};
    EXPECT_THROW(cell.Assign(unit, 4, &bad, 1), KVS::ERange);
    EXPECT_THROW(cell.Assign(unit, -1, ranges, 1), KVS::ERange);
    cell.Assign(unit, 4, ranges, 1);
    EXPECT_EQ(cell.points.count, 4);
    EXPECT_EQ(cell.faces.count, 1);
    cell.Release();
}

// An uncut part with 4 layers and 2 divisions: 16 hexahedra of six
// tetrahedra, each a cell of 12 points and 4 faces, on the lattice of the
// two surfaces; a collapsed stratum has no cell.
TEST(Stratum, CellsOfAnUncutPart)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    TsroSurfaceField upper(*f.surface, 20.0f), lower(*f.surface, 60.0f);
    TsroStratum stratum(lower, upper);
    EXPECT_EQ(stratum.DepthNodeCount(), 3);
    double values[9], slopes[9];
    const int32_t part = f.surface->pieces->cellParts.rows[1][1].first;
    stratum.PartCoefficientsWithDepthSlope(values, slopes, part, 0.25);
    EXPECT_DOUBLE_EQ(values[4], 30.0);
    EXPECT_DOUBLE_EQ(slopes[4], 40.0);

    VolumeCellList cells;
    BuildStratumCells(stratum, cells, CellPair{1, 1}, part, 4, 2);
    ASSERT_EQ(cells.Count(), 96);
    std::set<int32_t> xs, zs;
    for (int32_t n = 0; n < cells.Count(); ++n) {
        ASSERT_EQ(cells[n].points.count, 12);
        ASSERT_EQ(cells[n].faces.count, 4);
        for (int32_t k = 0; k < 12; ++k) {
            xs.insert(cells[n].points.items[k].x);
            zs.insert(cells[n].points.items[k].z);
        }
    }
    EXPECT_EQ(xs, (std::set<int32_t>{S, S + S / 2, 2 * S}));
    // Five depth levels from 20 to 60, in fine Z of a step of 100.
    std::set<int32_t> expected;
    for (int k = 0; k <= 4; ++k)
        expected.insert(int32_t(float(20.0 + 10.0 * k) * f.metric->toFineScaleZ + f.metric->toFineOffsetZ));
    EXPECT_EQ(zs, expected);

    TsroStratum collapsed(upper, upper);
    BuildStratumCells(collapsed, cells, CellPair{1, 1}, part, 4, 2);
    EXPECT_EQ(cells.Count(), 0);

    EXPECT_THROW(BuildStratumCells(stratum, cells, CellPair{1, 1}, part, 4, 7), KVS::EInternal);
    EXPECT_THROW(BuildStratumCells(stratum, cells, CellPair{1, 1}, part, 0, 2), KVS::ERange);
    EXPECT_THROW(BuildStratumCells(stratum, cells, CellPair{3, 1}, part, 4, 2), KVS::ERange);
    EXPECT_THROW(BuildStratumCells(stratum, cells, CellPair{1, 2}, part, 4, 2), KVS::ERange);

    TsroStratum copy(stratum);
    EXPECT_EQ(copy.pieces, stratum.pieces);
    EXPECT_EQ(copy.DepthNode(1, 0), 40.0f);

    SurfaceFixture g({3, 3}, {0, 0}, {2, 3});
    TsroSurfaceField other(*g.surface, 1.0f);
    EXPECT_THROW(TsroStratum(other, upper), TSRO::GRID::EIncompatible);
}

// A part cut by a fault keeps only its side of every tetrahedron: with the
// fault on a lattice plane (a = 2) each part keeps the whole tetrahedra of
// its side; with a = 3 the middle column straddles the fault and both parts
// keep a piece of each tetrahedron there. No cell crosses to the other side.
TEST(Stratum, CellsOfACutPartStayOnTheirSide)
{
    SurfaceFixture f({5, 5}, {0, 0}, {5, 5}, {netfix::PlaneX(Fine(25), 0, 5 * S)});
    TsroSurfaceField upper(*f.surface, 20.0f), lower(*f.surface, 60.0f);
    const TsroStratum stratum(lower, upper);
    const KVS::IntPair parts = f.surface->pieces->cellParts.rows[2][2];
    ASSERT_EQ(parts.second - parts.first, 2);
    for (const int32_t a : {2, 3}) {
        const int32_t whole = 4 * a * a * 6;
        int32_t total = 0;
        std::set<bool> sides;
        for (int32_t part = parts.first; part < parts.second; ++part) {
            VolumeCellList cells;
            BuildStratumCells(stratum, cells, CellPair{2, 2}, part, 4, a);
            if (a == 2) {
                EXPECT_EQ(cells.Count(), whole / 2);
            }
            EXPECT_LT(cells.Count(), whole);
            total += cells.Count();
            int32_t low = INT32_MAX, high = INT32_MIN;
            for (int32_t n = 0; n < cells.Count(); ++n) {
                EXPECT_GE(cells[n].faces.count, 4);
                for (int32_t k = 0; k < cells[n].points.count; ++k) {
                    low = std::min(low, cells[n].points.items[k].x);
                    high = std::max(high, cells[n].points.items[k].x);
                }
            }
            const bool left = high <= Fine(25);
            EXPECT_TRUE(left || low >= Fine(25)) << low << " " << high;
            sides.insert(left);
        }
        EXPECT_EQ(sides.size(), 2u);
        if (a == 2)
            EXPECT_EQ(total, whole);
        else
            EXPECT_GT(total, whole);
    }
}
