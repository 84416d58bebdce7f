// The fill levels of a surface: value bands, each with its colour, made as
// equal bands between two values with a colour ramp, and copied whole.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "workspaces/core/Field2DModel.h"

namespace FillLevels {

// Frees the array's buffer, then copies the n records from source in order;
// returns n. KVS::ERange for n < 0 (the array left empty),
// KVS::EOutOfMemory when the records cannot be allocated.
int32_t Assign(KVS::Array<FillLevel>& array, const FillLevel* source, int32_t n);
// Copies the records [begin, end) of source, in order, to destination[0 …].
void Copy(FillLevel* destination, const FillLevel* source, int32_t begin, int32_t end) noexcept;

// Level i of n equal bands from lo to hi, each bound (k·hi + (n − k)·lo) / n
// worked out in double and rounded to float once, so each level's top is
// exactly the next one's bottom and round bounds stay round. Each 8-bit channel of its colour
// is (start·(n − i) + end·i) / n in integers: level 0 has the start colour
// and the last one stops short of the end colour.
FillLevel Make(float lo, float hi, int32_t n, COLORREF start, COLORREF end, int32_t i) noexcept;
// Replaces the array by n levels made with Make (n >= 1; KVS::ERange for
// n < 0). The old array is freed only once the new one is built.
void Generate(KVS::Array<FillLevel>& array, float lo, float hi, int32_t n, COLORREF start, COLORREF end);

} // namespace FillLevels

// Level i of n from lo to hi between the decoration's colours; the same as
// FillLevels::Make.
FillLevel MakeFillLevel(float lo, float hi, int32_t n, COLORREF start, COLORREF end, int32_t i) noexcept;
// Replaces the decoration's levels by n generated ones (n >= 1) between
// its start and end colours.
void InitFillLevels(FieldDecoration& decoration, float lo, float hi, int32_t n);
