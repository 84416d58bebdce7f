/*
 * Compares the quadratic and cubic field evaluators, in float and double, with a slow sum over all
 * coefficients. A fixture builds a field on a grid metric and fills it with random coefficients;
 * sample points are drawn in grid coordinates, carried to world coordinates and given to both
 * sides. The reference shares no evaluation code with the evaluators as called here: it has its
 * own grid map, clamping and chain rule. Further tests pin corners, the far edge, NaN input and
 * constant fields, where the result is known in closed form.
 */
#include "engine/spline/FieldEvaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "engine/spline/tests/SplineReference.h"

namespace {

// The grid of the tests, with its maps written out from the grid's definition:
// u = (x cos - y sin - x0) / h, v = (x sin + y cos - y0) / h.
struct TestGrid {
    // The shift (x0, y0) is subtracted after the rotation, so it is the grid origin's world
    // position only when the angle is 0. The angle is in degrees.
    double x0, y0, step, angle;
    double Cos() const { return std::cos(angle * M_PI / 180.0); }
    double Sin() const { return std::sin(angle * M_PI / 180.0); }
    void ToGrid(double x, double y, double& u, double& v) const
    {
        u = (x * Cos() - y * Sin() - x0) / step;
        v = (x * Sin() + y * Cos() - y0) / step;
    }
    // Inverts ToGrid by undoing scale and shift first and then applying the transposed rotation;
    // the other order would be wrong for a nonzero angle.
    void ToWorld(double u, double v, double& x, double& y) const
    {
        x = Cos() * (step * u + x0) + Sin() * (step * v + y0);
        y = -Sin() * (step * u + x0) + Cos() * (step * v + y0);
    }
};

// The field as the plain sum over all its coefficients of coefficient times
// basis function; coefficient (I, J) is the function whose support ends with
// cell (I, J). Evaluated at the window-clamped grid point.
struct Reference {
    double z, nx, ny;
};

template <class Real>
Reference DirectSum(const SplineField2D<Real>& field, int n, const TestGrid& grid, double x, double y)
{
    double u, v;
    grid.ToGrid(x, y, u, v);
    // The upper bound is included, so a point on the far edge keeps its coordinate. fmax returns
    // its other argument for a NaN, which sends such a coordinate to the lower bound.
    u = std::fmin(std::fmax(u, field.cellLo.col), field.cellHi.col);
    v = std::fmin(std::fmax(v, field.cellLo.row), field.cellHi.row);
    double z = 0, zu = 0, zv = 0;
    for (int32_t r = 0; r < field.coefficients.rowCount; ++r)
        for (int32_t c = 0; c < field.coefficients.colCount; ++c) {
            const double I = field.cellLo.row + r, J = field.cellLo.col + c;
            // Shifts the coordinate so that the function's support becomes 0 to n. For n = 3 and I
            // = 0 the support is -2 to 1, so sv = v + 2, and cell 0 is its last third.
            const double sv = v - (I - n + 1), su = u - (J - n + 1);
            const double coefficient = field.coefficients.At(r, c);
            using SplineReference::Cardinal;
            z += coefficient * Cardinal(n, sv) * Cardinal(n, su);
            zu += coefficient * Cardinal(n, sv) * Cardinal(n, su, 1);
            zv += coefficient * Cardinal(n, sv, 1) * Cardinal(n, su);
        }
    // Chain rule through the grid map: du/dx = cos/h, du/dy = -sin/h, dv/dx = sin/h, dv/dy = cos/h.
    const double h = grid.step;
    const double dzdx = zu * grid.Cos() / h + zv * grid.Sin() / h;
    const double dzdy = -zu * grid.Sin() / h + zv * grid.Cos() / h;
    // The normal is (-dz/dx, -dz/dy, 1), not scaled to unit length, so its first two parts are the
    // plain negated slopes.
    return Reference{z, -dzdx, -dzdy};
}

template <class Real>
struct FieldFixture {
    TestGrid grid;
    GridMetric2D* metric;
    SplineField2D<Real> field;

