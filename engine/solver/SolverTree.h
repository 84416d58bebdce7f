// The nested-dissection tree of the sparse solver. The coefficient window is
// cut recursively by bands of order - 1 rows or columns (the separators) into
// a binary tree; no coefficient on one side of a band couples with one on the
// other. Each node owns its separator's unknowns as one packed dense front, a
// coupling block towards each ancestor separator that borders its window (its
// four links), and its share of the constraint rows. The node core and the
// splitting rule are shared with the process solver (SolverTreeCore.h).
//
// The tree serves every kind of system (SolverKinds.h): where a point of a
// separator may carry several unknowns (its sheets) or none, the separator
// keeps an index list, and the unknowns are numbered point by point, sheet
// after sheet. Everything past the numbering works on unknowns only.
#pragma once

#include <cstdint>

#include "engine/spline/Containers.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/solver/PackedFront.h"
#include "engine/solver/SolverTreeCore.h"

class FieldSystem2D;
class StageProgress;
class ThreadPool;

struct TreeNode;

using LinkRecord = TreeLink<TreeNode>;
using TreeNodePtr = NodePtr<TreeNode>;

// One coefficient of an added row held through the tree, at the node whose
// separator holds its unknown; kept so that a refactorisation can give the
// row its coefficients again.
struct ThroughCoefficient {
    int32_t serial;  // the row's serial number
    int32_t unknown; // in the node's numbering
    double value;
};

// The added rows whose free coefficients all lie on one node's separator.
// Their multipliers are eliminated at that node, right after its own
// unknowns: the saddle-point system is factorised in the tree's order, so
// such rows cost what the node's front costs, never a block of every active
// row. With W the rows solved against the node's factor L (W = B L^-T), the
// rows' block is W W' = M M' (M lower), the rows' values become
// z = M^-1 (c - W y), and every further row o of the node (a row held
// through the tree, a coupling row towards a neighbour) gets its part over
// the multipliers, v_o = M^-1 W w_o: what the node hands on to its
// ancestors is then -w w' + v v' and -w y - v z.
struct LocalRowSet {
    OwnedArray<int32_t> serials;     // ascending: the order added
    OwnedArray<int32_t> starts;      // row r's coefficients: [starts[r], starts[r + 1])
    OwnedArray<int32_t> unknowns;    // in the node's numbering, free ones only
    OwnedArray<double> coefficients;
    OwnedArray<double> values;       // with what the fixed coefficients take
    OwnedArray<double> multipliers;  // of the last solve; 0 before it
    OwnedArray<int32_t> factored;    // the serials of the factor's rows, in its order
    AlignedRowArray rows{};          // the coefficients over the node's unknowns, then W
    AlignedRow factor{};             // M, packed lower
    AlignedRow z{};
    AlignedRow storedParts{};        // v of the stored constraint rows, one stride each
    OwnedArray<int32_t> partOf{};    // constraint row -> its place in storedParts, -1 when not stored
    AlignedRow linkParts[4]{};       // v of link row r at r * stride
    AlignedRow work{};               // the substitution's multipliers
    uint64_t stride = 0;             // of the parts, at least Count() and padded

    int32_t Count() const noexcept { return serials.count; }
    // The part of stored constraint row i (PartsFollowRows holds).
    double* StoredPart(int32_t i) const noexcept { return storedParts.data + uint64_t(partOf.items[i]) * stride; }
    // Drops the factor of the rows and their parts: what a factorisation
    // without local rows leaves, so that the next row lays them out afresh
    // over the stored rows of that time.
    void ForgetFactor() noexcept;
    // The slot of a serial number, -1 when the set has none.
    int32_t SlotOf(int32_t serial) const noexcept;
    // Takes row `slot` out (its coefficients too).
    void Erase(int32_t slot) noexcept;
};

