/*
 * Splits each window cell of a fault-cut mesh into a x a sub-cells, marks the sub-cell sides where
 * the surface breaks, and relaxes the lattice nodes so that those staircases turn into smooth
 * lines. The constructor of the shared template checks the mesh and sizes the tables; Cover then
 * fills pieceOf, and Split, which reads it, reports each split pair through a callback that sets
 * the flags. Both build functions trace the flags, fix some nodes, add smoothing and contraction
 * terms and relax. They work on local tables and swap them into the outputs last, so a throw on
 * the way leaves the outputs empty.
 */
#include "engine_inproc/cutmesh/SubcellLayout.h"

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/exact/ExactContainers.h"
#include "engine/rift/MeshAdoption.h"
#include "engine/rift/RiftSideChains.h"
#include "engine/rift/SubcellOutline.h"
#include "engine_inproc/cutmesh/CutCellLevels.h"

namespace InProcess {

namespace {

// The mesh tables checked against the window before anything reads them.
void CheckSurface(const FaultSurface& s, int32_t J, int32_t K)
{
    if (s.cells.rowCount != J || s.cells.colCount != K || !s.cells.rows)
        throw KVS::ERange();
    // The lists are held as a count and a pointer, so a null pointer passes only together with a
    // count of zero.
    const SharedCutCells& cuts = s.cutCells;
    if (cuts.count < 0 || (cuts.count > 0 && !cuts.items))
        throw KVS::ERange();
    for (int32_t i = 0; i < J; ++i) {
        if (!s.cells.rows[i])
            throw KVS::ERange();
        for (int32_t j = 0; j < K; ++j) {
            // A range with first == end is valid and marks a plain cell. After this check any
            // index from first up to end - 1 lies below cuts.count, so Cover and Split index the
            // cut cells without testing again.
            const CutCellRange r = s.cells.rows[i][j];
            if (r.first < 0 || r.end < r.first || r.end > cuts.count)
                throw KVS::ERange();
        }
    }
    for (int32_t x = 0; x < cuts.count; ++x) {
        const KVS::Array<RationalTriangle2>& t = cuts.items[x].triangles;
        if (t.count < 0 || (t.count > 0 && !t.items))
            throw KVS::ERange();
    }
}

// Tells cut cells from plain ones by the range and not by pieceOf, whose 0 in a plain cell is also
// the index of the first cut cell.
bool Cut(const FaultSurface& s, int32_t i, int32_t j) noexcept
{
    const CutCellRange r = s.cells.rows[i][j];
    return r.first < r.end;
}

// The layout of both variants; Flag is SplitFlags or SubcellSides.
template <class Flag>
class Layout {
public:
    Layout(const FaultSurface& surface, int32_t a) : s_(surface), a_(a)
    {
        // Must come before the division below, as it refuses a zero factor. With a = 4, h_ becomes
        // 15360 / 4 = 3840.
        RequireSubcellGridRatio(a);
        h_ = kFinePerCell / a;
        lo_ = surface.window.lower;
        const CellPair hi = surface.window.upper;
        J_ = hi.row - lo_.row;
        K_ = hi.col - lo_.col;
        if (J_ < 1 || K_ < 1)
            throw KVS::ERange();
        const SubcellGridSize size = SubcellGridOf(lo_, hi, a);
        R_ = size.rows;
        C_ = size.cols;
        CheckSurface(surface, J_, K_);
        // The fill value 0 stays wherever Cover writes nothing, so every entry read within a cut
        // cell is a valid cut-cell index.
        AssignFilledTable(pieceOf, R_, C_, int32_t(0));
        AssignFilledTable(flags, R_, C_, Flag{});
    }

    // Each cut cell's outline digitised and filled, later ones overwriting.
    void Cover()
    {
        // One walk object serves all cut cells. It is reset before each outline, since crossings
        // left over from the previous one would upset the parity fill.
        SubcellParityWalk walk(a_);
        KVG::ExactSegmentArray edges;
        struct FreeEdges {
            // Clears the edge buffer on every way out, also when an outline or a walk throws.
            KVG::ExactSegmentArray& e;
            ~FreeEdges() { e.Clear(); }
        } freeEdges{edges};
        for (int32_t i = 0; i < J_; ++i) {
            for (int32_t j = 0; j < K_; ++j) {
                const CutCellRange range = s_.cells.rows[i][j];
                const int32_t X0 = int32_t((int64_t(lo_.col) + j) * kFinePerCell);
                const int32_t Y0 = int32_t((int64_t(lo_.row) + i) * kFinePerCell);
                for (int32_t x = range.first; x < range.end; ++x) {
                    const KVS::Array<RationalTriangle2>& t = s_.cutCells.items[x].triangles;
                    TriangleOutline(t.items, t.count, edges);
                    walk.Reset();
                    walk.Walk(edges, X0, Y0, h_);
                    // Fill reports q and p relative to the cell. With a = 4, cell (1, 2) and q =
                    // 3, p = 1 this writes row 4 + 3 = 7, column 8 + 1 = 9.
                    walk.Fill([&](int32_t q, int32_t p) { pieceOf.rows[a_ * i + q][a_ * j + p] = x; });
                }
            }
        }
    }

