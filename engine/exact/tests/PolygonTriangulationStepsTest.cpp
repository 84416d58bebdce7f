// The indexed searches of the polygon triangulation against the plain ones:
// the same triangles, vertex for vertex and in their order, and no fallback
// needed on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/exact/PolygonTriangulation.h"
#include "engine/exact/TriangulationIndex.h"
#include "engine/exact/tests/PolygonRings.h"
#include "engine/exact/TriangulationSteps.h"

using namespace KVG;

namespace {

using polygonrings::Ring;
using polygonrings::RingSegments;

constexpr int32_t kCell = 15360;

// n vertices at increasing angles about (cx, cy), radii drawn from [lo, hi]
// (lo = hi gives a circle rounded to the grid); simple when lo > 0.
Ring Wobbly(uint64_t seed, int n, double lo, double hi, int32_t cx = 50 * kCell, int32_t cy = 50 * kCell)
{
    std::mt19937_64 g(seed);
    Ring r;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n, radius = lo + (hi - lo) * double(g() % 1000) / 1000;
        r.push_back(IntPoint2{cx + int32_t(std::lround(radius * std::cos(a))), cy + int32_t(std::lround(radius * std::sin(a)))});
    }
    return r;
}

Ring Random(std::mt19937_64& g, int64_t half, int n)
{
    Ring r;
    for (int i = 0; i < n; ++i)
        r.push_back(IntPoint2{int32_t(int64_t(g() % uint64_t(2 * half + 1)) - half),
                              int32_t(int64_t(g() % uint64_t(2 * half + 1)) - half)});
    return r;
}

// Eight points of a wobbly ring whose chords cross: inserting the piece from
// (725189, 1350970) to the crossing near (723097, 1371857) passes between the
// vertex (723341, 1359181) and all its neighbours but one, so that every
// triangle around that vertex is carved.
const Ring kAroundAVertex = {{727856, 1375607}, {725379, 1365522}, {725387, 1356714}, {725189, 1350970},
                             {722797, 1374851}, {723341, 1359181}, {722734, 1358981}, {718841, 1368503}};

std::string Describe(const RationalPoint2& p)
{
    std::string s;
    for (uint32_t v : p.X.h)
        s += std::to_string(v) + ",";
    for (uint32_t v : p.Y.h)
        s += std::to_string(v) + ",";
    for (uint32_t v : p.W.h)
        s += std::to_string(v) + " ";
    return s;
}

std::vector<std::string> Exact(std::vector<IntSegment2> s, TriangulationSteps steps)
{
    KVS::Array<ExactTriangle2> a = TriangulatePolygonsOnGrid({0, int32_t(s.size()), s.data()}, steps);
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.count; ++i)
        out.push_back(Describe(a.items[i].V[0]) + Describe(a.items[i].V[1]) + Describe(a.items[i].V[2]));
    KVS::DynArrayFree(a);
    return out;
}

std::vector<std::string> Integer(std::vector<IntSegment2> s, TriangulationSteps steps)
{
    KVS::Array<IntTriangle2> a = TriangulateAreaPolygons({0, int32_t(s.size()), s.data()}, steps);
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.count; ++i) {
        std::string t;
        for (IntPoint2 p : {a.items[i].A, a.items[i].B, a.items[i].C})
            t += std::to_string(p.x) + "," + std::to_string(p.y) + " ";
        out.push_back(t);
    }
    KVS::DynArrayFree(a);
    return out;
}

template <class Run>
void ExpectSameSteps(const std::vector<IntSegment2>& s, Run run, const std::string& name)
{
    std::vector<std::string> plain, indexed;
    ASSERT_NO_THROW(plain = run(s, TriangulationSteps::Plain)) << name;
    ASSERT_NO_THROW(indexed = run(s, TriangulationSteps::IndexedOnly)) << name;
    EXPECT_FALSE(plain.empty()) << name;
    ASSERT_EQ(indexed.size(), plain.size()) << name;
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(indexed[i], plain[i]) << name << ": triangle " << i;
    EXPECT_EQ(run(s, TriangulationSteps::Indexed), plain) << name;
}

