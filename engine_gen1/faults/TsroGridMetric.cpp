/*
 * Builds the immutable scale and offset values that carry world coordinates to fine grid units and
 * back, and manages the counted heap block holding them. Create allocates and constructs a metric
 * with one reference, and Release takes references away until the block can go. The fine box is
 * recomputed from the counts on request, so its overflow shows up there and not at creation: 1 ×
 * 200000 cells pass Create, but FineBox throws.
 */
#include "engine_gen1/faults/TsroGridMetric.h"

#include <new>
#include <type_traits>

#include "base/Array.h"
#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "geometry/ConvexPieces.h"

namespace KVG {

namespace {

int32_t ScaledCorner(int32_t cells)
{
    int32_t v;
    // The largest count that fits is 139810, giving 2147481600; 139811 already overflows.
    if (KVS::MulInt32Checked(&v, cells, kFineCellSide))
        throw KVS::EOverflow();
    return v;
}

} // namespace

IntBox3 MakeScaledCellBox(GridCounts start, GridCounts end)
{
    IntBox3 box;
    box.minX = ScaledCorner(start.columns);
    box.minY = ScaledCorner(start.rows);
    box.minZ = 0;
    box.maxX = ScaledCorner(end.columns);
    box.maxY = ScaledCorner(end.rows);
    box.maxZ = kFineZStep;
    return box;
}

TsroGridMetric::TsroGridMetric(GridCounts counts, float step_, WorldPoint3F origin, float zStep, void* context_)
    : refCount(1), context(context_), rowCount(counts.rows), colCount(counts.columns)
{
    // Single precision throughout, each term in the order of its definition.
    const float inverse = 1.0f / step_;
    toFineScale = inverse * 15360.0f;
    toFineTurn = 0.0f;
    // With step 50 and origin.x 100 the scale is about 307.2 and the offset about -30720, so world
    // x 150 maps to about 15360, one cell side.
    toFineOffsetX = origin.x * -15360.0f * inverse;
    toFineOffsetY = origin.y * -15360.0f * inverse;
    const float inverseZ = 1.0f / zStep;
    toFineScaleZ = inverseZ * 15728640.0f;
    toFineOffsetZ = origin.z * -15728640.0f * inverseZ;
    toWorldScale = step_ * static_cast<float>(1.0 / 15360.0);
    toWorldTurn = 0.0f;
    originX = origin.x;
    originY = origin.y;
    toWorldScaleZ = zStep * static_cast<float>(1.0 / 15728640.0);
    originZ = origin.z;
    step = step_;

    // The negated comparisons also refuse NaN, which `step_ <= 0.0f` would let through.
    if (!(step_ > 0.0f) || !(zStep > 0.0f) || counts.columns < 0 || counts.rows < 0)
        throw TSRO::GRID::EInvalidMetric();
}

TsroGridMetric* TsroGridMetric::Create(GridCounts counts, float step, WorldPoint3F origin, float zStep, void* context)
{
    // The metric owns nothing, so a block whose metric is refused is only
    // freed; the constructor's refusals come before the size's.
    static_assert(std::is_trivially_destructible_v<TsroGridMetric>);
    KVS::OwnedBlock<void> block = KVS::OwnedBlock<void>::Adopt(KVS::MemAlloc(sizeof(TsroGridMetric)));
    TsroGridMetric* metric = ::new (block.Get()) TsroGridMetric(counts, step, origin, zStep, context);
    int32_t cells;
    if (KVS::MulInt32Checked(&cells, counts.rows, counts.columns))
        throw KVS::EOverflow();
    // Gives up ownership only after the last check that can throw; the caller now holds the single
    // reference.
    block.Release();
    return metric;
}

void TsroGridMetric::Release(TsroGridMetric* metric) noexcept
{
    if (!metric)
        return;
    // fetch_sub returns the count before the decrement, so 1 marks the last holder;
    // acquire-release ordering makes the other holders' earlier accesses happen before the free.
    if (metric->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        KVS::OwnedDelete{}(metric);
}

IntBox3 TsroGridMetric::FineBox() const
{
    return MakeScaledCellBox(GridCounts{0, 0}, Counts());
}

} // namespace KVG
