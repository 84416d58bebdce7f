// The assembled system of a small field, every layer kind at once, against a
// dense assembly written here from the mathematics: global B-spline basis
// functions (truncated powers) at the data points, times the weights; the
// integral rows by Gauss-Legendre over the selected cells in world area. Then
// the dense reference solver fits it and the fit is checked against the data
// it must reproduce exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/field2d/AreaEquations.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/field2d/PointEquations.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine/solver/tests/DenseReferenceSolver.h"
#include "engine/spline/tests/SplineReference.h"

namespace {

using SplineReference::Cardinal;

// Basis function of coefficient index i along one axis at grid coordinate x:
// its support is [i - (n - 1), i + 1), ending with cell i.
double B(int n, int32_t i, double x, int d = 0) { return Cardinal(n, x - i + (n - 1), d); }

// The reference system: a full matrix and right-hand side over the coefficient window [lo, hi),
// with unknowns numbered row by row. With 5 columns and lo at (-1, 2), unknown 7 is coefficient
// (0, 4). Both triangles of the matrix are filled, so it can be compared in either index order.
struct Dense {
    CellPair lo, hi; // coefficient window
    int32_t cols, size;
    std::vector<double> M, b;
    Dense(CellPair l, CellPair h) : lo(l), hi(h), cols(h.col - l.col), size((h.row - l.row) * (h.col - l.col))
    {
        M.assign(size_t(size) * size_t(size), 0.0);
        b.assign(size_t(size), 0.0);
    }
    CellPair At(int32_t k) const { return {lo.row + k / cols, lo.col + k % cols}; }
    double& m(int32_t r, int32_t c) { return M[size_t(r) * size_t(size) + size_t(c)]; }
};

// Values (d = 0), u-slopes or v-slopes of every coefficient's function at
// grid point (u, v), per cell step.
std::vector<double> Basis(int n, const Dense& d, double u, double v, int du, int dv)
{
    std::vector<double> phi(size_t(d.size));
    for (int32_t k = 0; k < d.size; ++k) {
        const CellPair c = d.At(k);
        // Rows of coefficients run along v and columns along u, so the row index pairs with v and
        // the column index with u. Swapping them would transpose the reference.
        phi[size_t(k)] = B(n, c.row, v, dv) * B(n, c.col, u, du);
    }
    return phi;
}

// Adds w times the outer product of a and c. With a equal to c this is the normal-equation term of
// one least-squares row of squared weight w.
void AddOuter(Dense& d, double w, const std::vector<double>& a, const std::vector<double>& c)
{
    for (int32_t r = 0; r < d.size; ++r)
        for (int32_t s = 0; s < d.size; ++s)
            d.m(r, s) += w * a[size_t(r)] * c[size_t(s)];
}

struct GridPoint {
    double u, v;
};

// Owns the records of one run. The layer arrays handed to the engine point into these vectors, so
// nothing may be appended once those arrays are made.
template <class Real>
struct Layers {
    std::vector<ValuePointT<Real>> values;
    std::vector<NormalPointT<Real>> normals;
    std::vector<AreaTriangleT<Real>> triangles;
    std::vector<GridPoint> valueGrid;   // the points' grid coordinates
    std::vector<GridPoint> normalGrid;
};

// Twice the signed area of a, b, c, positive when they run counter-clockwise in (u, v).
double Cross(GridPoint a, GridPoint b, GridPoint c) { return (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u); }

// Strictly inside or outside by a clear margin, in grid coordinates.
bool InTriangle(GridPoint p, GridPoint a, GridPoint b, GridPoint c)
{
    // The sign makes the test work for both orientations; after it, an inside point has three
    // positive products.
    const double s = Cross(a, b, c) > 0 ? 1.0 : -1.0;
    const double c0 = s * Cross(a, b, p), c1 = s * Cross(b, c, p), c2 = s * Cross(c, a, p);
    // The margin guards the comparison: a centre close to an edge could be selected differently
    // after the vertices are rounded to float.
    EXPECT_GT(std::fmin(std::fabs(c0), std::fmin(std::fabs(c1), std::fabs(c2))), 1e-3) << "centre too near an edge";
    return c0 > 0 && c1 > 0 && c2 > 0;
}

// Builds one field of order N with the engine and once more densely, then compares matrix,
// right-hand side and constraint rows. With withSolve it also adds a smoothing, solves, and checks
// that the exact data and the integral are met. Real is the precision of the records and of the
// coefficient table; the reference is in double.
template <class Real, int N>
void CheckAssembly(bool withSolve)
{
    SCOPED_TRACE(testing::Message() << "order " << N << (std::is_same_v<Real, float> ? " float" : " double"));
    GridMetric2DRef metric(GridMetric2D::CreateD({10.0, -4.0}, 2.5, 30.0));
    const CellPair cellLo{-1, 2}, cellHi{2, 5};
    // A cell touches N coefficients along each axis, so 3 x 3 cells need 5 x 5 coefficients for N
    // = 3 and 6 x 6 for N = 4. The window covers the whole table, so all of them are unknowns.
    const CellPair coefLo = cellLo, coefHi{cellHi.row + N - 1, cellHi.col + N - 1};
    const double wp = 1.5;

    SharedTable2D<Real> coefficients{};
    coefficients.Init(coefHi.row - coefLo.row, coefHi.col - coefLo.col, Real(0));
    FieldSystem2D system(N, KnownCoefficientTable::Of(coefficients), cellLo, cellHi, coefLo, coefHi);

    std::mt19937 rng(17 + N);
    std::uniform_real_distribution<double> U(double(cellLo.col), double(cellHi.col));
    std::uniform_real_distribution<double> V(double(cellLo.row), double(cellHi.row));
    std::uniform_real_distribution<double> S(-1.0, 1.0);
    Layers<Real> layers;
    auto world = [&](GridPoint g) {
        double x, y;
        metric->GridToWorld(g.u, g.v, x, y);
        return WorldPointD{x, y};
    };
    // The reference takes its positions back from the stored records, not from the drawn grid
    // points. In float the stored position is rounded, and using the unrounded one would break the
    // 1e-12 comparison.
    auto grid = [&](Real x, Real y) {
        GridPoint g;
        metric->WorldToGrid(double(x), double(y), g.u, g.v);
        return g;
    };
    // Value points; the last one on the far corner, two exact ones and one
    // with no weight; one far outside.
    for (int k = 0; k < 8; ++k) {
        GridPoint g{U(rng), V(rng)};
        if (k == 6)
            g = {double(cellHi.col), double(cellHi.row)};
        if (k == 7)
            g = {double(cellHi.col) + 0.5, 0.0};
        const WorldPointD w = world(g);
        // Points 1 and 3 are exact, and point 3 has weight 0. It adds nothing to the matrix but
        // must still produce a constraint row.
        layers.values.push_back({Real(w.x), Real(w.y), Real(2.0 * S(rng)), Real(k == 3 ? 0.0 : 0.5 + std::fabs(S(rng))),
                                 uint8_t(k == 1 || k == 3)});
    }
    for (int k = 0; k < 3; ++k) {
        const WorldPointD w = world({U(rng), V(rng)});
        layers.normals.push_back({Real(w.x), Real(w.y), Real(S(rng)), Real(S(rng)), Real(1.0 + std::fabs(S(rng))),
                                  Real(0.7), Real(S(rng)), Real(0.9), uint8_t(k == 2)});
    }
    // A triangle over part of the window, given counter-clockwise.
    const GridPoint t0{2.1, -1.2}, t1{5.3, -0.7}, t2{3.2, 1.8};
    {
        const WorldPointD a = world(t0), b = world(t1), c = world(t2);
        layers.triangles.push_back({Real(a.x), Real(a.y), Real(b.x), Real(b.y), Real(c.x), Real(c.y)});
    }

    PointLayerContext pc{cellLo, cellHi, metric.get(), 1.0, 1.0, 1.0, wp, &system};
    const KVS::Array<ValuePointT<Real>> valueLayer{layers.values.data(), int32_t(layers.values.size())};
    const KVS::Array<NormalPointT<Real>> normalLayer{layers.normals.data(), int32_t(layers.normals.size())};
    AreaIntegralT<Real> integral{{layers.triangles.data(), 1}, Real(3.75), 0};
    const AreaIntegralContext ac{metric.get(), cellLo, cellHi, &system};
    // The call order fixes the group numbers checked below: 0 for values, 1 for normals, 2 for the
    // integral.
    AddValuePoints<N, Real>(pc, valueLayer);
    AddNormalPoints<N, Real>(pc, normalLayer);
    AddAreaIntegral<N, Real>(ac, integral);

    // ---- the dense assembly
    Dense d(coefLo, coefHi);
    struct RefRow {
        std::vector<double> c;
        double value;
    };
    std::vector<RefRow> valueRows, normalRows;
    for (const ValuePointT<Real>& p : layers.values) {
        const GridPoint g = grid(p.x, p.y);
        // The window is closed at its upper ends too, so a point on the far corner counts, while
        // the one half a cell beyond it is dropped.
        if (g.u < cellLo.col || g.u > cellHi.col || g.v < cellLo.row || g.v > cellHi.row)
            continue;
        const std::vector<double> phi = Basis(N, d, g.u, g.v, 0, 0);
        // The weights scale the residual and so enter squared: a point of weight 1 contributes
        // 1.5^2 = 2.25.
        const double kw = std::pow(wp * double(p.weight), 2);
        AddOuter(d, kw, phi, phi);
        for (int32_t k = 0; k < d.size; ++k)
            d.b[size_t(k)] += kw * double(p.value) * phi[size_t(k)];
        if (p.exact)
            valueRows.push_back({phi, double(p.value)});
    }
    const double h = 2.5;
    for (const NormalPointT<Real>& p : layers.normals) {
        const GridPoint g = grid(p.x, p.y);
        // The division has to be done in Real. Done in double, it would give other slopes for
        // float records than the 1e-12 comparison allows.
        const Real A = -p.nx / p.nz, Bs = -p.ny / p.nz; // in the records' precision
        // Change of the plane z = A x + B y over one cell step along u and v.
        const WorldPointD w0 = world(g), wu = world({g.u + 1.0, g.v}), wv = world({g.u, g.v + 1.0});
        // The derivative rows are slopes per cell step, so the plane's target is also taken over
        // one step, along the rotated grid axis.
        const double tu = double(A) * (wu.x - w0.x) + double(Bs) * (wu.y - w0.y);
        const double tv = double(A) * (wv.x - w0.x) + double(Bs) * (wv.y - w0.y);
        const std::vector<double> phi = Basis(N, d, g.u, g.v, 0, 0);
        const std::vector<double> pu = Basis(N, d, g.u, g.v, 1, 0);
        const std::vector<double> pv = Basis(N, d, g.u, g.v, 0, 1);
        const double kv = std::pow(wp * double(p.valueWeight), 2);
        // Both slope and target are per cell step, h times the slope per world unit. Dividing by
        // h^2 = 6.25 makes the weight act on world slopes.
        const double kg = std::pow(wp * double(p.normalWeight), 2) / (h * h);
        AddOuter(d, kv, phi, phi);
        AddOuter(d, kg, pu, pu);
        AddOuter(d, kg, pv, pv);
        for (int32_t k = 0; k < d.size; ++k)
            d.b[size_t(k)] += kv * double(p.value) * phi[size_t(k)] + kg * (pu[size_t(k)] * tu + pv[size_t(k)] * tv);
        // An exact normal fixes the two slopes, as one row along u and one along v. Its value
        // stays a weighted term.
        if (p.exact) {
            normalRows.push_back({pu, tu});
            normalRows.push_back({pv, tv});
        }
    }
    // Integral row: Gauss-Legendre over every selected cell, in world area.
    RefRow integralRow{std::vector<double>(size_t(d.size), 0.0), 3.75};
    {
        const WorldPointD o = world({0, 0}), eu = world({1, 0}), ev = world({0, 1});
        // The cross product of the two world step vectors gives the cell area, 2.5 * 2.5 = 6.25
        // whatever the rotation.
        const double cellArea = std::fabs((eu.x - o.x) * (ev.y - o.y) - (eu.y - o.y) * (ev.x - o.x));
        // Four nodes are exact up to degree 7, more than the cubic pieces need.
        const SplineReference::Rule rule = SplineReference::GaussLegendre(4);
        int selected = 0;
        for (int32_t i = cellLo.row; i < cellHi.row; ++i) {
            for (int32_t j = cellLo.col; j < cellHi.col; ++j) {
                if (!InTriangle({j + 0.5, i + 0.5}, t0, t1, t2))
                    continue;
                ++selected;
                for (size_t a = 0; a < rule.nodes.size(); ++a)
                    for (size_t c = 0; c < rule.nodes.size(); ++c) {
                        const std::vector<double> phi = Basis(N, d, j + rule.nodes[c], i + rule.nodes[a], 0, 0);
                        for (int32_t k = 0; k < d.size; ++k)
                            integralRow.c[size_t(k)] += cellArea * rule.weights[a] * rule.weights[c] * phi[size_t(k)];
                    }
            }
        }
        // Guards the set-up: the area must select some cells but not all nine, or a wrong
        // selection could go unnoticed. The triangle contains four centres, those of cells (-1,
        // 2), (-1, 3), (-1, 4) and (0, 3).
        ASSERT_GE(selected, 2);
        ASSERT_LT(selected, 9);
    }

    // ---- entry by entry
    const double tol = 1e-12;
    for (int32_t r = 0; r < d.size; ++r) {
        const CellPair p = d.At(r);
        EXPECT_NEAR(system.Rhs(p), d.b[size_t(r)], tol * (1 + std::fabs(d.b[size_t(r)]))) << p.row << "," << p.col;
        for (int32_t s = 0; s < d.size; ++s) {
            const CellPair q = d.At(s);
            // Coefficients N or more apart share no cell. The reference must be 0 there, and the
            // band is not asked for such a pair.
            if (std::abs(q.row - p.row) > N - 1 || std::abs(q.col - p.col) > N - 1) {
                EXPECT_NEAR(d.m(r, s), 0.0, 1e-12);
                continue;
            }
            EXPECT_NEAR(system.MatrixEntry(p, q), d.m(r, s), tol * (1 + std::fabs(d.m(r, s))))
                << p.row << "," << p.col << " / " << q.row << "," << q.col;
        }
    }
    ASSERT_EQ(system.ConstraintGroupCount(), 3);
    // Compares group g with the expected rows in the order the points were added. The engine's
    // sparse row is spread over the window first, so a coefficient it leaves out is compared as 0.
    auto checkRows = [&](int32_t g, const std::vector<RefRow>& expected) {
        ASSERT_EQ(system.ConstraintRowCount(g), int32_t(expected.size()));
        EXPECT_EQ(system.ConstraintEntryCount(g), 0);
        for (int32_t k = 0; k < int32_t(expected.size()); ++k) {
            const FieldConstraintRow& row = system.ConstraintRowAt(g, k);
            EXPECT_NEAR(row.Value(), expected[size_t(k)].value, 1e-12);
            KVS::DynArray<KeyValue> items{};
            row.CollectCoefficients(items, coefLo, coefHi);
            std::vector<double> dense(size_t(d.size), 0.0);
            for (const KeyValue& kv : items)
                dense[size_t((kv.index.row - coefLo.row) * d.cols + (kv.index.col - coefLo.col))] = kv.value;
            KVS::MemFree(items.items);
            for (int32_t s = 0; s < d.size; ++s)
                EXPECT_NEAR(dense[size_t(s)], expected[size_t(k)].c[size_t(s)], 1e-12) << "group " << g << " row " << k;
        }
    };
    checkRows(0, valueRows);
    checkRows(1, normalRows);
    checkRows(2, {integralRow});
    // Points 1 and 3. Without this count, two empty lists would also match.
    ASSERT_EQ(valueRows.size(), 2u);

    if (!withSolve) {
        coefficients.Release();
        return;
    }
    // ---- fit with a smoothing and check what must hold exactly
    QuadSmoothingStencil sq;
    CubicSmoothingStencil sc;
    const double weights[3] = {0.2, 1.0, 0.5};
    if constexpr (N == 3)
        SmoothingStencilQuadD(sq, weights, 1, 0, 1, 1, metric->toGrid[0], metric->toGrid[1], 1.5, 0.8);
    else
        SmoothingStencilCubicD(sc, weights, 1, 0, 1, 1, metric->toGrid[0], metric->toGrid[1], 1.5, 0.8);
    // Just the stencil of this order was filled above; the other one must not be read.
    const double* stencil = N == 3 ? sq.matrix : sc.matrix;
    constexpr int F = N * N;
    for (int32_t i = cellLo.row; i < cellHi.row; ++i)
        for (int32_t j = cellLo.col; j < cellHi.col; ++j)
            for (int a = 0; a < F; ++a)
                for (int b = 0; b <= a; ++b) {
                    const CellPair p{i + a / N, j + a % N}, q{i + b / N, j + b % N};
                    // Matrix entries are symmetric and stored once per pair, so only b <= a is
                    // added. Adding both orders would count the off-diagonal terms twice.
                    AddMatrixEntry<N, Real>(system.band, p, q, stencil[a * F + b]);
                }
    DenseReferenceSolver solver;
    SilentStageProgress progress;
    solver.Solve(system, progress, 0, 1);
    // Solve has replaced the right-hand side by the coefficients. The smoothing was never added to
    // the dense matrix, so from here on the reference serves only through its constraint rows.
    std::vector<double> x(size_t(d.size));
    for (int32_t k = 0; k < d.size; ++k)
        x[size_t(k)] = system.Rhs(d.At(k));
    // Applies a constraint row to the fitted coefficients, which gives the field's value, slope or
    // integral that the row prescribes.
    auto dot = [&](const std::vector<double>& c) {
        double s = 0;
        for (int32_t k = 0; k < d.size; ++k)
            s += c[size_t(k)] * x[size_t(k)];
        return s;
    };
    for (const RefRow& r : valueRows)
        EXPECT_NEAR(dot(r.c), r.value, 1e-9);
    for (const RefRow& r : normalRows)
        EXPECT_NEAR(dot(r.c), r.value, 1e-9);
    EXPECT_NEAR(dot(integralRow.c), 3.75, 1e-9);
    coefficients.Release();
}

TEST(FieldAssembly, EveryLayerKindMatchesTheDenseAssembly)
{
    CheckAssembly<double, 3>(false);
    CheckAssembly<double, 4>(false);
    CheckAssembly<float, 3>(false);
    CheckAssembly<float, 4>(false);
}

TEST(FieldAssembly, TheReferenceFitMeetsExactDataAndTheIntegral)
{
    // One run for each order and each precision, in two of the four combinations.
    CheckAssembly<double, 3>(true);
    CheckAssembly<float, 4>(true);
}

} // namespace
