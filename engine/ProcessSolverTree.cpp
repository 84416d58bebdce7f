// The process solver's tree: construction by the splitting rule of the
// sparse tree solver, assembly of a node from the noise field, and the chunk
// table of a node's job.
#include <algorithm>
#include <new>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/NoiseField.h"
#include "engine/ProcessSolver.h"
#include "engine/ProcessSolverFront.h"
#include "engine/SolverTree.h"

namespace {

// Tests by division before multiplying; the a != 0 test comes first to keep the division defined.
uint64_t CheckedMul(uint64_t a, uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a)
        throw KVS::EOverflow();
    return a * b;
}

// Unsigned addition wraps on overflow, and a wrapped sum is always smaller than either operand.
uint64_t CheckedSum(uint64_t a, uint64_t b)
{
    const uint64_t s = a + b;
    if (s < a)
        throw KVS::EOverflow();
    return s;
}

// An empty or reversed extent counts as zero points. Each side is limited to INT32_MAX before the
// product is formed, so dx * dy fits in int64_t.
int32_t PointCount(int64_t dx, int64_t dy)
{
    if (dx <= 0 || dy <= 0)
        return 0;
    if (dx > INT32_MAX || dy > INT32_MAX || dx * dy > INT32_MAX)
        throw KVS::EOverflow();
    return int32_t(dx * dy);
}

void FreeNodeData(ProcessTreeNode& node) noexcept
{
    node.reduced.Free();
    node.coefficients.Free();
    node.solution.Free();
    node.rhs.Free();
    node.front.Free();
    for (AlignedRow& b : node.linkBlocks)
        b.Free();
}

// Splits the box across its longer side with a separator order - 1 sites wide, builds both halves
// recursively, then sizes the links and the weight. Sites on either side of the separator lie too
// far apart to share a matrix entry, so the halves can be factorised independently.
template <class B>
void ConstructNode(ProcessTreeNode& t, ProcessSolverState& solver)
{
    const int32_t f = solver.order - 1;
    const int32_t x0 = t.low.row, y0 = t.low.col, x1 = t.high.row, y1 = t.high.col;
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    // Without a split the whole box is the node's own set of unknowns, which makes it a leaf.
    t.sepLow = t.low;
    t.sepHigh = t.high;
    ProcessTreeNode* const lowerY = t.links[kLowerY].neighbour;
    ProcessTreeNode* const upperY = t.links[kUpperY].neighbour;
    ProcessTreeNode* const lowerX = t.links[kLowerX].neighbour;
    ProcessTreeNode* const upperX = t.links[kUpperX].neighbour;
    // The limit of 3 * f leaves each half at least as wide as the separator. With f = 3, dy = 9
    // splits into 3, 3 and 3, and dy = 20 gives o = 8, that is 8, 3 and 9. Equal sides fall to the
    // x branch.
    if (f > 0 && dy > dx && dy >= 3 * int64_t(f)) {
        const int32_t o = int32_t((dy - f) / 2);
        t.sepLow = CellPair{x0, y0 + o};
        t.sepHigh = CellPair{x1, y0 + o + f};
        // Each child sees this node on the side facing the separator and inherits the other three
        // neighbours, so links always lead to ancestors.
        t.left = NewProcessTreeNode<B>(solver, t.depth + 1, t.low, CellPair{x1, y0 + o}, lowerY, &t, lowerX, upperX);
        t.right = NewProcessTreeNode<B>(solver, t.depth + 1, CellPair{x0, y0 + o + f}, t.high, &t, upperY, lowerX,
                                        upperX);
    } else if (f > 0 && dy <= dx && dx >= 3 * int64_t(f)) {
        const int32_t o = int32_t((dx - f) / 2);
        t.sepLow = CellPair{x0 + o, y0};
        t.sepHigh = CellPair{x0 + o + f, y1};
        t.left = NewProcessTreeNode<B>(solver, t.depth + 1, t.low, CellPair{x0 + o, y1}, lowerY, upperY, lowerX, &t);
        t.right = NewProcessTreeNode<B>(solver, t.depth + 1, CellPair{x0 + o + f, y0}, t.high, lowerY, upperY, &t,
                                        upperX);
    }

    t.unknowns = PointCount(int64_t(t.sepHigh.row) - t.sepLow.row, int64_t(t.sepHigh.col) - t.sepLow.col);
    const uint64_t n = uint64_t(t.unknowns);
    const uint64_t padded = PadRow<B>(n);
    t.weight = PackedFrontSize<B>(n);
    for (int32_t side = 0; side < 4; ++side) {
        ProcessLink& link = t.links[side];
        const ProcessTreeNode* m = link.neighbour;
        if (!m)
            continue;
        // The link range is taken from the whole box widened by f, not just from the separator,
        // since eliminating the subtree ties this node to everything the box touches. A box of
        // rows 10 to 20 with f = 3 reaches 7 to 23, clipped to the neighbour's separator.
        int64_t lo, hi, across;
        if (side == kLowerY || side == kUpperY) {
            lo = std::max<int64_t>(m->sepLow.row, int64_t(x0) - f);
            hi = std::min<int64_t>(int64_t(x1) + f, m->sepHigh.row);
            across = int64_t(m->sepHigh.col) - m->sepLow.col;
        } else {
            lo = std::max<int64_t>(m->sepLow.col, int64_t(y0) - f);
            hi = std::min<int64_t>(int64_t(y1) + f, m->sepHigh.col);
            across = int64_t(m->sepHigh.row) - m->sepLow.row;
        }
        // Ranges that do not meet become an empty one, so the link has zero unknowns instead of a
        // negative count.
        if (hi < lo)
            hi = lo;
        link.lo = int32_t(lo);
        link.hi = int32_t(hi);
        link.unknowns = PointCount(hi - lo, across);
        t.weight = CheckedSum(t.weight, CheckedMul(uint64_t(link.unknowns), padded));
    }
    // Group rows count unpadded.
    t.weight = CheckedSum(t.weight, CheckedMul(uint64_t(uint32_t(solver.rowCount)), n));
    // The weight covers the whole subtree, so both children must be complete here, and the root's
    // weight is the total work that progress is measured against.
    if (t.left)
        t.weight = CheckedSum(t.weight, t.left->weight);
    if (t.right)
        t.weight = CheckedSum(t.weight, t.right->weight);
}

