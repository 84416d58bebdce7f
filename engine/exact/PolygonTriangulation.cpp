#include "engine/exact/PolygonTriangulation.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <tuple>

#include "base/CheckedArith.h"
#include "engine/exact/ExactKernels.h"
#include "engine/exact/ExactTraits.h"
#include "engine/exact/TriangulationCore.h"

namespace KVG {

namespace {

using TriangulationCore::Make;

// Frees every working list of a call, on return and on every failure.
template <class... Lists>
struct ListsGuard {
    std::tuple<Lists&...> lists;
    explicit ListsGuard(Lists&... l) : lists(l...) {}
    ~ListsGuard()
    {
        std::apply([](auto&... l) { (KVS::DynArrayFree(l), ...); }, lists);
    }
};

int32_t Diff(int32_t a, int32_t b)
{
    int32_t r;
    if (KVS::SubInt32Checked(&r, a, b))
        throw KVS::ERange();
    return r;
}

int64_t Cross(IntPoint2 a, IntPoint2 b)
{
    int64_t r;
    if (KVS::SubInt64Checked(&r, KVS::MulInt32Wide(a.x, b.y), KVS::MulInt32Wide(a.y, b.x)))
        ThrowFineOverflow();
    return r;
}

int64_t Dot(IntPoint2 a, IntPoint2 b)
{
    int64_t r;
    if (KVS::AddInt64Checked(&r, KVS::MulInt32Wide(a.x, b.x), KVS::MulInt32Wide(a.y, b.y)))
        ThrowFineOverflow();
    return r;
}

IntPoint2 Sub(IntPoint2 a, IntPoint2 b)
{
    return IntPoint2{Diff(a.x, b.x), Diff(a.y, b.y)};
}

IntPoint2 Start(const IntSegment2& s)
{
    return IntPoint2{s.x1, s.y1};
}

IntPoint2 End(const IntSegment2& s)
{
    return IntPoint2{s.x2, s.y2};
}

// The segments of a slice, checked: a valid range, and coordinates whose
// differences all fit the 32-bit arithmetic of the kernels.
const IntSegment2* CheckedSegments(const KVS::ArraySlice<IntSegment2>& slice, int32_t& count)
{
    if (slice.begin < 0 || slice.end < slice.begin)
        throw KVS::ERange();
    count = slice.end - slice.begin;
    if (count == 0)
        return nullptr;
    if (!slice.items)
        throw KVS::EInvalidPtr();
    const IntSegment2* s = slice.items + slice.begin;
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    for (int32_t i = 0; i < count; ++i) {
        minX = std::min({minX, int64_t(s[i].x1), int64_t(s[i].x2)});
        maxX = std::max({maxX, int64_t(s[i].x1), int64_t(s[i].x2)});
        minY = std::min({minY, int64_t(s[i].y1), int64_t(s[i].y2)});
        maxY = std::max({maxY, int64_t(s[i].y1), int64_t(s[i].y2)});
    }
    if (maxX - minX > INT32_MAX || maxY - minY > INT32_MAX)
        throw KVS::ERange();
    return s;
}

// A position num / den along a segment, kept with den > 0 in lowest terms so
// that equal values have equal fields.
struct CutParameter {
    int64_t num;
    int64_t den;
};

CutParameter MakeCut(int64_t num, int64_t den)
{
    if (den < 0) {
        if (num == INT64_MIN || den == INT64_MIN)
            ThrowFineOverflow();
        num = -num;
        den = -den;
    }
    if (num == 0)
        return CutParameter{0, 1};
    const uint64_t g = std::gcd(uint64_t(num < 0 ? -num : num), uint64_t(den));
    return CutParameter{num / int64_t(g), den / int64_t(g)};
}

bool CutLess(const CutParameter& a, const CutParameter& b)
{
    return __int128(a.num) * b.den < __int128(b.num) * a.den;
}

bool InClosedUnit(int64_t num, int64_t den)
{
    return den > 0 ? (num >= 0 && num <= den) : (num <= 0 && num >= den);
}

// Step 1 of the exact variant: the pieces of every segment between its first
// and its last meeting point with the others, reverse pairs cancelled.
void CutSegments(const IntSegment2* s, int32_t count, ExactSegmentArray& pieces)
{
    KVS::DynArray<CutParameter> cuts;
    KVS::DynArray<RationalPoint2> points;
    ListsGuard guard(cuts, points);
    for (int32_t n = 0; n < count; ++n) {
        const IntPoint2 p = Start(s[n]);
        const IntPoint2 d = Sub(End(s[n]), p);
        if (d.x == 0 && d.y == 0)
            continue;
        cuts.count = 0;
        for (int32_t l = 0; l < count; ++l) {
            if (l == n)
                continue;
            const IntPoint2 e = Sub(End(s[l]), Start(s[l]));
            if (e.x == 0 && e.y == 0)
                continue;
            const IntPoint2 a = Sub(Start(s[l]), p);
            const IntPoint2 b = Sub(End(s[l]), p);
            const int64_t D = Cross(d, e);
            if (D != 0) {
                const int64_t T = Cross(a, e);
                const int64_t U = Cross(a, d);
                if (InClosedUnit(T, D) && InClosedUnit(U, D))
                    KVS::Append(cuts, MakeCut(T, D));
            } else {
                const int64_t len = Dot(d, d);
                for (IntPoint2 q : {a, b}) {
                    if (Cross(d, q) != 0)
                        continue;
                    const int64_t t = Dot(d, q);
                    if (t >= 0 && t <= len)
                        KVS::Append(cuts, MakeCut(t, len));
                }
            }
        }
        std::sort(cuts.items, cuts.items + cuts.count, CutLess);
        int32_t distinct = 0;
        for (int32_t i = 0; i < cuts.count; ++i) {
            if (distinct == 0 || cuts.items[distinct - 1].num != cuts.items[i].num ||
                cuts.items[distinct - 1].den != cuts.items[i].den)
                cuts.items[distinct++] = cuts.items[i];
        }
        if (distinct < 2)
            continue;
        points.count = 0;
        for (int32_t k = 0; k < distinct; ++k) {
            const CutParameter& t = cuts.items[k];
            Fine96 x, y, dx, dy;
            KVS::MulInt64ByInt32Wide(x.h, t.den, p.x);
            KVS::MulInt64ByInt32Wide(y.h, t.den, p.y);
            KVS::MulInt64ByInt32Wide(dx.h, t.num, d.x);
            KVS::MulInt64ByInt32Wide(dy.h, t.num, d.y);
            RationalPoint2 r{FineSum(x, dx), FineSum(y, dy), Fine64::FromInt64(t.den)};
            r.Reduce();
            KVS::Append(points, r);
        }
        for (int32_t k = 0; k + 1 < points.count; ++k)
            pieces.AddOrCancel(ExactSegment2{points.items[k], points.items[k + 1]});
    }
}

// Step 3: the ear rule on the hull polygon. An ear is cut when no hull
// vertex lies strictly inside its circumcircle.
template <class Tri, class ToPoint>
void TriangulateHull(KVS::DynArray<IntSegment2>& hull, KVS::DynArray<Tri>& tris, ToPoint toPoint)
{
    if (hull.count < 3)
        return;
    KVS::DynArray<IntPoint2> vertices;
    ListsGuard guard(vertices);
    for (int32_t i = 0; i < hull.count; ++i)
        KVS::Append(vertices, Start(hull.items[i]));

    const auto emptyCircle = [&](IntPoint2 a, IntPoint2 b, IntPoint2 c) {
        const IntTriangle2 t{a, b, c};
        const IntCircleTerms terms = t.CircleTerms();
        for (int32_t i = 0; i < vertices.count; ++i) {
            if (t.CirclePower(terms, vertices.items[i]).IsNegative())
                return false;
        }
        return true;
    };
    const auto cut = [&](IntPoint2 a, IntPoint2 b, IntPoint2 c) {
        KVS::Append(tris, Make<Tri>(toPoint(a), toPoint(b), toPoint(c)));
    };

    while (hull.count > 2) {
        bool progress = false;
        int32_t n = hull.count;
        const IntPoint2 a = Start(hull.items[n - 1]), b = Start(hull.items[0]), c = End(hull.items[0]);
        if (emptyCircle(a, b, c)) {
            cut(a, b, c);
            hull.items[0].x1 = a.x;
            hull.items[0].y1 = a.y;
            TriangulationCore::RemoveRange(hull, n - 1, n);
            progress = true;
        }
        for (int32_t j = 1; j < hull.count;) {
            if (hull.count < 3)
                break;
            const IntPoint2 p = Start(hull.items[j - 1]), q = Start(hull.items[j]), r = End(hull.items[j]);
            if (!emptyCircle(p, q, r)) {
                ++j;
                continue;
            }
            cut(p, q, r);
            hull.items[j - 1].x2 = r.x;
            hull.items[j - 1].y2 = r.y;
            TriangulationCore::RemoveRange(hull, j, j + 1);
            progress = true;
        }
        // A convex polygon always has an ear with an empty circle.
        if (!progress)
            throw KVS::EInternal();
    }
}

// Steps 5 to 9, shared by both variants: vertex insertion, segment
// insertion, edge flags, inside marking. Returns the inside triangles'
// indices in array order.
template <class Traits>
void BuildAndMark(KVS::DynArray<typename Traits::Triangle>& tris, const KVS::DynArray<typename Traits::Edge>& pieces,
                  KVS::DynArray<int32_t>& inside)
{
    using Core = TriangulationCore::Core<Traits>;
    using Edge = typename Traits::Edge;

    KVS::DynArray<TriangleGroup> groups;
    KVS::DynArray<Edge> cavity;
    KVS::DynArray<int32_t> neighbours;
    KVS::DynArray<int32_t> marks;
    KVS::DynArray<int32_t> stack;
    ListsGuard guard(groups, cavity, neighbours, marks, stack);

    Core::GroupAll(tris, groups);
    for (int32_t i = 0; i < pieces.count; ++i) {
        Core::InsertPoint(groups, tris, cavity, pieces.items[i].p0);
        Core::InsertPoint(groups, tris, cavity, pieces.items[i].p1);
    }
    for (int32_t i = 0; i < pieces.count; ++i)
        Core::InsertSegment(tris, cavity, pieces.items[i].p0, pieces.items[i].p1);

    // A triangle bordering a piece gets it as its edge 1 (V1 -> V2), flagged.
    for (int32_t i = 0; i < pieces.count; ++i) {
        const Edge e = pieces.items[i];
        bool found = false;
        int32_t t;
        int k;
        if (Core::FindEdge(tris, e.p0, e.p1, t, k)) {
            Core::RotateEdgeToOne(tris.items[t], k);
            tris.items[t].f[1] = 1;
            found = true;
        }
        if (Core::FindEdge(tris, e.p1, e.p0, t, k)) {
            Core::RotateEdgeToOne(tris.items[t], k);
            tris.items[t].f[1] = 1;
            found = true;
        }
        if (!found)
            throw KVS::EInternal();
    }

    // The neighbour across edge (a -> b) is the first triangle with (b -> a).
    const int32_t n = tris.count;
    KVS::AssignRepeated(neighbours, n > 0 ? 3 * n : 0, -1);
    for (int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            int32_t t;
            int e;
            if (Core::FindEdge(tris, tris.items[i].V[(k + 1) % 3], tris.items[i].V[k], t, e))
                neighbours.items[3 * i + k] = t;
        }
    }

