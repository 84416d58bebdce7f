#include "engine/exact/PolygonTriangulation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>
#include <new>
#include <numeric>
#include <tuple>

#include "base/CheckedArith.h"
#include "engine/exact/ExactKernels.h"
#include "engine/exact/ExactTraits.h"
#include "engine/exact/RingCrossings.h"
#include "engine/exact/TriangulationCore.h"
#include "engine/exact/TriangulationIndex.h"
#include "engine/exact/TriangulationSteps.h"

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

// Whether every coordinate difference of the call is small enough that no
// cross product or dot product of differences can overflow: then a pair of
// segments whose boxes do not meet can be passed over without its test.
bool SmallSpan(const IntSegment2* s, int32_t count)
{
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    for (int32_t i = 0; i < count; ++i) {
        minX = std::min({minX, int64_t(s[i].x1), int64_t(s[i].x2)});
        maxX = std::max({maxX, int64_t(s[i].x1), int64_t(s[i].x2)});
        minY = std::min({minY, int64_t(s[i].y1), int64_t(s[i].y2)});
        maxY = std::max({maxY, int64_t(s[i].y1), int64_t(s[i].y2)});
    }
    return count == 0 || (maxX - minX <= (int64_t(1) << 30) && maxY - minY <= (int64_t(1) << 30));
}

// Calls pair(i, j), i < j, for every two of the segments whose closed boxes
// meet (a uniform grid of about one cell per segment finds them), or for
// every two when the span is too wide to pass any pair over.
template <class Pair>
void ForMeetingPairs(const IntSegment2* s, int32_t count, Pair&& pair)
{
    if (!SmallSpan(s, count) || count < 32) {
        for (int32_t i = 0; i < count; ++i)
            for (int32_t j = i + 1; j < count; ++j)
                pair(i, j);
        return;
    }
    int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
    for (int32_t i = 0; i < count; ++i) {
        minX = std::min({minX, int64_t(s[i].x1), int64_t(s[i].x2)});
        maxX = std::max({maxX, int64_t(s[i].x1), int64_t(s[i].x2)});
        minY = std::min({minY, int64_t(s[i].y1), int64_t(s[i].y2)});
        maxY = std::max({maxY, int64_t(s[i].y1), int64_t(s[i].y2)});
    }
    const int64_t side = std::max<int64_t>(1, std::min<int64_t>(2048, int64_t(std::sqrt(double(count)))));
    const int64_t cellW = (maxX - minX) / side + 1, cellH = (maxY - minY) / side + 1;
    struct Span {
        int64_t x0, y0, x1, y1;
    };
    std::vector<Span> cells(static_cast<size_t>(count));
    std::vector<int64_t> start(size_t(side * side + 1), 0);
    for (int32_t i = 0; i < count; ++i) {
        const Span c{(std::min(s[i].x1, s[i].x2) - minX) / cellW, (std::min(s[i].y1, s[i].y2) - minY) / cellH,
                     (std::max(s[i].x1, s[i].x2) - minX) / cellW, (std::max(s[i].y1, s[i].y2) - minY) / cellH};
        cells[size_t(i)] = c;
        for (int64_t y = c.y0; y <= c.y1; ++y)
            for (int64_t x = c.x0; x <= c.x1; ++x)
                ++start[size_t(y * side + x + 1)];
    }
    for (size_t k = 1; k < start.size(); ++k)
        start[k] += start[k - 1];
    std::vector<int32_t> members(size_t(start.back()));
    std::vector<int64_t> fill(start.begin(), start.end() - 1);
    for (int32_t i = 0; i < count; ++i) {
        const Span& c = cells[size_t(i)];
        for (int64_t y = c.y0; y <= c.y1; ++y)
            for (int64_t x = c.x0; x <= c.x1; ++x)
                members[size_t(fill[size_t(y * side + x)]++)] = i;
    }
    const auto boxesMeet = [&](int32_t i, int32_t j) {
        return std::max(s[i].x1, s[i].x2) >= std::min(s[j].x1, s[j].x2) &&
               std::max(s[j].x1, s[j].x2) >= std::min(s[i].x1, s[i].x2) &&
               std::max(s[i].y1, s[i].y2) >= std::min(s[j].y1, s[j].y2) &&
               std::max(s[j].y1, s[j].y2) >= std::min(s[i].y1, s[i].y2);
    };
    std::vector<int32_t> seen(static_cast<size_t>(count), -1);
    for (int32_t i = 0; i < count; ++i) {
        const Span& c = cells[size_t(i)];
        for (int64_t y = c.y0; y <= c.y1; ++y) {
            for (int64_t x = c.x0; x <= c.x1; ++x) {
                const size_t cell = size_t(y * side + x);
                for (int64_t m = start[cell]; m < start[cell + 1]; ++m) {
                    const int32_t j = members[size_t(m)];
                    if (j <= i || seen[size_t(j)] == i)
                        continue;
                    seen[size_t(j)] = i;
                    if (boxesMeet(i, j))
                        pair(i, j);
                }
            }
        }
    }
}

// Whether no two of the segments (of non-zero length, no two on the same end
// points) meet but at an end point of both, found by the sweep of
// FindCrossingSegments unless the caller's own sweep found it (known): then
// those common end points are all their cuts. For few segments, or a span
// where an exact product could overflow (the pair by pair step must meet it
// where it is), the pairs decide: false.
bool MeetOnlyAtEnds(const IntSegment2* s, int32_t count, bool known)
{
    if (count < 32 || !SmallSpan(s, count))
        return false;
    return known || FindCrossingSegments(s, count).first < 0;
}

// The parameter on segment n (start p, direction d) of its meeting with
// segment l, appended to cuts.
template <class Cut>
void AddCuts(const IntSegment2& n, const IntSegment2& l, Cut&& cut)
{
    const IntPoint2 p = Start(n);
    const IntPoint2 d = Sub(End(n), p);
    const IntPoint2 e = Sub(End(l), Start(l));
    if ((d.x == 0 && d.y == 0) || (e.x == 0 && e.y == 0))
        return;
    const IntPoint2 a = Sub(Start(l), p);
    const IntPoint2 b = Sub(End(l), p);
    const int64_t D = Cross(d, e);
    if (D != 0) {
        const int64_t T = Cross(a, e);
        const int64_t U = Cross(a, d);
        if (InClosedUnit(T, D) && InClosedUnit(U, D))
            cut(MakeCut(T, D));
    } else {
        const int64_t len = Dot(d, d);
        for (IntPoint2 q : {a, b}) {
            if (Cross(d, q) != 0)
                continue;
            const int64_t t = Dot(d, q);
            if (t >= 0 && t <= len)
                cut(MakeCut(t, len));
        }
    }
}

// The segments on the same two end points, either way round: they meet the
// others alike, so their cuts are found once for the first of them.
struct SegmentClasses {
    std::vector<int32_t> classOf;   // per segment; -1 for a zero-length one
    std::vector<IntSegment2> first; // per class, its first segment as given
    std::vector<int32_t> members;   // per class
};

