#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine_gen1/faults/SpacingTriangulation.h"
#include "geometry/PlanarPredicates.h"
#include "geometry/ConvexPieces.h"

using namespace KVG;

namespace {

// 3 rows by 4 columns of step 10 from (-25, -25): 40 by 30 world units, X to
// 61440 and Y to 46080 fine units.
struct Fixture {
    TsroGridMetricHolder metric = TsroGridMetricHolder::Create({3, 4}, 10.0f, {-25, -25, 0}, 100.0f, nullptr);
    IntBox3 box = metric->FineBox();
    SpacingTriangulation st;
    Fixture() { st.Init(box, *metric); }
    IntPoint2 Corner(int k) const
    {
        const IntPoint2 c[] = {{box.minX, box.minY}, {box.minX, box.maxY}, {box.maxX, box.maxY}, {box.maxX, box.minY}};
        return c[k];
    }
};

int64_t Cross(IntPoint2 a, IntPoint2 b, IntPoint2 c)
{
    return int64_t(b.x - a.x) * (c.y - a.y) - int64_t(b.y - a.y) * (c.x - a.x);
}

// Independent in-circle sign for small coordinates: positive when d lies
// strictly inside the circle of the clockwise triangle a, b, c.
__int128 InCircle(IntPoint2 a, IntPoint2 b, IntPoint2 c, IntPoint2 d)
{
    const __int128 ax = a.x - d.x, ay = a.y - d.y, bx = b.x - d.x, by = b.y - d.y, cx = c.x - d.x, cy = c.y - d.y;
    const __int128 det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                         (cx * cx + cy * cy) * (ax * by - bx * ay);
    return -det;  // clockwise triangles flip the usual sign
}

// Every triangle clockwise and of non-zero area, the rectangle exactly covered,
// every group contiguous and co-circular, and no vertex strictly inside any
// triangle's circle.
void ExpectDelaunayCover(const Fixture& f, const std::vector<IntPoint2>& vertices)
{
    const SpacingTriangulation& st = f.st;
    __int128 area = 0;
    for (int32_t t = 0; t < st.TriangleCount(); ++t) {
        const IntTriangle2& tri = st.Triangle(t);
        const int64_t c = Cross(tri.A, tri.B, tri.C);
        EXPECT_LT(c, 0) << "triangle " << t;
        area += -c;
        for (const IntPoint2& v : vertices)
            EXPECT_LE(InCircle(tri.A, tri.B, tri.C, v), 0) << "triangle " << t;
    }
    EXPECT_TRUE(area == __int128(2) * (f.box.maxX - f.box.minX) * (f.box.maxY - f.box.minY));
    int32_t next = 0;
    for (int32_t g = 0; g < st.GroupCount(); ++g) {
        const KVS::IntPair r = st.Group(g);
        EXPECT_EQ(r.first, next);
        next = r.second;
        const IntTriangle2& first = st.Triangle(r.first);
        for (int32_t t = r.first + 1; t < r.second; ++t)
            for (const IntPoint2& v : {st.Triangle(t).A, st.Triangle(t).B, st.Triangle(t).C})
                EXPECT_TRUE(InCircle(first.A, first.B, first.C, v) == 0);
    }
    EXPECT_EQ(next, st.TriangleCount());
}

} // namespace

TEST(SpacingTriangulation, NoPointsGiveZero)
{
    Fixture f;
    EXPECT_EQ(f.st.TriangleCount(), 2);
    EXPECT_EQ(f.st.GroupCount(), 1);
    EXPECT_EQ(f.st.Mean(), 0.0f);
}

TEST(SpacingTriangulation, CornersOnlyGiveTheRectangleFigure)
{
    Fixture f;
    for (int k = 0; k < 4; ++k)
        f.st.Insert(f.Corner(k));
    EXPECT_EQ(f.st.TriangleCount(), 2);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(f.st.CornerMarked(k));
    // (W + H + sqrt(W² + H²)) / 6 for 40 by 30: (40 + 30 + 50) / 6 = 20.
    EXPECT_NEAR(f.st.Mean(), 20.0f, 2e-5f);
    // The mean reset the marks: the same triangles now count for nothing.
    EXPECT_EQ(f.st.Mean(), 0.0f);
    // Both starting triangles touch the corner (xMax, yMin); only the second
    // misses (xMin, yMin).
    for (int k = 0; k < 3; ++k)
        f.st.Insert(f.Corner(k));
    EXPECT_EQ(f.st.Mean(), 0.0f);
    for (int k = 1; k < 4; ++k)
        f.st.Insert(f.Corner(k));
    EXPECT_NEAR(f.st.Mean(), 20.0f, 2e-5f);
}

