// The normal equations of a rifted 2D spline fit in band form.
//
// A basis node (row, col) of a rifted field has one coefficient per block (a
// piece of its support that the rifts cut off from the others), so the band
// couples (node, block) pairs: for every window node and every neighbour
// offset (-(K-1)..K-1 on each axis, K = 3 quadratic, 4 cubic; the in-process
// engine's linear deformation fit uses K = 2) one dense
// matrix of blocks(node) x blocks(neighbour). Unlike the flat band both
// directions of every offset are kept, because the two nodes of a pair
// generally have different block counts.
//
// Free coefficients: the window's nodes row by row, each node's blocks in
// turn. A term that couples a free coefficient with one outside the window
// moves to the right-hand side at once, with the fixed value read from the
// field's coefficient store by global index (node block table first + block).
#pragma once

#include <cstdint>
#include <variant>

#include "base/Array.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/spline/Containers.h"
#include "engine/spline/GridMetric2D.h"
#include "base/Owned.h"

// One coefficient of a rifted field.
struct RiftBasisKey {
    int32_t row;
    int32_t col;
    int32_t block;
};

// The global coefficient indices [first, end) of one node's blocks.
struct NodeBlockRange {
    int32_t first;
    int32_t end;
};

// One dense coupling of a node with a neighbour: [a][b] couples block a of
// the node with block b of the neighbour. Empty when the neighbour lies
// outside the window. The values belong to the offset table.
struct RiftCouplingMatrix {
    double* values = nullptr;
    int32_t rowCount = 0;
    int32_t colCount = 0;

    double& At(int32_t a, int32_t b) const noexcept { return values[int64_t(a) * colCount + b]; }
};

template <int K>
class RiftBandMatrixT {
public:
    static_assert(K >= 2 && K <= 4);
    static constexpr int32_t kReach = K - 1;
    static constexpr int32_t kOffsetTables = (2 * K - 1) * (2 * K - 1);

    // Borrows the node block table (cell [0][0] is node `base`) and the
    // coefficient store (float cells in a float task, double in a double
    // task); neither is freed. cellHigh is kept for the owner. A reversed
    // window, a window node the node block table does not hold or a node
    // with a reversed block range throws KVS::ERange; more free coefficients
    // than int32 holds KVS::EOverflow; KVS::EOutOfMemory. Nothing stays
    // allocated on a failure.
    template <class Real>
    RiftBandMatrixT(Table2D<NodeBlockRange> nodeBlocks, KVS::ArraySlice<const Real> known, CellPair base,
                    CellPair cellHigh, CellPair low, CellPair high);
    RiftBandMatrixT(const RiftBandMatrixT&) = delete;
    RiftBandMatrixT& operator=(const RiftBandMatrixT&) = delete;
    ~RiftBandMatrixT() = default;

    // Table number of offset (dr, dc), row offset first; the own node's
    // table is the middle one.
    static int32_t OffsetTable(int32_t dr, int32_t dc) noexcept { return BandMatrix2D::OffsetPlace(K, dr, dc); }

    CellPair Base() const noexcept { return base_; }
    CellPair CellHigh() const noexcept { return cellHigh_; }
    CellPair Low() const noexcept { return low_; }
    CellPair High() const noexcept { return high_; }
    int32_t WindowRows() const noexcept { return high_.row - low_.row; }
    int32_t WindowCols() const noexcept { return high_.col - low_.col; }
    int32_t FreeCount() const noexcept { return freeCount_; }
    bool Inside(CellPair node) const noexcept { return InsideWindow(node, low_, high_); }

    // The global coefficient range of a node from the node block table;
    // KVS::ERange for a node the table does not hold.
    NodeBlockRange NodeBlocks(CellPair node) const;
    // The free-coefficient range of a window node; KVS::ERange outside.
    NodeBlockRange FreeRange(CellPair node) const;
    // Free-coefficient index of a window key; KVS::ERange for a node
    // outside the window or a block the node does not have.
    int32_t FreeIndex(const RiftBasisKey& key) const;

    // The coupling of window node `node` toward node + (dr, dc);
    // KVS::ERange outside the window or the band.
    const RiftCouplingMatrix& Coupling(CellPair node, int32_t dr, int32_t dc) const;
    // The same for a node and offset the caller has checked.
    const RiftCouplingMatrix& CouplingAt(CellPair node, int32_t dr, int32_t dc) const noexcept
    {
        return tables_[OffsetTable(dr, dc)]
            .cells.Get()[int64_t(node.row - low_.row) * WindowCols() + (node.col - low_.col)];
    }

    // Entry (p, q) of two window keys within the band, read as the solver
    // reads it: from the earlier node's side, so only couplings toward
    // earlier nodes (and the own node) count. KVS::ERange for keys the store
    // does not hold.
    double Entry(const RiftBasisKey& p, const RiftBasisKey& q) const;

    // The right-hand side (after the solve, the solution), freeCount items.
    double* Rhs() const noexcept { return rhs_.Get(); }

    // The fixed value of global coefficient `index`, widened to double;
    // KVS::EInternal when the store is not of cells Real, KVS::ERange
    // outside the store.
    template <class Real>
    double Known(int64_t index) const;

private:
    struct OffsetGrid {
        KVS::OwnedBlock<RiftCouplingMatrix> cells; // window rows x cols, row-major
        KVS::OwnedBlock<double> values;            // every coupling's entries
    };

    void BuildFreeRanges();
    void BuildOffset(int32_t dr, int32_t dc);

    Table2D<NodeBlockRange> nodeBlocks_{};
    std::variant<KVS::ArraySlice<const double>, KVS::ArraySlice<const float>> known_;
    CellPair base_{};
    CellPair cellHigh_{};
    CellPair low_{};
    CellPair high_{};
    KVS::OwnedBlock<NodeBlockRange> freeRanges_{};
    int32_t freeCount_ = 0;
    OffsetGrid tables_[kOffsetTables]{};
    KVS::OwnedBlock<double> rhs_{};
};
using RiftBandMatrixLinear = RiftBandMatrixT<2>;
using RiftBandMatrix = RiftBandMatrixT<3>;
using RiftBandMatrixCubic = RiftBandMatrixT<4>;

// Adds x to entry (p, q), in the order given (assembly adds both orders of
// a term). p outside the window: nothing. q inside: the coupling of p's
// node toward q's. q outside: p's right-hand side loses x times q's fixed
// value, read as Real (the task's precision). A pair further apart than
// the band or a block a node does not have is a caller's fault and throws
// KVS::EInternal rather than writing elsewhere; a store of the other
// precision KVS::EInternal; a fixed value the store does not hold
// KVS::ERange.
template <int K, class Real>
void AddRiftMatrixEntry(RiftBandMatrixT<K>& band, const RiftBasisKey& p, const RiftBasisKey& q, double x);