TEST(PolygonTriangulationSteps, ExactTrianglesOfBothSearchesAgree)
{
    std::mt19937_64 g(2151);
    std::vector<std::pair<std::string, std::vector<IntSegment2>>> cases = {
        {"a vertex carved all around", RingSegments({kAroundAVertex})},
        {"circle of 300", RingSegments({Wobbly(1, 300, 40.0 * kCell, 40.0 * kCell)})},
        {"star of 120", RingSegments({Wobbly(2, 120, 15.0 * kCell, 45.0 * kCell)})},
        {"crossing rings", RingSegments({Wobbly(3, 90, 10.0 * kCell, 30.0 * kCell, 40 * kCell),
                                         Wobbly(4, 90, 10.0 * kCell, 30.0 * kCell, 60 * kCell)})},
    };
    for (int round = 0; round < 12; ++round)
        cases.push_back({"wobbly " + std::to_string(round), RingSegments({Wobbly(10 + round, 150 + 10 * round, 38.0 * kCell, 40.0 * kCell)})});
    for (int round = 0; round < 30; ++round)
        cases.push_back({"random " + std::to_string(round), RingSegments({Random(g, round < 15 ? 4 : 5000, 7), Random(g, 5000, 5)})});
    for (const auto& [name, s] : cases)
        ExpectSameSteps(s, Exact, name);
}

TEST(PolygonTriangulationSteps, IntegerTrianglesOfBothSearchesAgree)
{
    std::vector<std::pair<std::string, std::vector<IntSegment2>>> cases = {
        {"circle of 300", RingSegments({Wobbly(1, 300, 40.0 * kCell, 40.0 * kCell)})},
        {"star of 120", RingSegments({Wobbly(2, 120, 15.0 * kCell, 45.0 * kCell)})},
        {"ring with a hole", RingSegments({Wobbly(5, 80, 30.0 * kCell, 40.0 * kCell), Wobbly(6, 40, 10.0 * kCell, 20.0 * kCell)})},
    };
    for (int round = 0; round < 8; ++round)
        cases.push_back({"wobbly " + std::to_string(round), RingSegments({Wobbly(30 + round, 100 + 20 * round, 36.0 * kCell, 40.0 * kCell)})});
    for (const auto& [name, s] : cases)
        ExpectSameSteps(s, Integer, name);
}

std::vector<std::vector<int32_t>> HullEdges(const KVS::DynArray<IntSegment2>& hull)
{
    std::vector<std::vector<int32_t>> out;
    for (int32_t i = 0; i < hull.count; ++i)
        out.push_back({hull.items[i].x1, hull.items[i].y1, hull.items[i].x2, hull.items[i].y2});
    return out;
}