// Runs the inner loop along y in column order and along x otherwise, visiting each separator point
// once.
template <class Visit>
void ForEachPoint(const ProcessTreeNode& t, Visit&& visit)
{
    if (t.ColumnOrder()) {
        for (int32_t x = t.sepLow.row; x < t.sepHigh.row; ++x)
            for (int32_t y = t.sepLow.col; y < t.sepHigh.col; ++y)
                visit(x, y);
    } else {
        for (int32_t y = t.sepLow.col; y < t.sepHigh.col; ++y)
            for (int32_t x = t.sepLow.row; x < t.sepHigh.row; ++x)
                visit(x, y);
    }
}

} // namespace

template <class B>
ProcessTreeNode* NewProcessTreeNode(ProcessSolverState& solver, int32_t depth, CellPair low, CellPair high,
                                    ProcessTreeNode* lowerY, ProcessTreeNode* upperY, ProcessTreeNode* lowerX,
                                    ProcessTreeNode* upperX)
{
    // Memory comes from KVS::MemAlloc and the object from placement new, so it must be released
    // through DestroyProcessTreeNode, not delete.
    auto* node = ::new (KVS::MemAlloc(sizeof(ProcessTreeNode))) ProcessTreeNode{};
    node->depth = depth;
    node->low = low;
    node->high = high;
    // The neighbours have to be in place before ConstructNode, which hands them on to the children
    // and sizes the links from them.
    node->links[kLowerY].neighbour = lowerY;
    node->links[kUpperY].neighbour = upperY;
    node->links[kLowerX].neighbour = lowerX;
    node->links[kUpperX].neighbour = upperX;
    try {
        ConstructNode<B>(*node, solver);
    } catch (...) {
        // Also frees a left child that was finished before the right one threw, because it is
        // already attached to the node.
        DestroyProcessTreeNode(node);
        throw;
    }
    return node;
}

// Accepts null, which ends the recursion. A node owns its two children but not its link
// neighbours, which are ancestors, so the links are not followed.
void DestroyProcessTreeNode(ProcessTreeNode* node) noexcept
{
    if (!node)
        return;
    FreeNodeData(*node);
    DestroyProcessTreeNode(node->right);
    DestroyProcessTreeNode(node->left);
    node->~ProcessTreeNode();
    KVS::MemFree(node);
}

