// A rifted 2D field: the exact rift geometry of its grid, its cell window,
// the numbering of its coefficients and the coefficient store (float in a
// float task, double in a double task).
//
// The metric, the cell entry table and the entry range table are counted and
// may be shared by several contexts of one package on one thread; the
// segment table, the node block table and the store belong to one context.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/Containers.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/rift/RiftBandMatrix.h"
#include "engine/rift/RiftContext.h"
#include "engine/rift/RiftNumbering.h"

template <int K, class Real>
struct RiftFieldContextT : NotCopied {
    static_assert(K == 3 || K == 4);

    RiftGeometry<K> geometry;
    CellPair lo{};  // the field's cells [lo, hi)
    CellPair hi{};
    KVS::Array<Real> coefficients{};
    OwnedTable2D<NodeBlockRange> nodeBlocks{};  // node (r, c) relative to lo

    RiftFieldContextT() = default;
    ~RiftFieldContextT() { Destroy(); }

    // Frees the store and the node table, drops the shared tables and the
    // metric; the context is empty afterwards.
    void Destroy() noexcept;

    // The context of the rift lines over [lo, hi): geometry built, blocks
    // numbered, every coefficient `initial`. What `out` held is destroyed
    // first; on a failure it is left empty and the exception passes (the
    // geometry's and the numbering's own).
    static void FromRifts(RiftFieldContextT& out, const GridMetric2DRef& metric, const RiftLinesSlice<Real>& lines,
                          CellPair lo, CellPair hi, Real initial);
    // A context over [lo, hi) sharing the geometry of source (one more
    // reference to its metric and tables, a copy of its segments), with its
    // own numbering and store. `out` must not be source.
    static void FromShared(RiftFieldContextT& out, const RiftFieldContextT& source, CellPair lo, CellPair hi,
                           Real initial);

    CellPair NodeHigh() const noexcept { return CellPair{hi.row + K - 1, hi.col + K - 1}; }
    Table2D<NodeBlockRange> NodeTable() const noexcept { return nodeBlocks; }
    KVS::ArraySlice<const Real> Store() const noexcept
    {
        return KVS::ArraySlice<const Real>{0, coefficients.count, coefficients.items};
    }
    // The slots of absolute node `node`; KVS::ERange outside the node window.
    NodeBlockRange NodeRange(CellPair node) const;
    // The store index of a key; KVS::ERange for a node or block it lacks.
    int32_t CoefficientIndex(const RiftBasisKey& key) const;
};

template <class Real>
using RiftFieldContext = RiftFieldContextT<3, Real>;
template <class Real>
using RiftFieldContextCubic = RiftFieldContextT<4, Real>;
