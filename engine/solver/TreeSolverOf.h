// The parts of the sparse tree solver that read the system through its kind
// (SolverKinds.h): the members of SparseTreeSolverOf, the building of the
// tree's nodes, the front assembly and the insertion of added rows. Only the
// file that instantiates a kind includes it: TreeSolver.cpp and its
// neighbours the flat kind, RiftTreeSolver.cpp of the rift engine the rifted
// one, PackageTreeSolver.cpp of the package engine the package one; so the
// solver is one implementation over every kind while the shared core
// includes no engine built on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "base/ThreadPool.h"
#include "engine/solver/ConstraintRow.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/solver/SolverJob.h"
#include "engine/solver/SolverTree.h"
#include "engine/solver/TreeSolver.h"

// ---------------------------------------------------------------------------
// The tree's nodes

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

// ---------------------------------------------------------------------------
// Front assembly

// The node's pushes (towards one neighbour, or into the constraint rows'
// values), zeroed when first asked for.
inline double* FixedPushes(AlignedRow& pushes, int32_t count)
{
    if (!pushes.data)
        pushes.Resize(uint64_t(count), alignof(double));
    return pushes.data;
}

template <class Kind>
void FillFreeMask(TreeNode& t, const typename Kind::System& system)
{
    t.freeMask.Resize(t.unknowns);
    uint8_t* const mask = t.freeMask.bytes;
    ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
        const int32_t k = t.Index(x, y);
        const int32_t a0 = FirstUnknown<Kind>(t, k);
        for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i)
            mask[a0 + i] = Kind::IsFixed(system, CellPair{x, y}, i) ? 0 : 1;
    });
}

