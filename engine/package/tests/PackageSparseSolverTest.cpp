/*
 * Checks the sparse package solver from two sides. The build tests fill a record with sampled
 * surfaces, run BuildRiftPackage on it with the tree solver factories and compare coefficients,
 * first with a dense build of the same record and then between one and four workers. The numbering
 * tests need no record or pool: they call PackageKind directly on a small hand-written system
 * whose answers show which unknown was asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/package/PackageSolverKind.h"
#include "engine/package/PackageTreeSolver.h"
#include "engine/package/tests/PackageTestSupport.h"

namespace {

struct SparseCase {
    int32_t surfaces;
    bool rift;      // sites with more than one block along the rift
    int32_t workers;
};

class SparsePackageSolver : public ::testing::TestWithParam<SparseCase> {};

// Crossing data, so the limit rows are active; the sparse solver must agree
// with the dense reference on every coefficient of every surface.
TEST_P(SparsePackageSolver, MatchesTheDenseReference)
{
    // Only the sparse build gets c.workers; BuildWithDense runs on one worker in each case.
    const SparseCase c = GetParam();
    PackageRecord<double> r(3, 4);
    if (c.rift)
        r.AddRift({RiftSegmentT<double>{1.625, -0.5, 1.625, 3.5}}, 2.0);
    for (int32_t s = 0; s < c.surfaces; ++s) {
        SurfaceSpec<double> spec;
        // Slopes alternate in sign and grow with s: -0.35, 0.8, -1.05. With two surfaces the bases
        // are 0.6 and 0.3, so the first starts above the second at x = 0 and lies below it at x =
        // 4, which is what makes them cross inside the window.
        const double tilt = (s % 2 ? 0.4 : -0.35) * (1 + s), base = 0.3 * (c.surfaces - s);
        spec.points = SampledPoints<double>(3, 4, [=](double x, double y) { return base + tilt * (x - 2) + 0.05 * y; });
        spec.prevOffset = 0.05 * (s + 1);
        spec.nextOffset = 0.02;
        AppendSurface(r.Root(), spec);
    }
    PackageNodeT<3, double> dense, sparse;
    BuildWithDense<3, double>(dense, r.record);
    ThreadPool pool(c.workers);
    SilentStageProgress progress;
    BuildRiftPackage<3, double>(sparse, pool, r.record, progress, 0.0, 500.0, kPackageTreeSolverFactories);
    // A fatal check, because the loop indexes both member lists by the dense count.
    ASSERT_EQ(dense.members.count, sparse.members.count);
    double spread = 0.0;
    for (int32_t m = 0; m < dense.members.count; ++m) {
        const auto& a = SurfaceAt(dense, m);
        const auto& b = SurfaceAt(sparse, m);
        ASSERT_EQ(a.coefficients.count, b.coefficients.count);
        for (int32_t n = 0; n < a.coefficients.count; ++n) {
            EXPECT_NEAR(a.coefficients.items[n], b.coefficients.items[n], 1e-7) << "member " << m << " at " << n;
            spread = std::fmax(spread, std::fabs(a.coefficients.items[n]));
        }
    }
    // The comparison is not between two empty fits.
    EXPECT_GT(spread, 0.5);
}

// The first three cases vary the surface count and the rift on a single worker; the last combines
// three surfaces, the rift and three workers.
INSTANTIATE_TEST_SUITE_P(Levels, SparsePackageSolver,
                         ::testing::Values(SparseCase{2, false, 1}, SparseCase{3, false, 1}, SparseCase{2, true, 1},
                                           SparseCase{3, true, 3}));

// The result does not depend on how many workers share the fronts.
TEST(SparsePackageSolverWorkers, SameBitsForOneAndFourWorkers)
{
    PackageRecord<float> r(4, 5);
    r.AddRift({RiftSegmentT<float>{2.375f, -0.5f, 2.375f, 4.5f}}, 1.5f);
    for (int32_t s = 0; s < 3; ++s) {
        SurfaceSpec<float> spec;
        // The three surfaces have slopes -0.45, 0 and 0.45 and all meet near x = 2.22. Their order
        // is 1, 0, -1 at x = 0 and reversed at x = 5, so the limits between them matter here too.
        spec.points = SampledPoints<float>(4, 5, [=](double x, double y) { return 1.0 - s + (s - 1) * 0.45 * x + 0.1 * y; });
        spec.prevOffset = 0.1f;
        AppendSurface(r.Root(), spec);
    }
    // Each call has a pool of its own, gone before the results are compared, so nothing but the
    // worker count differs between the two builds.
    auto build = [&](int32_t workers, PackageNodeT<4, float>& out) {
        ThreadPool pool(workers);
        SilentStageProgress progress;
        BuildRiftPackage<4, float>(out, pool, r.record, progress, 0.0, 500.0, kPackageTreeSolverFactories);
    };
    PackageNodeT<4, float> one, four;
    build(1, one);
    build(4, four);
    ASSERT_EQ(one.members.count, 3);
    for (int32_t m = 0; m < 3; ++m) {
        const auto& a = SurfaceAt(one, m);
        const auto& b = SurfaceAt(four, m);
        ASSERT_EQ(a.coefficients.count, b.coefficients.count);
        // Exact equality, not a tolerance: sums taken in another order by other workers would
        // round differently and may fail here.
        for (int32_t n = 0; n < a.coefficients.count; ++n)
            ASSERT_EQ(a.coefficients.items[n], b.coefficients.items[n]) << "member " << m << " at " << n;
    }
}

// A level of `layers` surfaces whose site (0, j) has j blocks; the unknown
// (0, 1, 0, 1) is booked under layer `bookedAs`.
class NumberingSystem final : public PackageSolveSystem {
public:
    int32_t layers = 3;
    int32_t bookedAs = 1;
    int32_t Order() const override { return 3; }
    int32_t UnknownsPerPoint() const override { return layers; }
    // The column doubles as the block count, so one row of sites offers the empty, the single and
    // the double site.
    int32_t PointUnknownCount(CellPair site) const override { return site.col; }
    CellPair LowCorner() const override { return CellPair{0, 0}; }
    CellPair HighCorner() const override { return CellPair{1, 3}; }
    double MatrixEntry(const PackageUnknown& a, const PackageUnknown& b) const override
    {
        // The surface of each argument has its own decimal place, so a result tells which unknowns
        // arrived. Block 1, surface 1 against block 0, surface 1 gives 1 + 1 + 10 + 100 = 112.
        return 1.0 + a.sheet + 10.0 * a.layer + 100.0 * b.layer;
    }
    double Rhs(const PackageUnknown& a) const override { return 0.5 + a.layer; }
    // Drops the value and keeps the unknown; the test only asks which writes got through.
    void SetSolution(const PackageUnknown& a, double) override { written.push_back(a); }
    int32_t ConstraintGroupCount() const override { return 0; }
    int32_t ConstraintRowCount(int32_t) const override { return 0; }
    int32_t CouplingEntryCount(int32_t) const override { return 0; }
    // With zero groups, rows and couplings reported above, nobody has cause to ask for one, and a
    // call that does so fails loudly.
    PackageEquation& ConstraintRowAt(int32_t, int32_t) const override { throw KVS::EInternal(); }
    ::MatrixEntry CouplingEntry(int32_t, int32_t) const override { throw KVS::EInternal(); }
    double ConstraintRowValue(int32_t, int32_t) const override { return 0.0; }
    void SetConstraintValue(int32_t, int32_t, double) override {}
    int32_t RepresentativeLayer(const PackageUnknown& a) const override
    {
        return a.j == 1 && a.sheet == 0 && a.layer == 1 ? bookedAs : a.layer;
    }
    double LayerShift(const PackageUnknown&) const override { return 0.0; }
    bool IsFixed(const PackageUnknown& a) const override { return a.layer == 2; }

    std::vector<PackageUnknown> written;
};

TEST(PackageKindNumbering, BlocksByAStrideOfLayersWithTheGapsFixed)
{
    NumberingSystem s;
    EXPECT_EQ(PackageKind::Sheets(s, CellPair{0, 0}), 0);
    EXPECT_EQ(PackageKind::Sheets(s, CellPair{0, 1}), 3);
    // The last block takes only its real surfaces, not a full stride: two blocks of three surfaces
    // end at 32 + 3 = 35.
    EXPECT_EQ(PackageKind::Sheets(s, CellPair{0, 2}), PackageKind::kLayerStride + 3);
    const CellPair p{0, 2};
    // Unknown 33 is block 1, surface 1; 3 .. 31 of block 0 are not there.
    EXPECT_EQ(PackageKind::Matrix(s, p, 33, p, 1), 1.0 + 1 + 10 + 100);
    // Number 5 falls in the gap after the three surfaces of block 0, so the answer is zero without
    // the system's own formula, which would give a nonzero value.
    EXPECT_EQ(PackageKind::Matrix(s, p, 5, p, 1), 0.0);
    EXPECT_EQ(PackageKind::Rhs(s, p, 34), 2.5);
    EXPECT_EQ(PackageKind::Rhs(s, p, 7), 0.0);
    EXPECT_FALSE(PackageKind::IsFixed(s, p, 33));
    EXPECT_TRUE(PackageKind::IsFixed(s, p, 34)); // the system's own fixed surface
    EXPECT_TRUE(PackageKind::IsFixed(s, p, 7));
    // The write to gap number 7 must vanish; only number 33 reaches the system, hence a single
    // entry in written.
    PackageKind::SetSolution(s, p, 7, 1.0);
    PackageKind::SetSolution(s, p, 33, 1.0);
    ASSERT_EQ(s.written.size(), 1u);
    EXPECT_EQ(s.written[0], (PackageUnknown{0, 2, 1, 1}));
    // Entries name the same numbers; a surface off the stride names none.
    EXPECT_EQ(PackageKind::EntrySheet(PackageRowEntry{{0, 2, 1, 1}, 2.0}), 33);
    // Block 0 with surface 32 would otherwise come out as number 32, which already belongs to
    // surface 0 of block 1.
    EXPECT_EQ(PackageKind::EntrySheet(PackageRowEntry{{0, 2, 0, PackageKind::kLayerStride}, 2.0}), -1);
}

TEST(PackageKindNumbering, RefusesWhatItCannotNumber)
{
    NumberingSystem s;
    // Number 1 at site (0, 1) is now booked under surface 0 and is refused, while number 0 still
    // represents itself and passes.
    s.bookedAs = 0;
    EXPECT_THROW(PackageKind::IsFixed(s, CellPair{0, 1}, 1), KVS::EInternal);
    EXPECT_NO_THROW(PackageKind::IsFixed(s, CellPair{0, 1}, 0));
    for (int32_t layers : {0, PackageKind::kLayerStride + 1}) {
        s.layers = layers;
        EXPECT_THROW(PackageKind::Sheets(s, CellPair{0, 1}), KVS::EInternal) << layers;
    }
    // A full stride is the largest level accepted and leaves no gaps: two blocks give 64 numbers.
    s.layers = PackageKind::kLayerStride;
    EXPECT_EQ(PackageKind::Sheets(s, CellPair{0, 2}), 2 * PackageKind::kLayerStride);
}

} // namespace
