// The process solver's tree: construction by the splitting rule of the
// sparse tree solver, assembly of a node from the noise field, and the chunk
// table of a node's job.
#include <algorithm>
#include <new>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/process/NoiseField.h"
#include "engine/process/ProcessSolver.h"
#include "engine/process/ProcessSolverFront.h"
#include "engine/solver/SolverTreeCore.h"

namespace {

// Recursive through NewProcessTreeNode: each part that SplitWindow hands over becomes a node one
// level deeper, complete with its own subtree, before t is weighed.
template <class B>
void ConstructNode(ProcessTreeNode& t, ProcessSolverState& solver)
{
    SplitWindow(t, solver.order, true,
                [&](CellPair low, CellPair high, ProcessTreeNode* lowerY, ProcessTreeNode* upperY,
                    ProcessTreeNode* lowerX, ProcessTreeNode* upperX) {
                    return NewProcessTreeNode<B>(solver, t.depth + 1, low, high, lowerY, upperY, lowerX, upperX);
                });
    // The group rows' entries are added to the measured weight separately: 10 group rows on 7
    // unknowns add 70. The children's weights follow last, when t's own is complete.
    MeasureNode<B>(t, solver.order);
    // Group rows count unpadded.
    t.weight = CheckedSum(t.weight, CheckedMul(uint64_t(uint32_t(solver.rowCount)), uint64_t(t.unknowns)));
    AddChildWeights(t);
}

} // namespace

template <class B>
ProcessTreeNodePtr NewProcessTreeNode(ProcessSolverState& solver, int32_t depth, CellPair low, CellPair high,
                                      ProcessTreeNode* lowerY, ProcessTreeNode* upperY, ProcessTreeNode* lowerX,
                                      ProcessTreeNode* upperX)
{
    return NewTreeNodeOf<ProcessTreeNode>(depth, low, high, lowerY, upperY, lowerX, upperX,
                                          [&](ProcessTreeNode& node) { ConstructNode<B>(node, solver); });
}

template <class B>
void AssembleProcessFront(ProcessTreeNode& t, const ProcessSolverState& solver, const NoiseField& field)
{
    const int32_t d = t.unknowns;
    const uint64_t e = PadRow<B>(uint64_t(d));
    // The band couples points at most order - 1 apart in each direction: 2 for order 3, 3 for
    // order 4.
    const int32_t r = solver.order - 1;
    const int32_t rhsCount = solver.rhsCount;
    const int32_t rows = solver.rowCount;

    ResetNodeCore<B>(t, rhsCount);
    // The coefficients need no clearing, as the loop below sets each one; the reduced rows do,
    // because ColumnSteps only adds to them.
    t.coefficients.Reset(rows, d, B::kAlign, false);
    t.reduced.Reset(rows, d, B::kAlign, true);
    if (d > 0) {
        double* const front = t.front.data;
        ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
            const CellPair u{x, y};
            const int32_t a = t.Index(x, y);
            for (int32_t k = 0; k < rhsCount; ++k)
                t.rhs.rows[k][a] = field.Rhs(k, u);
            double* const row = front + PackedRowStart(B::kPad, a);
            const PointReach w = SeparatorReach(t, x, y, r);
            for (int32_t x2 = w.xa; x2 <= w.xb; ++x2)
                for (int32_t y2 = w.ya; y2 <= w.yb; ++y2) {
                    // Two points of the separator within reach meet twice, once from each side.
                    // Keeping b up to a stores the pair once, in the lower triangle.
                    const int32_t b = t.Index(x2, y2);
                    if (b <= a)
                        row[b] = field.MatrixEntry(u, CellPair{x2, y2});
                }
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
        PlaceLink<B>(t, side);
        if (link.unknowns == 0 || d == 0)
            continue;
        ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
            const PointReach w = LinkReach(t, side, x, y, r);
            const CellPair u{x, y};
            const int32_t a = t.Index(x, y);
            for (int32_t x2 = w.xa; x2 <= w.xb; ++x2)
                for (int32_t y2 = w.ya; y2 <= w.yb; ++y2) {
                    // The block has one row per neighbour point, counted from link.start, and one
                    // column per point of this node. With start 4, neighbour index 6, padded
                    // length 8 and a = 3, the entry goes to 2 * 8 + 3 = 19.
                    const int32_t q = n->Index(x2, y2) - link.start;
                    link.block[uint64_t(q) * e + uint64_t(a)] = field.MatrixEntry(u, CellPair{x2, y2});
                }
        });
    }
}

// Cuts the extended front into runs of about c work units. The parts are taken in layout order,
// and a chunk with room left at the end of one part goes on into the next, so part limits need not
// be chunk boundaries.
template <class B>
OwnedArray<int32_t> ProcessChunkTable(const ProcessTreeNode& node, const ProcessSolverState& solver)
{
    const uint64_t c = ChunkUnits(solver.chunkSize);
    const ProcessFrontLayout f(node, solver.rowCount);
    const int64_t t = f.t;
    const uint64_t rows = uint64_t(uint32_t(solver.rowCount));
    int64_t s = B::kPad;  // front step, carried from chunk to chunk
    int64_t cs = B::kPad; // column step
    return CutIntoChunks(f.end, [&](int64_t& i, uint64_t& w) {
        TakeFrontRows(i, s, t, w, c);
        // A link row costs t units for each side that reaches it. With t = 100 and links of 3 and
        // 5 unknowns, row 2 costs 200 and row 3 costs 100.
        while (i >= t && i < f.linkEnd && w < c) {
            for (const ProcessLink& link : node.links)
                if (link.active && link.unknowns > i - t)
                    w = CheckedSum(w, uint64_t(t));
            ++i;
        }
        // Takes kPad columns at a time and halves the step when fewer are left: with a pad of 4, 7
        // columns go as 4, 2 and 1. The rest is then shorter than the old step, so the step never
        // has to grow again. Without group rows this part is empty.
        while (i >= f.linkEnd && i < f.columnEnd && w < c) {
            if (i + cs <= f.columnEnd) {
                w = CheckedSum(w, CheckedMul(rows, uint64_t(cs)));
                i += cs;
            } else {
                cs /= 2;
            }
        }
        if (i >= f.columnEnd)
            TakeRows(i, f.end, uint64_t(t), w, c);
    });
}

template ProcessTreeNodePtr NewProcessTreeNode<Sse2Build>(ProcessSolverState&, int32_t, CellPair, CellPair,
                                                         ProcessTreeNode*, ProcessTreeNode*, ProcessTreeNode*,
                                                         ProcessTreeNode*);
template ProcessTreeNodePtr NewProcessTreeNode<AvxBuild>(ProcessSolverState&, int32_t, CellPair, CellPair,
                                                        ProcessTreeNode*, ProcessTreeNode*, ProcessTreeNode*,
                                                        ProcessTreeNode*);
template void AssembleProcessFront<Sse2Build>(ProcessTreeNode&, const ProcessSolverState&, const NoiseField&);
template void AssembleProcessFront<AvxBuild>(ProcessTreeNode&, const ProcessSolverState&, const NoiseField&);
template OwnedArray<int32_t> ProcessChunkTable<Sse2Build>(const ProcessTreeNode&, const ProcessSolverState&);
template OwnedArray<int32_t> ProcessChunkTable<AvxBuild>(const ProcessTreeNode&, const ProcessSolverState&);