// The hull walk against the linear hull step, point by point: the same edges
// in the same array order (the ear rule starts at the array's first vertex),
// on rings that turn either way, points inside the hull near the last change
// and far from it, duplicates, many collinear points on a small grid, and
// coordinates past 2^30 where the linear scans take over.
TEST(PolygonTriangulationSteps, HullWalkKeepsTheEdgesOfTheLinearHullStep)
{
    std::mt19937_64 g(77);
    std::vector<std::pair<std::string, std::vector<IntPoint2>>> cases;
    const auto fromRing = [](const Ring& r) {
        std::vector<IntPoint2> points;
        for (size_t i = 0; i < r.size(); ++i) {
            points.push_back(r[(i + r.size() - 1) % r.size()]);
            points.push_back(r[i]);
        }
        return points;
    };
    cases.push_back({"rounded circle", fromRing(Wobbly(1, 4000, 40.0 * kCell, 40.0 * kCell))});
    Ring clockwise = Wobbly(2, 500, 38.0 * kCell, 40.0 * kCell);
    std::reverse(clockwise.begin(), clockwise.end());
    cases.push_back({"clockwise wobbly ring", fromRing(clockwise)});
    cases.push_back({"star", fromRing(Wobbly(3, 400, 15.0 * kCell, 45.0 * kCell))});
    for (int round = 0; round < 40; ++round) {
        Ring r = Random(g, round < 20 ? 3 : 60, 200);
        cases.push_back({"small grid " + std::to_string(round), std::vector<IntPoint2>(r.begin(), r.end())});
    }
    {
        std::vector<IntPoint2> line;
        for (int32_t i = 0; i < 50; ++i)
            line.push_back(IntPoint2{(i * 37) % 50, 2 * ((i * 37) % 50)});
        line.push_back(IntPoint2{3, 1});
        line.push_back(IntPoint2{60, 120});
        cases.push_back({"points on one line, then off it", line});
    }
    {
        std::vector<IntPoint2> wide = fromRing(Wobbly(4, 60, 10.0 * kCell, 30.0 * kCell));
        wide.push_back(IntPoint2{1 << 30, 5});
        for (IntPoint2 p : fromRing(Wobbly(5, 60, 10.0 * kCell, 40.0 * kCell)))
            wide.push_back(p);
        cases.push_back({"a point past 2^30", wide});
    }
    for (const auto& [name, points] : cases) {
        KVS::DynArray<IntSegment2> linear{}, walked{};
        HullWalk walk(walked);
        for (size_t i = 0; i < points.size(); ++i) {
            AddHullPoint(linear, points[i]);
            walk.Add(points[i]);
            const bool same = walked.count == linear.count &&
                              std::memcmp(walked.items, linear.items, sizeof(IntSegment2) * size_t(linear.count)) == 0;
            if (!same) {
                ASSERT_EQ(HullEdges(walked), HullEdges(linear)) << name << ", point " << i;
            }
        }
        EXPECT_GE(linear.count, 2) << name;
        KVS::DynArrayFree(linear);
        KVS::DynArrayFree(walked);
    }
    // Differences past int32 are refused alike.
    KVS::DynArray<IntSegment2> linear{}, walked{};
    HullWalk walk(walked);
    AddHullPoint(linear, IntPoint2{-2000000000, 0});
    walk.Add(IntPoint2{-2000000000, 0});
    AddHullPoint(linear, IntPoint2{0, 7});
    walk.Add(IntPoint2{0, 7});
    EXPECT_THROW(AddHullPoint(linear, IntPoint2{2000000000, 1}), KVS::ERange);
    EXPECT_THROW(walk.Add(IntPoint2{2000000000, 1}), KVS::ERange);
    KVS::DynArrayFree(linear);
    KVS::DynArrayFree(walked);
}

// The add-or-cancel list against its definition (a new item removes the
// last listed exact reverse, else it is appended), on few points so that
// keys come back, reverses cancel and one key's items stack up, from a table
// of 16 slots grown many times over.
TEST(PolygonTriangulationSteps, CancellingListKeepsWhatAddOrCancelLeaves)
{
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        std::mt19937_64 g(seed);
        TriangulationIndex::CancellingList<IntPoint2, IntEdge2> list;
        std::vector<IntEdge2> plain;
        for (int32_t step = 0; step < 20000; ++step) {
            const IntPoint2 a{int32_t(g() % 8), int32_t(g() % 8) - 4}, b{int32_t(g() % 8), -int32_t(g() % 3)};
            const IntPoint2 p = step % 3 == 0 ? b : a, q = step % 3 == 0 ? a : b;
            list.AddOrCancel(p, q);
            auto reverse = std::find_if(plain.rbegin(), plain.rend(),
                                        [&](const IntEdge2& e) { return e.p0 == q && e.p1 == p; });
            if (reverse != plain.rend())
                plain.erase(std::next(reverse).base());
            else
                plain.push_back(IntEdge2{p, q});
        }
        KVS::DynArray<IntEdge2> kept;
        list.AssignTo(kept);
        ASSERT_EQ(size_t(kept.count), plain.size()) << "seed " << seed;
        int32_t wrong = 0;
        for (int32_t i = 0; i < kept.count; ++i)
            wrong += !(kept.items[i].p0 == plain[size_t(i)].p0 && kept.items[i].p1 == plain[size_t(i)].p1);
        KVS::DynArrayFree(kept);
        EXPECT_EQ(wrong, 0) << "seed " << seed;
    }
}