template <class B, class Kind>
void AssembleNode(TreeNode& t, const typename Kind::System& system)
{
    SolverState& solver = *t.owner;
    const int32_t d = t.unknowns;
    const uint64_t e = PadRow<B>(uint64_t(d));
    const int32_t r = solver.order - 1;

    ResetNodeCore<B>(t, 1);
    for (AlignedRow& pushes : t.fixedPushes)
        pushes.Free();
    t.blockRhsPushes.Free();
    FillFreeMask<Kind>(t, system);
    uint8_t* const mask = t.freeMask.bytes;
    double* const rhs = d > 0 ? t.rhs.rows[0] : nullptr;
    double* const front = t.front.data;

    // Separator: right-hand side and the lower triangle. Unknowns of the
    // earlier points and sheets have their right-hand side already.
    ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
        const CellPair u{x, y};
        const int32_t k = t.Index(x, y);
        const int32_t a0 = FirstUnknown<Kind>(t, k);
        const PointReach w = SeparatorReach(t, x, y, r);
        for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i) {
            const int32_t a = a0 + i;
            const bool uFree = mask[a] != 0;
            rhs[a] = Kind::Rhs(system, u, i);
            double* const row = front + PackedRowStart(B::kPad, a);
            for (int32_t x2 = w.xa; x2 <= w.xb; ++x2) {
                for (int32_t y2 = w.ya; y2 <= w.yb; ++y2) {
                    const int32_t l = t.Index(x2, y2);
                    const int32_t b0 = FirstUnknown<Kind>(t, l);
                    for (int32_t j = 0, n = PointUnknowns<Kind>(t, l); j < n && b0 + j <= a; ++j) {
                        const int32_t b = b0 + j;
                        const bool vFree = mask[b] != 0;
                        if (!uFree && !vFree)
                            continue;
                        const double m = Kind::Matrix(system, u, i, CellPair{x2, y2}, j);
                        if (uFree && vFree)
                            row[b] = m;
                        else if (vFree)
                            rhs[b] -= m * rhs[a];
                        else
                            rhs[a] -= m * rhs[b];
                    }
                }
            }
        }
    });

    // Links: coupling blocks towards the neighbours.
    for (int32_t side = 0; side < 4; ++side) {
        LinkRecord& link = t.links[side];
        TreeNode* const n = link.neighbour;
        if (!n)
            continue;
        PlaceLinkBy<B>(t, side, [](const TreeNode& m, int32_t k) {
            if constexpr (Kind::kSheets)
                return m.sepIndex.items[std::min(k, m.sepIndex.count - 1)];
            else
                return k;
        });
        if (link.unknowns == 0 || d == 0)
            continue;
        const uint8_t* const nMask = n->freeMask.bytes;
        AlignedRow& pushes = t.fixedPushes[side];
        ForEachSeparatorPoint(t, [&](int32_t x, int32_t y) {
            const PointReach w = LinkReach(t, side, x, y, r);
            if (w.xa > w.xb || w.ya > w.yb)
                return;
            const CellPair u{x, y};
            const int32_t k = t.Index(x, y);
            const int32_t a0 = FirstUnknown<Kind>(t, k);
            for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i) {
                const int32_t a = a0 + i;
                const bool uFree = mask[a] != 0;
                for (int32_t x2 = w.xa; x2 <= w.xb; ++x2) {
                    for (int32_t y2 = w.ya; y2 <= w.yb; ++y2) {
                        const int32_t l = n->Index(x2, y2);
                        const int32_t s0 = FirstUnknown<Kind>(*n, l);
                        for (int32_t j = 0; j < PointUnknowns<Kind>(*n, l); ++j) {
                            const int32_t s = s0 + j;
                            const int32_t q = s - link.start;
                            const bool vFree = nMask[s] != 0;
                            if (!uFree && !vFree)
                                continue;
                            const CellPair v{x2, y2};
                            const double m = Kind::Matrix(system, u, i, v, j);
                            if (uFree && vFree)
                                link.block[uint64_t(q) * e + uint64_t(a)] = m;
                            else if (vFree)
                                FixedPushes(pushes, link.unknowns)[q] -= m * rhs[a];
                            else
                                rhs[a] -= m * Kind::Rhs(system, v, j);
                        }
                    }
                }
            }
        });
    }

    // The system's own constraint rows on this separator.
    if (d == 0)
        return;
    OwnedArray<typename Kind::Entry> list;
    int32_t i = 0;
    for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g) {
        for (int32_t k = 0; k < system.ConstraintRowCount(g); ++k, ++i) {
            if (!t.Stores(i))
                continue;
            list.count = 0;
            Kind::Collect(Kind::RowAt(system, g, k), list, t.sepLow, t.sepHigh);
            double* const row = t.constraintRows.items[i].data;
            for (int32_t j = 0; j < list.count; ++j) {
                const typename Kind::Entry& entry = list.items[j];
                const int32_t a = EntryUnknown<Kind>(t, entry);
                if (mask[a])
                    row[a] += Kind::EntryValue(entry);
                else
                    FixedPushes(t.blockRhsPushes, t.constraintRows.count)[i] -= rhs[a] * Kind::EntryValue(entry);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Rows in the tree

template <class B, class Kind>
bool InsertConstraintRow(TreeNode& t, const typename Kind::Row& row, KVS::DynArray<typename Kind::Entry>& scratch)
{
    SolverState& solver = *t.owner;
    const int32_t n = t.constraintRows.AppendEmpty();
    const bool leftHolds = t.left && InsertConstraintRow<B, Kind>(*t.left, row, scratch);
    const bool rightHolds = t.right && InsertConstraintRow<B, Kind>(*t.right, row, scratch);
    const bool touches = Kind::Touches(row, t.sepLow, t.sepHigh);
    DoubleRow& entry = t.constraintRows.items[n];
    if ((leftHolds || rightHolds || touches) && t.unknowns > 0)
        entry.Reset(t.unknowns, B::kAlign);
    bool nonZero = false;
    if (touches && t.unknowns > 0) {
        scratch.count = 0;
        Kind::Collect(row, scratch, t.sepLow, t.sepHigh);
        const uint8_t* const mask = t.freeMask.bytes;
        const double* const rhs = t.rhs.rows[0];
        double& value = solver.valueStack.items[solver.valueStack.count - 1];
        for (int32_t j = 0; j < scratch.count; ++j) {
            const typename Kind::Entry& kv = scratch.items[j];
            const int32_t a = EntryUnknown<Kind>(t, kv);
            if (mask[a])
                entry.data[a] += Kind::EntryValue(kv);
            else
                value -= rhs[a] * Kind::EntryValue(kv);
        }
        for (int32_t j = 0; j < scratch.count && !nonZero; ++j)
            nonZero = ConstraintRow::IsNonZero(entry.data[EntryUnknown<Kind>(t, scratch.items[j])]);
    }
    // A row whose coefficients here all fall on fixed unknowns carries
    // nothing but its value change: its elimination would be all zero and
    // leave a zero block pivot, so it is kept only where a child holds it.
    const bool held = leftHolds || rightHolds || nonZero;
    if (!held)
        entry.Free();
    entry.held = held ? 1 : 0;
    return held;
}

template <class B, class Kind>
class KindAssembly final : public NodeAssembly {
public:
    explicit KindAssembly(const typename Kind::System& system) noexcept : system_(system) {}
    void Assemble(TreeNode& node) const override { AssembleNode<B, Kind>(node, system_); }

private:
    const typename Kind::System& system_;
};

// ---------------------------------------------------------------------------
// Solve

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::Solve(System& system, StageProgress& progress, double lo, double hi)
{
    state_.order = Kind::Order(system);
    const double mid = ProgressPoint(lo, hi, kSolveFactorShare);
    BuildSolverTree(system, progress, lo, mid);
    FactorConstraintBlock<B>(state_);
    BackSubstitute(system, progress, mid, hi);
    WriteGroupValues(system);
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::BuildSolverTree(System& system, StageProgress& progress, double lo, double hi)
{
    SolverState& s = state_;
    s.firstChanged = s.factoredRows = 0;
    s.baseRows = 0;
    FreeDynArray(s.valueStack);

    const int32_t groups = system.ConstraintGroupCount();
    const int32_t rows =
        CountConstraintRows(groups, [&](int32_t g) { return system.ConstraintRowCount(g); });
    s.baseRows = rows;

    s.root = NewTreeNode<B, Kind>(s, system, 1, Kind::Low(system), Kind::High(system), nullptr, nullptr, nullptr,
                                  nullptr, -1);
    TreeNode* const root = s.root.get();

    if (s.blockRows.capacity == rows) {
        s.blockRows.Clear();
    } else {
        s.blockRows.Free();
        s.blockRows.Reserve(rows);
    }
    s.signs.ResetCapacity(rows, B::kAlign);
    s.blockRhs.ResetCapacity(rows, B::kAlign);
    s.solution.ResetCapacity(rows, B::kAlign);

    for (int32_t g = 0; g < groups; ++g) {
        const int32_t base = s.blockRows.count;
        const int32_t count = system.ConstraintRowCount(g);
        for (int32_t r = 0; r < count; ++r) {
            const int32_t i = s.blockRows.AppendEmpty();
            s.signs.Append(0.0, B::kAlign);
            s.blockRhs.Append(system.ConstraintRowValue(g, r), B::kAlign);
            s.solution.Append(0.0, B::kAlign);
            if (root->Holds(i))
                s.blockRows.items[i].Reset(i + 1, B::kAlign);
        }
        for (int32_t k = 0; k < Kind::CouplingEntryCount(system, g); ++k) {
            const MatrixEntry entry = Kind::CouplingEntry(system, g, k);
            if (!ConstraintRow::IsNonZero(entry.value))
                continue;
            if (entry.first < 0 || entry.first >= count || entry.second < 0 || entry.second >= count)
                throw KVS::ERange();
            const int32_t i = base + entry.first;
            DoubleRow& row = s.blockRows.items[i];
            if (row.length == 0)
                row.Reset(i + 1, B::kAlign);
            if (entry.first >= entry.second)
                row.data[base + entry.second] += entry.value;
        }
    }

    uint64_t work = 0;
    FactorTree(*root, system, progress, lo, hi, work);
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::FactorTree(TreeNode& root, System& system, StageProgress& progress, double lo,
                                             double hi, uint64_t& work)
{
    // Subtrees of at most a share of the tree's weight are assembled and
    // factorised side by side; the nodes above them follow a depth at a
    // time, deepest first. The subtrees read the masks of the nodes above.
    if (state_.OnCaller()) {
        FactorTreeOnCaller<B>(root, KindAssembly<B, Kind>(system), state_.chunkSize, progress, lo, hi);
        AddToConstraintBlock<B>(root);
        return;
    }
    ThreadPool& pool = *state_.pool;
    const TreeCut2D cut = CutForPool(root, pool);
    for (int32_t k = 0; k < cut.above.count; ++k)
        FillFreeMask<Kind>(*cut.above.items[k], system);
    const KindAssembly<B, Kind> assembly(system);
    FactorSubtrees<B>(cut, assembly, root, pool, state_.chunkSize, progress, lo, hi, work);
    // The nodes above read only the terms stored at their own separators
    // (their neighbours are their ancestors, above the cut as well), and
    // their fronts are the largest: a kind that can let the rest of its
    // terms go does so before they are made.
    if constexpr (requires(System& s) { Kind::KeepTermsOnlyAt(s, static_cast<const CellPair*>(nullptr), 0); }) {
        OwnedArray<CellPair> points;
        for (int32_t k = 0; k < cut.above.count; ++k)
            ForEachSeparatorPoint(*cut.above.items[k], [&](int32_t x, int32_t y) { KVS::Append(points, CellPair{x, y}); });
        Kind::KeepTermsOnlyAt(system, points.items, points.count);
    }
    FactorNodesAbove<B>(cut, assembly, root, pool, state_.chunkSize, progress, lo, hi, work);
    AddToConstraintBlock<B>(root);
}

// ---------------------------------------------------------------------------
// Substitution

// Every node's solution on the pool (SubstituteTree), then into the system
// on the calling thread, so the system's setter never runs on two threads at
// once.
template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::BackSubstitute(System& system, StageProgress& progress, double lo, double hi)
{
    SubstituteTree<B>(state_, progress, lo, hi);
    const TreeNode& root = *state_.root;
    WriteSolution(root, system);
    ReportOrStop(progress, hi);
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::WriteSolution(const TreeNode& t, System& system)
{
    if (t.unknowns > 0) {
        const uint8_t* const mask = t.freeMask.bytes;
        const double* const x = t.solution.rows[0];
        ForEachSeparatorPoint(t, [&](int32_t px, int32_t py) {
            const int32_t k = t.Index(px, py);
            const int32_t a0 = FirstUnknown<Kind>(t, k);
            for (int32_t i = 0; i < PointUnknowns<Kind>(t, k); ++i)
                if (mask[a0 + i])
                    Kind::SetSolution(system, CellPair{px, py}, i, x[a0 + i]);
        });
    }
    if (t.right)
        WriteSolution(*t.right, system);
    if (t.left)
        WriteSolution(*t.left, system);
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::WriteGroupValues(System& system)
{
    int32_t i = 0;
    for (int32_t g = 0; g < system.ConstraintGroupCount(); ++g)
        for (int32_t r = 0; r < system.ConstraintRowCount(g); ++r, ++i)
            Kind::SetConstraintValue(system, g, r, state_.solution.items[i]);
}

// ---------------------------------------------------------------------------
// The four operations

template <class B, class Kind>
bool SparseTreeSolverOf<B, Kind>::AddConstraintRow(System&, const Row& row)
{
    SolverState& s = state_;
    if (!s.root)
        throw KVS::EInternal();
    DoubleArray::Append(s.valueStack, row.Value());
    const int32_t n = s.root->constraintRows.count;
    const int32_t values = s.valueStack.count;
    const int32_t blockRows = s.blockRows.count;
    const int32_t signs = s.signs.count, blockRhs = s.blockRhs.count, solution = s.solution.count;
    // A failure part of the way (a row or an allocation that throws) takes
    // the row out of every node that got it and out of the block, so the
    // solver is as it was before the call.
    KVS::ScopeGuard undo([&]() noexcept {
        DropConstraintRowFrom(*s.root, n);
        s.valueStack.count = values - 1;
        while (s.blockRows.count > blockRows)
            s.blockRows.Erase(s.blockRows.count - 1);
        s.signs.count = signs;
        s.blockRhs.count = blockRhs;
        s.solution.count = solution;
    });
    OwnedArray<typename Kind::Entry> scratch;
    if (!InsertConstraintRow<B, Kind>(*s.root, row, scratch))
        return false;
    const int32_t i = s.blockRows.AppendEmpty();
    s.signs.Append(0.0, B::kAlign);
    s.blockRhs.Append(0.0, B::kAlign);
    s.solution.Append(0.0, B::kAlign);
    s.blockRows.items[i].Reset(i + 1, B::kAlign);
    undo.Dismiss();
    return true;
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::RemoveConstraintRow(int32_t k)
{
    SolverState& s = state_;
    if (!s.root || k < 0 || k >= s.valueStack.count)
        throw KVS::ERange();
    const int32_t m = s.baseRows + k;
    // A row added since the last factorisation has no factor to undo.
    if (m < s.factoredRows) {
        --s.factoredRows;
        s.firstChanged = std::min(s.firstChanged, m);
    }
    EraseConstraintRow(*s.root, m);
    s.blockRows.Erase(m);
    std::memmove(s.valueStack.items + k, s.valueStack.items + k + 1,
                 size_t(s.valueStack.count - k - 1) * sizeof(double));
    --s.valueStack.count;
    s.signs.DropLast();
    s.blockRhs.DropLast();
    s.solution.DropLast();
}

template <class B, class Kind>
double SparseTreeSolverOf<B, Kind>::ConstraintValue(int32_t k) const
{
    const int64_t i = int64_t(state_.baseRows) + k;
    if (k < 0 || i >= state_.solution.count)
        return std::nan("");
    return state_.solution.items[i];
}

template <class B, class Kind>
void SparseTreeSolverOf<B, Kind>::Resolve(System& system, StageProgress& progress, double lo, double hi)
{
    SolverState& s = state_;
    if (!s.root)
        throw KVS::EInternal();
    for (int32_t j = s.firstChanged; j < s.factoredRows; ++j) {
        double* const row = s.blockRows.items[j].data;
        for (int32_t c = s.firstChanged; c <= j; ++c)
            row[c] = 0.0;
    }
    for (int32_t i = s.firstChanged; i < s.blockRows.count; ++i)
        s.blockRhs.items[i] = s.valueStack.items[i - s.baseRows];
    const double mid = ProgressPoint(lo, hi, kResolveFactorShare);
    uint64_t work = 0;
    EliminateNewConstraintRows<B>(s, *s.root, progress, lo, mid, work);
    FactorConstraintBlock<B>(s);
    BackSubstitute(system, progress, mid, hi);
    WriteGroupValues(system);
}

// Both builds of the solver over one kind.
#define TESSARO_TREE_SOLVER_OF_KIND(Kind)                \
    template class SparseTreeSolverOf<Sse2Build, Kind>; \
    template class SparseTreeSolverOf<AvxBuild, Kind>;
