// The normal equations of one package level: every surface of the level has
// one unknown per block of every coefficient site of the window, and for
// every ordered pair of neighbouring sites (at most K - 1 apart on each
// axis) and every ordered pair of surfaces a dense matrix of blocks x
// blocks, plus one right-hand side per surface (the solution after a solve).
//
// The surfaces of a level share one numbering of blocks (the node table of
// their common window), so the matrices of one site pair for all surface
// pairs form one dense block; every offset keeps the blocks of all its site
// pairs in one zeroed allocation.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "base/Array.h"
#include "engine/spline/Containers.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/rift/RiftBandMatrix.h"
#include "engine/package/PackageSolverInterface.h"

// The most surfaces one package level may hold.
constexpr int32_t kPackageMemberLimit = 31;

// A surface's coefficient vector as the level reads (known values outside
// the window) and writes (the solution) it; indices are node-table indices,
// `start` is not added.
template <class Real>
struct CoefficientView {
    int32_t start;
    int32_t count;
    Real* items;

    bool Empty() const noexcept { return start >= count || !items; }
};

// A zeroed heap block of any size, freed with its owner.
template <class T>
class ZeroedBlock {
public:
    ZeroedBlock() noexcept = default;
    explicit ZeroedBlock(int64_t count);
    ZeroedBlock(const ZeroedBlock&) = delete;
    ZeroedBlock& operator=(const ZeroedBlock&) = delete;
    ZeroedBlock(ZeroedBlock&& other) noexcept : items_(other.items_) { other.items_ = nullptr; }
    ZeroedBlock& operator=(ZeroedBlock&& other) noexcept
    {
        std::swap(items_, other.items_);
        return *this;
    }
    ~ZeroedBlock() { KVS::MemFree(items_); }
    T* Get() const noexcept { return items_; }

private:
    T* items_ = nullptr;
};

template <int K, class Real>
class PackageBandMatrixT {
public:
    static_assert(K == 3 || K == 4);
    static constexpr int32_t kReach = K - 1;
    static constexpr int32_t kSide = 2 * K - 1;
    static constexpr int32_t kOffsetTables = kSide * kSide;

    // Borrows the node table (its [0][0] is site tableLow, covering
    // [tableLow, tableHigh)) and the surfaces' vectors (copies the list).
    // More than kPackageMemberLimit surfaces: GTSR::Exeptions::EPackLimOverflow
    // before anything is allocated; a reversed window or a window site the
    // node table lacks, a reversed block range: KVS::ERange; more unknowns
    // than int32 holds: KVS::EOverflow; KVS::EOutOfMemory. Nothing stays
    // allocated on a failure.
    PackageBandMatrixT(Table2D<NodeBlockRange> nodeTable, const CoefficientView<Real>* members, int32_t memberCount,
                       CellPair tableLow, CellPair tableHigh, CellPair windowLow, CellPair windowHigh);
    PackageBandMatrixT(const PackageBandMatrixT&) = delete;
    PackageBandMatrixT& operator=(const PackageBandMatrixT&) = delete;

    static int32_t OffsetTable(int32_t di, int32_t dj) noexcept { return (di + kReach) * kSide + (dj + kReach); }

    int32_t MemberCount() const noexcept { return members_; }
    // Window positions per surface.
    int32_t PositionCount() const noexcept { return positions_; }
    CellPair Low() const noexcept { return low_; }
    CellPair High() const noexcept { return high_; }
    int32_t WindowCols() const noexcept { return high_.col - low_.col; }
    bool Inside(int32_t i, int32_t j) const noexcept
    {
        return i >= low_.row && i < high_.row && j >= low_.col && j < high_.col;
    }

    // The node-table range of a site of the table; KVS::ERange outside it.
    NodeBlockRange NodeBlocks(int32_t i, int32_t j) const;
    // The window positions of a window site (unchecked).
    NodeBlockRange WindowRange(int32_t i, int32_t j) const noexcept
    {
        return windowIndex_.Get()[int64_t(i - low_.row) * WindowCols() + (j - low_.col)];
    }
    int32_t Position(const PackageUnknown& u) const noexcept { return WindowRange(u.i, u.j).first + u.sheet; }

    // The element of two unknowns, a's site in the window and b's within
    // reach and in the window, blocks and layers existing; null otherwise.
    double* Element(const PackageUnknown& a, const PackageUnknown& b) const noexcept;

    // Surface k's right-hand side (its solution after a solve), N items.
    double* Rhs(int32_t k) const noexcept { return rhs_.Get() + int64_t(k) * positions_; }
    const CoefficientView<Real>& Member(int32_t k) const noexcept { return views_.Get()[k]; }

    // Surface k's coefficient at a site and block of the node table, widened;
    // KVS::ERange for a site, block or index the table or vector lacks.
    double Known(int32_t k, int32_t i, int32_t j, int32_t block) const;

private:
    Table2D<NodeBlockRange> nodeTable_{};
    int32_t members_ = 0;
    CellPair tableLow_{}, tableHigh_{};
    CellPair low_{}, high_{};
    int32_t positions_ = 0;
    ZeroedBlock<CoefficientView<Real>> views_;
    ZeroedBlock<NodeBlockRange> windowIndex_;
    ZeroedBlock<int64_t> starts_[kOffsetTables]; // per window site: first element, -1 without a partner
    ZeroedBlock<double> values_[kOffsetTables];
    ZeroedBlock<double> rhs_;
};

// Adds v to the element of (a, b) in that order (the callers add both
// orders). a outside the window: nothing. b inside: its element. b outside:
// a's right-hand side loses v times b's known coefficient. A pair out of
// reach or a block a site lacks is a caller's fault: KVS::EInternal.
template <int K, class Real>
void AddPackageMatrixEntry(PackageBandMatrixT<K, Real>& band, const PackageUnknown& a, const PackageUnknown& b,
                           double v);
