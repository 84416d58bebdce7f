#include <gtest/gtest.h>

#include <pthread.h>

#include <climits>

#include "engine_gen1/faults/FacetRetriangulation.h"

using namespace KVG;

namespace {

ExactPoint3 P(int32_t x, int32_t y)
{
    return ToExactPoint3(IntPoint3{x, y, 0});
}

bool Same(const ExactPoint3& a, const ExactPoint3& b)
{
    return ExactPoint3::Equals(a, b);
}

// Twice the signed area about +z.
int64_t Area2(const ExactTriangle& t)
{
    const IntPoint3 a = ToIntPoint(t.V0), b = ToIntPoint(t.V1), c = ToIntPoint(t.V2);
    return int64_t(b.x - a.x) * (c.y - a.y) - int64_t(b.y - a.y) * (c.x - a.x);
}

// The square (0,0)-(4,4) as two triangles along the diagonal (0,0)-(4,4),
// counter-clockwise about +z, in one co-circular group.
struct Square {
    ExactTriangleArray triangles;
    KVS::DynArray<KVS::IntPair> groups;
    ExactEdgeArray cavity;
    Square()
    {
        triangles.AppendBuilt(P(0, 0), P(4, 0), P(4, 4));
        triangles.AppendBuilt(P(0, 0), P(4, 4), P(0, 4));
        KVS::Append(groups, KVS::IntPair{0, 2});
    }
    ~Square()
    {
        triangles.Clear();
        KVS::DynArrayClear(groups);
        cavity.Clear();
    }
    int64_t TotalArea2() const
    {
        int64_t s = 0;
        for (const ExactTriangle& t : triangles) {
            EXPECT_GT(Area2(t), 0);
            s += Area2(t);
        }
        return s;
    }
};

} // namespace

