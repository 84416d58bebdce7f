// The steps shared by the exact and the integer triangulations, written once
// over a traits class that supplies the point type, the working triangle and
// edge records and the exact predicates:
//
//   Equal(p, q)                  the same point
//   InCircleOrOn(v, q)           q inside or on the circle through v[0..2]
//   SameCircle(v, u)             the triangles v and u share their circle
//   Collinear(a, b, p)           cross(b - a, p - a) = 0
//   Crosses(a, b, q0, q1)        a -> b meets q0 -> q1 strictly inside it
//   Nearer(a, b, c, k)           c lies strictly nearer the line ab than k
//
// Triangles have V[3] and, when they carry edge flags, f[3] (edge k runs from
// V[k] to V[k + 1 mod 3]). Every loop is iterative: the input size never
// decides the depth of the call stack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/Array.h"
#include "engine/exact/ExactContainers.h"

namespace KVG::TriangulationCore {

template <class T>
concept Flagged = requires(T t) { t.f[0]; };

// new V[j] = old V[(j + r) mod 3], the flags moving with their edges.
template <class Tri>
void Rotate(Tri& t, int r)
{
    if (r == 0)
        return;
    const Tri old = t;
    for (int j = 0; j < 3; ++j) {
        t.V[j] = old.V[(j + r) % 3];
        if constexpr (Flagged<Tri>)
            t.f[j] = old.f[(j + r) % 3];
    }
}

template <class Tri, class P>
Tri Make(const P& a, const P& b, const P& c)
{
    Tri t;
    t.V[0] = a;
    t.V[1] = b;
    t.V[2] = c;
    if constexpr (Flagged<Tri>)
        t.f[0] = t.f[1] = t.f[2] = 0;
    return t;
}

template <class T>
void RemoveRange(KVS::DynArray<T>& a, int32_t begin, int32_t end)
{
    if (begin < 0 || end > a.count || begin > end)
        throw KVS::ERange();
    std::memmove(static_cast<void*>(a.items + begin), static_cast<const void*>(a.items + end),
                 size_t(a.count - end) * sizeof(T));
    a.count -= end - begin;
}

template <class T>
void SwapItems(KVS::DynArray<T>& a, int32_t i, int32_t j)
{
    if (i == j)
        return;
    const T t = a.items[i];
    a.items[i] = a.items[j];
    a.items[j] = t;
}

// Moves element j to position i (i <= j), shifting i .. j - 1 up by one.
template <class T>
void MoveItem(KVS::DynArray<T>& a, int32_t i, int32_t j)
{
    if (i == j)
        return;
    const T t = a.items[j];
    std::memmove(static_cast<void*>(a.items + i + 1), static_cast<const void*>(a.items + i), size_t(j - i) * sizeof(T));
    a.items[i] = t;
}

template <class Traits>
struct Core {
    using P = typename Traits::Point;
    using Tri = typename Traits::Triangle;
    using Edge = typename Traits::Edge;

    static void AddOrCancel(KVS::DynArray<Edge>& list, const P& a, const P& b)
    {
        for (int32_t i = list.count; i > 0; --i) {
            const Edge& e = list.items[i - 1];
            if (Traits::Equal(e.p0, b) && Traits::Equal(e.p1, a)) {
                RemoveRange(list, i - 1, i);
                return;
            }
        }
        Edge e;
        e.p0 = a;
        e.p1 = b;
        KVS::Append(list, e);
    }

    // The first triangle with the directed edge a -> b, and that edge's
    // position k (V[k] -> V[k + 1]); false when there is none.
    static bool FindEdge(const KVS::DynArray<Tri>& tris, const P& a, const P& b, int32_t& index, int& k)
    {
        for (int32_t i = 0; i < tris.count; ++i) {
            const Tri& t = tris.items[i];
            for (int e = 0; e < 3; ++e) {
                if (Traits::Equal(t.V[e], a) && Traits::Equal(t.V[(e + 1) % 3], b)) {
                    index = i;
                    k = e;
                    return true;
                }
            }
        }
        return false;
    }

    // Edge k of t becomes its edge 1 (V[1] -> V[2]).
    static void RotateEdgeToOne(Tri& t, int k) { Rotate(t, (k + 2) % 3); }

