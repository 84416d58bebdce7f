// The outlines of a quad display mesh: every quad side with no quad across it
// (the window border or a fault face) gathered into closed loops of
// corner-to-corner edges, each loop cut into runs of edges that face the same
// thing. The field tessellation keeps the border runs fixed and smooths the
// fault runs; a scene draws the loops.
#pragma once

#include <climits>
#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"

namespace KVG
{

// What lies across one quad side: (n, n) quad n; (INT_MAX, INT_MAX) the
// window border; (INT_MAX, Q + f) or (Q + f, INT_MAX) fault face f.
struct QuadLink {
    int32_t first;
    int32_t second;
};

// Corners lower-left, lower-right, upper-right, upper-left; side k runs from
// corner k to corner k + 1, and the quad across it meets it with its side
// k + 2 (mod 4), the two corners in reverse order.
struct MeshQuad {
    int32_t corners[4];
    QuadLink links[4];
};

inline bool IsOutlineLink(QuadLink l) noexcept
{
    return l.first == INT_MAX || l.second == INT_MAX;
}
inline int32_t LinkedQuad(QuadLink l) noexcept
{
    return l.first > l.second ? l.first : l.second;
}

// A run of a loop: the link it faces (each value minus the quad count unless
// INT_MAX, so fault face f reads f) and its edges [firstEdge, endEdge).
struct OutlineRun {
    int32_t linkA;
    int32_t linkB;
    int32_t firstEdge;
    int32_t endEdge;
};

namespace OutlineRunArray
{
// The common growth rule; KVS::EOverflow at INT_MAX records.
int32_t Append(KVS::DynArray<OutlineRun>& runs, int32_t a, int32_t b, int32_t c, int32_t d);
} // namespace OutlineRunArray

// Items are the edges {corner a, corner b}, groups the runs.
using QuadOutline = KVS::GroupedList<KVS::IntPair, OutlineRun>;

// Replaces the outline's edges and runs (both old buffers freed first);
// KVS::ERange for a negative count; no runs leave it empty.
void AssignOutline(QuadOutline& outline, const KVS::IntPair* edges, int32_t edgeCount, const OutlineRun* runs,
                   int32_t runCount);

class QuadOutlineBuilder
{
public:
    // Traces every loop (TraceQuadOutlines). KVS::ERange for a negative count;
    // KVS::EInternal for links that do not close into loops.
    QuadOutlineBuilder(const MeshQuad* quads, int32_t quadCount);
    QuadOutlineBuilder(const QuadOutlineBuilder&) = delete;
    QuadOutlineBuilder& operator=(const QuadOutlineBuilder&) = delete;

    const KVS::DynArray<KVS::IntPair>& Edges() const noexcept { return edges_; }
    const KVS::DynArray<QuadLink>& EdgeLinks() const noexcept { return edgeLinks_; }
    const KVS::DynArray<OutlineRun>& Runs() const noexcept { return runs_; }

private:
    void TraceLoop(int32_t start);
    // The quad where the walk goes on after side `last` of `quad`, and the side
    // to emit there.
    int32_t TurnAroundCorner(int32_t quad, int32_t last, int32_t& side) const;
    void Emit(int32_t quad, int32_t side);
    void AlignAndCut(int32_t loopStart);

    const MeshQuad* quads_;
    int32_t quadCount_;
    KVS::OwnedArray<KVS::IntPair> edges_;
    KVS::OwnedArray<QuadLink> edgeLinks_;
    KVS::OwnedArray<OutlineRun> runs_;
    KVS::OwnedBlock<uint8_t> sideDone_;
};

// The loops of the quads as an outline.
QuadOutline& TraceCellRegionOutline(QuadOutline& out, const MeshQuad* quads, int32_t quadCount);

} // namespace KVG
