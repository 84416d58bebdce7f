// The flagged sub-cell sides of a cut (SubCellGrid.h) as closed chains of
// directed sides: the staircases along the rifts, each walked with the
// sub-cells it separates on its right, reversing at the tips of rifts and at
// the window border. The vertex adaptation pulls the vertices of every side
// together and holds the turning points.
//
// Vertices are written (col, row). The sides of sub-cell (i, j), numbered as
// the flags, each ending where the next begins:
//   0: (j, i) -> (j, i + 1)          1: (j, i + 1) -> (j + 1, i + 1)
//   2: (j + 1, i + 1) -> (j + 1, i)  3: (j + 1, i) -> (j, i)
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/Containers.h"
#include "engine/rift/SubCellGrid.h"

struct RiftSide {
    int32_t col0;
    int32_t row0;
    int32_t col1;
    int32_t row1;
};

struct RiftChainRange {
    int32_t first;
    int32_t end;
};

// sides in tracing order; chain k is sides[chains[k].first .. end - 1].
struct RiftSideChains : NotCopied {
    KVS::DynArray<RiftSide> sides{};
    KVS::DynArray<RiftChainRange> chains{};
    ~RiftSideChains()
    {
        KVS::DynArrayFree(sides);
        KVS::DynArrayFree(chains);
    }
};

// Traces every flagged side exactly once: sub-cells row by row, a chain from
// each one with a flag not yet traced. Within a chain the walk appends the
// sub-cell's run of flagged sides and goes on around the end vertex
// straight, else left, else back; a chain ends when the next side it would
// take is already traced. The flags must come in mirrored pairs and never on
// the border, as the cutters set them: KVS::EInternal when the walk reaches a
// sub-cell without flags, a side traced twice or a vertex with no way on.
// `out` is emptied first.
void TraceRiftSides(const Table2D<SubcellSides>& flags, RiftSideChains& out);
