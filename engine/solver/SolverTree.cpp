#include "engine/solver/SolverTree.h"

#include <algorithm>
#include <new>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/PackageSolverKind.h"
#include "engine/RiftSolverKind.h"
#include "engine/solver/SolverKinds.h"

namespace {

// The rows of the system's own groups: held when a child holds them or they
// touch the separator, stored when held and the node has unknowns.
template <class B, class Kind>
void AllocateConstraintRows(TreeNode& node, const typename Kind::System& system)
{
    node.constraintRows.Reserve(node.owner->baseRows);
    for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
        for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k) {
            const int32_t i = node.constraintRows.AppendEmpty();
            const bool held = (node.left && node.left->Holds(i)) || (node.right && node.right->Holds(i)) ||
                              Kind::Touches(Kind::RowAt(system, g, k), node.sepLow, node.sepHigh);
            DoubleRow& entry = node.constraintRows.items[i];
            entry.held = held ? 1 : 0;
            if (held && node.unknowns > 0)
                entry.Reset(node.unknowns, B::kAlign);
        }
    }
}

// The unknowns of a point of the system: KVS::ERange below 0.
template <class Kind>
int32_t SystemSheets(const typename Kind::System& system, int32_t x, int32_t y)
{
    const int32_t n = Kind::Sheets(system, CellPair{x, y});
    if (n < 0)
        throw KVS::ERange();
    return n;
}

// The separator's and the overlaps' unknowns and, in kinds with sheets, the
// separator's index list.
template <class B, class Kind>
void MeasureKindNode(TreeNode& t, const typename Kind::System& system, int32_t order)
{
    if constexpr (!Kind::kSheets) {
        MeasureNode<B>(t, order);
    } else {
        MeasureNodeBy<B>(t, order, [&](int32_t xa, int32_t xb, int32_t ya, int32_t yb) {
            int64_t n = 0;
            for (int32_t x = xa; x < xb; ++x)
                for (int32_t y = ya; y < yb; ++y)
                    n += SystemSheets<Kind>(system, x, y);
            if (n > INT32_MAX)
                throw KVS::EOverflow();
            return int32_t(n);
        });
        FreeDynArray(t.sepIndex);
        int32_t sum = 0;
        ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
            KVS::Append(t.sepIndex, sum);
            sum += SystemSheets<Kind>(system, x, y);
        });
        KVS::Append(t.sepIndex, sum);
    }
}

template <class B, class Kind>
void ConstructNode(TreeNode& t, const typename Kind::System& system, int32_t depthLimit)
{
    SolverState& solver = *t.owner;
    const bool maySplit = depthLimit < 0 || t.depth < depthLimit;
    SplitWindow(t, solver.order, maySplit,
                [&](CellPair low, CellPair high, TreeNode* lowerY, TreeNode* upperY, TreeNode* lowerX,
                    TreeNode* upperX) {
                    return NewTreeNode<B, Kind>(solver, system, t.depth + 1, low, high, lowerY, upperY, lowerX,
                                                upperX, depthLimit);
                });
    MeasureKindNode<B, Kind>(t, system, solver.order);
    AllocateConstraintRows<B, Kind>(t, system);
    t.weight = CheckedSum(t.weight, CheckedMul(PadRow<B>(uint64_t(t.unknowns)), uint64_t(solver.baseRows)));
    AddChildWeights(t);
}

} // namespace

template <class B, class Kind>
TreeNodePtr NewTreeNode(SolverState& solver, const typename Kind::System& system, int32_t depth, CellPair low,
                        CellPair high, TreeNode* lowerY, TreeNode* upperY, TreeNode* lowerX, TreeNode* upperX,
                        int32_t depthLimit)
{
    return NewTreeNodeOf<TreeNode>(depth, low, high, lowerY, upperY, lowerX, upperX, [&](TreeNode& node) {
        node.owner = &solver;
        ConstructNode<B, Kind>(node, system, depthLimit);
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

#define TESSARO_TREE_NODE_BUILD(B, Kind)                                                                   \
    template TreeNodePtr NewTreeNode<B, Kind>(SolverState&, const Kind::System&, int32_t, CellPair, CellPair, \
                                              TreeNode*, TreeNode*, TreeNode*, TreeNode*, int32_t);
TESSARO_TREE_NODE_BUILD(Sse2Build, GridKind)
TESSARO_TREE_NODE_BUILD(AvxBuild, GridKind)
TESSARO_TREE_NODE_BUILD(Sse2Build, RiftKind)
TESSARO_TREE_NODE_BUILD(AvxBuild, RiftKind)
TESSARO_TREE_NODE_BUILD(Sse2Build, PackageKind)
TESSARO_TREE_NODE_BUILD(AvxBuild, PackageKind)
#undef TESSARO_TREE_NODE_BUILD
template OwnedArray<int32_t> BuildChunkTable<Sse2Build>(const TreeNode&, int32_t);
template OwnedArray<int32_t> BuildChunkTable<AvxBuild>(const TreeNode&, int32_t);
