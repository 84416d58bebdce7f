// The sweep that finds two segments of a ring that cross: a table of rings
// that do and do not, and random rings on small grids (collinear, vertical
// and shared points everywhere) against the test of every two segments.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/exact/ExactKernels.h"
#include "engine/exact/RingCrossings.h"
#include "engine/exact/tests/PolygonRings.h"

using namespace KVG;

namespace {

using polygonrings::Ring;
using polygonrings::RingSegments;
using polygonrings::Square;

SegmentPair Find(const std::vector<IntSegment2>& s)
{
    return FindCrossingSegments(s.data(), int32_t(s.size()));
}

// Whether some two segments meet, by testing every two.
bool AnyTwoMeet(const std::vector<IntSegment2>& s)
{
    for (size_t i = 0; i < s.size(); ++i)
        for (size_t j = i + 1; j < s.size(); ++j)
            if (SegmentsIntersectExact(s[i], s[j]))
                return true;
    return false;
}

Ring Circle(int n, double r, int step = 1)
{
    Ring ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * double(i * step % n) / n;
        ring.push_back({int32_t(std::lround(r * std::cos(a))), int32_t(std::lround(r * std::sin(a)))});
    }
    return ring;
}

TEST(FindCrossingSegments, RingsThatCrossThemselvesAndRingsThatDoNot)
{
    struct Case {
        std::string name;
        Ring ring;
        bool crosses;
    };
    Ring spike = Square(0, 0, 10);
    spike.insert(spike.begin() + 2, {{10, 5}, {15, 5}, {10, 5}}); // out from the right side and back the same way
    const std::vector<Case> cases = {
        {"square", Square(0, 0, 10), false},
        {"square clockwise", Square(-5, 3, 7, true), false},
        {"concave", {{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}}, false},
        {"circle of 1000", Circle(1000, 1e6), false},
        {"two lobes touching at a vertex", {{0, 0}, {2, 2}, {4, 0}, {4, 4}, {2, 2}, {0, 4}}, false},
        {"repeated vertices", {{0, 0}, {0, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}, {0, 0}}, false},
        {"two vertices", {{0, 0}, {7, 3}}, false},
        {"one vertex", {{4, 4}}, false},
        {"vertical sides", {{0, 0}, {0, 10}, {0, 20}, {5, 20}, {5, 0}}, false},
        {"spike out and back", spike, false},
        {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, true},
        {"pentagram", Circle(5, 1000, 2), true},
        {"figure eight", {{0, 0}, {10, 10}, {20, 0}, {30, 10}, {30, 0}, {20, 10}, {10, 0}, {0, 10}}, true},
        {"vertex on a side", {{0, 0}, {6, 0}, {6, 4}, {3, 0}, {0, 4}}, true},
        {"spike back along a side", {{0, 0}, {10, 0}, {10, 10}, {10, 4}, {0, 10}}, true},
        {"vertical overlap", {{0, 0}, {0, 10}, {5, 10}, {0, 5}, {-5, 5}}, true},
        {"crossing at the far end of a long ring",
         [] {
             Ring r = Circle(2000, 1e6);
             r.back() = {-2000000, 1000}; // back across the whole ring
             return r;
         }(),
         true},
    };
    for (const Case& c : cases) {
        const SegmentPair found = Find(RingSegments({c.ring}));
        if (!c.crosses) {
            EXPECT_EQ(found.first, -1) << c.name << ": " << found.first << ", " << found.second;
            EXPECT_EQ(found.second, -1) << c.name;
        } else {
            const std::vector<IntSegment2> s = RingSegments({c.ring});
            ASSERT_GE(found.first, 0) << c.name;
            EXPECT_LT(found.first, found.second) << c.name;
            EXPECT_TRUE(SegmentsIntersectExact(s[size_t(found.first)], s[size_t(found.second)])) << c.name;
        }
    }
    // The only two sides of a bow tie that cross: from vertex 0 to 1, and from 2 to 3.
    const SegmentPair bowTie = Find(RingSegments({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}));
    EXPECT_TRUE(bowTie.first == 1 && bowTie.second == 3) << bowTie.first << ", " << bowTie.second;
    EXPECT_EQ(Find({}).first, -1);
    EXPECT_THROW(Find(RingSegments({{{INT32_MIN, 0}, {INT32_MAX, 0}, {0, 5}}})), KVS::ERange);
}

TEST(FindCrossingSegments, AgreesWithTestingEveryTwoOnRandomRings)
{
    int crossing = 0;
    for (uint64_t seed = 0; seed < 3000; ++seed) {
        std::mt19937_64 g(seed);
        const int half = 1 + int(seed % 4);
        const int n = 3 + int(g() % 7);
        Ring r;
        for (int i = 0; i < n; ++i)
            r.push_back({int32_t(g() % uint64_t(2 * half + 1)) - half, int32_t(g() % uint64_t(2 * half + 1)) - half});
        const std::vector<IntSegment2> s = RingSegments({r});
        const SegmentPair found = Find(s);
        const bool meet = AnyTwoMeet(s);
        ASSERT_EQ(found.first >= 0, meet) << "seed " << seed;
        if (meet) {
            ++crossing;
            EXPECT_TRUE(SegmentsIntersectExact(s[size_t(found.first)], s[size_t(found.second)])) << "seed " << seed;
        }
    }
    // Both answers came often enough to mean something.
    EXPECT_GT(crossing, 300);
    EXPECT_LT(crossing, 2700);
}

} // namespace