    // mark(first, second, side of first, side of second) for every split
    // pair, left before right and lower before upper.
    template <class Mark>
    void Split(Mark&& mark)
    {
        // Valid only for sub-cells of cut cells; the loops below test Cut on both sides of a cell
        // border before they use it.
        const auto coef = [&](int32_t r, int32_t c) -> const int32_t(&)[3][3] {
            return s_.cutCells.items[pieceOf.rows[r][c]].coef;
        };
        // A cell (i, j) uses the nodes i..i+2 by j..j+2, so neighbouring cells share two of their
        // three node columns or rows. With dl = 1 the columns 1 and 2 of the left table are
        // compared with 0 and 1 of the right one. With no shift all nine entries are compared.
        const auto differ = [](const int32_t(&x)[3][3], const int32_t(&y)[3][3], int dk, int dl) {
            // x[k + dk][l + dl] against y[k][l] where both exist.
            for (int k = 0; k + dk < 3; ++k)
                for (int l = 0; l + dl < 3; ++l)
                    if (x[k + dk][l + dl] != y[k][l])
                        return true;
            return false;
        };
        for (int32_t i = 0; i < J_; ++i) {
            for (int32_t j = 0; j < K_; ++j) {
                if (!Cut(s_, i, j))
                    continue;
                const int32_t r0 = a_ * i, c0 = a_ * j;
                for (int32_t r = r0; r < r0 + a_; ++r) {
                    // A border between two cells is handled once, from the right-hand cell, and is
                    // never split against a plain neighbour. No test of pieceOf is needed here,
                    // since the two sides belong to different cells.
                    if (j > 0 && Cut(s_, i, j - 1) && differ(coef(r, c0 - 1), coef(r, c0), 0, 1))
                        mark(r, c0 - 1, r, c0, 2, 0);
                    // Stops one column early so that the pair stays within the cell. Two different
                    // cut cells with equal coefficients are not split, because the surface is the
                    // same on both.
                    for (int32_t c = c0; c + 1 < c0 + a_; ++c)
                        if (pieceOf.rows[r][c] != pieceOf.rows[r][c + 1] && differ(coef(r, c), coef(r, c + 1), 0, 0))
                            mark(r, c, r, c + 1, 2, 0);
                }
                for (int32_t c = c0; c < c0 + a_; ++c) {
                    // Same as the left border, but shifted by a row: rows 1 and 2 of the lower
                    // cell meet rows 0 and 1 of this one, and the sides are top (1) and bottom
                    // (3).
                    if (i > 0 && Cut(s_, i - 1, j) && differ(coef(r0 - 1, c), coef(r0, c), 1, 0))
                        mark(r0 - 1, c, r0, c, 1, 3);
                    for (int32_t r = r0; r + 1 < r0 + a_; ++r)
                        if (pieceOf.rows[r][c] != pieceOf.rows[r + 1][c] && differ(coef(r, c), coef(r + 1, c), 0, 0))
                            mark(r, c, r + 1, c, 1, 3);
                }
            }
        }
    }

    void Smooth(NodeRelaxSystem& system, const RelaxWeights& w)
    {
        for (int32_t r = 0; r < R_; ++r)
            for (int32_t c = 0; c < C_; ++c)
                AddSubcellSmoothingStencil(system.Nodes(), r, c, w.curlWeight, w.divWeight);
    }