// The directed-edge table against the plain answer: every edge found at its
// triangle until its triangle's edges are erased, then never, through the
// growths of the table and the back shifts of its erasures.
TEST(PolygonTriangulationSteps, EdgeTableFindsExactlyTheLiveEdges)
{
    using Table = TriangulationIndex::EdgeTable<IntTraits>;
    const int32_t n = 2730; // 8,190 edges: a table of 16,384 slots just under half full
    // Several erasure orders.
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        TriangulationIndex::LargeVector<IntFlaggedTriangle> tris;
        for (int32_t i = 0; i < n; ++i)
            tris.push_back(IntFlaggedTriangle{{{i, 0}, {i, 1}, {i + 1, 0}}, {0, 0, 0}});
        Table table;
        for (int32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_TRUE(table.Insert(tris, tris[size_t(i)].V[k], tris[size_t(i)].V[(k + 1) % 3], i));
        EXPECT_FALSE(table.Insert(tris, IntPoint2{7, 1}, IntPoint2{8, 0}, 5));
        // A rotated triangle holds the same edges.
        std::rotate(tris[9].V, tris[9].V + 1, tris[9].V + 3);

        std::mt19937_64 g(seed);
        std::vector<int32_t> order(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), g);
        std::vector<bool> live(static_cast<size_t>(n), true);
        for (int32_t r = 0; r < 2 * n / 3; ++r) {
            const int32_t id = order[size_t(r)];
            for (int k = 0; k < 3; ++k)
                table.Erase(tris, tris[size_t(id)].V[k], tris[size_t(id)].V[(k + 1) % 3]);
            live[size_t(id)] = false;
        }
        int32_t wrong = 0;
        for (int32_t i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) {
                const IntPoint2 a = tris[size_t(i)].V[k], b = tris[size_t(i)].V[(k + 1) % 3];
                wrong += table.Find(tris, a, b) != (live[size_t(i)] ? i : -1);
                wrong += table.Find(tris, b, a) != -1;
            }
        }
        EXPECT_EQ(wrong, 0) << "seed " << seed;
    }
}

// A ring of 92 vertices with radii of 1 to 40 cells: one of its pieces
// passes a vertex beside it, leaves that vertex's triangles and comes back
// to them, so the outline of the carved triangles comes to that vertex
// twice. Chained as one polygon it closed past one of its loops (both
// searches failed); the carved triangles are flipped instead. Both searches
// agree, every triangle turns one way and the covered area is the ring's.
TEST(PolygonTriangulationSteps, AnOutlinePinchedAtAVertexBesideThePieceIsFilled)
{
    const Ring ring = Wobbly(1078 * 1000003ull + 92, 92, 1.0 * kCell, 40.0 * kCell);
    std::vector<IntSegment2> s = RingSegments({ring});
    ExpectSameSteps(s, Exact, "pinched outline, exact");
    ExpectSameSteps(s, Integer, "pinched outline, integer");
    __int128 ringTwice = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const IntPoint2 p = ring[i], q = ring[(i + 1) % ring.size()];
        ringTwice += __int128(p.x) * q.y - __int128(q.x) * p.y;
    }
    KVS::Array<IntTriangle2> a = TriangulateAreaPolygons({0, int32_t(s.size()), s.data()});
    __int128 twice = 0;
    for (int32_t i = 0; i < a.count; ++i) {
        const IntTriangle2& t = a.items[i];
        const __int128 c = __int128(int64_t(t.B.x) - t.A.x) * (int64_t(t.C.y) - t.A.y) -
                           __int128(int64_t(t.B.y) - t.A.y) * (int64_t(t.C.x) - t.A.x);
        EXPECT_TRUE(c < 0) << "triangle " << i;
        twice -= c;
    }
    EXPECT_EQ(a.count, int32_t(ring.size()) - 2);
    KVS::DynArrayFree(a);
    EXPECT_TRUE(twice == (ringTwice < 0 ? -ringTwice : ringTwice));
}