// The solver's statistics: what it did since it was made, by path, and what
// that cost, for the tests that check which path a solve took and for the
// benchmarks. Counts and work add up; peakFactorBytes is the largest seen.
// Work is counted in entries: a factor entry read or changed once for one
// vector (the unit kModificationBudget weighs in).
struct SolverCounters {
    int64_t factorisations = 0;   // whole factorisations of the tree: Solve, and a Resolve that starts again
    int64_t modifiedResolves = 0; // re-solves with the factor modified by the local rows that came and went
    int64_t rowsModified = 0;     // local rows whose factor column those modifications added or took out
    int64_t gaveUp = 0;           // modifications abandoned (a pivot, or past the budget) for a factorisation
    int64_t blockResolves = 0;    // re-solves that eliminated only the changed rows held through the tree
    int64_t groupSweeps = 0;      // node sweeps that took several vectors of a modification as one multiple-rank change
    int64_t resolves = 0;         // re-solves of every path (one per pass of a limit loop)
    int64_t modificationWork = 0; // entries the factor modifications changed, per vector
    int64_t forwardWork = 0;      // entries the forward substitutions of modified re-solves read
    int64_t fullForwardWork = 0;  // what those forward substitutions would have read over the whole tree
    int64_t forwardNanoseconds = 0; // wall time of those forward substitutions
    int64_t backNanoseconds = 0;    // wall time of the back substitutions of modified re-solves
    int64_t peakFactorBytes = 0;    // the most bytes the tree's factor held (fronts, couplings, local rows)

    // The counters that add up (every one but the peak), the one list the
    // sums here and the process's totals walk: a counter left out of it
    // would be summed nowhere.
    static constexpr int64_t SolverCounters::* kSummed[] = {
        &SolverCounters::factorisations,   &SolverCounters::modifiedResolves,   &SolverCounters::rowsModified,
        &SolverCounters::gaveUp,           &SolverCounters::blockResolves,      &SolverCounters::groupSweeps,
        &SolverCounters::resolves,         &SolverCounters::modificationWork,   &SolverCounters::forwardWork,
        &SolverCounters::fullForwardWork,  &SolverCounters::forwardNanoseconds, &SolverCounters::backNanoseconds};

    SolverCounters& operator+=(const SolverCounters& o) noexcept
    {
        for (int64_t SolverCounters::* c : kSummed)
            this->*c += o.*c;
        peakFactorBytes = peakFactorBytes > o.peakFactorBytes ? peakFactorBytes : o.peakFactorBytes;
        return *this;
    }
};

// Adds `d` to the solver's counters and to those of the whole process.
void CountSolverWork(SolverCounters& counters, const SolverCounters& d) noexcept;
// The sums over every solver of the process, for the benchmarks.
SolverCounters SolverCountersRun() noexcept;

// What the nodes share with their solver: the constraint block, its marks
// and the settings of the build. It owns all of it; going, it frees the
// value stack, the solution, blockRhs and signs, the block rows and then the
// tree (members go in reverse order).
struct SolverState : SolverSettings {
    // An added row in the order added: at its node (local) or held through
    // the tree, as the index-th of those rows (node null), or inert (node
    // null, index -1 - its place among the inert rows).
    struct AddedRow {
        TreeNode* node;
        int32_t serial;
        int32_t index;

        bool Inert() const noexcept { return !node && index < 0; }
    };
    // A row found dependent on the rows held with it (its pivot lost in the
    // rounding) when the factor was formed or modified: it adds nothing to
    // what they hold, so it leaves the factor and keeps its place among the
    // added rows with multiplier 0. Its coefficients stay, over the unknowns
    // of the nodes that had them, so that what the solution makes of it can
    // still be measured.
    struct InertEntry {
        TreeNode* node;
        int32_t unknown;
        double coefficient;
    };