// Loads the node's share of the field: the lower triangle of its front, right-hand sides, group
// coefficients, and one block per neighbour. It has to run before any descendant is factorised, as
// their updates are added on top.
template <class B>
void AssembleProcessFront(ProcessTreeNode& t, const ProcessSolverState& solver, const NoiseField& field)
{
    const int32_t d = t.unknowns;
    const uint64_t e = PadRow<B>(uint64_t(d));
    const int32_t r = solver.order - 1;
    const int32_t rhsCount = solver.rhsCount;
    const int32_t rows = solver.rowCount;

    t.front.Resize(PackedFrontSize<B>(uint64_t(d)), B::kAlign);
    t.rhs.Reset(rhsCount, d, B::kAlign, false);
    t.solution.Reset(rhsCount, d, B::kAlign, true);
    t.coefficients.Reset(rows, d, B::kAlign, false);
    t.reduced.Reset(rows, d, B::kAlign, true);
    // Links are switched off and their pointers cleared before the blocks are rebuilt, so none
    // keeps pointing into freed storage.
    for (int32_t side = 0; side < 4; ++side) {
        t.linkBlocks[side].Free();
        t.links[side].block = nullptr;
        t.links[side].active = 0;
    }
    if (d > 0) {
        double* const front = t.front.data;
        ForEachPoint(t, [&](int32_t x, int32_t y) {
            const CellPair u{x, y};
            const int32_t a = t.Index(x, y);
            for (int32_t k = 0; k < rhsCount; ++k)
                t.rhs.rows[k][a] = field.Rhs(k, u);
            double* const row = front + PackedRowStart(B::kPad, a);
            // Sites more than r = order - 1 apart do not couple, so only a window around the point
            // is read: with order 4 and x = 5 it is 2 to 8, clipped to the separator.
            const int32_t xa = std::max(t.sepLow.row, x - r), xb = std::min(t.sepHigh.row - 1, x + r);
            const int32_t ya = std::max(t.sepLow.col, y - r), yb = std::min(t.sepHigh.col - 1, y + r);
            for (int32_t x2 = xa; x2 <= xb; ++x2)
                for (int32_t y2 = ya; y2 <= yb; ++y2) {
                    const int32_t b = t.Index(x2, y2);
                    // The front stores only b <= a; the mirrored entry is written when the other
                    // point is visited.
                    if (b <= a)
                        row[b] = field.MatrixEntry(u, CellPair{x2, y2});
                }
            // Numbers the group rows consecutively over all groups, matching the row order Solve
            // uses for the group block.
            int32_t i = 0;
            for (int32_t g = 0; g < field.GroupCount(); ++g)
                for (int32_t k = 0; k < field.GroupRowCount(g); ++k, ++i)
                    t.coefficients.rows[i][a] = field.ConstraintCoefficient(g, k, u);
        });
    }

    for (int32_t side = 0; side < 4; ++side) {
        ProcessLink& link = t.links[side];
        ProcessTreeNode* const n = link.neighbour;
        if (!n)
            continue;
        const bool yLink = side == kLowerY || side == kUpperY;
        // Position of the link's first unknown in the neighbour's numbering: four lines past the
        // separator's start with three points per line gives 12.
        link.start = yLink ? n->SepY() * (link.lo - n->sepLow.row) : n->SepX() * (link.lo - n->sepLow.col);
        for (int32_t other = 0; other < 4; ++other) {
            link.offsets[other] = 0;
            const ProcessTreeNode* m = t.links[other].neighbour;
            // Only a neighbour higher in the tree than n matters here, since then n has a link of
            // its own to m, and that is the block an update between the two falls into.
            if (other == side || !m || m->depth >= n->depth)
                continue;
            const ProcessLink& ny = n->links[other];
            const int32_t stride = (other == kLowerY || other == kUpperY) ? m->SepY() : m->SepX();
            // Shift between this node's range on m and n's range on the same m: starts of 7 and 4
            // with a stride of 3 give 9.
            link.offsets[other] = stride * (t.links[other].lo - ny.lo);
        }
        // One row of e doubles per neighbour unknown. link.block borrows this storage and is valid
        // only until the block is resized or freed.
        t.linkBlocks[side].Resize(e * uint64_t(link.unknowns), B::kAlign);
        link.block = t.linkBlocks[side].data;
        // Set even when the link has no unknowns; loops over its rows then simply do nothing.
        link.active = 1;
        if (link.unknowns == 0 || d == 0)
            continue;
        ForEachPoint(t, [&](int32_t x, int32_t y) {
            int32_t xa, xb, ya, yb;
            // Along the shared side the window is clipped to the link range, across it to the
            // neighbour's separator. The two axes swap roles for an x link.
            if (yLink) {
                xa = std::max(link.lo, x - r);
                xb = std::min(link.hi - 1, x + r);
                ya = std::max(n->sepLow.col, y - r);
                yb = std::min(n->sepHigh.col - 1, y + r);
            } else {
                xa = std::max(n->sepLow.row, x - r);
                xb = std::min(n->sepHigh.row - 1, x + r);
                ya = std::max(link.lo, y - r);
                yb = std::min(link.hi - 1, y + r);
            }
            const CellPair u{x, y};
            const int32_t a = t.Index(x, y);
            for (int32_t x2 = xa; x2 <= xb; ++x2)
                for (int32_t y2 = ya; y2 <= yb; ++y2) {
                    // Index counts from the start of the neighbour's separator, so link.start is
                    // taken off to get the row within this block.
                    const int32_t q = n->Index(x2, y2) - link.start;
                    link.block[uint64_t(q) * e + uint64_t(a)] = field.MatrixEntry(u, CellPair{x2, y2});
                }
        });
    }
}

