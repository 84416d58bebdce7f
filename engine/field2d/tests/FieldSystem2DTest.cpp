/*
 * Tests the field system as a solver sees it, and the dense reference solver on it. A system holds
 * a symmetric band matrix, a right-hand side that the solver overwrites with the coefficients,
 * groups of constraint rows whose values it overwrites with multipliers, and an optional mask of
 * pinned coefficients. Because of that overwriting, the tests copy whatever they need of the
 * system before they call Solve. The last test needs no solver: it compares a system over a
 * smaller band window with the full one.
 */
#include "engine/field2d/FieldSystem2D.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "engine/field2d/PointEquations.h"
#include "engine/solver/tests/DenseReferenceSolver.h"

namespace {

// Keeps a coefficient table alive for the scope of a test and releases it at the end. Declared
// before the systems built over it, it is destroyed after them.
struct Table {
    SharedTable2DD t{};
    Table(int32_t rows, int32_t cols, double fill = 0.0) { t.Init(rows, cols, fill); }
    ~Table() { t.Release(); }
};

// A regular system: a diagonal-dominant band over the whole window and a
// right-hand side, so the reference solver has something to solve.
void FillRegular(FieldSystem2D& s, uint32_t seed)
{
    // The same seed gives the same entries for windows of equal size, which lets a test build two
    // identical systems.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    CellPair lo, hi;
    s.LowCorner(&lo);
    s.HighCorner(&hi);
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j) {
            // An unknown has at most four neighbours here (left, right, upper right, lower left),
            // each below 1 in size or equal to it. Their sum of at most 4 stays under 10, so the
            // matrix is regular.
            AddMatrixEntry<3, double>(s.band, {i, j}, {i, j}, 10.0);
            // One entry per symmetric pair is enough; the mirrored one reads back the same.
            if (j > lo.col)
                AddMatrixEntry<3, double>(s.band, {i, j}, {i, j - 1}, U(rng));
            if (i > lo.row && j + 1 < hi.col)
                AddMatrixEntry<3, double>(s.band, {i, j}, {i - 1, j + 1}, U(rng));
            AddRhsEntry(s.band, {i, j}, U(rng));
        }
}

TEST(FieldSystem2D, TheSolversViewOfAFreshSystem)
{
    Table d(5, 6, 0.0);
    SharedTable2DF f{};
    f.Init(5, 6, 0.0f);
    // The corners are neither zero nor all positive, so a mix-up of absolute and table indices
    // would show. The 5 x 6 coefficients belong to cells ending 2 before hi for order 3, at (4,
    // 2), and 3 before it for order 4, at (3, 1).
    const CellPair lo{1, -2}, hi{6, 4};
    FieldSystem2D qf(3, KnownCoefficientTable::Of(f), lo, {4, 2}, lo, hi);
    FieldSystem2D qd(3, KnownCoefficientTable::Of(d.t), lo, {4, 2}, lo, hi);
    FieldSystem2D cf(4, KnownCoefficientTable::Of(f), lo, {3, 1}, lo, hi);
    FieldSystem2D cd(4, KnownCoefficientTable::Of(d.t), lo, {3, 1}, lo, hi);
    EXPECT_EQ(qf.Order(), 3);
    EXPECT_EQ(qd.Order(), 3);
    EXPECT_EQ(cf.Order(), 4);
    EXPECT_EQ(cd.Order(), 4);
    CellPair c;
    EXPECT_EQ(*qd.LowCorner(&c), lo);
    EXPECT_EQ(*qd.HighCorner(&c), hi);
    EXPECT_EQ(qd.ConstraintGroupCount(), 0);
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j)
            EXPECT_FALSE(qd.IsMaskedCell({i, j}));

    AddMatrixEntry<3, double>(qd.band, {3, 0}, {2, 1}, 0.25);
    EXPECT_EQ(qd.MatrixEntry({3, 0}, {2, 1}), 0.25);
    EXPECT_EQ(qd.MatrixEntry({2, 1}, {3, 0}), 0.25);
    // The solution shares its storage with the right-hand side, so Rhs returns what was set.
    qd.SetSolution({5, 3}, -7.5);
    EXPECT_EQ(qd.Rhs({5, 3}), -7.5);

    // The mask starts empty, which means nothing is masked. Once sized, it is indexed from the
    // window's low corner: coefficient (5, 3) minus (1, -2) is entry [4][5].
    qd.pinnedMask.Resize(5, 6);
    qd.pinnedMask.rows[4][5] = 1;
    EXPECT_TRUE(qd.IsMaskedCell({5, 3}));
    EXPECT_FALSE(qd.IsMaskedCell({5, 2}));
    f.Release();
}

