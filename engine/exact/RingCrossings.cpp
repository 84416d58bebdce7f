// FindCrossingSegments is Shamos and Hoey's sweep. Each segment runs from
// its lexicographically smaller end (x, then y) to the larger one; the events
// are the ends in that order, the ends of segments before the starts at one point, so segments
// that only touch there are never neighbours. Until the first crossing the
// segments the sweep holds keep their order, and every two that ever become
// neighbours are tested: the leftmost crossing is found by the time the sweep
// passes it, since the segments through it lie side by side just before.
// FindCrossingAtVertex sorts the ring's passages by their point and, at a
// point passed more than once, the passages' ends by their direction.
#include "engine/exact/RingCrossings.h"

#include <algorithm>
#include <climits>
#include <set>
#include <vector>

#include "base/Exceptions.h"
#include "engine/exact/ExactKernels.h"

namespace KVG {

namespace {

struct Oriented {
    IntPoint2 left;
    IntPoint2 right;
};

bool PointLess(IntPoint2 a, IntPoint2 b)
{
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

// The sign of cross(b - a, p - a); the differences fit 32 bits, checked
// before, so the products and their difference fit 128 bits with room.
int Side(IntPoint2 a, IntPoint2 b, IntPoint2 p)
{
    const __int128 c = __int128(int64_t(b.x) - a.x) * (int64_t(p.y) - a.y) -
                       __int128(int64_t(b.y) - a.y) * (int64_t(p.x) - a.x);
    return (c > 0) - (c < 0);
}

struct Sweep {
    std::vector<Oriented> segments;

    // a below b where both are held; decided at the later of the two starts.
    bool Below(int32_t a, int32_t b) const
    {
        if (a == b)
            return false;
        const Oriented& s = segments[a];
        const Oriented& t = segments[b];
        if (!PointLess(s.left, t.left) && !(s.left.x == t.left.x && s.left.y == t.left.y && a < b))
            return SideOf(s, t, a, b) < 0;
        return SideOf(t, s, b, a) > 0;
    }

    // Where s lies against t (-1 below, 1 above), s starting no earlier.
    static int SideOf(const Oriented& s, const Oriented& t, int32_t si, int32_t ti)
    {
        if (const int side = Side(t.left, t.right, s.left))
            return side;
        if (const int side = Side(t.left, t.right, s.right))
            return side;
        return si < ti ? -1 : 1; // on one line: the order of their indexes
    }
};

} // namespace

SegmentPair FindCrossingSegments(const IntSegment2* input, int32_t count)
{
    if (count < 2)
        return {-1, -1};
    Sweep sweep;
    sweep.segments.resize(size_t(count));
    struct Event {
        IntPoint2 at;
        int32_t segment;
        bool start;
    };
    std::vector<Event> events;
    events.reserve(2 * size_t(count));
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (int32_t i = 0; i < count; ++i) {
        const IntPoint2 a{input[i].x1, input[i].y1}, b{input[i].x2, input[i].y2};
        minX = std::min({minX, a.x, b.x});
        maxX = std::max({maxX, a.x, b.x});
        minY = std::min({minY, a.y, b.y});
        maxY = std::max({maxY, a.y, b.y});
        if (a.x == b.x && a.y == b.y)
            continue;
        sweep.segments[size_t(i)] = PointLess(a, b) ? Oriented{a, b} : Oriented{b, a};
        events.push_back({sweep.segments[size_t(i)].left, i, true});
        events.push_back({sweep.segments[size_t(i)].right, i, false});
    }
    if (int64_t(maxX) - minX > INT32_MAX || int64_t(maxY) - minY > INT32_MAX)
        throw KVS::ERange();
    std::sort(events.begin(), events.end(), [](const Event& p, const Event& q) {
        if (PointLess(p.at, q.at) || PointLess(q.at, p.at))
            return PointLess(p.at, q.at);
        return p.start < q.start; // ends first
    });

    auto below = [&sweep](int32_t a, int32_t b) { return sweep.Below(a, b); };
    std::set<int32_t, decltype(below)> held(below);
    std::vector<std::set<int32_t, decltype(below)>::iterator> where(size_t(count), held.end());
    SegmentPair found{-1, -1};
    auto meet = [&](int32_t a, int32_t b) {
        if (SegmentsIntersectExact(input[a], input[b])) {
            found = {std::min(a, b), std::max(a, b)};
            return true;
        }
        return false;
    };
    for (const Event& e : events) {
        if (e.start) {
            const auto it = held.insert(e.segment).first;
            where[size_t(e.segment)] = it;
            if (it != held.begin() && meet(*std::prev(it), e.segment))
                return found;
            if (std::next(it) != held.end() && meet(*std::next(it), e.segment))
                return found;
        } else {
            const auto it = where[size_t(e.segment)];
            const auto next = std::next(it);
            if (it != held.begin() && next != held.end() && meet(*std::prev(it), *next))
                return found;
            held.erase(it);
        }
    }
    return found;
}

namespace {

IntPoint2 Direction(IntPoint2 from, IntPoint2 to)
{
    const int64_t dx = int64_t(to.x) - from.x, dy = int64_t(to.y) - from.y;
    if (dx < INT32_MIN || dx > INT32_MAX || dy < INT32_MIN || dy > INT32_MAX)
        throw KVS::ERange();
    return IntPoint2{int32_t(dx), int32_t(dy)};
}

// The order of directions by their angle from the x axis, [0, 2 pi).
bool AngleLess(IntPoint2 a, IntPoint2 b)
{
    const auto half = [](IntPoint2 v) { return v.y < 0 || (v.y == 0 && v.x < 0); };
    if (half(a) != half(b))
        return half(b);
    return int64_t(a.x) * b.y - int64_t(a.y) * b.x > 0;
}

bool SameDirection(IntPoint2 a, IntPoint2 b)
{
    return !AngleLess(a, b) && !AngleLess(b, a);
}

} // namespace

SegmentPair FindCrossingAtVertex(const IntSegment2* s, int32_t count)
{
    // The non-zero segments in ring order; a passage is one coming in and
    // the next going out.
    std::vector<int32_t> kept;
    for (int32_t i = 0; i < count; ++i)
        if (s[i].x1 != s[i].x2 || s[i].y1 != s[i].y2)
            kept.push_back(i);
    if (kept.size() < 4)
        return {-1, -1};
    struct Passage {
        IntPoint2 at;
        IntPoint2 in, out; // directions from the point back along the one coming in, and along the one going out
        int32_t segment;   // the one coming in
    };
    std::vector<Passage> passages;
    passages.reserve(kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
        const IntSegment2& a = s[kept[k]];
        const IntSegment2& b = s[kept[(k + 1) % kept.size()]];
        const IntPoint2 at{a.x2, a.y2};
        const Passage p{at, Direction(at, {a.x1, a.y1}), Direction(at, {b.x2, b.y2}), kept[k]};
        if (!SameDirection(p.in, p.out)) // a spike out and back splits nothing
            passages.push_back(p);
    }
    std::sort(passages.begin(), passages.end(), [](const Passage& p, const Passage& q) {
        return PointLess(p.at, q.at) || (!PointLess(q.at, p.at) && p.segment < q.segment);
    });
    struct End {
        IntPoint2 direction;
        int32_t passage;
    };
    std::vector<End> ends;
    std::vector<int32_t> open;
    std::vector<char> seen;
    for (size_t first = 0; first < passages.size();) {
        size_t last = first + 1;
        while (last < passages.size() && !PointLess(passages[first].at, passages[last].at))
            ++last;
        if (last - first >= 2) {
            // Around the point, the two ends of every passage: passages that
            // do not cross nest like brackets, from wherever one starts.
            ends.clear();
            for (size_t i = first; i < last; ++i) {
                ends.push_back({passages[i].in, int32_t(i)});
                ends.push_back({passages[i].out, int32_t(i)});
            }
            std::sort(ends.begin(), ends.end(),
                      [](const End& a, const End& b) { return AngleLess(a.direction, b.direction); });
            bool shared = false;
            for (size_t k = 0; k + 1 < ends.size(); ++k)
                shared = shared || SameDirection(ends[k].direction, ends[k + 1].direction);
            if (!shared) {
                open.clear();
                seen.assign(last - first, 0);
                for (const End& e : ends) {
                    if (!seen[size_t(e.passage) - first]) {
                        seen[size_t(e.passage) - first] = 1;
                        open.push_back(e.passage);
                    } else if (open.back() == e.passage) {
                        open.pop_back();
                    } else {
                        const int32_t a = passages[size_t(e.passage)].segment;
                        const int32_t b = passages[size_t(open.back())].segment;
                        return {std::min(a, b), std::max(a, b)};
                    }
                }
            }
        }
        first = last;
    }
    return {-1, -1};
}

RingCrossing FindRingCrossingItself(const IntSegment2* segments, int32_t count, const int32_t* ringStarts,
                                    int32_t rings)
{
    if (count < 0 || rings < 0 || (rings > 0 && !ringStarts))
        throw KVS::ERange();
    for (int32_t r = 0; r < rings; ++r) {
        const int32_t begin = ringStarts[r];
        const int32_t end = r + 1 < rings ? ringStarts[r + 1] : count;
        if (begin < 0 || end < begin || end > count)
            throw KVS::ERange();
        const IntSegment2* ring = segments + begin;
        SegmentPair found = FindCrossingSegments(ring, end - begin);
        if (found.first >= 0)
            return {r, found, false};
        found = FindCrossingAtVertex(ring, end - begin);
        if (found.first >= 0)
            return {r, found, true};
    }
    return {-1, {-1, -1}, false};
}

} // namespace KVG
