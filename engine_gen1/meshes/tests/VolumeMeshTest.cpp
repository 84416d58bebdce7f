#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "base/Owned.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/faults/tests/NetworkFixtures.h"
#include "engine_gen1/meshes/VolumeMesh.h"
#include "engine_gen1/meshes/tests/SurfaceFixtures.h"

using namespace KVG;
using namespace netfix;

namespace
{

constexpr CellSide kBottom{INT_MAX, 1}, kTop{1, INT_MAX}, kBorder{INT_MAX, INT_MAX}, kFault{INT_MAX, 0};

// Cells on a lattice of nx × ny columns of sub-cell side U and nz layers,
// present where `present` says; a missing neighbour inside the lattice is
// across the fault, outside it the border, below and above the bottom and
// top. Corner values make the world Z read the level and its move.
struct Lattice {
    static constexpr int32_t U = S / 2;
    int32_t nx, ny, nz;
    std::vector<int32_t> index; // cell number per lattice cell, INT_MAX when absent
    KVS::OwnedExactArray<VolumeCornerPosition> positions;
    KVS::OwnedExactArray<VolumeCornerValue> values;
    KVS::OwnedExactArray<HexCell> cells;
    IntBox3 box;

    int32_t Id(int32_t k, int32_t l, int32_t m) const { return (k * (ny + 1) + l) * (nx + 1) + m; }