    // Groups runs of triangles with one circle: every later triangle sharing
    // the circle of the run's first is exchanged into the place right after
    // the run.
    static void GroupAll(KVS::DynArray<Tri>& tris, KVS::DynArray<TriangleGroup>& groups)
    {
        int32_t l = 0;
        while (l < tris.count) {
            int32_t last = l;
            for (int32_t j = l + 1; j < tris.count; ++j) {
                if (Traits::SameCircle(tris.items[l].V, tris.items[j].V)) {
                    SwapItems(tris, last + 1, j);
                    ++last;
                }
            }
            KVS::Append(groups, TriangleGroup{l, last + 1});
            l = last + 1;
        }
    }

    // Delaunay insertion of p into the grouped triangulation.
    static void InsertPoint(KVS::DynArray<TriangleGroup>& groups, KVS::DynArray<Tri>& tris,
                            KVS::DynArray<Edge>& cavity, const P& p)
    {
        for (int32_t g = groups.count - 1; g >= 0; --g) {
            const TriangleGroup group = groups.items[g];
            if (group.begin < 0 || group.end > tris.count || group.begin >= group.end)
                throw KVS::ERange();
            if (!Traits::InCircleOrOn(tris.items[group.begin].V, p))
                continue;
            for (int32_t t = group.begin; t < group.end; ++t) {
                const Tri tri = tris.items[t];
                AddOrCancel(cavity, tri.V[0], tri.V[1]);
                AddOrCancel(cavity, tri.V[1], tri.V[2]);
                AddOrCancel(cavity, tri.V[2], tri.V[0]);
            }
            const int32_t size = group.end - group.begin;
            RemoveRange(tris, group.begin, group.end);
            for (int32_t h = g + 1; h < groups.count; ++h) {
                groups.items[h].begin -= size;
                groups.items[h].end -= size;
            }
            RemoveRange(groups, g, g + 1);
        }

        // A side in line with p would give a triangle of no area.
        int32_t kept = 0;
        for (int32_t i = 0; i < cavity.count; ++i) {
            if (!Traits::Collinear(cavity.items[i].p0, cavity.items[i].p1, p))
                cavity.items[kept++] = cavity.items[i];
        }
        cavity.count = kept;

        int32_t i = 0;
        while (i < cavity.count) {
            const Tri first = Make<Tri>(cavity.items[i].p0, cavity.items[i].p1, p);
            int32_t last = i;
            for (int32_t j = i + 1; j < cavity.count; ++j) {
                const Tri t = Make<Tri>(cavity.items[j].p0, cavity.items[j].p1, p);
                if (Traits::SameCircle(first.V, t.V)) {
                    MoveItem(cavity, last + 1, j);
                    ++last;
                }
            }
            const int32_t begin = tris.count;
            for (int32_t j = i; j <= last; ++j)
                KVS::Append(tris, Make<Tri>(cavity.items[j].p0, cavity.items[j].p1, p));
            KVS::Append(groups, TriangleGroup{begin, tris.count});
            i = last + 1;
        }
        cavity.count = 0;
    }

    // Removes the triangles that a -> b crosses, starting with the triangle at
    // index whose vertices, in the order t, put the crossed side at
    // (t[1], t[2]); their sides are toggled into boundary.
    static void CarveAlong(KVS::DynArray<Tri>& tris, KVS::DynArray<Edge>& boundary, KVS::DynArray<Tri>& removed,
                           const P& a, const P& b, int32_t index, const P (&start)[3])
    {
        P t[3] = {start[0], start[1], start[2]};
        for (;;) {
            RemoveRange(tris, index, index + 1);
            KVS::Append(removed, Make<Tri>(t[0], t[1], t[2]));
            AddOrCancel(boundary, t[0], t[1]);
            AddOrCancel(boundary, t[1], t[2]);
            AddOrCancel(boundary, t[2], t[0]);

            int32_t n;
            int k;
            if (!FindEdge(tris, t[2], t[1], n, k))
                throw KVS::EInternal();
            Tri neighbour = tris.items[n];
            RotateEdgeToOne(neighbour, k);
            const P o = neighbour.V[0];
            if (Traits::Crosses(a, b, o, t[2])) {
                const P next[3] = {t[1], o, t[2]};
                std::copy(next, next + 3, t);
            } else if (Traits::Crosses(a, b, t[1], o)) {
                const P next[3] = {t[2], t[1], o};
                std::copy(next, next + 3, t);
            } else {
                // The walk can only stop at the edge's own end point.
                if (!Traits::Equal(o, b))
                    throw KVS::EInternal();
                RemoveRange(tris, n, n + 1);
                KVS::Append(removed, Make<Tri>(o, t[2], t[1]));
                AddOrCancel(boundary, o, t[2]);
                AddOrCancel(boundary, t[2], t[1]);
                AddOrCancel(boundary, t[1], o);
                return;
            }
            index = n;
        }
    }

