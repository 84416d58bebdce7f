/*
 * Checks the plain and preconditioned conjugate gradient drivers against a dense elimination on a
 * box of 64 unknowns. Fill writes one problem both into the system and into dense arrays,
 * DenseSolve turns the arrays into the reference, and Table receives a driver's result. All of
 * them number the unknowns alike, so solutions are compared index by index. Further tests cover a
 * zero right-hand side, refused tolerances, a stop request and the size checks of FlattenTable3D.
 */
#include "engine/field3d/SolveDrivers3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field3d/tests/CountingProgress3D.h"

namespace {

constexpr int kOrder = 3;
using System = FieldSystem3D<kOrder, double>;

// A small box: cells [0, 2)^3, coefficients [0, 4)^3 (64 unknowns).
constexpr CellTriple kCellHi{2, 2, 2};
constexpr CellTriple kCoefHi{4, 4, 4};

// Index i of the list is 16 z + 4 y + x, so {1, 2, 3} is at 27. Table lays out its cells the same
// way.
std::vector<CellTriple> BoxCells()
{
    std::vector<CellTriple> cells;
    for (int32_t z = 0; z < kCoefHi.z; ++z)
        for (int32_t y = 0; y < kCoefHi.y; ++y)
            for (int32_t x = 0; x < kCoefHi.x; ++x)
                cells.push_back({z, y, x});
    return cells;
}

bool Near(CellTriple a, CellTriple b)
{
    return std::abs(a.z - b.z) <= 2 && std::abs(a.y - b.y) <= 2 && std::abs(a.x - b.x) <= 2;
}

// A symmetric positive definite band (diagonally dominant, distinct
// couplings), its dense copy, and a right-hand side scaled by rhsScale.
struct Problem {
    std::vector<double> dense;
    std::vector<double> rhs;
};

Problem Fill(System& system, double rhsScale)
{
    const std::vector<CellTriple> cells = BoxCells();
    const size_t n = cells.size();
    Problem p{std::vector<double>(n * n, 0.0), std::vector<double>(n, 0.0)};
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
            if (Near(cells[i], cells[j])) {
                // The remainder is 0 to 10, so couplings run from -0.01 to -0.03; i = 1, j = 0
                // gives -0.024. A row has at most 63 of them, 1.89 in total size, which stays
                // below the smallest diagonal, 2.0, and so keeps the matrix positive definite.
                const double v = -0.01 - 0.002 * double((i * 7 + j * 3) % 11);
                system.AddEntry(cells[i], cells[j], v);
                p.dense[i * n + j] = p.dense[j * n + i] = v;
            }
    for (size_t i = 0; i < n; ++i) {
        const double d = 2.0 + 0.05 * double(i % 5);
        system.AddEntry(cells[i], cells[i], d);
        p.dense[i * n + i] = d;
        p.rhs[i] = rhsScale * (0.3 + std::sin(0.7 * double(i)));
        system.AddRhs(cells[i], p.rhs[i]);
    }
    return p;
}

// Dense Gaussian elimination, independent of the drivers.
std::vector<double> DenseSolve(std::vector<double> a, std::vector<double> b)
{
    const size_t n = b.size();
    for (size_t k = 0; k < n; ++k)
        for (size_t i = k + 1; i < n; ++i) {
            // Taken before the row update, which starts at column k and overwrites a[i * n + k].
            // Rows are not exchanged, so the pivots must be nonzero, as diagonal dominance
            // ensures.
            const double f = a[i * n + k] / a[k * n + k];
            for (size_t j = k; j < n; ++j)
                a[i * n + j] -= f * a[k * n + j];
            b[i] -= f * b[k];
        }
    std::vector<double> x(n);
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t j = i + 1; j < n; ++j)
            s -= a[i * n + j] * x[j];
        x[i] = s / a[i * n + i];
    }
    return x;
}

// The result table over the coefficient box.
struct Table {
    std::vector<double> cells = std::vector<double>(64, -99.0);
    std::vector<double*> rows = std::vector<double*>(16);
    std::vector<double**> planes = std::vector<double**>(4);
    // The rows point into cells and the planes into rows: planes[2][1][3] goes through rows[9] to
    // cells[39], which is 16 * 2 + 4 * 1 + 3. A View is valid only while its Table lives.
    Table()
    {
        for (int i = 0; i < 16; ++i)
            rows[i] = cells.data() + 4 * i;
        for (int i = 0; i < 4; ++i)
            planes[i] = rows.data() + 4 * i;
    }
    CoefficientTable3D<double> View() { return {planes.data()}; }
};

