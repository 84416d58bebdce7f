#include "workspaces/display/FillLevels.h"

namespace FillLevels {

int32_t Assign(KVS::Array<FillLevel>& array, const FillLevel* source, int32_t n)
{
    return KVS::AssignCopy(array, n, source);
}

void Copy(FillLevel* destination, const FillLevel* source, int32_t begin, int32_t end) noexcept
{
    for (int32_t i = begin; i < end; ++i)
        destination[i - begin] = source[i];
}

FillLevel Make(float lo, float hi, int32_t n, COLORREF start, COLORREF end, int32_t i) noexcept
{
    // Divided in double and rounded once: a bound that is a round number
    // (20 of 0 … 100 in 15 bands, the end itself) shows as one, where a
    // float reciprocal would leave it a unit of the last place off.
    const auto bound = [&](int32_t k) {
        return float((double(k) * double(hi) + double(n - k) * double(lo)) / double(n));
    };
    FillLevel level;
    level.from = bound(i);
    level.to = bound(i + 1);
    COLORREF colour = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (start >> shift) & 0xFF, e = (end >> shift) & 0xFF;
        const uint32_t c = (s * uint32_t(n - i) + e * uint32_t(i)) / uint32_t(n);
        colour |= (c & 0xFF) << shift;
    }
    level.colour = colour;
    return level;
}

void Generate(KVS::Array<FillLevel>& array, float lo, float hi, int32_t n, COLORREF start, COLORREF end)
{
    KVS::Array<FillLevel> fresh{};
    KVS::AssignGenerated(fresh, n, [&](FillLevel* slot, int32_t i) { *slot = Make(lo, hi, n, start, end, i); });
    KVS::DynArrayFree(array);
    array = fresh;
}

} // namespace FillLevels

FillLevel MakeFillLevel(float lo, float hi, int32_t n, COLORREF start, COLORREF end, int32_t i) noexcept
{
    return FillLevels::Make(lo, hi, n, start, end, i);
}

void InitFillLevels(FieldDecoration& decoration, float lo, float hi, int32_t n)
{
    FillLevels::Generate(decoration.fillLevels, lo, hi, n, decoration.levelStartColor, decoration.levelEndColor);
}