    // Regions joined through unflagged edges get the parity of the least
    // number of flagged edges crossed from outside the hull. The regions are
    // flooded with an explicit stack.
    KVS::AssignRepeated(marks, n, INT32_MAX);
    int32_t unmarked = n;
    const auto markRegion = [&](int32_t start, int32_t m) {
        stack.count = 0;
        KVS::Append(stack, start);
        while (stack.count > 0) {
            const int32_t t = stack.items[--stack.count];
            if (marks.items[t] != INT32_MAX)
                continue;
            marks.items[t] = m;
            --unmarked;
            for (int k = 0; k < 3; ++k) {
                const int32_t nb = neighbours.items[3 * t + k];
                if (tris.items[t].f[k] == 0 && nb >= 0 && marks.items[nb] == INT32_MAX)
                    KVS::Append(stack, nb);
            }
        }
    };
    while (unmarked > 0) {
        const int32_t before = unmarked;
        for (int pass = 0; pass < 2; ++pass) {
            for (int32_t t = 0; t < n; ++t) {
                if (marks.items[t] != INT32_MAX)
                    continue;
                for (int k = 0; k < 3; ++k) {
                    const int32_t nb = neighbours.items[3 * t + k];
                    const bool outside = nb < 0 && tris.items[t].f[k] == pass;
                    if (outside || (nb >= 0 && marks.items[nb] == 1 - pass)) {
                        markRegion(t, pass);
                        break;
                    }
                }
            }
        }
        if (unmarked == before)
            throw KVS::EInternal();
    }

