/*
 * Evaluates a piecewise quadratic curve over a malloc'ed array of control points that the object
 * owns, and searches it for the point nearest to a given one. At and NearestPoint both go through
 * OnSpan, which reads three consecutive points without checking the index, so the array must be
 * sized and filled before they are called.
 */
#include "workspaces_extra/clipdemo/DemoCurve.h"

#include <cmath>
#include <cstdlib>

#include "base/Exceptions.h"

namespace ClipDemo {

DemoCurve::~DemoCurve() { std::free(points_); }

void DemoCurve::Create(DemoCurve& curve, Point2 p0, Point2 p2, Point2 p4)
{
    curve.ResizePoints(5);
    curve.points_[0] = p0;
    curve.points_[1] = p0;
    curve.points_[2] = p2;
    curve.points_[3] = p4;
    curve.points_[4] = p4;
}

void DemoCurve::ResizePoints(int32_t n)
{
    if (n < 0)
        throw KVS::ERange();
    // The new block is obtained before the old one is freed, so a failed allocation leaves the
    // curve as it was.
    Point2* fresh = nullptr;
    if (n > 0) {
        fresh = static_cast<Point2*>(std::malloc(sizeof(Point2) * size_t(n)));
        if (!fresh)
            throw KVS::EOutOfMemory();
    }
    std::free(points_);
    points_ = fresh;
    count_ = n;
}

Point2 DemoCurve::OnSpan(int32_t k, double t) const noexcept
{
    // The weights add up to 2, hence the 0.5: t = 0.5 gives 0.25, 1.5 and 0.25, halved to 0.125,
    // 0.75 and 0.125.
    const double a = 1.0 - 2.0 * t + t * t, b = 1.0 + 2.0 * t - 2.0 * t * t, c = t * t;
    const Point2 &p = points_[k], &q = points_[k + 1], &r = points_[k + 2];
    return Point2{0.5 * (a * p.x + b * q.x + c * r.x), 0.5 * (a * p.y + b * q.y + c * r.y)};
}

Point2 DemoCurve::At(double s) const noexcept
{
    double k = std::floor(s);
    double t = s - k;
    // With three spans, s = 3 would give k = 3 and read past the fifth point; stepping back makes
    // it span 2 at t = 1.
    if (t == 0.0 && s > 0.0) {
        k -= 1.0;
        t = 1.0;
    }
    return OnSpan(static_cast<int32_t>(k), t);
}

namespace {

double Distance2(Point2 a, Point2 b) noexcept { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

// The point of chord [a, b] taken as nearest to q: the foot of the
// perpendicular when it falls strictly inside and no end is as near,
// otherwise the nearer end, the later one on a tie.
Point2 NearestOnChord(Point2 q, Point2 a, Point2 b) noexcept
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    const Point2 end = Distance2(q, a) < Distance2(q, b) ? a : b;
    // A chord of zero length would divide by zero; its end is the answer.
    if (length2 > 0.0) {
        const double u = ((q.x - a.x) * dx + (q.y - a.y) * dy) / length2;
        if (u > 0.0 && u < 1.0) {
            const Point2 foot{a.x + u * dx, a.y + u * dy};
            return Distance2(q, end) <= Distance2(q, foot) ? end : foot;
        }
    }
    return end;
}

} // namespace

Point2 DemoCurve::NearestPoint(Point2 q, int32_t chordsPerSpan) const noexcept
{
    // This is the curve's start, OnSpan(0, 0), and also the result when chordsPerSpan is zero or
    // less.
    Point2 best{0.5 * (points_[0].x + points_[1].x), 0.5 * (points_[0].y + points_[1].y)};
    double bestDistance = Distance2(q, best);
    for (int32_t k = 0; k < SpanCount(); ++k)
        for (int32_t f = 0; f < chordsPerSpan; ++f) {
            const Point2 a = OnSpan(k, double(f) / chordsPerSpan), b = OnSpan(k, double(f + 1) / chordsPerSpan);
            const Point2 c = NearestOnChord(q, a, b);
            const double d = Distance2(q, c);
            if (d < bestDistance) {
                best = c;
                bestDistance = d;
            }
        }
    return best;
}

} // namespace ClipDemo