    // Fills the polygon chain[first .. last] closed by the side from the
    // chain's end back to its start; new triangles go to out. The order of
    // the appended triangles is that of the natural recursion (the triangle,
    // then its first side, then its second).
    static void FillPocket(const KVS::DynArray<Edge>& chain, int32_t first, int32_t last, KVS::DynArray<Tri>& out)
    {
        KVS::DynArray<KVS::IntPair> stack;
        struct Release {
            KVS::DynArray<KVS::IntPair>& s;
            ~Release() { KVS::DynArrayFree(s); }
        } release{stack};
        KVS::Append(stack, KVS::IntPair{first, last});
        while (stack.count > 0) {
            const KVS::IntPair range = stack.items[--stack.count];
            const int32_t i = range.first, j = range.second;
            if (i >= j)
                continue;
            const P a = chain.items[i].p0;
            const P b = chain.items[j].p1;
            int32_t best = i;
            for (int32_t m = i + 1; m < j; ++m) {
                if (Traits::Nearer(a, b, chain.items[m].p1, chain.items[best].p1))
                    best = m;
            }
            KVS::Append(out, Make<Tri>(a, chain.items[best].p1, b));
            KVS::Append(stack, KVS::IntPair{best + 1, j});
            KVS::Append(stack, KVS::IntPair{i, best});
        }
    }

    // Orders the cavity outline into the chain from a to b, positions
    // 0 .. k, followed by the chain from b back to a; returns k.
    static int32_t ChainCavity(KVS::DynArray<Edge>& cavity, const P& a, const P& b)
    {
        int32_t start = -1;
        for (int32_t i = 0; i < cavity.count && start < 0; ++i) {
            if (Traits::Equal(cavity.items[i].p0, a))
                start = i;
        }
        if (start < 0)
            throw KVS::EInternal();
        SwapItems(cavity, 0, start);
        int32_t pos = 0;
        int32_t k = -1;
        for (;;) {
            const P end = cavity.items[pos].p1;
            if (k < 0 && Traits::Equal(end, b))
                k = pos;
            else if (k >= 0 && Traits::Equal(end, a))
                break;
            int32_t next = -1;
            for (int32_t j = pos + 1; j < cavity.count && next < 0; ++j) {
                if (Traits::Equal(cavity.items[j].p0, end))
                    next = j;
            }
            if (next < 0)
                throw KVS::EInternal();
            SwapItems(cavity, pos + 1, next);
            ++pos;
        }
        // An outline that closes before using every side is not one region.
        if (pos != cavity.count - 1)
            throw KVS::EInternal();
        return k;
    }

    // When a is a corner of t and a -> b crosses the side opposite it: start
    // holds a and that side's ends, in the triangle's turn.
    static bool OppositeSideCrossed(const Tri& t, const P& a, const P& b, P start[3])
    {
        for (int v = 0; v < 3; ++v) {
            if (!Traits::Equal(t.V[v], a))
                continue;
            const P& c1 = t.V[(v + 1) % 3];
            const P& c2 = t.V[(v + 2) % 3];
            if (!Traits::Crosses(a, b, c1, c2))
                return false;
            start[0] = a;
            start[1] = c1;
            start[2] = c2;
            return true;
        }
        return false;
    }

    // Whether the m triangles carved along a segment, with the outline of
    // count sides, make a disc whose every corner lies on the outline: then
    // m = count - 2. A vertex whose every triangle the segment crosses (the
    // segment passes between it and all its neighbours but one) is left
    // inside, and the outline alone would drop it.
    static bool OutlineHoldsEveryCorner(int32_t m, int32_t count) { return m == count - 2; }

