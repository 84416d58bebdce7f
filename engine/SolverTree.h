// The nested-dissection tree of the sparse solver. The coefficient window is
// cut recursively by bands of order - 1 rows or columns (the separators) into
// a binary tree; no coefficient on one side of a band couples with one on the
// other. Each node owns its separator's unknowns as one packed dense front, a
// coupling block towards each ancestor separator that borders its window (its
// four links), and its share of the constraint rows. The node core and the
// splitting rule are shared with the process solver (SolverTreeCore.h).
#pragma once

#include <cstdint>

#include "engine/Containers.h"
#include "engine/BandMatrix2D.h"
#include "engine/PackedFront.h"
#include "engine/SolverTreeCore.h"

class FieldSystem2D;
class StageProgress;
class ThreadPool;

struct TreeNode;

using LinkRecord = TreeLink<TreeNode>;
using TreeNodePtr = NodePtr<TreeNode>;

// What the nodes share with their solver: the constraint block, its marks
// and the settings of the build. It owns all of it; going, it frees the
// value stack, the solution, blockRhs and signs, the block rows and then the
// tree (members go in reverse order).
struct SolverState : SolverSettings {
    int32_t order = 0;
    int32_t baseRows = 0;     // rows of the system's own groups
    int32_t firstChanged = 0; // rows below hold a valid factor
    int32_t factoredRows = 0; // rows that existed at the last factorisation
    TreeNodePtr root;
    AlignedRowArray blockRows{}; // row i: columns 0..i of the block, or empty
    AlignedDoubleArray signs{};
    AlignedDoubleArray blockRhs{};
    AlignedDoubleArray solution{};
    OwnedArray<double> valueStack{}; // value of each added row
};

struct TreeNode : TreeNodeCore<TreeNode> {
    SolverState* owner = nullptr;
    ByteArray freeMask{};
    AlignedRowArray constraintRows{};
    // Right-hand sides and solutions of a table solve; kept apart from rhs
    // and solution, which a later Resolve still needs, and freed after it.
    AlignedRowSet tableRhs{};
    AlignedRowSet tableSolution{};
    // Per link, what the node's fixed unknowns add to the neighbour's
    // right-hand side (-coupling x fixed value), for the neighbour to
    // gather; empty where there is nothing.
    AlignedRow fixedPushes[4]{};
    // What the node's fixed unknowns take from the values of the system's
    // constraint rows (-coefficient x fixed value, one entry per row), added
    // to the constraint block in tree order: subtrees are assembled side by
    // side, so they never write the solver's shared values themselves.
    // Empty where there is nothing.
    AlignedRow blockRhsPushes{};

    bool Holds(int32_t i) const noexcept { return constraintRows.items[i].held != 0; }
    bool Stores(int32_t i) const noexcept { return constraintRows.items[i].length > 0; }
};

// Allocates and builds a node and, recursively, its subtree (links in the
// order lower-y, upper-y, lower-x, upper-x; depthLimit < 0: no limit). On a
// failure what was built is freed and the exception passes on.
template <class B>
TreeNodePtr NewTreeNode(SolverState& solver, const FieldSystem2D& system, int32_t depth, CellPair low, CellPair high,
                        TreeNode* lowerY, TreeNode* upperY, TreeNode* lowerX, TreeNode* upperX, int32_t depthLimit);

// Ascending boundaries of the node's extended front cut into chunks of about
// chunkSize work units (matrix entries): 0 first, the row count last.
template <class B>
OwnedArray<int32_t> BuildChunkTable(const TreeNode& node, int32_t chunkSize);

// Fills the node's front, right-hand side, mask, coupling blocks and its
// share of the system's constraint rows from the system, moving the
// couplings of fixed unknowns into right-hand sides (its own, or its pushes
// towards a neighbour). Needs the neighbours' masks only.
template <class B>
void AssembleGrid(TreeNode& node, const FieldSystem2D& system);
// The node's mask of free unknowns, from the system.
void FillFreeMask(TreeNode& node, const FieldSystem2D& system);

// ---- constraint rows in the tree

// Inserts the added row (entry n = current entry count) into the subtree;
// true when the node holds it afterwards.
template <class B>
bool InsertConstraintRowGrid(TreeNode& node, const class ConstraintRow& row, KVS::DynArray<KeyValue>& scratch);
// Erases entry m from the node and its subtrees.
void EraseConstraintRow(TreeNode& node, int32_t m);
// Pushes the node's rows from factoredRows on through the link into the
// neighbour's rows.
template <class B>
void ReduceRowsThroughLink(TreeNode& node, const LinkRecord& link, LinkSide side);