    int32_t order = 0;
    int32_t baseRows = 0;     // rows of the system's own groups
    int32_t firstChanged = 0; // rows below hold a valid factor
    int32_t factoredRows = 0; // rows that existed at the last factorisation
    TreeNodePtr root;
    AlignedRowArray blockRows{}; // row i: columns 0..i of the block, or empty
    AlignedDoubleArray signs{};
    AlignedDoubleArray blockRhs{};
    AlignedDoubleArray solution{};
    OwnedArray<double> valueStack{}; // value of each added row held through the tree
    OwnedArray<AddedRow> added{};
    OwnedArray<int32_t> throughSerials{}; // serial of each row held through the tree
    // Local rows that came (add) or went since the last solve, in order.
    struct LocalChange {
        TreeNode* node;
        int32_t serial;
        uint8_t add;
    };
    OwnedArray<LocalChange> localChanges{};
    OwnedArray<double> baseValues{}; // the group rows' values, which the solve overwrites
    int32_t nextSerial = 0;
    int32_t localRows = 0;         // local rows held now
    bool factorModified = false;   // local rows came or went since the last factorisation
    bool needsRefactor = false;    // the factor no longer holds the rows: factorise again
    bool reassembling = false;     // the nodes read their first assembly's right-hand sides
    uint64_t modificationWork = 0; // entries the modifications touched since the last factorisation
    uint64_t refactorWork = 0;     // about what a whole factorisation costs, in the same units
    // The tree pivot that stopped the current factorisation: claimed once
    // (the first worker to fail wins) and read by the caller after the pool
    // run, whose failure carries only a code. Cleared as a factorisation
    // starts.
    int32_t pivotClaimed = 0;
    CellPair pivotPoint{};
    int32_t pivotSheet = -1;
    // The added row that the current factorisation found dependent: the
    // lowest serial of a local row whose pivot failed (the workers' claims
    // keep the lowest), or the block row whose pivot failed; -1 for none.
    // Cleared as a re-solve starts.
    int32_t dependentSerial = -1;
    int32_t dependentBlockRow = -1;
    // The inert rows' coefficients ([inertStarts[r], inertStarts[r + 1]))
    // and values.
    OwnedArray<InertEntry> inertEntries{};
    OwnedArray<int32_t> inertStarts{};
    OwnedArray<double> inertValues{};
    // Per inert row: 1 when it stays inert (its rounds of taking back are
    // spent, or no held row can give way to it).
    OwnedArray<uint8_t> inertFinal{};
    OwnedArray<int32_t> takenBack{}; // serials of the rows taken back
    OwnedArray<uint8_t> takenBackRounds{}; // per taken-back serial: how often its row was taken back
    OwnedArray<uint8_t> inertRounds{};     // per inert row: how often it was taken back before
    SolverCounters counters{};
};

// Records the local row `serial` of a node as dependent on the others (the
// lowest serial of those claimed wins, so the choice does not depend on
// which worker came first).
void ClaimDependentRow(SolverState& s, int32_t serial) noexcept;

// Frees the tree with its fronts and coupling blocks handed to the engine's
// releaser thread (AlignedReleaseBatch): a 500 x 500 cubic factor is half a
// gigabyte in some thousand mappings, and unmapping them held the end of the
// solve up for a tenth of a second before the node sampling could start. The
// nodes and their small blocks go at once.
void DestroyTreeHandingBack(TreeNodePtr& root) noexcept;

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
    // Kinds with sheets: entry k is the number of the first unknown of
    // separator point k, the last entry the unknowns; empty otherwise.
    OwnedArray<int32_t> sepIndex{};
    // The right-hand side as the system gave it at the first assembly: a
    // refactorisation reads the system's matrix again, but the solution has
    // overwritten its right-hand side.
    AlignedRow assembledRhs{};
    // The right-hand side as the assembly left it (the fixed unknowns'
    // parts moved in), for a solve with a modified factor.
    AlignedRow rhsAfterAssembly{};
    // The coefficients here of the added rows held through the tree.
    OwnedArray<ThroughCoefficient> through{};
    LocalRowSet local{};
    // A factor modification changed the node's factor or its local rows
    // since its forward-substituted right-hand side (rhs, local.z) was last
    // formed: the next solve with the modified factor forms them again; the
    // others keep theirs.
    bool forwardStale = false;

    bool Holds(int32_t i) const noexcept { return constraintRows.items[i].held != 0; }
    bool Stores(int32_t i) const noexcept { return constraintRows.items[i].length > 0; }
};