SegmentClasses ClassifySegments(const IntSegment2* s, int32_t count)
{
    SegmentClasses c;
    c.classOf.assign(size_t(count), -1);
    const auto lo = [&](int32_t i) { return std::min(std::pair(s[i].x1, s[i].y1), std::pair(s[i].x2, s[i].y2)); };
    const auto hi = [&](int32_t i) { return std::max(std::pair(s[i].x1, s[i].y1), std::pair(s[i].x2, s[i].y2)); };
    std::vector<int32_t> order;
    order.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        if (s[i].x1 != s[i].x2 || s[i].y1 != s[i].y2)
            order.push_back(i);
    // Without room for every exact product an overflow must show where the
    // pair by pair step meets it: then every segment is a class of its own.
    const bool merge = SmallSpan(s, count);
    if (merge) {
        std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
            return std::tuple(lo(a), hi(a), a) < std::tuple(lo(b), hi(b), b);
        });
    }
    for (size_t k = 0; k < order.size(); ++k) {
        const int32_t i = order[k];
        if (merge && k > 0 && lo(i) == lo(order[k - 1]) && hi(i) == hi(order[k - 1])) {
            c.classOf[size_t(i)] = c.classOf[size_t(order[k - 1])];
            ++c.members[size_t(c.classOf[size_t(i)])];
            continue;
        }
        c.classOf[size_t(i)] = int32_t(c.first.size());
        c.first.push_back(s[i]);
        c.members.push_back(1);
    }
    return c;
}

// Step 1 of the exact variant: the pieces of every segment between its first
// and its last meeting point with the others, reverse pairs cancelled.
// meetOnlyAtEnds: the caller has found that no two segments meet but at an
// end point of both.
void CutSegments(const IntSegment2* s, int32_t count, ExactSegmentArray& pieces, bool meetOnlyAtEnds)
{
    const SegmentClasses classes = ClassifySegments(s, count);
    const IntSegment2* u = classes.first.data();
    const int32_t classCount = int32_t(classes.first.size());
    // Every cut of the call in one list, then side by side by class (their
    // order within a class does not matter: they are sorted by value).
    std::vector<int32_t> cutOwner;
    std::vector<CutParameter> cutFound;
    cutOwner.reserve(2 * size_t(classCount) + 16);
    cutFound.reserve(2 * size_t(classCount) + 16);
    if (MeetOnlyAtEnds(u, classCount, meetOnlyAtEnds)) {
        // Every meeting is a common end point: a segment's cuts are 0 where
        // another one starts or ends at its start, 1 likewise at its end.
        using EndKey = TriangulationIndex::Key<IntPoint2>;
        TriangulationIndex::FlatMap<EndKey, TriangulationIndex::KeyHash<IntPoint2>> ends;
        ends.reserve(2 * size_t(classCount));
        for (int32_t i = 0; i < classCount; ++i) {
            ++*ends.try_emplace(EndKey(Start(u[i])), 0).first;
            ++*ends.try_emplace(EndKey(End(u[i])), 0).first;
        }
        for (int32_t i = 0; i < classCount; ++i) {
            if (*ends.find(EndKey(Start(u[i]))) > 1) {
                cutOwner.push_back(i);
                cutFound.push_back(CutParameter{0, 1});
            }
            if (*ends.find(EndKey(End(u[i]))) > 1) {
                cutOwner.push_back(i);
                cutFound.push_back(CutParameter{1, 1});
            }
        }
    } else {
        ForMeetingPairs(u, classCount, [&](int32_t i, int32_t j) {
            AddCuts(u[i], u[j], [&](CutParameter c) {
                cutOwner.push_back(i);
                cutFound.push_back(c);
            });
            AddCuts(u[j], u[i], [&](CutParameter c) {
                cutOwner.push_back(j);
                cutFound.push_back(c);
            });
        });
    }
    // A second segment of a class meets the first at both its ends.
    for (int32_t i = 0; i < classCount; ++i) {
        if (classes.members[size_t(i)] > 1) {
            for (const CutParameter c : {CutParameter{0, 1}, CutParameter{1, 1}}) {
                cutOwner.push_back(i);
                cutFound.push_back(c);
            }
        }
    }
    std::vector<size_t> cutStart(size_t(classCount) + 1, 0);
    for (int32_t n : cutOwner)
        ++cutStart[size_t(n) + 1];
    for (size_t n = 1; n < cutStart.size(); ++n)
        cutStart[n] += cutStart[n - 1];
    std::vector<CutParameter> cutsByClass(cutFound.size());
    {
        std::vector<size_t> fill(cutStart.begin(), cutStart.end() - 1);
        for (size_t k = 0; k < cutFound.size(); ++k)
            cutsByClass[fill[size_t(cutOwner[k])]++] = cutFound[k];
    }
    // The cut points of each class along its first segment: exact and
    // reduced, so the same points as a segment of the class the other way
    // round makes, in the opposite order.
    std::vector<size_t> pointStart(size_t(classCount) + 1, 0);
    // At most one point per cut: grown in steps, the list would move (and
    // touch fresh memory) a dozen times on a large ring.
    std::vector<RationalPoint2> points;
    points.reserve(cutFound.size());
    for (int32_t n = 0; n < classCount; ++n) {
        const IntPoint2 p = Start(u[n]);
        const IntPoint2 d = Sub(End(u[n]), p);
        CutParameter* cuts = cutsByClass.data() + cutStart[size_t(n)];
        const size_t cutCount = cutStart[size_t(n) + 1] - cutStart[size_t(n)];
        std::sort(cuts, cuts + cutCount, CutLess);
        size_t distinct = 0;
        for (size_t i = 0; i < cutCount; ++i) {
            if (distinct == 0 || cuts[distinct - 1].num != cuts[i].num || cuts[distinct - 1].den != cuts[i].den)
                cuts[distinct++] = cuts[i];
        }
        if (distinct >= 2) {
            for (size_t k = 0; k < distinct; ++k) {
                const CutParameter& t = cuts[k];
                Fine96 x, y, dx, dy;
                KVS::MulInt64ByInt32Wide(x.h, t.den, p.x);
                KVS::MulInt64ByInt32Wide(y.h, t.den, p.y);
                KVS::MulInt64ByInt32Wide(dx.h, t.num, d.x);
                KVS::MulInt64ByInt32Wide(dy.h, t.num, d.y);
                RationalPoint2 r{FineSum(x, dx), FineSum(y, dy), Fine64::FromInt64(t.den)};
                if (t.den != 1) // a point of weight 1 is in lowest terms
                    r.Reduce();
                points.push_back(r);
            }
        }
        pointStart[size_t(n) + 1] = points.size();
    }
    TriangulationIndex::CancellingList<RationalPoint2, ExactSegment2> list{size_t(count)};
    for (int32_t n = 0; n < count; ++n) {
        const int32_t c = classes.classOf[size_t(n)];
        if (c < 0)
            continue;
        const RationalPoint2* r = points.data() + pointStart[size_t(c)];
        const size_t m = pointStart[size_t(c) + 1] - pointStart[size_t(c)];
        const IntSegment2& f = u[c];
        if (s[n].x1 == f.x1 && s[n].y1 == f.y1) {
            for (size_t k = 0; k + 1 < m; ++k)
                list.AddOrCancel(r[k], r[k + 1]);
        } else {
            for (size_t k = m; k > 1; --k)
                list.AddOrCancel(r[k - 1], r[k - 2]);
        }
    }
    list.AssignTo(pieces);
}