    // Whether the outline of the carved triangles comes to one corner twice:
    // the carved triangles around a vertex beside the segment are then two
    // runs with uncarved ones between them, and the outline pinched there is
    // no polygon for the chains to fill (they could close past one of its
    // loops, or fill a loop from the corner back to itself).
    static bool OutlinePassesACornerTwice(const KVS::DynArray<Edge>& outline)
    {
        static_assert(std::is_trivially_copyable_v<P>);
        // Equal points of one kind are equal word for word (exact points are
        // kept in lowest terms).
        std::vector<P> corners(size_t(outline.count));
        for (int32_t i = 0; i < outline.count; ++i)
            corners[size_t(i)] = outline.items[i].p0;
        const auto less = [](const P& a, const P& b) { return std::memcmp(&a, &b, sizeof(P)) < 0; };
        std::sort(corners.begin(), corners.end(), less);
        for (size_t i = 1; i < corners.size(); ++i)
            if (std::memcmp(&corners[i - 1], &corners[i], sizeof(P)) == 0)
                return true;
        return false;
    }

    // Retriangulates the carved triangles region (any orientation, kept) so
    // that a -> b becomes an edge: an edge the segment crosses strictly is
    // replaced by the other diagonal of its two triangles while they make a
    // strictly convex quadrilateral, the first such edge in region order
    // each time. There is always one while the segment is not an edge, and
    // every flip stays inside the region. The region's edges are kept by
    // their end points and the flippable ones in region order, so a flip
    // looks again only at the two triangles it remade and their neighbours:
    // the same flips in the same order as scanning the region for each one.
    //
    // That order can go round in a circle: a flipped edge whose other
    // diagonal the segment crosses too may come first again and be flipped
    // back, for ever. Past more flips than any region needs the rest is
    // flipped in the order the crossed edges come up in a queue, a flipped
    // edge still crossed joining its end, which always ends.
    static void FlipAlong(KVS::DynArray<Tri>& region, const P& a, const P& b)
    {
        static_assert(sizeof(P) % 4 == 0);
        constexpr size_t kWords = sizeof(P) / 4;
        struct EdgeKey {
            uint32_t w[2 * kWords];
            bool operator==(const EdgeKey& o) const { return std::memcmp(w, o.w, sizeof w) == 0; }
        };
        struct EdgeHash {
            size_t operator()(const EdgeKey& k) const
            {
                uint64_t h = 0;
                for (uint32_t v : k.w)
                    h = (h ^ v) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull;
                h ^= h >> 31;
                h *= 0xBF58476D1CE4E5B9ull;
                return size_t(h ^ (h >> 29));
            }
        };
        const auto key = [](const P& q, const P& s) {
            EdgeKey k;
            std::memcpy(k.w, &q, sizeof(P));
            std::memcpy(k.w + kWords, &s, sizeof(P));
            return k;
        };
        // Edge k of triangle i is the side number 3 i + k.
        std::unordered_map<EdgeKey, int32_t, EdgeHash> owner;
        const auto vertex = [&](int32_t side, int shift) -> const P& {
            return region.items[side / 3].V[(side % 3 + shift) % 3];
        };
        const auto enter = [&](int32_t i) {
            for (int k = 0; k < 3; ++k) {
                const auto [it, fresh] = owner.emplace(key(vertex(3 * i + k, 0), vertex(3 * i + k, 1)), 3 * i + k);
                if (!fresh && 3 * i + k < it->second)
                    it->second = 3 * i + k; // the first one in region order
            }
        };
        const auto leave = [&](int32_t i) {
            for (int k = 0; k < 3; ++k) {
                const auto it = owner.find(key(vertex(3 * i + k, 0), vertex(3 * i + k, 1)));
                if (it != owner.end() && it->second == 3 * i + k)
                    owner.erase(it);
            }
        };
        owner.reserve(3 * size_t(region.count));
        for (int32_t i = 0; i < region.count; ++i)
            enter(i);
        std::vector<char> crossed(3 * size_t(region.count), 0);
        size_t crossedCount = 0;
        std::set<int32_t> flippable, orphans; // orphans: crossed sides without a neighbour
        // The side's state from the region as it is now.
        const auto look = [&](int32_t side) {
            flippable.erase(side);
            orphans.erase(side);
            const P& q = vertex(side, 0);
            const P& s = vertex(side, 1);
            const bool c = Traits::Crosses(a, b, q, s);
            crossedCount += size_t(c) - size_t(crossed[size_t(side)]);
            crossed[size_t(side)] = c;
            if (!c)
                return;
            const auto it = owner.find(key(s, q));
            if (it == owner.end()) {
                orphans.insert(side);
                return;
            }
            if (Traits::Crosses(vertex(side, 2), vertex(it->second, 2), q, s))
                flippable.insert(side);
        };
        for (int32_t side = 0; side < 3 * region.count; ++side)
            look(side);
        // Flips side with the side across it; returns the new diagonal's side in the first triangle.
        const auto flip = [&](int32_t side, int32_t other) {
            const int32_t i = side / 3, j = other / 3;
            const P q = vertex(side, 0), s = vertex(side, 1), p = vertex(side, 2), r = vertex(other, 2);
            leave(i);
            leave(j);
            // Around the quadrilateral in the triangles' turn: q, r, s, p.
            region.items[i] = Make<Tri>(q, r, p);
            region.items[j] = Make<Tri>(r, s, p);
            enter(i);
            enter(j);
            for (const int32_t t : {i, j}) {
                for (int k = 0; k < 3; ++k) {
                    look(3 * t + k);
                    const auto it = owner.find(key(vertex(3 * t + k, 1), vertex(3 * t + k, 0)));
                    if (it != owner.end())
                        look(it->second);
                }
            }
            return 3 * i + 1;
        };
        const auto across = [&](int32_t side) { return owner.find(key(vertex(side, 1), vertex(side, 0)))->second; };
        const size_t m = size_t(region.count);
        for (size_t flips = 0; crossedCount > 0; ++flips) {
            if (flippable.empty() || (!orphans.empty() && *orphans.begin() < *flippable.begin()))
                throw KVS::EInternal();
            if (flips > 2 * m * m + 16)
                break;
            const int32_t side = *flippable.begin();
            flip(side, across(side));
        }
        if (crossedCount == 0)
            return;
        // The queue holds the crossed edges by their end points: a flip moves sides about.
        std::vector<std::pair<P, P>> queue;
        for (int32_t side = 0; side < 3 * region.count; ++side)
            if (crossed[size_t(side)] && owner.count(key(vertex(side, 1), vertex(side, 0))) &&
                across(side) > side)
                queue.emplace_back(vertex(side, 0), vertex(side, 1));
        for (size_t next = 0; crossedCount > 0; ++next) {
            if (next == queue.size() || next > 64 * m * m + 64)
                throw KVS::EInternal();
            const auto at = owner.find(key(queue[next].first, queue[next].second));
            if (at == owner.end() || !crossed[size_t(at->second)])
                continue; // flipped away meanwhile
            const int32_t side = at->second;
            if (orphans.count(side))
                throw KVS::EInternal();
            if (!flippable.count(side)) {
                queue.push_back(queue[next]); // not convex now: later
                continue;
            }
            const int32_t made = flip(side, across(side));
            if (crossed[size_t(made)])
                queue.emplace_back(vertex(made, 0), vertex(made, 1));
        }
    }

