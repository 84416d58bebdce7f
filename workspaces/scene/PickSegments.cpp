/*
 * Keeps picked points as one flat list of segments. A chain is a run in which each segment starts
 * exactly where the previous one ended, so chain borders are found by comparing coordinates.
 * AreaPicks builds rings, which Close or Finish complete and ClosedRings extracts; PolylinePicks
 * builds open lines and records where the current one starts. A chain's first point is stored as a
 * segment of zero length until a second point arrives.
 */
#include "workspaces/scene/PickSegments.h"

#include <cmath>
#include <cstddef>

namespace {

// Exact float comparison works because joined ends are copies of the same values, not recomputed
// ones.
bool Same(PickPoint a, float x, float y) noexcept { return a.x == x && a.y == y; }
bool HasLength(const PickSegment& s) noexcept { return s.x0 != s.x1 || s.y0 != s.y1; }

// Right of or on the edge a -> b.
bool RightOf(PickPoint p, PickPoint a, PickPoint b) noexcept
{
    // The sign of the cross product decides. For the edge (0, 0) -> (0, 1) and p = (1, 0.5) it is
    // 0 * 0.5 - 1 * 1 = -1, so p is on the right.
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) <= 0.0f;
}

bool InTriangle(PickPoint p, PickPoint a, PickPoint b, PickPoint c) noexcept
{
    return RightOf(p, a, b) && RightOf(p, b, c) && RightOf(p, c, a);
}

// An open chain goes on to p: a new segment after one with length, else the
// single point of the chain's start gets p as its end.
void ExtendChain(std::vector<PickSegment>& segments, PickPoint p)
{
    // The list must not be empty. Points A, B, C give {A,A}, then {A,B}, then {A,B} {B,C}.
    PickSegment& last = segments.back();
    if (HasLength(last))
        segments.push_back({last.x1, last.y1, p.x, p.y});
    else {
        last.x1 = p.x;
        last.y1 = p.y;
    }
}

} // namespace

bool InSnapSquare(PickPoint p, PickPoint v, const PickPoint (&q)[4]) noexcept
{
    PickPoint c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = {v.x + q[i].x, v.y + q[i].y};
    // Either turning order of the corners.
    auto in = [&](PickPoint a, PickPoint b, PickPoint d) {
        // InTriangle accepts only corners in clockwise order, and a view may mirror the square, so
        // both orders are tried.
        return InTriangle(p, a, b, d) || InTriangle(p, a, d, b);
    };
    // The two triangles share the diagonal from c[0] to c[2] and together cover the square.
    return in(c[0], c[1], c[2]) || in(c[2], c[3], c[0]);
}

// ---------------------------------------------------------------------------

int32_t AreaPicks::ChainStart() const noexcept
{
    // Searches backwards for the last break between neighbours. An empty list, a single segment or
    // one unbroken chain gives 0.
    for (size_t k = segments_.size(); k-- > 1;)
        if (segments_[k].x0 != segments_[k - 1].x1 || segments_[k].y0 != segments_[k - 1].y1)
            return static_cast<int32_t>(k);
    return 0;
}

bool AreaPicks::LastChainClosed() const noexcept
{
    const size_t n = segments_.size();
    const size_t t = static_cast<size_t>(ChainStart());
    // At least two segments are required; otherwise a lone first point, whose ends are equal,
    // would count as closed.
    return t + 1 < n && segments_[t].x0 == segments_[n - 1].x1 && segments_[t].y0 == segments_[n - 1].y1;
}

void AreaPicks::Add(PickPoint p)
{
    if (segments_.empty() || LastChainClosed()) {
        segments_.push_back({p.x, p.y, p.x, p.y});
        return;
    }
    ExtendChain(segments_, p);
}

void AreaPicks::Close() noexcept
{
    if (segments_.empty() || LastChainClosed())
        return;
    const PickSegment start = segments_[static_cast<size_t>(ChainStart())];
    PickSegment& last = segments_.back();
    // The chain's end already lies on its start, as it does for a lone first point.
    if (Same({last.x1, last.y1}, start.x0, start.y0))
        return;
    // The double click's own point is replaced by the chain's start.
    if (segments_.size() > 1 || HasLength(last)) {
        // With A, B, C and a double click at D the list is AB, BC, CD, and the last segment
        // becomes CA.
        last.x1 = start.x0;
        last.y1 = start.y0;
    }
}

