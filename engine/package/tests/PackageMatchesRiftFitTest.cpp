// A package of one surface is the rifted 2D fit of the same data: the same
// smoothing, the same rift jumps, the same points, no limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/package/tests/PackageTestSupport.h"
#include "engine/rift/RiftField2DFit.h"
#include "engine/rift/tests/DenseRiftSolver.h"

namespace {

// Builds one small data set twice, once as a package holding a single surface and once as a plain
// rifted fit, and compares the coefficients index by index. The fit's input is filled from the
// finished package record, so both builds read the same grid, rifts and weights, and a difference
// can only come from the building itself.
template <int K, class Real>
void ExpectSameAsRiftFit(double tolerance)
{
    PackageRecord<Real> r(3, 4);
    r.AddRift({RiftSegmentT<Real>{Real(1.375), Real(-0.5), Real(2.125), Real(1.75)}}, Real(0.5));
    r.Root().anisotropy = AnisotropyT<Real>{Real(0.8), Real(0.6)};
    SurfaceSpec<Real> s;
    s.points = SampledPoints<Real>(3, 4, [](double x, double y) { return std::sin(x) + 0.5 * y * y - 0.25 * x * y; });
    // One sample is marked exact, so the comparison covers more than ordinary samples.
    s.points[7].exact = 1;
    const PackageSurfaceInputT<Real>* surface = AppendSurface(r.Root(), s);
    PackageNodeT<K, Real> package;
    BuildWithDense<K, Real>(package, r.record);

    // The rifted record over the same arrays (views: the package record
    // keeps them).
    RiftInputOf<Real> rift{};
    rift.origin.x = r.record.origin.x;
    rift.origin.y = r.record.origin.y;
    rift.cellStep = r.record.cellStep;
    rift.angle = r.record.angle;
    rift.windowLow = r.record.windowLow;
    rift.windowHigh = r.record.windowHigh;
    rift.rifts = r.record.rifts;
    rift.valueLayers = surface->valueLayers;
    rift.weights = r.Root().weights;
    rift.anisotropy = r.Root().anisotropy;
    rift.coherenceWeights = r.record.coherenceWeights;
    // Infinite bounds can never bind, which leaves this fit as unlimited as the package.
    rift.lowerBound = -std::numeric_limits<Real>::infinity();
    rift.upperBound = std::numeric_limits<Real>::infinity();
    rift.constraintPrecision = r.Root().constraintPrecision;
    RiftFieldContextT<K, Real> fitted;
    ThreadPool pool(1);
    SilentStageProgress progress;
    BuildRiftField2D<K, Real>(fitted, pool, rift, progress, 0.0, 500.0, kDenseRiftSolvers);

    const auto& own = SurfaceAt(package, 0);
    // Must stop the test on a mismatch, because the loop indexes both arrays by the package's
    // count.
    ASSERT_EQ(own.coefficients.count, fitted.coefficients.count);
    double largest = 0.0;
    for (int32_t n = 0; n < own.coefficients.count; ++n) {
        const double a = double(own.coefficients.items[n]), b = double(fitted.coefficients.items[n]);
        largest = std::max(largest, std::fabs(a));
        // Absolute near zero and relative for large values: with 1e-9 and b = 3 the allowed
        // difference is 4e-9.
        EXPECT_NEAR(a, b, tolerance * (1.0 + std::fabs(b))) << n;
    }
    // Two all-zero results would agree perfectly, so this demands a real surface.
    EXPECT_GT(largest, 0.5);
}

TEST(PackageOfOneSurface, EqualsTheRiftedFit)
{
    ExpectSameAsRiftFit<3, double>(1e-9);
    ExpectSameAsRiftFit<4, float>(1e-5);
}

} // namespace