// Rings of thousands of vertices, past what the plain steps can compare in
// a test's time, as the benchmark's shapes are: a wobbly ring whose pieces
// are not all edges of the Delaunay triangulation (they carve and refill,
// pinch and flip), a rounded circle and a star. Each must give a ring's
// triangulation (n - 2 triangles, clockwise, one edge per ring side and
// every other edge between two triangles each way once, the ring's area)
// and the triangles the steps gave when they were last changed, in their
// order (a digest of their vertices), the indexed steps alone giving them
// too (the plain ones they fall back on would hide their faults).
TEST(PolygonTriangulationSteps, LargeRingsKeepTheirTriangles)
{
    struct LargeCase {
        const char* name;
        Ring ring;
        uint64_t digest; // of both, whose vertices are the same
    };
    const LargeCase cases[] = {
        {"wobbly ring of 4000", Wobbly(4000, 4000, 38.0 * kCell, 40.0 * kCell), 0xaed24f249e32f1d8ull},
        {"wobbly ring of 2500 turning clockwise",
         [] {
             Ring r = Wobbly(2500, 2500, 36.0 * kCell, 40.0 * kCell);
             std::reverse(r.begin(), r.end());
             return r;
         }(),
         0xc2fb0bf359d3c847ull},
        {"circle of 3000", Wobbly(1, 3000, 40.0 * kCell, 40.0 * kCell), 0x33d7506d17bf07c5ull},
        {"star of 2000", Wobbly(7, 2000, 15.0 * kCell, 45.0 * kCell), 0xb8e9bafa9eea1089ull},
    };
    const auto digest = [](const std::vector<IntPoint2>& v) {
        uint64_t h = 1469598103934665603ull;
        for (IntPoint2 p : v)
            for (int32_t c : {p.x, p.y})
                for (int i = 0; i < 4; ++i)
                    h = (h ^ ((uint32_t(c) >> (8 * i)) & 0xFF)) * 1099511628211ull;
        return h;
    };
    for (const LargeCase& c : cases) {
        const Ring& ring = c.ring;
        std::vector<IntSegment2> s = RingSegments({ring});
        KVS::Array<IntTriangle2> integer = TriangulateAreaPolygons({0, int32_t(s.size()), s.data()});
        KVS::Array<ExactTriangle2> exact = TriangulatePolygonsOnGrid({0, int32_t(s.size()), s.data()});
        std::vector<IntPoint2> integerVertices, exactVertices, indexedOnly;
        for (int32_t i = 0; i < integer.count; ++i)
            integerVertices.insert(integerVertices.end(), {integer.items[i].A, integer.items[i].B, integer.items[i].C});
        KVS::DynArrayFree(integer);
        ASSERT_NO_THROW(integer = TriangulateAreaPolygons({0, int32_t(s.size()), s.data()}, TriangulationSteps::IndexedOnly))
            << c.name;
        for (int32_t i = 0; i < integer.count; ++i)
            indexedOnly.insert(indexedOnly.end(), {integer.items[i].A, integer.items[i].B, integer.items[i].C});
        for (int32_t i = 0; i < exact.count; ++i)
            for (const RationalPoint2& v : exact.items[i].V) {
                EXPECT_TRUE(v.W.h[0] == 1 && v.W.h[1] == 0) << c.name << ": a vertex that is no ring vertex";
                exactVertices.push_back(FineVertexToGrid(v));
            }
        KVS::DynArrayFree(integer);
        KVS::DynArrayFree(exact);
        EXPECT_EQ(digest(integerVertices), c.digest) << c.name << std::hex << ": 0x" << digest(integerVertices);
        EXPECT_TRUE(indexedOnly == integerVertices) << c.name;
        EXPECT_EQ(digest(exactVertices), c.digest) << c.name << std::hex << ": 0x" << digest(exactVertices);

        __int128 ringTwice = 0;
        std::set<std::pair<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>>> sides;
        for (size_t i = 0; i < ring.size(); ++i) {
            const IntPoint2 p = ring[i], q = ring[(i + 1) % ring.size()];
            ringTwice += __int128(p.x) * q.y - __int128(q.x) * p.y;
            sides.insert({std::min(std::pair(p.x, p.y), std::pair(q.x, q.y)), std::max(std::pair(p.x, p.y), std::pair(q.x, q.y))});
        }
        for (const std::vector<IntPoint2>* v : {&integerVertices, &exactVertices}) {
            ASSERT_EQ(v->size(), 3 * (ring.size() - 2)) << c.name;
            std::map<std::pair<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>>, int> directed;
            __int128 twice = 0;
            for (size_t t = 0; t < v->size(); t += 3) {
                const IntPoint2 a = (*v)[t], b = (*v)[t + 1], d = (*v)[t + 2];
                const __int128 cross = __int128(int64_t(b.x) - a.x) * (int64_t(d.y) - a.y) -
                                       __int128(int64_t(b.y) - a.y) * (int64_t(d.x) - a.x);
                EXPECT_TRUE(cross < 0) << c.name << ": triangle " << t / 3;
                twice -= cross;
                for (const auto& [p, q] : {std::pair(a, b), std::pair(b, d), std::pair(d, a)})
                    ++directed[{{p.x, p.y}, {q.x, q.y}}];
            }
            EXPECT_TRUE(twice == (ringTwice < 0 ? -ringTwice : ringTwice)) << c.name;
            int32_t wrong = 0;
            size_t outline = 0;
            for (const auto& [e, n] : directed) {
                const bool reversed = directed.count({e.second, e.first}) > 0;
                const bool side = sides.count({std::min(e.first, e.second), std::max(e.first, e.second)}) > 0;
                wrong += n != 1 || reversed == side;
                outline += !reversed;
            }
            EXPECT_EQ(wrong, 0) << c.name;
            EXPECT_EQ(outline, ring.size()) << c.name;
        }
    }
}

