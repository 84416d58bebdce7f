/*
 * Finds the corners of the clipped triangle by listing candidates and then ordering them.
 * Vertices, edge crossings and plane-pair points are kept if the remaining planes hold them, each
 * with the feature the boundary arrives along and the one it leaves along. Clip gathers equal
 * points into groups, then chains the groups by matching a leaving feature to an arriving one.
 * Features are compared by address, so the planes and the clipper's edges must stay in place until
 * the chain is done.
 */
#include "geometry/PieceClipping.h"

#include <cstring>

#include "geometry/PieceArithmetic.h"

namespace KVG {

namespace {

// The planes of one or two pieces in collection order, with the pairs the
// candidates of plane pairs come from.
struct ClipPlanes {
    const PiecePlane* list[2];
    int32_t count[2];
    int pieces;

    template <class F>
    void EachPlane(F&& f) const
    {
        for (int k = 0; k < pieces; ++k)
            for (int32_t i = 0; i < count[k]; ++i)
                f(&list[k][i]);
    }
    // Within the first piece, then across, then within the second.
    template <class F>
    void EachPair(F&& f) const
    {
        for (int32_t i = 0; i < count[0]; ++i)
            for (int32_t j = i + 1; j < count[0]; ++j)
                f(&list[0][i], &list[0][j]);
        if (pieces < 2)
            return;
        for (int32_t i = 0; i < count[0]; ++i)
            for (int32_t j = 0; j < count[1]; ++j)
                f(&list[0][i], &list[1][j]);
        for (int32_t i = 0; i < count[1]; ++i)
            for (int32_t j = i + 1; j < count[1]; ++j)
                f(&list[1][i], &list[1][j]);
    }
    // Every plane other than the excluded ones holds X / W.
    template <uint32_t N, uint32_t WN>
    bool Hold(const FineVec3<N>& X, const FineInt<WN>& W, const PiecePlane* skipA, const PiecePlane* skipB) const
    {
        // The sign of W is taken once for all planes, since multiplying a plane's inequality by a
        // negative W turns it round.
        const bool negative = W.IsNegative();
        bool inside = true;
        EachPlane([&](const PiecePlane* p) {
            // The skipped planes define the point and so hold it with equality. EachPlane cannot
            // stop early, so inside turns the remaining calls into no-ops.
            if (inside && p != skipA && p != skipB)
                inside = PlaneHolds(*p, X, W, negative);
        });
        return inside;
    }
};

struct Clipper {
    const IntTriangle3& t;
    Int64Vec3 N;
    ClipPlanes planes;
    // The addresses of these elements serve as feature identities in the candidates, so a copy of
    // the Clipper would have edges that match none of them.
    IntSegment3 edges[3];
    KVS::DynArray<ClipPoint>& points;

    void AddVertex(const IntPoint3& v, const void* in, const void* out)
    {
        bool inside = true;
        planes.EachPlane([&](const PiecePlane* p) {
            // A vertex lying on a plane counts as inside. Crossings of its edges with that plane
            // then give the same point again, with other features, and the grouping in Clip merges
            // them.
            if (inside)
                inside = !PlaneExcessInt(*p, v).IsPositive();
        });
        if (inside)
            KVS::Append(points, ClipPoint{ExactPoint3FromInt(v), in, out});
    }

    void AddEdgeCrossing(const IntSegment3& edge, const PiecePlane* plane)
    {
        const EdgeCrossingPoint c = EdgeCrossing(*plane, edge.a, edge.b);
        if (!c.exists || !planes.Hold(c.X, c.den, plane, nullptr))
            return;
        const FineVec3<7> X = c.X.Widened<7>();
        const ExactPoint3 p = Canonical(X, FineWidened<6>(c.den));
        // A positive den means the edge runs along the plane's outward normal and leaves the piece
        // here, so the boundary turns from the edge onto the plane. A negative den means the edge
        // enters, and the roles swap.
        if (c.den.IsPositive())
            KVS::Append(points, ClipPoint{p, &edge, plane});
        else
            KVS::Append(points, ClipPoint{p, plane, &edge});
    }

