/*
 * Turns a fault's table of world points into triangles in fine units, sorts them into coplanar
 * runs, and later converts between coordinate triangles and triangles that index a shared vertex
 * table. BuildSourceFault converts first, groups second and copies last, because the runs refer to
 * positions in the reordered triangles. IndexFaultTriangles adds to the caller's vertex table, so
 * equal points of faults indexed over the same table get the same index. AppendConvexPolygonEdges
 * stands apart from this path: it checks a polygon's turning sense and adds its closed outline to
 * an edge list.
 */
#include "engine_gen1/faults/SourceFaults.h"

#include <new>
#include <utility>

#include "base/CheckedArith.h"
#include "base/Owned.h"

namespace KVG {

IntPoint3 FaultNodeToFine(const TsroGridMetric& metric, WorldPoint3F p)
{
    const FinePoint3F f = metric.ToFine(p);
    const int32_t x = TruncateToInt32<EFineOverflow>(f.X);
    const int32_t y = TruncateToInt32<EFineOverflow>(f.Y);
    const int32_t z = TruncateToInt32<EFineOverflow>(f.Z);
    return IntPoint3{x, y, z};
}

KVS::Array<IntTriangle3> SourceFaultTriangles(const WorldPointTable& table, const TsroGridMetric& metric)
{
    KVS::Array<IntTriangle3> triangles;
    const int32_t R = table.rowCount;
    const int32_t C = table.colCount;
    if (R <= 0 || C <= 0)
        return triangles;
    int32_t cells;
    int32_t count;
    // A single row or column gives zero triangles, yet its nodes are still converted below, so a
    // coordinate out of range is refused there too.
    if (KVS::MulInt32Checked(&cells, R - 1, C - 1) || KVS::MulInt32Checked(&count, cells, 2))
        throw KVS::EOverflow();

    // Every node once, so each conversion is checked before any triangle uses it.
    KVS::OwnedExactArray<IntPoint3> nodes;
    int32_t nodeCount;
    if (KVS::MulInt32Checked(&nodeCount, R, C))
        throw KVS::EOverflow();
    // Nodes are stored row by row: with C = 4, i = 6 is row 1, column 2.
    KVS::AssignGenerated(nodes, nodeCount, [&](IntPoint3* slot, int32_t i) {
        *slot = FaultNodeToFine(metric, table.rows[i / C][i % C]);
    });
    KVS::AssignFilled(triangles, count, [&](IntTriangle3* out, int32_t) {
        int32_t t = 0;
        for (int32_t j = 1; j < R; ++j) {
            for (int32_t k = 1; k < C; ++k) {
                // With C = 4, j = 1 and k = 2, the corners a, b, c, d are nodes 1, 2, 5 and 6.
                const IntPoint3 a = nodes[(j - 1) * C + k - 1];
                const IntPoint3 b = nodes[(j - 1) * C + k];
                const IntPoint3 c = nodes[j * C + k - 1];
                const IntPoint3 d = nodes[j * C + k];
                // Both triangles share the diagonal a–d and run it in opposite directions, which
                // gives them the same facing.
                out[t++] = IntTriangle3{d, b, a};
                out[t++] = IntTriangle3{a, c, d};
            }
        }
    });
    return triangles;
}

KVS::DynArray<KVS::IntPair> GroupCoplanarTriangles(IntTriangle3* triangles, int32_t count)
{
    KVS::OwnedArray<KVS::IntPair> groups;
    int32_t s = 0;
    while (s < count) {
        int32_t end = s + 1;
        // Triangles from s up to end lie in the plane of triangle s, and those from end up to t
        // have been tested and do not. The exchange keeps this true but can reorder the rest:
        // planes P Q R P become P P R Q, so the next run starts with R.
        for (int32_t t = s + 1; t < count; ++t) {
            if (triangles[s].IsCoplanarWith(triangles[t])) {
                std::swap(triangles[t], triangles[end]);
                ++end;
            }
        }
        KVS::Append(groups, KVS::IntPair{s, end});
        // Runs follow one another without gaps, and together they cover the whole array.
        s = end;
    }
    return groups.Release();
}

SourceFault BuildSourceFault(const KVS::ArraySlice<const FaultRows>& faults, const TsroGridMetric& metric,
                             int32_t index)
{
    if (index < 0 || index >= faults.end - faults.begin)
        throw KVS::ERange();
    const FaultRows& rows = faults.items[faults.begin + index];
    const KVS::OwnedExactArray<IntTriangle3> triangles(SourceFaultTriangles(rows.rows, metric));
    // Grouping permutes the triangles in place, so it must come before the copy below.
    const KVS::OwnedArray<KVS::IntPair> groups(GroupCoplanarTriangles(triangles.items, triangles.count));
    SourceFault fault;
    fault.Assign(triangles.count, groups.count, [&](IntTriangle3* items, KVS::IntPair* g) {
        KVS::CopyRange(items, 0, triangles.count, triangles.items);
        KVS::CopyRange(g, 0, groups.count, groups.items);
    });
    return fault;
}

namespace {

// Returns the lowest index holding an equal point, or the index of the newly appended one. The
// search is linear in the table's size.
int32_t FindOrAppendVertex(KVS::DynArray<IntPoint3>& vertices, const IntPoint3& p)
{
    for (int32_t i = 0; i < vertices.count; ++i) {
        if (vertices.items[i] == p)
            return i;
    }
    return KVS::Append(vertices, p);
}

} // namespace

void IndexFaultTriangles(const KVS::ArraySlice<const TrimmedFault>& faults, int32_t index,
                         KVS::DynArray<IntPoint3>& vertices, IndexedFault& out)
{
    if (index < 0 || index >= faults.end - faults.begin)
        throw KVS::ERange();
    const TrimmedFault& fault = faults.items[faults.begin + index];
    // The runs are checked before out or the vertex table is touched. An empty run is accepted.
    for (int32_t g = 0; g < fault.groupCount; ++g) {
        const KVS::IntPair r = fault.groups[g];
        if (r.first < 0 || r.first > r.second || r.second > fault.itemCount)
            throw KVS::ERange();
    }
    out.Assign(fault.itemCount, fault.groupCount, [&](IndexTriangle* items, KVS::IntPair* groups) {
        // A triangle that no run covers keeps -1, which TriangleVertexCoords and
        // TriangleVertexRefs refuse with KVS::ERange.
        for (int32_t k = 0; k < fault.itemCount; ++k)
            items[k] = IndexTriangle{-1, -1, -1};
        for (int32_t g = 0; g < fault.groupCount; ++g) {
            groups[g] = fault.groups[g];
            for (int32_t k = fault.groups[g].first; k < fault.groups[g].second; ++k) {
                const PlainExactTriangle& t = fault.items[k];
                // The lookup order fixes the vertex numbering. In an empty table, a first triangle
                // with three distinct points gets c = 0, b = 1, a = 2.
                const int32_t c = FindOrAppendVertex(vertices, ToIntPoint(t.V2));
                const int32_t b = FindOrAppendVertex(vertices, ToIntPoint(t.V1));
                const int32_t a = FindOrAppendVertex(vertices, ToIntPoint(t.V0));
                items[k] = IndexTriangle{a, b, c};
            }
        }
    });
}

void TriangleVertexCoords(const IndexedFault& fault, const KVS::DynArray<IntPoint3>& vertices, SourceFault& out)
{
    out.Assign(fault.itemCount, fault.groupCount, [&](IntTriangle3* items, KVS::IntPair* groups) {
        for (int32_t k = 0; k < fault.itemCount; ++k) {
            const IndexTriangle& t = fault.items[k];
            for (int32_t i : {t.a, t.b, t.c}) {
                if (i < 0 || i >= vertices.count)
                    throw KVS::ERange();
            }
            items[k] = IntTriangle3{vertices.items[t.a], vertices.items[t.b], vertices.items[t.c]};
        }
        // Triangles keep their positions, so the runs remain valid as they are.
        KVS::CopyRange(groups, 0, fault.groupCount, fault.groups);
    });
}

int32_t AppendConvexPolygonEdges(ExactEdgeArray& edges, const IntTriangle3& normalOf,
                                 const KVS::DynArray<ExactPoint3>& polygon)
{
    const int32_t m = polygon.count;
    const IntNormal3 normal = normalOf.Normal();
    const Int64Vec3 n = ToFineVec3(normal);
    // Step i tests the turn at point i - 1, so the first and last points are not tested. For
    // (0,0), (2,0), (2,2) and an upward normal, the cross product is 4 upward and passes. Straight
    // runs give zero and pass as well. Testing comes before appending, so a refused polygon leaves
    // edges unchanged.
    for (int32_t i = 2; i < m; ++i) {
        const FineVec3<13> u = ScaledDifference(polygon.items[i - 1], polygon.items[i - 2]);
        const FineVec3<13> v = ScaledDifference(polygon.items[i], polygon.items[i - 1]);
        FineVec3<26> uv;
        u.Cross(uv, v);
        FineInt<28> turn;
        if (uv.Dot(turn, n).IsNegative())
            throw KVS::EInternal();
    }
    if (m <= 0)
        return m;
    int32_t last = 0;
    for (int32_t i = 1; i < m; ++i)
        last = edges.AppendPoints(polygon.items[i - 1], polygon.items[i]);
    // Closes the outline: with m = 4 the loop adds 0→1, 1→2 and 2→3, and this adds 3→0.
    last = edges.AppendPoints(polygon.items[m - 1], polygon.items[0]);
    return last;
}

} // namespace KVG
