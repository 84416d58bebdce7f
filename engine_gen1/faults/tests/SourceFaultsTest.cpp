/*
 * Checks the path of a fault surface from input point pairs to indexed triangles. Pairs become a
 * strip of fine-unit triangles, which are grouped by plane; trimmed faults are then indexed into
 * one vertex table and can be turned back into coordinates or references. Refused coordinates and
 * the edges of convex polygons are covered too. The tests release most results by hand, while Rows
 * frees its input itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine_gen1/faults/SourceFaults.h"

using namespace KVG;

namespace {

// Step 1, origin 0, Z step 1: a world unit is 15360 fine units across and
// 15728640 up, so small world values give exact fine ones.
TsroGridMetricHolder UnitMetric()
{
    return TsroGridMetricHolder::Create({8, 8}, 1.0f, {0, 0, 0}, 1.0f, nullptr);
}

// Releases the rows in its destructor, so they are also freed when a failed ASSERT leaves the test
// early.
struct Rows {
    FaultRows rows;
    explicit Rows(std::initializer_list<FaultPointPair> pairs)
    {
        FaultRows::FromInput(rows, FaultInput{pairs.begin(), int32_t(pairs.size()), 0});
    }
    ~Rows() { rows.Release(); }
};

// Has to use the same scale as UnitMetric. A height of 0.5 becomes 7864320, which float holds
// exactly, so tests can compare for equality.
IntPoint3 Fine(float x, float y, float z)
{
    return IntPoint3{int32_t(x * 15360), int32_t(y * 15360), int32_t(z * 15728640)};
}

bool SameTriangle(const IntTriangle3& t, IntPoint3 a, IntPoint3 b, IntPoint3 c)
{
    return t.A == a && t.B == b && t.C == c;
}

} // namespace

TEST(SourceFaults, TwoTrianglesPerStripCellGroupedByPlane)
{
    TsroGridMetricHolder m = UnitMetric();
    // A flat strip of three pairs, bent along its second cell.
    Rows r({{{0, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}}, {{2, 0, 0.5f}, {2, 1, 0.5f}}});
    const KVS::ArraySlice<const FaultRows> slice{0, 1, &r.rows};
    SourceFault f = BuildSourceFault(slice, *m, 0);
    // Three pairs span two cells of two triangles each. The second cell rises from 0 to 0.5 and so
    // lies in another plane, which makes the second group.
    ASSERT_EQ(f.itemCount, 4);
    ASSERT_EQ(f.groupCount, 2);
    // Cell 1: a, b = (0,0), (1,0) of row 0; c, d = (0,1), (1,1) of row 1.
    const IntPoint3 a = Fine(0, 0, 0), b = Fine(1, 0, 0), c = Fine(0, 1, 0), d = Fine(1, 1, 0);
    // Corner order matters to SameTriangle. Both triangles run clockwise seen from above and share
    // the diagonal a to d in opposite directions.
    EXPECT_TRUE(SameTriangle(f.items[0], d, b, a));
    EXPECT_TRUE(SameTriangle(f.items[1], a, c, d));
    EXPECT_EQ(f.groups[0].first, 0);
    EXPECT_EQ(f.groups[0].second, 2);
    EXPECT_EQ(f.groups[1].second, 4);
    f.Release();

    // One pair gives nothing; two pairs give two triangles.
    Rows one({{{0, 0, 0}, {0, 1, 0}}});
    SourceFault none = BuildSourceFault(KVS::ArraySlice<const FaultRows>{0, 1, &one.rows}, *m, 0);
    EXPECT_EQ(none.itemCount, 0);
    EXPECT_EQ(none.groupCount, 0);
    EXPECT_THROW(BuildSourceFault(slice, *m, 1), KVS::ERange);
}

TEST(SourceFaults, CoplanarGroupingMovesLaterTrianglesForward)
{
    const IntPoint3 o{0, 0, 0}, x{10, 0, 0}, y{0, 10, 0}, z{0, 0, 10};
    // The last triangle has its corners on one line, but they all lie in z = 0, so it still joins
    // the first group.
    IntTriangle3 t[] = {{o, x, y}, {o, x, z}, {x, y, IntPoint3{10, 10, 0}}, {o, z, y}, {y, x, IntPoint3{5, 5, 0}}};
    KVS::OwnedArray<KVS::IntPair> groups(GroupCoplanarTriangles(t, 5));
    ASSERT_EQ(groups.count, 3);
    EXPECT_EQ(groups.items[0].second, 3);
    EXPECT_TRUE(SameTriangle(t[1], x, y, IntPoint3{10, 10, 0}));
    EXPECT_TRUE(SameTriangle(t[2], y, x, IntPoint3{5, 5, 0}));
    // Members are swapped forward, so the others lose their order. Numbering the input 0 to 4, 2
    // changes places with 1, then 4 with 1 again, giving 0, 2, 4, 3, 1.
    EXPECT_TRUE(SameTriangle(t[3], o, z, y));
    EXPECT_TRUE(SameTriangle(t[4], o, x, z));
    // A degenerate first triangle takes everything after it.
    IntTriangle3 d[] = {{o, x, IntPoint3{20, 0, 0}}, {o, x, z}, {o, y, z}};
    // The three corners lie on the X axis, so the normal is zero and its product with any offset
    // is zero too.
    groups = KVS::OwnedArray<KVS::IntPair>(GroupCoplanarTriangles(d, 3));
    EXPECT_EQ(groups.count, 1);
}

TEST(SourceFaults, NodesOutsideInt32AreRefused)
{
    TsroGridMetricHolder m = UnitMetric();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 140000 world units is 2150400000 fine units, past INT32_MAX; a NaN has no
    // fine coordinate at all. Either would have become a wrapped node.
    for (const WorldPoint3F bad : {WorldPoint3F{140000, 0, 0}, WorldPoint3F{0, -140000, 0}, WorldPoint3F{0, 0, 200},
                                   WorldPoint3F{nan, 0, 0}, WorldPoint3F{0, 0, nan}}) {
        Rows r({{{0, 0, 0}, {0, 1, 0}}, {bad, {1, 1, 0}}});
        // Counted after the rows exist, so the comparison covers just what the refused build
        // allocated.
        const int64_t before = KVS::TestHooks::LiveBlocks();
        EXPECT_THROW(BuildSourceFault(KVS::ArraySlice<const FaultRows>{0, 1, &r.rows}, *m, 0), EFineOverflow);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before);
    }
    // 139810 units, just inside.
    EXPECT_EQ(FaultNodeToFine(*m, {139810, 0, 136}).x, 139810 * 15360);
    // 137 * 15728640 is 2154823680, past INT32_MAX, while 136 gives 2139095040 and still fits.
    EXPECT_THROW(FaultNodeToFine(*m, {0, 0, 137}), EFineOverflow);
}

TEST(SourceFaults, IndexedTrianglesShareOneVertexTable)
{
    const auto E = [](int32_t x, int32_t y, int32_t z) { return ToExactPoint3(IntPoint3{x, y, z}); };
    // Fault 0: two triangles; fault 1 shares the vertex (5, 0, 0), written with
    // weight 2 so that only its integer form matches.
    PlainExactTriangle f0[] = {{E(0, 0, 0), E(5, 0, 0), E(0, 5, 0)}, {E(5, 0, 0), E(5, 5, 0), E(0, 5, 0)}};
    ExactPoint3 shared = E(10, 0, 0);
    shared.W = Fine192::FromInt32(2);
    PlainExactTriangle f1[] = {{shared, E(5, 0, 9), E(7, 7, 7)}};
    KVS::IntPair g0[] = {{0, 2}}, g1[] = {{0, 1}};
    // These point at the local arrays above, so unlike i0, i1 and coords they are not released.
    TrimmedFault faults[2];
    faults[0].items = f0;
    faults[0].itemCount = 2;
    faults[0].groups = g0;
    faults[0].groupCount = 1;
    faults[1].items = f1;
    faults[1].itemCount = 1;
    faults[1].groups = g1;
    faults[1].groupCount = 1;
    const KVS::ArraySlice<const TrimmedFault> slice{0, 2, faults};

    KVS::OwnedArray<IntPoint3> vertices;
    IndexedFault i0, i1;
    // Both calls add to the same table, so fault 0 has to go first for the vertex numbers expected
    // below.
    IndexFaultTriangles(slice, 0, vertices, i0);
    IndexFaultTriangles(slice, 1, vertices, i1);
    // New vertices enter in the order V2, V1, V0 of the first triangle using them.
    ASSERT_EQ(vertices.count, 6);
    EXPECT_EQ(vertices.items[0], (IntPoint3{0, 5, 0}));
    EXPECT_EQ(vertices.items[1], (IntPoint3{5, 0, 0}));
    EXPECT_EQ(vertices.items[2], (IntPoint3{0, 0, 0}));
    EXPECT_EQ(vertices.items[3], (IntPoint3{5, 5, 0}));
    EXPECT_EQ(i0.items[0].a, 2);
    EXPECT_EQ(i0.items[0].c, 0);
    EXPECT_EQ(i0.items[1].a, 1);
    // The shared corner (10, 0, 0) with weight 2 is (5, 0, 0), already vertex 1. Only (7, 7, 7)
    // and (5, 0, 9) are new, as 4 and 5.
    EXPECT_EQ(i1.items[0].a, 1);
    EXPECT_EQ(i1.groups[0].second, 1);

    SourceFault coords;
    TriangleVertexCoords(i0, vertices, coords);
    EXPECT_TRUE(SameTriangle(coords.items[1], {5, 0, 0}, {5, 5, 0}, {0, 5, 0}));
    const char names[] = "abcdef";
    KVS::OwnedExactArray<TriangleRefs<const char*>> refs;
    const char* table[] = {names, names + 1, names + 2, names + 3, names + 4, names + 5};
    TriangleVertexRefs(i1, table, 6, refs);
    EXPECT_EQ(refs.items[0].r[0], names + 1);
    // Fault 1 uses vertices 1, 5 and 4; a table size of 2 covers only the first.
    EXPECT_THROW(TriangleVertexRefs(i1, table, 2, refs), KVS::ERange);
    coords.Release();
    i0.Release();
    i1.Release();
}

TEST(SourceFaults, ConvexPolygonEdgesTurnLeft)
{
    const IntTriangle3 up{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const auto E = [](int32_t x, int32_t y) { return ToExactPoint3(IntPoint3{x, y, 0}); };
    KVS::DynArray<ExactPoint3> left;
    for (const ExactPoint3& p : {E(0, 0), E(4, 0), E(0, 4)})
        KVS::Append(left, p);
    ExactEdgeArray edges;
    // The result is the index of the last edge written: three edges in an empty array give 2, and
    // the single point below gives 3.
    EXPECT_EQ(AppendConvexPolygonEdges(edges, up, left), 2);
    ASSERT_EQ(edges.count, 3);
    EXPECT_TRUE(ExactPoint3::Equals(edges.items[2].start, E(0, 4)));
    EXPECT_TRUE(ExactPoint3::Equals(edges.items[2].end, E(0, 0)));
    // The same polygon about the opposite normal turns right.
    const IntTriangle3 down{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    EXPECT_THROW(AppendConvexPolygonEdges(edges, down, left), KVS::EInternal);
    // The refused polygon leaves the edges already in the array as they were.
    EXPECT_EQ(edges.count, 3);
    KVS::DynArray<ExactPoint3> single;
    KVS::Append(single, E(3, 3));
    EXPECT_EQ(AppendConvexPolygonEdges(edges, up, single), 3);
    EXPECT_TRUE(ExactPoint3::Equals(edges.items[3].start, edges.items[3].end));
    KVS::DynArray<ExactPoint3> empty;
    // An empty polygon also returns an index, 0, so only the unchanged count shows that nothing
    // was added.
    EXPECT_EQ(AppendConvexPolygonEdges(edges, up, empty), 0);
    EXPECT_EQ(edges.count, 4);
    edges.Clear();
    KVS::DynArrayClear(left);
    KVS::DynArrayClear(single);
}
