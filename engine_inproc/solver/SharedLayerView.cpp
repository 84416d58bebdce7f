/*
 * Folds a layered system whose keys may share unknowns into flat tables and answers the solver per
 * unknown instead of per key. Build must come first: it reads sharing, shifts and fixed states,
 * and only then translates the constraint rows, since that translation uses the finished tables.
 * MatrixEntry and Rhs sum the system's own answers over the keys behind an unknown. SetSolution
 * puts solved values into the array that also holds the fixed ones, and WriteAll spreads them back
 * over the keys.
 */
#include "engine_inproc/solver/SharedLayerView.h"

#include <algorithm>
#include <climits>
#include <new>

#include "base/Exceptions.h"

namespace InProcess {

void SharedLayerRow::CollectEntries(KVS::DynArray<LayeredPieceRowEntry>& list, CellPair lo, CellPair hi) const
{
    // Entries already in the list are left as they are; only those appended by this call are
    // translated.
    const int32_t first = list.count;
    row_->CollectEntries(list, lo, hi);
    // A key the window does not have gets layer -1, which the tree refuses
    // (KVS::ERange) instead of reading it as some other unknown.
    for (int32_t n = first; n < list.count; ++n) {
        LayeredPieceKey& key = list.items[n].key;
        key.layer = view_->UnknownLayer(key);
    }
}

bool SharedLayerView::KeysStandForThemselves(const LayeredPieceGridSystem& s)
{
    const CellPair lo = s.LowCorner(), hi = s.HighCorner();
    const int32_t layers = s.LayerCount();
    for (int32_t i = lo.row; i < hi.row; ++i) {
        for (int32_t j = lo.col; j < hi.col; ++j) {
            const int32_t pieces = s.CellUnknownCount(CellPair{i, j});
            for (int32_t c = 0; c < pieces; ++c) {
                for (int32_t l = 0; l < layers; ++l) {
                    const LayeredPieceKey key{i, j, c, l};
                    // The negated comparison makes a NaN reference value count as a shift, while
                    // -0.0 counts as none.
                    if (s.LayerOf(key) != l || !(s.ReferenceValue(key) == 0.0))
                        return false;
                }
            }
        }
    }
    return true;
}

void SharedLayerView::Build(LayeredPieceGridSystem& system)
{
    s_ = &system;
    // The rows of an earlier Build point at that system's rows, so they go before any of the
    // checks below can throw.
    groupStart_.Reset();
    groupRows_.reset();
    low_ = system.LowCorner();
    high_ = system.HighCorner();
    layers_ = system.LayerCount();
    reach_ = system.Order() - 1;
    const int64_t rows = std::max<int64_t>(0, int64_t(high_.row) - low_.row);
    const int64_t cols = std::max<int64_t>(0, int64_t(high_.col) - low_.col);
    // Equality is refused too, because cellSlot_ needs cells + 1 elements and that count must fit
    // int32_t.
    if (rows * cols >= INT32_MAX)
        throw KVS::EOverflow();
    width_ = int32_t(cols);
    const int32_t cells = int32_t(rows * cols);
    const int32_t L = layers_;

    KVS::AssignRepeated(cellSlot_, cells + 1, 0);
    int64_t slots = 0;
    for (int32_t k = 0; k < cells; ++k) {
        cellSlot_.items[k] = int32_t(slots);
        // width_ is 0 only when there are no cells, and then this division is not reached.
        const int32_t pieces = system.CellUnknownCount(CellPair{low_.row + k / width_, low_.col + k % width_});
        if (pieces < 0)
            throw KVS::ERange();
        slots += pieces;
        // bucket_ is the largest table with layers + 1 entries per slot, so this bound also covers
        // the slots * L keys computed below.
        if (slots * (L + 1) > INT32_MAX)
            throw KVS::EOverflow();
    }
    cellSlot_.items[cells] = int32_t(slots);
    const int32_t keys = int32_t(slots) * L;
    KVS::AssignRepeated(layerOf_, keys, 0);
    KVS::AssignRepeated(shift_, keys, 0.0);
    KVS::AssignRepeated(preimage_, keys, 0);
    KVS::AssignRepeated(bucket_, int32_t(slots) * (L + 1), 0);
    KVS::AssignRepeated(free_, keys, uint8_t(0));
    KVS::AssignRepeated(value_, keys, 0.0);
    KVS::OwnedArray<int32_t> next;
    KVS::AssignRepeated(next, L, 0);

    ownLayers_ = true;
    for (int32_t k = 0; k < cells; ++k) {
        const int32_t i = low_.row + k / width_, j = low_.col + k % width_;
        for (int32_t slot = cellSlot_.items[k]; slot < cellSlot_.items[k + 1]; ++slot) {
            const int32_t c = slot - cellSlot_.items[k];
            const int32_t base = slot * L;
            // A counting sort of the slot's key layers by unknown layer. With L = 3 and LayerOf
            // giving 1, 0, 1, the counts 0, 1, 2, 0 sum up to the starts 0, 1, 3, 3, and preimage_
            // becomes 1, 0, 2: key layer 1 stands for unknown 0, key layers 0 and 2 for unknown 1,
            // and unknown 2 has no key.
            int32_t* const start = bucket_.items + slot * (L + 1);
            for (int32_t l = 0; l < L; ++l) {
                const LayeredPieceKey key{i, j, c, l};
                const int32_t u = system.LayerOf(key);
                // Checked before use, as u indexes the counts just below.
                if (u < 0 || u >= L)
                    throw KVS::EInternal();
                layerOf_.items[base + l] = u;
                shift_.items[base + l] = system.ReferenceValue(key);
                ++start[u + 1];
                ownLayers_ = ownLayers_ && u == l;
            }
            for (int32_t u = 0; u < L; ++u)
                start[u + 1] += start[u];
            // The fill advances its positions, so it works on a copy; the starts themselves stay
            // in bucket_ for later lookups.
            std::copy(start, start + L, next.items);
            // Within a bucket the key layers rise, so its last one is the
            // highest.
            for (int32_t l = 0; l < L; ++l)
                preimage_.items[base + next.items[layerOf_.items[base + l]]++] = l;
            for (int32_t u = 0; u < L; ++u) {
                // An unknown without keys keeps free_ 0 and value_ 0, so the tree sees it as fixed
                // at zero.
                if (start[u] == start[u + 1])
                    continue;
                // When keys sharing an unknown disagree on being fixed, the highest key layer
                // alone decides, for the state and for the value; the others are not asked.
                const LayeredPieceKey decider{i, j, c, preimage_.items[base + start[u + 1] - 1]};
                const bool fixed = system.IsFixed(decider);
                free_.items[base + u] = fixed ? 0 : 1;
                value_.items[base + u] = fixed ? system.FixedValue(decider) : 0.0;
            }
        }
    }
    // Must be settled before the rows are built, since RowValue returns early on it. Shifts on
    // fixed unknowns do not count. For L = 3 and k = 7, the slot's base is 6, and a LayerOf of 2
    // leads to free_ entry 8.
    anyShift_ = false;
    for (int32_t k = 0; k < keys && !anyShift_; ++k)
        anyShift_ = !(shift_.items[k] == 0.0) && free_.items[k - k % L + layerOf_.items[k]] != 0;

    const int32_t groups = system.ConstraintGroupCount();
    if (groups < 0)
        throw KVS::ERange();
    if (groups == INT32_MAX)
        throw KVS::EOverflow();
    KVS::AssignRepeated(groupStart_, groups + 1, 0);
    int32_t total = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t n = system.ConstraintRowCount(g);
        if (n < 0)
            throw KVS::ERange();
        if (n > INT32_MAX - total)
            throw KVS::EOverflow();
        groupStart_.items[g] = total;
        total += n;
    }
    groupStart_.items[groups] = total;
    if (total > 0) {
        groupRows_.reset(new (std::nothrow) SharedLayerRow[size_t(total)]);
        if (!groupRows_)
            throw KVS::EOutOfMemory();
    }
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t r = 0; r < groupStart_.items[g + 1] - groupStart_.items[g]; ++r) {
            const InProcessConstraintRow& row = system.GetConstraintRow(g, r);
            // Each row keeps the addresses of the system's row and of this view, so neither may
            // move or go away while the rows are in use.
            groupRows_[size_t(groupStart_.items[g] + r)] =
                SharedLayerRow(row, *this, RowValue(row, system.ConstraintRowValue(g, r)));
        }
    }
}