// The first unknown and the unknowns of separator point k (TreeNodeCore::
// Index) of a node in the numbering of its kind.
template <class Kind>
int32_t FirstUnknown(const TreeNode& t, int32_t k) noexcept
{
    if constexpr (Kind::kSheets)
        return t.sepIndex.items[k];
    else
        return k;
}
template <class Kind>
int32_t PointUnknowns(const TreeNode& t, int32_t k) noexcept
{
    if constexpr (Kind::kSheets)
        return t.sepIndex.items[k + 1] - t.sepIndex.items[k];
    else
        return 1;
}

// The unknown a constraint-row entry names on the node's separator; in
// kinds with sheets KVS::ERange for a point off the separator or a sheet
// the point lacks.
template <class Kind>
int32_t EntryUnknown(const TreeNode& t, const typename Kind::Entry& e)
{
    const CellPair p = Kind::EntryPoint(e);
    if constexpr (Kind::kSheets) {
        if (p.row < t.sepLow.row || p.row >= t.sepHigh.row || p.col < t.sepLow.col || p.col >= t.sepHigh.col)
            throw KVS::ERange();
    }
    const int32_t k = t.Index(p.row, p.col);
    if constexpr (Kind::kSheets) {
        const int32_t sheet = Kind::EntrySheet(e);
        if (sheet < 0 || sheet >= PointUnknowns<Kind>(t, k))
            throw KVS::ERange();
        return FirstUnknown<Kind>(t, k) + sheet;
    } else {
        return k;
    }
}

// The point and sheet of the node's unknown u (0 <= u < unknowns).
struct UnknownPoint {
    CellPair point;
    int32_t sheet;
};
UnknownPoint PointOfUnknown(const TreeNode& t, int32_t u) noexcept;
// Records unknown u of the node as where the factorisation stopped (unless
// another worker did first) and throws GTSR::Exeptions::ECalcImpossible
// (its note's place the caller's).
[[noreturn]] void ThrowPivotFailure(const TreeNode& t, int32_t u, KVS::SourcePlace at = KVS::SourcePlace::current());

// Allocates and builds a node and, recursively, its subtree (links in the
// order lower-y, upper-y, lower-x, upper-x; depthLimit < 0: no limit). On a
// failure what was built is freed and the exception passes on. KVS::ERange
// for a point with a negative count of unknowns, KVS::EOverflow when a
// separator's or an overlap's unknowns leave int32.
template <class B, class Kind>
TreeNodePtr NewTreeNode(SolverState& solver, const typename Kind::System& system, int32_t depth, CellPair low,
                        CellPair high, TreeNode* lowerY, TreeNode* upperY, TreeNode* lowerX, TreeNode* upperX,
                        int32_t depthLimit);

// Ascending boundaries of the node's extended front cut into chunks of about
// chunkSize work units (matrix entries): 0 first, the row count last.
template <class B>
OwnedArray<int32_t> BuildChunkTable(const TreeNode& node, int32_t chunkSize);

// Fills the node's front, right-hand side, mask, coupling blocks and its
// share of the system's constraint rows from the system, moving the
// couplings of fixed unknowns into right-hand sides (its own, or its pushes
// towards a neighbour). Needs the neighbours' masks only.
template <class B, class Kind>
void AssembleNode(TreeNode& node, const typename Kind::System& system);
// The node's mask of free unknowns, from the system.
template <class Kind>
void FillFreeMask(TreeNode& node, const typename Kind::System& system);

// ---- constraint rows in the tree

