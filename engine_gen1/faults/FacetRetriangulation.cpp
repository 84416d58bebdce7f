/*
 * Builds a triangulation of a flat facet that follows given loop edges. The facet's corners are
 * reduced to a convex hull and the hull is cut into Delaunay ears; each loop vertex then replaces
 * the triangles whose circles hold it by a fan, and each loop edge is forced in by clearing the
 * triangles it crosses and refilling both sides. Triangles of one circumcentre lie side by side as
 * a group, with a parallel list of circles. Insertion keeps groups and circles in step but
 * recovery does not, so all insertions must come before the first recovery.
 */
#include "engine_gen1/faults/FacetRetriangulation.h"

#include <climits>
#include <utility>

#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "engine_gen1/faults/FaultPredicates.h"
#include "geometry/FineVec3.h"
#include "geometry/SpatialPredicates.h"

namespace KVG {

// Takes the sign of (d × n) · e, which is positive when p lies to the right of the edge, outside a
// hull that runs counter-clockwise about n. Zero leaves the place along the edge to decide.
bool EdgeVisibleFromPoint(const IntNormal3& n, const IntHullEdge& edge, const IntPoint3& p)
{
    const IntVec3 d{FineInt<1>::FromInt32(FineDiff32(edge.to.x, edge.from.x)),
                    FineInt<1>::FromInt32(FineDiff32(edge.to.y, edge.from.y)),
                    FineInt<1>::FromInt32(FineDiff32(edge.to.z, edge.from.z))};
    const IntVec3 e{FineInt<1>::FromInt32(FineDiff32(p.x, edge.from.x)),
                    FineInt<1>::FromInt32(FineDiff32(p.y, edge.from.y)),
                    FineInt<1>::FromInt32(FineDiff32(p.z, edge.from.z))};
    FineVec3<3> m;
    d.Cross(m, ToFineVec3(n));
    Fine128 s;
    m.Dot(s, e);
    if (s.IsPositive())
        return true;
    if (s.IsNegative())
        return false;
    Fine64 de, dd;
    d.Dot(de, e);
    d.Dot(dd, d);
    // On the edge's line, p sees the edge only from beyond an end. For (0,0) → (4,0), dd is 16: p
    // = (6,0) gives de = 24 and sees it, while (2,0) gives 8 and does not. The end points give 0
    // and 16, so a repeated corner changes nothing.
    return de.IsNegative() || FineDifference(de, dd).IsPositive();
}

// Looks for the triangle on the other side of e, which holds the edge from e.end to e.start.
// CollectCrossedTriangles takes INT32_MAX to mean that there is none.
int32_t FindReverseEdgeTriangle(const ExactTriangleArray& triangles, const ExactEdge& e)
{
    return ExactTriangleSlice::FindReverseEdge(KVS::ArraySlice<const ExactTriangle>{0, triangles.count, triangles.items},
                                               e);
}

namespace {

// A reversed edge already present cancels (newest first); otherwise appended.
void ToggleInto(ExactEdgeArray& cavity, const ExactPoint3& a, const ExactPoint3& b)
{
    // Neighbours wound the same way hold their shared edge in opposite directions, so once all
    // triangles of a region are toggled only its outer boundary is left.
    for (int32_t i = cavity.count - 1; i >= 0; --i) {
        if (ExactPoint3::Equals(cavity.items[i].start, b) && ExactPoint3::Equals(cavity.items[i].end, a)) {
            cavity.Erase(i);
            return;
        }
    }
    cavity.AppendPoints(a, b);
}

void ToggleInto(FlaggedExactEdgeArray& cavity, const ExactPoint3& a, const ExactPoint3& b, uint8_t flag)
{
    cavity.Toggle(FlaggedExactEdge{a, b, flag});
}

// Removes n triangles from index on.
void EraseTriangles(ExactTriangleArray& triangles, int32_t index, int32_t n)
{
    // Written as a subtraction so that index + n cannot overflow.
    if (index < 0 || n < 0 || n > triangles.count - index)
        throw KVS::ERange();
    // The index stays put because the followers move down with each erase. The group ranges count
    // on that shift and on the order being kept.
    for (int32_t i = 0; i < n; ++i)
        triangles.Erase(index);
}

void ToggleTriangle(FlaggedExactEdgeArray& cavity, const ExactTriangle& t)
{
    // edgeFlag[i] belongs to the edge that leaves vertex i, so each flag travels with its own edge
    // into the cavity.
    ToggleInto(cavity, t.V0, t.V1, t.edgeFlag[0]);
    ToggleInto(cavity, t.V1, t.V2, t.edgeFlag[1]);
    ToggleInto(cavity, t.V2, t.V0, t.edgeFlag[2]);
}

// The triangle with its vertices (and their edge flags) turned to start at
// vertex k.
ExactTriangle Turned(const ExactTriangle& t, int k)
{
    const ExactPoint3* v[3] = {&t.V0, &t.V1, &t.V2};
    return ExactTriangle(*v[k], *v[(k + 1) % 3], *v[(k + 2) % 3], t.edgeFlag[k], t.edgeFlag[(k + 1) % 3],
                         t.edgeFlag[(k + 2) % 3]);
}

} // namespace

// For callers that keep no circles: works out one per group from its first triangle, which stands
// for the whole group, and drops the updated list at the end.
void InsertFacetVertex(ExactTriangleArray& triangles, KVS::DynArray<KVS::IntPair>& groups, ExactEdgeArray& cavity,
                       const ExactPoint3& p)
{
    KVS::OwnedArray<CircumsphereTerms> terms;
    for (const KVS::IntPair& range : groups) {
        if (range.first < 0 || range.first >= range.second || range.second > triangles.count)
            throw KVS::ERange();
        KVS::Append(terms, ExactTriangle::Circumsphere(triangles.items[range.first].Vertices()));
    }
    InsertFacetVertex(triangles, groups, terms, cavity, p);
}

// Removes each group whose circle holds p and joins the boundary of the hole to p. One test
// settles a whole group because its triangles share their circle. The cavity must come in empty,
// since whatever it holds would be taken as boundary, and it is empty again on return.
void InsertFacetVertex(ExactTriangleArray& triangles, KVS::DynArray<KVS::IntPair>& groups,
                       KVS::DynArray<CircumsphereTerms>& terms, ExactEdgeArray& cavity, const ExactPoint3& p)
{
    if (terms.count != groups.count)
        throw KVS::ERange();
    // Runs backwards so that removing group g shifts only groups that have already been tested.
    for (int32_t g = groups.count - 1; g >= 0; --g) {
        const KVS::IntPair range = groups.items[g];
        if (range.first < 0 || range.first >= range.second || range.second > triangles.count)
            throw KVS::ERange();
        if (!ExactTriangle::InsideCircumsphere(triangles.items[range.first].Vertices(), terms.items[g], p))
            continue;
        for (int32_t t = range.first; t < range.second; ++t) {
            const ExactTriangle tri = triangles.items[t];
            ToggleInto(cavity, tri.V0, tri.V1);
            ToggleInto(cavity, tri.V1, tri.V2);
            ToggleInto(cavity, tri.V2, tri.V0);
        }
        const int32_t size = range.second - range.first;
        EraseTriangles(triangles, range.first, size);
        // Later groups move down by the triangles removed. With groups {0,2}, {2,5}, {5,6},
        // removing the middle one turns the last into {2,3}.
        for (int32_t h = g + 1; h < groups.count; ++h) {
            groups.items[h].first -= size;
            groups.items[h].second -= size;
        }
        KVS::ArrayDetail::Relocate(groups.items + g, groups.items + g + 1, groups.count - g - 1);
        --groups.count;
        // Circles leave together with their groups, so terms.items[i] stays the circle of
        // groups.items[i].
        KVS::ArrayDetail::Relocate(terms.items + g, terms.items + g + 1, terms.count - g - 1);
        --terms.count;
    }
    for (int32_t i = 0; i < cavity.count;) {
        // An edge in line with p would give a triangle without area and so without a circle. This
        // happens when p falls on a hull edge: the fan triangles beside it then supply the two
        // halves of that edge.
        if (ExactEdge::LineContains(cavity.items[i], p))
            cavity.Erase(i);
        else
            ++i;
    }
    // The circle of every fan triangle, computed once and swapped along with
    // its edge.
    KVS::OwnedArray<CircumsphereTerms> fan;
    // Filled only after the edges in line with p are gone, so that fan.items[i] belongs to
    // cavity.items[i].
    for (const ExactEdge& e : cavity)
        KVS::Append(fan, ExactTriangle::Circumsphere(PlainExactTriangle{e.start, e.end, p}));
    for (int32_t k = 0; k < cavity.count;) {
        int32_t end = k + 1;
        // Gathers the edges whose fan triangles share the circumcentre of edge k into k … end - 1.
        // Edge k itself never moves, as end starts past it.
        for (int32_t j = k + 1; j < cavity.count; ++j) {
            if (ExactTriangle::SameCircumcentre(fan.items[k], fan.items[j])) {
                cavity.Swap(end, j);
                std::swap(fan.items[end], fan.items[j]);
                ++end;
            }
        }
        for (int32_t j = k; j < end; ++j)
            triangles.AppendBuilt(cavity.items[j], p);
        // The run was just appended, so it is the tail of the list: 10 triangles plus a run of 2
        // give the group {10,12}.
        KVS::Append(groups, KVS::IntPair{triangles.count - (end - k), triangles.count});
        KVS::Append(terms, fan.items[k]);
        k = end;
    }
    cavity.count = 0;
}

// Walks along the loop edge from triangle to triangle, removing each one and toggling its edges
// into the cavity until the edge ends at a far vertex. The caller passes the triangle at index
// turned so that V0 is the loop edge's start and V1 → V2 is the side it crosses.
void CollectCrossedTriangles(ExactTriangleArray& triangles, FlaggedExactEdgeArray& cavity,
                             const KVS::DynArray<FacetLoop>& loops, int32_t loop, int32_t edge, int32_t index,
                             const ExactTriangle& rotated)
{
    if (loop < 0 || loop >= loops.count || edge < 0 || edge >= loops.items[loop].count)
        throw KVS::ERange();
    const ExactEdge E = loops.items[loop].items[edge].Edge();
    ExactTriangle t = rotated;
    // Every step removes one triangle, so the walk ends.
    for (;;) {
        triangles.Erase(index);
        ToggleTriangle(cavity, t);
        const ExactEdge crossed{t.V1, t.V2};
        // Searched after the erase above, so the index found fits the shortened list.
        const int32_t next = FindReverseEdgeTriangle(triangles, crossed);
        if (next == INT32_MAX)
            throw KVS::EInternal();
        // (X, V2, V1): X is the far vertex.
        const ExactTriangle nb = ExactTriangle::RotateToEdge(triangles.items[next], crossed);
        // Whichever side of X the edge leaves by, the neighbour is turned so that this side
        // becomes V1 → V2, as the next round expects.
        if (TestEdgePairExact(E, ExactEdge{nb.V0, nb.V1})) {
            t = Turned(nb, 2);  // (V1, X, V2)
        } else if (TestEdgePairExact(E, ExactEdge{nb.V2, nb.V0})) {
            t = Turned(nb, 1);  // (V2, V1, X)
        } else {
            // The edge leaves by neither side, so it ends at X and this is the last triangle to
            // clear.
            triangles.Erase(next);
            ToggleTriangle(cavity, nb);
            return;
        }
        index = next;
    }
}

// Reorders the cavity boundary into two chains: edges 0 … w lead from e.start to e.end, and edges
// w + 1 … count - 1 lead back. With counter-clockwise triangles the first chain lies to the right
// of e and the second to its left.
int32_t OrderRecoveryCavity(FlaggedExactEdgeArray& cavity, const FlaggedExactEdge& e)
{
    int32_t first = -1;
    for (int32_t i = 0; i < cavity.count && first < 0; ++i) {
        if (ExactPoint3::Equals(cavity.items[i].start, e.start))
            first = i;
    }
    if (first < 0)
        throw KVS::EInternal();
    cavity.Swap(0, first);
    // Chains each edge on to the one that starts where it ends, until target.
    const auto chainTo = [&cavity](int32_t l, const ExactPoint3& target) {
        while (!ExactPoint3::Equals(cavity.items[l].end, target)) {
            int32_t found = -1;
            for (int32_t j = l + 1; j < cavity.count && found < 0; ++j) {
                if (ExactPoint3::Equals(cavity.items[j].start, cavity.items[l].end))
                    found = j;
            }
            // A break before the target means that the boundary is not closed.
            if (found < 0)
                throw KVS::EInternal();
            cavity.Swap(l + 1, found);
            ++l;
        }
        return l;
    };
    const int32_t w = chainTo(0, e.end);
    if (w + 1 < cavity.count) {
        int32_t start = -1;
        for (int32_t j = w + 1; j < cavity.count && start < 0; ++j) {
            if (ExactPoint3::Equals(cavity.items[j].start, e.end))
                start = j;
        }
        if (start < 0)
            throw KVS::EInternal();
        cavity.Swap(w + 1, start);
        // The way back must use up every remaining edge. A leftover would mean that the boundary
        // is more than one simple ring.
        if (chainTo(w + 1, e.start) != cavity.count - 1)
            throw KVS::EInternal();
    }
    return w;
}

namespace {

// |(T - S) × (Q - S)|² over W(Q)², as a pair to cross-multiply: the squared
// cross product (scaled by W_S⁴·W_T²·W_Q², the same for every Q but W_Q) and
// W_Q².
struct LineDistance {
    FineInt<52> cross2;
    FineInt<12> w2;
};

LineDistance DistanceFromLine(const ExactPoint3& S, const ExactPoint3& T, const ExactPoint3& Q)
{
    FineVec3<26> c;
    ScaledDifference(T, S).Cross(c, ScaledDifference(Q, S));
    return LineDistance{NormSquared(c), FineProduct(Q.W, Q.W)};
}

bool Nearer(const LineDistance& a, const LineDistance& b)
{
    // Compares a.cross2 / a.w2 with b.cross2 / b.w2 without dividing: for 12/4 and 10/2 it tests
    // 12·2 < 10·4, that is 3 < 5. Both must be measured from the same S and T.
    return FineLess(FineProduct(a.cross2, b.w2), FineProduct(b.cross2, a.w2));
}

} // namespace

// Fills the polygon made of chain edges lo … hi and the closing edge from the last end back to the
// first start, which gets flag f. A chain of m edges gives m - 1 triangles. An explicit stack
// replaces recursion, so a long chain cannot exhaust the call stack.
void TriangulateCavityChain(ExactTriangleArray& triangles, const FlaggedExactEdgeArray& chain, int32_t lo, int32_t hi,
                            uint8_t f)
{
    if (lo >= hi)
        return;
    if (lo < 0 || hi >= chain.count)
        throw KVS::ERange();
    // Checked before anything is appended, so a broken chain leaves the triangles as they were.
    for (int32_t k = lo; k < hi; ++k) {
        if (!ExactPoint3::Equals(chain.items[k].end, chain.items[k + 1].start))
            throw KVS::EInternal();
    }
    struct Span {
        int32_t lo;
        int32_t hi;
        uint8_t f;
    };
    KVS::OwnedArray<Span> stack;
    KVS::Append(stack, Span{lo, hi, f});
    while (stack.count > 0) {
        const Span s = stack.items[--stack.count];
        // A span of one edge is already a side of the triangle that split it off.
        if (s.lo >= s.hi)
            continue;
        const FlaggedExactEdge& first = chain.items[s.lo];
        const FlaggedExactEdge& last = chain.items[s.hi];
        if (s.hi == s.lo + 1) {
            triangles.AppendBuilt(first.start, first.end, last.end, first.flag, last.flag, s.f);
            continue;
        }
        int32_t apex = s.lo;
        LineDistance best = DistanceFromLine(first.start, last.end, chain.items[s.lo].end);
        // Takes the vertex nearest the closing edge's line as apex. A chain vertex inside the new
        // triangle would be nearer still, so there is none. On a tie the earlier vertex stays.
        for (int32_t k = s.lo + 1; k < s.hi; ++k) {
            const LineDistance d = DistanceFromLine(first.start, last.end, chain.items[k].end);
            if (Nearer(d, best)) {
                best = d;
                apex = k;
            }
        }
        // A side is a chain edge only when the apex is next to that end; otherwise it is a new
        // inner edge with flag 0. For edges 0 … 3 with apex 1, both sides are new, and spans 0 … 1
        // and 2 … 3 give one triangle each, three in all.
        triangles.AppendBuilt(first.start, chain.items[apex].end, last.end, apex == s.lo ? first.flag : 0,
                              s.hi == apex + 1 ? last.flag : 0, s.f);
        // lo … apex first, as a recursion would.
        KVS::Append(stack, Span{apex + 1, s.hi, 0});
        KVS::Append(stack, Span{s.lo, apex, 0});
    }
}

} // namespace KVG