    Lattice(int32_t nx_, int32_t ny_, int32_t nz_, const std::function<bool(int32_t, int32_t, int32_t)>& present)
        : nx(nx_), ny(ny_), nz(nz_), box{0, 0, 0, nx_ * U, ny_ * U, Z}
    {
        index.assign(size_t(nx * ny * nz), INT_MAX);
        int32_t count = 0;
        for (int32_t k = 0; k < nz; ++k)
            for (int32_t l = 0; l < ny; ++l)
                for (int32_t m = 0; m < nx; ++m)
                    if (present(k, l, m))
                        index[size_t((k * ny + l) * nx + m)] = count++;
        const int32_t N = Id(nz, ny, nx) + 1;
        KVS::Reset(positions, N);
        KVS::Reset(values, N);
        for (int32_t k = 0; k <= nz; ++k)
            for (int32_t l = 0; l <= ny; ++l)
                for (int32_t m = 0; m <= nx; ++m) {
                    positions.items[Id(k, l, m)] = VolumeCornerPosition{m * U, l * U, k};
                    values.items[Id(k, l, m)] = VolumeCornerValue{float(k), float(nz), 0.0f, 0.0f};
                }
        KVS::Reset(cells, count);
        auto at = [&](int32_t k, int32_t l, int32_t m) {
            return index[size_t((k * ny + l) * nx + m)];
        };
        for (int32_t k = 0; k < nz; ++k)
            for (int32_t l = 0; l < ny; ++l)
                for (int32_t m = 0; m < nx; ++m) {
                    const int32_t n = at(k, l, m);
                    if (n == INT_MAX)
                        continue;
                    HexCell& h = cells.items[n];
                    const int32_t c[8] = {Id(k, l, m),         Id(k, l, m + 1),     Id(k, l + 1, m + 1),
                                          Id(k, l + 1, m),     Id(k + 1, l, m + 1), Id(k + 1, l, m),
                                          Id(k + 1, l + 1, m), Id(k + 1, l + 1, m + 1)};
                    std::copy(c, c + 8, h.corners);
                    const int32_t step[6][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
                    for (int32_t s = 0; s < 6; ++s) {
                        const int32_t kk = k + step[s][0], ll = l + step[s][1], mm = m + step[s][2];
                        if (kk < 0)
                            h.sides[s] = kBottom;
                        else if (kk >= nz)
                            h.sides[s] = kTop;
                        else if (ll < 0 || ll >= ny || mm < 0 || mm >= nx)
                            h.sides[s] = kBorder;
                        else if (at(kk, ll, mm) == INT_MAX)
                            h.sides[s] = kFault;
                        else
                            h.sides[s] = CellSide{at(kk, ll, mm), at(kk, ll, mm)};
                    }
                }
    }
    void Relax(TsroVolumeMesh& mesh, const VolumeRelaxationControl& control = {}) const
    {
        static const TsroGridMetricHolder metric = Metric({4, 4});
        RelaxVolumeMesh(mesh, positions, values, cells, kBottom, kTop, *metric, box, nz, control);
    }
};

// Two layers of a block whose far side steps back: rows 0 .. 1 under the
// first two columns, row 0 under the last two.
bool Step(int32_t, int32_t l, int32_t m) { return l < (m < 2 ? 2 : 1); }

constexpr float kWorld = 10.0f / S;

} // namespace

// The step's faces are faired: the corners at the step move, those on the
// border keep the coordinate across it, those at the bottom and top keep
// their level; a corner in the middle level may move in level.
TEST(RelaxVolumeMesh, StepFairedBorderBottomAndTopKept)
{
    Lattice t(4, 3, 2, Step);
    TsroVolumeMesh mesh;
    t.Relax(mesh);
    ASSERT_EQ(mesh.cells.count, 12);
    ASSERT_EQ(mesh.vertices.count, t.positions.count);
    // The inner corner of the step (x = 2U, y = U) moves back from it in y
    // or x; the outer one (x = 2U, y = 2U) too.
    for (int32_t k = 0; k <= 2; ++k) {
        const WorldPoint3F inner = mesh.vertices.items[t.Id(k, 1, 2)], outer = mesh.vertices.items[t.Id(k, 2, 2)];
        const float U = Lattice::U * kWorld;
        EXPECT_GT(std::abs(inner.x - 2 * U) + std::abs(inner.y - U), 0.01f) << k;
        EXPECT_GT(std::abs(outer.x - 2 * U) + std::abs(outer.y - 2 * U), 0.01f) << k;
        // Toward each other: the stair gets less steep.
        EXPECT_LT(outer.y - inner.y, U) << k;
    }
    for (int32_t k = 0; k <= 2; ++k)
        for (int32_t l = 0; l <= 3; ++l)
            for (int32_t m = 0; m <= 4; ++m) {
                const WorldPoint3F v = mesh.vertices.items[t.Id(k, l, m)];
                ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
                if (m == 0 || m == 4) {
                    EXPECT_EQ(v.x, m * Lattice::U * kWorld) << k << l << m;
                }
                if (l == 0) {
                    EXPECT_EQ(v.y, 0.0f) << k << l << m;
                }
                if (k != 1) {
                    EXPECT_EQ(v.z, float(k)) << k << l << m;
                }
            }
    // The result's cells are the input's.
    for (int32_t n = 0; n < mesh.cells.count; ++n)
        for (int32_t c = 0; c < 8; ++c)
            EXPECT_EQ(mesh.cells.items[n].corners[c], t.cells.items[n].corners[c]);
}

// A stratum whose value grows linearly with depth, value = c · t, and a fault
// face that steps down two levels: the corners at the step move in level,
// and a corner moved by δ levels reads the value c · (k + δ) / L, not
// c · (k / L + δ). The fairing moves a middle-level corner by a visible part
// of a level but by less than half of one, so its Z stays within half a
// layer's value of its level's; the bottom and the top keep theirs.
TEST(RelaxVolumeMesh, DepthTermInLevelsOfTheStratum)
{
    constexpr int32_t L = 4;
    constexpr double c = 8.0;
    Lattice t(4, 1, L, [](int32_t k, int32_t, int32_t m) { return k < (m < 2 ? 3 : 1); });
    for (int32_t n = 0; n < t.positions.count; ++n)
        t.values.items[n] = VolumeCornerValue{float(c * t.positions.items[n].level / L), float(c), 0.0f, 0.0f};
    TsroVolumeMesh mesh;
    t.Relax(mesh);
    ASSERT_EQ(mesh.vertices.count, t.positions.count);
    double largest = 0.0;
    for (int32_t n = 0; n < t.positions.count; ++n) {
        const int32_t k = t.positions.items[n].level;
        const double z = mesh.vertices.items[n].z, nominal = c * k / L;
        if (k == 0 || k == L) {
            EXPECT_EQ(z, float(nominal)) << n;
            continue;
        }
        EXPECT_LT(std::abs(z - nominal), 0.5 * c / L) << n;
        largest = std::max(largest, std::abs(z - nominal));
    }
    EXPECT_GT(largest, 0.05 * c / L);
}

// Without a fault face nothing moves and the first sweep ends the loop.
TEST(RelaxVolumeMesh, BlockWithoutFaultsStays)
{
    Lattice t(3, 2, 2, [](int32_t, int32_t, int32_t) { return true; });
    TsroVolumeMesh mesh;
    VolumeRelaxationControl once;
    once.maxIterations = 1;
    t.Relax(mesh, once);
    for (int32_t k = 0; k <= 2; ++k)
        for (int32_t l = 0; l <= 2; ++l)
            for (int32_t m = 0; m <= 3; ++m) {
                const WorldPoint3F v = mesh.vertices.items[t.Id(k, l, m)];
                EXPECT_EQ(v.x, m * Lattice::U * kWorld);
                EXPECT_EQ(v.y, l * Lattice::U * kWorld);
                EXPECT_EQ(v.z, float(k));
            }
    // Corners but no cells: nothing to relax, nothing written.
    Lattice none(1, 1, 1, [](int32_t, int32_t, int32_t) { return false; });
    none.Relax(mesh);
    EXPECT_EQ(mesh.cells.count, 0);
    EXPECT_EQ(mesh.vertices.count, 0);
}

// Elements of no extent (here the last column squeezed to no width, so its
// cells have no volume, its step faces no area and their neighbours'
// beyond-corners lie in their planes) add no term: the relaxation ends with
// finite vertices instead of spreading a NaN.
TEST(RelaxVolumeMesh, DegenerateElementsAddNoTerm)
{
    Lattice t(4, 3, 2, Step);
    t.box.maxX = 5 * Lattice::U;
    for (int32_t k = 0; k <= 2; ++k)
        for (int32_t l = 0; l <= 3; ++l)
            t.positions.items[t.Id(k, l, 4)].x = 3 * Lattice::U;
    TsroVolumeMesh mesh;
    t.Relax(mesh);
    ASSERT_EQ(mesh.vertices.count, t.positions.count);
    for (int32_t v = 0; v < mesh.vertices.count; ++v) {
        const WorldPoint3F p = mesh.vertices.items[v];
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << v;
    }
}

// Counts and indices are checked before they are used, and a failure leaves
// the result empty.
TEST(RelaxVolumeMesh, CountsAndIndicesChecked)
{
    struct Case {
        const char* what;
        std::function<void(Lattice&)> spoil;
        int32_t L;
        bool internal;
    };
    const std::vector<Case> cases = {
        {"corner past the positions", [](Lattice& t) { t.cells.items[3].corners[6] = t.positions.count; }, 2, true},
        {"negative corner", [](Lattice& t) { t.cells.items[0].corners[0] = -1; }, 2, true},
        {"neighbour past the cells", [](Lattice& t) { t.cells.items[0].sides[3] = {12, 12}; }, 2, true},
        {"neighbour not naming back", [](Lattice& t) { t.cells.items[0].sides[3] = {5, 5}; }, 2, true},
        {"fewer values than positions", [](Lattice& t) { --t.values.count; }, 2, true},
        {"no layers", [](Lattice&) {}, 0, false},
        {"negative corner count", [](Lattice& t) { t.positions.count = -1; }, 2, false},
    };
    for (const Case& c : cases) {
        Lattice t(4, 3, 2, Step);
        TsroVolumeMesh mesh;
        t.Relax(mesh);
        ASSERT_GT(mesh.vertices.count, 0);
        const int32_t positions = t.positions.count, values = t.values.count;
        c.spoil(t);
        static const TsroGridMetricHolder metric = Metric({4, 4});
        auto run = [&] {
            RelaxVolumeMesh(mesh, t.positions, t.values, t.cells, kBottom, kTop, *metric, t.box, c.L, {});
        };
        if (c.internal)
            EXPECT_THROW(run(), KVS::EInternal) << c.what;
        else
            EXPECT_THROW(run(), KVS::ERange) << c.what;
        EXPECT_EQ(mesh.vertices.count, 0) << c.what;
        EXPECT_EQ(mesh.cells.count, 0) << c.what;
        t.positions.count = positions;
        t.values.count = values;
    }
}

// A stratum from 20 at the top to 60 at the bottom over 2 rows and 3
// columns of cells, cut along x = 1.3 cells (world x = 13) in its middle
// column: every small column of every cell part has its centre inside its
// part, so each grid cell keeps its a x a columns, split between the parts
// of the cut cells by the side of their centres; each cell lies where its
// sample does, in its own grid cell.
TEST(BuildVolumeMesh, EveryCellPartKeepsTheSamplesOfItsOwnCell)
{
    const int32_t X = S + 3 * S / 10;
    const meshfix::Field field({2, 3}, {PlaneX(X, 0, 2 * S)});
    ASSERT_EQ(field.pieces.partPieces.groupCount, 8); // the two cut cells have two parts each
    const StratumVolumeView view{field.View(), nullptr, [](const void*, int32_t, double t, double v[9], double d[9]) {
                                     for (int k = 0; k < 9; ++k) {
                                         v[k] = 20.0 + 40.0 * t;
                                         d[k] = 40.0;
                                     }
                                 }};
    const int32_t L = 3, a = 2;
    TsroVolumeMesh mesh;
    BuildVolumeMesh(view, mesh, L, a);
    ASSERT_EQ(mesh.cells.count, L * a * a * 6);
    // The small columns' centres, world units: (2 m + 1) 2.5 in each cell.
    std::vector<int32_t> perColumn(6 * a * a, 0);
    int32_t left = 0, right = 0;
    for (int32_t n = 0; n < mesh.cells.count; ++n) {
        const HexCell& h = mesh.cells.items[n];
        double cx = 0.0, cy = 0.0;
        for (int32_t k = 0; k < 8; ++k) {
            cx += mesh.vertices.items[h.corners[k]].x / 8.0;
            cy += mesh.vertices.items[h.corners[k]].y / 8.0;
        }
        // Near its lattice place (the relaxation moves corners near the
        // fault by less than a column's half-width).
        const int32_t col = int32_t(std::floor(cx / 5.0)), row = int32_t(std::floor(cy / 5.0));
        ASSERT_TRUE(col >= 0 && col < 6 && row >= 0 && row < 4) << cx << " " << cy;
        EXPECT_NEAR(cx, 5.0 * col + 2.5, 1.5) << n;
        EXPECT_NEAR(cy, 5.0 * row + 2.5, 1.5) << n;
        ++perColumn[size_t(row * 6 + col)];
        bool atFault = false;
        for (int32_t side = 1; side < 5; ++side) {
            const CellSide k = h.sides[side];
            atFault |= !k.IsInterior() && !(k.first == INT_MAX && k.second == INT_MAX);
        }
        if (atFault)
            (cx < 13.0 ? left : right) += 1;
    }
    for (int32_t c : perColumn)
        EXPECT_EQ(c, L);
    // The fault faces: the columns of x 10..15 on its left, 15..20 on its
    // right, in every row and layer.
    EXPECT_EQ(left, L * 4);
    EXPECT_EQ(right, L * 4);
}

// A stratum cut by faults inclined across the rows, one of them dipping too:
// no cell of the relaxed mesh reaches across the fault's trace at the depth
// of its corners.
TEST(BuildVolumeMesh, RelaxedCellsStayOnTheirSideOfAnInclinedFault)
{
    for (const meshfix::FaultTrace& fault : {meshfix::FaultTrace{7 * S / 10, 0, 22 * S / 10, 3 * S, 0},
                                             meshfix::FaultTrace{2 * S / 10, 0, 17 * S / 10, 3 * S, S}}) {
        const meshfix::Field field({3, 3}, {fault.Plane()});
        const StratumVolumeView view{field.View(), nullptr,
                                     [](const void*, int32_t, double t, double v[9], double d[9]) {
                                         for (int k = 0; k < 9; ++k) {
                                             v[k] = 20.0 + 40.0 * t;
                                             d[k] = 40.0;
                                         }
                                     }};
        TsroVolumeMesh mesh;
        BuildVolumeMesh(view, mesh, 2, 2);
        ASSERT_GT(mesh.cells.count, 60);
        const meshfix::Crossing c = meshfix::MeasureCrossing(mesh.vertices, mesh.cells, &HexCell::corners, fault);
        EXPECT_EQ(c.elements, 0) << fault.dip << ": deepest " << c.deepest << " of " << mesh.cells.count;
    }
}