// Cuts the node's work into runs of about chunkSize units and returns their bounds, beginning with
// 0. The index i passes through front rows, link rows, group columns and a last stretch up to
// f.end. One chunk may span several of these, because w carries over until it reaches the limit.
template <class B>
KVS::DynArray<int32_t> ProcessChunkTable(const ProcessTreeNode& node, const ProcessSolverState& solver)
{
    if (solver.chunkSize <= 0)
        throw KVS::ERange();
    const ProcessFrontLayout f(node, solver.rowCount);
    const int64_t t = f.t;
    const uint64_t rows = uint64_t(uint32_t(solver.rowCount));
    const uint64_t c = uint64_t(solver.chunkSize);
    KVS::DynArray<int32_t> table{};
    try {
        KVS::Append(table, 0);
        int64_t i = 0;
        int64_t s = B::kPad;  // front step, carried from chunk to chunk
        int64_t cs = B::kPad; // column step
        while (i < f.end) {
            uint64_t w = 0;
            while (i < t && w < c) {
                if (i + s <= t) {
                    // Counts the triangle entries of s rows starting at row i: i = 8 and s = 4
                    // give 10 + 32 = 42.
                    w = CheckedSum(w, uint64_t(s * (s + 1) / 2 + i * s));
                    i += s;
                } else {
                    // Halves the step until it fits the rows left: with a step of 4 and t = 7 the
                    // bounds advance to 4, 6 and 7. It cannot reach zero, since a step of 1 fits
                    // whenever i < t.
                    s /= 2;
                }
            }
            while (i >= t && i < f.linkEnd && w < c) {
                // Row i - t is taken from all links at once, so a longer link goes on contributing
                // t after the shorter ones have run out.
                for (const ProcessLink& link : node.links)
                    if (link.active && link.unknowns > i - t)
                        w = CheckedSum(w, uint64_t(t));
                ++i;
            }
            while (i >= f.linkEnd && i < f.columnEnd && w < c) {
                // Same halving for the group columns, each of which costs one unit per group row.
                if (i + cs <= f.columnEnd) {
                    w = CheckedSum(w, CheckedMul(rows, uint64_t(cs)));
                    i += cs;
                } else {
                    cs /= 2;
                }
            }
            while (i >= f.columnEnd && i < f.end && w < c) {
                w = CheckedSum(w, uint64_t(t));
                ++i;
            }
            // Every pass advances i, as the limit is at least 1 and w starts at 0, so the bounds
            // strictly increase and the last one is f.end.
            KVS::Append(table, int32_t(i));
        }
    } catch (...) {
        // The table is released by hand on failure; on success it passes to the caller.
        FreeDynArray(table);
        throw;
    }
    return table;
}

// These templates are defined in this source file, so both builds must be instantiated here for
// the solver to link.
template ProcessTreeNode* NewProcessTreeNode<Sse2Build>(ProcessSolverState&, int32_t, CellPair, CellPair,
                                                       ProcessTreeNode*, ProcessTreeNode*, ProcessTreeNode*,
                                                       ProcessTreeNode*);
template ProcessTreeNode* NewProcessTreeNode<AvxBuild>(ProcessSolverState&, int32_t, CellPair, CellPair,
                                                      ProcessTreeNode*, ProcessTreeNode*, ProcessTreeNode*,
                                                      ProcessTreeNode*);
template void AssembleProcessFront<Sse2Build>(ProcessTreeNode&, const ProcessSolverState&, const NoiseField&);
template void AssembleProcessFront<AvxBuild>(ProcessTreeNode&, const ProcessSolverState&, const NoiseField&);
template KVS::DynArray<int32_t> ProcessChunkTable<Sse2Build>(const ProcessTreeNode&, const ProcessSolverState&);
template KVS::DynArray<int32_t> ProcessChunkTable<AvxBuild>(const ProcessTreeNode&, const ProcessSolverState&);