    // n is the number of basis functions per axis that meet a cell: 3 selects the quadratic field,
    // 4 the cubic one. The generator is taken by reference, so successive fixtures continue one
    // sequence and get different coefficients.
    FieldFixture(const TestGrid& g, int n, CellPair lo, CellPair hi, std::mt19937& rng) : grid(g)
    {
        if constexpr (sizeof(Real) == 4)
            metric = GridMetric2D::CreateF(WorldPointF{float(g.x0), float(g.y0)}, float(g.step), float(g.angle));
        else
            metric = GridMetric2D::CreateD(WorldPointD{g.x0, g.y0}, g.step, g.angle);
        if (n == 3)
            SplineField2D<Real>::InitQuad(field, metric, lo, hi, Real(0));
        else
            SplineField2D<Real>::InitCubic(field, metric, lo, hi, Real(0));
        // Gives up the creator's reference; the field goes on using the metric through its own, so
        // the metric pointer must not be used once the field is destroyed.
        GridMetric2DRef::Release(metric);
        std::uniform_real_distribution<double> value(-10.0, 10.0);
        for (int32_t r = 0; r < field.coefficients.rowCount; ++r)
            for (int32_t c = 0; c < field.coefficients.colCount; ++c)
                field.coefficients.At(r, c) = Real(value(rng));
    }
    ~FieldFixture() { SplineField2D<Real>::Destroy(field); }
};

// Grids exactly representable in float, so the F and D metrics coincide.
const TestGrid kGrids[] = {
    {0.0, 0.0, 1.0, 0.0},
    {12.5, -7.25, 2.5, 30.0},
    {-3.0, 4.0, 0.75, 247.5},
};

// Windows below the origin exercise the cell choice of negative coordinates.
const CellPair kWindows[][2] = {{{0, 0}, {3, 4}}, {{-5, -3}, {-1, 2}}, {{-2, 1}, {1, 5}}};

template <class Real, int N>
void CheckAgainstDirectSum(double tolerance)
{
    // A fixed seed per combination, such as 38 for quadratic double and 44 for cubic float, makes
    // a failure repeatable.
    std::mt19937 rng(N * 10 + sizeof(Real));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const TestGrid& g : kGrids)
        for (const auto& window : kWindows) {
            FieldFixture<Real> f(g, N, window[0], window[1], rng);
            const CellPair lo = window[0], hi = window[1];
            for (int k = 0; k < 60; ++k) {
                // Grid points in the window and up to two cells around it.
                const double u = lo.col - 2 + (hi.col - lo.col + 4) * unit(rng);
                // For rows 0 to 3 this draws v from -2 up to 5, so both inside points and clamped
                // ones occur.
                const double v = lo.row - 2 + (hi.row - lo.row + 4) * unit(rng);
                double x, y;
                g.ToWorld(u, v, x, y);
                if constexpr (sizeof(Real) == 4) {
                    // The point is rounded before the reference sees it. Otherwise the rounding of
                    // the input would count as an error of the evaluator.
                    x = float(x);
                    y = float(y);
                }
                const Reference ref = DirectSum(f.field, N, g, x, y);
                double z;
                double nx, ny, nz;
                if constexpr (sizeof(Real) == 4) {
                    SurfaceNormalF normal;
                    const WorldPointF p{float(x), float(y)};
                    z = N == 3 ? EvaluateField2DQuadF(f.field, p) : EvaluateField2DCubicF(f.field, p);
                    if (N == 3)
                        EvaluateField2DGradQuadF(f.field, p, normal);
                    else
                        EvaluateField2DGradCubicF(f.field, p, normal);
                    nx = normal.nx, ny = normal.ny, nz = normal.nz;
                } else {
                    SurfaceNormalD normal;
                    const WorldPointD p{x, y};
                    z = N == 3 ? EvaluateField2DQuadD(f.field, p) : EvaluateField2DCubicD(f.field, p);
                    if (N == 3)
                        EvaluateField2DGradQuadD(f.field, p, normal);
                    else
                        EvaluateField2DGradCubicD(f.field, p, normal);
                    nx = normal.nx, ny = normal.ny, nz = normal.nz;
                }
                // Coefficients lie within 10 and the basis functions are nonnegative with sum 1,
                // so values stay within 10. Slopes also carry a factor 1 / step: with step 2.5 the
                // scale is 4, and the double tolerance becomes 4e-12.
                const double scale = 10.0 / g.step;
                ASSERT_NEAR(z, ref.z, tolerance * 10.0) << "u " << u << " v " << v;
                ASSERT_NEAR(nx, ref.nx, tolerance * scale) << "u " << u << " v " << v;
                ASSERT_NEAR(ny, ref.ny, tolerance * scale) << "u " << u << " v " << v;
                ASSERT_EQ(nz, 1.0);
            }
        }
}

TEST(FieldEvaluation, ValuesAndNormalsMatchTheDirectSumInsideAndAroundTheWindow)
{
    // The tolerances are relative to the size of the data, and float gets a far wider one because
    // its precision is about 1e-7.
    CheckAgainstDirectSum<double, 3>(1e-12);
    CheckAgainstDirectSum<double, 4>(1e-12);
    CheckAgainstDirectSum<float, 3>(1e-5);
    CheckAgainstDirectSum<float, 4>(1e-5);
}

