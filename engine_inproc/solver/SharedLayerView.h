// Kind 3 as the tree solves it when keys share another layer's unknown or
// are shifted from it (LayeredPieceGridSystem::LayerOf, ReferenceValue).
//
// The tree solves for the unknowns u of (cell, piece, layer); a key k stands
// for the unknown of its LayerOf with its ReferenceValue r_k added:
// x_k = u + r_k. With that change of variables the matrix entry of two
// unknowns is the sum of the entries of the keys that stand for them, the
// right-hand side of a free unknown the sum of theirs less A r over the keys
// of free unknowns, and a row's value loses its coefficients times r. The
// view answers the tree with those sums, keyed by the unknowns (every key it
// hands the tree stands for itself), and keeps the unknowns' values until
// WriteAll hands every key of the window its own.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Owned.h"
#include "engine_inproc/solver/InProcessSystems.h"

namespace InProcess {

class SharedLayerView;

// A row of the system as the tree reads it through the view: its entries on
// the unknowns their keys stand for, its value less what the reference
// values take.
class SharedLayerRow final : public InProcessConstraintRow {
public:
    using InProcessConstraintRow::CollectEntries;

    SharedLayerRow() noexcept = default;
    SharedLayerRow(const InProcessConstraintRow& row, const SharedLayerView& view, double value) noexcept
        : row_(&row), view_(&view), value_(value)
    {
    }

    bool TouchesWindow(CellPair lo, CellPair hi) const override { return row_->TouchesWindow(lo, hi); }
    void CollectEntries(KVS::DynArray<LayeredPieceRowEntry>& list, CellPair lo, CellPair hi) const override;
    double Value() const override { return value_; }
    void SetValue(double x) override { value_ = x; }

private:
    const InProcessConstraintRow* row_ = nullptr;
    const SharedLayerView* view_ = nullptr;
    double value_ = 0.0;
};

class SharedLayerView final : public LayeredPieceGridSystem {
public:
    // True when every key of the system's window uses its own layer's
    // unknown unshifted, so the tree can read the system itself.
    static bool KeysStandForThemselves(const LayeredPieceGridSystem& system);

    // Reads the window's sharing, shifts and fixed keys and the groups'
    // rows. KVS::EInternal for a LayerOf outside the layers, KVS::ERange for
    // a negative count, KVS::EOverflow, KVS::EOutOfMemory. The layer count is
    // checked by the caller.
    void Build(LayeredPieceGridSystem& system);
    // The same system again, for the follow-ups of a solve.
    void Rebind(LayeredPieceGridSystem& system) noexcept { s_ = &system; }
    // Every key of the window to the system: a key of a free unknown its
    // value plus the key's ReferenceValue, one of a fixed unknown the fixed
    // value.
    void WriteAll();
    // The value of a row of the system as the tree reads it: `value` less
    // the row's coefficients on keys of free unknowns times their
    // reference values.
    double RowValue(const InProcessConstraintRow& row, double value) const;
    // The layer of the unknown a key stands for; -1 for a key the window
    // does not have.
    int32_t UnknownLayer(const LayeredPieceKey& key) const noexcept;

    int32_t Order() const override { return s_->Order(); }
    int32_t LayerCount() const override { return layers_; }
    int32_t CellUnknownCount(CellPair cell) const override;
    CellPair LowCorner() const override { return low_; }
    CellPair HighCorner() const override { return high_; }
    double MatrixEntry(const LayeredPieceKey& a, const LayeredPieceKey& b) const override;
    double Rhs(const LayeredPieceKey& a) const override;
    void SetSolution(const LayeredPieceKey& a, double x) override;
    int32_t ConstraintGroupCount() const override { return groupStart_.count > 0 ? groupStart_.count - 1 : 0; }
    int32_t ConstraintRowCount(int32_t g) const override;
    int32_t CouplingCount(int32_t g) const override { return s_->CouplingCount(g); }
    InProcessConstraintRow& GetConstraintRow(int32_t g, int32_t r) const override;
    void CouplingEntry(ConstraintCoupling& out, int32_t g, int32_t e) const override { s_->CouplingEntry(out, g, e); }
    double ConstraintRowValue(int32_t g, int32_t r) const override { return GetConstraintRow(g, r).Value(); }
    void SetConstraintRowValue(int32_t g, int32_t r, double x) override { s_->SetConstraintRowValue(g, r, x); }
    int32_t LayerOf(const LayeredPieceKey& a) const override { return a.layer; }
    double ReferenceValue(const LayeredPieceKey&) const override { return 0.0; }
    bool IsFixed(const LayeredPieceKey& a) const override;
    double FixedValue(const LayeredPieceKey& a) const override;

private:
    LayeredPieceGridSystem* s_ = nullptr;
    CellPair low_{}, high_{};
    int32_t width_ = 0;
    int32_t layers_ = 0;
    int32_t reach_ = 0;
    // Every key uses its own layer's unknown; some key of a free unknown is
    // shifted.
    bool ownLayers_ = true;
    bool anyShift_ = false;
    KVS::OwnedArray<int32_t> cellSlot_;   // per window cell, its first (cell, piece) slot; one more at the end
    KVS::OwnedArray<int32_t> layerOf_;    // per slot and key layer: LayerOf
    KVS::OwnedArray<double> shift_;       // per slot and key layer: ReferenceValue
    KVS::OwnedArray<int32_t> preimage_;   // per slot: the key layers sorted by their unknown's layer
    KVS::OwnedArray<int32_t> bucket_;     // per slot: layers + 1 starts into preimage_ by unknown layer
    KVS::OwnedArray<uint8_t> free_;       // per slot and unknown layer
    KVS::OwnedArray<double> value_;       // per slot and unknown layer: fixed or solved value
    KVS::OwnedArray<int32_t> groupStart_; // per group its first row; one more at the end
    std::unique_ptr<SharedLayerRow[]> groupRows_;

    bool InWindow(int32_t i, int32_t j) const noexcept
    {
        return i >= low_.row && i < high_.row && j >= low_.col && j < high_.col;
    }
    int32_t CellIndex(int32_t i, int32_t j) const noexcept { return (i - low_.row) * width_ + (j - low_.col); }
    // The slot of a key the tree hands back (always one of the window).
    int32_t Slot(const LayeredPieceKey& a) const noexcept { return cellSlot_.items[CellIndex(a.i, a.j)] + a.c; }
    // Sum over the keys of free unknowns within reach of `key` of
    // MatrixEntry(key, that key) times its reference value.
    double ShiftCoupling(const LayeredPieceKey& key) const;
};

} // namespace InProcess