// Step 2: the hull of the start and end points of n segments, in their order.
template <class StartAt, class EndAt>
void AddHullPoints(KVS::DynArray<IntSegment2>& hull, int32_t n, StartAt startAt, EndAt endAt, TriangulationSteps steps)
{
    if (steps == TriangulationSteps::Plain) {
        for (int32_t i = 0; i < n; ++i) {
            AddHullPoint(hull, startAt(i));
            AddHullPoint(hull, endAt(i));
        }
        return;
    }
    HullWalk walk(hull);
    for (int32_t i = 0; i < n; ++i) {
        walk.Add(startAt(i));
        walk.Add(endAt(i));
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

// Whether q lies strictly inside the circle through a, b, c (a triangle with
// area), all points small enough that the differences fit 32 bits. With a
// as the origin (B = b - a, C = c - a, D = q - a) the in-circle determinant
// is -alpha |D|^2 + beta Dx - gamma Dy, its three coefficients exact
// integers of the circle: in rounded arithmetic where its error bound
// decides, else the same determinant in 128 bits.
class SmallCircle {
public:
    SmallCircle(IntPoint2 a, IntPoint2 b, IntPoint2 c) : a_(a), b_(b), c_(c)
    {
        orient_ = TriangulationIndex::Orientation(a, b, c);
        const int64_t bx = int64_t(b.x) - a.x, by = int64_t(b.y) - a.y;
        const int64_t cx = int64_t(c.x) - a.x, cy = int64_t(c.y) - a.y;
        const __int128 b2 = __int128(bx) * bx + __int128(by) * by, c2 = __int128(cx) * cx + __int128(cy) * cy;
        alpha_ = double(bx * cy - by * cx);
        beta_ = double(b2 * cy - c2 * by);
        gamma_ = double(b2 * cx - c2 * bx);
    }
    bool StrictlyInside(IntPoint2 q) const
    {
        const double dx = double(int64_t(q.x) - a_.x), dy = double(int64_t(q.y) - a_.y);
        const double d2 = dx * dx + dy * dy;
        const double t1 = alpha_ * d2, t2 = beta_ * dx, t3 = gamma_ * dy;
        const double det = t2 - t1 - t3;
        // Each coefficient and |D|^2 rounded once or twice, three products
        // and two sums: well within 8 units of rounding of the permanent.
        constexpr double kEpsilon = 1.1102230246251565e-16; // 2^-53
        const double bound = 8 * kEpsilon * (std::fabs(t1) + std::fabs(t2) + std::fabs(t3));
        if (det > bound)
            return orient_ > 0;
        if (det < -bound)
            return orient_ < 0;
        int sign, orient;
        TriangulationIndex::CircleSigns(a_, b_, c_, q, sign, orient);
        return sign != 0 && sign == orient;
    }

    IntPoint2 Origin() const { return a_; }
    int Orient() const { return orient_; }
    double Alpha() const { return alpha_; }
    double Beta() const { return beta_; }
    double Gamma() const { return gamma_; }

private:
    IntPoint2 a_, b_, c_;
    int orient_;
    double alpha_, beta_, gamma_;
};

// Coordinates for which every circle test of the hull's ears can be decided
// by SmallCircle, and whose exact tests can neither overflow nor be refused.
bool SmallHull(const KVS::DynArray<IntSegment2>& hull)
{
    constexpr int32_t kLimit = 1 << 27;
    for (int32_t i = 0; i < hull.count; ++i) {
        const IntSegment2& e = hull.items[i];
        for (int32_t v : {e.x1, e.y1, e.x2, e.y2})
            if (v <= -kLimit || v >= kLimit)
                return false;
    }
    return true;
}

// The vertices of a hull by the cells of a uniform grid over their box, about
// two to a cell, for the circle tests of the ear rule: a vertex strictly
// inside a circle lies in the cells under the circle's box.
class VertexGrid {
public:
    explicit VertexGrid(const std::vector<IntPoint2>& v)
    {
        const int32_t n = int32_t(v.size());
        minX_ = maxX_ = v[0].x;
        minY_ = maxY_ = v[0].y;
        for (IntPoint2 p : v) {
            minX_ = std::min<int64_t>(minX_, p.x);
            maxX_ = std::max<int64_t>(maxX_, p.x);
            minY_ = std::min<int64_t>(minY_, p.y);
            maxY_ = std::max<int64_t>(maxY_, p.y);
        }
        side_ = std::max<int32_t>(1, int32_t(std::sqrt(double(n) / 2)));
        cellW_ = (maxX_ - minX_) / side_ + 1;
        cellH_ = (maxY_ - minY_) / side_ + 1;
        start_.assign(size_t(side_) * size_t(side_) + 1, 0);
        for (IntPoint2 p : v)
            ++start_[CellOf(p) + 1];
        for (size_t k = 1; k < start_.size(); ++k)
            start_[k] += start_[k - 1];
        members_.resize(size_t(n));
        std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
        for (int32_t i = 0; i < n; ++i)
            members_[size_t(fill[CellOf(v[size_t(i)])]++)] = i;
    }

    // The cell range under the box of the circle through a, b, c, widened far
    // beyond the rounding of its centre and radius; false when the points
    // are in line or the range is more than a quarter of the grid.
    bool CellsUnderCircle(IntPoint2 a, IntPoint2 b, IntPoint2 c, int32_t& x0, int32_t& y0, int32_t& x1,
                          int32_t& y1) const
    {
        const __int128 bx = int64_t(b.x) - a.x, by = int64_t(b.y) - a.y;
        const __int128 cx = int64_t(c.x) - a.x, cy = int64_t(c.y) - a.y;
        const __int128 den = 2 * (bx * cy - by * cx);
        if (den == 0)
            return false;
        const __int128 b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
        const double ux = double(cy * b2 - by * c2) / double(den);
        const double uy = double(bx * c2 - cx * b2) / double(den);
        const double r = std::sqrt(ux * ux + uy * uy);
        const double margin = 1e-6 * (r + std::fabs(ux) + std::fabs(uy) + std::fabs(double(a.x)) + std::fabs(double(a.y))) + 4;
        const double reach = r + margin;
        if (!(reach < 1e15))
            return false;
        const double mx = double(a.x) + ux, my = double(a.y) + uy;
        const auto cell = [&](double t, int64_t low, int64_t width) {
            return int32_t(std::clamp(std::floor((t - double(low)) / double(width)), 0.0, double(side_ - 1)));
        };
        x0 = cell(mx - reach, minX_, cellW_);
        x1 = cell(mx + reach, minX_, cellW_);
        y0 = cell(my - reach, minY_, cellH_);
        y1 = cell(my + reach, minY_, cellH_);
        return 4 * (int64_t(x1 - x0) + 1) * (int64_t(y1 - y0) + 1) <= int64_t(side_) * side_;
    }

    struct Range {
        const int32_t* b;
        const int32_t* e;
        const int32_t* begin() const { return b; }
        const int32_t* end() const { return e; }
    };
    Range Cell(int32_t x, int32_t y) const
    {
        const size_t k = size_t(y) * size_t(side_) + size_t(x);
        return Range{members_.data() + start_[k], members_.data() + start_[k + 1]};
    }

private:
    size_t CellOf(IntPoint2 p) const
    {
        return size_t((p.y - minY_) / cellH_) * size_t(side_) + size_t((p.x - minX_) / cellW_);
    }

    int64_t minX_, maxX_, minY_, maxY_, cellW_, cellH_;
    int32_t side_;
    std::vector<int32_t> start_, members_;
};

// The hull vertices in runs of consecutive ones, each with bounds that can
// show no vertex of the run lies inside a circle without testing them one by
// one. With u a vertex less the run's first, the circle test's determinant
// (as f(D) = |alpha| |D|^2 - o beta Dx + o gamma Dy, negative inside) is a
// linear function of u plus |alpha| |u|^2, and |u|^2 lies a little above the
// plane 2 h . u lifted through the circle of the run's first, middle and last
// vertices; the linear part's least value is at a corner of the run's box
// along its chord. A run is passed over only when that bound clears its
// rounding many times over: the answer is the same as testing every vertex.
class VertexRuns {
public:
    static constexpr int32_t kRun = 16;

    explicit VertexRuns(const std::vector<IntPoint2>& v) : v_(v)
    {
        const int32_t n = int32_t(v.size());
        runs_.resize(size_t((n + kRun - 1) / kRun));
        for (size_t j = 0; j < runs_.size(); ++j) {
            Run& r = runs_[j];
            const int32_t from = int32_t(j) * kRun, to = std::min(n, from + kRun);
            const IntPoint2 o = v[size_t(from)], m = v[size_t((from + to - 1) / 2)], l = v[size_t(to - 1)];
            r.ox = o.x;
            r.oy = o.y;
            int64_t ex = int64_t(l.x) - o.x, ey = int64_t(l.y) - o.y;
            if (ex == 0 && ey == 0)
                ex = 1;
            r.ex = double(ex);
            r.ey = double(ey);
            r.l2 = double(ex * ex + ey * ey);
            const int64_t mx = int64_t(m.x) - o.x, my = int64_t(m.y) - o.y;
            const double den = 2 * double(mx * ey - my * ex);
            r.hx = r.hy = 0;
            if (den != 0) {
                const double m2 = double(mx * mx + my * my), l2 = r.l2;
                r.hx = (m2 * double(ey) - l2 * double(my)) / den;
                r.hy = (l2 * double(mx) - m2 * double(ex)) / den;
                if (!(std::fabs(r.hx) < 1e15 && std::fabs(r.hy) < 1e15))
                    r.hx = r.hy = 0;
            }
            int64_t t0 = INT64_MAX, t1 = INT64_MIN, s0 = INT64_MAX, s1 = INT64_MIN;
            double emin = INFINITY, rho2 = 0;
            for (int32_t i = from; i < to; ++i) {
                const int64_t ux = int64_t(v[size_t(i)].x) - o.x, uy = int64_t(v[size_t(i)].y) - o.y;
                const int64_t t = ux * ex + uy * ey, s = uy * ex - ux * ey;
                t0 = std::min(t0, t);
                t1 = std::max(t1, t);
                s0 = std::min(s0, s);
                s1 = std::max(s1, s);
                const double u2 = double(ux * ux + uy * uy);
                rho2 = std::max(rho2, u2);
                emin = std::min(emin, u2 - 2 * (r.hx * double(ux) + r.hy * double(uy)));
            }
            r.t0 = double(t0);
            r.t1 = double(t1);
            r.s0 = double(s0);
            r.s1 = double(s1);
            r.rho = std::sqrt(rho2);
            r.hn = std::sqrt(r.hx * r.hx + r.hy * r.hy);
            r.emin = emin;
        }
    }

    int32_t Count() const { return int32_t(runs_.size()); }

    // Whether some vertex of run j lies strictly inside the circle.
    bool AnyInside(int32_t j, const SmallCircle& circle) const
    {
        const Run& r = runs_[size_t(j)];
        const double o = circle.Orient() > 0 ? 1.0 : -1.0;
        const double a = std::fabs(circle.Alpha()), beta = o * circle.Beta(), gamma = o * circle.Gamma();
        const double wx = r.ox - double(circle.Origin().x), wy = r.oy - double(circle.Origin().y);
        const double w2 = wx * wx + wy * wy;
        const double fw = a * w2 - beta * wx + gamma * wy;
        const double gx = 2 * a * (wx + r.hx) - beta, gy = 2 * a * (wy + r.hy) + gamma;
        // The run's box corners are (t e + s n) / |e|^2 with n = (-ey, ex).
        const double ge = (gx * r.ex + gy * r.ey) / r.l2, gn = (gy * r.ex - gx * r.ey) / r.l2;
        const double lin = std::min(r.t0 * ge, r.t1 * ge) + std::min(r.s0 * gn, r.s1 * gn);
        const double bound = fw + a * r.emin + lin;
        const double w = std::sqrt(w2), g = std::fabs(gx) + std::fabs(gy);
        const double scale = 2 * a * (w + r.rho) * (w + r.rho) + a * (std::fabs(r.emin) + 4 * r.hn * r.rho) +
                             (std::fabs(beta) + std::fabs(gamma)) * (w + 2 * r.rho) + 4 * g * r.rho;
        if (bound > 1e-9 * scale)
            return false;
        const int32_t from = j * kRun, to = std::min(int32_t(v_.size()), from + kRun);
        for (int32_t i = from; i < to; ++i)
            if (circle.StrictlyInside(v_[size_t(i)]))
                return true;
        return false;
    }

private:
    struct Run {
        double ox, oy, ex, ey, l2, hx, hy, hn, t0, t1, s0, s1, rho, emin;
    };
    const std::vector<IntPoint2>& v_;
    std::vector<Run> runs_;
};

// The ear rule of TriangulateHull, the same ears in the same order: the hull
// polygon as a ring of links whose head is the array's first vertex, and
// each circle tested against the hull vertices from the ear's own outwards
// (a vertex inside is most often a near one), decided in rounded arithmetic
// where that is certain.
template <class Tri, class ToPoint>
void TriangulateHullLinked(KVS::DynArray<IntSegment2>& hull, KVS::DynArray<Tri>& tris, ToPoint toPoint)
{
    const int32_t n = hull.count;
    if (n < 3)
        return;
    std::vector<IntPoint2> vertices(static_cast<size_t>(n));
    std::vector<int32_t> next(static_cast<size_t>(n)), prev(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        vertices[size_t(i)] = Start(hull.items[i]);
        next[size_t(i)] = (i + 1) % n;
        prev[size_t(i)] = (i + n - 1) % n;
    }
    const VertexGrid grid(vertices);
    const VertexRuns runs(vertices);
    const auto emptyCircle = [&](int32_t a, int32_t b, int32_t c) {
        const SmallCircle circle(vertices[size_t(a)], vertices[size_t(b)], vertices[size_t(c)]);
        const auto scanFrom = [&](int32_t from, int32_t to) {
            for (int32_t d = from; d <= to; ++d) {
                if (circle.StrictlyInside(vertices[size_t((b + d) % n)]) ||
                    circle.StrictlyInside(vertices[size_t((b + n - d) % n)]))
                    return false;
            }
            return true;
        };
        constexpr int32_t kNear = 4;
        if (!scanFrom(1, std::min(kNear, n / 2)))
            return false;
        // Every vertex is tested, so the order does not matter: those of the
        // cells under the circle's box, when that is a small part of the
        // grid, else all of them from the ear's own outwards.
        int32_t x0, y0, x1, y1;
        if (!grid.CellsUnderCircle(vertices[size_t(a)], vertices[size_t(b)], vertices[size_t(c)], x0, y0, x1, y1)) {
            // The runs from the ear's own outwards.
            const int32_t m = runs.Count(), own = b / VertexRuns::kRun;
            for (int32_t d = 0; d <= m / 2; ++d) {
                if (runs.AnyInside((own + d) % m, circle))
                    return false;
                if (d != 0 && 2 * d != m && runs.AnyInside((own + m - d) % m, circle))
                    return false;
            }
            return true;
        }
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x)
                for (int32_t v : grid.Cell(x, y))
                    if (circle.StrictlyInside(vertices[size_t(v)]))
                        return false;
        return true;
    };
    int32_t head = 0, count = n;
    const auto cut = [&](int32_t v) {
        const int32_t p = prev[size_t(v)], r = next[size_t(v)];
        KVS::Append(tris, Make<Tri>(toPoint(vertices[size_t(p)]), toPoint(vertices[size_t(v)]),
                                    toPoint(vertices[size_t(r)])));
        next[size_t(p)] = r;
        prev[size_t(r)] = p;
        --count;
    };
    while (count > 2) {
        bool progress = false;
        if (emptyCircle(prev[size_t(head)], head, next[size_t(head)])) {
            const int32_t before = prev[size_t(head)];
            cut(head);
            head = before;
            progress = true;
        }
        int32_t at = next[size_t(head)];
        while (at != head && count >= 3) {
            if (!emptyCircle(prev[size_t(at)], at, next[size_t(at)])) {
                at = next[size_t(at)];
                continue;
            }
            const int32_t after = next[size_t(at)];
            cut(at);
            at = after;
            progress = true;
        }
        if (!progress)
            throw KVS::EInternal();
    }
}

// Steps 5 to 7 as the plain linear searches, and the neighbours of step 8.
template <class Traits>
void BuildPlain(KVS::DynArray<typename Traits::Triangle>& tris, KVS::DynArray<TriangleGroup>& groups,
                const KVS::DynArray<typename Traits::Edge>& pieces, KVS::DynArray<int32_t>& neighbours)
{
    using Core = TriangulationCore::Core<Traits>;
    using Edge = typename Traits::Edge;

    KVS::DynArray<Edge> cavity;
    ListsGuard guard(cavity);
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
}

// A coordinate of a point, rounded: only the order of the points spread
// over the plane is taken from it.
template <class Fine>
double Approximate(const Fine& v)
{
    constexpr int kWords = int(sizeof(v.h) / sizeof(v.h[0]));
    double r = double(int32_t(v.h[kWords - 1]));
    for (int k = kWords - 2; k >= 0; --k)
        r = r * 4294967296.0 + double(v.h[k]);
    return r;
}

void Approximate(IntPoint2 p, double& x, double& y)
{
    x = p.x;
    y = p.y;
}

void Approximate(const RationalPoint2& p, double& x, double& y)
{
    const double w = Approximate(p.W);
    x = Approximate(p.X) / w;
    y = Approximate(p.Y) / w;
}

// The place of cell (x, y) of a 2^16 x 2^16 grid along the Hilbert curve.
uint64_t HilbertIndex(uint32_t x, uint32_t y)
{
    constexpr uint32_t kSide = 1u << 16;
    uint64_t d = 0;
    for (uint32_t s = kSide / 2; s > 0; s /= 2) {
        const uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
        d += uint64_t(s) * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = kSide - 1 - x;
                y = kSide - 1 - y;
            }
            std::swap(x, y);
        }
    }
    return d;
}

