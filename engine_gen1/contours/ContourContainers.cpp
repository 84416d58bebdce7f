#include "engine_gen1/contours/ContourContainers.h"

#include "base/Owned.h"

namespace PolylineList {

int32_t AppendFromDeque(KVS::DynArray<Polyline>& list, PointView view)
{
    if (view.count < 0)
        throw KVS::ERange();
    // The copy is made before the list grows, so a failure leaves nothing to undo
    // but the copy itself.
    KVS::OwnedArrayOf<Polyline> copy;
    KVS::AssignCopy(copy, view.count, view.points);
    const int32_t index = KVS::Append(list, copy.Plain());
    copy.Release();
    return index;
}

void Clear(KVS::DynArray<Polyline>& list) noexcept
{
    KVS::FreeEach(list, [](Polyline& line) noexcept { KVS::DynArrayFree(line); });
    list.items = nullptr;
    list.count = 0;
    list.capacity = 0;
}

} // namespace PolylineList

namespace PointPairArray {

int32_t Append(KVS::DynArray<PointPair>& pairs, Point2F first, Point2F second)
{
    return KVS::Append(pairs, PointPair{first, second});
}

} // namespace PointPairArray
