#include "engine/solver/SolverTree.h"

#include <algorithm>
#include <new>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/solver/SolverKinds.h"
#include "engine/solver/TreeSolverOf.h"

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
            for (int32_t side = 0; side < 4; ++side)
                if (extent[side] > i)
                    w += uint64_t(n);
            ++i;
        }
    });
}

void EraseConstraintRow(TreeNode& node, int32_t m)
{
    node.constraintRows.Erase(m);
    if (node.right)
        EraseConstraintRow(*node.right, m);
    if (node.left)
        EraseConstraintRow(*node.left, m);
}

void DropConstraintRowFrom(TreeNode& node, int32_t n) noexcept
{
    if (n >= 0 && n < node.constraintRows.count)
        node.constraintRows.Erase(n);
    if (node.right)
        DropConstraintRowFrom(*node.right, n);
    if (node.left)
        DropConstraintRowFrom(*node.left, n);
}

#define TESSARO_TREE_NODE_BUILD(B, Kind)                                                                   \
    template TreeNodePtr NewTreeNode<B, Kind>(SolverState&, const Kind::System&, int32_t, CellPair, CellPair, \
                                              TreeNode*, TreeNode*, TreeNode*, TreeNode*, int32_t);
TESSARO_TREE_NODE_BUILD(Sse2Build, GridKind)
TESSARO_TREE_NODE_BUILD(AvxBuild, GridKind)
#undef TESSARO_TREE_NODE_BUILD
template OwnedArray<int32_t> BuildChunkTable<Sse2Build>(const TreeNode&, int32_t);
template OwnedArray<int32_t> BuildChunkTable<AvxBuild>(const TreeNode&, int32_t);