// Inserts the added row (entry n = current entry count) into the subtree;
// true when the node holds it afterwards. A node holds it when a child does
// or some coefficient on its free unknowns is not zero; what falls on fixed
// unknowns goes to the row's value.
template <class B, class Kind>
bool InsertConstraintRow(TreeNode& node, const typename Kind::Row& row, KVS::DynArray<typename Kind::Entry>& scratch);
// Erases entry m from the node and its subtrees.
void EraseConstraintRow(TreeNode& node, int32_t m);
// Erases entry n from every node of the subtree that has one, and the
// coefficients kept for the row `serial`: the undo of an insertion that
// failed part of the way.
void DropConstraintRowFrom(TreeNode& node, int32_t n, int32_t serial) noexcept;
// The node whose separator holds point p (inside the root's window), or
// null.
TreeNode* SeparatorNodeOf(TreeNode* root, CellPair p) noexcept;
// Where long work on the calling thread hears a stop: every kPollWork
// units of work (entries touched) it asks the progress item whether a
// report is due (a read of the clock) and reports `position` then (EAborted
// when asked to stop). Without an item it does nothing (work on a worker,
// whose pool run ticks on the calling thread). What is computed never
// depends on it.
class StopPoll {
public:
    static constexpr uint64_t kPollWork = uint64_t(1) << 16;

    StopPoll(StageProgress* progress, double position) noexcept : progress_(progress), position_(position) {}
    void Worked(uint64_t units);

private:
    StageProgress* progress_;
    double position_;
    uint64_t work_ = 0;
};

// Eliminates the node's local rows after its own unknowns are factorised
// (LocalRowSet): M, z and the parts over the multipliers of its other rows.
// GTSR::Exeptions::ECalcImpossible when the rows are dependent on the free
// unknowns (a pivot lost in the rounding, as for the constraint block),
// after ClaimDependentRow of the row whose pivot was lost. A node's many
// rows take long: on the calling thread, `poll` hears a stop.
template <class B>
void FactorLocalRows(TreeNode& node, StopPoll* poll = nullptr);
// Numbers the node's stored constraint rows for its local rows' parts
// (LocalRowSet::partOf); returns how many there are.
int32_t NumberStoredRows(TreeNode& node);
// True when the parts are laid out for the rows the node stores now: partOf
// numbers exactly its stored constraint rows in order, and storedParts and
// the link parts hold one stride for each. Rows held through the tree that
// come or go change the stored rows; the parts then follow only through a
// factorisation (or, with no factor columns, a fresh layout).
bool PartsFollowRows(const TreeNode& node) noexcept;
// z = M^-1 (c - W y) of the node's local rows from its forward-substituted
// right-hand side y.
template <class B>
void SolveLocalValues(TreeNode& node) noexcept;
// Brings the factor to the local rows held now: every row that came since
// the last solve gets its factor row at the end of its node and what it
// adds to everything after it, every row that went leaves what its column
// gave back (FactorUpdate.cpp). True: the factor holds the rows, and the
// changes are consumed. Otherwise the factor must be refactorised, and the
// routine says so itself (s.needsRefactor set) on every way out: false when
// a pivot would vanish or change sign on the way (the factor then half
// modified), or a throw (EAborted from a stop heard at `position`, which it
// reports as it goes; EOutOfMemory; KVS::EInternal).
template <class B>
bool ApplyLocalChanges(SolverState& s, StageProgress& progress, double position);
// The forward substitution of every node's right-hand side and of the
// constraint block with the factor as it stands, then the constraint values.
// Reports `position` as it goes (a stop is heard there: EAborted).
template <class B>
void ForwardWithFactor(SolverState& s, StageProgress& progress, double position);
// Counts the bytes the tree's factor holds now into the statistics' peak.
void CountFactorBytes(SolverState& s) noexcept;
// Pushes the node's rows from factoredRows on through the link into the
// neighbour's rows.
template <class B>
void ReduceRowsThroughLink(TreeNode& node, const LinkRecord& link, LinkSide side);
