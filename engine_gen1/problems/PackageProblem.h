// The joint normal equations of one package level as the layered kind-3
// problem of LsqSolver: one layer per surface (layer 0 the uppermost), each
// with the coefficients of the package's one cell-part layout as unknowns.
//
// The band store keeps, for every node of the solve window and every node at
// most two rows and two columns away, one dense block per pair of layers;
// every coupling is stored under both orders, and MatrixEntry reads one of
// them by a fixed rule, so the solver always sees a symmetric matrix. A
// problem of reach 3 also keeps blocks within each layer for the nodes three
// rows or columns away: the coupling of the parts of two neighbouring cells
// across a fault that runs along their common side.
//
// Pinch-outs glue an unknown of several layers together (labels: the layer
// whose unknown stands for it), or to the surface above (INT_MIN) or below
// (INT_MAX) the package. Where the surfaces around the package leave no
// room for its gaps, every layer of that unknown is fixed between them by
// the shared limit rules (LimitFixing.h), in the ratio of its distances to
// the two bounds.
//
// Depths grow downward: a layer lies below the previous one by at least the
// sum of their gaps, and within the distances of the two bounds.
#pragma once

#include <climits>
#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Owned.h"
#include "engine_gen1/problems/TsroSurface.h"
#include "engine_gen1/solver/LsqActiveSet.h"
#include "engine_gen1/solver/LsqProblems.h"

namespace TSRO {

namespace SOLV {
// A package level of more surfaces than the layer masks hold. Outside the
// coded family, as the solver's own failures, with their code E_FAIL.
TESSARO_DECLARE_UNCODED_FAILURE(EPackLimOverflow);
} // namespace SOLV

// The layers one package level may have (the limit masks are 32-bit).
constexpr int32_t kPackageLayerLimit = 31;

class PackageProblem;

// An exact data point of one layer: the nine stencil unknowns of its cell
// part, weighted by the point's basis products. Terms on nodes outside the
// window move to the value with the layer's known coefficient.
class TsroPointRow final : public LsqConstraintRow {
public:
    // ks: the nine indices within their nodes (stencil order, node
    // cell + (r, c) at 3 r + c).
    TsroPointRow(const PackageProblem& problem, CellPair cell, const int32_t ks[9], const double weights[9],
                 int32_t layer, double value);
    using LsqConstraintRow::AppendEntries;
    bool TouchesWindow(CellPair low, CellPair high) const override;
    void AppendEntries(KVS::DynArray<LayerSheetEntry>& list, CellPair low, CellPair high) const override;
    double Value() const override { return value_; }
    void SetValue(double value) override { value_ = value; }
    double Weight(int32_t k) const noexcept { return weights_[k]; }

private:
    CellPair cell_;
    int32_t ks_[9];
    double weights_[9];
    int32_t layer_;
    double value_;
};

// weight x one unknown.
class TsroBoundRow final : public LsqConstraintRow {
public:
    TsroBoundRow(const PackageProblem& problem, const LayerSheetRef& u, double weight, double value);
    using LsqConstraintRow::AppendEntries;
    bool TouchesWindow(CellPair low, CellPair high) const override;
    void AppendEntries(KVS::DynArray<LayerSheetEntry>& list, CellPair low, CellPair high) const override;
    double Value() const override { return value_; }
    void SetValue(double value) override { value_ = value; }

private:
    LayerSheetRef u_;
    double weight_;
    double value_;
};

// wa a + wb b.
class TsroGapRow final : public LsqConstraintRow {
public:
    TsroGapRow(const PackageProblem& problem, const LayerSheetRef& a, double wa, const LayerSheetRef& b, double wb,
               double value);
    using LsqConstraintRow::AppendEntries;
    bool TouchesWindow(CellPair low, CellPair high) const override;
    void AppendEntries(KVS::DynArray<LayerSheetEntry>& list, CellPair low, CellPair high) const override;
    double Value() const override { return value_; }
    void SetValue(double value) override { value_ = value; }

private:
    LayerSheetRef a_, b_;
    double wa_, wb_;
    double value_;
};

// Which limit an amount belongs to.
enum class PackageLimitKind : uint8_t { None, Lower, Upper, Pair };

// The thickness limits of a package in the engine's active-set loop; an
// item is m N + u (layer m, unknown u of a layer).
class PackageLimits final : public LsqLimitActiveSet<LayeredMultiCellProblem, int32_t> {
public:
    explicit PackageLimits(PackageProblem& problem) noexcept : problem_(problem) {}

