// The mean data spacing of hand-placed points on small windows, against the
// triangles worked out by hand: corners, sides, repeats and points outside.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/Exceptions.h"
#include "engine_inproc/cutmesh/MeanDataSpacing.h"

using namespace InProcess;

namespace {

constexpr int32_t F = 15360;

struct Window {
    FaultSurface s{};
    // 2 x 2 cells from (1, 3), world step 2, turned by `angle` degrees.
    explicit Window(double angle = 0.0)
    {
        FaultSegmentList none{};
        BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{5.0, -7.0}, 2.0, angle)),
                                     CellPair{1, 3}, CellPair{3, 5}, none);
    }
    ~Window() { FaultSurface::ReleaseShared(s); }
};

// Point (x, y) in cells from the window's lower-left corner.
KVG::IntPoint2 P(double x, double y)
{
    return KVG::IntPoint2{int32_t(3 * F + x * F), int32_t(1 * F + y * F)};
}

double Spacing(const FaultSurface& s, const std::vector<KVG::IntPoint2>& points)
{
    return MeanDataSpacing(s, KVS::ArraySlice<const KVG::IntPoint2>{0, int32_t(points.size()), points.data()});
}

const std::vector<KVG::IntPoint2> kCorners = {P(0, 0), P(0, 2), P(2, 2), P(2, 0)};

std::vector<KVG::IntPoint2> With(std::vector<KVG::IntPoint2> points, const std::vector<KVG::IntPoint2>& more)
{
    points.insert(points.end(), more.begin(), more.end());
    return points;
}

} // namespace

TEST(MeanDataSpacing, TrianglesAmongDataPointsByHand)
{
    const double r20 = std::sqrt(20.0), r2 = std::sqrt(2.0);
    struct Case {
        const char* name;
        std::vector<KVG::IntPoint2> points;
        double expected;
    };
    const std::vector<Case> cases = {
        {"no point", {}, 1.0},
        {"points outside only", {P(-1, 1), P(1, 2.5), KVG::IntPoint2{INT32_MIN, 0}}, 1.0},
        {"a point inside, corners empty: every triangle touches an empty corner", {P(1, 1)}, 1.0},
        // The window is 4 x 4 in world units: either half has the sides 4, 4
        // and 4 sqrt 2.
        {"the four corners", kCorners, (8.0 + 4.0 * r2) / 6.0},
        {"the corners and the centre: four triangles of the sides 4, 2 sqrt 2, 2 sqrt 2",
         With(kCorners, {P(1, 1)}),
         (4.0 + 4.0 * r2) / 6.0},
        {"the centre twice", With(kCorners, {P(1, 1), P(1, 1)}), (4.0 + 4.0 * r2) / 6.0},
        // The bottom side through the point is dropped: three triangles,
        // two of 2, 4 and sqrt 20, one of 4 and twice sqrt 20.
        {"a point on the bottom side", With(kCorners, {P(1, 0)}), ((6.0 + r20) * 2.0 + 4.0 + 2.0 * r20) / 18.0},
        {"three corners only: both halves touch the fourth", {P(0, 0), P(0, 2), P(2, 2)}, 1.0},
        // With the fourth corner empty only the triangles of the centre with
        // the left and the top side count.
        {"three corners and the centre", {P(0, 0), P(0, 2), P(2, 2), P(1, 1)}, (4.0 + 4.0 * r2) / 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        EXPECT_NEAR(Spacing(w.s, c.points), c.expected, 1e-12);
        // A turned grid has the same lengths.
        Window turned(30.0);
        EXPECT_NEAR(Spacing(turned.s, c.points), c.expected, 1e-12);
    }
}

TEST(MeanDataSpacing, MalformedSlicesAreRefused)
{
    Window w;
    const KVG::IntPoint2 p = P(1, 1);
    EXPECT_THROW(MeanDataSpacing(w.s, KVS::ArraySlice<const KVG::IntPoint2>{-1, 0, &p}), KVS::ERange);
    EXPECT_THROW(MeanDataSpacing(w.s, KVS::ArraySlice<const KVG::IntPoint2>{1, 0, &p}), KVS::ERange);
    EXPECT_THROW(MeanDataSpacing(w.s, KVS::ArraySlice<const KVG::IntPoint2>{0, 1, nullptr}), KVS::EInvalidPtr);
    EXPECT_DOUBLE_EQ(MeanDataSpacing(w.s, KVS::ArraySlice<const KVG::IntPoint2>{0, 0, nullptr}), 1.0);
    FaultSurface bare{};
    EXPECT_THROW(MeanDataSpacing(bare, KVS::ArraySlice<const KVG::IntPoint2>{0, 0, nullptr}), KVS::EInvalidPtr);
}
