// The split edges of a sub-cell grid as chains of sub-cell sides in fine
// coordinates: every flagged side runs clockwise around its own sub-cell (the
// sub-cell on its right), walks go from vertex to vertex turning right first,
// and each closed walk is cut into runs of one flag value.
//
// Sub-cell (r, c) has the corners x_c = X0 + c h, y_r = Y0 + r h. Its sides
// in flag order, as directed segments:
//   [0] left   (x_c, y_r)         -> (x_c, y_(r+1))
//   [1] top    (x_c, y_(r+1))     -> (x_(c+1), y_(r+1))
//   [2] right  (x_(c+1), y_(r+1)) -> (x_(c+1), y_r)
//   [3] bottom (x_(c+1), y_r)     -> (x_c, y_r)
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Table2D.h"
#include "engine/spline/Containers.h"

namespace InProcess {

// The oriented flags of one sub-cell, [left, top, right, bottom]: 0 not
// split, else the side's value (+1 or -1).
struct SplitFlags {
    int32_t side[4];
};

// One side of a walk while tracing.
struct SplitSegment {
    int32_t x0, y0, x1, y1;
    int32_t value;
};

struct SplitEdge {
    int32_t x0, y0, x1, y1;
};

// A run of sides of one value, in walk order; owns its segment array.
struct SplitChain {
    int32_t value;
    KVS::Array<SplitEdge> segments;

    static void DestroyMembers(SplitChain* chain) noexcept;
};

// Frees every chain's segments, then the array; the array is left empty.
void ReleaseSplitChains(KVS::Array<SplitChain>& chains) noexcept;

// The chains of the flag table with sub-cell side h and origin (X0, Y0) =
// {origin.first, origin.second} of node (0, 0). What `result` held is
// released first; on a failure it is left empty.
//
// KVS::EInternal for an inconsistent table (a walk reaching a sub-cell
// without flags, an opposite-sides case that does not continue the walk, a
// vertex with no edge on, a walk longer than all sides together);
// KVS::EParam for h < 1; KVS::EOverflow for corners beyond int32 or lists
// beyond INT_MAX; KVS::ERange / KVS::EInvalidPtr for a malformed table;
// KVS::EOutOfMemory.
KVS::Array<SplitChain>& TraceSplitChains(KVS::Array<SplitChain>& result, const Table2D<SplitFlags>& flags,
                                         int32_t h, KVS::IntPair origin);

// The state of one TraceSplitChains call.
class SplitChainTracer : NotCopied {
public:
    SplitChainTracer(const Table2D<SplitFlags>& flags, int32_t h, KVS::IntPair origin);

    // Walks from every sub-cell with a side not yet traced, rows outer.
    void TraceAll();
    // One walk from sub-cell (r, c), its chains appended. The walk is closed
    // when it is back at its first side: at the start point of its first
    // segment with that segment the next one the turning search finds. (A
    // walk that starts half-way along a split meets its start point once
    // before, coming back on the split's other side.)
    void Walk(int32_t r, int32_t c);

    // The sub-cell owning the first flagged edge leaving the vertex, trying
    // the named direction first, then the next ones in the order right, up,
    // left, down (cyclic). Vertex: NextFromUp node (r, c), NextFromLeft node
    // (r, c + 1), NextFromDown node (r + 1, c + 1), NextFromRight node
    // (r + 1, c). KVS::EInternal when no edge leaves it.
    KVS::IntPair NextFromUp(int32_t r, int32_t c) const;
    KVS::IntPair NextFromLeft(int32_t r, int32_t c) const;
    KVS::IntPair NextFromDown(int32_t r, int32_t c) const;
    KVS::IntPair NextFromRight(int32_t r, int32_t c) const;

    // Hands the chains over as an exact-size array and empties the list.
    KVS::Array<SplitChain> TakeChains();

private:
    struct Found {
        KVS::IntPair cell;
        int side;
    };
    bool Flagged(int32_t r, int32_t c, int side) const noexcept;
    Found Search(int32_t vr, int32_t vc, int firstDirection) const;
    Found Next(int32_t r, int32_t c, int lastSide) const;
    SplitSegment SideSegment(int32_t r, int32_t c, int side) const noexcept;
    void Emit(int32_t r, int32_t c, int side, int32_t walkStart);
    bool LastEndsAt(int32_t walkStart, int32_t x, int32_t y) const noexcept;
    void MoveBlock(int32_t destination, int32_t first, int32_t count);
    void CutIntoChains(int32_t first);

    const Table2D<SplitFlags>& flags_;
    int32_t h_;
    int32_t x0_, y0_;
    OwnedTable2D<uint8_t> visited_{};  // R rows of 4 C bytes, side k of (r, c) at [r][4 c + k]
    KVS::OwnedArray<SplitSegment> segments_;
    KVS::OwnedRecordArray<SplitChain> chains_;
    int64_t sideLimit_ = 0;
    // The sub-cell and side of the current walk's first segment.
    KVS::IntPair startCell_{};
    int startSide_ = 0;
};

} // namespace InProcess