    // Makes a -> b an edge of the triangulation.
    static void InsertSegment(KVS::DynArray<Tri>& tris, KVS::DynArray<Edge>& cavity, const P& a, const P& b)
    {
        int32_t index = -1;
        P start[3];
        for (int32_t i = 0; i < tris.count && index < 0; ++i)
            if (OppositeSideCrossed(tris.items[i], a, b, start))
                index = i;
        if (index < 0)
            return;  // already an edge
        cavity.count = 0;
        KVS::DynArray<Tri> removed;
        struct Release {
            KVS::DynArray<Tri>& r;
            ~Release() { KVS::DynArrayFree(r); }
        } release{removed};
        CarveAlong(tris, cavity, removed, a, b, index, start);
        if (!OutlineHoldsEveryCorner(removed.count, cavity.count) || OutlinePassesACornerTwice(cavity)) {
            FlipAlong(removed, a, b);
            for (int32_t i = 0; i < removed.count; ++i)
                KVS::Append(tris, removed.items[i]);
        } else if (cavity.count > 0) {
            const int32_t k = ChainCavity(cavity, a, b);
            FillPocket(cavity, 0, k, tris);
            FillPocket(cavity, k + 1, cavity.count - 1, tris);
        }
        cavity.count = 0;
    }
};

} // namespace KVG::TriangulationCore
