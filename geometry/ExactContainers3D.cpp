/*
 * Builds the whole record before the array can grow, so value and flag may refer to elements of
 * this array.
 */
#include "geometry/ExactContainers3D.h"

namespace KVG {

int32_t DynArray48::Emplace(int32_t row, int32_t col, int32_t piece, double x, double y, const double& value,
                            const uint8_t& flag)
{
    return KVS::Append(static_cast<KVS::DynArray<CellDataPoint>&>(*this),
                       CellDataPoint{row, col, piece, x, y, value, flag});
}

} // namespace KVG
