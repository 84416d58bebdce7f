// The grid of the first-generation engine: cell counts and the affine maps
// between world coordinates (single precision) and fine grid units, 15360 per
// cell side horizontally and 15728640 per Z step vertically. One metric is
// shared by every layer, surface and mesh of a grid; it never changes after
// creation, and a new grid setting makes a new metric.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Exceptions.h"

namespace TSRO::GRID {

// A step or Z step that is not positive (NaN included) or a negative count.
// Outside the coded family (a KVS::Exception handler does not catch it); it
// carries E_FAIL, the code its catch sites report.
TESSARO_DECLARE_UNCODED_FAILURE(EInvalidMetric);

} // namespace TSRO::GRID

namespace KVG {

// The closed fine box of a cell range (geometry/ConvexPieces.h).
struct IntBox3;

constexpr int32_t kFineCellSide = 15360;
constexpr int32_t kFineZStep = 15728640;

// The packed pair of a grid's counts, rows (cells along Y) first.
struct GridCounts {
    int32_t rows;
    int32_t columns;
};

struct WorldPoint2F {
    float x;
    float y;
};

struct WorldPoint3F {
    float x;
    float y;
    float z;
};

struct FinePoint3F {
    float X;
    float Y;
    float Z;
};

// The box of the cells from corner (start.rows, start.columns) to corner
// (end.rows, end.columns): X from start column × 15360 to end column × 15360,
// Y likewise by rows, Z from 0 to 15728640. KVS::EOverflow when a corner
// leaves int32.
IntBox3 MakeScaledCellBox(GridCounts start, GridCounts end);

// Truncation toward zero of a single-precision fine coordinate; a NaN or a
// value outside int32 is refused with `failure`, never wrapped.
template <class Failure>
int32_t TruncateToInt32(float v)
{
    // -2^31 is a float; every float below 2^31 truncates into range.
    if (!(v >= -2147483648.0f && v < 2147483648.0f))
        throw Failure();
    return static_cast<int32_t>(v);
}

struct TsroGridMetric {
    // Holders on several threads may take and drop references, so the count is
    // atomic even though the metric itself is read-only.
    std::atomic<int64_t> refCount;
    // Stored for the holders, never read, owned or freed here.
    void* context;
    int32_t rowCount;
    int32_t colCount;
    float toFineScale;
    float toFineTurn;
    float toFineOffsetX;
    float toFineOffsetY;
    float toFineScaleZ;
    float toFineOffsetZ;
    float toWorldScale;
    float toWorldTurn;
    float originX;
    float originY;
    float toWorldScaleZ;
    float originZ;
    float step;

    // Fills every field and validates: TSRO::GRID::EInvalidMetric for a step
    // or zStep not above 0 (NaN too), then a negative column count, then a
    // negative row count. Zero counts make a valid empty grid.
    TsroGridMetric(GridCounts counts, float step, WorldPoint3F origin, float zStep, void* context);

    // A new metric with one reference, from the heap. KVS::EOverflow (the
    // metric freed again) when rows × columns leaves int32;
    // KVS::EOutOfMemory; TSRO::GRID::EInvalidMetric as the constructor.
    static TsroGridMetric* Create(GridCounts counts, float step, WorldPoint3F origin, float zStep, void* context);

    void AddRef() noexcept { refCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the holder that drops the last frees the block.
    static void Release(TsroGridMetric* metric) noexcept;

    GridCounts Counts() const noexcept { return GridCounts{rowCount, colCount}; }

    // The forward and inverse maps in single precision, in the order of their
    // terms (scale·a + turn·b + offset).
    float ToFineX(float x, float y) const noexcept { return toFineScale * x + toFineTurn * y + toFineOffsetX; }
    float ToFineY(float x, float y) const noexcept { return toFineScale * y - toFineTurn * x + toFineOffsetY; }
    float ToFineZ(float z) const noexcept { return toFineScaleZ * z + toFineOffsetZ; }
    FinePoint3F ToFine(WorldPoint3F p) const noexcept { return {ToFineX(p.x, p.y), ToFineY(p.x, p.y), ToFineZ(p.z)}; }
    float ToWorldX(float X, float Y) const noexcept { return toWorldScale * X + toWorldTurn * Y + originX; }
    float ToWorldY(float X, float Y) const noexcept { return toWorldScale * Y - toWorldTurn * X + originY; }
    float ToWorldZ(float Z) const noexcept { return toWorldScaleZ * Z + originZ; }
    WorldPoint3F ToWorld(FinePoint3F p) const noexcept { return {ToWorldX(p.X, p.Y), ToWorldY(p.X, p.Y), ToWorldZ(p.Z)}; }

    // The whole grid: X to columns × 15360, Y to rows × 15360, Z to one Z
    // step. KVS::EOverflow when a bound leaves int32.
    IntBox3 FineBox() const;
};

// One counted reference to a metric, released on every path out of a scope.
class TsroGridMetricHolder {
public:
    TsroGridMetricHolder() noexcept = default;
    // Takes over a reference the caller already holds (as Create returns).
    explicit TsroGridMetricHolder(TsroGridMetric* adopted) noexcept : p_(adopted) {}
    TsroGridMetricHolder(const TsroGridMetricHolder& other) noexcept : p_(other.p_)
    {
        if (p_)
            p_->AddRef();
    }
    TsroGridMetricHolder(TsroGridMetricHolder&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    TsroGridMetricHolder& operator=(TsroGridMetricHolder other) noexcept
    {
        TsroGridMetric* old = p_;
        p_ = other.p_;
        other.p_ = old;
        return *this;
    }
    ~TsroGridMetricHolder() { TsroGridMetric::Release(p_); }

    static TsroGridMetricHolder Create(GridCounts counts, float step, WorldPoint3F origin, float zStep,
                                       void* context)
    {
        return TsroGridMetricHolder(TsroGridMetric::Create(counts, step, origin, zStep, context));
    }

    TsroGridMetric* get() const noexcept { return p_; }
    TsroGridMetric* operator->() const noexcept { return p_; }
    const TsroGridMetric& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    TsroGridMetric* p_ = nullptr;
};

} // namespace KVG
