/*
 * Builds the rotated grid's forward and inverse maps and carries world data through them into
 * exact integers. A new metric starts with one reference, which the caller owns until it is given
 * to Release. Points go through the inverse map to grid coordinates, are scaled and rounded to
 * fine int32 values, and triangles are then oriented with integer arithmetic alone. Float and
 * double entry points share one double implementation, and values are range-checked before they
 * are narrowed to int32.
 */
#include "engine/spline/GridMetric2D.h"

#include <cmath>
#include <limits>

#include "base/Array.h"
#include "interfaces/TaskInputs.h"

namespace {

constexpr double kDegree = 0.017453292519943295;

// The record is freed on every failure; nothing is left allocated.
GridMetric2D* CreateMetric(double x0, double y0, double h, double angle)
{
    // Raw memory: no constructor runs, so a field added to the record must be set here too. Origin
    // and angle are tested before the maps are built; otherwise a NaN angle would make the inverse
    // scale NaN and be reported as a bad metric instead of a bad parameter.
    auto* m = static_cast<GridMetric2D*>(KVS::MemAlloc(sizeof(GridMetric2D)));
    m->refCount = 1;
    m->step = h;
    m->angle = angle;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(angle)) {
        KVS::MemFree(m);
        throw GTSR::Exeptions::EInvalidParam();
    }
    // A step that is zero, NaN or infinite gives no inverse map; so does one
    // whose square under- or overflows the double range.
    if (!RotatedGridMaps(x0, y0, h, angle, m->toWorld, m->toGrid)) {
        KVS::MemFree(m);
        throw GTSR::GRID::EInvalidMetric();
    }
    return m;
}

// floor(t * 15360 + 0.5) as int32; the value is checked before it is
// converted, so a NaN or out-of-range value never reaches the conversion.
int32_t FineCoordinate(double t)
{
    // Tested apart from the range so that NaN gives EInvalidParam, while an infinity falls through
    // to EOverflow. Halves round upward on both sides of zero: t = 1.5 / 15360 gives 2, t = -1.5 /
    // 15360 gives -1.
    if (std::isnan(t))
        throw GTSR::Exeptions::EInvalidParam();
    const double f = std::floor(t * kFinePerCell + 0.5);
    if (!(f >= -2147483648.0 && f <= 2147483647.0))
        throw KVS::EOverflow();
    return static_cast<int32_t>(f);
}

FinePoint WorldToFine(const GridMetric2D* metric, double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        throw GTSR::Exeptions::EInvalidParam();
    // Finite inputs can still overflow in the map, so FineCoordinate checks the results again.
    double u, v;
    metric->WorldToGrid(x, y, u, v);
    return FinePoint{FineCoordinate(u), FineCoordinate(v)};
}

int32_t CoefficientCount(int32_t first, int32_t end, int32_t extra)
{
    if (first >= end)
        throw GTSR::GRID::EInvalidMetric();
    const int64_t limit = std::numeric_limits<int32_t>::max();
    const int64_t low = std::numeric_limits<int32_t>::min();
    // The products need 64 bits: cell 139810 maps to 2147481600 and fits, 139811 does not. Both
    // ends passing also keeps the int32 subtraction below from overflowing. Cells 0 to 10 give 12
    // coefficients for the quadratic field and 13 for the cubic.
    const int64_t f = int64_t(first) * kFinePerCell;
    const int64_t e = int64_t(end) * kFinePerCell;
    if (f < low || f > limit || e < low || e > limit || int64_t(end) + extra > limit)
        throw KVS::EOverflow();
    return end + extra - first;
}

// Needs lo < hi and a t that is not NaN, which would fail both comparisons and reach the
// conversion; CellOfGridPoint ensures both. With lo = -2 and hi = 3, t = -0.5 gives -1 and t = 3
// gives 2, the last cell.
int32_t ClampedFloor(double t, int32_t lo, int32_t hi)
{
    // Compared as doubles, so huge values clamp without a conversion.
    const double f = std::floor(t);
    if (f < double(lo))
        return lo;
    if (f > double(hi) - 1)
        return hi - 1;
    return static_cast<int32_t>(f);
}

template <class Real>
FineTriangle FineTriangleOf(const GridMetric2D* metric, const Real* list, int32_t count, int32_t index)
{
    if (index < 0 || index >= count || !list)
        throw KVS::ERange();
    const Real* t = list + size_t(index) * 6;
    const FinePoint p0 = WorldToFine(metric, double(t[0]), double(t[1]));
    const FinePoint p1 = WorldToFine(metric, double(t[2]), double(t[3]));
    const FinePoint p2 = WorldToFine(metric, double(t[4]), double(t[5]));
    // Differences of int32 values fit in 33 bits, their products in 66: the
    // 128-bit arithmetic is exact.
    const __int128 du1 = int64_t(p1.U) - p0.U, dv1 = int64_t(p1.V) - p0.V;
    const __int128 du2 = int64_t(p2.U) - p0.U, dv2 = int64_t(p2.V) - p0.V;
    // For (0,0), (1,0), (0,1) c is 1, so the last two vertices trade places.
    const __int128 c = du1 * dv2 - dv1 * du2;
    if (c < 0)
        return FineTriangle{p0, p1, p2};
    return FineTriangle{p0, p2, p1};
}

} // namespace

