// The triangles of both triangulations, vertex for vertex and in their
// order, on a table of arrangements: what the faster searches must keep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/exact/PolygonTriangulation.h"
#include "engine/exact/tests/PolygonRings.h"

using namespace KVG;

namespace {

using polygonrings::Ring;
using polygonrings::RingSegments;
using polygonrings::Square;

// n vertices at equal angles (turning by step each time), radius r, rounded
// to the grid; a step of 2 or more makes a star polygon that crosses itself.
Ring Circle(int32_t cx, int32_t cy, double r, int n, int step = 1)
{
    Ring ring;
    for (int i = 0; i < n; ++i) {
        // The index is taken modulo n before it becomes an angle. With n = 5 and step = 2 the
        // corners come in the order 0, 2, 4, 1, 3, the pentagram.
        const double a = 2 * M_PI * double(i * step % n) / n;
        ring.push_back(IntPoint2{cx + int32_t(std::lround(r * std::cos(a))), cy + int32_t(std::lround(r * std::sin(a)))});
    }
    return ring;
}

// A simple polygon: vertices at increasing angles, radii in [lo, hi].
Ring Star(uint64_t seed, int32_t cx, int32_t cy, double lo, double hi, int n)
{
    std::mt19937_64 g(seed);
    Ring r;
    for (int i = 0; i < n; ++i) {
        // Vertex i stays between 0.1 and 0.9 of its own sector, so neighbours never share an
        // angle. Angle and radius are drawn in separate statements, which fixes which draw goes to
        // which; swapping them would change the ring and its digest.
        const double angle = 2 * M_PI * (i + 0.1 + 0.8 * double(g() % 1000) / 1000) / n;
        const double radius = lo + (hi - lo) * double(g() % 1000) / 1000;
        r.push_back(IntPoint2{cx + int32_t(std::lround(radius * std::cos(angle))),
                              cy + int32_t(std::lround(radius * std::sin(angle)))});
    }
    return r;
}

// n points with both coordinates in [-half, half], joined in the order drawn, so the ring may
// cross itself. The range is computed in 64 bits, and the braces evaluate x before y, which keeps
// the points the same for a given seed.
Ring Random(uint64_t seed, int64_t half, int n)
{
    std::mt19937_64 g(seed);
    Ring r;
    for (int i = 0; i < n; ++i)
        r.push_back(IntPoint2{int32_t(int64_t(g() % uint64_t(2 * half + 1)) - half),
                              int32_t(int64_t(g() % uint64_t(2 * half + 1)) - half)});
    return r;
}

// Teeth 20 wide and 400 high on a strip 10 deep, which makes long thin triangles. 60 teeth give 2
// * 60 + 3 = 123 vertices and so 123 - 2 = 121 triangles, the count in both tables.
Ring Comb(int teeth)
{
    Ring comb;
    for (int i = 0; i < teeth; ++i) {
        comb.push_back(IntPoint2{i * 20, 0});
        comb.push_back(IntPoint2{i * 20 + 10, 400});
    }
    comb.push_back(IntPoint2{teeth * 20, 0});
    comb.push_back(IntPoint2{teeth * 20, -10});
    comb.push_back(IntPoint2{0, -10});
    return comb;
}

// A running 64-bit hash over the coordinates. Each byte is mixed in and then multiplied, so the
// result depends on the order of triangles and vertices as well as on their values. The expected
// digests rest on the start value, the multiplier and the order of the words; changing one of
// these invalidates both tables.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(uint32_t v)
    {
        // Bytes are taken by shifting, lowest first, so the digest does not depend on the byte
        // order of the machine.
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    // Hashes the stored words and not the value: the same point held with another weight gives
    // another digest, so the tables also fix how results are reduced.
    void Add(const RationalPoint2& p)
    {
        for (uint32_t v : p.X.h)
            Add(v);
        for (uint32_t v : p.Y.h)
            Add(v);
        for (uint32_t v : p.W.h)
            Add(v);
    }
    void Add(IntPoint2 p)
    {
        Add(uint32_t(p.x));
        Add(uint32_t(p.y));
    }
};

// One row: how to build the input, and the number of triangles and digest expected from it. The
// segments come from a function, so a ring is built only when its row runs.
struct Case {
    const char* name;
    std::function<std::vector<IntSegment2>()> segments;
    int32_t triangles;
    uint64_t digest;
};

// Runs each row through run, which fills in count and digest. The slice only points into s, so run
// must not keep it beyond the call. A wrong digest is printed in the form used in the tables; the
// separate count tells a different number of triangles from a mere change of order or vertices.
template <class Run>
void CheckTable(const std::vector<Case>& cases, Run run)
{
    for (const Case& c : cases) {
        std::vector<IntSegment2> s = c.segments();
        int32_t count = 0;
        uint64_t digest = 0;
        run(KVS::ArraySlice<IntSegment2>{0, int32_t(s.size()), s.data()}, count, digest);
        EXPECT_EQ(count, c.triangles) << c.name;
        EXPECT_EQ(digest, c.digest) << c.name << ": " << std::hex << "0x" << digest << "ull";
    }
}

constexpr int32_t kCell = 15360;

TEST(PolygonTriangulationGolden, ExactTrianglesAreTheSameAsBefore)
{
    // Many counts can be checked by hand: a simple ring of n corners gives n - 2 triangles, and a
    // hole adds its corners plus 2, so a square in a square gives 4 + 4 + 2 - 2 = 8. The two plain
    // squares differ only in direction and have different digests, so the sense of the input shows
    // in the output. Three copies of the wide ring expect the same digest as one.
    const std::vector<Case> cases = {
        {"square ccw", [] { return RingSegments({Square(0, 0, 10)}); }, 2, 0xd093ee6304e9cf23ull},
        {"square cw", [] { return RingSegments({Square(0, 0, 10, true)}); }, 2, 0xaf3410468df449a3ull},
        {"hole", [] { return RingSegments({Square(0, 0, 30), Square(10, 10, 10)}); }, 8, 0x17dd805462878063ull},
        {"island in a hole", [] { return RingSegments({Square(0, 0, 30), Square(5, 5, 20, true), Square(12, 12, 6)}); }, 10, 0x4061878835110be1ull},
        {"overlap", [] { return RingSegments({Square(0, 0, 20), Square(10, 10, 20)}); }, 8, 0x9a6fe7d953dd92a3ull},
        {"shared edge, opposite senses", [] { return RingSegments({Square(0, 0, 10), Square(10, 0, 10)}); }, 4, 0xde2a523cc4fed257ull},
        {"shared edge, same sense", [] { return RingSegments({Square(0, 0, 10), Square(10, 0, 10, true)}); }, 4, 0xe96b001911ad5917ull},
        {"T-junction", [] { return RingSegments({Square(0, 0, 20), {{20, 5}, {30, 5}, {30, 15}, {20, 15}}}); }, 6, 0x17392c46c42bfbbcull},
        {"collinear overlap", [] { return RingSegments({Square(0, 0, 20), {{20, 5}, {30, 5}, {30, 25}, {20, 25}}}); }, 6, 0xa92d5926e66df16aull},
        {"touching corners", [] { return RingSegments({Square(0, 0, 10), Square(10, 10, 10)}); }, 4, 0x10f99cedd330a4c3ull},
        {"collinear run", [] { return RingSegments({{{0, 0}, {5, 0}, {10, 0}, {15, 0}, {15, 10}, {8, 10}, {0, 10}}}); }, 5, 0xdb32cf4f2cba88c0ull},
        {"bow tie", [] { return RingSegments({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}); }, 2, 0x618fc37c7f7275c3ull},
        {"concave", [] { return RingSegments({{{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}}}); }, 6, 0xb26705047569847dull},
        {"segment across a ring",
         [] {
             auto s = RingSegments({Square(0, 0, 20)});
             // Enters the square at (0, 8) and leaves at (20, 12), cutting it into two
             // quadrilaterals of two triangles each. The ends outside the ring add no triangle.
             s.push_back(IntSegment2{-5, 7, 25, 13});
             return s;
         },
         4, 0x107125906cf9793ull},
        {"open polyline inside",
         [] {
             auto s = RingSegments({Square(0, 0, 20)});
             for (IntSegment2 x : {IntSegment2{2, 2, 8, 3}, IntSegment2{8, 3, 12, 15}, IntSegment2{12, 15, 18, 17}})
                 s.push_back(x);
             return s;
         },
         6, 0x7f865bac9d1a27c3ull},
        {"points on vertices",
         [] {
             auto s = RingSegments({Square(0, 0, 20)});
             // Segments of no length on two corners; the square must still come out as two
             // triangles.
             s.push_back(IntSegment2{0, 0, 0, 0});
             s.push_back(IntSegment2{20, 20, 20, 20});
             return s;
         },
         2, 0x1d72fc6a2bf4c8c3ull},
        {"tiny random rings", [] { return RingSegments({Random(1, 2, 4), Random(2, 2, 4)}); }, 8, 0x4bf9f3020e0d142ull},
        {"small random rings", [] { return RingSegments({Random(3, 3, 5), Random(4, 3, 5)}); }, 10, 0xfe513f229257492full},
        {"random rings", [] { return RingSegments({Random(5, 1000, 7), Random(6, 1000, 6)}); }, 21, 0x9aaea98209a22929ull},
        {"wide random ring", [] { return RingSegments({Random(7, 1 << 29, 6)}); }, 4, 0x36becb69c172b712ull},
        {"comb", [] { return RingSegments({Comb(60)}); }, 121, 0x662787d643ffecd2ull},
        {"pentagram", [] { return RingSegments({Circle(0, 0, 1000, 5, 2)}); }, 5, 0x44e63d22772a7129ull},
        {"figure eight", [] { return RingSegments({{{0, 0}, {10, 10}, {20, 0}, {30, 10}, {30, 0}, {20, 10}, {10, 0}, {0, 10}}}); }, 6, 0x5a699a686685f77full},
        {"circle of 400", [] { return RingSegments({Circle(50 * kCell, 50 * kCell, 40 * kCell, 400)}); }, 398, 0x983615d13fb561b7ull},
        {"star of 300", [] { return RingSegments({Star(9, 50 * kCell, 50 * kCell, 20 * kCell, 40 * kCell, 300)}); }, 298, 0xdfbcc743ff082011ull},
        {"overlapping circles",
         [] {
             // The centres are one radius apart, so the circles meet 60 degrees from the line of
             // centres, at a corner of both (25 of 150 steps). The two crescents have 300 corners
             // together, counting the two common ones in each, and give 300 - 4 = 296 triangles.
             return RingSegments({Circle(40 * kCell, 50 * kCell, 20 * kCell, 150), Circle(60 * kCell, 50 * kCell, 20 * kCell, 150)});
         },
         296, 0xd96f5feea8112e37ull},
        {"crossing star of 101", [] { return RingSegments({Circle(50 * kCell, 50 * kCell, 30 * kCell, 101, 37)}); }, 3735, 0xec9cc18326b1c123ull},
        // Copies of one ring, some the other way round (a copy and a reverse
        // one cancel), with rings that cross them and share their edges.
        {"copies of a triangle",
         [] {
             // Five copies run forward and two backward, which leaves an odd surplus of three; the
             // result is the single triangle.
             const Ring t{{0, 0}, {40, 10}, {15, 35}};
             const Ring r(t.rbegin(), t.rend());
             return RingSegments({t, t, r, t, t, r, t});
         },
         1, 0x9f9f272cd893449cull},
        {"copies crossed",
         [] {
             // The triangle comes three times forward and once reversed, the square once each way,
             // and the last ring shares the side (0, 0)-(40, 10) with the triangle.
             const Ring t{{0, 0}, {40, 10}, {15, 35}};
             const Ring r(t.rbegin(), t.rend());
             return RingSegments({t, Square(10, 5, 20), t, r, Square(10, 5, 20, true), t, {{0, 0}, {40, 10}, {40, 30}}});
         },
         13, 0x57b653ec2e06a02cull},
        {"copies of a wide ring", [] { const Ring w = Random(7, 1 << 29, 6); return RingSegments({w, w, w}); }, 4, 0x36becb69c172b712ull},
    };
    CheckTable(cases, [](const KVS::ArraySlice<IntSegment2>& s, int32_t& count, uint64_t& digest) {
        KVS::Array<ExactTriangle2> a = TriangulatePolygonsOnGrid(s);
        Digest d;
        // Triangles are hashed in the order returned, V[0] to V[2], so a turned triangle fails as
        // much as a moved one.
        for (int32_t i = 0; i < a.count; ++i)
            for (const RationalPoint2& v : a.items[i].V)
                d.Add(v);
        count = a.count;
        digest = d.h;
        // The caller owns the returned array; count and digest must be taken before it is freed.
        KVS::DynArrayFree(a);
    });
}

TEST(PolygonTriangulationGolden, IntegerTrianglesAreTheSameAsBefore)
{
    // The rings here do not cross; they meet at most in a corner or along a whole side, so input
    // corners are enough for the triangles. The nested stars keep apart by their radii, 600 and
    // more against 400 at most, and give 7 + 5 + 2 - 2 = 12.
    const std::vector<Case> cases = {
        {"square", [] { return RingSegments({Square(0, 0, 10)}); }, 2, 0xafe2af0ec16d0a3ull},
        {"hole", [] { return RingSegments({Square(0, 0, 30), Square(10, 10, 10, true)}); }, 8, 0x89f0776ba20689c3ull},
        {"touching corners", [] { return RingSegments({Square(0, 0, 10), Square(10, 10, 10)}); }, 4, 0x83a3720d5bed46e3ull},
        {"shared edge", [] { return RingSegments({Square(0, 0, 10), Square(10, 0, 10)}); }, 4, 0xe40af3a0fa22b457ull},
        {"nested stars", [] { return RingSegments({Star(11, 0, 0, 600, 1000, 7), Star(12, 0, 0, 200, 400, 5)}); }, 12, 0x74253212b44ef948ull},
        {"comb", [] { return RingSegments({Comb(60)}); }, 121, 0x451873d0cddad183ull},
        {"circle of 400", [] { return RingSegments({Circle(50 * kCell, 50 * kCell, 40 * kCell, 400)}); }, 398, 0xb92777540696b373ull},
        {"star of 300", [] { return RingSegments({Star(9, 50 * kCell, 50 * kCell, 20 * kCell, 40 * kCell, 300)}); }, 298, 0x9cd71bc308d87e75ull},
    };
    CheckTable(cases, [](const KVS::ArraySlice<IntSegment2>& s, int32_t& count, uint64_t& digest) {
        KVS::Array<IntTriangle2> a = TriangulateAreaPolygons(s);
        Digest d;
        for (int32_t i = 0; i < a.count; ++i) {
            // Two integer words per vertex go into the hash instead of the words of X, Y and W, so
            // a digest here differs from that of the same ring in the exact table, as the comb
            // shows.
            d.Add(a.items[i].A);
            d.Add(a.items[i].B);
            d.Add(a.items[i].C);
        }
        count = a.count;
        digest = d.h;
        KVS::DynArrayFree(a);
    });
}

} // namespace
