#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "engine_gen1/meshes/SurfaceLevelLines.h"

using namespace KVG;

namespace {

struct Surface {
    std::vector<SurfaceVertex3F> v;
    std::vector<SurfaceTriangle> t;
    TriangleSurface View() const { return TriangleSurface{v.data(), int32_t(v.size()), t.data(), int32_t(t.size())}; }
};

struct Lines {
    KVS::DynArray<Polyline> l;
    Lines(const Surface& s, float level) { TraceSurfaceLevelLines(l, s.View(), level); }
    ~Lines() { PolylineList::Clear(l); }
};

// A fan of n triangles (c, r_i, r_i+1) about a centre at height 1 over a
// ring at height 0, from vertex and triangle offsets v0 and t0; the edge
// c → r_i faces triangle i - 1, r_i+1 → c triangle i + 1.
void AddFan(Surface& s, int n, float cx, float cy)
{
    const int32_t v0 = int32_t(s.v.size()), t0 = int32_t(s.t.size());
    s.v.push_back({cx, cy, 1.0f});
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        s.v.push_back({cx + float(2 * std::cos(a)), cy + float(2 * std::sin(a)), 0.0f});
    }
    for (int i = 0; i < n; ++i)
        s.t.push_back(SurfaceTriangle{{v0, v0 + 1 + i, v0 + 1 + (i + 1) % n},
                                      {t0 + (i + n - 1) % n, INT_MAX, t0 + (i + 1) % n}});
}

void ExpectPoint(const Point2F& p, float x, float y)
{
    EXPECT_NEAR(p.x, x, 1e-6);
    EXPECT_NEAR(p.y, y, 1e-6);
}

} // namespace

TEST(SurfaceLevelLines, NothingCrossed)
{
    Surface s;
    AddFan(s, 5, 0, 0);
    EXPECT_EQ(Lines(s, 1.5f).l.count, 0);   // all below
    EXPECT_EQ(Lines(s, -0.5f).l.count, 0);  // all above
    EXPECT_EQ(Lines(s, 0.0f).l.count, 0);   // the ring at the level is high
    EXPECT_EQ(Lines(Surface{}, 0.0f).l.count, 0);
}

TEST(SurfaceLevelLines, OneTriangle)
{
    // One high vertex: the prepending walk's crossing (edge 2) first.
    Surface s{{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}, {INT_MAX, INT_MAX, -1}}}};
    {
        const Lines l(s, 0.5f);
        ASSERT_EQ(l.l.count, 1);
        ASSERT_EQ(l.l.items[0].count, 2);
        ExpectPoint(l.l.items[0].items[0], 0.0f, 0.5f);
        ExpectPoint(l.l.items[0].items[1], 0.5f, 0.0f);
    }
    // Heights (level, level, level - 1): crossed on the two edges at the low
    // vertex, edges 1 and 2.
    s.v = {{0, 0, 2}, {4, 0, 2}, {0, 4, 1}};
    {
        const Lines l(s, 2.0f);
        ASSERT_EQ(l.l.count, 1);
        ASSERT_EQ(l.l.items[0].count, 2);
        ExpectPoint(l.l.items[0].items[0], 0.0f, 0.0f);
        ExpectPoint(l.l.items[0].items[1], 4.0f, 0.0f);
    }
}

TEST(SurfaceLevelLines, ClosedAndSeparateLines)
{
    Surface s;
    AddFan(s, 7, 10, 0);
    AddFan(s, 6, 0, 0);
    const Lines l(s, 0.5f);
    ASSERT_EQ(l.l.count, 2);
    for (int k = 0; k < 2; ++k) {
        const Polyline& p = l.l.items[k];
        const int n = k == 0 ? 7 : 6;
        const float cx = k == 0 ? 10.0f : 0.0f;
        ASSERT_EQ(p.count, n + 1);
        EXPECT_EQ(p.items[0].x, p.items[n].x);
        EXPECT_EQ(p.items[0].y, p.items[n].y);
        for (int i = 0; i < p.count; ++i)
            EXPECT_NEAR(std::hypot(p.items[i].x - cx, p.items[i].y), 1.0, 1e-5);
        // The appending walk leaves the first triangle through edge 0 (c → r0).
        ExpectPoint(p.items[0], cx + 1.0f, 0.0f);
    }
}

// A ring vertex of a degenerate element (NaN height or position) takes its
// two triangles out of the walk: the line ends there as at a border and no
// NaN reaches it.
TEST(SurfaceLevelLines, DegenerateElementsAreSkipped)
{
    for (int which = 0; which < 3; ++which) {
        Surface s;
        AddFan(s, 6, 0, 0);
        SurfaceVertex3F& r3 = s.v[1 + 3];
        (which == 0 ? r3.z : which == 1 ? r3.x : r3.y) = NAN;
        const Lines l(s, 0.5f);
        ASSERT_EQ(l.l.count, 1) << which;
        const Polyline& p = l.l.items[0];
        ASSERT_EQ(p.count, 5) << which;
        for (int i = 0; i < p.count; ++i) {
            EXPECT_TRUE(std::isfinite(p.items[i].x) && std::isfinite(p.items[i].y)) << which << " " << i;
            EXPECT_NEAR(std::hypot(p.items[i].x, p.items[i].y), 1.0, 1e-5);
        }
        // From the crossing on c → r2, through r1, r0, r5, to c → r4.
        ExpectPoint(p.items[0], float(std::cos(2 * M_PI * 2 / 6)), float(std::sin(2 * M_PI * 2 / 6)));
        ExpectPoint(p.items[4], float(std::cos(2 * M_PI * 4 / 6)), float(std::sin(2 * M_PI * 4 / 6)));
    }
}

TEST(SurfaceLevelLines, RefusesBadCountsAndVertices)
{
    Surface s{{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 3}, {INT_MAX, INT_MAX, INT_MAX}}}};
    KVS::DynArray<Polyline> out;
    EXPECT_THROW(TraceSurfaceLevelLines(out, s.View(), 0.5f), KVS::ERange);
    s.t[0].vertex[2] = -1;
    EXPECT_THROW(TraceSurfaceLevelLines(out, s.View(), 0.5f), KVS::ERange);
    TriangleSurface negative = s.View();
    negative.triangleCount = -1;
    EXPECT_THROW(TraceSurfaceLevelLines(out, negative, 0.5f), KVS::ERange);
    EXPECT_EQ(out.count, 0);
}