bool RotatedGridMaps(double x0, double y0, double h, double angle, double toWorld[4], double toGrid[4]) noexcept
{
    const double sn = std::sin(angle * kDegree);
    const double cs = std::cos(angle * kDegree);
    const double a = h * cs;
    const double b = h * sn;
    // A step of 1e-200 squares to zero and makes d infinite; 1e200 makes d zero. Both are refused
    // before anything is written.
    const double d = 1.0 / (a * a + b * b);
    if (h == 0 || !std::isfinite(h) || !std::isfinite(d) || d == 0)
        return false;
    // The offsets are the origin turned into the grid's frame. Origin (10, 0), step 2 and angle 90
    // give, up to rounding, x = 2v and y = -2u - 10, hence u = -y/2 - 5 and v = x/2.
    const double tx = x0 * cs + y0 * sn;
    const double ty = y0 * cs - x0 * sn;
    toWorld[0] = a;
    toWorld[1] = b;
    toWorld[2] = tx;
    toWorld[3] = ty;
    toGrid[0] = a * d;
    toGrid[1] = -b * d;
    toGrid[2] = (ty * b - tx * a) * d;
    toGrid[3] = -(ty * a + tx * b) * d;
    return true;
}

int32_t CoefficientCountQuad(int32_t first, int32_t end) { return CoefficientCount(first, end, 2); }
int32_t CoefficientCountCubic(int32_t first, int32_t end) { return CoefficientCount(first, end, 3); }

CellPair CellOfGridPoint(double u, double v, CellPair lo, CellPair hi)
{
    if (!std::isfinite(u) || !std::isfinite(v))
        throw GTSR::Exeptions::EInvalidParam();
    if (lo.row >= hi.row || lo.col >= hi.col)
        throw GTSR::GRID::EInvalidMetric();
    return CellPair{ClampedFloor(v, lo.row, hi.row), ClampedFloor(u, lo.col, hi.col)};
}

GridMetric2D* GridMetric2D::CreateF(WorldPointF origin, float step, float angle)
{
    return CreateMetric(double(origin.x), double(origin.y), double(step), double(angle));
}

GridMetric2D* GridMetric2D::CreateD(WorldPointD origin, double step, double angle)
{
    return CreateMetric(origin.x, origin.y, step, angle);
}

FinePoint GridMetric2D::WorldToFineF(const GridMetric2D* metric, WorldPointF point)
{
    return WorldToFine(metric, double(point.x), double(point.y));
}

FinePoint GridMetric2D::WorldToFineD(const GridMetric2D* metric, WorldPointD point)
{
    return WorldToFine(metric, point.x, point.y);
}

GridMetric2D* GridMetric2DFromOriginF(WorldPointF origin, float step, float angle)
{
    return GridMetric2D::CreateF(origin, step, angle);
}

GridMetric2D* GridMetric2DFromOriginD(WorldPointD origin, double step, double angle)
{
    return GridMetric2D::CreateD(origin, step, angle);
}

template <class Record>
GridMetric2D* GridMetric2DFromInput(const Record& input)
{
    return CreateMetric(double(input.origin.x), double(input.origin.y), double(input.cellStep), double(input.angle));
}
// The template body is visible only in this source file, so another record type needs its own
// instantiation here to link.
template GridMetric2D* GridMetric2DFromInput(const FlatField2DInputF&);
template GridMetric2D* GridMetric2DFromInput(const FlatField2DInputD&);
template GridMetric2D* GridMetric2DFromInput(const StochasticPropertyInputF&);
template GridMetric2D* GridMetric2DFromInput(const StochasticPropertyInputD&);

GridMetric2D* GridMetric2DFromInputF(const FlatField2DInputF& input) { return GridMetric2DFromInput(input); }
GridMetric2D* GridMetric2DFromInputD(const FlatField2DInputD& input) { return GridMetric2DFromInput(input); }

void GridMetric2DRef::Release(GridMetric2D* metric) noexcept
{
    // The decrement is not atomic, and the raw pointer is left as it was, so the holder must not
    // use it afterwards.
    if (metric && --metric->refCount == 0)
        KVS::MemFree(metric);
}

template <class Real>
FineTriangle FineTriangleFromWorld(const WorldTriangleList<Real>& context, int32_t index)
{
    return FineTriangleOf(context.metric, context.triangles, context.count, index);
}
template FineTriangle FineTriangleFromWorld(const WorldTriangleListF&, int32_t);
template FineTriangle FineTriangleFromWorld(const WorldTriangleListD&, int32_t);
