// The digitising of a cut cell's piece on the sub-cell lattice of its cell:
// the outline of the union of its triangles, walked over the lattice nodes
// nearest to it, and the parity of the lattice sides stepped over, from
// which the sub-cells inside the outline follow row by row.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/exact/ExactContainers.h"

// The outline of the union of `count` triangles: every edge that a
// neighbouring triangle does not cancel (the last listed reverse is
// removed), oriented as in its triangle; then ordered into closed loops of
// consecutive edges. `edges` is emptied first. KVG::EFineOverflow from the
// exact comparisons, KVS::EOutOfMemory.
void TriangleOutline(const KVG::ExactTriangle2* triangles, int32_t count, KVG::ExactSegmentArray& edges);

// The parity marks of one outline's walk: H(q, p) the lattice side from node
// (p, q) to (p + 1, q), V(q, p) the side from (p, q) to (p, q + 1), nodes
// counted in the cell from 0 to a (p along the columns, q along the rows).
class SubcellParityWalk {
public:
    // KVS::EOutOfMemory.
    explicit SubcellParityWalk(int32_t a);
    SubcellParityWalk(const SubcellParityWalk&) = delete;
    SubcellParityWalk& operator=(const SubcellParityWalk&) = delete;
    ~SubcellParityWalk();

    void Reset() noexcept;
    uint8_t& H(int32_t q, int32_t p) noexcept { return H_[int64_t(q) * a_ + p]; }
    uint8_t& V(int32_t q, int32_t p) noexcept { return V_[int64_t(q) * (a_ + 1) + p]; }

    // Walks the loops of the ordered outline over the nodes of the cell with
    // fine origin (X0, Y0) and lattice step h, toggling the sides stepped
    // over: each point truncated toward zero to the fine lattice goes to its
    // nearest node (halves upward); between two nodes that differ in both
    // directions the step goes along the row when that node lies strictly
    // nearer the edge's line, else along the column. Each loop starts at
    // the node of its first point. KVS::EInternal for a point outside the
    // cell; KVG::EFineOverflow.
    void Walk(const KVG::ExactSegmentArray& edges, int32_t X0, int32_t Y0, int32_t h);

    // Sub-cell (q, p) is inside when the walk crossed an odd number of sides
    // both below it in its column and left of it in its row: calls
    // take(q, p) for each, rows outer, and consumes the marks.
    template <class Take>
    void Fill(Take&& take)
    {
        for (int32_t q = 0; q < a_; ++q) {
            for (int32_t p = 0; p < a_; ++p) {
                if (H(q, p) && V(q, p)) {
                    take(q, p);
                    H(q + 1, p) ^= 1;
                    V(q, p + 1) ^= 1;
                }
            }
        }
    }

private:
    void Snap(KVG::IntPoint2 x, int32_t X0, int32_t Y0, int32_t h, int32_t& p, int32_t& q) const;

    int32_t a_;
    uint8_t* H_;
    uint8_t* V_;
};