int32_t SharedLayerView::UnknownLayer(const LayeredPieceKey& key) const noexcept
{
    // The window is tested before the cell index is formed, and the layer before the table is
    // read: a layer past the end would land in the next slot's entries.
    if (!InWindow(key.i, key.j) || key.layer < 0 || key.layer >= layers_ || key.c < 0)
        return -1;
    const int32_t k = CellIndex(key.i, key.j);
    if (key.c >= cellSlot_.items[k + 1] - cellSlot_.items[k])
        return -1;
    return layerOf_.items[(cellSlot_.items[k] + key.c) * layers_ + key.layer];
}

double SharedLayerView::RowValue(const InProcessConstraintRow& row, double value) const
{
    if (!anyShift_)
        return value;
    KVS::OwnedArray<LayeredPieceRowEntry> list;
    row.CollectEntries(list, low_, high_);
    for (int32_t n = 0; n < list.count; ++n) {
        const LayeredPieceRowEntry& e = list.items[n];
        // A key the window does not have is refused when the row is read
        // into the tree.
        const int32_t u = UnknownLayer(e.key);
        if (u < 0)
            continue;
        const int32_t base = Slot(e.key) * layers_;
        // With coefficient 0.5, shift 2 and row value 3, the row on the unknown becomes 0.5 u = 2.
        // Keys of fixed unknowns take nothing off, because their shift is no part of their value.
        if (free_.items[base + u])
            value -= shift_.items[base + e.key.layer] * e.coefficient;
    }
    return value;
}