TEST(FieldEvaluation, CornersEdgesAndNotANumber)
{
    std::mt19937 rng(5);
    const TestGrid g{1.0, 2.0, 1.0, 0.0};
    FieldFixture<double> quad(g, 3, {-2, -1}, {1, 2}, rng);
    FieldFixture<double> cubic(g, 4, {-2, -1}, {1, 2}, rng);
    // With angle 0 and step 1, grid (u, v) is the world point (u + 1, v + 2).
    const auto& cq = quad.field.coefficients;
    const auto& cc = cubic.field.coefficients;
    const WorldPointD corner{-1.0 + 1.0, -2.0 + 2.0};
    // At a cell corner the quadratic weights per axis are 1/2, 1/2 and 0, so four coefficients
    // remain, each with weight 1/4.
    EXPECT_NEAR(EvaluateField2DQuadD(quad.field, corner), (cq.At(0, 0) + cq.At(0, 1) + cq.At(1, 0) + cq.At(1, 1)) / 4,
                1e-13);
    // At a knot the fourth cubic weight is zero, so three coefficients per axis are enough.
    const double w[3] = {1.0 / 6, 2.0 / 3, 1.0 / 6};
    double expected = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            expected += w[i] * w[j] * cc.At(i, j);
    EXPECT_NEAR(EvaluateField2DCubicD(cubic.field, corner), expected, 1e-13);

    // The far edge belongs to the last cell at t = 1, and beyond it the clamped point is used.
    const WorldPointD farEdge{2.0 + 1.0, 0.5 + 2.0};
    const WorldPointD beyond{40.0, 0.5 + 2.0};
    // World x 40 is u = 39, clamped to 2, the very coordinate of farEdge. Both calls then compute
    // from the same numbers, so exact equality is right here.
    EXPECT_EQ(EvaluateField2DCubicD(cubic.field, beyond), EvaluateField2DCubicD(cubic.field, farEdge));
    EXPECT_NEAR(EvaluateField2DCubicD(cubic.field, farEdge), DirectSum(cubic.field, 4, g, farEdge.x, farEdge.y).z,
                1e-12);
    SurfaceNormalD atEdge, outside;
    EvaluateField2DGradQuadD(quad.field, farEdge, atEdge);
    EvaluateField2DGradQuadD(quad.field, beyond, outside);
    EXPECT_EQ(outside.nx, atEdge.nx);
    EXPECT_EQ(outside.ny, atEdge.ny);

    // A coordinate that is not a number evaluates at the lower bound of its axis.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The corner above sits on the lower bound of both axes, which is why two NaN coordinates have
    // to reproduce its value exactly.
    EXPECT_EQ(EvaluateField2DQuadD(quad.field, WorldPointD{nan, nan}), EvaluateField2DQuadD(quad.field, corner));
}

TEST(FieldEvaluation, ConstantFieldIsFlatEverywhere)
{
    std::mt19937 rng(1);
    const TestGrid g{3.0, -1.0, 0.5, 75.0};
    // The basis functions sum to 1 and their derivatives to 0, so equal coefficients give that
    // constant and no slope, also at the clamped point (100, -100).
    for (int n : {3, 4}) {
        FieldFixture<float> f(g, n, {-3, -3}, {2, 1}, rng);
        for (int32_t r = 0; r < f.field.coefficients.rowCount; ++r)
            for (int32_t c = 0; c < f.field.coefficients.colCount; ++c)
                f.field.coefficients.At(r, c) = 7.25f;
        for (const WorldPointF p : {WorldPointF{0, 0}, WorldPointF{-1.3f, 0.7f}, WorldPointF{100, -100}}) {
            SurfaceNormalF normal;
            if (n == 3) {
                EXPECT_FLOAT_EQ(EvaluateField2DQuadF(f.field, p), 7.25f);
                EvaluateField2DGradQuadF(f.field, p, normal);
            } else {
                EXPECT_FLOAT_EQ(EvaluateField2DCubicF(f.field, p), 7.25f);
                EvaluateField2DGradCubicF(f.field, p, normal);
            }
            // The slopes come from cancelling terms, so they need an absolute tolerance; a
            // relative one is useless around zero.
            EXPECT_NEAR(normal.nx, 0.0f, 1e-5f);
            EXPECT_NEAR(normal.ny, 0.0f, 1e-5f);
            EXPECT_EQ(normal.nz, 1.0f);
        }
    }
}

} // namespace