// Records the order of the solver's write-backs.
class SpySystem final : public FieldSystem2D {
public:
    using FieldSystem2D::FieldSystem2D;
    std::vector<std::pair<int32_t, int32_t>> writes;
    // Forwards to the base class after recording, because the test later reads the written values
    // from the rows.
    void SetConstraintRowValue(int32_t g, int32_t k, double x) override
    {
        writes.emplace_back(g, k);
        FieldSystem2D::SetConstraintRowValue(g, k, x);
    }
};

TEST(DenseReferenceSolver, SolvesTheSaddlePointSystemAndWritesBackInOrder)
{
    Table known(4, 4);
    SpySystem s(3, KnownCoefficientTable::Of(known.t), {0, 0}, {2, 2}, {0, 0}, {4, 4});
    FillRegular(s, 5);
    double w[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int g = 0; g < 2; ++g)
        s.AddConstraintGroup();
    double w2[9] = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    // Five rows over 16 coefficients. Each has a coefficient that no other row touches, for
    // example (0, 0) in the first and (1, 3) in the fourth, so the rows are independent and the
    // multipliers unique.
    const CellPair corners[5] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 0}};
    for (int k = 0; k < 3; ++k)
        AddPointRowQuadD(s, 0, corners[k], w, 0.0, 1.0 + k);
    for (int k = 0; k < 2; ++k)
        AddPointRowQuadD(s, 1, corners[3 + k], w2, 0.0, -1.0 - k);
    // Keep the band's system to check the KKT equations afterwards.
    std::vector<double> A(256), b(16);
    for (int p = 0; p < 16; ++p) {
        b[size_t(p)] = s.Rhs({p / 4, p % 4});
        // A quadratic band couples coefficients at most 2 apart on each axis; entries beyond that
        // stay 0 in A.
        for (int q = 0; q < 16; ++q)
            if (std::abs(p / 4 - q / 4) <= 2 && std::abs(p % 4 - q % 4) <= 2)
                A[size_t(16 * p + q)] = s.MatrixEntry({p / 4, p % 4}, {q / 4, q % 4});
    }
    DenseReferenceSolver solver;
    SilentStageProgress progress;
    solver.Solve(s, progress, 0, 1);
    EXPECT_EQ(s.writes, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}}));
    // One unknown per coefficient and one multiplier per constraint row.
    EXPECT_EQ(solver.Unknowns(), 16 + 5);

    // A x + C' l = b and C x = v with the written solution and values.
    std::vector<double> x(16);
    for (int p = 0; p < 16; ++p)
        x[size_t(p)] = s.Rhs({p / 4, p % 4});
    std::vector<double> residual(16);
    for (int p = 0; p < 16; ++p) {
        residual[size_t(p)] = -b[size_t(p)];
        for (int q = 0; q < 16; ++q)
            residual[size_t(p)] += A[size_t(16 * p + q)] * x[size_t(q)];
    }
    for (int g = 0; g < 2; ++g) {
        for (int k = 0; k < s.ConstraintRowCount(g); ++k) {
            const QuadPointRow& row = static_cast<const QuadPointRow&>(s.ConstraintRowAt(g, k));
            double cx = 0.0;
            for (int a = 0; a < 9; ++a) {
                const int p = (row.corner.row + a / 3) * 4 + row.corner.col + a % 3;
                cx += row.coefficients[a] * x[size_t(p)];
                // After the solve Value() is the row's multiplier, no longer its prescribed value.
                // That is why the prescribed values are written out again in the check below.
                residual[size_t(p)] += row.coefficients[a] * row.Value();
            }
            EXPECT_NEAR(cx, g == 0 ? 1.0 + k : -1.0 - k, 1e-12);
        }
    }
    for (double r : residual)
        EXPECT_NEAR(r, 0.0, 1e-12);

    // Added rows: none in the window is refused; removing beyond the end is
    // a range error; a cancel is an abort.
    const SingleCoefficientRow nowhere(s.band, {2, 2}, 0.0, 1.0);
    // A row with coefficient 0 touches nothing in the window, so it is turned down with false and
    // not kept. The solver then has no added row, and removing index 0 is out of range.
    EXPECT_FALSE(solver.AddConstraintRow(s, nowhere));
    EXPECT_THROW(solver.RemoveConstraintRow(0), KVS::ERange);
    // Always due and always answering true, which asks the solver to stop.
    struct Cancel final : StageProgress {
        bool IsDue() override { return true; }
        bool Report(double) override { return true; }
        uint32_t Interval() override { return 0; }
    } cancel;
    EXPECT_THROW(solver.Solve(s, cancel, 0, 1), GTSR::Exeptions::EAborted);
}