    inside.count = 0;
    for (int32_t t = 0; t < n; ++t) {
        if (marks.items[t] == 1)
            KVS::Append(inside, t);
    }
}

} // namespace

void AddHullPoint(KVS::DynArray<IntSegment2>& hull, IntPoint2 p)
{
    if (hull.count == 0) {
        KVS::Append(hull, IntSegment2{p.x, p.y, p.x, p.y});
        return;
    }
    if (hull.count == 1) {
        const IntPoint2 a = Start(hull.items[0]);
        if (!(p == a)) {
            KVS::Append(hull, IntSegment2{p.x, p.y, a.x, a.y});
            hull.items[0].x2 = p.x;
            hull.items[0].y2 = p.y;
        }
        return;
    }
    bool removed = false;
    for (int32_t i = 0; i < hull.count;) {
        IntSegment2& edge = hull.items[i];
        const IntPoint2 a = Start(edge);
        const IntPoint2 d = Sub(End(edge), a);
        const IntPoint2 q = Sub(p, a);
        const int64_t c = Cross(d, q);
        if (c > 0) {
            TriangulationCore::RemoveRange(hull, i, i + 1);
            removed = true;
            continue;
        }
        if (c == 0) {
            const int64_t t = Dot(d, q);
            if (t < 0) {
                edge.x1 = p.x;
                edge.y1 = p.y;
            } else if (t > Dot(d, d)) {
                edge.x2 = p.x;
                edge.y2 = p.y;
            }
        }
        ++i;
    }
    if (!removed)
        return;
    if (hull.count == 0)
        throw KVS::EInternal();
    const int32_t last = hull.count - 1;
    const IntPoint2 first = Start(hull.items[0]);
    const IntPoint2 tail = End(hull.items[last]);
    if (!(first == tail)) {
        if (!(tail == p))
            KVS::Append(hull, IntSegment2{tail.x, tail.y, p.x, p.y});
        if (!(p == first))
            KVS::Append(hull, IntSegment2{p.x, p.y, first.x, first.y});
        return;
    }
    int32_t i = 1;
    while (i < hull.count && Start(hull.items[i]) == End(hull.items[i - 1]))
        ++i;
    // Collinear extensions on both sides of the removed edges can already
    // have closed the chain through p.
    if (i >= hull.count)
        return;
    const IntPoint2 before = End(hull.items[i - 1]);
    int32_t at = i;
    if (!(before == p)) {
        KVS::InsertAt(hull, i, IntSegment2{before.x, before.y, p.x, p.y});
        at = i + 1;
    }
    const IntPoint2 next = Start(hull.items[at]);
    if (!(next == p))
        KVS::InsertAt(hull, at, IntSegment2{p.x, p.y, next.x, next.y});
}