// A star whose inner points each lie inside the circles of the thin
// triangles between the outer ones: inserted in the pieces' order every
// point carves about half the ring, so past a limit the points go in spread
// over the plane instead. The triangles are then the same, in another order
// and turn (a triangle made around a point has that point last); the
// covered area is the ring's exactly.
TEST(PolygonTriangulationSteps, ARingWhoseGivenOrderCarvesTooMuchGetsTheSameTrianglesSpread)
{
    // Radii of 15 and 45 cells in turn, turned off the grid's axes so that
    // the rounding makes no four points share a circle: with such points the
    // two orders may take the other diagonal of their quadrilateral.
    const auto star = [](int n) {
        Ring r;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * (i + 0.37) / n, radius = (i % 2 ? 15 : 45) * kCell;
            r.push_back(IntPoint2{50 * kCell + 7 + int32_t(std::lround(radius * std::cos(a) + 0.3)),
                                  50 * kCell + 3 + int32_t(std::lround(radius * std::sin(a) + 0.1))});
        }
        return r;
    };
    // Each triangle from its smallest vertex on, the list sorted.
    const auto canonical = [](std::vector<std::string> t) {
        for (std::string& s : t) {
            std::vector<std::string> v;
            for (size_t at = 0, next; at < s.size(); at = next + 1) {
                next = s.find(' ', at);
                v.push_back(s.substr(at, next - at));
            }
            std::rotate(v.begin(), std::min_element(v.begin(), v.end()), v.end());
            s.clear();
            for (const std::string& p : v)
                s += p + " ";
        }
        std::sort(t.begin(), t.end());
        return t;
    };
    for (const auto& [name, ring] : {std::pair{"star of 3000", star(3000)}}) {
        std::vector<IntSegment2> s = RingSegments({ring});
        const std::vector<std::string> given = Integer(s, TriangulationSteps::IndexedOnly);
        const std::vector<std::string> spread = Integer(s, TriangulationSteps::Indexed);
        ASSERT_EQ(spread.size(), ring.size() - 2) << name;
        EXPECT_NE(spread, given) << name << ": the given order was kept";
        EXPECT_EQ(canonical(spread), canonical(given)) << name;

        KVS::Array<IntTriangle2> a = TriangulateAreaPolygons({0, int32_t(s.size()), s.data()});
        __int128 twice = 0, ringTwice = 0;
        for (int32_t i = 0; i < a.count; ++i) {
            const IntTriangle2& t = a.items[i];
            const __int128 c = __int128(int64_t(t.B.x) - t.A.x) * (int64_t(t.C.y) - t.A.y) -
                               __int128(int64_t(t.B.y) - t.A.y) * (int64_t(t.C.x) - t.A.x);
            EXPECT_TRUE(c < 0) << name << ": triangle " << i;
            twice -= c;
        }
        KVS::DynArrayFree(a);
        for (size_t i = 0; i < ring.size(); ++i) {
            const IntPoint2 p = ring[i], q = ring[(i + 1) % ring.size()];
            ringTwice += __int128(p.x) * q.y - __int128(q.x) * p.y;
        }
        EXPECT_TRUE(twice == ringTwice) << name;
    }
}

} // namespace