TEST(DenseReferenceSolver, APinnedCoefficientActsLikeAnExactRowOnIt)
{
    Table known(4, 4);
    FieldSystem2D pinned(3, KnownCoefficientTable::Of(known.t), {0, 0}, {2, 2}, {0, 0}, {4, 4});
    FieldSystem2D held(3, KnownCoefficientTable::Of(known.t), {0, 0}, {2, 2}, {0, 0}, {4, 4});
    FillRegular(pinned, 9);
    FillRegular(held, 9);
    double w[9] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    for (FieldSystem2D* s : {&pinned, &held}) {
        s->AddConstraintGroup();
        AddPointRowQuadD(*s, 0, {1, 1}, w, 0.0, 2.0);
    }
    pinned.pinnedMask.Resize(4, 4);
    pinned.pinnedMask.rows[2][1] = 1;
    // A pinned coefficient takes its value from its right-hand side entry, so it is set before the
    // solve.
    pinned.SetSolution({2, 1}, 0.75);

    DenseReferenceSolver a, b;
    SilentStageProgress progress;
    a.Solve(pinned, progress, 0, 1);
    // States the same condition as an equation, 1 * x = 0.75, and leaves the coefficient among the
    // unknowns.
    const SingleCoefficientRow fix(held.band, {2, 1}, 1.0, 0.75);
    ASSERT_TRUE(b.AddConstraintRow(held, fix));
    b.Solve(held, progress, 0, 1);
    for (int p = 0; p < 16; ++p)
        EXPECT_NEAR(pinned.Rhs({p / 4, p % 4}), held.Rhs({p / 4, p % 4}), 1e-12) << p;
    // The pinned value must come back unchanged to the last bit, whereas the added row meets it up
    // to rounding.
    EXPECT_EQ(pinned.Rhs({2, 1}), 0.75);
    EXPECT_NEAR(pinned.ConstraintRowValue(0, 0), held.ConstraintRowValue(0, 0), 1e-12);
}

TEST(DenseReferenceSolver, FurtherRightHandSidesReuseTheFactorisation)
{
    Table known(4, 4);
    FieldSystem2D s(3, KnownCoefficientTable::Of(known.t), {0, 0}, {2, 2}, {0, 0}, {4, 4});
    FillRegular(s, 11);
    Table2D<double> rhs{};
    rhs.rows = AllocJaggedZeroed(2, 16);
    rhs.rowCount = 2;
    rhs.colCount = 16;
    // One row per right-hand side, one column per unknown. They are copied now because Solve
    // overwrites the system's own right-hand side.
    for (int p = 0; p < 16; ++p) {
        rhs.rows[0][p] = s.Rhs({p / 4, p % 4});
        rhs.rows[1][p] = 2.0 * s.Rhs({p / 4, p % 4});
    }
    DenseReferenceSolver solver;
    SilentStageProgress progress;
    solver.Solve(s, progress, 0, 1);
    EXPECT_EQ(solver.Unknowns(), 16); // no groups: no constraint block
    Table2D<double> out{};
    // Needs the preceding Solve, whose factorisation it uses. The system is linear, so the doubled
    // second row must give the doubled solution.
    solver.SolveForRhs(out, s, rhs, progress, 0, 1);
    ASSERT_EQ(out.rowCount, 2);
    for (int p = 0; p < 16; ++p) {
        EXPECT_NEAR(out.rows[0][p], s.Rhs({p / 4, p % 4}), 1e-13);
        EXPECT_NEAR(out.rows[1][p], 2.0 * s.Rhs({p / 4, p % 4}), 1e-13);
    }
    // A right-hand side with a column count other than the 16 unknowns is refused.
    rhs.colCount = 15;
    EXPECT_THROW(solver.SolveForRhs(out, s, rhs, progress, 0, 1), KVS::ERange);
    rhs.colCount = 16;
    FreeRows(out.rows, out.rowCount);
    FreeRows(rhs.rows, rhs.rowCount);
}

