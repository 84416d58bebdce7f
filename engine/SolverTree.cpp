/*
 * Builds the solver's tree and cuts a node's rows into chunks of work. NewTreeNode sets the owner
 * and hands over to ConstructNode, which splits the window, builds the children through the same
 * function, and then sizes the node, its constraint rows and its weight. BuildChunkTable later
 * turns a finished node into row boundaries for the factorisation, and EraseConstraintRow keeps
 * the row numbering equal throughout a subtree.
 */
#include "engine/SolverTree.h"

#include <algorithm>
#include <new>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/ConstraintRow.h"
#include "engine/FieldSystem2D.h"

namespace {

// The rows of the system's own groups: held when a child holds them or they
// touch the separator, stored when held and the node has unknowns.
template <class B>
void AllocateConstraintRowsGrid(TreeNode& node, const FieldSystem2D& system)
{
    // Rows are numbered through all groups in order, so entry i means the same system row in every
    // node.
    node.constraintRows.Reserve(node.owner->baseRows);
    for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
        for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k) {
            const int32_t i = node.constraintRows.AppendEmpty();
            const bool held = (node.left && node.left->Holds(i)) || (node.right && node.right->Holds(i)) ||
                              system.ConstraintRowAt(g, k).HasCoefficientIn(node.sepLow, node.sepHigh);
            DoubleRow& entry = node.constraintRows.items[i];
            entry.held = held ? 1 : 0;
            // A node without unknowns still marks the row as held, so its parent sees it, but
            // stores no values.
            if (held && node.unknowns > 0)
                entry.Reset(node.unknowns, B::kAlign);
        }
    }
}

template <class B>
void ConstructNode(TreeNode& t, const FieldSystem2D& system, int32_t depthLimit)
{
    SolverState& solver = *t.owner;
    // With a limit of 3, nodes at depths 0 to 2 may split and those at depth 3 stay leaves.
    const bool maySplit = depthLimit < 0 || t.depth < depthLimit;
    SplitWindow(t, solver.order, maySplit,
                [&](CellPair low, CellPair high, TreeNode* lowerY, TreeNode* upperY, TreeNode* lowerX,
                    TreeNode* upperX) {
                    return NewTreeNode<B>(solver, system, t.depth + 1, low, high, lowerY, upperY, lowerX, upperX,
                                          depthLimit);
                });
    MeasureNode<B>(t, solver.order);
    // Must follow the split, because it reads the held marks of the children.
    AllocateConstraintRowsGrid<B>(t, system);
    // Counts a padded row for each base row, stored or not.
    t.weight = CheckedSum(t.weight, CheckedMul(PadRow<B>(uint64_t(t.unknowns)), uint64_t(solver.baseRows)));
    AddChildWeights(t);
}

} // namespace

template <class B>
TreeNodePtr NewTreeNode(SolverState& solver, const FieldSystem2D& system, int32_t depth, CellPair low, CellPair high,
                        TreeNode* lowerY, TreeNode* upperY, TreeNode* lowerX, TreeNode* upperX, int32_t depthLimit)
{
    return NewTreeNodeOf<TreeNode>(depth, low, high, lowerY, upperY, lowerX, upperX, [&](TreeNode& node) {
        // Set first, since ConstructNode reaches the solver's settings through it.
        node.owner = &solver;
        ConstructNode<B>(node, system, depthLimit);
    });
}

template <class B>
OwnedArray<int32_t> BuildChunkTable(const TreeNode& node, int32_t chunkSize)
{
    const uint64_t c = ChunkUnits(chunkSize);
    const int64_t n = node.unknowns;
    const int64_t nc = node.constraintRows.count;
    if (n + nc > INT32_MAX)
        throw KVS::EOverflow();
    int64_t extent[4];
    int64_t m = n + nc;
    for (int32_t side = 0; side < 4; ++side) {
        const LinkRecord& link = node.links[side];
        // Row n + nc + r stands for row r of all links at once, so the longest active link sets
        // the row count. With n = 10, nc = 3 and links of 4 and 6 unknowns, the extents are 17 and
        // 19 and m is 19.
        extent[side] = n + nc + (link.active ? link.unknowns : 0);
        if (extent[side] > INT32_MAX)
            throw KVS::EOverflow();
        m = std::max(m, extent[side]);
    }
    int64_t s = B::kPad;
    return CutIntoChunks(m, [&](int64_t& i, uint64_t& w) {
        TakeFrontRows(i, s, n, w, c);
        TakeRows(i, n + nc, uint64_t(n), w, c);
        while (i < m && w < c) {
            // Each link that still has this row costs n entries: in the example above, row 15
            // costs 20 and row 17 only 10.
            for (int32_t side = 0; side < 4; ++side)
                if (extent[side] > i)
                    w += uint64_t(n);
            ++i;
        }
    });
}

// Removes the entry from the whole subtree, because gathering matches constraint rows of different
// nodes by number alone.
void EraseConstraintRow(TreeNode& node, int32_t m)
{
    node.constraintRows.Erase(m);
    if (node.right)
        EraseConstraintRow(*node.right, m);
    if (node.left)
        EraseConstraintRow(*node.left, m);
}

template TreeNodePtr NewTreeNode<Sse2Build>(SolverState&, const FieldSystem2D&, int32_t, CellPair, CellPair,
                                            TreeNode*, TreeNode*, TreeNode*, TreeNode*, int32_t);
template TreeNodePtr NewTreeNode<AvxBuild>(SolverState&, const FieldSystem2D&, int32_t, CellPair, CellPair,
                                           TreeNode*, TreeNode*, TreeNode*, TreeNode*, int32_t);
template OwnedArray<int32_t> BuildChunkTable<Sse2Build>(const TreeNode&, int32_t);
template OwnedArray<int32_t> BuildChunkTable<AvxBuild>(const TreeNode&, int32_t);