// The identity as a preconditioner, so the preconditioned loop must give the
// plain one's answer; records that Prepare got the range.
struct IdentityPreconditioner final : PreconditionerInterface<kOrder, double> {
    // The start values differ from the range the test passes, so finding that range here also
    // proves that Prepare was called.
    double preparedLo = -1, preparedHi = -1;
    void Prepare(const System&, double, StageProgress&, double lo, double hi) override
    {
        preparedLo = lo;
        preparedHi = hi;
    }
    void ApplyForward(double* out, const System& s, const double* in) override { Copy(out, s, in); }
    void ApplyBackward(double* out, const System& s, const double* in) override { Copy(out, s, in); }
    static void Copy(double* out, const System& s, const double* in) { std::copy(in, in + s.Count(), out); }
};

TEST(SolveDrivers3D, CgAndPcgMeetTheDenseSolutionWithinTheirStopRule)
{
    System system({0, 0, 0}, kCellHi, {0, 0, 0}, kCoefHi);
    const Problem p = Fill(system, 1.0);
    const std::vector<double> expected = DenseSolve(p.dense, p.rhs);

    // A tight stop gives the dense answer; a loose one visibly does not, so
    // the stop rule is really what ends the loop.
    for (double tolerance : {1e-24, 1e-2}) {
        Table cg;
        CountingProgress progress;
        SolveField3DCg(system, tolerance, cg.View(), progress, 10.0, 20.0);
        double worst = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            worst = std::max(worst, std::abs(cg.cells[i] - expected[i]));
        if (tolerance < 1e-20)
            EXPECT_LT(worst, 1e-10);
        else
            EXPECT_GT(worst, 1e-6);
        // Checked before the preconditioned solve, which reports to the same object over 3 to 7,
        // outside these bounds.
        ASSERT_FALSE(progress.positions.empty());
        for (double x : progress.positions) {
            EXPECT_GE(x, 10.0);
            EXPECT_LE(x, 20.0);
        }

        Table pcg;
        IdentityPreconditioner identity;
        SolveField3DPcg(system, identity, tolerance, pcg.View(), progress, 3.0, 7.0);
        EXPECT_EQ(identity.preparedLo, 3.0);
        EXPECT_EQ(identity.preparedHi, 7.0);
        // This must hold at the loose tolerance too, where the answer is not converged, so both
        // loops have to stop at matching iterates.
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(pcg.cells[i], cg.cells[i], 1e-12);
    }
}

TEST(SolveDrivers3D, ZeroRightHandSideGivesTheZeroFieldAndBadTolerancesAreRefused)
{
    System system({0, 0, 0}, kCellHi, {0, 0, 0}, kCoefHi);
    Fill(system, 0.0);
    Table t;
    CountingProgress progress;
    SolveField3DCg(system, 1e-6, t.View(), progress, 0.0, 1.0);
    for (double v : t.cells)
        EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(progress.positions.empty());

    // The right-hand side is still zero here, so the tolerance has to be refused before the zero
    // field is returned. NaN needs its own case because it fails every ordered comparison,
    // including a test for being at most 0.
    for (double bad : {0.0, -1e-6, std::nan(""), HUGE_VAL})
        EXPECT_THROW(SolveField3DCg(system, bad, t.View(), progress, 0.0, 1.0), GTSR::Exeptions::EInvalidParam)
            << bad;
}

TEST(SolveDrivers3D, AStopRequestEndsTheIterations)
{
    System system({0, 0, 0}, kCellHi, {0, 0, 0}, kCoefHi);
    Fill(system, 1.0);
    Table t;
    CountingProgress progress;
    // The tight tolerance below keeps the solve from converging before the second report is made.
    progress.stopAt = 2;
    EXPECT_THROW(SolveField3DCg(system, 1e-24, t.View(), progress, 0.0, 1.0), GTSR::Exeptions::EAborted);
    EXPECT_EQ(progress.reports, 2);
}

TEST(SolveDrivers3D, FlattenTableChecksItsSizes)
{
    const double row0[2] = {1.5, 2.5}, row1[2] = {3.5, 4.5}, row2[2] = {5.5, 6.5};
    const double* plane0[3] = {row0, row1, row2};
    const double* const* planes[1] = {plane0};
    const KVS::OwnedBlock<double> v = FlattenTable3D(planes, 1, 3, 2);
    EXPECT_EQ(std::vector<double>(v.Get(), v.Get() + 6), (std::vector<double>{1.5, 2.5, 3.5, 4.5, 5.5, 6.5}));
    EXPECT_THROW(FlattenTable3D(planes, -1, 3, 2), KVS::ERange);
    // These sizes multiply to 2^32 elements, too many for a 32-bit count, while the table holds 6.
    // The throw must therefore come before any element is read.
    EXPECT_THROW(FlattenTable3D(planes, 2048, 2048, 1024), KVS::EOverflow);
}

} // namespace