    int32_t CountViolated() override;
    void ActivateViolated(ActiveSetInterface<LayeredMultiCellProblem>& solver) override;
    // Sets bit m of the unknown's mask: the limit is checked again.
    void MarkFree(const int32_t& item) override;
    // Clears it: the limit holds a row, or was refused one.
    void MarkHeld(const int32_t& item) override;

private:
    PackageProblem& problem_;
    // A pass's worst violation per item (m N + u), None where its limit is
    // held or not violated.
    KVS::OwnedExactArray<double> worst_;
    KVS::OwnedExactArray<PackageLimitKind> worstKind_;
};

struct PackageProblemSetup {
    // The package's layout and cell window; its node table is the node
    // window's frame.
    const TsroSurfacePart* base = nullptr;
    // One coefficient array per layer (CoefficientCount() floats each): the
    // known values outside the node window and where the solution lands.
    float* const* layers = nullptr;
    int32_t layerCount = 0;
    CellPair nodeLow{}, nodeHigh{};
    // One per layer.
    const uint8_t* nextConformable = nullptr;
    const uint8_t* previousConformable = nullptr;
    const float* gapNext = nullptr;
    const float* gapPrevious = nullptr;
    // The fitted surfaces around the package (on the same layout) or null.
    const TsroSurfaceField* lowerSurface = nullptr;
    float lowerGap = 0.0f;
    const TsroSurfaceField* upperSurface = nullptr;
    float upperGap = 0.0f;
    double releaseThreshold = 0.0;
    uint8_t enforceGaps = 0;
    // How many nodes apart two unknowns may couple: 2 (one cell's stencil),
    // or 3 for the couplings within a layer between neighbouring cells.
    int32_t reach = 2;
};

class PackageProblem final : public LayeredMultiCellProblem {
public:
    // TSRO::SOLV::EPackLimOverflow beyond kPackageLayerLimit layers (checked
    // first); KVS::ERange for no layers, a node window outside the node
    // table, missing arrays or a reach other than 2 or 3;
    // TSRO::SOLV::EInvalidParam for a gap that is not finite (it would make
    // every layer's limits and so the fit NaN); TSRO::GRID::EIncompatible for a bounding
    // surface on another layout; KVS::EOverflow when layers x unknowns
    // leaves int32; KVS::EOutOfMemory. Nothing is kept on a failure. The
    // base, the layer arrays and the surfaces must outlive the problem.
    explicit PackageProblem(const PackageProblemSetup& setup);
    ~PackageProblem();
    PackageProblem(const PackageProblem&) = delete;
    PackageProblem& operator=(const PackageProblem&) = delete;

    // The solver's bands are as wide as the reach.
    int32_t Order() const override { return reach_ + 1; }
    int32_t LayerCount() const override { return M_; }
    int32_t UnknownCount(CellPair node) const override;
    CellPair WindowLow() const override { return nodeLow_; }
    CellPair WindowHigh() const override { return nodeHigh_; }
    double MatrixEntry(const LayerSheetRef& a, const LayerSheetRef& b) const override;
    double RightHandSide(const LayerSheetRef& a) const override;
    void SetSolution(const LayerSheetRef& a, double value) override;
    int32_t GroupCount() const override { return groups_.count; }
    int32_t GroupRowCount(int32_t g) const override;
    int32_t GroupEntryCount(int32_t g) const override;
    LsqConstraintRow& GroupRow(int32_t g, int32_t r) const override;
    void GroupEntry(BlockEntry& out, int32_t g, int32_t e) const override;
    double GroupRowValue(int32_t g, int32_t r) const override;
    void SetGroupRowValue(int32_t g, int32_t r, double value) override;
    int32_t UnknownLayer(const LayerSheetRef& a) const override;
    double LayerOffset(const LayerSheetRef& a) const override;
    bool IsFixed(const LayerSheetRef& a) const override;
    double FixedValue(const LayerSheetRef& a) const override;

