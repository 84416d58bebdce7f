#include "engine_gen1/contours/ContourTracer.h"

#include <cstring>


ByteTable2D MakeByteTable2D(int32_t rows, int32_t cols)
{
    if (rows < 0 || cols < 0)
        throw KVS::ERange();
    const int64_t n = int64_t(rows) * cols;
    if (n > INT32_MAX)
        throw KVS::EOverflow();
    ByteTable2D table{KVS::AllocBlock<uint8_t>(int32_t(n)), rows, cols};
    if (n > 0)
        std::memset(table.cells, 0, size_t(n));
    return table;
}

void ByteTable2DFree(ByteTable2D& table) noexcept
{
    KVS::MemFree(table.cells);
    table = ByteTable2D{};
}

void ContourTracer::PrependCrossing(const CornerSample& a, const CornerSample& b, CellIndex next)
{
    uint8_t& bits = visits.At(current.i, current.j);
    if ((bits & kVisitBoth) == kVisitBoth)
        return;
    out.PushFrontPacked(LevelCrossing(a, b, level));
    bits |= kVisitBoth;
    MoveTo(next);
}

void ContourTracer::AppendSaddleCrossing(const CornerSample& a, const CornerSample& b, Point2F centre,
                                         CellIndex next, uint8_t mask)
{
    uint8_t& bits = visits.At(current.i, current.j);
    if ((bits & mask) == mask) {
        *closed = true;
        return;
    }
    out.PushBackPacked(centre);
    const Point2F crossing = LevelCrossing(a, b, level);
    out.PushBack(crossing.x, crossing.y);
    bits |= mask;
    if (*firstMask == 0)
        *firstMask = mask;
    MoveTo(next);
}

void ContourTracer::PrependSaddleCrossing(const CornerSample& a, const CornerSample& b, Point2F centre,
                                          CellIndex next, uint8_t mask)
{
    uint8_t& bits = visits.At(current.i, current.j);
    if ((bits & mask) == mask)
        return;
    out.PushFrontPacked(centre);
    out.PushFrontPacked(LevelCrossing(a, b, level));
    bits |= mask;
    MoveTo(next);
}
