#include "workspaces/field2d/SampleGrid.h"

#include "engine/spline/EngineExceptions.h"

namespace {

constexpr AffineMap2D kIdentity{{1.0, 0.0}, {0.0, 1.0}, {0.0, 0.0}};

int32_t SampleSpan(int32_t lo, int32_t hi, int32_t ratio)
{
    const int64_t n = (int64_t(hi) - lo) * ratio;
    if (n < INT32_MIN || n > INT32_MAX)
        throw KVS::EOverflow();
    return int32_t(n);
}

} // namespace

SampleGrid::SampleGrid()
    : metric_(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)), forward_(kIdentity), inverse_(kIdentity)
{
}

SampleGrid::SampleGrid(const GridMetric2DRef& metric, CellPair lo, CellPair hi, int32_t ratio)
    : metric_(metric), lo_(lo), hi_(hi), ratio_(ratio)
{
    if (ratio <= 0)
        throw GTSR::Exeptions::EInvalidParam();
    SampleSpan(lo.col, hi.col, ratio);
    SampleSpan(lo.row, hi.row, ratio);
    // world = W(lo + (s, t) / r), W the metric's grid-to-world map.
    const double* w = metric->toWorld;
    const double k = 1.0 / ratio;
    const double a = w[0] * k, b = w[1] * k;
    forward_.a[0] = a;
    forward_.a[1] = -b;
    forward_.b[0] = b;
    forward_.b[1] = a;
    forward_.t[0] = w[0] * lo.col + w[1] * lo.row + w[2];
    forward_.t[1] = -w[1] * lo.col + w[0] * lo.row + w[3];
    // (s, t) = r (G(p) - lo), G the world-to-grid map.
    const double* g = metric->toGrid;
    inverse_.a[0] = ratio * g[0];
    inverse_.a[1] = -ratio * g[1];
    inverse_.b[0] = ratio * g[1];
    inverse_.b[1] = ratio * g[0];
    inverse_.t[0] = ratio * (g[2] - lo.col);
    inverse_.t[1] = ratio * (g[3] - lo.row);
}

int32_t SampleGrid::SamplesX() const noexcept { return ratio_ > 0 ? (hi_.col - lo_.col) * ratio_ + 1 : 0; }
int32_t SampleGrid::SamplesY() const noexcept { return ratio_ > 0 ? (hi_.row - lo_.row) * ratio_ + 1 : 0; }
