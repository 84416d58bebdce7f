#include "engine/SolverTree.h"

#include <algorithm>
#include <new>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/ConstraintRow.h"
#include "engine/FieldSystem2D.h"

namespace {

uint64_t CheckedMul(uint64_t a, uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a)
        throw KVS::EOverflow();
    return a * b;
}

uint64_t CheckedSum(uint64_t a, uint64_t b)
{
    const uint64_t s = a + b;
    if (s < a)
        throw KVS::EOverflow();
    return s;
}

// Points of a window as a signed 32-bit count.
int32_t PointCount(int64_t dx, int64_t dy)
{
    if (dx <= 0 || dy <= 0)
        return 0;
    const int64_t n = dx * dy;
    if (dx > INT32_MAX || dy > INT32_MAX || n > INT32_MAX)
        throw KVS::EOverflow();
    return int32_t(n);
}

void FreeNodeData(TreeNode& node) noexcept
{
    node.constraintRows.Free();
    node.rhs.Free();
    node.solution.Free();
    node.tableRhs.Free();
    node.tableSolution.Free();
    node.front.Free();
    for (AlignedRow& b : node.linkBlocks)
        b.Free();
    node.freeMask.Free();
}

// The rows of the system's own groups: held when a child holds them or they
// touch the separator, stored when held and the node has unknowns.
template <class B>
void AllocateConstraintRowsGrid(TreeNode& node, const FieldSystem2D& system)
{
    node.constraintRows.Reserve(node.owner->baseRows);
    for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
        for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k) {
            const int32_t i = node.constraintRows.AppendEmpty();
            const bool held = (node.left && node.left->Holds(i)) || (node.right && node.right->Holds(i)) ||
                              system.ConstraintRowAt(g, k).HasCoefficientIn(node.sepLow, node.sepHigh);
            DoubleRow& entry = node.constraintRows.items[i];
            entry.held = held ? 1 : 0;
            if (held && node.unknowns > 0)
                entry.Reset(node.unknowns, B::kAlign);
        }
    }
}

template <class B>
void ConstructNode(TreeNode& t, const FieldSystem2D& system, int32_t depthLimit)
{
    SolverState& solver = *t.owner;
    const int32_t f = solver.order - 1;
    const int32_t x0 = t.low.row, y0 = t.low.col, x1 = t.high.row, y1 = t.high.col;
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    t.sepLow = t.low;
    t.sepHigh = t.high;

    const bool maySplit = depthLimit < 0 || t.depth < depthLimit;
    TreeNode* const lowerY = t.links[kLowerY].neighbour;
    TreeNode* const upperY = t.links[kUpperY].neighbour;
    TreeNode* const lowerX = t.links[kLowerX].neighbour;
    TreeNode* const upperX = t.links[kUpperX].neighbour;
    if (maySplit && f > 0 && dy > dx && dy >= 3 * int64_t(f)) {
        const int32_t o = int32_t((dy - f) / 2);
        t.sepLow = CellPair{x0, y0 + o};
        t.sepHigh = CellPair{x1, y0 + o + f};
        t.left = NewTreeNode<B>(solver, system, t.depth + 1, t.low, CellPair{x1, y0 + o}, lowerY, &t, lowerX, upperX,
                                depthLimit);
        t.right = NewTreeNode<B>(solver, system, t.depth + 1, CellPair{x0, y0 + o + f}, t.high, &t, upperY, lowerX,
                                 upperX, depthLimit);
    } else if (maySplit && f > 0 && dy <= dx && dx >= 3 * int64_t(f)) {
        const int32_t o = int32_t((dx - f) / 2);
        t.sepLow = CellPair{x0 + o, y0};
        t.sepHigh = CellPair{x0 + o + f, y1};
        t.left = NewTreeNode<B>(solver, system, t.depth + 1, t.low, CellPair{x0 + o, y1}, lowerY, upperY, lowerX, &t,
                                depthLimit);
        t.right = NewTreeNode<B>(solver, system, t.depth + 1, CellPair{x0 + o + f, y0}, t.high, lowerY, upperY, &t,
                                 upperX, depthLimit);
    }

    t.layerUnknowns = PointCount(int64_t(t.sepHigh.row) - t.sepLow.row, int64_t(t.sepHigh.col) - t.sepLow.col);
    t.unknowns = t.layerUnknowns;
    const uint64_t n = uint64_t(t.unknowns);
    const uint64_t padded = PadRow<B>(n);
    t.weight = PackedFrontSize<B>(n);

    for (int32_t side = 0; side < 4; ++side) {
        LinkRecord& link = t.links[side];
        const TreeNode* m = link.neighbour;
        if (!m)
            continue;
        int64_t lo, hi;
        int64_t across;
        if (side == kLowerY || side == kUpperY) {
            lo = std::max<int64_t>(m->sepLow.row, int64_t(x0) - f);
            hi = std::min<int64_t>(int64_t(x1) + f, m->sepHigh.row);
            across = int64_t(m->sepHigh.col) - m->sepLow.col;
        } else {
            lo = std::max<int64_t>(m->sepLow.col, int64_t(y0) - f);
            hi = std::min<int64_t>(int64_t(y1) + f, m->sepHigh.col);
            across = int64_t(m->sepHigh.row) - m->sepLow.row;
        }
        if (hi < lo)
            hi = lo;
        link.lo = int32_t(lo);
        link.hi = int32_t(hi);
        link.layerUnknowns = PointCount(hi - lo, across);
        link.unknowns = link.layerUnknowns;
        t.weight = CheckedSum(t.weight, CheckedMul(uint64_t(link.unknowns), padded));
    }

    AllocateConstraintRowsGrid<B>(t, system);

    t.weight = CheckedSum(t.weight, CheckedMul(padded, uint64_t(solver.baseRows)));
    if (t.left)
        t.weight = CheckedSum(t.weight, t.left->weight);
    if (t.right)
        t.weight = CheckedSum(t.weight, t.right->weight);
}

} // namespace

