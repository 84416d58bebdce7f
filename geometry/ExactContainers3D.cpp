#include "geometry/ExactContainers3D.h"

namespace KVG {

SharedArray::SharedArray(int32_t n, const int32_t& value)
{
    if (n < 0)
        throw KVS::ERange();
    auto* block = static_cast<int64_t*>(KVS::MemAlloc(sizeof(int64_t)));
    *block = 1;
    try {
        items = KVS::AllocRepeated(n, value);
    } catch (...) {
        KVS::MemFree(block);
        throw;
    }
    countBlock = block;
    count = n;
}

SharedArray::~SharedArray()
{
    if (countBlock && --*countBlock == 0) {
        KVS::MemFree(countBlock);
        KVS::MemFree(items);
    }
}

int32_t DynArray48::Emplace(int32_t row, int32_t col, int32_t piece, double x, double y, const double& value,
                            const uint8_t& flag)
{
    return KVS::Append(static_cast<KVS::DynArray<CellDataPoint>&>(*this),
                       CellDataPoint{row, col, piece, x, y, value, flag});
}

} // namespace KVG