void AreaPicks::Finish()
{
    if (segments_.empty() || LastChainClosed())
        return;
    const size_t t = static_cast<size_t>(ChainStart());
    // Closing needs two segments and a last one with length. Unlike Close, Finish keeps the last
    // point and adds a segment: AB, BC becomes AB, BC, CA.
    if (segments_.size() - t < 2 || !HasLength(segments_.back()))
        return;
    const PickSegment& start = segments_[t];
    const PickSegment& last = segments_.back();
    // The new segment is built from both references before push_back can move the storage they
    // point into.
    segments_.push_back({last.x1, last.y1, start.x0, start.y0});
}

std::vector<PickSegment> ClosedRings(const std::vector<PickSegment>& segments)
{
    std::vector<PickSegment> rings;
    size_t first = 0;
    // k runs one past the last index so that the final chain is ended too; the size test comes
    // first and keeps segments[k] in range.
    for (size_t k = 1; k <= segments.size(); ++k) {
        const bool chainEnds = k == segments.size() || segments[k].x0 != segments[k - 1].x1 ||
                               segments[k].y0 != segments[k - 1].y1;
        if (!chainEnds)
            continue;
        const PickSegment& a = segments[first];
        const PickSegment& b = segments[k - 1];
        // Fewer than three segments enclose no area. From AB, BC, CA, DE only the first three are
        // kept.
        if (k - first >= 3 && a.x0 == b.x1 && a.y0 == b.y1)
            rings.insert(rings.end(), segments.begin() + std::ptrdiff_t(first), segments.begin() + std::ptrdiff_t(k));
        first = k;
    }
    return rings;
}

void AreaPicks::RemoveLast() noexcept
{
    // A closed ring is left whole. Removing a chain's only segment removes its first point as
    // well.
    if (!segments_.empty() && !LastChainClosed())
        segments_.pop_back();
}

void PolylinePicks::Add(PickPoint p, bool endMark)
{
    // With no chain open the point starts one, and endMark is ignored.
    if (!Open()) {
        segments_.push_back({p.x, p.y, p.x, p.y});
        return;
    }
    ExtendChain(segments_, p);
    if (endMark) {
        // An end mark on the last point itself would leave a segment without length: A, B, B keeps
        // just AB, and a chain that never left its first point disappears.
        if (!HasLength(segments_.back()))
            segments_.pop_back();
        chainStart_ = static_cast<int32_t>(segments_.size());
    }
}

void PolylinePicks::RemoveLast() noexcept
{
    if (Open())
        segments_.pop_back();
}

bool PolylinePicks::Snap(PickPoint& p, const PickPoint (&square)[4]) const noexcept
{
    // The first vertex in list order wins, not the nearest, and p is left alone when none matches.
    for (const PickSegment& s : segments_)
        for (PickPoint v : {PickPoint{s.x0, s.y0}, PickPoint{s.x1, s.y1}})
            if (InSnapSquare(p, v, square)) {
                p = v;
                return true;
            }
    return false;
}

bool RayOnFloor(const double (&p)[3], const double (&q)[3], float floor, PickRay& ray) noexcept
{
    const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The negated comparison also rejects NaN. A ray parallel to the floor never meets it and
    // would divide by zero; ray is untouched in that case.
    if (!(std::fabs(d[2]) > 0.0) || !std::isfinite(length))
        return false;
    const double delta = double(floor) - p[2];
    // This is p moved along d by delta / d[2]. From (0, 0, 10) through (3, 0, 6) to floor 2, delta
    // is -8 and x = (-8 * 3) / -4 = 6, with direction (0.6, 0, -0.8).
    ray.x = static_cast<float>((delta * d[0] + d[2] * p[0]) / d[2]);
    ray.y = static_cast<float>((delta * d[1] + d[2] * p[1]) / d[2]);
    ray.dx = static_cast<float>(d[0] / length);
    ray.dy = static_cast<float>(d[1] / length);
    ray.dz = static_cast<float>(d[2] / length);
    // A nearly level ray can meet the floor too far away for a float; the result is then false
    // although ray has been written.
    return std::isfinite(ray.x) && std::isfinite(ray.y);
}