template <class B>
TreeNode* NewTreeNode(SolverState& solver, const FieldSystem2D& system, int32_t depth, CellPair low, CellPair high,
                      TreeNode* lowerY, TreeNode* upperY, TreeNode* lowerX, TreeNode* upperX, int32_t depthLimit)
{
    auto* node = ::new (KVS::MemAlloc(sizeof(TreeNode))) TreeNode{};
    node->owner = &solver;
    node->depth = depth;
    node->low = low;
    node->high = high;
    node->links[kLowerY].neighbour = lowerY;
    node->links[kUpperY].neighbour = upperY;
    node->links[kLowerX].neighbour = lowerX;
    node->links[kUpperX].neighbour = upperX;
    try {
        ConstructNode<B>(*node, system, depthLimit);
    } catch (...) {
        DestroyTreeNode(node);
        throw;
    }
    return node;
}

void DestroyTreeNode(TreeNode* node) noexcept
{
    if (!node)
        return;
    FreeNodeData(*node);
    DestroyTreeNode(node->right);
    DestroyTreeNode(node->left);
    node->~TreeNode();
    KVS::MemFree(node);
}

template <class B>
KVS::DynArray<int32_t> BuildChunkTable(const TreeNode& node, int32_t chunkSize)
{
    if (chunkSize <= 0)
        throw KVS::ERange();
    const int64_t n = node.unknowns;
    const int64_t nc = node.constraintRows.count;
    if (n + nc > INT32_MAX)
        throw KVS::EOverflow();
    int64_t extent[4];
    int64_t m = n + nc;
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& link = node.links[side];
        extent[side] = n + nc + (link.active ? link.unknowns : 0);
        if (extent[side] > INT32_MAX)
            throw KVS::EOverflow();
        m = std::max(m, extent[side]);
    }
    KVS::DynArray<int32_t> table{};
    try {
        KVS::Append(table, 0);
        int64_t i = 0;
        int64_t s = B::kPad;
        const uint64_t c = uint64_t(chunkSize);
        while (i < m) {
            uint64_t w = 0;
            while (i < n && w < c) {
                if (i + s - 1 < n) {
                    w += uint64_t(s * (s + 1) / 2 + i * s);
                    i += s;
                } else {
                    s /= 2;
                }
            }
            while (i < n + nc && w < c) {
                w += uint64_t(n);
                ++i;
            }
            while (i < m && w < c) {
                for (int32_t side = 0; side < 4; ++side)
                    if (extent[side] > i)
                        w += uint64_t(n);
                ++i;
            }
            KVS::Append(table, int32_t(i));
        }
    } catch (...) {
        FreeDynArray(table);
        throw;
    }
    return table;
}

void EraseConstraintRow(TreeNode& node, int32_t m)
{
    node.constraintRows.Erase(m);
    if (node.right)
        EraseConstraintRow(*node.right, m);
    if (node.left)
        EraseConstraintRow(*node.left, m);
}

template TreeNode* NewTreeNode<Sse2Build>(SolverState&, const FieldSystem2D&, int32_t, CellPair, CellPair, TreeNode*,
                                          TreeNode*, TreeNode*, TreeNode*, int32_t);
template TreeNode* NewTreeNode<AvxBuild>(SolverState&, const FieldSystem2D&, int32_t, CellPair, CellPair, TreeNode*,
                                         TreeNode*, TreeNode*, TreeNode*, int32_t);
template KVS::DynArray<int32_t> BuildChunkTable<Sse2Build>(const TreeNode&, int32_t);
template KVS::DynArray<int32_t> BuildChunkTable<AvxBuild>(const TreeNode&, int32_t);
