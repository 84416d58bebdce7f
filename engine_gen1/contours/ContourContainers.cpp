#include "engine_gen1/contours/ContourContainers.h"

namespace PolylineList {

int32_t AppendFromDeque(KVS::DynArray<Polyline>& list, PointView view)
{
    if (view.count < 0)
        throw KVS::ERange();
    // The copy is made before the list grows, so a failure leaves nothing to undo
    // but the copy itself.
    Polyline copy{};
    KVS::AssignCopy(copy, view.count, view.points);
    try {
        return KVS::Append(list, copy);
    } catch (...) {
        KVS::DynArrayFree(copy);
        throw;
    }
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
