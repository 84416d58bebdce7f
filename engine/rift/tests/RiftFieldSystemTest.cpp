/*
 * Checks the assembly of the rifted least-squares system against two independent references. The
 * first is a dense matrix and right side summed term by term, with points located in their pieces
 * by exact rational arithmetic; it also covers exact rows, point bounds and area limits. The
 * second is the flat field system, which the rifted one must equal when no rift enters the window.
 * Both tests use the same window, tilted grid and point layers. Limits are collected before the
 * system is constructed, because its setup points to them, and the terms are added before entries
 * are read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/spline/BasisTable.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/field2d/PointEquations.h"
#include "engine/solver/ValueLimits.h"
#include "engine/exact/tests/ExactOracle.h"
#include "engine/rift/RiftPointKernels.h"
#include "engine/rift/tests/RiftTestSupport.h"

using exactoracle::Cross;
using exactoracle::P;
using rifttest::Lines;
using rifttest::LineSliceOf;

namespace {

// Stands for the open side of a limit; a point bound whose own value is infinite is expected to
// produce no record.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A rotated, scaled grid, so that world and grid coordinates differ.
GridMetric2DRef TiltedMetric()
{
    return GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.5, -1.25}, 2.0, 30.0));
}

// A position in cells: u runs along columns and v along rows, so cell {row, col} covers u from col
// to col + 1 and v from row to row + 1.
struct GridPoint {
    double u, v;
};

WorldPointD World(const GridMetric2D& m, GridPoint g)
{
    WorldPointD w;
    m.GridToWorld(g.u, g.v, w.x, w.y);
    return w;
}

// The small case: a 4 x 4-cell window away from the origin, one rift bent
// once, crossing it.
const CellPair kLo{1, -2}, kHi{5, 2};
// The window covers u from -2 to 2 and v from 1 to 5. Both ends lie at u = -3 and 3, outside it,
// so the rift separates the window into two sides, and the bend at (0.4, 3.6) falls inside cell
// {3, 0}.
const std::vector<GridPoint> kRift{{-3.0, 2.3}, {0.4, 3.6}, {3.0, 3.1}};

// Joins consecutive points of kRift into segments of a single line, so its three points give two
// segments that share the bend. The points go through the metric because rifts are given in world
// coordinates.
template <int K, class Real>
void MakeContext(RiftFieldContextT<K, Real>& f, const GridMetric2DRef& metric)
{
    Lines lines(1);
    for (size_t s = 0; s + 1 < kRift.size(); ++s) {
        const WorldPointD a = World(*metric.get(), kRift[s]), b = World(*metric.get(), kRift[s + 1]);
        lines[0].push_back(RiftSegmentInputD{a.x, a.y, b.x, b.y});
    }
    LineSliceOf<Real> slice(lines);
    RiftFieldContextT<K, Real>::FromRifts(f, metric, slice.Slice(), kLo, kHi, Real(0));
}

// The entry of cell `cell` that holds fine point floor(15360 (u, v)), by
// the GMP oracle: the first whose clockwise triangle has no edge with the
// point on its left. -1 in an uncut cell.
template <int K, class Real>
int OracleEntry(const RiftFieldContextT<K, Real>& f, CellPair cell, double u, double v)
{
    const EntryRange range = f.geometry.ranges->At(cell.row - f.geometry.lo.row, cell.col - f.geometry.lo.col);
    // Floor, not truncation, because the window reaches negative u: at u = -0.00001 the product is
    // about -0.15, which floors to -1, while truncation would give 0 and move the point into the
    // next cell.
    const exactoracle::QPoint p =
        P(KVG::IntPoint2{int32_t(std::floor(u * kFinePerCell)), int32_t(std::floor(v * kFinePerCell))});
    // The order of entries and triangles matters: a point on a shared edge passes the test for
    // both neighbours, and the first one wins.
    for (int e = range.first; e < range.end; ++e) {
        for (const RationalTriangle2& t : f.geometry.entries->entries.items[e].triangles) {
            bool inside = true;
            for (int k = 0; k < 3; ++k)
                inside = inside && Cross(P(t.V[k]), P(t.V[(k + 1) % 3]), p).Sign() <= 0;
            if (inside)
                return e;
        }
    }
    // -2 means that the cell is cut but no triangle holds the point. Callers treat this as a
    // failure, unlike -1, which SupportOf accepts.
    return range.first == range.end ? -1 : -2;
}

// The dense normal equations of the case, written term by term over store
// indices.
struct Dense {
    // A is row-major and stores both halves of the symmetric matrix, so each term has to be added
    // at (i, j) and at (j, i). The vectors start at zero, and the size is computed in size_t to
    // keep n * n out of int.
    int n;
    std::vector<double> A, b;
    explicit Dense(int n_) : n(n_), A(size_t(n_) * n_), b(size_t(n_)) {}
    double& At(int i, int j) { return A[size_t(i) * n + j]; }
};

// The K x K coefficients that act on one piece. Slot K * a + b belongs to the node a rows and b
// columns after the cell's own; keys names it by node and block, index by its place in the store.
template <int K>
struct Support {
    int index[K * K];
    RiftBasisKey keys[K * K];
};

// Finds the blocks through the entry's table, since a node near the rift can have a separate block
// per side. A negative entry means an uncut cell, where block 0 is used. For order 3 and cell {2,
// -1}, slot 5 is a = 1, b = 2, hence node {3, 1}.
template <int K, class Real>
Support<K> SupportOf(const RiftFieldContextT<K, Real>& f, CellPair cell, int entry)
{
    Support<K> s;
    for (int a = 0; a < K; ++a) {
        for (int b = 0; b < K; ++b) {
            const int block = entry < 0 ? 0 : f.geometry.entries->entries.items[entry].blocks[a][b];
            s.keys[K * a + b] = RiftBasisKey{cell.row + a, cell.col + b, block};
            s.index[K * a + b] = f.CoefficientIndex(s.keys[K * a + b]);
        }
    }
    return s;
}

// Distinct weights, none of them 1.
template <class Real>
struct Layers {
    std::vector<ValuePointT<Real>> values;
    std::vector<NormalPointT<Real>> normals;
    std::vector<PointLimitT<Real>> bounds;
    std::vector<AreaTriangleT<Real>> area;
};

// Makes the data in grid positions and stores them in world coordinates rounded to Real. The
// layers hold exact and ordinary points, one value point outside the window and one infinite
// bound, so that the skipping rules are exercised together with the sums.
template <class Real>
Layers<Real> MakeLayers(const GridMetric2D& m)
{
    Layers<Real> L;
    // Grid positions on both sides of the rift, in cut and uncut cells, on
    // the window's upper edge, and outside it (skipped).
    const std::vector<GridPoint> valueAt{{-1.7, 1.2}, {-0.3, 2.9}, {0.9, 3.9}, {1.6, 4.7}, {-1.2, 3.2},
                                         {0.2, 1.4},  {1.1, 2.2},  {2.0, 5.0}, {-2.0, 3.4}, {0.5, 4.3},
                                         {-0.9, 2.4}, {1.7, 3.05}, {3.5, 2.0}};
    for (size_t i = 0; i < valueAt.size(); ++i) {
        const WorldPointD w = World(m, valueAt[i]);
        // Exact points are those with i % 4 == 1, so i = 1, 5 and 9: three of the thirteen, all
        // inside the window.
        L.values.push_back(ValuePointT<Real>{Real(w.x), Real(w.y), Real(0.3 + 0.7 * i - 0.05 * i * i),
                                             Real(0.4 + 0.13 * i), uint8_t(i % 4 == 1)});
    }
    const std::vector<GridPoint> normalAt{{-1.4, 2.1}, {0.7, 3.8}, {1.3, 1.7}, {-0.2, 4.4}, {1.9, 2.95}};
    for (size_t i = 0; i < normalAt.size(); ++i) {
        const WorldPointD w = World(m, normalAt[i]);
        // The z component starts at 1.1 and grows, so it stays away from zero; the dense assembly
        // divides by it to get the slopes.
        L.normals.push_back(NormalPointT<Real>{Real(w.x), Real(w.y), Real(0.2 - 0.1 * i), Real(-0.3 + 0.15 * i),
                                               Real(1.1 + 0.2 * i), Real(0.6 + 0.1 * i), Real(1.5 - 0.4 * i),
                                               Real(0.35 + 0.05 * i), uint8_t(i == 1)});
    }
    const std::vector<GridPoint> boundAt{{-1.5, 1.6}, {0.6, 4.1}, {1.2, 2.6}, {-0.5, 3.7}};
    for (size_t i = 0; i < boundAt.size(); ++i) {
        const WorldPointD w = World(m, boundAt[i]);
        // Odd i are upper limits. The finite ones are 2.0 (lower), 1.5 (upper) and 0.5 (upper); i
        // = 2 is infinite.
        L.bounds.push_back(PointLimitT<Real>{Real(w.x), Real(w.y), Real(i == 2 ? kInf : 2.0 - 0.5 * i),
                                             uint8_t(i % 2)});
    }
    // A triangle over the cells whose centres are (-1.5, 1.5), (-0.5, 2.5)
    // ... on both sides of the rift.
    const WorldPointD t0 = World(m, {-2.0, 1.0}), t1 = World(m, {1.2, 4.4}), t2 = World(m, {1.0, 1.0});
    L.area.push_back(AreaTriangleT<Real>{Real(t0.x), Real(t0.y), Real(t1.x), Real(t1.y), Real(t2.x), Real(t2.y)});
    return L;
}

// Builds the context, collects limits, assembles the system under test, then repeats the sums in a
// dense matrix over store indices and compares entries, right side, exact rows and limits. The
// dense part shares the context's pieces and blocks and the smoothing stencil, but finds points
// and sums products on its own.
template <int K, class Real>
void ExpectDenseAssembly()
{
    SCOPED_TRACE(::testing::Message() << "order " << K << (sizeof(Real) == 4 ? " float" : " double"));
    const GridMetric2DRef metric = TiltedMetric();
    const GridMetric2D& m = *metric.get();
    RiftFieldContextT<K, Real> f;
    MakeContext<K, Real>(f, metric);
    const int n = f.coefficients.count;
    // A flat window would need 36 coefficients for order 3 and 49 for order 4. More than that
    // shows that the rift really did split some nodes; otherwise the comparison would say nothing
    // about rifts.
    ASSERT_GT(n, (4 + K - 1) * (4 + K - 1));
    Layers<Real> L = MakeLayers<Real>(m);
    const double wp = 1.3;
    const double coherence = 0.7;

    // Bounds first, as the build does.
    KVS::Array<double> lower{}, upper{};
    AreaLimitT<Real> area{{L.area.data(), int32_t(L.area.size())}, Real(7.5), Real(-2.25), 0, 0};
    ApplyRiftAreaLimit<K, Real>(f, area, lower, upper);
    KVS::DynArray<PointBoundItemT<K>> items{};
    CollectRiftPointBounds<K, Real>(f, {L.bounds.data(), int32_t(L.bounds.size())}, items);
    RiftLimitSetup<K> setup;
    // The setup holds pointers, so lower, upper and items must outlive the system. The inner block
    // below ends the system's life before the three arrays are freed.
    setup.lower = &lower;
    setup.upper = &upper;
    setup.pointBounds = &items;
    setup.accuracy = 1e-6;
    {
        RiftFieldSystemT<K, Real> system(f, setup);
        SmoothingStencil<K> S;
        const Real weights[3] = {Real(0.4), Real(1.0), Real(0.25)};
        CellSmoothingStencil<K, Real>(S, weights, Real(1), Real(1), Real(0), Real(1), m.toGrid[0], m.toGrid[1],
                                      Real(1), Real(0.5));
        AddRiftSmoothingTerms<K, Real>(system, S);
        const Real coherences[1] = {Real(coherence)};
        // The array belongs to the caller and is freed once the coherence terms have been added.
        // The input is the plain coherence, while the terms need its square.
        KVS::Array<double> squares = RiftCoherenceSquares<Real>(coherences, 1, 1);
        AddRiftCoherenceTerms<K, Real>(system, S, squares);
        KVS::DynArrayFree(squares);
        AddRiftValueLayer<K, Real>(system, wp, {L.values.data(), int32_t(L.values.size())});
        AddRiftNormalLayer<K, Real>(system, wp, {L.normals.data(), int32_t(L.normals.size())});

        // ---- the independent dense assembly
        Dense D(n);
        // Adjacency records name only the entry across, so its cell has to be looked up here.
        std::vector<CellPair> entryCell(size_t(f.geometry.entries->entries.count));
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                const CellPair cell{kLo.row + r, kLo.col + c};
                const EntryRange range = f.geometry.ranges->At(r, c);
                for (int e = range.first; e < range.end; ++e)
                    entryCell[size_t(e)] = cell;
                // An uncut cell runs once as piece -1, which relies on its empty range ending at 0
                // or below. A cut cell runs once per piece, and each piece gets the full stencil
                // of the cell, not a share by area.
                for (int e = range.first == range.end ? -1 : range.first; e < std::max(range.end, 0); ++e) {
                    const Support<K> s = SupportOf(f, cell, e);
                    for (int x = 0; x < K * K; ++x)
                        for (int y = 0; y < K * K; ++y)
                            D.At(s.index[x], s.index[y]) += S.At(x, y);
                }
            }
        }
        // Coherence: w times the stencil of (own piece - the piece across),
        // the piece across read at the nearest support position of its cell.
        int adjacencies = 0;
        for (int h = 0; h < f.geometry.entries->entries.count; ++h) {
            const RiftCellEntryT<K>& own = f.geometry.entries->entries.items[h];
            for (const RiftAdjacency& adj : own.adjacency) {
                ++adjacencies;
                const CellPair hc = entryCell[size_t(h)], oc = entryCell[size_t(adj.entry)];
                const Support<K> E = SupportOf(f, hc, h);
                int O[K * K];
                for (int a = 0; a < K; ++a) {
                    for (int b = 0; b < K; ++b) {
                        // The piece across may lie in a neighbouring cell whose support covers
                        // other nodes. For order 3, own column 0 and other column 1, the offsets
                        // -1, 0, 1 become 0, 0, 1. Two slots can therefore meet in one
                        // coefficient, and the sums below must accumulate.
                        const int i = std::clamp(hc.row + a - oc.row, 0, K - 1);
                        const int j = std::clamp(hc.col + b - oc.col, 0, K - 1);
                        O[K * a + b] = f.CoefficientIndex(RiftBasisKey{
                            oc.row + i, oc.col + j, f.geometry.entries->entries.items[adj.entry].blocks[i][j]});
                    }
                }
                // Rounded to Real before squaring, as the system receives it. In float 0.7 is off
                // by about 1e-8, far more than the comparison's relative tolerance of 1e-12.
                const double w = double(Real(coherence)) * double(Real(coherence));
                // Expands the quadratic form of the difference E - O: the products within one
                // piece are added and the mixed ones subtracted. Equal shapes on both sides thus
                // cost nothing.
                for (int x = 0; x < K * K; ++x) {
                    for (int y = 0; y < K * K; ++y) {
                        const double s = w * S.At(x, y);
                        D.At(E.index[x], E.index[y]) += s;
                        D.At(E.index[x], O[y]) -= s;
                        D.At(O[x], E.index[y]) -= s;
                        D.At(O[x], O[y]) += s;
                    }
                }
            }
        }
        EXPECT_GT(adjacencies, 4);

        // Data points, located by floor and the oracle.
        struct Located {
            CellPair cell;
            double tu, tv;
            int entry;
        };
        // Returns false for a point outside the window and leaves the record unset, so callers
        // have to test the result before they use it.
        const auto locate = [&](Real x, Real y, Located& at) {
            // On the closed window, or off it by no more than the rounding
            // of the records' precision (then on its edge).
            double u, v;
            if (!m.WorldToWindow(double(x), double(y), kLo, kHi, kEdgeSlack<Real>, u, v))
                return false;
            // The upper edge belongs to the last cell. The point (2, 5) would floor to cell {5,
            // 2}, beyond the window; it becomes cell {4, 1} with tu = tv = 1.
            at.cell = CellPair{std::min(int(std::floor(v)), kHi.row - 1), std::min(int(std::floor(u)), kHi.col - 1)};
            at.tu = u - at.cell.col;
            at.tv = v - at.cell.row;
            at.entry = OracleEntry(f, at.cell, u, v);
            EXPECT_NE(at.entry, -2);
            return true;
        };
        // An equation the solution must meet exactly: the coefficients over the support times the
        // unknowns equal the value.
        struct Row {
            Support<K> support;
            std::vector<double> coefficients;
            double value;
        };
        // One list per layer, values first and normals second, matching the order of the system's
        // constraint groups. Points are visited in layer order, so the rows can be compared by
        // position.
        std::vector<std::vector<Row>> rows(2);
        int skipped = 0;
        for (const ValuePointT<Real>& p : L.values) {
            Located at;
            if (!locate(p.x, p.y, at)) {
                ++skipped;
                continue;
            }
            double R[K], C[K];
            BSplineWeights::Values<K>(at.tv, R);
            BSplineWeights::Values<K>(at.tu, C);
            const Support<K> s = SupportOf(f, at.cell, at.entry);
            // The weight scales the residual, so its square enters the normal equations. For the
            // first point this is (1.3 * 0.4)^2 = 0.2704.
            const double w2 = std::pow(wp * double(p.weight), 2);
            std::vector<double> W;
            for (int a = 0; a < K; ++a)
                for (int b = 0; b < K; ++b)
                    W.push_back(R[a] * C[b]);
            for (int x = 0; x < K * K; ++x) {
                for (int y = 0; y < K * K; ++y)
                    D.At(s.index[x], s.index[y]) += w2 * W[x] * W[y];
                D.b[s.index[x]] += w2 * double(p.value) * W[x];
            }
            // An exact point adds a row as well as its least-squares term; it does not leave the
            // sums above.
            if (p.exact)
                rows[0].push_back(Row{s, W, double(p.value)});
        }
        // The point outside only: the one on the upper corner counts in
        // float as well, however its coordinates round.
        EXPECT_EQ(skipped, 1);
        for (const NormalPointT<Real>& p : L.normals) {
            Located at;
            ASSERT_TRUE(locate(p.x, p.y, at));
            double R[K], C[K], dR[K], dC[K];
            BSplineWeights::Values<K>(at.tv, R);
            BSplineWeights::Values<K>(at.tu, C);
            BSplineWeights::Slopes<K>(at.tv, dR);
            BSplineWeights::Slopes<K>(at.tu, dC);
            const Support<K> s = SupportOf(f, at.cell, at.entry);
            // The world slope of the normal's plane, per cell along u and v.
            const Real A = -p.nx / p.nz, B = -p.ny / p.nz;
            // Chain rule from world slopes to slopes per cell. The grid is rotated, so each grid
            // direction mixes both world slopes.
            const double gu = double(A) * m.toWorld[0] - double(B) * m.toWorld[1];
            const double gv = double(A) * m.toWorld[1] + double(B) * m.toWorld[0];
            // The residuals are slopes per cell, and dividing by the squared step turns them into
            // world slopes. Rotation keeps the sum of the two squares, so the u and v directions
            // can stand in for x and y.
            const double kn = std::pow(wp * double(p.normalWeight), 2) / (m.step * m.step);
            const double kv = std::pow(wp * double(p.valueWeight), 2);
            std::vector<double> W, WU, WV;
            for (int a = 0; a < K; ++a) {
                for (int b = 0; b < K; ++b) {
                    W.push_back(R[a] * C[b]);
                    WU.push_back(R[a] * dC[b]);
                    WV.push_back(dR[a] * C[b]);
                }
            }
            for (int x = 0; x < K * K; ++x) {
                for (int y = 0; y < K * K; ++y)
                    D.At(s.index[x], s.index[y]) += kn * (WU[x] * WU[y] + WV[x] * WV[y]) + kv * W[x] * W[y];
                D.b[s.index[x]] += kn * (WU[x] * gu + WV[x] * gv) + kv * double(p.value) * W[x];
            }
            // An exact normal fixes its two slopes, one row each, while its value stays a
            // least-squares term only.
            if (p.exact) {
                rows[1].push_back(Row{s, WU, gu});
                rows[1].push_back(Row{s, WV, gv});
            }
        }

        // ---- entry by entry: every pair of keys, inside the band or not
        std::vector<RiftBasisKey> keys;
        for (int i = 0; i < f.nodeBlocks.rowCount; ++i)
            for (int j = 0; j < f.nodeBlocks.colCount; ++j)
                for (int k = 0; k < system.NodeBlockCount(CellPair{kLo.row + i, kLo.col + j}); ++k)
                    keys.push_back(RiftBasisKey{kLo.row + i, kLo.col + j, k});
        // The count must equal the store's size, so that no coefficient is left out of the
        // comparison below.
        ASSERT_EQ(int(keys.size()), n);
        // The largest entry of the matrix makes the tolerance relative, for the right side as
        // well.
        double scale = 0.0;
        for (double a : D.A)
            scale = std::max(scale, std::fabs(a));
        int nonZero = 0;
        for (const RiftBasisKey& p : keys) {
            const int i = f.CoefficientIndex(p);
            EXPECT_NEAR(system.Rhs(p), D.b[i], 1e-12 * scale) << "rhs " << i;
            for (const RiftBasisKey& q : keys) {
                const int j = f.CoefficientIndex(q);
                // Functions that share a cell are at most K - 1 nodes apart in each direction, so
                // for order 3 an offset of 2 is in the band and 3 is not. The system is asked only
                // inside the band; outside it the dense sum must be exactly 0, coherence terms
                // included.
                const bool inBand = std::abs(p.row - q.row) < K && std::abs(p.col - q.col) < K;
                const double got = inBand ? system.MatrixEntry(p, q) : 0.0;
                EXPECT_NEAR(got, D.At(i, j), 1e-12 * scale) << i << "," << j;
                if (!inBand) {
                    EXPECT_EQ(D.At(i, j), 0.0);
                }
                nonZero += D.At(i, j) != 0.0;
            }
        }
        // Requires more than nine nonzeros per row on average, so that two nearly empty matrices
        // cannot pass as equal.
        EXPECT_GT(nonZero, n * 9);

        // ---- exact items: one group per layer that has them
        ASSERT_EQ(system.ConstraintGroupCount(), 2);
        for (int g = 0; g < 2; ++g) {
            ASSERT_EQ(system.ConstraintRowCount(g), int(rows[size_t(g)].size()));
            EXPECT_EQ(system.CouplingEntryCount(g), 0);
            for (int k = 0; k < system.ConstraintRowCount(g); ++k) {
                const Row& want = rows[size_t(g)][size_t(k)];
                EXPECT_NEAR(system.ConstraintRowValue(g, k), want.value, 1e-12);
                KVS::DynArray<RiftStencilEntry> got{};
                system.ConstraintRowAt(g, k).CollectEntries(got, system.LowCorner(), system.HighCorner());
                // Entries are summed per store index, so their order does not matter. A
                // coefficient that was not collected reads as 0 from the map and fails against a
                // nonzero expected one.
                std::map<int, double> byIndex;
                for (const RiftStencilEntry& e : got)
                    byIndex[f.CoefficientIndex(RiftBasisKey{e.row, e.col, e.block})] += e.coefficient;
                KVS::DynArrayFree(got);
                for (int x = 0; x < K * K; ++x) {
                    if (want.coefficients[size_t(x)] != 0.0) {
                        EXPECT_EQ(byIndex[want.support.index[x]], want.coefficients[size_t(x)]);
                    }
                }
            }
        }

        // ---- point bounds: the finite ones, in order, on their own piece
        ASSERT_EQ(system.pointBounds.count, 3);
        int record = 0;
        for (const PointLimitT<Real>& p : L.bounds) {
            // The infinite bound has no record, so the record counter moves only for finite ones
            // and the remaining three keep their input order.
            if (std::isinf(p.value))
                continue;
            Located at;
            ASSERT_TRUE(locate(p.x, p.y, at));
            const PointBoundRecordT<K>& r = system.pointBounds.items[record++];
            EXPECT_EQ(r.row, at.cell.row);
            EXPECT_EQ(r.col, at.cell.col);
            const Support<K> s = SupportOf(f, at.cell, at.entry);
            double sum = 0.0;
            for (int a = 0; a < K; ++a) {
                for (int b = 0; b < K; ++b) {
                    EXPECT_EQ(r.blocks[a][b], s.keys[K * a + b].block);
                    sum += r.weights[a][b];
                }
            }
            // B-spline weights at a point sum to 1, so the bound limits a weighted mean of the
            // coefficients of one piece.
            EXPECT_NEAR(sum, 1.0, 1e-14);
            EXPECT_EQ(r.kind, p.isUpper ? 6 : 5);
            EXPECT_EQ(p.isUpper ? r.upper : r.lower, double(p.value));
            EXPECT_EQ(p.isUpper ? r.lower : r.upper, p.isUpper ? -kInf : kInf);
        }

        // ---- area limits: every piece of every cell whose centre the
        // triangle holds, the others unbounded
        ASSERT_EQ(lower.count, n);
        ASSERT_EQ(upper.count, n);
        std::vector<int> limited(size_t(n), 0);
        // Accepts both windings, since the three signs only have to agree, and counts a point on
        // an edge as inside. The triangle built above is clockwise in grid coordinates.
        const auto inTriangle = [&](GridPoint q) {
            double u[3], v[3];
            const AreaTriangleT<Real>& t = L.area[0];
            m.WorldToGrid(double(t.x1), double(t.y1), u[0], v[0]);
            m.WorldToGrid(double(t.x2), double(t.y2), u[1], v[1]);
            m.WorldToGrid(double(t.x3), double(t.y3), u[2], v[2]);
            double sign[3];
            for (int k = 0; k < 3; ++k)
                sign[k] = (u[(k + 1) % 3] - u[k]) * (q.v - v[k]) - (v[(k + 1) % 3] - v[k]) * (q.u - u[k]);
            return (sign[0] >= 0 && sign[1] >= 0 && sign[2] >= 0) || (sign[0] <= 0 && sign[1] <= 0 && sign[2] <= 0);
        };
        int selected = 0;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                const CellPair cell{kLo.row + r, kLo.col + c};
                // The centre alone decides for the whole cell. Six centres qualify: u = -1.5, -0.5
                // and 0.5 at v = 1.5, u = -0.5 and 0.5 at v = 2.5, and u = 0.5 at v = 3.5.
                if (!inTriangle(GridPoint{cell.col + 0.5, cell.row + 0.5}))
                    continue;
                ++selected;
                const EntryRange range = f.geometry.ranges->At(r, c);
                for (int e = range.first == range.end ? -1 : range.first; e < std::max(range.end, 0); ++e) {
                    const Support<K> s = SupportOf(f, cell, e);
                    // Supports of neighbouring cells overlap, so a coefficient may be marked
                    // several times; one selected cell is enough to limit it.
                    for (int x = 0; x < K * K; ++x)
                        limited[size_t(s.index[x])] = 1;
                }
            }
        }
        EXPECT_GE(selected, 3);
        for (int k = 0; k < n; ++k) {
            // Compared without tolerance, because -2.25 and 7.5 are exact in float too.
            EXPECT_EQ(lower.items[k], limited[size_t(k)] ? -2.25 : -kInf) << k;
            EXPECT_EQ(upper.items[k], limited[size_t(k)] ? 7.5 : kInf) << k;
            EXPECT_EQ(system.boundFlags.Get()[k], limited[size_t(k)] ? 7 : 0) << k;
        }
        EXPECT_TRUE(system.IsLimited());
        EXPECT_FALSE(system.IsFixed(keys[0]));
        // The flag is set by store index and read back by key, which also requires keys[3] to be
        // coefficient 3. Its neighbour must remain free.
        system.FixedFlags()[3] = 1;
        EXPECT_TRUE(system.IsFixed(keys[3]));
        EXPECT_FALSE(system.IsFixed(keys[2]));
    }
    KVS::DynArrayFree(items);
    KVS::DynArrayFree(lower);
    KVS::DynArrayFree(upper);
}

} // namespace

// The rifted system of the small case (smoothing, coherence, values with
// exact points, normals with an exact point, point bounds, an area limit)
// against a dense assembly of the same terms.
TEST(RiftFieldSystem, AssemblyMatchesADenseAssembly)
{
    ExpectDenseAssembly<3, float>();
    ExpectDenseAssembly<3, double>();
    ExpectDenseAssembly<4, float>();
    ExpectDenseAssembly<4, double>();
}

namespace {

// A rift that stays outside the window leaves every cell uncut: the rifted
// system is the flat one, entry by entry, and so are its exact rows.
template <int K, class Real>
void ExpectFlatSystem()
{
    SCOPED_TRACE(::testing::Message() << "order " << K << (sizeof(Real) == 4 ? " float" : " double"));
    const GridMetric2DRef metric = TiltedMetric();
    const GridMetric2D& m = *metric.get();
    Lines lines(1);
    // The rift reaches at most v = -1, two cells below the window's lower edge at v = 1.
    const WorldPointD a = World(m, {-3.0, -2.0}), b = World(m, {4.0, -1.0});
    lines[0].push_back(RiftSegmentInputD{a.x, a.y, b.x, b.y});
    LineSliceOf<Real> slice(lines);
    RiftFieldContextT<K, Real> f;
    RiftFieldContextT<K, Real>::FromRifts(f, metric, slice.Slice(), kLo, kHi, Real(0));
    ASSERT_EQ(f.geometry.segments.segments.count, 0);
    RiftFieldSystemT<K, Real> rifted(f);

    const int32_t rows = kHi.row - kLo.row + K - 1, cols = kHi.col - kLo.col + K - 1;
    // The flat system takes a table of known coefficients. Zeros keep it from adding anything to
    // the right side that the rifted system lacks. The row pointers refer into this vector, so it
    // must not be resized afterwards.
    std::vector<Real> known(size_t(rows) * cols, Real(0));
    std::vector<Real*> knownRows;
    for (int32_t r = 0; r < rows; ++r)
        knownRows.push_back(known.data() + size_t(r) * cols);
    const Table2D<Real> table{knownRows.data(), rows, cols};
    const CellPair nodeHi{kLo.row + rows, kLo.col + cols};
    FieldSystem2D flat(K, KnownCoefficientTable::Of(table), kLo, kHi, kLo, nodeHi);

    SmoothingStencil<K> S;
    const Real weights[3] = {Real(0.3), Real(1.0), Real(0.6)};
    CellSmoothingStencil<K, Real>(S, weights, Real(1), Real(0), Real(1), Real(1), m.toGrid[0], m.toGrid[1], Real(2),
                                  Real(1));
    AddRiftSmoothingTerms<K, Real>(rifted, S);
    // The flat band is filled by hand from the same stencil. Only y <= x is visited, so each pair
    // of support slots is entered once. With order 3, slot 5 is the node one row and two columns
    // after the cell's own.
    for (int32_t i = kLo.row; i < kHi.row; ++i)
        for (int32_t j = kLo.col; j < kHi.col; ++j)
            for (int x = 0; x < K * K; ++x)
                for (int y = 0; y <= x; ++y)
                    AddMatrixEntry<K, Real>(flat.band, CellPair{i + x / K, j + x % K}, CellPair{i + y / K, j + y % K},
                                            S.At(x, y));
    Layers<Real> L = MakeLayers<Real>(m);
    const double wp = 0.8;
    AddRiftValueLayer<K, Real>(rifted, wp, {L.values.data(), int32_t(L.values.size())});
    AddRiftNormalLayer<K, Real>(rifted, wp, {L.normals.data(), int32_t(L.normals.size())});
    const PointLayerContext context{kLo, kHi, &m, 0.0, 0.0, 0.0, wp, &flat};
    AddValuePoints<K, Real>(context, {L.values.data(), int32_t(L.values.size())});
    AddNormalPoints<K, Real>(context, {L.normals.data(), int32_t(L.normals.size())});

    double scale = 0.0;
    // The diagonal is enough for the scale: in a positive semidefinite matrix no entry is larger
    // in magnitude than the largest diagonal one.
    for (int32_t i = kLo.row; i < nodeHi.row; ++i)
        for (int32_t j = kLo.col; j < nodeHi.col; ++j)
            scale = std::max(scale, std::fabs(flat.MatrixEntry(CellPair{i, j}, CellPair{i, j})));
    ASSERT_GT(scale, 0.0);
    for (int32_t i = kLo.row; i < nodeHi.row; ++i) {
        for (int32_t j = kLo.col; j < nodeHi.col; ++j) {
            const CellPair p{i, j};
            // Without a cut every node keeps a single block, so the key {i, j, 0} names the same
            // unknown as the flat node {i, j}.
            ASSERT_EQ(rifted.NodeBlockCount(p), 1);
            EXPECT_NEAR(rifted.Rhs(RiftBasisKey{i, j, 0}), flat.Rhs(p), 1e-13 * scale);
            for (int32_t di = -(K - 1); di < K; ++di) {
                for (int32_t dj = -(K - 1); dj < K; ++dj) {
                    const CellPair q{i + di, j + dj};
                    // Near the window's border part of the band falls on nodes that do not exist.
                    if (!InsideWindow(q, kLo, nodeHi))
                        continue;
                    EXPECT_NEAR(rifted.MatrixEntry(RiftBasisKey{i, j, 0}, RiftBasisKey{q.row, q.col, 0}),
                                flat.MatrixEntry(p, q), 1e-13 * scale)
                        << i << "," << j << " to " << q.row << "," << q.col;
                }
            }
        }
    }
    ASSERT_EQ(rifted.ConstraintGroupCount(), flat.ConstraintGroupCount());
    for (int32_t g = 0; g < flat.ConstraintGroupCount(); ++g) {
        ASSERT_EQ(rifted.ConstraintRowCount(g), flat.ConstraintRowCount(g));
        for (int32_t k = 0; k < flat.ConstraintRowCount(g); ++k) {
            EXPECT_NEAR(rifted.ConstraintRowValue(g, k), flat.ConstraintRowValue(g, k), 1e-12);
            KVS::DynArray<RiftStencilEntry> got{};
            KVS::DynArray<KeyValue> want{};
            rifted.ConstraintRowAt(g, k).CollectEntries(got, kLo, nodeHi);
            flat.ConstraintRowAt(g, k).CollectCoefficients(want, kLo, nodeHi);
            // Here the entries are compared by position, so both systems must list the same nodes
            // in the same order, not merely the same set.
            ASSERT_EQ(got.count, want.count);
            for (int32_t e = 0; e < got.count; ++e) {
                EXPECT_EQ(got.items[e].row, want.items[e].index.row);
                EXPECT_EQ(got.items[e].col, want.items[e].index.col);
                EXPECT_EQ(got.items[e].block, 0);
                EXPECT_DOUBLE_EQ(got.items[e].coefficient, want.items[e].value);
            }
            KVS::DynArrayFree(got);
            KVS::DynArrayFree(want);
        }
    }
}

} // namespace

TEST(RiftFieldSystem, RiftOutsideTheWindowAssemblesTheFlatSystem)
{
    ExpectFlatSystem<3, float>();
    ExpectFlatSystem<3, double>();
    ExpectFlatSystem<4, float>();
    ExpectFlatSystem<4, double>();
}
