#include "workspaces/core/PointRecords.h"

#include <cstring>

namespace VariationPoints {

int32_t Append(KVS::DynArray<VariationPoint>& points, VariationPoint& source)
{
    return KVS::AppendMove(points, source, [](VariationPoint& moved) noexcept { moved.variations = {}; });
}

void AssignCopy(KVS::DynArray<VariationPoint>& points, int32_t n, const VariationPoint* source)
{
    Clear(points);
    KVS::AssignGenerated(
        points, n,
        [source](VariationPoint* slot, int32_t i) {
            VariationPoint copy = source[i];
            copy.variations = {};
            KVS::AssignCopy(copy.variations, source[i].variations.count, source[i].variations.items);
            *slot = copy;
        },
        [](VariationPoint& built) noexcept { KVS::DynArrayFree(built.variations); });
}

void EraseAt(KVS::DynArray<VariationPoint>& points, int32_t index)
{
    if (index < 0 || index >= points.count)
        throw KVS::ERange();
    KVS::DynArrayFree(points[index].variations);
    std::memmove(static_cast<void*>(points.items + index), points.items + index + 1,
                 static_cast<size_t>(points.count - index - 1) * sizeof(VariationPoint));
    --points.count;
}

void Clear(KVS::DynArray<VariationPoint>& points) noexcept
{
    KVS::FreeEach(points, [](VariationPoint& p) noexcept { KVS::DynArrayFree(p.variations); });
    points.items = nullptr;
    points.count = 0;
    points.capacity = 0;
}

} // namespace VariationPoints