TEST(SpacingTriangulation, FirstPointsSplitTheRectangle)
{
    struct Case {
        IntPoint2 point;
        int32_t triangles;
    } cases[] = {
        {{30000, 20000}, 4},   // strictly inside
        {{30000, 0}, 3},       // on the bottom border
        {{0, 20000}, 3},       // on the left border
        {{61441, 20000}, 2},   // outside: nothing
        {{-1, 20000}, 2},
        {{30000, 46081}, 2},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.st.Insert(c.point);
        EXPECT_EQ(f.st.TriangleCount(), c.triangles) << c.point.x << ", " << c.point.y;
        std::vector<IntPoint2> v = {f.Corner(0), f.Corner(1), f.Corner(2), f.Corner(3)};
        if (c.triangles != 2)
            v.push_back(c.point);
        ExpectDelaunayCover(f, v);
    }
}

TEST(SpacingTriangulation, RepeatedAndCocircularPoints)
{
    Fixture f;
    std::vector<IntPoint2> v = {f.Corner(0), f.Corner(1), f.Corner(2), f.Corner(3)};
    // The corners of a square inside the rectangle lie on one circle.
    for (IntPoint2 p : {IntPoint2{20000, 10000}, IntPoint2{40000, 10000}, IntPoint2{40000, 30000},
                        IntPoint2{20000, 30000}}) {
        f.st.Insert(p);
        v.push_back(p);
    }
    int32_t largest = 0;
    for (int32_t g = 0; g < f.st.GroupCount(); ++g)
        largest = std::max(largest, f.st.Group(g).second - f.st.Group(g).first);
    EXPECT_GE(largest, 2);
    ExpectDelaunayCover(f, v);
    const int32_t before = f.st.TriangleCount();
    f.st.Insert(IntPoint2{40000, 30000});  // already a vertex
    EXPECT_EQ(f.st.TriangleCount(), before);
    ExpectDelaunayCover(f, v);
    f.st.Insert(IntPoint2{30000, 20000});  // the square's centre
    v.push_back(IntPoint2{30000, 20000});
    ExpectDelaunayCover(f, v);
}

TEST(SpacingTriangulation, RandomPointsStayDelaunayAndMeansRepeat)
{
    Fixture f;
    std::mt19937 g(7);
    std::vector<IntPoint2> points;
    for (int i = 0; i < 150; ++i) {
        // A coarse lattice so that co-circular and collinear runs are common.
        points.push_back(IntPoint2{int32_t(g() % 17) * 3840, int32_t(g() % 13) * 3840});
    }
    std::vector<IntPoint2> v = {f.Corner(0), f.Corner(1), f.Corner(2), f.Corner(3)};
    for (const IntPoint2& p : points) {
        f.st.Insert(p);
        v.push_back(p);
    }
    ExpectDelaunayCover(f, v);

    // The mean against an independent sum in double over the counted triangles.
    double total = 0;
    int counted = 0;
    const auto marked = [&](IntPoint2 c) {
        for (const IntPoint2& p : points)
            if (p == c)
                return true;
        return false;
    };
    for (int32_t t = 0; t < f.st.TriangleCount(); ++t) {
        const IntTriangle2& tri = f.st.Triangle(t);
        bool skip = false;
        for (int k = 0; k < 4; ++k) {
            const IntPoint2 c = f.Corner(k);
            if (!marked(c) && (tri.A == c || tri.B == c || tri.C == c))
                skip = true;
        }
        if (skip)
            continue;
        const auto len = [](IntPoint2 a, IntPoint2 b) { return std::hypot(double(a.x - b.x), double(a.y - b.y)) * 10 / 15360; };
        total += (len(tri.A, tri.B) + len(tri.B, tri.C) + len(tri.C, tri.A)) / 6;
        ++counted;
    }
    ASSERT_GT(counted, 0);
    const float first = f.st.Mean();
    EXPECT_NEAR(first, total / counted, 1e-4 * total / counted);
    for (const IntPoint2& p : points)
        f.st.Insert(p);
    EXPECT_EQ(f.st.Mean(), first);
}