    // Held by reference, so the surface must outlive the layout.
    const FaultSurface& s_;
    int32_t a_, h_ = 0;
    CellPair lo_{};
    int32_t J_ = 0, K_ = 0, R_ = 0, C_ = 0;
    OwnedTable2D<int32_t> pieceOf;
    OwnedTable2D<Flag> flags;
};

} // namespace

OwnedTable2D<SubcellShift>& BuildOrientedSubcellLayout(const FaultSurface& surface,
                                                       OwnedTable2D<SubcellShift>& displacement, int32_t a,
                                                       const RelaxWeights& weights, float tolerance,
                                                       OwnedTable2D<int32_t>& pieceOf,
                                                       OwnedTable2D<SplitFlags>& splitFlags)
{
    displacement.Reset();
    pieceOf.Reset();
    splitFlags.Reset();
    Layout<SplitFlags> layout(surface, a);
    // Computed after the layout is constructed, so the mesh tables have been checked by then.
    KVS::OwnedExactArray<int32_t> levels(ComputeCutCellLevels(surface));
    layout.Cover();
    layout.Split([&](int32_t r1, int32_t c1, int32_t r2, int32_t c2, int side1, int side2) {
        // With level 2 on the left and 1 on the right, the left sub-cell gets +1 and the right one
        // -1. Levels 1 and 1 give the same result, because a tie does not count as lower.
        const bool firstLower = levels.items[layout.pieceOf.rows[r1][c1]] < levels.items[layout.pieceOf.rows[r2][c2]];
        layout.flags.rows[r1][c1].side[side1] = firstLower ? -1 : 1;
        layout.flags.rows[r2][c2].side[side2] = firstLower ? 1 : -1;
    });

    NodeRelaxSystem system(layout.R_ + 1, layout.C_ + 1, double(weights.anchor));
    const int32_t X0 = int32_t(int64_t(kFinePerCell) * layout.lo_.col);
    const int32_t Y0 = int32_t(int64_t(kFinePerCell) * layout.lo_.row);
    // The array does not free its chains by itself; this guard does so on return and on a throw.
    struct Chains {
        KVS::Array<SplitChain> list{};
        ~Chains() { ReleaseSplitChains(list); }
    } chains;
    TraceSplitChains(chains.list, layout.flags, layout.h_, KVS::IntPair{X0, Y0});
    {
        OwnedTable2D<int32_t> degree;
        AssignFilledTable(degree, layout.R_ + 1, layout.C_ + 1, int32_t(0));
        const auto node = [&](int32_t x, int32_t y) -> int32_t& {
            // Turns a fine point back into its node, so X0, Y0 and h_ have to be the values the
            // chains were traced with. With X0 = 15360 and h_ = 3840, x = 23040 gives column 2.
            const int64_t r = (int64_t(y) - Y0) / layout.h_, c = (int64_t(x) - X0) / layout.h_;
            if (r < 0 || c < 0 || r > layout.R_ || c > layout.C_)
                throw KVS::EInternal();
            return degree.rows[r][c];
        };
        for (const SplitChain& chain : chains.list) {
            // Each split edge carries +1 on one side and -1 on the other, so taking the positive
            // chains alone counts it once. A lone line of three edges then has the degrees 1, 2,
            // 2, 1, and its two ends are held while its inner nodes stay free.
            if (chain.value <= 0)
                continue;
            for (const SplitEdge& e : chain.segments) {
                ++node(e.x0, e.y0);
                ++node(e.x1, e.y1);
            }
        }
        for (int32_t r = 0; r <= layout.R_; ++r)
            for (int32_t c = 0; c <= layout.C_; ++c)
                if (degree.rows[r][c] == 1 || degree.rows[r][c] >= 3)
                    system.HoldNode(r, c);
    }
    layout.Smooth(system, weights);
    const TraceTermContext context{layout.lo_.row, layout.lo_.col, layout.h_, &system, double(weights.traceWeight),
                                   &weights};
    for (const SplitChain& chain : chains.list) {
        // Skips the negative side again, otherwise each split edge would contract twice.
        if (chain.value <= 0)
            continue;
        for (const SplitEdge& e : chain.segments)
            AddTraceSegmentTerm(context, KVS::IntPair{e.x0, e.y0}, KVS::IntPair{e.x1, e.y1});
    }
    OwnedTable2D<SubcellShift> moves;
    system.Relax(moves, double(tolerance));

    displacement.Swap(moves);
    pieceOf.Swap(layout.pieceOf);
    splitFlags.Swap(layout.flags);
    return displacement;
}

OwnedTable2D<SubcellShift>& BuildSubcellLayout(const FaultSurface& surface, OwnedTable2D<SubcellShift>& displacement,
                                               int32_t a, const RelaxWeights& weights, float tolerance,
                                               OwnedTable2D<int32_t>& pieceOf, OwnedTable2D<SubcellSides>& splitFlags)
{
    displacement.Reset();
    pieceOf.Reset();
    splitFlags.Reset();
    Layout<SubcellSides> layout(surface, a);
    layout.Cover();
    layout.Split([&](int32_t r1, int32_t c1, int32_t r2, int32_t c2, int side1, int side2) {
        // Both sides get the same value, so no levels are needed and the tracer can go round a
        // split edge on either side.
        layout.flags.rows[r1][c1].side[side1] = 1;
        layout.flags.rows[r2][c2].side[side2] = 1;
    });

    NodeRelaxSystem system(layout.R_ + 1, layout.C_ + 1, double(weights.anchor));
    RiftSideChains walks;
    TraceRiftSides(layout.flags, walks);
    FixChainTips(system.Nodes(), walks);
    layout.Smooth(system, weights);
    // No side is skipped by sign here, unlike in the oriented layout, as the plain flags have
    // none.
    for (const RiftSide& side : walks.sides)
        AddRiftSideSpring(system.Nodes(), side, double(weights.traceWeight), double(weights.traceAnchor));
    OwnedTable2D<SubcellShift> moves;
    system.Relax(moves, double(tolerance));

    displacement.Swap(moves);
    pieceOf.Swap(layout.pieceOf);
    splitFlags.Swap(layout.flags);
    return displacement;
}

} // namespace InProcess
