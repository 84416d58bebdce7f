// What every parameter page shares: the logarithmic track-bar weight scale,
// the dial's pointer mapping, the square-cell rule of the grid settings,
// filler items of layouts, texts formatted into fixed buffers, and the
// deletion of the selected rows of a list that mirrors a model.
#pragma once

#include <cstdint>

#include "base/Closure.h"
#include "base/Strings.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "workspaces/core/Field2DModel.h"

namespace Pages {

// Track bars run 0..300 around 150; a weight of 1 stands in the middle.
float WeightFromTrackPos(int32_t position) noexcept;
// 0 for a weight of 0 or less (or not a number).
int32_t TrackPosFromWeight(float weight) noexcept;

struct DialReading {
    float angle;       // degrees, (-90, 90]
    float coefficient; // (0, 1]
};
// A point of the dial (pixels, m = min(W - 1, H - 1)) as a direction and a
// strength; false for a point too near the centre to mean anything.
bool DialPointToAnisotropy(float x, float y, int32_t m, DialReading* reading) noexcept;

// Rounds a cell count up; a whole count stays, a negative one is truncated
// toward zero; INT32_MIN when it is beyond the int range or not a number.
int32_t CellCountUp(float q) noexcept;
// The most cells a field's grid has along either axis.
constexpr int32_t kMaxGridCells = 2000;
// The square-cell rule: sets one count and makes the other follow the
// domain's proportions, then tells that axis's listeners (cellsX, cellsY).
// False, with nothing changed and nobody told, when either count would
// leave 1 to kMaxGridCells.
bool SetCellsX(Field2DSettings& settings, int32_t n);
bool SetCellsY(Field2DSettings& settings, int32_t n);
// A new extent of the box along x or y (max > min), the counts following as
// SetCellsX makes them; false, with nothing changed, when they cannot.
bool SetDomainX(Field2DSettings& settings, float min, float max);
bool SetDomainY(Field2DSettings& settings, float min, float max);
// The step of the output grid: extent / (cells × multiplier).
float GridStep(float minX, float maxX, int32_t cells, int32_t multiplier) noexcept;

using KVW::Filler;

// printf (UTF-8 format and arguments) into a wide buffer of capacity units:
// always terminated, cut to fit at a character boundary; the units written.
int FormatInto(WCHAR* buffer, int capacity, const char* format, ...) noexcept;
// A UTF-8 text into a wide buffer, cut to capacity - 1 units at a
// character boundary; malformed text gives the empty text.
int Utf8Into(WCHAR* buffer, int capacity, const char* text) noexcept;
// Copies a wide text, cut to fit.
int WideInto(WCHAR* buffer, int capacity, const WCHAR* text) noexcept;
// prefix (UTF-8) followed by the decimal number: a default layer name.
KVS::NarrowString NumberedName(const char* prefix, int32_t number);

// Deletes every selected row of a list whose row j is model entry j:
// remove(j) → bool takes entry j out of the model (false: it stays). When
// the row that held the selection mark went, the row now in its place (or
// the new last row) becomes the one selected. True when any row went.
template <class Remove>
bool DeleteSelectedRows(KVW::ListView& list, int32_t rows, Remove&& remove);

// ---------------------------------------------------------------------------

void SelectAndMark(KVW::ListView& list, int32_t row);
int32_t SelectionMark(KVW::ListView& list);
int32_t SelectedCount(KVW::ListView& list);
void DeleteRow(KVW::ListView& list, int32_t row);

template <class Remove>
bool DeleteSelectedRows(KVW::ListView& list, int32_t rows, Remove&& remove)
{
    int32_t n = rows;
    int32_t mark = SelectionMark(list);
    int32_t removedMark = -1;
    bool removed = false;
    if (SelectedCount(list) == 0 || n <= 0)
        return false;
    // The selection is read before the first row goes: a list may move its
    // selection to the row that takes a deleted row's place.
    KVS::Array<int32_t> selected = list.GetSelectedRows();
    struct Free {
        KVS::Array<int32_t>& rows;
        ~Free() { KVS::DynArrayFree(rows); }
    } free{selected};
    int32_t gone = 0;
    for (int32_t k = 0; k < selected.count; ++k) {
        const int32_t j = selected.items[k] - gone;
        if (j < 0 || j >= n || !remove(j))
            continue;
        if (j < mark)
            --mark;
        else if (j == mark)
            removedMark = j;
        DeleteRow(list, j);
        --n;
        ++gone;
        removed = true;
    }
    if (removedMark >= 0) {
        const int32_t r = removedMark < n ? removedMark : n - 1;
        if (r >= 0)
            SelectAndMark(list, r);
    }
    return removed;
}

} // namespace Pages
