// The nested-dissection tree of the sparse solver. The coefficient window is
// cut recursively by bands of order - 1 rows or columns (the separators) into
// a binary tree; no coefficient on one side of a band couples with one on the
// other. Each node owns its separator's unknowns as one packed dense front, a
// coupling block towards each ancestor separator that borders its window (its
// four links), and its share of the constraint rows.
//
// Coordinates: x is the first index of a coefficient pair (CellPair::row), y
// the second (CellPair::col). A separator that spans its node's whole x range
// is numbered x outer ("column order"), any other y outer ("row order").
#pragma once

#include <cstdint>

#include "engine/Containers.h"
#include "engine/BandMatrix2D.h"
#include "engine/PackedFront.h"

class FieldSystem2D;
class StageProgress;
class ThreadPool;

enum LinkSide : int32_t { kLowerY = 0, kUpperY = 1, kLowerX = 2, kUpperX = 3 };

struct TreeNode;

// What the nodes share with their solver: the constraint block, its marks
// and the settings of the build.
struct SolverState {
    ThreadPool* pool = nullptr;
    int32_t chunkSize = 0;
    int32_t order = 0;
    int32_t baseRows = 0;     // rows of the system's own groups
    int32_t firstChanged = 0; // rows below hold a valid factor
    int32_t factoredRows = 0; // rows that existed at the last factorisation
    TreeNode* root = nullptr;
    AlignedRowArray blockRows{}; // row i: columns 0..i of the block, or empty
    AlignedDoubleArray signs{};
    AlignedDoubleArray blockRhs{};
    AlignedDoubleArray solution{};
    KVS::DynArray<double> valueStack{}; // value of each added row
};

struct LinkRecord {
    TreeNode* neighbour = nullptr; // the ancestor bordering this side; not owned
    double* block = nullptr;       // one row of PadRow(unknowns of the node) per overlap unknown
    int32_t lo = 0, hi = 0;        // overlap along the shared axis
    uint8_t active = 0;
    int32_t layerUnknowns = 0;
    int32_t unknowns = 0;
    int32_t start = 0;      // first overlap unknown in the neighbour's numbering
    int32_t offsets[4]{};   // this overlap inside the neighbour's own links
};

struct TreeNode {
    SolverState* owner = nullptr;
    int32_t depth = 0;
    TreeNode* left = nullptr;
    TreeNode* right = nullptr;
    CellPair low{}, high{};
    CellPair sepLow{}, sepHigh{};
    int32_t layerUnknowns = 0;
    int32_t unknowns = 0;
    uint64_t weight = 0;
    LinkRecord links[4]{};
    ByteArray freeMask{};
    AlignedRow front{};
    AlignedRow linkBlocks[4]{};
    AlignedRowSet rhs{};
    AlignedRowSet solution{};
    AlignedRowArray constraintRows{};
    // Right-hand sides and solutions of a table solve; kept apart from rhs
    // and solution, which a later Resolve still needs, and freed after it.
    AlignedRowSet tableRhs{};
    AlignedRowSet tableSolution{};

    // True when the separator spans the window's x range (x outer numbering).
    bool ColumnOrder() const noexcept { return sepLow.row == low.row && sepHigh.row == high.row; }
    int32_t SepX() const noexcept { return sepHigh.row - sepLow.row; }
    int32_t SepY() const noexcept { return sepHigh.col - sepLow.col; }
    // Number of separator point (x, y).
    int32_t Index(int32_t x, int32_t y) const noexcept
    {
        return ColumnOrder() ? (x - sepLow.row) * SepY() + (y - sepLow.col) : (y - sepLow.col) * SepX() + (x - sepLow.row);
    }
    bool Holds(int32_t i) const noexcept { return constraintRows.items[i].held != 0; }
    bool Stores(int32_t i) const noexcept { return constraintRows.items[i].length > 0; }
    double Weight() const noexcept { return double(weight); }
    uint64_t OwnWeight() const noexcept
    {
        return weight - (left ? left->weight : 0) - (right ? right->weight : 0);
    }
};

// Allocates and builds a node and, recursively, its subtree (links in the
// order lower-y, upper-y, lower-x, upper-x; depthLimit < 0: no limit). On a
// failure what was built is destroyed and the exception passes on.
template <class B>
TreeNode* NewTreeNode(SolverState& solver, const FieldSystem2D& system, int32_t depth, CellPair low, CellPair high,
                      TreeNode* lowerY, TreeNode* upperY, TreeNode* lowerX, TreeNode* upperX, int32_t depthLimit);

// Frees everything the node owns, children included, and the node itself.
void DestroyTreeNode(TreeNode* node) noexcept;

// Ascending boundaries of the node's extended front cut into chunks of about
// chunkSize work units (matrix entries): 0 first, the row count last.
template <class B>
KVS::DynArray<int32_t> BuildChunkTable(const TreeNode& node, int32_t chunkSize);

// Fills the node's front, right-hand side, mask, coupling blocks and its
// share of the system's constraint rows from the system, moving the
// couplings of fixed unknowns into right-hand sides.
template <class B>
void AssembleGrid(TreeNode& node, const FieldSystem2D& system);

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