TEST(FacetRetriangulation, HullEdgeVisibility)
{
    const IntNormal3 up{0, 0, 1};
    const IntHullEdge e{{0, 0, 0}, {4, 0, 0}};
    struct Case {
        IntPoint3 p;
        bool visible;
    } cases[] = {
        {{2, -1, 0}, true}, {{2, 1, 0}, false}, {{6, 0, 0}, true}, {{-1, 0, 0}, true},
        {{2, 0, 0}, false}, {{0, 0, 0}, false}, {{4, 0, 0}, false}, {{2, -1, 7}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EdgeVisibleFromPoint(up, e, c.p), c.visible) << c.p.x << "," << c.p.y;
    EXPECT_FALSE(EdgeVisibleFromPoint(IntNormal3{0, 0, -1}, e, IntPoint3{2, -1, 0}));
    EXPECT_THROW(EdgeVisibleFromPoint(up, IntHullEdge{{INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}}, IntPoint3{0, 0, 0}),
                 EFineOverflow);
}

TEST(FacetRetriangulation, VertexInsertionReplacesTheGroupsItFallsIn)
{
    {
        // A point inside the common circle replaces both triangles.
        Square s;
        InsertFacetVertex(s.triangles, s.groups, s.cavity, P(2, 1));
        EXPECT_EQ(s.triangles.count, 4);
        EXPECT_EQ(s.cavity.count, 0);
        EXPECT_EQ(s.TotalArea2(), 32);
        EXPECT_EQ(s.groups.count, 4);
        EXPECT_EQ(s.groups.items[3].second, 4);
    }
    {
        // A point on the outline drops the cavity edge through it: three triangles.
        Square s;
        InsertFacetVertex(s.triangles, s.groups, s.cavity, P(2, 0));
        EXPECT_EQ(s.triangles.count, 3);
        EXPECT_EQ(s.TotalArea2(), 32);
    }
    {
        // The centre of the square: four triangles, each on its own circle.
        Square s;
        InsertFacetVertex(s.triangles, s.groups, s.cavity, P(2, 2));
        EXPECT_EQ(s.triangles.count, 4);
        EXPECT_EQ(s.groups.count, 4);
        // A vertex already present is put back with the same star.
        InsertFacetVertex(s.triangles, s.groups, s.cavity, P(2, 2));
        EXPECT_EQ(s.triangles.count, 4);
        EXPECT_EQ(s.TotalArea2(), 32);
    }
    {
        // A point outside the circle changes nothing.
        Square s;
        InsertFacetVertex(s.triangles, s.groups, s.cavity, P(9, 9));
        EXPECT_EQ(s.triangles.count, 2);
        EXPECT_EQ(s.groups.count, 1);
    }
    Square broken;
    broken.groups.items[0].second = 3;
    EXPECT_THROW(InsertFacetVertex(broken.triangles, broken.groups, broken.cavity, P(2, 1)), KVS::ERange);
}

TEST(FacetRetriangulation, LoopEdgeAcrossTheDiagonalIsRecovered)
{
    Square s;
    KVS::DynArray<FacetLoop> loops;
    FacetLoop loop{};
    AsEdgeArray(loop).AppendPoints(P(4, 0), P(0, 4), 1);
    KVS::AppendMove(loops, loop);
    const FlaggedExactEdge E = loops.items[0].items[0];

    EXPECT_EQ(FindReverseEdgeTriangle(s.triangles, ExactEdge{P(4, 4), P(0, 0)}), 1);
    EXPECT_EQ(FindReverseEdgeTriangle(s.triangles, ExactEdge{P(0, 0), P(4, 4)}), 0);
    EXPECT_EQ(FindReverseEdgeTriangle(s.triangles, ExactEdge{P(0, 0), P(4, 0)}), INT32_MAX);

    // The first triangle, turned so that E's start is V0 and E crosses V1→V2.
    const ExactTriangle turned(P(4, 0), P(4, 4), P(0, 0), 0, 0, 0);
    FlaggedExactEdgeArray cavity;
    CollectCrossedTriangles(s.triangles, cavity, loops, 0, 0, 0, turned);
    EXPECT_EQ(s.triangles.count, 0);
    ASSERT_EQ(cavity.count, 4);
    const int32_t w = OrderRecoveryCavity(cavity, E);
    EXPECT_EQ(w, 1);
    EXPECT_TRUE(Same(cavity.items[0].start, P(4, 0)));
    EXPECT_TRUE(Same(cavity.items[1].end, P(0, 4)));
    EXPECT_TRUE(Same(cavity.items[3].end, P(4, 0)));
    TriangulateCavityChain(s.triangles, cavity, 0, w, 0);
    TriangulateCavityChain(s.triangles, cavity, w + 1, cavity.count - 1, E.flag);
    ASSERT_EQ(s.triangles.count, 2);
    EXPECT_EQ(s.TotalArea2(), 32);
    // The triangle on E's left carries E's flag on E; the other side has 0.
    const ExactTriangle& left = s.triangles.items[1];
    EXPECT_TRUE(Same(left.V2, P(4, 0)) && Same(left.V0, P(0, 4)));
    EXPECT_EQ(left.edgeFlag[2], 1);
    const ExactTriangle& right = s.triangles.items[0];
    EXPECT_TRUE(Same(right.V2, P(0, 4)) && Same(right.V0, P(4, 0)));
    EXPECT_EQ(right.edgeFlag[2], 0);
    cavity.Clear();
    KVS::FreeEach(loops, [](FacetLoop& l) noexcept { KVS::DynArrayFree(l); });
}

TEST(FacetRetriangulation, CavityChainsThatDoNotCloseAreRefused)
{
    FlaggedExactEdgeArray cavity;
    const FlaggedExactEdge E{P(0, 0), P(4, 0), 1};
    // Nothing starts at E's start.
    cavity.AppendPoints(P(4, 0), P(2, 2), 0);
    EXPECT_THROW(OrderRecoveryCavity(cavity, E), KVS::EInternal);
    // The chain from E's start breaks off.
    cavity.AppendPoints(P(0, 0), P(1, 1), 0);
    EXPECT_THROW(OrderRecoveryCavity(cavity, E), KVS::EInternal);
    // Consecutive chain edges that do not meet.
    ExactTriangleArray triangles;
    EXPECT_THROW(TriangulateCavityChain(triangles, cavity, 0, 1, 0), KVS::EInternal);
    EXPECT_EQ(triangles.count, 0);
    cavity.Clear();
}

TEST(FacetRetriangulation, LongChainsNeedNoDeepRecursion)
{
    // A chain of 400 edges along one line: every apex is the first vertex, so
    // a recursive split would go 400 calls deep, each with its kilobyte of
    // fine integers. On a thread with a 64 KiB stack that overflows; the
    // explicit stack does not.
    struct Run {
        int32_t n = 400;
        int32_t triangles = -1;
    } run;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      Run& r = *static_cast<Run*>(arg);
                      FlaggedExactEdgeArray chain;
                      for (int32_t i = 0; i < r.n; ++i)
                          chain.AppendPoints(P(i, 0), P(i + 1, 0), 0);
                      ExactTriangleArray triangles;
                      TriangulateCavityChain(triangles, chain, 0, r.n - 1, 0);
                      r.triangles = triangles.count;
                      triangles.Clear();
                      chain.Clear();
                      return nullptr;
                  },
                  &run),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.triangles, run.n - 1);

    ExactTriangleArray triangles;
    // A fan of a convex chain: triangles (S, apex, T) with apex nearest the base.
    FlaggedExactEdgeArray arc;
    const IntPoint3 v[] = {{0, 0, 0}, {3, 1, 0}, {5, 3, 0}, {6, 6, 0}};
    for (int i = 0; i < 3; ++i)
        arc.AppendPoints(ToExactPoint3(v[i]), ToExactPoint3(v[i + 1]), uint8_t(i + 1));
    TriangulateCavityChain(triangles, arc, 0, 2, 9);
    ASSERT_EQ(triangles.count, 2);
    EXPECT_EQ(triangles.items[0].edgeFlag[2], 9);
    for (const ExactTriangle& t : triangles)
        EXPECT_GT(Area2(t), 0);
    triangles.Clear();
    arc.Clear();
}