KVS::Array<ExactTriangle2> TriangulatePolygonsOnGrid(const KVS::ArraySlice<IntSegment2>& segments)
{
    int32_t count;
    const IntSegment2* s = CheckedSegments(segments, count);

    ExactSegmentArray pieces;
    KVS::DynArray<IntSegment2> hull;
    KVS::DynArray<ExactFlaggedTriangle> tris;
    KVS::DynArray<int32_t> inside;
    ListsGuard guard(pieces, hull, tris, inside);

    CutSegments(s, count, pieces);
    for (int32_t i = 0; i < count; ++i) {
        AddHullPoint(hull, Start(s[i]));
        AddHullPoint(hull, End(s[i]));
    }
    TriangulateHull(hull, tris, [](IntPoint2 p) { return IntegerPoint(p.x, p.y); });

    KVS::Array<ExactTriangle2> result;
    if (tris.count == 0)
        return result;
    BuildAndMark<ExactTraits<ExactFlaggedTriangle>>(tris, pieces, inside);
    KVS::AssignGenerated(result, inside.count, [&](ExactTriangle2* slot, int32_t i) {
        const ExactFlaggedTriangle& t = tris.items[inside.items[i]];
        *slot = ExactTriangle2{{t.V[0], t.V[1], t.V[2]}};
    });
    return result;
}

