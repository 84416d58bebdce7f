/*
 * Tests the two operations that act on the grid cells whose centres lie in a set of world
 * triangles: AddAreaIntegral and ApplyAreaLimit. The tests choose triangles in grid coordinates,
 * map them to world ones through the metric and inspect the result. For an integral that is one
 * constraint row in a small quadratic system, judged by its coefficients and by integrating a
 * solved field. For a limit it is a pair of coefficient bound tables, created on demand, whose
 * rows the test must free. The expected cover of a limit is worked out by hand for quadratic and
 * cubic fields.
 */
#include "engine/field2d/AreaEquations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/spline/SmoothingStencil.h"
#include "engine/solver/tests/DenseReferenceSolver.h"
#include "engine/spline/tests/SplineReference.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// As a limit, NaN means that this side has no bound. In the bound tables an unlimited coefficient
// holds an infinity instead: -infinity in the lower table, +infinity in the upper one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Grid and world coincide (angle 0, origin 0) with cell step h.
struct Grid {
    GridMetric2DRef metric;
    explicit Grid(double h = 1.0, double angle = 0.0) : metric(GridMetric2D::CreateD({0.0, 0.0}, h, angle)) {}
    // Takes corners as grid (u, v), with u along columns and v along rows, and returns the world
    // coordinates that area records hold. A test can then name cells directly under any step or
    // rotation.
    AreaTriangleD Triangle(double u0, double v0, double u1, double v1, double u2, double v2) const
    {
        AreaTriangleD t;
        metric->GridToWorld(u0, v0, t.x1, t.y1);
        metric->GridToWorld(u1, v1, t.x2, t.y2);
        metric->GridToWorld(u2, v2, t.x3, t.y3);
        return t;
    }
};

// Owns a quadratic system together with its coefficient table. A window of n cells along an axis
// has n + 2 coefficients, so 3 x 3 cells give 5 x 5. The system's coefficient window covers the
// whole table, so no fixed coefficient shifts a right-hand side.
struct QuadSystem {
    SharedTable2DD coefficients{};
    FieldSystem2D* system = nullptr;
    QuadSystem(CellPair lo, CellPair hi)
    {
        coefficients.Init(hi.row - lo.row + 2, hi.col - lo.col + 2, 0.0);
        system = new FieldSystem2D(3, KnownCoefficientTable::Of(coefficients), lo, hi, lo,
                                   CellPair{hi.row + 2, hi.col + 2});
    }
    ~QuadSystem()
    {
        // The system was built over the table, so it goes before the table is released.
        delete system;
        coefficients.Release();
    }
};

// Spreads the first row of group g over the coefficient window, row by row; a coefficient the row
// does not mention stays 0. With 5 columns and lo at (0, 0), coefficient (1, 2) lands at index 7.
// CollectCoefficients fills an array that the caller has to free.
std::vector<double> RowCoefficients(const FieldSystem2D& s, int32_t g)
{
    CellPair lo, hi;
    s.LowCorner(&lo);
    s.HighCorner(&hi);
    const int32_t cols = hi.col - lo.col;
    std::vector<double> dense(size_t((hi.row - lo.row) * cols), 0.0);
    KVS::DynArray<KeyValue> items{};
    s.ConstraintRowAt(g, 0).CollectCoefficients(items, lo, hi);
    for (const KeyValue& kv : items)
        dense[size_t((kv.index.row - lo.row) * cols + kv.index.col - lo.col)] = kv.value;
    KVS::MemFree(items.items);
    return dense;
}

TEST(AreaCells, SelectionIsClosedExactAndIndependentOfOrientation)
{
    // With step 1 and no rotation the centre (1.5, 1.5) lies on the edge u + v = 3 without
    // rounding. It is selected only if the edge counts as inside, and both orientations must agree
    // on that.
    Grid grid;
    // The lower-left half of cell (1, 1), its diagonal through the centre.
    const AreaTriangleD ccw = grid.Triangle(1, 1, 2, 1, 1, 2);
    const AreaTriangleD cw = grid.Triangle(1, 1, 1, 2, 2, 1);
    for (const AreaTriangleD& t : {ccw, cw}) {
        AreaTriangleD copy = t;
        QuadSystem q({0, 0}, {3, 3});
        AreaIntegralD record{{&copy, 1}, 1.0, 0};
        AddAreaIntegral<3, double>({grid.metric.get(), {0, 0}, {3, 3}, q.system}, record);
        const std::vector<double> c = RowCoefficients(*q.system, 0);
        // Only cell (1, 1): its 3 x 3 coefficients (1..3, 1..3) of the 5 x 5.
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                EXPECT_EQ(c[size_t(5 * i + j)] != 0.0, i >= 1 && i <= 3 && j >= 1 && j <= 3) << i << "," << j;

        Table2D<double> lower{}, upper{};
        AreaLimitD limit{{&copy, 1}, kNaN, 2.0, 0, 0};
        ApplyAreaLimit<3, double>({grid.metric.get(), {0, 0}, {3, 3}, &lower, {0, 0}, {5, 5}, &upper}, limit);
        ASSERT_NE(lower.rows, nullptr);
        // The NaN side creates no table, so upper has no rows to free. Coefficient (0, 0) belongs
        // to cell (0, 0) alone, which is not selected, and therefore keeps -infinity.
        EXPECT_EQ(upper.rows, nullptr);
        EXPECT_EQ(lower.rows[2][2], 2.0);
        EXPECT_EQ(lower.rows[0][0], -kInf);
        FreeRows(lower.rows, lower.rowCount);
    }
}