// Every allocation of a triangulation's life may fail: the failure passes on
// as out of memory, and the triangulation, unusable after it, leaves no block
// behind once it goes.
TEST(SpacingTriangulation, AllocationFailuresLeaveNothingOnceItGoes)
{
    const TsroGridMetricHolder metric = TsroGridMetricHolder::Create({3, 4}, 10.0f, {-25, -25, 0}, 100.0f, nullptr);
    const IntBox3 box = metric->FineBox();
    const IntPoint2 points[] = {{12000, 9000}, {30000, 20000}, {45000, 31000}, {20000, 40000}, {50000, 5000}};
    int failures = 0;
    for (int k = 0;; ++k) {
        const int64_t before = KVS::TestHooks::LiveBlocks();
        bool done = false;
        {
            SpacingTriangulation st;
            KVS::TestHooks::FailAllocationAfter(k);
            try {
                st.Init(box, *metric);
                for (const IntPoint2& p : points)
                    st.Insert(p);
                done = true;
            } catch (const KVS::EOutOfMemory&) {
                ++failures;
            }
            KVS::TestHooks::FailAllocationAfter(-1);
        }
        ASSERT_EQ(KVS::TestHooks::LiveBlocks(), before) << "failing allocation " << k;
        if (done)
            break;
    }
    EXPECT_GT(failures, 3);
}

TEST(SpacingTriangulation, EraseRangeChecksItsBounds)
{
    KVS::DynArray<IntTriangle2> t;
    for (int i = 0; i < 4; ++i)
        KVS::Append(t, IntTriangle2{{i, 0}, {i, 1}, {i + 1, 0}});
    EXPECT_EQ(TriangleArray::EraseRange(t, 1, 2), 1);
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.items[1].A.x, 3);
    EXPECT_THROW(TriangleArray::EraseRange(t, 1, 2), KVS::ERange);
    EXPECT_THROW(TriangleArray::EraseRange(t, -1, 1), KVS::ERange);
    EXPECT_THROW(TriangleArray::EraseRange(t, 0, -1), KVS::ERange);
    EXPECT_EQ(TriangleArray::EraseRange(t, 2, 0), 2);
    KVS::DynArrayClear(t);
}

// The rounded determinant may only decide where it is certain: on random,
// co-circular, collinear and huge triangles the answer is the exact one.
TEST(SpacingTriangulation, FilteredCircleTestAnswersExactly)
{
    std::mt19937 g(99);
    int decided = 0;
    const auto compare = [&](const IntTriangle2& t, IntPoint2 q) {
        EXPECT_EQ(SpacingInCircleOrOn(t, q), InCircumcircleVariantA(t, q))
            << t.A.x << "," << t.A.y << " " << t.B.x << "," << t.B.y << " " << t.C.x << "," << t.C.y << " q " << q.x
            << "," << q.y;
        ++decided;
    };
    for (int i = 0; i < 20000; ++i) {
        const int32_t span = (i % 3 == 0) ? 1 << 30 : (i % 3 == 1 ? 64 : 1 << 16);
        const auto r = [&] { return int32_t(g() % uint32_t(span)); };
        const IntTriangle2 t{{r(), r()}, {r(), r()}, {r(), r()}};
        compare(t, IntPoint2{r(), r()});
        // Mirror images of a vertex about the axes through the circumcentre of
        // a right triangle are on the circle.
        const IntTriangle2 right{{0, 0}, {0, 2 * (r() % 0x20000000 + 1)}, {2 * (r() % 0x20000000 + 1), 0}};
        compare(right, IntPoint2{right.C.x, right.B.y});
        compare(right, IntPoint2{right.C.x + 1, right.B.y});
        compare(right, IntPoint2{right.C.x - 1, right.B.y});
        // Collinear vertices accept every point.
        const IntTriangle2 line{{0, 0}, {r(), r()}, {0, 0}};
        compare(line, IntPoint2{r(), r()});
    }
    // Near the top of int32 (coordinate differences just below 2^31).
    const IntTriangle2 big{{-1073741824, -1073741824}, {-1073741824, 1073741823}, {1073741823, -1073741824}};
    compare(big, IntPoint2{1073741823, 1073741823});
    compare(big, IntPoint2{1073741823, 1073741822});
    compare(big, IntPoint2{1073741822, 1073741823});
    EXPECT_GT(decided, 0);
}
