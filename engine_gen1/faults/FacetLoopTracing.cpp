/*
 * Sorts directed facet edges into closed loops using one sign: which way an edge turns from
 * another about the facet normal. The tracer gathers the indices of the edges that start at the
 * loop's tip, puts each to the sharpest-turn test and moves the winner from the facet list to the
 * loop. That move shifts the list, so the indices are gathered afresh at each step. A separate
 * test tells whether an edge runs along an outline.
 */
#include "engine_gen1/faults/FacetLoopTracing.h"

#include "geometry/FineVec3.h"

namespace KVG {

namespace {

FineVec3<13> Direction(const FlaggedExactEdge& e)
{
    return ScaledDifference(e.end, e.start);
}

// (d_a × n) · d_b: negative when b turns left from a, zero when collinear.
FineInt<28> Turn(const Int64Vec3& n, const FlaggedExactEdge& a, const FlaggedExactEdge& b)
{
    FineVec3<15> an;
    Direction(a).Cross(an, n);
    FineInt<28> r;
    return an.Dot(r, Direction(b));
}

} // namespace

bool TurnsLeft(const IntNormal3& n, const FlaggedExactEdge& a, const FlaggedExactEdge& b)
{
    return Turn(ToFineVec3(n), a, b).IsNegative();
}

bool IsSharpestLeftTurn(const IntNormal3& n, const FacetLoop& loop, const FlaggedExactEdgeArray& facetEdges,
                        const KVS::DynArray<int32_t>& candidates, int32_t position)
{
    const FlaggedExactEdge& last = loop.items[loop.count - 1];
    const FlaggedExactEdge& c = facetEdges.items[candidates.items[position]];
    const bool cLeft = TurnsLeft(n, last, c);
    for (int32_t k = 0; k < candidates.count; ++k) {
        if (k == position)
            continue;
        const FlaggedExactEdge& o = facetEdges.items[candidates.items[k]];
        const FineInt<28> lastToO = Turn(ToFineVec3(n), last, o);
        if (cLeft) {
            // A left turn loses only to an edge that is left of both the last edge and c.
            if (lastToO.IsNegative() && TurnsLeft(n, c, o))
                return false;
        } else {
            // Here c goes straight on, right or straight back, so any left turn beats it.
            if (lastToO.IsNegative())
                return false;
            if (lastToO.IsZero()) {
                FineInt<26> along;
                if (Direction(last).Dot(along, Direction(o)).IsPositive())
                    return false;
            }
            // Between right turns the one further left wins. Arriving along +x with normal +z,
            // (1,-1) beats (-1,-1), and straight back (-1,0) loses to both.
            if (TurnsLeft(n, c, o))
                return false;
        }
    }
    return true;
}

KVS::IntPair TraceFacetLoops(KVS::DynArray<int32_t>& candidates, FlaggedExactEdgeArray& facetEdges,
                             const IntNormal3& n, KVS::DynArray<FacetLoop>& loops)
{
    const int32_t begin = loops.count;
    candidates.count = 0;
    // With a zero normal every turn would come out zero. An empty edge list passes with any
    // normal.
    if (facetEdges.count > 0 && n.nx == 0 && n.ny == 0 && n.nz == 0)
        throw KVS::EInternal();
    while (facetEdges.count > 0) {
        FacetLoop fresh{};
        KVS::AppendMove(loops, fresh);
        // This reference stays valid because nothing is appended to loops until this loop has
        // closed.
        FlaggedExactEdgeArray& loop = AsEdgeArray(loops.items[loops.count - 1]);
        loop.Append(facetEdges.items[0]);
        facetEdges.Erase(0);
        for (;;) {
            if (ExactPoint3::Equals(loop.items[0].start, loop.items[loop.count - 1].end))
                break;
            const ExactPoint3 tip = loop.items[loop.count - 1].end;
            for (int32_t i = 0; i < facetEdges.count; ++i) {
                if (ExactPoint3::Equals(facetEdges.items[i].start, tip))
                    KVS::Append(candidates, i);
            }
            const int32_t before = facetEdges.count;
            for (int32_t k = 0; k < candidates.count; ++k) {
                if (IsSharpestLeftTurn(n, loop, facetEdges, candidates, k)) {
                    const int32_t chosen = candidates.items[k];
                    loop.Append(facetEdges.items[chosen]);
                    facetEdges.Erase(chosen);
                    break;
                }
            }
            candidates.count = 0;
            // No edge was moved, so the chain cannot go on.
            if (facetEdges.count == before)
                throw KVS::EInternal();
        }
    }
    return KVS::IntPair{begin, loops.count};
}

bool EdgeOnOutline(const KVS::DynArray<ExactEdge>& outline, const FlaggedExactEdge& e)
{
    for (int32_t i = 0; i < outline.count; ++i) {
        const ExactEdge& b = outline.items[i];
        // Outline edge 0 → 10 accepts 3 → 7, as 7 lies in 3 … 10, but rejects 7 → 3, as 3 is not
        // in 7 … 10.
        if (ExactEdge::ContainsPoint(b, e.start) && ExactEdge::ContainsPoint(ExactEdge{e.start, b.end}, e.end))
            return true;
    }
    return false;
}

} // namespace KVG