int32_t SharedLayerView::CellUnknownCount(CellPair cell) const
{
    if (!InWindow(cell.row, cell.col))
        return 0;
    const int32_t k = CellIndex(cell.row, cell.col);
    return cellSlot_.items[k + 1] - cellSlot_.items[k];
}

double SharedLayerView::MatrixEntry(const LayeredPieceKey& a, const LayeredPieceKey& b) const
{
    // With every key on its own layer each sum has one term, so the system can be asked directly,
    // even when keys are shifted.
    if (ownLayers_)
        return s_->MatrixEntry(a, b);
    const int32_t L = layers_;
    const int32_t sa = Slot(a), sb = Slot(b);
    const int32_t* const ba = bucket_.items + sa * (L + 1);
    const int32_t* const bb = bucket_.items + sb * (L + 1);
    double sum = 0.0;
    // All pairs count, also when a and b are the same unknown: for keys 1 and 2 on it the diagonal
    // is A11 + A12 + A21 + A22.
    for (int32_t x = ba[a.layer]; x < ba[a.layer + 1]; ++x) {
        const LayeredPieceKey ka{a.i, a.j, a.c, preimage_.items[sa * L + x]};
        for (int32_t y = bb[b.layer]; y < bb[b.layer + 1]; ++y)
            sum += s_->MatrixEntry(ka, LayeredPieceKey{b.i, b.j, b.c, preimage_.items[sb * L + y]});
    }
    return sum;
}