TEST(FieldSystem2D, FixedCoefficientsOutsideTheWindowMoveToTheRightHandSides)
{
    // The same data over the whole coefficient table and over a band window
    // one coefficient in from every side: the inner system must be the
    // whole one with the fixed coefficients' terms taken to the right.
    GridMetric2DRef metric(GridMetric2D::CreateD({1.0, 2.0}, 1.5, 20.0));
    const CellPair lo{0, 0}, hi{3, 3}, tableHi{5, 5}, inLo{1, 1}, inHi{4, 4};
    Table known(5, 5);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> U(-2.0, 2.0);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            known.t.rows[i][j] = U(rng);
    FieldSystem2D whole(3, KnownCoefficientTable::Of(known.t), lo, hi, lo, tableHi);
    FieldSystem2D inner(3, KnownCoefficientTable::Of(known.t), lo, hi, lo, tableHi);
    // Sets the band up again over the inner window, before any data is added. Coefficients 1 to 3
    // on each axis stay unknown; the 16 on the border of the table are fixed at their known
    // values.
    BandMatrix2D::InitQuad(inner.band, KnownCoefficientTable::Of(known.t), lo, tableHi, inLo, inHi);

    std::vector<ValuePointD> values;
    std::vector<NormalPointD> normals;
    std::uniform_real_distribution<double> G(0.0, 3.0);
    for (int k = 0; k < 12; ++k) {
        double x, y;
        metric->GridToWorld(G(rng), G(rng), x, y);
        values.push_back({x, y, U(rng), 1.0 + U(rng), uint8_t(k % 3 == 0)});
        normals.push_back({x, y, U(rng), U(rng), 1.0, 0.5, U(rng), 0.5, uint8_t(k % 4 == 0)});
    }
    // Both systems must receive the same records in the same order, since their rows are paired by
    // group and index below.
    for (FieldSystem2D* s : {&whole, &inner}) {
        const PointLayerContext c{lo, hi, metric.get(), 1, 1, 1, 1.25, s};
        AddValuePoints<3, double>(c, {values.data(), int32_t(values.size())});
        AddNormalPoints<3, double>(c, {normals.data(), int32_t(normals.size())});
    }
    auto in = [&](CellPair p) { return p.row >= 1 && p.row < 4 && p.col >= 1 && p.col < 4; };
    for (int32_t i = 1; i < 4; ++i) {
        for (int32_t j = 1; j < 4; ++j) {
            const CellPair p{i, j};
            // Splitting the full equation into unknown and fixed terms gives A_in x_in = b - A_out
            // x_out, so each coupling to a fixed coefficient is subtracted, times its known value.
            double expected = whole.Rhs(p);
            for (int32_t di = -2; di <= 2; ++di)
                for (int32_t dj = -2; dj <= 2; ++dj) {
                    const CellPair q{i + di, j + dj};
                    if (q.row < 0 || q.row >= 5 || q.col < 0 || q.col >= 5)
                        continue;
                    if (in(q))
                        EXPECT_DOUBLE_EQ(inner.MatrixEntry(p, q), whole.MatrixEntry(p, q));
                    else
                        expected -= whole.MatrixEntry(p, q) * known.t.rows[q.row][q.col];
                }
            EXPECT_NEAR(inner.Rhs(p), expected, 1e-12) << i << "," << j;
        }
    }
    ASSERT_EQ(inner.ConstraintGroupCount(), 2);
    for (int32_t g = 0; g < 2; ++g) {
        // No row may be dropped: the 3 x 3 coefficients of a point start at 0, 1 or 2 on each
        // axis, so they always include the unknown (2, 2).
        ASSERT_EQ(inner.ConstraintRowCount(g), whole.ConstraintRowCount(g));
        for (int32_t k = 0; k < whole.ConstraintRowCount(g); ++k) {
            const QuadPointRow& w = static_cast<const QuadPointRow&>(whole.ConstraintRowAt(g, k));
            const QuadPointRow& n = static_cast<const QuadPointRow&>(inner.ConstraintRowAt(g, k));
            double expected = w.Value();
            for (int a = 0; a < 9; ++a) {
                const CellPair q{w.corner.row + a / 3, w.corner.col + a % 3};
                if (in(q)) {
                    EXPECT_EQ(n.coefficients[a], w.coefficients[a]);
                } else {
                    // A fixed coefficient leaves the row and its term moves to the row's value.
                    // With coefficient 0.5 and a known value of 2, the prescribed value falls by
                    // 1.
                    EXPECT_EQ(n.coefficients[a], 0.0);
                    expected -= w.coefficients[a] * known.t.rows[q.row][q.col];
                }
            }
            EXPECT_NEAR(n.Value(), expected, 1e-12);
        }
    }
}

} // namespace