KVS::Array<IntTriangle2> TriangulateAreaPolygons(const KVS::ArraySlice<IntSegment2>& segments)
{
    int32_t count;
    const IntSegment2* s = CheckedSegments(segments, count);

    KVS::DynArray<IntEdge2> pieces;
    KVS::DynArray<IntSegment2> hull;
    KVS::DynArray<IntFlaggedTriangle> tris;
    KVS::DynArray<int32_t> inside;
    ListsGuard guard(pieces, hull, tris, inside);

    using Core = TriangulationCore::Core<IntTraits>;
    for (int32_t i = 0; i < count; ++i) {
        const IntPoint2 a = Start(s[i]), b = End(s[i]);
        if (!(a == b))
            Core::AddOrCancel(pieces, a, b);
    }
    for (int32_t i = 0; i < pieces.count; ++i) {
        const IntEdge2& e = pieces.items[i];
        const IntSegment2 si{e.p0.x, e.p0.y, e.p1.x, e.p1.y};
        for (int32_t j = i + 1; j < pieces.count; ++j) {
            const IntEdge2& f = pieces.items[j];
            if (SegmentsIntersectExact(si, IntSegment2{f.p0.x, f.p0.y, f.p1.x, f.p1.y}))
                throw KVS::EInternal();
        }
    }
    for (int32_t i = 0; i < pieces.count; ++i) {
        AddHullPoint(hull, pieces.items[i].p0);
        AddHullPoint(hull, pieces.items[i].p1);
    }
    TriangulateHull(hull, tris, [](IntPoint2 p) { return p; });

    KVS::Array<IntTriangle2> result;
    if (tris.count == 0)
        return result;
    BuildAndMark<IntTraits>(tris, pieces, inside);
    KVS::AssignGenerated(result, inside.count, [&](IntTriangle2* slot, int32_t i) {
        const IntFlaggedTriangle& t = tris.items[inside.items[i]];
        *slot = IntTriangle2{t.V[0], t.V[1], t.V[2]};
    });
    return result;
}

int32_t FreeRowTable(void** rows, int32_t count) noexcept
{
    if (rows) {
        for (int32_t i = 0; i < count; ++i)
            KVS::MemFree(rows[i]);
    }
    KVS::MemFree(rows);
    return 0;
}

IntPoint2 FineVertexToGrid(const RationalPoint2& p)
{
    const Fine96 x = FineQuotient(p.X, p.W);
    const Fine96 y = FineQuotient(p.Y, p.W);
    if (x.NotInt32() || y.NotInt32())
        ThrowFineOverflow();
    return IntPoint2{int32_t(x.h[0]), int32_t(y.h[0])};
}

} // namespace KVG