    // Adds x to the coupling of `first` with `second` (nodes at most two
    // apart, or three within one layer at reach 3; KVS::ERange otherwise, a
    // term the band cannot hold being refused, never dropped, and for an
    // index or layer the node lacks):
    // nothing when first lies outside the window; with second outside, the
    // right-hand side of first loses x times second's known value. A
    // non-finite x that would enter the system: SOLV::ECalcImpossible.
    void Add(const LayerSheetRef& first, const LayerSheetRef& second, double x);
    // rhs(u) += x when u lies in the window. An x that is not finite and
    // would enter the system: SOLV::ECalcImpossible, nothing added.
    void AddRightHandSide(const LayerSheetRef& u, double x);

    // A new empty group; its index. The group's next row (owned); its number.
    int32_t NewGroup();
    int32_t AddGroupRow(int32_t g, KVS::Owned<LsqConstraintRow> row);

    // Pinch-outs at the unknown (i, j, k) of every layer; nothing outside the
    // window. TSRO::SOLV::EInvalidParam when the unknown would be glued both
    // upwards and downwards (labels changed before that stay changed);
    // KVS::ERange for layers outside the level or a > b, or an index the
    // node lacks.
    void MergePinchOut(const SheetRef& u, int32_t a, int32_t b);
    void PinchToUpper(const SheetRef& u, int32_t b);
    void PinchToLower(const SheetRef& u, int32_t a);

    bool InWindow(int32_t i, int32_t j) const noexcept
    {
        return i >= nodeLow_.row && i < nodeHigh_.row && j >= nodeLow_.col && j < nodeHigh_.col;
    }
    bool InTable(int32_t i, int32_t j) const noexcept
    {
        return i >= cellLow_.row && i < cellHigh_.row + 2 && j >= cellLow_.col && j < cellHigh_.col + 2;
    }
    // Indices of a table node; 0 outside the table.
    int32_t TableNodeCount(int32_t i, int32_t j) const noexcept { return InTable(i, j) ? NodeCount(i, j) : 0; }
    // Unknowns per layer.
    int32_t N() const noexcept { return N_; }
    // The running number of a window unknown; KVS::ERange outside the
    // window or for an index the node lacks.
    int32_t Unknown(const LayerSheetRef& a) const;
    int32_t NodeStart(int32_t i, int32_t j) const noexcept
    {
        return nodeStart_.items[(i - nodeLow_.row) * nodeCols_ + (j - nodeLow_.col)];
    }
    // The absolute coefficient id of index k of a node of the table.
    int32_t CoefficientId(int32_t i, int32_t j, int32_t k) const noexcept
    {
        return NodeRange(i, j).first + k;
    }
    // The layer's known coefficient of a table node.
    double Known(int32_t m, int32_t i, int32_t j, int32_t k) const noexcept
    {
        return layers_.items[m][CoefficientId(i, j, k)];
    }
    double Solution(int32_t m, int32_t u) const noexcept { return rhs_.items[size_t(m) * size_t(N_) + size_t(u)]; }
    double& Solution(int32_t m, int32_t u) noexcept { return rhs_.items[size_t(m) * size_t(N_) + size_t(u)]; }
    int32_t Label(int32_t m, int32_t u) const noexcept { return labels_.items[size_t(m) * size_t(N_) + size_t(u)]; }
    // Every layer of the unknown is fixed where the bounds leave no room.
    bool Squeezed(int32_t u) const noexcept { return squeezed_.count > 0 && squeezed_.items[u] != 0; }