    void AddPlanePairPoint(const PiecePlane* A, const PiecePlane* B)
    {
        const PlanePairTrianglePoint c = PlanePairPoint(*A, *B, t, N);
        if (!c.exists || !planes.Hold(c.X, c.D, A, B))
            return;
        const ExactPoint3 p = Canonical(c.X, c.D);
        // D > 0 means B's outward normal follows A's counter-clockwise about N. With N = +z, A
        // facing +x and B facing +y, the walk goes up the right side along A and leaves to the
        // left along B.
        if (c.D.IsPositive())
            KVS::Append(points, ClipPoint{p, A, B});
        else
            KVS::Append(points, ClipPoint{p, B, A});
    }
};

ExactPoint3Array& Clip(ExactPoint3Array& result, const IntTriangle3& t, const ClipPlanes& planes)
{
    KVS::MemFree(result.items);
    result.items = nullptr;
    result.count = 0;
    ScopedArray<KVS::DynArray<ClipPoint>> candidates;
    auto& C = candidates.a;
    Clipper clipper{t, NormalVec(t.Normal()), planes, {{t.A, t.B}, {t.B, t.C}, {t.C, t.A}}, C};
    const IntSegment3* e01 = &clipper.edges[0];
    const IntSegment3* e12 = &clipper.edges[1];
    const IntSegment3* e20 = &clipper.edges[2];
    clipper.AddVertex(t.A, e20, e01);
    clipper.AddVertex(t.B, e01, e12);
    clipper.AddVertex(t.C, e12, e20);
    planes.EachPlane([&](const PiecePlane* p) {
        for (const IntSegment3& edge : clipper.edges)
            clipper.AddEdgeCrossing(edge, p);
    });
    planes.EachPair([&](const PiecePlane* a, const PiecePlane* b) { clipper.AddPlanePairPoint(a, b); });

    // Equal candidates side by side, then one group per distinct corner.
    for (int32_t i = 1; i < C.count; ++i) {
        // Pulls the next candidate equal to the one at i - 1 into slot i and shifts those between
        // up by one, so groups keep the order of their first members: a b a c b becomes a a b b c.
        for (int32_t j = i; j < C.count; ++j) {
            if (SameExactPoint(C.items[j].point, C.items[i - 1].point)) {
                if (j != i) {
                    const ClipPoint moved = C.items[j];
                    std::memmove(C.items + i + 1, C.items + i, sizeof(ClipPoint) * size_t(j - i));
                    C.items[i] = moved;
                }
                break;
            }
        }
    }
    ScopedArray<KVS::DynArray<KVS::IntPair>> groupList;  // {first, end}
    auto& groups = groupList.a;
    for (int32_t i = 0; i < C.count;) {
        int32_t j = i + 1;
        while (j < C.count && SameExactPoint(C.items[j].point, C.items[i].point))
            ++j;
        KVS::Append(groups, KVS::IntPair{i, j});
        i = j;
    }
    // One or two distinct corners make only a point or a segment, so the result stays empty as
    // reset above.
    if (groups.count < 3)
        return result;

    // Chain the corners through the feature one leaves along and the next
    // arrives along.
    const int32_t count = groups.count;
    for (int32_t c = 1; c < count; ++c) {
        const KVS::IntPair prev = groups[c - 1];
        // Groups before c are final. The search takes the first remaining group with a record that
        // arrives along a feature on which some record of the previous group leaves; a corner can
        // hold several records, so all pairs are tried. If none links, position c keeps its group.
        for (int32_t i = c; i < count; ++i) {
            const KVS::IntPair g = groups[i];
            bool linked = false;
            for (int32_t j = prev.first; j < prev.second && !linked; ++j)
                for (int32_t k = g.first; k < g.second && !linked; ++k)
                    linked = C.items[j].featureB == C.items[k].featureA;
            if (!linked)
                continue;
            if (i != c) {
                // Move group i's records to the start of group c's and its
                // entry to position c; the entries between shift behind it.
                const int32_t size = g.second - g.first;
                // Records and ranges must move together. With ranges {0,1}, {1,3}, {3,5}, c = 1
                // and i = 2, records 3 and 4 go to slots 1 and 2, the old 1 and 2 go to 3 and 4,
                // and the ranges read the same as before but hold swapped groups.
                const int32_t at = groups[c].first;
                auto* block = static_cast<ClipPoint*>(KVS::MemAllocArray(size_t(size), sizeof(ClipPoint)));
                std::memcpy(block, C.items + g.first, sizeof(ClipPoint) * size_t(size));
                std::memmove(C.items + at + size, C.items + at, sizeof(ClipPoint) * size_t(g.first - at));
                std::memcpy(C.items + at, block, sizeof(ClipPoint) * size_t(size));
                KVS::MemFree(block);
                // Runs downwards so that each entry is copied before it is overwritten.
                for (int32_t h = i; h > c; --h) {
                    groups[h] = groups[h - 1];
                    groups[h].first += size;
                    groups[h].second += size;
                }
                groups[c] = KVS::IntPair{at, at + size};
            }
            break;
        }
    }
    // The records of a group share one point, so its first stands for the corner.
    KVS::AssignGenerated(result, count,
                         [&](ExactPoint3* slot, int32_t i) { *slot = C.items[groups[i].first].point; });
    return result;
}

} // namespace

ExactPoint3Array& ClipTriangleToPiece(ExactPoint3Array& result, const IntTriangle3& t, const PieceSlice& piece)
{
    // A single piece leaves the second list null with count 0, and pieces = 1 keeps the loops off
    // it.
    const ClipPlanes planes{{piece.items + piece.begin, nullptr}, {piece.end - piece.begin, 0}, 1};
    return Clip(result, t, planes);
}

ExactPoint3Array& ClipTriangleToPiecePair(ExactPoint3Array& result, const IntTriangle3& t, const PieceSlice& a,
                                          const PieceSlice& b)
{
    const ClipPlanes planes{{a.items + a.begin, b.items + b.begin}, {a.end - a.begin, b.end - b.begin}, 2};
    return Clip(result, t, planes);
}

} // namespace KVG
