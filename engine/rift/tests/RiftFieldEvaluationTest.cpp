/*
 * Checks the evaluation of a rifted field with coefficients written by hand, so no solver takes
 * part. A context is built from one rift, the triangles of the pieces that use a coefficient
 * decide its side, and the store then gets a different plane per side. Points inside the window,
 * on its edge and outside it are evaluated and compared, for value and normal, with the plane of
 * their own side. A second test evaluates a context that was never built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/exact/tests/ExactOracle.h"
#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/rift/tests/RiftTestSupport.h"

using exactoracle::P;
using exactoracle::Q;
using rifttest::Lines;
using rifttest::LineSliceOf;

namespace {

// A straight rift along v = 0.5 across a window that starts below zero, on
// a rotated grid. Below it the store holds 0.5 col of each node, above it
// 3 + 2 row: two planes, one rising along u, the other along v.
template <int K, class Real>
void ExpectTwoSides()
{
    SCOPED_TRACE(::testing::Message() << "order " << K << (sizeof(Real) == 4 ? " float" : " double"));
    const GridMetric2DRef metric(GridMetric2D::CreateD(WorldPointD{3.0, 1.0}, 0.5, -20.0));
    const GridMetric2D& m = *metric.get();
    const CellPair lo{-1, -2}, hi{3, 2};
    // The ends lie at u = -3 and 3, one cell beyond the window's u range of -2 to 2, so the rift
    // divides the full width and has no tip inside.
    double ax, ay, bx, by;
    m.GridToWorld(-3.0, 0.5, ax, ay);
    m.GridToWorld(3.0, 0.5, bx, by);
    LineSliceOf<Real> slice(Lines{{{ax, ay, bx, by}}});
    RiftFieldContextT<K, Real> f;
    RiftFieldContextT<K, Real>::FromRifts(f, metric, slice.Slice(), lo, hi, Real(0));

    // The side of every coefficient from the pieces that use it.
    std::vector<int> side(size_t(f.coefficients.count), 0);
    const Q rift((long long)(kFinePerCell / 2));
    for (int r = 0; r < hi.row - lo.row; ++r) {
        for (int c = 0; c < hi.col - lo.col; ++c) {
            const EntryRange range = f.geometry.ranges->At(r, c);
            ASSERT_LT(range.first, range.end);
            for (int e = range.first; e < range.end; ++e) {
                // A vertex on the rift still counts as below; one vertex strictly above it puts
                // the piece above. The comparison is rational, so rounding cannot move a vertex
                // across.
                bool below = true;
                for (const RationalTriangle2& t : f.geometry.entries->entries.items[e].triangles)
                    for (const KVG::RationalPoint2& v : t.V)
                        below = below && !(rift < P(v).y);
                for (int a = 0; a < K; ++a) {
                    for (int b = 0; b < K; ++b) {
                        const int k = f.CoefficientIndex(RiftBasisKey{lo.row + r + a, lo.col + c + b,
                                                                      f.geometry.entries->entries.items[e].blocks[a][b]});
                        // 0 means not seen yet, 1 below, 2 above. Meeting the opposite mark means
                        // two pieces on different sides share a coefficient, and the two planes
                        // could not be stored independently.
                        ASSERT_NE(side[size_t(k)], below ? 2 : 1) << "a coefficient used on both sides";
                        side[size_t(k)] = below ? 1 : 2;
                    }
                }
            }
        }
    }
    for (int i = 0; i < f.nodeBlocks.rowCount; ++i) {
        for (int j = 0; j < f.nodeBlocks.colCount; ++j) {
            const NodeBlockRange range = f.nodeBlocks.rows[i][j];
            for (int k = range.first; k < range.end; ++k)
                f.coefficients.items[k] = side[size_t(k)] == 1 ? Real(0.5 * (lo.col + j)) : Real(3 + 2 * (lo.row + i));
        }
    }

    // With order 3 at u = 0.3 the weights are 0.245, 0.71 and 0.045, so coefficients 0, 1, 2 give
    // 0.8 = u + 0.5. Order 4 shifts by 1.
    const double shift = (K - 2) / 2.0;  // where the B-splines put a linear field
    const double p = m.toGrid[0], q = m.toGrid[1];
    const double tol = sizeof(Real) == 4 ? 2e-5 : 1e-12;
    struct Case {
        double u, v;      // where the point is
        double eu, ev;    // where it is evaluated (clamped into the window)
    };
    const Case cases[] = {{-1.7, -0.8, -1.7, -0.8}, {0.3, 0.2, 0.3, 0.2},   {1.2, 0.49, 1.2, 0.49},
                          {-0.4, 0.51, -0.4, 0.51}, {1.9, 1.7, 1.9, 1.7},   {2.0, 3.0, 2.0, 3.0},
                          {-5.0, -4.0, -2.0, -1.0}, {0.7, 9.0, 0.7, 3.0},   {-1.0, -1.0, -1.0, -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << c.u << ", " << c.v);
        double x, y;
        m.GridToWorld(c.u, c.v, x, y);
        const WorldPointOf<Real> point{Real(x), Real(y)};
        const Real value = EvaluateRiftField<K, Real>(f, point);
        const SurfaceNormalOf<Real> normal = EvaluateRiftNormal<K, Real>(f, point);
        EXPECT_EQ(normal.nz, Real(1));
        if (c.ev < 0.5) {
            EXPECT_NEAR(value, 0.5 * (c.eu + shift), tol);
            // The normal is (-df/dx, -df/dy, 1). Below the rift only u matters, with du/dx = p and
            // du/dy = q, and the slope along u is 0.5.
            EXPECT_NEAR(normal.nx, -p * 0.5, tol);
            EXPECT_NEAR(normal.ny, -q * 0.5, tol);
        } else {
            EXPECT_NEAR(value, 3 + 2 * (c.ev + shift), tol);
            // fv = 2: df/dx = -2q, df/dy = 2p.
            EXPECT_NEAR(normal.nx, 2 * q, tol);
            EXPECT_NEAR(normal.ny, -2 * p, tol);
        }
    }
    // A point that is not a number is evaluated at the low corner, below.
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const WorldPointOf<Real> nowhere{nan, nan};
    // For order 3 this is 0.5 * (-2 + 0.5) = -0.75.
    const double atLow = EvaluateRiftField<K, Real>(f, nowhere);
    EXPECT_NEAR(atLow, 0.5 * (lo.col + shift), tol);
}

} // namespace

TEST(RiftFieldEvaluation, EachSideOfAStraightRiftHasItsOwnField)
{
    ExpectTwoSides<3, float>();
    ExpectTwoSides<3, double>();
    ExpectTwoSides<4, float>();
    ExpectTwoSides<4, double>();
}

// A default-constructed context has no geometry or coefficients, so the evaluation must end in the
// expected error code, which GuardedCall hands back, and not in a value.
TEST(RiftFieldEvaluation, AnEmptyContextIsRefused)
{
    const RiftFieldContextT<3, double> empty;
    EXPECT_EQ(uint32_t(KVS::GuardedCall([&] { EvaluateRiftField<3, double>(empty, WorldPointD{0.5, 0.5}); })),
              0x85210009u);
}