    bool HasLowerBound() const noexcept { return lowerBound_.count > 0; }
    bool HasUpperBound() const noexcept { return upperBound_.count > 0; }
    bool HasLimits() const noexcept { return HasLowerBound() || HasUpperBound() || M_ >= 2; }
    // The violation amount of a limit kind at (m, u) (positive: beyond the
    // bound), NaN when the kind does not apply to the layer.
    double Violation(PackageLimitKind kind, int32_t m, int32_t u) const noexcept;
    // The worst applying limit at (m, u) whose amount exceeds the threshold
    // (lower first on ties), with its amount; None when none does.
    PackageLimitKind WorstViolation(int32_t m, int32_t u, double& amount) const noexcept;
    // The row that holds limit `kind` at (m, u) exactly (owned by the caller).
    KVS::Owned<LsqConstraintRow> LimitRow(PackageLimitKind kind, int32_t m, const LayerSheetRef& u) const;

    // Pushes the solution into every bound and gap (with enforceGaps).
    void EnforceGaps();
    // Writes the solution into the layers' coefficient arrays, as floats.
    void Store() const;

    const TsroSurfacePart& Base() const noexcept { return base_; }
    CellPair CellLow() const noexcept { return cellLow_; }
    CellPair CellHigh() const noexcept { return cellHigh_; }

    PackageLimits limits;
    double releaseThreshold;
    uint8_t enforceGaps;
    KVS::OwnedExactArray<int32_t> activeMask; // per unknown: bit m while layer m may get a limit row
    KVS::OwnedExactArray<double> gapNext, gapPrevious, distanceBelow, distanceAbove; // per layer
    KVS::OwnedExactArray<uint8_t> nextConformable, previousConformable;               // per layer

private:
    using RowGroup = ConstraintRowGroup;

    KVS::IntPair NodeRange(int32_t i, int32_t j) const noexcept
    {
        return base_.pieces->coefficientIds.rows[i - cellLow_.row][j - cellLow_.col];
    }
    int32_t NodeCount(int32_t i, int32_t j) const noexcept
    {
        const KVS::IntPair r = NodeRange(i, j);
        return r.second - r.first;
    }
    double* Entry(const LayerSheetRef& a, const LayerSheetRef& b) const noexcept;
    bool InReach(int32_t di, int32_t dj) const noexcept
    {
        return di >= -reach_ && di <= reach_ && dj >= -reach_ && dj <= reach_;
    }
    void CheckRef(const LayerSheetRef& a) const;
    void Relabel(int32_t u, int32_t from, int32_t to) noexcept;

    const TsroSurfacePart& base_;
    int32_t M_ = 0;
    CellPair cellLow_{}, cellHigh_{};
    CellPair nodeLow_{}, nodeHigh_{};
    int32_t nodeRows_ = 0, nodeCols_ = 0;
    int32_t N_ = 0;
    int32_t reach_ = 2;
    KVS::OwnedExactArray<float*> layers_;
    KVS::OwnedExactArray<int32_t> nodeStart_; // per window node, and the total
    // Per (block, layer, layer, window node): the block's offset in the pool,
    // -1 when the partner node lies outside the window.
    KVS::OwnedExactArray<int64_t> blockAt_;
    // At reach 3, per (offset three away, layer, window node): the offset of
    // the layer's own block in the pool, -1 when the partner lies outside.
    KVS::OwnedExactArray<int64_t> farAt_;
    KVS::OwnedBlock<double> pool_;
    KVS::OwnedExactArray<double> rhs_;    // M x N
    KVS::OwnedExactArray<int32_t> labels_; // M x N
    KVS::OwnedExactArray<double> lowerBound_, upperBound_; // N, or empty
    KVS::OwnedExactArray<uint8_t> squeezed_;               // N, or empty
    KVS::OwnedRecordArray<RowGroup> groups_;

    friend class PackageLimits;
};

} // namespace TSRO