// The distinct end points of the pieces in an order whose insertion costs
// about n log n whatever the shape: rounds of doubling size drawn at random
// (with a fixed seed, so a call is repeatable), each round along the Hilbert
// curve. Points already inserted are not inserted again.
template <class Traits>
std::vector<typename Traits::Point> SpreadOrder(const KVS::DynArray<typename Traits::Edge>& pieces)
{
    using P = typename Traits::Point;
    using TriangulationIndex::Key;
    std::vector<P> points;
    {
        std::unordered_map<Key<P>, int32_t, TriangulationIndex::KeyHash<P>> seen;
        seen.reserve(2 * size_t(pieces.count));
        for (int32_t i = 0; i < pieces.count; ++i)
            for (const P& p : {pieces.items[i].p0, pieces.items[i].p1})
                if (seen.emplace(Key<P>(p), 0).second)
                    points.push_back(p);
    }
    const size_t n = points.size();
    // A fixed stream of a 64-bit linear congruential generator.
    uint64_t state = 0x2545F4914F6CDD1Dull;
    for (size_t i = n; i > 1; --i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(points[i - 1], points[size_t((state >> 33) % i)]);
    }
    std::vector<double> xs(n), ys(n);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (size_t i = 0; i < n; ++i) {
        Approximate(points[i], xs[i], ys[i]);
        if (i == 0 || xs[i] < x0)
            x0 = xs[i];
        if (i == 0 || xs[i] > x1)
            x1 = xs[i];
        if (i == 0 || ys[i] < y0)
            y0 = ys[i];
        if (i == 0 || ys[i] > y1)
            y1 = ys[i];
    }
    const double scale = 65535.0 / std::max({x1 - x0, y1 - y0, 1.0});
    std::vector<std::pair<uint64_t, P>> keyed(n);
    for (size_t i = 0; i < n; ++i) {
        const auto cell = [&](double v, double low) {
            return uint32_t(std::clamp((v - low) * scale, 0.0, 65535.0));
        };
        keyed[i] = {HilbertIndex(cell(xs[i], x0), cell(ys[i], y0)), points[i]};
    }
    // Rounds [n / 2^(k+1), n / 2^k): the first ones small.
    size_t end = n;
    std::vector<size_t> bounds{end};
    while (end > 64) {
        end /= 2;
        bounds.push_back(end);
    }
    bounds.push_back(0);
    for (size_t r = bounds.size() - 1; r > 0; --r) {
        const auto first = keyed.begin() + std::ptrdiff_t(bounds[r]), last = keyed.begin() + std::ptrdiff_t(bounds[r - 1]);
        std::stable_sort(first, last, [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (size_t i = 0; i < n; ++i)
        points[i] = keyed[i].second;
    return points;
}

// Which order the end points of the pieces go in.
enum class InsertionOrder {
    Given,  // the pieces' order, each piece's start then its end
    Spread, // SpreadOrder: other triangles where points share a circle, and another order of them
};

// The insertions of the given order may carve the triangles of the hull
// (the first points inside it meet its thin triangles) and 24 more for each
// point inserted: on a ring that carves more each point's cavity grows with
// the ring (a star whose inner points lie inside the circles of the thin
// triangles between the outer ones), and the spread order is taken instead.
constexpr uint64_t kCarvedPerPoint = 32;
constexpr uint64_t kCarvedAtFirst = 65536;

// The same steps over the indexes: in the given order the same triangles in
// the same order.
template <class Traits>
void BuildIndexed(KVS::DynArray<typename Traits::Triangle>& tris, const KVS::DynArray<TriangleGroup>& groups,
                  const KVS::DynArray<typename Traits::Edge>& pieces, KVS::DynArray<int32_t>& neighbours,
                  InsertionOrder order = InsertionOrder::Given, bool limited = false)
{
    using Edge = typename Traits::Edge;
    using Core = TriangulationCore::Core<Traits>;

    KVS::DynArray<Edge> cavity;
    ListsGuard guard(cavity);
    TriangulationIndex::Mesh<Traits> mesh(tris, groups);
    mesh.Reserve(2 * size_t(pieces.count) + size_t(tris.count));
    if (order == InsertionOrder::Given) {
        if (limited)
            mesh.LimitCarving(uint64_t(tris.count) + kCarvedAtFirst, kCarvedPerPoint);
        for (int32_t i = 0; i < pieces.count; ++i) {
            mesh.InsertPoint(cavity, pieces.items[i].p0);
            mesh.InsertPoint(cavity, pieces.items[i].p1);
        }
    } else {
        for (const typename Traits::Point& p : SpreadOrder<Traits>(pieces))
            mesh.InsertPoint(cavity, p);
    }
    for (int32_t i = 0; i < pieces.count; ++i)
        mesh.InsertSegment(cavity, pieces.items[i].p0, pieces.items[i].p1);

    const auto flag = [&](int32_t id, const typename Traits::Point& a, const typename Traits::Point& b) {
        auto& t = mesh.At(id);
        int k = 0;
        while (k < 3 && !(Traits::Equal(t.V[k], a) && Traits::Equal(t.V[(k + 1) % 3], b)))
            ++k;
        if (k == 3)
            throw TriangulationIndex::Unindexable();
        Core::RotateEdgeToOne(t, k);
        t.f[1] = 1;
    };
    for (int32_t i = 0; i < pieces.count; ++i) {
        const Edge e = pieces.items[i];
        const int32_t forward = mesh.Find(e.p0, e.p1);
        const int32_t backward = mesh.Find(e.p1, e.p0);
        if (forward >= 0)
            flag(forward, e.p0, e.p1);
        if (backward >= 0)
            flag(backward, e.p1, e.p0);
        if (forward < 0 && backward < 0)
            throw KVS::EInternal();
    }

    std::vector<int32_t> idOf, indexOf;
    mesh.Collect(tris, idOf, indexOf);
    const int32_t n = tris.count;
    KVS::AssignRepeated(neighbours, n > 0 ? 3 * n : 0, -1);
    for (int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            const int32_t id = mesh.Find(tris.items[i].V[(k + 1) % 3], tris.items[i].V[k]);
            if (id >= 0)
                neighbours.items[3 * i + k] = indexOf[size_t(id)];
        }
    }
}

// The vertex as an integer point; false when it is not one.
bool AsIntPoint(const RationalPoint2& p, IntPoint2& out) { return RationalAsIntPoint(p, out); }

bool AsIntPoint(IntPoint2 p, IntPoint2& out)
{
    out = p;
    return true;
}

using TriangulationIndex::Centre;
using TriangulationIndex::CentreHash;
using TriangulationIndex::CircumcentreOf;

// Step 4 with the triangles of one circle found by their exact circumcentre
// (triangles on one circle share it): the runs and the exchanges of the plain
// grouping, without comparing every two triangles. False, with nothing
// changed, when a triangle has no integer vertices or no circle.
template <class Traits>
bool GroupAllIndexed(KVS::DynArray<typename Traits::Triangle>& tris, KVS::DynArray<TriangleGroup>& groups)
{
    const int32_t n = tris.count;
    if (n == 0)
        return true;
    std::vector<Centre> centre(static_cast<size_t>(n));
    IntPoint2 origin;
    if (!AsIntPoint(tris.items[0].V[0], origin))
        return false;
    for (int32_t i = 0; i < n; ++i) {
        IntPoint2 v[3];
        for (int k = 0; k < 3; ++k)
            if (!AsIntPoint(tris.items[i].V[k], v[k]))
                return false;
        if (!CircumcentreOf(v, origin, centre[size_t(i)]))
            return false;
    }
    std::unordered_map<Centre, std::vector<int32_t>, CentreHash> byCentre;
    for (int32_t i = 0; i < n; ++i)
        byCentre[centre[size_t(i)]].push_back(i);
    // at[position] = id and pos[id] = position, ids being the first positions.
    std::vector<int32_t> at(static_cast<size_t>(n)), pos(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        at[size_t(i)] = pos[size_t(i)] = i;
    std::vector<int32_t> later;
    int32_t l = 0;
    while (l < n) {
        const std::vector<int32_t>& same = byCentre[centre[size_t(at[size_t(l)])]];
        later.clear();
        for (int32_t id : same)
            if (pos[size_t(id)] > l)
                later.push_back(pos[size_t(id)]);
        std::sort(later.begin(), later.end());
        int32_t last = l;
        for (int32_t j : later) {
            if (!Traits::SameCircle(tris.items[l].V, tris.items[j].V))
                continue;
            const int32_t to = last + 1;
            TriangulationCore::SwapItems(tris, to, j);
            std::swap(at[size_t(to)], at[size_t(j)]);
            pos[size_t(at[size_t(to)])] = to;
            pos[size_t(at[size_t(j)])] = j;
            ++last;
        }
        KVS::Append(groups, TriangleGroup{l, last + 1});
        l = last + 1;
    }
    return true;
}

// Steps 4 to 9, shared by both variants: grouping, vertex insertion, segment
// insertion, edge flags, inside marking. Returns the inside triangles'
// indices in array order.
template <class Traits>
void BuildAndMark(KVS::DynArray<typename Traits::Triangle>& tris, const KVS::DynArray<typename Traits::Edge>& pieces,
                  KVS::DynArray<int32_t>& inside, TriangulationSteps steps)
{
    using Core = TriangulationCore::Core<Traits>;
    using Tri = typename Traits::Triangle;

    KVS::DynArray<TriangleGroup> groups;
    KVS::DynArray<int32_t> neighbours;
    KVS::DynArray<int32_t> marks;
    KVS::DynArray<int32_t> stack;
    KVS::DynArray<Tri> hullTris;
    KVS::DynArray<TriangleGroup> hullGroups;
    ListsGuard guard(groups, neighbours, marks, stack, hullTris, hullGroups);

    if (steps == TriangulationSteps::Plain || !GroupAllIndexed<Traits>(tris, groups))
        Core::GroupAll(tris, groups);
    if (steps == TriangulationSteps::Plain) {
        BuildPlain<Traits>(tris, groups, pieces, neighbours);
    } else if (steps == TriangulationSteps::IndexedOnly) {
        try {
            BuildIndexed<Traits>(tris, groups, pieces, neighbours);
        } catch (const TriangulationIndex::Unindexable&) {
            throw KVS::EInternal();
        }
    } else {
        for (int32_t i = 0; i < tris.count; ++i)
            KVS::Append(hullTris, tris.items[i]);
        for (int32_t i = 0; i < groups.count; ++i)
            KVS::Append(hullGroups, groups.items[i]);
        const auto restoreHull = [&] {
            tris.count = 0;
            for (int32_t i = 0; i < hullTris.count; ++i)
                KVS::Append(tris, hullTris.items[i]);
        };
        try {
            try {
                BuildIndexed<Traits>(tris, groups, pieces, neighbours, InsertionOrder::Given, true);
            } catch (const TriangulationIndex::CarvingOverLimit&) {
                // The given order would cost about the square of the ring.
                restoreHull();
                BuildIndexed<Traits>(tris, hullGroups, pieces, neighbours, InsertionOrder::Spread);
            }
        } catch (const TriangulationIndex::Unindexable&) {
            // Something no triangulation holds: the plain searches decide.
            tris.count = 0;
            for (int32_t i = 0; i < hullTris.count; ++i)
                KVS::Append(tris, hullTris.items[i]);
            BuildPlain<Traits>(tris, hullGroups, pieces, neighbours);
        } catch (const KVS::EInternal&) {
            // A broken invariant is the plain steps' to report, or not.
            tris.count = 0;
            for (int32_t i = 0; i < hullTris.count; ++i)
                KVS::Append(tris, hullTris.items[i]);
            BuildPlain<Traits>(tris, hullGroups, pieces, neighbours);
        } catch (const std::bad_alloc&) {
            throw KVS::EOutOfMemory();
        }
    }
    const int32_t n = tris.count;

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

namespace {

// p on or left of the edge's line: the edge changes when p is added.
bool Touched(const IntSegment2& edge, IntPoint2 p)
{
    const IntPoint2 a = Start(edge);
    return Cross(Sub(End(edge), a), Sub(p, a)) >= 0;
}

// The hull step for a hull of two or more edges whose touched edges all lie
// in [from, end), the first and the last of them at from and end - 1: the
// edges that see p are dropped and the others kept in order, the untouched
// tail moved up after them, and p joined into the chain. Returns the index
// of an edge at p (or at the place of the change). The edges of
// [skipFrom, skipEnd) are known untouched: they are kept by one move instead
// of being tested one by one (a run that wraps round the array's end passes
// the whole hull otherwise).
int32_t ChangeHull(KVS::DynArray<IntSegment2>& hull, IntPoint2 p, int32_t from, int32_t end, int32_t skipFrom = -1,
                   int32_t skipEnd = -1)
{
    int32_t kept = from;
    int32_t skipAt = -1;
    for (int32_t i = from; i < end; ++i) {
        if (i == skipFrom) {
            skipAt = kept;
            if (kept != i)
                std::memmove(static_cast<void*>(hull.items + kept), static_cast<const void*>(hull.items + i),
                             size_t(skipEnd - i) * sizeof(IntSegment2));
            kept += skipEnd - i;
            i = skipEnd - 1;
            continue;
        }
        IntSegment2 edge = hull.items[i];
        const IntPoint2 a = Start(edge);
        const IntPoint2 d = Sub(End(edge), a);
        const IntPoint2 q = Sub(p, a);
        const int64_t c = Cross(d, q);
        if (c > 0)
            continue;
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
        hull.items[kept++] = edge;
    }
    if (kept == end)
        return from;
    // The chain after the drop, L, is hull[0, kept) then hull[end, count):
    // it is only moved into place once, with the edges at p put in.
    const int32_t gap = end - kept;
    const int32_t total = hull.count;
    const int32_t count = total - gap;
    const auto chain = [&](int32_t j) -> const IntSegment2& { return hull.items[j < kept ? j : j + gap]; };
    const auto move = [&](int32_t to, int32_t from, int32_t n) {
        if (n > 0)
            std::memmove(static_cast<void*>(hull.items + to), static_cast<const void*>(hull.items + from),
                         size_t(n) * sizeof(IntSegment2));
    };
    const auto close = [&] {
        move(kept, end, total - end);
        hull.count = count;
    };
    if (count == 0) {
        close();
        throw KVS::EInternal();
    }
    const IntPoint2 first = Start(chain(0));
    const IntPoint2 tail = End(chain(count - 1));
    if (!(first == tail)) {
        close();
        if (!(tail == p))
            KVS::Append(hull, IntSegment2{tail.x, tail.y, p.x, p.y});
        if (!(p == first))
            KVS::Append(hull, IntSegment2{p.x, p.y, first.x, first.y});
        return hull.count - 1;
    }
    // The chain was closed before: it can break only where edges were
    // dropped or changed, never between two edges kept as they stood side
    // by side (before from, or within the skipped run).
    int32_t i = std::max(from, 1);
    while (i < count && Start(chain(i)) == End(chain(i - 1))) {
        ++i;
        if (skipAt >= 0 && i > skipAt && i < skipAt + (skipEnd - skipFrom))
            i = skipAt + (skipEnd - skipFrom);
    }
    // Collinear extensions on both sides of the removed edges can already
    // have closed the chain through p.
    if (i >= count) {
        close();
        return std::min(from, hull.count - 1);
    }
    // p joined in at the break before L[i]: before -> p, p -> next.
    const IntPoint2 before = End(chain(i - 1));
    const IntPoint2 next = Start(chain(i));
    IntSegment2 put[2];
    int32_t ins = 0;
    if (!(before == p))
        put[ins++] = IntSegment2{before.x, before.y, p.x, p.y};
    if (!(next == p))
        put[ins++] = IntSegment2{p.x, p.y, next.x, next.y};
    if (ins > gap) {
        KVS::Append(hull, IntSegment2{}); // room for one edge more
        hull.count = total;
    }
    // The result: L[0, i), put, L[i, count).
    if (i <= kept) {
        move(kept + ins, end, total - end);
        move(i + ins, i, kept - i);
    } else if (ins > gap) {
        move(i + ins, end + i - kept, total - end - (i - kept));
        move(kept, end, i - kept);
    } else {
        move(kept, end, i - kept);
        move(i + ins, end + i - kept, total - end - (i - kept));
    }
    for (int32_t k = 0; k < ins; ++k)
        hull.items[i + k] = put[k];
    hull.count = count + ins;
    return before == p ? i : i + 1;
}

// A hull of fewer than two edges: the first point, then the second.
bool StartHull(KVS::DynArray<IntSegment2>& hull, IntPoint2 p)
{
    if (hull.count == 0) {
        KVS::Append(hull, IntSegment2{p.x, p.y, p.x, p.y});
        return true;
    }
    if (hull.count == 1) {
        const IntPoint2 a = Start(hull.items[0]);
        if (!(p == a)) {
            KVS::Append(hull, IntSegment2{p.x, p.y, a.x, a.y});
            hull.items[0].x2 = p.x;
            hull.items[0].y2 = p.y;
        }
        return true;
    }
    return false;
}

} // namespace

void AddHullPoint(KVS::DynArray<IntSegment2>& hull, IntPoint2 p)
{
    if (StartHull(hull, p))
        return;
    // Only the edges with p on or left of their line change: those from the
    // first to the last of them are passed once.
    int32_t from = 0;
    while (from < hull.count && !Touched(hull.items[from], p))
        ++from;
    if (from == hull.count)
        return;
    int32_t end = hull.count;
    while (!Touched(hull.items[end - 1], p))
        --end;
    ChangeHull(hull, p, from, end);
}

HullWalk::HullWalk(KVS::DynArray<IntSegment2>& hull) : hull_(hull)
{
    for (int32_t i = 0; i < hull.count; ++i)
        small_ = small_ && Small(Start(hull.items[i])) && Small(End(hull.items[i]));
}

bool HullWalk::Small(IntPoint2 p)
{
    // Below 2^30: no difference, cross or dot product of the hull step can
    // overflow, so the tests skipped can skip no failure.
    constexpr int32_t kLimit = 1 << 30;
    return p.x > -kLimit && p.x < kLimit && p.y > -kLimit && p.y < kLimit;
}

void HullWalk::Add(IntPoint2 p)
{
    small_ = small_ && Small(p);
    if (!small_) {
        AddHullPoint(hull_, p);
        return;
    }
    if (StartHull(hull_, p))
        return;
    const int32_t n = hull_.count;
    const auto edge = [&](int32_t i) -> const IntSegment2& { return hull_.items[((i % n) + n) % n]; };
    const int32_t h = std::clamp(hint_, 0, n - 1);
    // The edges that p touches on a convex hull make one cyclic run: found
    // from a touched edge near the last change, the linear scans' first and
    // last touched edge are its ends, or the array's when it wraps.
    constexpr int32_t kNear = 3;
    int32_t at = -1;
    for (int32_t d = 0; d <= kNear && at < 0; ++d) {
        if (Touched(edge(h + d), p))
            at = (h + d) % n;
        else if (Touched(edge(h - d), p))
            at = ((h - d) % n + n) % n;
    }
    if (at < 0) {
        // Strictly inside a triangle of hull vertices: inside the hull, no
        // edge touched, nothing changes.
        const IntPoint2 c = Start(edge(h + n / 2));
        for (int32_t d = -kNear; d <= kNear; ++d) {
            const IntSegment2& e = edge(h + d);
            const IntPoint2 a = Start(e), b = End(e);
            if (Cross(Sub(b, a), Sub(p, a)) < 0 && Cross(Sub(c, b), Sub(p, b)) < 0 && Cross(Sub(a, c), Sub(p, c)) < 0)
                return;
        }
        AddHullPoint(hull_, p);
        hint_ = 0;
        return;
    }
    int32_t first = at, run = 1;
    while (run < n && Touched(edge(first - 1), p)) {
        first = (first - 1 + n) % n;
        ++run;
    }
    int32_t last = at;
    while (run < n && Touched(edge(last + 1), p)) {
        last = (last + 1) % n;
        ++run;
    }
    if (run == n)
        hint_ = ChangeHull(hull_, p, 0, n);
    else if (first > last)
        hint_ = ChangeHull(hull_, p, 0, n, last + 1, first); // wraps: the untouched edges between
    else
        hint_ = ChangeHull(hull_, p, first, last + 1);
}

namespace {

// The pieces and the hull's triangles as integer ones, when every point of
// them is an integer point well inside int32 (|x|, |y| < 2^27, as for the
// fast tests of the index), where the exact and the integer tests of the
// steps decide alike. The hull's ear triangles each have a circle empty of
// the hull's vertices, so no two of them share a centre but not a circle:
// grouping by the circle is grouping by its centre there.
bool AsSmallIntegers(const ExactSegmentArray& pieces, const KVS::DynArray<ExactFlaggedTriangle>& tris,
                     KVS::DynArray<IntEdge2>& intPieces, KVS::DynArray<IntFlaggedTriangle>& intTris)
{
    IntPoint2 a, b, c;
    for (int32_t i = 0; i < pieces.count; ++i)
        if (!TriangulationIndex::SmallPoint(pieces.items[i].p0, a) || !TriangulationIndex::SmallPoint(pieces.items[i].p1, b))
            return false;
    for (int32_t i = 0; i < tris.count; ++i)
        if (!TriangulationIndex::SmallPoint(tris.items[i].V[0], a) || !TriangulationIndex::SmallPoint(tris.items[i].V[1], b) ||
            !TriangulationIndex::SmallPoint(tris.items[i].V[2], c))
            return false;
    KVS::AssignGenerated(intPieces, pieces.count, [&](IntEdge2* slot, int32_t i) {
        TriangulationIndex::SmallPoint(pieces.items[i].p0, slot->p0);
        TriangulationIndex::SmallPoint(pieces.items[i].p1, slot->p1);
    });
    KVS::AssignGenerated(intTris, tris.count, [&](IntFlaggedTriangle* slot, int32_t i) {
        for (int k = 0; k < 3; ++k) {
            TriangulationIndex::SmallPoint(tris.items[i].V[k], slot->V[k]);
            slot->f[k] = tris.items[i].f[k];
        }
    });
    return true;
}

KVS::Array<ExactTriangle2> TriangulateOnGrid(const KVS::ArraySlice<IntSegment2>& segments, TriangulationSteps steps,
                                             bool meetOnlyAtEnds)
{
    int32_t count;
    const IntSegment2* s = CheckedSegments(segments, count);

    ExactSegmentArray pieces;
    KVS::DynArray<IntSegment2> hull;
    KVS::DynArray<ExactFlaggedTriangle> tris;
    KVS::DynArray<int32_t> inside;
    ListsGuard guard(pieces, hull, tris, inside);

    CutSegments(s, count, pieces, meetOnlyAtEnds);
    AddHullPoints(hull, count, [&](int32_t i) { return Start(s[i]); }, [&](int32_t i) { return End(s[i]); }, steps);
    const auto toExact = [](IntPoint2 p) { return IntegerPoint(p.x, p.y); };
    if (steps == TriangulationSteps::Plain || !SmallHull(hull))
        TriangulateHull(hull, tris, toExact);
    else
        TriangulateHullLinked(hull, tris, toExact);

    KVS::Array<ExactTriangle2> result;
    if (tris.count == 0)
        return result;
    KVS::DynArray<IntEdge2> intPieces;
    KVS::DynArray<IntFlaggedTriangle> intTris;
    ListsGuard intGuard(intPieces, intTris);
    if (steps != TriangulationSteps::Plain && AsSmallIntegers(pieces, tris, intPieces, intTris)) {
        // Every point a small integer point: every test of the steps is
        // decided on the integers alike, and the integer triangles are less
        // than half the size to move and to hash.
        BuildAndMark<IntTraits>(intTris, intPieces, inside, steps);
        KVS::AssignGenerated(result, inside.count, [&](ExactTriangle2* slot, int32_t i) {
            const IntFlaggedTriangle& t = intTris.items[inside.items[i]];
            *slot = ExactTriangle2{{IntegerPoint(t.V[0].x, t.V[0].y), IntegerPoint(t.V[1].x, t.V[1].y),
                                    IntegerPoint(t.V[2].x, t.V[2].y)}};
        });
        return result;
    }
    BuildAndMark<ExactTraits<ExactFlaggedTriangle>>(tris, pieces, inside, steps);
    KVS::AssignGenerated(result, inside.count, [&](ExactTriangle2* slot, int32_t i) {
        const ExactFlaggedTriangle& t = tris.items[inside.items[i]];
        *slot = ExactTriangle2{{t.V[0], t.V[1], t.V[2]}};
    });
    return result;
}

} // namespace

KVS::Array<ExactTriangle2> TriangulatePolygonsOnGrid(const KVS::ArraySlice<IntSegment2>& segments)
{
    return TriangulateOnGrid(segments, TriangulationSteps::Indexed, false);
}

KVS::Array<ExactTriangle2> TriangulatePolygonsOnGrid(const KVS::ArraySlice<IntSegment2>& segments,
                                                     TriangulationSteps steps)
{
    return TriangulateOnGrid(segments, steps, false);
}

KVS::Array<ExactTriangle2> TriangulateRingsOnGrid(const IntSegment2* segments, int32_t count, const int32_t* ringStarts,
                                                  int32_t rings, RingCrossing& crossing)
{
    crossing = FindRingCrossingItself(segments, count, ringStarts, rings);
    if (crossing.ring >= 0)
        return {};
    // The test passed over zero-length segments as the cutting does, and two
    // segments on the same end points overlap: it found what the cutting's
    // sweep would, over the whole list when its one ring starts at 0.
    const bool meetOnlyAtEnds = rings == 1 && ringStarts[0] == 0;
    // The slice is only read.
    return TriangulateOnGrid(KVS::ArraySlice<IntSegment2>{0, count, const_cast<IntSegment2*>(segments)},
                             TriangulationSteps::Indexed, meetOnlyAtEnds);
}

KVS::Array<IntTriangle2> TriangulateAreaPolygons(const KVS::ArraySlice<IntSegment2>& segments)
{
    return TriangulateAreaPolygons(segments, TriangulationSteps::Indexed);
}

KVS::Array<IntTriangle2> TriangulateAreaPolygons(const KVS::ArraySlice<IntSegment2>& segments, TriangulationSteps steps)
{
    int32_t count;
    const IntSegment2* s = CheckedSegments(segments, count);

    KVS::DynArray<IntEdge2> pieces;
    KVS::DynArray<IntSegment2> hull;
    KVS::DynArray<IntFlaggedTriangle> tris;
    KVS::DynArray<int32_t> inside;
    ListsGuard guard(pieces, hull, tris, inside);

    {
        TriangulationIndex::CancellingList<IntPoint2, IntEdge2> list{size_t(count)};
        for (int32_t i = 0; i < count; ++i) {
            const IntPoint2 a = Start(s[i]), b = End(s[i]);
            if (!(a == b))
                list.AddOrCancel(a, b);
        }
        list.AssignTo(pieces);
    }
    {
        std::vector<IntSegment2> remaining;
        for (int32_t i = 0; i < pieces.count; ++i) {
            const IntEdge2& e = pieces.items[i];
            remaining.push_back(IntSegment2{e.p0.x, e.p0.y, e.p1.x, e.p1.y});
        }
        // Which pair fails first does not matter: every failure is the same.
        ForMeetingPairs(remaining.data(), int32_t(remaining.size()), [&](int32_t i, int32_t j) {
            if (SegmentsIntersectExact(remaining[size_t(i)], remaining[size_t(j)]))
                throw KVS::EInternal();
        });
    }
    AddHullPoints(hull, pieces.count, [&](int32_t i) { return pieces.items[i].p0; },
                  [&](int32_t i) { return pieces.items[i].p1; }, steps);
    const auto toInt = [](IntPoint2 p) { return p; };
    if (steps == TriangulationSteps::Plain || !SmallHull(hull))
        TriangulateHull(hull, tris, toInt);
    else
        TriangulateHullLinked(hull, tris, toInt);

    KVS::Array<IntTriangle2> result;
    if (tris.count == 0)
        return result;
    BuildAndMark<IntTraits>(tris, pieces, inside, steps);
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
    // An integer point (the corners of a ring, W = 1) needs no division.
    if (p.W.h[0] == 1 && p.W.h[1] == 0 && !p.X.NotInt32() && !p.Y.NotInt32())
        return IntPoint2{int32_t(p.X.h[0]), int32_t(p.Y.h[0])};
    const Fine96 x = FineQuotient(p.X, p.W);
    const Fine96 y = FineQuotient(p.Y, p.W);
    if (x.NotInt32() || y.NotInt32())
        ThrowFineOverflow();
    return IntPoint2{int32_t(x.h[0]), int32_t(y.h[0])};
}

} // namespace KVG