double SharedLayerView::ShiftCoupling(const LayeredPieceKey& key) const
{
    const int32_t L = layers_;
    // The neighbourhood is cut to the window, with both ends included; order 3 gives a reach of 2
    // and at most 5 by 5 cells.
    const int32_t i0 = std::max(low_.row, key.i - reach_), i1 = std::min(high_.row - 1, key.i + reach_);
    const int32_t j0 = std::max(low_.col, key.j - reach_), j1 = std::min(high_.col - 1, key.j + reach_);
    double sum = 0.0;
    for (int32_t i = i0; i <= i1; ++i) {
        for (int32_t j = j0; j <= j1; ++j) {
            const int32_t k = CellIndex(i, j);
            for (int32_t slot = cellSlot_.items[k]; slot < cellSlot_.items[k + 1]; ++slot) {
                const int32_t base = slot * L;
                for (int32_t l = 0; l < L; ++l) {
                    const double shift = shift_.items[base + l];
                    if (shift == 0.0 || !free_.items[base + layerOf_.items[base + l]])
                        continue;
                    const LayeredPieceKey other{i, j, slot - cellSlot_.items[k], l};
                    sum += s_->MatrixEntry(key, other) * shift;
                }
            }
        }
    }
    return sum;
}

double SharedLayerView::Rhs(const LayeredPieceKey& a) const
{
    const int32_t L = layers_;
    const int32_t slot = Slot(a);
    // A fixed unknown answers with its fixed value, without asking the system.
    if (!free_.items[slot * L + a.layer])
        return value_.items[slot * L + a.layer];
    const int32_t* const b = bucket_.items + slot * (L + 1);
    double sum = 0.0;
    for (int32_t x = b[a.layer]; x < b[a.layer + 1]; ++x) {
        const LayeredPieceKey key{a.i, a.j, a.c, preimage_.items[slot * L + x]};
        sum += s_->Rhs(key);
        // With one key, A = 4, right-hand side 10 and shift 2, the unknown gets 10 - 8 = 2 and
        // solves to 0.5, so the key ends at 2.5 and 4 * 2.5 = 10 holds.
        if (anyShift_)
            sum -= ShiftCoupling(key);
    }
    return sum;
}

void SharedLayerView::SetSolution(const LayeredPieceKey& a, double x)
{
    // Only the unknown's value is stored here; the system hears nothing until WriteAll. Rhs does
    // not read this entry for a free unknown, so a later solve is not disturbed by it.
    value_.items[Slot(a) * layers_ + a.layer] = x;
}

int32_t SharedLayerView::ConstraintRowCount(int32_t g) const
{
    return groupStart_.items[g + 1] - groupStart_.items[g];
}

InProcessConstraintRow& SharedLayerView::GetConstraintRow(int32_t g, int32_t r) const
{
    // The reference points into groupRows_ and ends with the next Build.
    return groupRows_[size_t(groupStart_.items[g] + r)];
}

bool SharedLayerView::IsFixed(const LayeredPieceKey& a) const
{
    return !free_.items[Slot(a) * layers_ + a.layer];
}

double SharedLayerView::FixedValue(const LayeredPieceKey& a) const
{
    return value_.items[Slot(a) * layers_ + a.layer];
}

void SharedLayerView::WriteAll()
{
    const int32_t L = layers_;
    const int32_t cells = cellSlot_.count - 1;
    for (int32_t l = 0; l < L; ++l) {
        for (int32_t k = 0; k < cells; ++k) {
            const int32_t i = low_.row + k / width_, j = low_.col + k % width_;
            for (int32_t slot = cellSlot_.items[k]; slot < cellSlot_.items[k + 1]; ++slot) {
                const int32_t base = slot * L;
                const int32_t u = base + layerOf_.items[base + l];
                // Keys sharing a free unknown solved to 1.5 with shifts 0 and 0.25 receive 1.5 and
                // 1.75; were it fixed at 1.5, both would receive 1.5.
                const double x = free_.items[u] ? value_.items[u] + shift_.items[base + l] : value_.items[u];
                s_->SetSolution(LayeredPieceKey{i, j, slot - cellSlot_.items[k], l}, x);
            }
        }
    }
}

} // namespace InProcess
