/*
 * Cuts a triangle down to the region inside a set of loops, using exact points throughout.
 * ClipTriangleByLoops inserts the loop points, forces the loop edges to be sides, then flags those
 * sides with FindDirectedSide and RotateTriangleToSide. FloodUnflagged spreads from the flagged
 * triangles and marks the region, and the marked triangles are copied out. The order matters:
 * flags must be in place before the first flood, and the marks are sized by the final triangle
 * count.
 */
#include "engine_gen1/meshes/TriangleClipping.h"

#include <climits>

#include "base/Owned.h"
#include "engine_gen1/faults/FacetRetriangulation.h"
#include "engine_gen1/faults/FaultPredicates.h"
#include "geometry/ExactOps.h"

namespace KVG {

namespace {

bool Same(const ExactPoint3& a, const ExactPoint3& b)
{
    return ExactPoint3::Equals(a, b);
}

// The index of the first triangle with the directed side a → b, INT_MAX when
// none.
int32_t FindDirectedSide(const ExactTriangleArray& triangles, const ExactEdge& e)
{
    for (int32_t i = 0; i < triangles.count; ++i) {
        const ExactTriangle& t = triangles.items[i];
        const ExactPoint3* v[3] = {&t.V0, &t.V1, &t.V2};
        for (int k = 0; k < 3; ++k) {
            // Direction counts: equally oriented triangles on the two sides of an edge run it in
            // opposite directions, so only the one on the wanted side matches.
            if (Same(*v[k], e.start) && Same(*v[(k + 1) % 3], e.end))
                return i;
        }
    }
    return INT32_MAX;
}

} // namespace

ExactTriangle RotateTriangleToSide(const ExactTriangle& t, const ExactEdge& side)
{
    const ExactPoint3 &A = side.start, &B = side.end;
    if (Same(t.V1, A) && Same(t.V2, B))
        return t;
    if (Same(t.V2, A) && Same(t.V0, B))
        return ExactTriangle(t.V1, t.V2, t.V0, t.edgeFlag[1], t.edgeFlag[2], t.edgeFlag[0]);
    // Flag k belongs to the side from vertex k to the next, so flags turn with the vertices: here
    // the old side 0 becomes side 1. The turn is cyclic and keeps the orientation.
    if (Same(t.V0, A) && Same(t.V1, B))
        return ExactTriangle(t.V2, t.V0, t.V1, t.edgeFlag[2], t.edgeFlag[0], t.edgeFlag[1]);
    throw KVS::EInternal();
}

int32_t FloodUnflagged(const ExactTriangleArray& triangles, uint8_t* marks, int32_t k)
{
    KVS::OwnedArray<int32_t> stack;
    int32_t count = 0;
    // The caller passes an unmarked k, as it is counted without a test. Marking on push, here and
    // below, keeps a triangle from being stacked or counted twice.
    marks[k] = 1;
    ++count;
    KVS::Append(stack, k);
    const KVS::ArraySlice<const ExactTriangle> all{0, triangles.count, triangles.items};
    while (stack.count > 0) {
        const ExactTriangle& t = triangles.items[stack.items[--stack.count]];
        const ExactPoint3* v[3] = {&t.V0, &t.V1, &t.V2};
        for (int s = 0; s < 3; ++s) {
            if (t.edgeFlag[s] != 0)
                continue;
            const int32_t u = ExactTriangleSlice::FindReverseEdge(all, ExactEdge{*v[s], *v[(s + 1) % 3]});
            if (u == INT32_MAX || marks[u])
                continue;
            marks[u] = 1;
            ++count;
            KVS::Append(stack, u);
        }
    }
    return count;
}

KVS::Array<ExactFacet>& ClipTriangleByLoops(KVS::Array<ExactFacet>& out, const IntTriangle3& triangle,
                                             const KVS::ArraySlice<const ExactEdge>& loops)
{
    KVS::DynArrayClear(out);
    if (loops.begin < 0 || loops.begin > loops.end)
        throw KVS::ERange();
    if (loops.begin == loops.end)
        return out;

    KVS::OwnedArrayOf<ExactTriangleArray> triangles;
    KVS::OwnedArray<KVS::IntPair> groups;
    KVS::OwnedArray<CircumsphereTerms> terms;
    KVS::OwnedArrayOf<ExactEdgeArray> insertion;
    KVS::OwnedArrayOf<FlaggedExactEdgeArray> recovery;
    KVS::OwnedArray<FacetLoop> forced;
    // Declared after forced, so it frees the inner arrays while the outer one still exists.
    const KVS::ScopeGuard freeLoops([&forced] {
        for (FacetLoop& l : forced)
            KVS::DynArrayClear(l);
    });
    KVS::OwnedBlock<uint8_t> marks;
    const ExactFacet start = ExactFacetFromFineTriangle(triangle);
    triangles.AppendBuilt(start.V0, start.V1, start.V2);
    KVS::Append(groups, KVS::IntPair{0, 1});
    KVS::Append(terms, ExactTriangle::Circumsphere(start));
    // Inserting only the start points is enough for closed loops, where the end of one edge is the
    // start of another.
    for (int32_t i = loops.begin; i < loops.end; ++i)
        InsertFacetVertex(triangles, groups, terms, insertion, loops.items[i].start);

    // The loop edges as one flagged loop, the form the edge recovery takes.
    KVS::Append(forced, FacetLoop{});
    for (int32_t i = loops.begin; i < loops.end; ++i)
        AsEdgeArray(forced.items[0]).AppendEdge(loops.items[i], 1);
    for (int32_t e = 0; e < forced.items[0].count; ++e)
        RecoverLoopEdge(triangles, recovery, forced, 0, e);

    // Triangles are searched afresh by their points, after recovery has finished changing the
    // list. A triangle with two loop sides is turned twice and keeps its first flag, because flags
    // move with it.
    for (int32_t i = loops.begin; i < loops.end; ++i) {
        const int32_t t = FindDirectedSide(triangles, loops.items[i]);
        if (t == INT32_MAX)
            throw KVS::EInternal();
        ExactTriangle r = RotateTriangleToSide(triangles.items[t], loops.items[i]);
        r.edgeFlag[1] = 1;
        triangles.items[t] = r;
    }

    marks = KVS::OwnedBlock<uint8_t>::Adopt(static_cast<uint8_t*>(KVS::MemAllocZeroed(size_t(triangles.count), 1)));
    int32_t total = 0;
    for (int32_t k = 0; k < triangles.count; ++k) {
        const ExactTriangle& t = triangles.items[k];
        if (!marks[k] && (t.edgeFlag[0] | t.edgeFlag[1] | t.edgeFlag[2]))
            total += FloodUnflagged(triangles, marks.Get(), k);
    }
    int32_t next = 0;
    // Relies on slots being filled in order, as next carries over between calls. Marks 0 1 1 0 1
    // give total 3 and triangles 1, 2 and 4; total equals the number of marks, so the scan stays
    // in range.
    KVS::AssignGenerated(out, total, [&](ExactFacet* slot, int32_t) {
        while (!marks[next])
            ++next;
        *slot = triangles.items[next++].Vertices();
    });
    return out;
}

} // namespace KVG
