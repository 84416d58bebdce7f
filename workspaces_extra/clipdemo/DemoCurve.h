// The quadratic uniform B-spline curve of the clipping demonstration: n
// control points give n - 2 spans; doubling the first and last control
// points makes the curve start and end on them.
#pragma once

#include <cstdint>

#include "base/Array.h"

namespace ClipDemo {

struct Point2 {
    double x;
    double y;
    bool operator==(const Point2&) const = default;
};

class DemoCurve {
public:
    DemoCurve() noexcept = default;
    ~DemoCurve();
    DemoCurve(const DemoCurve&) = delete;
    DemoCurve& operator=(const DemoCurve&) = delete;

    // The five-point curve P0, P0, P2, P4, P4.
    static void Create(DemoCurve& curve, Point2 p0, Point2 p2, Point2 p4);
    // n uninitialised control points in place of the old ones (none for 0);
    // KVS::ERange for n < 0, KVS::EOutOfMemory with the old points kept.
    void ResizePoints(int32_t n);

    int32_t PointCount() const noexcept { return count_; }
    Point2& ControlPoint(int32_t i) noexcept { return points_[i]; }
    const Point2& ControlPoint(int32_t i) const noexcept { return points_[i]; }
    int32_t SpanCount() const noexcept { return count_ > 2 ? count_ - 2 : 0; }

    // The point at parameter s in [0, SpanCount()]: span floor(s) at
    // t = s - floor(s), an integral s > 0 taken as the end of the span before.
    Point2 At(double s) const noexcept;
    // The point of span k at local t in [0, 1].
    Point2 OnSpan(int32_t k, double t) const noexcept;
    // The curve point nearest to q among chordsPerSpan chords per span,
    // starting from the midpoint of the first two control points (needs at
    // least three control points).
    Point2 NearestPoint(Point2 q, int32_t chordsPerSpan) const noexcept;

private:
    Point2* points_ = nullptr;
    int32_t count_ = 0;
};

} // namespace ClipDemo