TEST(AreaIntegral, RowIsTheWorldIntegralOfTheFieldWhateverTheAnisotropy)
{
    // Step 2: an interior coefficient of a whole-window integral is h^2 = 4.
    Grid grid(2.0, 25.0);
    const CellPair lo{0, 0}, hi{4, 4};
    QuadSystem q(lo, hi);
    // An empty triangle list with the last flag set is the complement of nothing, which is all 16
    // cells.
    AreaIntegralD everything{{nullptr, 0}, 8.0, 1};
    AddAreaIntegral<3, double>({grid.metric.get(), lo, hi, q.system}, everything);
    const std::vector<double> c = RowCoefficients(*q.system, 0);
    // Index 14 is coefficient (2, 2). Its cells 0 to 2 along each axis all lie in the window, so
    // the one-cell integrals 1/6 + 4/6 + 1/6 add up to 1 per axis, times the cell area 4.
    EXPECT_NEAR(c[size_t(6 * 2 + 2)], 4.0, 1e-13);
    EXPECT_NEAR(c[0], 4.0 / 36.0, 1e-15); // corner: (1/6)^2 of one cell

    // The smoothing's basis integrals carry 1/sqrt(l) of the energy; the row
    // does not: with l = 4 they are half the row's coefficients.
    QuadSmoothingStencil s;
    const double w[3] = {0.0, 1.0, 1.0};
    SmoothingStencilQuadD(s, w, 1, 0, 1, 1, grid.metric->toGrid[0], grid.metric->toGrid[1], 2.0, 0.0);
    // Here c[0] is 4/36, about 0.1111, so the stencil's own integral has to be about 0.0556.
    EXPECT_NEAR(s.basisIntegrals[0] * 2.0, c[0], 1e-15);

    // Fit with that anisotropic smoothing and a few values: the fitted
    // field's integral over the window, by Gauss-Legendre on the basis, is
    // the prescribed one.
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j)
            for (int a = 0; a < 9; ++a)
                for (int b = 0; b <= a; ++b)
                    AddMatrixEntry<3, double>(q.system->band, {i + a / 3, j + a % 3}, {i + b / 3, j + b % 3},
                                        s.matrix[a * 9 + b]);
    // Pin the level with one soft value so the system is regular.
    for (int a = 0; a < 36; ++a)
        AddMatrixEntry<3, double>(q.system->band, {a / 6, a % 6}, {a / 6, a % 6}, 1e-3);
    // No value points were added, so the right-hand side is 0 and the integral row alone drives
    // the field away from 0. Solve writes the coefficients over the right-hand side, which is why
    // Rhs is read as the solution below.
    DenseReferenceSolver solver;
    SilentStageProgress progress;
    solver.Solve(*q.system, progress, 0, 1);
    // Three nodes integrate up to degree 5 exactly. The field is quadratic along each axis inside
    // a cell, so the sum carries rounding errors only.
    const SplineReference::Rule rule = SplineReference::GaussLegendre(3);
    double integral = 0.0;
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j)
            for (size_t a = 0; a < rule.nodes.size(); ++a)
                for (size_t b = 0; b < rule.nodes.size(); ++b) {
                    const double u = j + rule.nodes[b], v = i + rule.nodes[a];
                    double f = 0.0;
                    for (int r = 0; r < 6; ++r)
                        for (int k = 0; k < 6; ++k)
                            f += q.system->Rhs({r, k}) * SplineReference::Cardinal(3, v - r + 2) *
                                 SplineReference::Cardinal(3, u - k + 2);
                    // The nodes lie on a unit cell; 4.0 is the world area of one cell of step 2.
                    integral += 4.0 * rule.weights[a] * rule.weights[b] * f;
                }
    EXPECT_NEAR(integral, 8.0, 1e-9);
}

