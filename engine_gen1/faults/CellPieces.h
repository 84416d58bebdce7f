// The virtual coefficients of a quadratic B-spline surface cut by faults.
// Over a cell subrange of R × C cells the surface has (R + 2) × (C + 2)
// coefficients, coefficient (i, j) acting on cells i - 2 .. i by j - 2 .. j.
// Each coefficient is split into one virtual coefficient per fault-free
// region of its support, ordered across the faults (the region behind a
// fault first), and every cell is described as parts: sets of its pieces
// governed by the same nine virtual coefficients.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Array.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/FaultContainers.h"
#include "engine_gen1/faults/FaultNetwork.h"

namespace KVG {

// What the cell code reads of a surface: its cell subrange {r0, c0} to
// {r1, c1} (exclusive ends, grid rows and columns), its fine box and the
// incidence of the faults on its grid.
struct FaultSurfaceCells {
    GridCounts start;
    GridCounts end;
    IntBox3 box;
    const FaultCellIncidence* incidence;
};

struct FaultCellPieces {
    std::atomic<int64_t> refCount{1};
    // One group per entry, one item per fault of its network: the cells its
    // XY bounding box meets, relative to the subrange.
    KVS::GroupedList<CellRange> faultCellRanges;
    // (R + 2) × (C + 2): the virtual coefficient numbers {begin, end} of each
    // coefficient.
    RowTable<KVS::IntPair> coefficientIds;
    // R × C, relative to the subrange: the part numbers {begin, end} of each
    // cell.
    RowTable<KVS::IntPair> cellParts;
    // One group per part: its piece ids (none for the single part of a cell
    // without pieces).
    KVS::GroupedList<int32_t> partPieces;
    // One group per part: nine virtual coefficient numbers, row-major over
    // the cell's coefficient rows r .. r + 2 and columns c .. c + 2.
    KVS::GroupedList<int32_t> partCoefficients;
    int32_t virtualCount = 0;

    FaultCellPieces() = default;
    FaultCellPieces(const FaultCellPieces&) = delete;
    FaultCellPieces& operator=(const FaultCellPieces&) = delete;
    ~FaultCellPieces() { Clear(); }
    void Clear() noexcept;

    void AddRef() noexcept { refCount.fetch_add(1, std::memory_order_relaxed); }
    static void Release(FaultCellPieces* pieces) noexcept;
};

// Builds the pieces into `out` (left empty on failure). KVS::ERange for a
// fault without triangles or a subrange outside the incidence's grid;
// KVS::EOverflow; KVS::EInternal for a cell node missing from a coefficient's
// labelling or a cycle among the regions of a support.
FaultCellPieces& BuildFaultCellPieces(FaultCellPieces& out, const FaultSurfaceCells& surface,
                                      const KVS::ArraySlice<const FaultNetworkEntry>& entries);

// One node of a coefficient's support with its region label.
struct SupportEntry {
    int32_t node;
    int32_t label;
};

// The labelling of coefficient (a, b) (absolute row and column) sorted by
// node id: each node of the support window labelled with its virtual
// coefficient, 0 for the region behind every fault (out replaced).
KVS::Array<SupportEntry>& LabelCoefficientSupport(const FaultSurfaceCells& surface, KVS::Array<SupportEntry>& out,
                                                  int32_t a, int32_t b);

} // namespace KVG