namespace KVG {

namespace {

// Erase closes the gap and keeps the order, because the hull is read as a cycle and a break is
// found by comparing neighbours.
struct HullEdges : KVS::OwnedArray<IntHullEdge> {
    void Erase(int32_t i)
    {
        KVS::ArrayDetail::Relocate(items + i, items + i + 1, count - i - 1);
        --count;
    }
};

// The convex hull of the facet's vertices in its plane, as a cycle of edges
// counter-clockwise about n: points inside or on the hull change nothing.
void BuildFacetHull(HullEdges& hull, const KVS::ArraySlice<const IntTriangle3>& facet, const IntNormal3& n)
{
    // The caller makes sure that the facet is not empty and takes n from this first triangle, so
    // these three edges run counter-clockwise about n.
    const IntTriangle3& first = facet.items[facet.begin];
    KVS::Append(hull, IntHullEdge{first.A, first.B});
    KVS::Append(hull, IntHullEdge{first.B, first.C});
    KVS::Append(hull, IntHullEdge{first.C, first.A});
    for (int32_t t = facet.begin + 1; t < facet.end; ++t) {
        const IntTriangle3& tri = facet.items[t];
        for (const IntPoint3& p : {tri.A, tri.B, tri.C}) {
            bool removed = false;
            for (int32_t i = 0; i < hull.count;) {
                if (EdgeVisibleFromPoint(n, hull.items[i], p)) {
                    hull.Erase(i);
                    removed = true;
                } else {
                    ++i;
                }
            }
            if (!removed)
                continue;
            // A point off the facet's plane can see every edge.
            if (hull.count == 0)
                throw KVS::EInternal();
            // If the ends of the array still meet, the gap is inside it. From AB, BC, CA a point p
            // that sees BC leaves AB, CA and gives AB, Bp, pC, CA. If p sees CA instead, AB, BC
            // remain and Cp, pA go at the end.
            if (hull.items[0].from == hull.items[hull.count - 1].to) {
                for (int32_t i = 1; i < hull.count; ++i) {
                    if (!(hull.items[i - 1].to == hull.items[i].from)) {
                        const IntPoint3 before = hull.items[i - 1].to, after = hull.items[i].from;
                        KVS::InsertAt(hull, i, IntHullEdge{before, p});
                        KVS::InsertAt(hull, i + 1, IntHullEdge{p, after});
                        break;
                    }
                }
            } else {
                const IntPoint3 before = hull.items[hull.count - 1].to, after = hull.items[0].from;
                KVS::Append(hull, IntHullEdge{before, p});
                KVS::Append(hull, IntHullEdge{p, after});
            }
        }
    }
}

// An ear is Delaunay when no hull vertex lies strictly inside its circle.
bool IsDelaunayEar(const IntPoint3& a, const IntPoint3& b, const IntPoint3& c,
                   const KVS::DynArray<IntPoint3>& vertices)
{
    // The list holds the ear's own corners too. The strict test lets them pass, along with any
    // other corner on the circle, so a square has an ear at once.
    const IntTriangle3 ear{a, b, c};
    for (const IntPoint3& v : vertices) {
        if (InCircumcircleStrictly(ear, v))
            return false;
    }
    return true;
}

// Cuts a hull of n edges into n - 2 triangles. For a square AB, BC, CD, DA the first step takes
// (D, A, B) and leaves DB, BC, CD; the sweep then takes (D, B, C) and two edges remain.
void ClipHullEars(ExactTriangleArray& triangles, HullEdges& hull)
{
    KVS::OwnedArray<IntPoint3> vertices;
    // Copied before clipping, since an ear must also be Delaunay against corners that have already
    // been cut off.
    for (const IntHullEdge& e : hull)
        KVS::Append(vertices, e.from);
    const auto take = [&triangles](const IntPoint3& a, const IntPoint3& b, const IntPoint3& c) {
        triangles.AppendBuilt(ToExactPoint3(a), ToExactPoint3(b), ToExactPoint3(c));
    };
    while (hull.count > 2) {
        const int32_t before = hull.count;
        {
            // The corner between the last and the first edge is tried on its own, because the
            // sweep below pairs only array neighbours.
            const IntHullEdge& last = hull.items[hull.count - 1];
            const IntHullEdge& first = hull.items[0];
            if (IsDelaunayEar(last.from, first.from, first.to, vertices)) {
                take(last.from, first.from, first.to);
                hull.items[0].from = last.from;
                --hull.count;
            }
        }
        for (int32_t i = 1; i < hull.count && hull.count >= 3;) {
            const IntHullEdge& prev = hull.items[i - 1];
            const IntHullEdge& cur = hull.items[i];
            if (IsDelaunayEar(prev.from, cur.from, cur.to, vertices)) {
                take(prev.from, cur.from, cur.to);
                // The previous edge now spans the ear. The erase brings the next edge to i, so i
                // stays.
                hull.items[i - 1].to = cur.to;
                hull.Erase(i);
            } else {
                ++i;
            }
        }
        // Only a degenerate polygon keeps every ear.
        if (hull.count == before)
            throw KVS::EInternal();
    }
}

// Runs of one circumcentre, each seeded by the first triangle not yet taken,
// with the circle of each run.
void GroupCoCircular(ExactTriangleArray& triangles, KVS::DynArray<KVS::IntPair>& groups,
                     KVS::DynArray<CircumsphereTerms>& terms)
{
    for (int32_t seed = 0; seed < triangles.count;) {
        const CircumsphereTerms circle = ExactTriangle::Circumsphere(triangles.items[seed].Vertices());
        int32_t end = seed + 1;
        for (int32_t t = seed + 1; t < triangles.count; ++t) {
            // Matches are swapped up behind the seed, which itself never moves, so every group is
            // one unbroken range. The two triangles of a square become the group {0,2}.
            if (ExactTriangle::SameCircumcentre(circle, ExactTriangle::Circumsphere(triangles.items[t].Vertices())))
                std::swap(triangles.items[end++], triangles.items[t]);
        }
        KVS::Append(groups, KVS::IntPair{seed, end});
        KVS::Append(terms, circle);
        seed = end;
    }
}

// The triangle turned so that vertex k comes first, flags with it.
ExactTriangle TurnedTo(const ExactTriangle& t, int k)
{
    const ExactPoint3* v[3] = {&t.V0, &t.V1, &t.V2};
    return ExactTriangle(*v[k], *v[(k + 1) % 3], *v[(k + 2) % 3], t.edgeFlag[k], t.edgeFlag[(k + 1) % 3],
                         t.edgeFlag[(k + 2) % 3]);
}

} // namespace

// Looks at the triangles around E.start. One that already holds E in its own direction just
// receives the flag; one whose far side E crosses starts the walk that clears the way. The cavity
// must be empty on entry, and both ends of E should already be vertices.
void RecoverLoopEdge(ExactTriangleArray& triangles, FlaggedExactEdgeArray& cavity,
                     const KVS::DynArray<FacetLoop>& loops, int32_t loop, int32_t edge)
{
    const FlaggedExactEdge& E = loops.items[loop].items[edge];
    for (int32_t t = 0; t < triangles.count; ++t) {
        const ExactTriangle& tri = triangles.items[t];
        int k = -1;
        if (ExactPoint3::Equals(tri.V0, E.start))
            k = 0;
        else if (ExactPoint3::Equals(tri.V1, E.start))
            k = 1;
        else if (ExactPoint3::Equals(tri.V2, E.start))
            k = 2;
        if (k < 0)
            continue;
        // A copy, because the walk erases the triangle at t.
        ExactTriangle r = TurnedTo(tri, k);
        if (ExactPoint3::Equals(r.V1, E.end)) {
            r.edgeFlag[0] = E.flag;
            triangles.items[t] = r;
            return;
        }
        if (TestEdgePairExact(E.Edge(), ExactEdge{r.V1, r.V2})) {
            CollectCrossedTriangles(triangles, cavity, loops, loop, edge, t, r);
            break;
        }
    }
    if (cavity.count == 0)
        return;
    const int32_t w = OrderRecoveryCavity(cavity, E);
    // The first chain closes with the edge from E.end to E.start, the reverse of E, which gets
    // flag 0. The second closes with E itself and so carries E.flag. Flags on the boundary edges
    // survive in both, including those set by earlier recoveries.
    TriangulateCavityChain(triangles, cavity, 0, w, 0);
    TriangulateCavityChain(triangles, cavity, w + 1, cavity.count - 1, E.flag);
    cavity.count = 0;
}

KVS::Array<ExactTriangle>& RetriangulateFacet(KVS::Array<ExactTriangle>& result,
                                              const KVS::ArraySlice<const IntTriangle3>& facet,
                                              const KVS::DynArray<FacetLoop>& loops, KVS::IntPair loopRange)
{
    // Cleared first and filled only at the end, so an error on the way leaves an empty result.
    KVS::DynArrayClear(result);
    if (loopRange.first < 0 || loopRange.first > loopRange.second || loopRange.second > loops.count)
        throw KVS::ERange();
    if (facet.begin < 0 || facet.begin > facet.end)
        throw KVS::ERange();
    // An empty facet is fine without loops and gives no triangles, but loops need a facet to lie
    // in.
    if (facet.begin == facet.end) {
        if (loopRange.first != loopRange.second)
            throw KVS::EInternal();
        return result;
    }
    const IntNormal3 n = facet.items[facet.begin].Normal();
    if (n.nx == 0 && n.ny == 0 && n.nz == 0)
        throw KVS::EInternal();
    HullEdges hull;
    KVS::OwnedArrayOf<ExactTriangleArray> triangles;
    KVS::OwnedArray<KVS::IntPair> groups;
    KVS::OwnedArray<CircumsphereTerms> terms;
    KVS::OwnedArrayOf<ExactEdgeArray> insertion;
    KVS::OwnedArrayOf<FlaggedExactEdgeArray> recovery;
    BuildFacetHull(hull, facet, n);
    ClipHullEars(triangles, hull);
    GroupCoCircular(triangles, groups, terms);
    for (int32_t l = loopRange.first; l < loopRange.second; ++l) {
        // Inserting the starts is enough, since in a closed loop every edge's end is the start of
        // the next.
        for (const FlaggedExactEdge& e : loops.items[l])
            InsertFacetVertex(triangles, groups, terms, insertion, e.start);
    }
    // A second pass, because an edge may need vertices from any loop. From here on groups and
    // terms no longer describe the triangles, so no vertex can be inserted.
    for (int32_t l = loopRange.first; l < loopRange.second; ++l) {
        for (int32_t e = 0; e < loops.items[l].count; ++e)
            RecoverLoopEdge(triangles, recovery, loops, l, e);
    }
    KVS::AssignCopy(result, triangles.count, triangles.items);
    return result;
}

} // namespace KVG