TEST(AreaIntegral, AnAreaWithoutCellsIsRefusedUnlessItAsksForZero)
{
    Grid grid;
    const CellPair lo{0, 0}, hi{3, 3};
    QuadSystem q(lo, hi);
    AreaTriangleD far = grid.Triangle(10, 10, 12, 10, 10, 12);
    EXPECT_THROW((AddAreaIntegral<3, double>({grid.metric.get(), lo, hi, q.system}, AreaIntegralD{{&far, 1}, 1.0, 0})),
                 GTSR::Exeptions::EInvalidParam);
    EXPECT_THROW((AddAreaIntegral<3, double>({grid.metric.get(), lo, hi, q.system}, AreaIntegralD{{nullptr, 0}, 1.0, 0})),
                 GTSR::Exeptions::EInvalidParam);
    // An integral of 0 over no cells already holds, so the call returns without adding a group.
    AddAreaIntegral<3, double>({grid.metric.get(), lo, hi, q.system}, AreaIntegralD{{&far, 1}, 0.0, 0});
    EXPECT_EQ(q.system->ConstraintGroupCount(), 0);

    // Numbers no fit can use, and counts from a broken record.
    EXPECT_THROW((AddAreaIntegral<3, double>({grid.metric.get(), lo, hi, q.system}, AreaIntegralD{{&far, 1}, kNaN, 1})),
                 GTSR::Exeptions::EInvalidParam);
    // The remaining records set the invert flag. The far area then selects the whole window, so a
    // refusal cannot be due to an area without cells.
    AreaTriangleD bad = far;
    bad.y2 = kInf;
    EXPECT_THROW((AddAreaIntegral<3, double>({grid.metric.get(), lo, hi, q.system}, AreaIntegralD{{&bad, 1}, 1.0, 1})),
                 GTSR::Exeptions::EInvalidParam);
    // This vertex is finite but its grid coordinate of 1e12 is far beyond a 32-bit cell index
    // (about 2.1e9), hence an overflow error instead of an invalid parameter.
    bad.y2 = 1e12;
    EXPECT_THROW((AddAreaIntegral<3, double>({grid.metric.get(), lo, hi, q.system}, AreaIntegralD{{&bad, 1}, 1.0, 1})),
                 KVS::EOverflow);
    EXPECT_THROW((AddAreaIntegral<3, double>({grid.metric.get(), lo, hi, q.system}, AreaIntegralD{{&far, -1}, 1.0, 1})),
                 KVS::ERange);
    EXPECT_THROW((AddAreaIntegral<3, double>({grid.metric.get(), lo, hi, q.system}, AreaIntegralD{{nullptr, 2}, 1.0, 1})),
                 GTSR::Exeptions::EInvalidParam);
    // The count also shows that none of the refused calls left a group behind.
    EXPECT_EQ(q.system->ConstraintGroupCount(), 0);
}

