/*
 * Feeds rings and loose segments to the polygon triangulation and compares the triangles with
 * independently known answers. RingSegments turns rings into segments, RunExact or RunInt
 * triangulates them, and Collect converts the result to rational points, checks the turn of the
 * triangles and sums their area. CheckAgainstOracle then holds that area against the even-odd rule
 * and looks for the input's elementary pieces among the triangle edges. The later tests cover the
 * integer entry point, which refuses crossings, and the one that first tests rings for crossing
 * themselves.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/exact/PolygonTriangulation.h"
#include "engine/exact/tests/PolygonRings.h"
#include "engine/exact/tests/ExactOracle.h"

using namespace KVG;
using exactoracle::Cross;
using exactoracle::ElementaryPieces;
using exactoracle::EvenOddArea;
using exactoracle::P;
using exactoracle::Q;
using exactoracle::QPoint;

namespace {

using polygonrings::Ring;
using polygonrings::RingSegments;
using polygonrings::Square;

// The slice borrows the vector's storage, so the vector must stay alive and keep its size while
// the slice is used. The non-const reference also keeps a temporary from being passed; RunExact
// and RunInt take their segments by value to have a named vector here.
KVS::ArraySlice<IntSegment2> Slice(std::vector<IntSegment2>& s)
{
    return KVS::ArraySlice<IntSegment2>{0, int32_t(s.size()), s.data()};
}

// Frees the triangles when the scope ends, which matters where a failed ASSERT returns early or a
// loop goes on with continue.
struct Exact {
    KVS::Array<ExactTriangle2> a;
    ~Exact() { KVS::DynArrayFree(a); }
};

// Triangles in output order with their vertices as given, so that two runs can be compared
// position by position.
struct Outcome {
    std::vector<std::vector<QPoint>> triangles;
    Q area;
};

// Cross gives twice the signed area, negative for clockwise: (0,0), (0,10), (10,0) gives -100 and
// adds 50. The absolute value is summed, so triangles lying over one another count twice and show
// up as surplus area. A wrong turn is recorded as a failure, but collecting goes on.
template <class Tri>
Outcome Collect(const KVS::Array<Tri>& a)
{
    Outcome o;
    for (int32_t i = 0; i < a.count; ++i) {
        std::vector<QPoint> t;
        // The two triangle types keep their vertices in different members, so the branch has to be
        // chosen at compile time; the other one would not compile.
        if constexpr (std::is_same_v<Tri, ExactTriangle2>)
            t = {P(a.items[i].V[0]), P(a.items[i].V[1]), P(a.items[i].V[2])};
        else
            t = {P(a.items[i].A), P(a.items[i].B), P(a.items[i].C)};
        const Q c = Cross(t[0], t[1], t[2]);
        EXPECT_LT(c.Sign(), 0) << "triangle " << i << " is not clockwise";
        o.area = o.area + c.Abs() / Q(2);
        o.triangles.push_back(t);
    }
    return o;
}

// Direction is ignored because the two triangles beside an edge run along it in opposite senses.
// Both end points must match exactly: an edge split by a further vertex is not found as a whole.
bool HasEdge(const Outcome& o, const QPoint& p, const QPoint& q)
{
    for (const auto& t : o.triangles) {
        for (int k = 0; k < 3; ++k) {
            const QPoint& a = t[k];
            const QPoint& b = t[(k + 1) % 3];
            if ((a == p && b == q) || (a == q && b == p))
                return true;
        }
    }
    return false;
}

// Checks area and edges against the oracle. Returns false (nothing compared)
// when some elementary piece runs twice the same way: such a piece is
// flagged once by the triangulation but counted twice by the even-odd rule.
bool CheckAgainstOracle(const Outcome& o, const std::vector<IntSegment2>& segs)
{
    const auto qs = exactoracle::Segments(segs);
    const auto pieces = ElementaryPieces(qs);
    // n is a net count with a sign for the direction. A piece run once each way comes to 0, like
    // the common side of two squares that turn the same way, and is not looked for below.
    for (const auto& [key, n] : pieces) {
        if (n > 1 || n < -1)
            return false;
    }
    EXPECT_TRUE(o.area == EvenOddArea(qs)) << "area " << o.area.Str() << " expected " << EvenOddArea(qs).Str();
    for (const auto& [key, n] : pieces) {
        if (n != 0) {
            EXPECT_TRUE(HasEdge(o, key.first, key.second))
                << "piece " << key.first.Str() << " - " << key.second.Str() << " is not an edge";
        }
    }
    // True means that the comparison took place, not that it passed; mismatches are recorded by
    // the EXPECTs above. Tests that must not be skipped silently therefore check this result as
    // well.
    return true;
}

std::string Describe(const std::vector<IntSegment2>& segs)
{
    std::string s;
    for (const IntSegment2& x : segs)
        s += "{" + std::to_string(x.x1) + "," + std::to_string(x.y1) + "," + std::to_string(x.x2) + "," +
             std::to_string(x.y2) + "} ";
    return s;
}

// An exception from the triangulation becomes a test failure that prints the segments, and the
// empty outcome lets the caller carry on. Tests that expect a refusal must call
// TriangulatePolygonsOnGrid directly, since nothing is thrown from here.
Outcome RunExact(std::vector<IntSegment2> segs)
{
    Exact r;
    try {
        r.a = TriangulatePolygonsOnGrid(Slice(segs));
    } catch (const KVS::Exception& e) {
        ADD_FAILURE() << "code " << std::hex << uint32_t(e.code) << " for " << Describe(segs);
        return Outcome{};
    }
    return Collect(r.a);
}

TEST(TriangulatePolygonsOnGrid, NothingToCover)
{
    std::vector<IntSegment2> none;
    Exact r;
    r.a = TriangulatePolygonsOnGrid(Slice(none));
    EXPECT_EQ(r.a.count, 0);
    EXPECT_EQ(r.a.items, nullptr);

    std::vector<IntSegment2> points{{3, 3, 3, 3}, {7, 1, 7, 1}, {0, 9, 0, 9}};
    EXPECT_EQ(RunExact(points).triangles.size(), 0u);
    // The last segment runs back over the first two, so once it is split at (5,5) both halves are
    // covered once each way and enclose nothing.
    std::vector<IntSegment2> line{{0, 0, 5, 5}, {5, 5, 10, 10}, {10, 10, 0, 0}};
    EXPECT_EQ(RunExact(line).triangles.size(), 0u);
    // A lone segment and an open polyline of two segments leave nothing.
    EXPECT_EQ(RunExact({{0, 0, 10, 3}}).triangles.size(), 0u);
    EXPECT_EQ(RunExact({{0, 0, 10, 3}, {10, 3, 4, 12}}).triangles.size(), 0u);
}

TEST(TriangulatePolygonsOnGrid, ArrangementsOfRingsCoverTheirEvenOddArea)
{
    struct Case {
        const char* name;
        std::vector<Ring> rings;
        // Area under the even-odd rule, worked out by hand. For the overlap, the common 10 by 10
        // corner is covered twice and drops out of both squares: 400 + 400 - 2 * 100 = 600. For
        // the island, 900 - 400 + 36 = 536.
        long long area;
    };
    const std::vector<Case> cases = {
        {"square ccw", {Square(0, 0, 10)}, 100},
        {"square cw", {Square(0, 0, 10, true)}, 100},
        {"hole", {Square(0, 0, 30), Square(10, 10, 10)}, 800},
        {"island in a hole", {Square(0, 0, 30), Square(5, 5, 20, true), Square(12, 12, 6)}, 900 - 400 + 36},
        {"overlap", {Square(0, 0, 20), Square(10, 10, 20)}, 400 + 400 - 200},
        {"shared edge, opposite senses", {Square(0, 0, 10), Square(10, 0, 10)}, 200},
        {"shared edge, same sense", {Square(0, 0, 10), Square(10, 0, 10, true)}, 200},
        {"T-junction", {Square(0, 0, 20), {{20, 5}, {30, 5}, {30, 15}, {20, 15}}}, 400 + 100},
        {"collinear overlap", {Square(0, 0, 20), {{20, 5}, {30, 5}, {30, 25}, {20, 25}}}, 400 + 200},
        {"touching corners", {Square(0, 0, 10), Square(10, 10, 10)}, 200},
        {"collinear run", {{{0, 0}, {5, 0}, {10, 0}, {15, 0}, {15, 10}, {8, 10}, {0, 10}}}, 150},
        {"bow tie", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, 50},
        {"concave", {{{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}}}, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto segs = RingSegments(c.rings);
        const Outcome o = RunExact(segs);
        EXPECT_TRUE(o.area == Q(c.area)) << o.area.Str();
        // The result is not checked because "shared edge, same sense" runs the side at x = 10
        // upwards twice, which the oracle skips. The hand-computed area above still covers that
        // case.
        CheckAgainstOracle(o, segs);
    }
}

// The ring's own sides end at the endangered vertex. If it were lost with its carved triangles,
// those pieces would be missing from the edges and the oracle check would fail.
TEST(TriangulatePolygonsOnGrid, VertexWhoseEveryTriangleAPieceCrossesStays)
{
    // The piece from (725189, 1350970) to the crossing near (723097, 1371857)
    // passes between (723341, 1359181) and all its neighbours but one.
    const auto segs = RingSegments({{{727856, 1375607}, {725379, 1365522}, {725387, 1356714}, {725189, 1350970},
                                     {722797, 1374851}, {723341, 1359181}, {722734, 1358981}, {718841, 1368503}}});
    const Outcome o = RunExact(segs);
    EXPECT_FALSE(o.triangles.empty());
    EXPECT_TRUE(CheckAgainstOracle(o, segs));
}

TEST(TriangulatePolygonsOnGrid, PieceWhoseFlipsWouldGoRoundInACircleGoesIn)
{
    // A ring of 1000 vertices about a centre, radii 20 to 40 cells: one of
    // its pieces crosses an edge whose other diagonal it crosses too, and
    // that came first again after every flip.
    std::mt19937_64 g(16);
    Ring r;
    for (int i = 0; i < 1000; ++i) {
        const double a = 2 * M_PI * i / 1000, radius = 40 * (0.5 + 0.5 * double(g() % 1000) / 1000);
        r.push_back(IntPoint2{int32_t(std::floor((50 + radius * std::cos(a)) * 15360 + 0.5)),
                              int32_t(std::floor((50 + radius * std::sin(a)) * 15360 + 0.5))});
    }
    // 64 bits are enough for the shoelace sum: coordinates stay below 90 * 15360 = 1,382,400, so a
    // product is under 2e12 and a thousand terms stay far below 2^63.
    int64_t twice = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const IntPoint2 p = r[i], q = r[(i + 1) % r.size()];
        twice += int64_t(p.x) * q.y - int64_t(q.x) * p.y;
    }
    const Outcome o = RunExact(RingSegments({r}));
    // A simple ring of n vertices gives n - 2 triangles when no vertex is added, so 998 also shows
    // that no side was split on the way.
    EXPECT_EQ(o.triangles.size(), 998u);
    EXPECT_TRUE(o.area == Q(long(std::llabs(twice)), 2)) << o.area.Str();
}

TEST(TriangulatePolygonsOnGrid, ExtraSegmentsSplitButDoNotChangeTheArea)
{
    // A segment across a ring with both ends outside: only its inside part
    // stays, as an edge that splits the area.
    auto segs = RingSegments({Square(0, 0, 20)});
    // The line rises 6 over 30, so it meets x = 0 at y = 8 and x = 20 at y = 12, the end points
    // looked for below.
    segs.push_back(IntSegment2{-5, 7, 25, 13});
    const Outcome o = RunExact(segs);
    EXPECT_TRUE(o.area == Q(400));
    EXPECT_TRUE(HasEdge(o, QPoint{Q(0), Q(8)}, QPoint{Q(20), Q(12)}));

    // Of an open polyline only the inner segment remains.
    auto poly = RingSegments({Square(0, 0, 20)});
    for (IntSegment2 s : {IntSegment2{2, 2, 8, 3}, IntSegment2{8, 3, 12, 15}, IntSegment2{12, 15, 18, 17}})
        poly.push_back(s);
    const Outcome p = RunExact(poly);
    EXPECT_TRUE(p.area == Q(400));
    EXPECT_TRUE(HasEdge(p, QPoint{Q(8), Q(3)}, QPoint{Q(12), Q(15)}));
    EXPECT_FALSE(HasEdge(p, QPoint{Q(2), Q(2)}, QPoint{Q(8), Q(3)}));

    // An end point that already is a vertex changes nothing.
    auto again = RingSegments({Square(0, 0, 20)});
    again.push_back(IntSegment2{0, 0, 0, 0});
    again.push_back(IntSegment2{20, 20, 20, 20});
    EXPECT_TRUE(RunExact(again).area == Q(400));
}

// Draws from the closed range centre - half to centre + half; points may repeat and sides may
// cross. The sum is formed in 64 bits because it can pass int32 before half is taken off: with cx
// = INT32_MAX - 2^29 and half = 2^29 the largest result is exactly INT32_MAX. Braces evaluate left
// to right, so x is drawn before y and a seed gives the same ring everywhere.
Ring RandomRing(std::mt19937_64& g, int64_t cx, int64_t cy, int64_t half, int n)
{
    Ring r;
    for (int i = 0; i < n; ++i) {
        r.push_back(IntPoint2{int32_t(cx + int64_t(g() % uint64_t(2 * half + 1)) - half),
                              int32_t(cy + int64_t(g() % uint64_t(2 * half + 1)) - half)});
    }
    return r;
}

TEST(TriangulatePolygonsOnGrid, RandomRingsAgreeWithTheOracle)
{
    std::mt19937_64 g(2150);
    struct Box {
        int64_t cx, cy, half;
        int rings, vertices, rounds;
    };
    // Tiny boxes give touching rings, collinear runs and shared pieces; the
    // last boxes sit near the coordinate limits of one call.
    const Box boxes[] = {
        {0, 0, 2, 2, 4, 60},
        {15360, -15360, 3, 2, 5, 40},
        {0, 0, 1000, 2, 5, 30},
        {0, 0, 1 << 29, 2, 4, 20},
        {INT32_MAX - (1 << 29), INT32_MIN + (1 << 29), 1 << 29, 1, 6, 20},
    };
    int compared = 0;
    for (const Box& b : boxes) {
        for (int i = 0; i < b.rounds; ++i) {
            std::vector<Ring> rings;
            for (int k = 0; k < b.rings; ++k)
                rings.push_back(RandomRing(g, b.cx, b.cy, b.half, b.vertices));
            const auto segs = RingSegments(rings);
            SCOPED_TRACE(::testing::Message() << "box half " << b.half << " round " << i);
            const Outcome o = RunExact(segs);
            compared += CheckAgainstOracle(o, segs);
        }
    }
    // The boxes make 170 rounds, and those with a doubled piece are not compared. The limit keeps
    // the test from passing when the oracle was hardly used.
    EXPECT_GT(compared, 120);
}

TEST(TriangulatePolygonsOnGrid, InvariantUnderWholeCellTranslationAndRingStart)
{
    std::mt19937_64 g(15360);
    for (int i = 0; i < 25; ++i) {
        std::vector<Ring> rings{RandomRing(g, 0, 0, 4, 5), RandomRing(g, 0, 0, 40, 4)};
        const auto segs = RingSegments(rings);
        const Outcome base = RunExact(segs);

        // Whole cells of 15360 units: -1000 to 999 in x and 0 to -499 in y. The shifted run must
        // give the same triangles in the same order and with the same first vertices, not just the
        // same area.
        const int32_t sx = 15360 * int32_t(g() % 2000) - 15360 * 1000, sy = -15360 * int32_t(g() % 500);
        std::vector<Ring> moved = rings;
        for (Ring& r : moved) {
            for (IntPoint2& p : r) {
                p.x += sx;
                p.y += sy;
            }
        }
        const Outcome shifted = RunExact(RingSegments(moved));
        ASSERT_EQ(shifted.triangles.size(), base.triangles.size());
        for (size_t t = 0; t < base.triangles.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_TRUE(shifted.triangles[t][k].x - Q(sx) == base.triangles[t][k].x);
                EXPECT_TRUE(shifted.triangles[t][k].y - Q(sy) == base.triangles[t][k].y);
            }
        }

        std::vector<Ring> restarted = rings;
        // The shift lies between 1 and size - 1, so the ring really starts at another vertex.
        // Since the start may change which triangles are chosen, just the area is compared.
        for (Ring& r : restarted)
            std::rotate(r.begin(), r.begin() + 1 + g() % (r.size() - 1), r.end());
        const Outcome again = RunExact(RingSegments(restarted));
        EXPECT_TRUE(again.area == base.area) << again.area.Str() << " vs " << base.area.Str();
    }
}

TEST(TriangulatePolygonsOnGrid, RefusesCoordinatesOutsideOneCallsRange)
{
    // The x range runs from INT32_MIN to INT32_MAX, a difference of 2^32 - 1 that int32 cannot
    // hold; the second input does the same in y. A negative count is refused with the same
    // exception.
    std::vector<IntSegment2> wide{{INT32_MIN, 0, 0, 10}, {0, 10, INT32_MAX, 0}, {INT32_MAX, 0, INT32_MIN, 0}};
    EXPECT_THROW(TriangulatePolygonsOnGrid(Slice(wide)), KVS::ERange);
    EXPECT_THROW(TriangulateAreaPolygons(Slice(wide)), KVS::ERange);
    std::vector<IntSegment2> tall{{0, INT32_MIN, 1, 0}, {1, 0, 0, INT32_MAX}};
    EXPECT_THROW(TriangulatePolygonsOnGrid(Slice(tall)), KVS::ERange);
    std::vector<IntSegment2> one{{0, 0, 1, 1}};
    EXPECT_THROW(TriangulatePolygonsOnGrid(KVS::ArraySlice<IntSegment2>{0, -1, one.data()}), KVS::ERange);
    // The full int32 span itself is fine.
    std::vector<IntSegment2> edge = RingSegments({{{INT32_MIN, INT32_MIN}, {-1, INT32_MIN}, {-1, -1}}});
    // From INT32_MIN to -1 the difference is 2^31 - 1, exactly INT32_MAX, and must still be
    // accepted.
    const Outcome o = RunExact(edge);
    EXPECT_EQ(o.triangles.size(), 1u);
}

TEST(TriangulatePolygonsOnGrid, LargeRingNeedsNoDeepRecursion)
{
    // A comb: one region of many triangles and long pockets to refill.
    Ring comb;
    // Sixty teeth of two points and three closing points make 123 vertices, with a narrow gap 400
    // deep between neighbouring teeth.
    const int teeth = 60;
    for (int i = 0; i < teeth; ++i) {
        comb.push_back(IntPoint2{i * 20, 0});
        comb.push_back(IntPoint2{i * 20 + 10, 400});
    }
    comb.push_back(IntPoint2{teeth * 20, 0});
    comb.push_back(IntPoint2{teeth * 20, -10});
    comb.push_back(IntPoint2{0, -10});
    const auto segs = RingSegments({comb});
    const Outcome o = RunExact(segs);
    CheckAgainstOracle(o, segs);
}

// ---------------------------------------------------------------------------
// The integer variant

Outcome RunInt(std::vector<IntSegment2> segs)
{
    // Exceptions pass through here, unlike in RunExact, because the tests of refused input wrap
    // this function in EXPECT_THROW.
    KVS::Array<IntTriangle2> a = TriangulateAreaPolygons(Slice(segs));
    Outcome o = Collect(a);
    KVS::DynArrayFree(a);
    return o;
}

// A simple polygon: vertices at increasing angles around a centre, radii in
// [lo, hi].
Ring StarRing(std::mt19937_64& g, int32_t cx, int32_t cy, double lo, double hi, int n)
{
    Ring r;
    for (int i = 0; i < n; ++i) {
        // Vertex i stays between 0.1 and 0.9 of its own slice of the turn, so the angles strictly
        // increase. With n = 5 a slice is 72 degrees and neighbours are at least 14.4 degrees
        // apart.
        const double angle = 2 * M_PI * (i + 0.1 + 0.8 * double(g() % 1000) / 1000) / n;
        const double radius = lo + (hi - lo) * double(g() % 1000) / 1000;
        r.push_back(IntPoint2{cx + int32_t(std::lround(radius * std::cos(angle))),
                              cy + int32_t(std::lround(radius * std::sin(angle)))});
    }
    return r;
}

TEST(TriangulateAreaPolygons, NonCrossingRingsAgreeWithTheOracle)
{
    std::mt19937_64 g(2151);
    for (int i = 0; i < 30; ++i) {
        const int32_t cx = 15360 * int32_t(g() % 100), cy = -15360 * int32_t(g() % 100);
        // The rings cannot meet, which the integer variant requires. Neighbours of the outer ring
        // are less than 93 degrees apart, so a side between radii of at least 600 stays more than
        // 410 from the centre, while the inner ring ends at 400.
        std::vector<Ring> rings{StarRing(g, cx, cy, 600, 1000, 7), StarRing(g, cx, cy, 200, 400, 5)};
        if (i % 2)
            std::reverse(rings[1].begin(), rings[1].end());
        const auto segs = RingSegments(rings);
        SCOPED_TRACE(i);
        const Outcome o = RunInt(segs);
        EXPECT_TRUE(CheckAgainstOracle(o, segs));
    }
    // Shared end points, and an exact duplicate in the same sense, are accepted.
    const Outcome corners = RunInt(RingSegments({Square(0, 0, 10), Square(10, 10, 10)}));
    EXPECT_TRUE(corners.area == Q(200));
    auto dup = RingSegments({Square(0, 0, 10)});
    dup.push_back(dup[0]);
    // Compared with a known area instead of the oracle, which would skip the doubled side.
    EXPECT_TRUE(RunInt(dup).area == Q(100));
    // Rings sharing an edge in opposite senses cancel it: one area.
    const Outcome both = RunInt(RingSegments({Square(0, 0, 10), Square(10, 0, 10)}));
    EXPECT_TRUE(both.area == Q(200));
}

TEST(TriangulateAreaPolygons, CrossingInputFailsWithInternal)
{
    std::vector<IntSegment2> none;
    EXPECT_EQ(RunInt(none).triangles.size(), 0u);
    // The sides cross at (20,10) and (10,20), which are grid points, yet the input is refused:
    // segments may meet at common end points but are not split. The next two inputs put a vertex
    // inside another ring's side and lay sides partly over one another.
    EXPECT_THROW(RunInt(RingSegments({Square(0, 0, 20), Square(10, 10, 20)})), KVS::EInternal);
    EXPECT_THROW(RunInt(RingSegments({Square(0, 0, 20), {{20, 5}, {30, 5}, {30, 15}, {20, 15}}})), KVS::EInternal);
    EXPECT_THROW(RunInt(RingSegments({Square(0, 0, 20), {{20, 5}, {30, 5}, {30, 25}, {20, 25}}})), KVS::EInternal);
}

// ---------------------------------------------------------------------------
// Rings tested first

// Rings tested for crossing themselves first, as the Python module hands
// them over: the test's answer, and when none crosses itself the triangles
// of TriangulatePolygonsOnGrid, vertex for vertex and in their order, also
// where the rings cross one another (one ring's test says nothing of those
// cuts), where a ring passes a vertex twice in a row, and where segments
// before the first ring were never tested.
TEST(TriangulateRingsOnGrid, TestsTheRingsThenTriangulatesAsTheSegmentsAlone)
{
    std::mt19937_64 g(4242);
    const Ring star = StarRing(g, 5000, 5000, 2000, 4000, 200);
    const Ring other = StarRing(g, 7000, 5000, 1500, 3500, 90);
    Ring twice = StarRing(g, 0, 0, 3000, 5000, 100);
    twice.insert(twice.begin() + 40, twice[40]);
    Ring bowTie = StarRing(g, 0, 0, 3000, 5000, 60);
    // Exchanging two vertices a third of the turn apart makes the sides leading to them cut across
    // the ring. It is the second ring of its case, hence the expected index 1.
    std::swap(bowTie[10], bowTie[30]);
    struct Case {
        const char* name;
        std::vector<Ring> rings;
        std::vector<IntSegment2> before; // segments ahead of the first ring
        int32_t crossingRing;
    };
    const std::vector<Case> cases = {
        {"one ring", {star}, {}, -1},
        {"one ring with a vertex twice in a row", {twice}, {}, -1},
        {"two rings crossing each other", {star, other}, {}, -1},
        {"a ring crossed by segments ahead of it", {star}, RingSegments({{{1000, 1000}, {9000, 2000}, {5000, 9000}}}), -1},
        {"a ring and one that crosses itself", {star, bowTie}, {}, 1},
    };
    for (const Case& c : cases) {
        std::vector<IntSegment2> s = c.before;
        // Index of the first segment of each ring within s. Segments ahead of the first start
        // belong to no ring, so they are triangulated but not tested.
        std::vector<int32_t> starts;
        for (const Ring& r : c.rings) {
            starts.push_back(int32_t(s.size()));
            const std::vector<IntSegment2> ring = RingSegments({r});
            s.insert(s.end(), ring.begin(), ring.end());
        }
        RingCrossing crossing{};
        Exact tested, alone;
        tested.a = TriangulateRingsOnGrid(s.data(), int32_t(s.size()), starts.data(), int32_t(starts.size()), crossing);
        const RingCrossing expected = FindRingCrossingItself(s.data(), int32_t(s.size()), starts.data(), int32_t(starts.size()));
        EXPECT_EQ(crossing.ring, c.crossingRing) << c.name;
        EXPECT_EQ(crossing.ring, expected.ring) << c.name;
        EXPECT_EQ(crossing.segments.first, expected.segments.first) << c.name;
        EXPECT_EQ(crossing.segments.second, expected.segments.second) << c.name;
        EXPECT_EQ(crossing.atVertex, expected.atVertex) << c.name;
        // A ring that crosses itself is reported and nothing is triangulated, so there is no
        // result to compare.
        if (c.crossingRing >= 0) {
            EXPECT_EQ(tested.a.count, 0) << c.name;
            continue;
        }
        alone.a = TriangulatePolygonsOnGrid(Slice(s));
        ASSERT_GT(alone.a.count, 0) << c.name;
        ASSERT_EQ(tested.a.count, alone.a.count) << c.name;
        // Compares bytes, which is stricter than equal values: the same point written with another
        // denominator would fail. The counts asserted above keep the comparison within both
        // arrays.
        EXPECT_EQ(std::memcmp(tested.a.items, alone.a.items, sizeof(ExactTriangle2) * size_t(alone.a.count)), 0) << c.name;
    }
}

} // namespace