TEST(AreaLimit, TheTightestLimitWinsOverEveryCoefficientOfASelectedCell)
{
    Grid grid(3.0, -40.0);
    const CellPair lo{-2, 1}, hi{2, 5}; // 4 x 4 cells, 6 x 6 coefficients
    const CellPair cLo = lo, cHi{4, 7};
    Table2D<double> lower{}, upper{};
    const AreaLimitContext context{grid.metric.get(), lo, hi, &lower, cLo, cHi, &upper};
    // Cells with centres in u < 3, and in v < 0 (with overlap: cell (-1, 2)).
    AreaTriangleD left = grid.Triangle(0, -3, 3, -3, 3, 3);
    // Together the two triangles fill u from 0 to 3 and v from -3 to 3. Their shared diagonal v =
    // 2u - 3 passes through no cell centre, so rounding under the rotation cannot change the
    // selection.
    AreaTriangleD left2 = grid.Triangle(0, -3, 3, 3, 0, 3);
    AreaTriangleD bottom[2] = {grid.Triangle(0, -3, 6, -3, 6, 0), grid.Triangle(0, -3, 6, 0, 0, 0)};
    AreaTriangleD leftArea[2] = {left, left2};
    ApplyAreaLimit<3, double>(context, AreaLimitD{{leftArea, 2}, kNaN, 1.0, 0, 0});
    ApplyAreaLimit<3, double>(context, AreaLimitD{{bottom, 2}, kNaN, 3.0, 0, 0});
    // The two sides are kept apart: in the bottom cells the upper bound ends at 2 and the lower
    // one at 3, and neither call compares them.
    ApplyAreaLimit<3, double>(context, AreaLimitD{{leftArea, 2}, 4.0, kNaN, 0, 0});
    ApplyAreaLimit<3, double>(context, AreaLimitD{{bottom, 2}, 2.0, kNaN, 0, 0});
    ASSERT_EQ(lower.rowCount, 6);
    ASSERT_EQ(upper.colCount, 6);
    // Coefficient (r, c) belongs to cells (r - 2..r, c - 2..c).
    auto covered = [&](int r, int c, bool (*in)(int, int)) {
        // Cells outside the window are skipped, since they can never be selected. The bottom cells
        // reach coefficient rows -2 to 1 and the left ones columns 1 to 4, which leaves the four
        // coefficients in rows 2 and 3, columns 5 and 6, unlimited.
        for (int i = r - 2; i <= r; ++i)
            for (int j = c - 2; j <= c; ++j)
                if (i >= lo.row && i < hi.row && j >= lo.col && j < hi.col && in(i, j))
                    return true;
        return false;
    };
    auto inLeft = [](int, int j) { return j < 3; };
    auto inBottom = [](int i, int) { return i < 0; };
    for (int r = cLo.row; r < cHi.row; ++r) {
        for (int c = cLo.col; c < cHi.col; ++c) {
            const bool L = covered(r, c, inLeft), Bt = covered(r, c, inBottom);
            const double lw = lower.rows[r - cLo.row][c - cLo.col], up = upper.rows[r - cLo.row][c - cLo.col];
            // The bottom area has the tighter value on both sides (3 over 1, 2 under 4), so it is
            // asked first.
            EXPECT_EQ(lw, Bt ? 3.0 : L ? 1.0 : -kInf) << r << "," << c;
            EXPECT_EQ(up, Bt ? 2.0 : L ? 4.0 : kInf) << r << "," << c;
        }
    }
    // -infinity as a limit changes nothing; an area without cells changes
    // nothing either.
    const std::vector<double> row0(lower.rows[0], lower.rows[0] + 6);
    ApplyAreaLimit<3, double>(context, AreaLimitD{{bottom, 2}, kNaN, -kInf, 0, 0});
    AreaTriangleD far = grid.Triangle(50, 50, 52, 50, 50, 52);
    // Unlike an integral, a limit over no cells is accepted even with a value other than 0.
    ApplyAreaLimit<3, double>(context, AreaLimitD{{&far, 1}, kNaN, 9.0, 0, 0});
    EXPECT_EQ(std::vector<double>(lower.rows[0], lower.rows[0] + 6), row0);
    FreeRows(lower.rows, lower.rowCount);
    FreeRows(upper.rows, upper.rowCount);
}

TEST(AreaLimit, AnInvertedAreaLimitsItsComplementAndTablesAppearOnlyWhenNeeded)
{
    Grid grid;
    const CellPair lo{0, 0}, hi{4, 4};
    Table2D<double> lower{}, upper{};
    const AreaLimitContext context{grid.metric.get(), lo, hi, &lower, lo, CellPair{7, 7}, &upper};
    AreaTriangleD far = grid.Triangle(50, 50, 52, 50, 50, 52);
    ApplyAreaLimit<4, double>(context, AreaLimitD{{&far, 1}, kNaN, 5.0, 0, 0});
    EXPECT_EQ(lower.rows, nullptr);
    // Excluding the single interior cell (1, 1) still limits every
    // coefficient: each one of that cell also belongs to a selected one.
    AreaTriangleD cell11[2] = {grid.Triangle(1, 1, 2, 1, 2, 2), grid.Triangle(1, 1, 2, 2, 1, 2)};
    // Coefficient (1, 1), for example, also belongs to cell (0, 0), which the inverted area
    // selects.
    ApplyAreaLimit<4, double>(context, AreaLimitD{{cell11, 2}, 6.0, kNaN, 1, 0});
    EXPECT_EQ(lower.rows, nullptr);
    ASSERT_EQ(upper.rowCount, 7);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(upper.rows[r][c], 6.0);
    // The same area not inverted, as a float record of a cubic field.
    Table2D<double> lowerF{}, upperF{};
    // The record is in float but the bound tables stay in double. The corners and -1.5 are exact
    // in float, so the results can be compared for equality.
    AreaTriangleF cellF[2];
    for (int k = 0; k < 2; ++k)
        cellF[k] = {float(cell11[k].x1), float(cell11[k].y1), float(cell11[k].x2),
                    float(cell11[k].y2), float(cell11[k].x3), float(cell11[k].y3)};
    ApplyAreaLimit<4, float>({grid.metric.get(), lo, hi, &lowerF, lo, CellPair{7, 7}, &upperF},
                         AreaLimitF{{cellF, 2}, std::numeric_limits<float>::quiet_NaN(), -1.5f, 0, 0});
    ASSERT_EQ(lowerF.rowCount, 7);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(lowerF.rows[r][c], (r >= 1 && r <= 4 && c >= 1 && c <= 4) ? -1.5 : -kInf);
    FreeRows(upper.rows, upper.rowCount);
    FreeRows(lowerF.rows, lowerF.rowCount);
}

} // namespace
