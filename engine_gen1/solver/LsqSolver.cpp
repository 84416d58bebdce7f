/*
 * Solves four kinds of windowed least-squares problem with one sparse tree solver, by translating
 * each problem's unknown records into the tree's numbering of sheets within a cell. A solve picks
 * the kind's solver from Impl, points its view at the problem and lets the tree read entries and
 * write results through static functions of the kind. Three kinds pass straight through; the
 * layered multi-cell kind first tabulates sharing, fixing and offsets, solves for shared nodes and
 * then writes the problem's unknowns from them. Impl remembers the kind solved last, so rows can
 * be added, and Resolve called, only after a Solve of the same kind. RebuildTree leaves a tree to
 * read but no such row state.
 */
#include "engine_gen1/solver/LsqSolver.h"

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/solver/TreeSolverOf.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/solver/WindowCounts.h"

namespace TSRO {

// A row class overrides only the overload of its own kind. Throwing in the other three keeps a row
// handed to the wrong kind of problem from passing as a row without coefficients.
void LsqConstraintRow::AppendEntries(KVS::DynArray<CellEntry>&, CellPair, CellPair) const
{
    throw KVS::EInternal();
}
void LsqConstraintRow::AppendEntries(KVS::DynArray<RowEntry>&, CellPair, CellPair) const
{
    throw KVS::EInternal();
}
void LsqConstraintRow::AppendEntries(KVS::DynArray<LayerEntry>&, CellPair, CellPair) const
{
    throw KVS::EInternal();
}
void LsqConstraintRow::AppendEntries(KVS::DynArray<LayerSheetEntry>&, CellPair, CellPair) const
{
    throw KVS::EInternal();
}

// The problems as the engine's sparse tree solver reads them (the kinds of
// engine/solver/SolverKinds.h). A cell carries its unknowns as the tree's
// sheets: kind 1 numbers them by index, kind 2 by layer, kind 3 index-major
// (index x layers + layer). Every kind keeps the tree's index lists, so an
// entry off the band or on a sheet the cell lacks is refused (KVS::ERange)
// rather than written out of place.
namespace LsqKinds {

// What every kind's view of its problem has: the problem, and whether it is
// read for RebuildTree (every unknown free, no groups).
template <class Problem>
struct ViewOf {
    // Borrowed. Solve, Resolve, AddConstraintRow and RebuildTree set it to their argument; the
    // calls that take only an index, and FindMissedRow, work with the pointer the last of those
    // left here.
    Problem* problem = nullptr;
    bool rebuild = false;

    int32_t ConstraintGroupCount() const { return rebuild ? 0 : problem->GroupCount(); }
    int32_t ConstraintRowCount(int32_t g) const { return problem->GroupRowCount(g); }
    double ConstraintRowValue(int32_t g, int32_t r) const { return problem->GroupRowValue(g, r); }
};

// The operations that read a problem the same way in every kind; Derived
// gives Key (the unknown of a cell's sheet) and Sheets.
template <class Derived, class View, class RowType, class EntryType>
struct KindOps {
    using System = View;
    using Row = RowType;
    using Entry = EntryType;
    using Interface = ::ActiveSetInterface<View, RowType>;
    static constexpr bool kSheets = true;

    static int32_t Order(const System& s) { return s.problem->Order(); }
    static CellPair Low(const System& s) { return s.problem->WindowLow(); }
    static CellPair High(const System& s) { return s.problem->WindowHigh(); }
    static bool IsFixed(const System& s, CellPair p, int32_t c)
    {
        // The flag is tested first, so a rebuild does not ask the problem what is fixed and treats
        // such unknowns like the rest.
        return !s.rebuild && s.problem->IsFixed(Derived::Key(s, p, c));
    }
    static double Rhs(const System& s, CellPair p, int32_t c) { return s.problem->RightHandSide(Derived::Key(s, p, c)); }
    static double Matrix(const System& s, CellPair p, int32_t a, CellPair q, int32_t b)
    {
        return s.problem->MatrixEntry(Derived::Key(s, p, a), Derived::Key(s, q, b));
    }
    static void SetSolution(System& s, CellPair p, int32_t c, double x)
    {
        s.problem->SetSolution(Derived::Key(s, p, c), x);
    }
    static const Row& RowAt(const System& s, int32_t g, int32_t r) { return s.problem->GroupRow(g, r); }
    static ::MatrixEntry CouplingEntry(const System& s, int32_t g, int32_t e)
    {
        // Starts zeroed, so a field that GroupEntry leaves alone is 0 and not indeterminate. The
        // indices stay local to the group.
        BlockEntry b{};
        s.problem->GroupEntry(b, g, e);
        return ::MatrixEntry{b.i, b.j, b.value};
    }
    static int32_t CouplingEntryCount(const System& s, int32_t g) { return s.problem->GroupEntryCount(g); }
    static void SetConstraintValue(System& s, int32_t g, int32_t r, double x) { s.problem->SetGroupRowValue(g, r, x); }
    static bool Touches(const Row& row, CellPair lo, CellPair hi) { return row.TouchesWindow(lo, hi); }
    // The row already speaks the numbering of its kind, so its entries go into the tree's list
    // unchanged; only EntrySheet picks out which member is the sheet.
    static void Collect(const Row& row, KVS::DynArray<Entry>& list, CellPair lo, CellPair hi)
    {
        row.AppendEntries(list, lo, hi);
    }
    static CellPair EntryPoint(const Entry& e) noexcept { return CellPair{e.i, e.j}; }
    static double EntryValue(const Entry& e) noexcept { return e.value; }
};

struct CellView : ViewOf<CellProblem> {};

struct CellKind : KindOps<CellKind, CellView, LsqConstraintRow, CellEntry> {
    static CellRef Key(const System&, CellPair p, int32_t) noexcept { return CellRef{p.row, p.col}; }
    static int32_t Sheets(const System&, CellPair) noexcept { return 1; }
    static int32_t EntrySheet(const Entry&) noexcept { return 0; }
};

struct MultiCellView : ViewOf<MultiCellProblem> {};

struct MultiCellKind : KindOps<MultiCellKind, MultiCellView, LsqConstraintRow, RowEntry> {
    static SheetRef Key(const System&, CellPair p, int32_t c) noexcept { return SheetRef{p.row, p.col, c}; }
    // A negative count is refused by the tree (KVS::ERange).
    static int32_t Sheets(const System& s, CellPair p) { return s.problem->UnknownCount(p); }
    static int32_t EntrySheet(const Entry& e) noexcept { return e.index; }
};

struct LayeredCellView : ViewOf<LayeredCellProblem> {
    // Read once, by Solve or RebuildTree. AddConstraintRow and Resolve do not read it again, so
    // the problem's layer count has to stay the same between a Solve and the calls that build on
    // it.
    int32_t layers = 0;
};

struct LayeredCellKind : KindOps<LayeredCellKind, LayeredCellView, LsqConstraintRow, LayerEntry> {
    static LayerRef Key(const System&, CellPair p, int32_t l) noexcept { return LayerRef{p.row, p.col, l}; }
    static int32_t Sheets(const System& s, CellPair) noexcept { return s.layers; }
    static int32_t SheetLayer(const System&, CellPair, int32_t l) noexcept { return l; }
    static int32_t EntrySheet(const Entry& e) noexcept { return e.layer; }
};

// ---------------------------------------------------------------------------
// Kind 3: layers of several unknowns per cell, with layer sharing.
//
// The tree solves for node unknowns (cell, index, layer); a problem unknown
// u stands for the node unknown of its UnknownLayer with its LayerOffset
// added: x_u = X_k(u) + o_u. With that change of variables the normal matrix
// of two node unknowns is the sum of the entries of the problem unknowns
// that stand for them, the right-hand side of a free node unknown the sum of
// theirs less N o over the free ones, and a row's value loses its
// coefficients times o. A node unknown is fixed when the highest layer that
// stands for it is fixed (its value that layer's FixedValue), or when none
// stands for it (then it is 0 and nobody reads it).

struct LayeredSheetEntry {
    int32_t i;
    int32_t j;
    int32_t sheet; // index x layers + node layer; -1 when the entry names no unknown of the window
    double value;
};

class LayeredMultiCellView;

// A problem row as the tree reads it: the entries through the view's
// sharing, the value less what the offsets take.
struct LayeredRow {
    const LsqConstraintRow* row = nullptr;
    // Needed because a row names problem layers while the tree wants node sheets; Collect asks
    // this view for the translation.
    const LayeredMultiCellView* view = nullptr;
    double value = 0.0;

    double Value() const noexcept { return value; }
};

class LayeredMultiCellView : public ViewOf<LayeredMultiCellProblem> {
public:
    int32_t layers = 0;

    // Reads the window's sharing, fixing and offsets, and the groups' rows.
    void Build(LayeredMultiCellProblem& p);
    // For RebuildTree: only the layer count.
    void BuildForRebuild(LayeredMultiCellProblem& p);

    int32_t Sheets(CellPair cell) const
    {
        const int32_t m = problem->UnknownCount(cell);
        // Handed back as it is, so that the tree sees the negative count and not a product made
        // from it.
        if (m < 0)
            return m;
        // Widened before the multiplication so that the test below sees the true product. 3
        // unknowns in 4 layers give 12 sheets, numbered 0 to 11.
        const int64_t n = int64_t(m) * layers;
        if (n > INT32_MAX)
            throw KVS::EOverflow();
        return int32_t(n);
    }
    bool NodeFree(CellPair p, int32_t sheet) const
    {
        // The rebuild test has to come first, as the tables are not built for a rebuild. Otherwise
        // the sheet is split back into index and node layer: with 3 layers, sheet 7 is index 2,
        // layer 1.
        return rebuild || nodeFree_.items[Slot(p, sheet / layers) * layers + sheet % layers] != 0;
    }
    double Matrix(CellPair p, int32_t a, CellPair q, int32_t b) const;
    double Rhs(CellPair p, int32_t a) const;
    void SetSolution(CellPair p, int32_t a, double x);
    // Every problem unknown of the window from the node values.
    void WriteAll();

    // Hides the base class's function of the same name, so a reader of this view gets the value
    // already reduced by the offsets and not the problem's own one.
    double ConstraintRowValue(int32_t g, int32_t r) const { return groupRows_.items[groupStart_.items[g] + r].value; }
    const LayeredRow& GroupRow(int32_t g, int32_t r) const { return groupRows_.items[groupStart_.items[g] + r]; }
    // The row's value less its coefficients on free node unknowns times
    // their offsets.
    double RowValue(const LsqConstraintRow& row) const;
    // The node sheet of an entry; -1 when it names no unknown of the window.
    int32_t NodeSheet(int32_t i, int32_t j, int32_t index, int32_t layer) const;

private:
    CellPair low_{}, high_{};
    // Number of columns of the window, the stride of CellIndex; 0 for an empty window.
    int32_t height_ = 0;
    // Largest index distance at which two unknowns couple, Order() - 1.
    int32_t reach_ = 0;
    // Whether some offset acts on a free node. When false, RowValue and Rhs skip their correction
    // sums.
    bool anyOffset_ = false;
    OwnedArray<int32_t> cellSlot_;  // per window cell, its first (cell, index) slot; one more at the end
    OwnedArray<int32_t> layerOf_;   // per slot and layer s: UnknownLayer
    OwnedArray<double> offset_;     // per slot and layer s: LayerOffset
    OwnedArray<int32_t> preimage_;  // per slot: the layers s sorted by their UnknownLayer
    OwnedArray<int32_t> bucket_;    // per slot: layers + 1 starts into preimage_ by node layer
    // Also 0 for a node layer that no problem layer stands for, which makes the tree treat it as
    // fixed at 0.
    OwnedArray<uint8_t> nodeFree_;  // per slot and node layer
    OwnedArray<double> nodeValue_;  // per slot and node layer: fixed or solved value
    // First entry of each group in groupRows_, with the total row count as one more entry at the
    // end.
    OwnedArray<int32_t> groupStart_;
    OwnedArray<LayeredRow> groupRows_;

    int32_t CellIndex(CellPair p) const noexcept
    {
        // Row by row, the order in which Build fills cellSlot_. With a window from (1, 1) to (4,
        // 4), cell (2, 3) gives 1 * 3 + 2 = 5. Nothing is checked here, so a cell from a
        // constraint row has to pass InWindow first.
        return (p.row - low_.row) * height_ + (p.col - low_.col);
    }
    int32_t Slot(CellPair p, int32_t index) const noexcept { return cellSlot_.items[CellIndex(p)] + index; }
    bool InWindow(int32_t i, int32_t j) const noexcept
    {
        return i >= low_.row && i < high_.row && j >= low_.col && j < high_.col;
    }
    // Sum over the free node unknowns within reach of u of N(u, v) o_v.
    double OffsetCoupling(const LayerSheetRef& u) const;
};

// Leaves the tables as they were, possibly empty or from an earlier solve. The accessors the tree
// uses in a rebuild therefore test the flag before they touch a table.
void LayeredMultiCellView::BuildForRebuild(LayeredMultiCellProblem& p)
{
    problem = &p;
    rebuild = true;
    layers = p.LayerCount();
    if (layers < 0)
        throw KVS::ERange();
}

// The order of the steps matters: slots first, then sharing and fixing per slot, then anyOffset_,
// which needs the finished nodeFree_, and last the group rows, whose values RowValue computes from
// all of these.
void LayeredMultiCellView::Build(LayeredMultiCellProblem& p)
{
    problem = &p;
    rebuild = false;
    layers = p.LayerCount();
    if (layers < 0)
        throw KVS::ERange();
    low_ = p.WindowLow();
    high_ = p.WindowHigh();
    reach_ = p.Order() - 1;
    int32_t cells = 0, slots = 0;
    CountWindowCells(low_, high_, cells, slots);
    height_ = cells > 0 ? high_.col - low_.col : 0;
    BuildCellRowOffsets(p, low_, high_, slots, slots, cellSlot_);
    // bucket_ is the largest table, with layers + 1 entries per slot, so this one test also covers
    // the slots * layers entries of the others.
    if (int64_t(slots) * (layers + 1) > INT32_MAX)
        throw KVS::EOverflow();
    const int32_t n = slots * layers;
    KVS::AssignRepeated(layerOf_, n, 0);
    KVS::AssignRepeated(offset_, n, 0.0);
    KVS::AssignRepeated(preimage_, n, 0);
    KVS::AssignRepeated(bucket_, slots * (layers + 1), 0);
    KVS::AssignRepeated(nodeFree_, n, uint8_t(0));
    KVS::AssignRepeated(nodeValue_, n, 0.0);
    OwnedArray<uint8_t> fixed;
    KVS::AssignRepeated(fixed, n, uint8_t(0));
    OwnedArray<int32_t> next;

    // c advances in the same order as CellIndex counts, so the slots can be read without computing
    // an index. The test on cells keeps an empty window from reading cellSlot_ at all.
    for (int32_t i = low_.row, c = 0; cells > 0 && i < high_.row; ++i) {
        for (int32_t j = low_.col; j < high_.col; ++j, ++c) {
            for (int32_t slot = cellSlot_.items[c]; slot < cellSlot_.items[c + 1]; ++slot) {
                const int32_t index = slot - cellSlot_.items[c];
                // A counting sort of the layers by the node layer they stand for. If layers 0 and
                // 2 of three stand for layer 0 and layer 1 for itself, the counts become the
                // starts 0, 2, 3, 3 and preimage_ holds 0, 2, 1; node layer 2 has an empty range.
                int32_t* const start = bucket_.items + int64_t(slot) * (layers + 1);
                for (int32_t s = 0; s < layers; ++s) {
                    const LayerSheetRef u{i, j, index, s};
                    const int32_t l = p.UnknownLayer(u);
                    // Checked before use, because l indexes start just below and later nodeFree_
                    // and nodeValue_.
                    if (l < 0 || l >= layers)
                        throw KVS::ERange();
                    const int32_t k = slot * layers + s;
                    layerOf_.items[k] = l;
                    offset_.items[k] = p.LayerOffset(u);
                    fixed.items[k] = p.IsFixed(u) ? 1 : 0;
                    // Counted one place further on, so that the running sum below turns the counts
                    // into starts, with start[0] staying 0.
                    ++start[l + 1];
                }
                for (int32_t l = 0; l < layers; ++l)
                    start[l + 1] += start[l];
                // A copy moves forward as the layers are placed, while start keeps the range
                // limits that Matrix and Rhs read later.
                KVS::AssignCopy(next, layers, start);
                // Going through s upwards leaves the layers of each range in ascending order; the
                // choice of the deciding layer below relies on it.
                for (int32_t s = 0; s < layers; ++s)
                    preimage_.items[slot * layers + next.items[layerOf_.items[slot * layers + s]]++] = s;
                for (int32_t l = 0; l < layers; ++l) {
                    // No layer stands for this node. Its entries keep the zeros they were filled
                    // with, so it counts as fixed at 0.
                    if (start[l] == start[l + 1])
                        continue;
                    // The highest layer standing for it decides.
                    const int32_t s = preimage_.items[slot * layers + start[l + 1] - 1];
                    const int32_t k = slot * layers + l;
                    const bool isFixed = fixed.items[slot * layers + s] != 0;
                    nodeFree_.items[k] = isFixed ? 0 : 1;
                    // The fixed value is stored without an offset, since layers that share a fixed
                    // unknown take that value alone. A free node starts at 0 until the tree hands
                    // back its solution.
                    nodeValue_.items[k] = isFixed ? p.FixedValue(LayerSheetRef{i, j, index, s}) : 0.0;
                }
            }
        }
    }
    anyOffset_ = false;
    // k - k % layers is the first entry of the slot, and adding layerOf_ gives the node's entry:
    // with 3 layers and k = 7, layer 1 standing for layer 0 leads to entry 6. An offset onto a
    // fixed node does not count, as it is not applied.
    for (int32_t k = 0; k < n && !anyOffset_; ++k)
        anyOffset_ = offset_.items[k] != 0.0 && nodeFree_.items[k - k % layers + layerOf_.items[k]] != 0;

    const int32_t groups = p.GroupCount();
    if (groups < 0)
        throw KVS::ERange();
    KVS::AssignRepeated(groupStart_, groups + 1, 0);
    int32_t rows = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t k = p.GroupRowCount(g);
        if (k < 0)
            throw KVS::ERange();
        // Written as a difference so that the test itself cannot overflow.
        if (k > INT32_MAX - rows)
            throw KVS::EOverflow();
        groupStart_.items[g] = rows;
        rows += k;
    }
    // Closes the last group, so that a group's row count is the difference of two neighbouring
    // starts.
    groupStart_.items[groups] = rows;
    KVS::AssignRepeated(groupRows_, rows, LayeredRow{});
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t r = 0; r < groupStart_.items[g + 1] - groupStart_.items[g]; ++r) {
            const LsqConstraintRow& row = p.GroupRow(g, r);
            // Keeps the address of the problem's row, which must stay valid while the view is in
            // use, together with a value computed now. Resolve does not recompute it.
            groupRows_.items[groupStart_.items[g] + r] = LayeredRow{&row, this, RowValue(row)};
        }
    }
}

// Maps an entry of a problem row to the sheet the tree solves for. With 3 layers, index 1 and a
// layer 2 that stands for layer 0, the result is 1 * 3 + 0 = 3, not 5.
int32_t LayeredMultiCellView::NodeSheet(int32_t i, int32_t j, int32_t index, int32_t layer) const
{
    if (layer < 0 || layer >= layers || index < 0)
        return -1;
    // In a rebuild no layer shares another's unknown and the window tables are not built, so the
    // entry keeps its own layer.
    if (rebuild)
        return index * layers + layer;
    // Has to precede CellIndex, which would give a wrong or negative position for a cell outside
    // the window.
    if (!InWindow(i, j))
        return -1;
    const int32_t c = CellIndex(CellPair{i, j});
    if (index >= cellSlot_.items[c + 1] - cellSlot_.items[c])
        return -1;
    return index * layers + layerOf_.items[(cellSlot_.items[c] + index) * layers + layer];
}

// With x = X + o, a row c x = v becomes c X = v - c o. A coefficient of 2, a value of 10 and an
// offset of 1.5 leave 7 for the node unknown.
double LayeredMultiCellView::RowValue(const LsqConstraintRow& row) const
{
    double value = row.Value();
    // Saves collecting the row's entries when there is nothing to subtract.
    if (!anyOffset_)
        return value;
    OwnedArray<LayerSheetEntry> list;
    row.AppendEntries(list, low_, high_);
    for (int32_t n = 0; n < list.count; ++n) {
        const LayerSheetEntry& e = list.items[n];
        const int32_t sheet = NodeSheet(e.i, e.j, e.index, e.layer);
        if (sheet < 0)
            continue; // the tree refuses it when it inserts the row
        const int32_t slot = Slot(CellPair{e.i, e.j}, e.index);
        // The free flag belongs to the node layer, the offset to the entry's own layer, hence the
        // two different positions within one slot. A fixed node takes its value without the
        // offset, so nothing is subtracted for it.
        if (nodeFree_.items[slot * layers + sheet % layers])
            value -= offset_.items[slot * layers + e.layer] * e.value;
    }
    return value;
}

// Adds up the entries of all pairs of layers that stand for the two nodes. If two layers share a
// node, its diagonal entry is the sum of four problem entries, the two cross terms included.
double LayeredMultiCellView::Matrix(CellPair p, int32_t a, CellPair q, int32_t b) const
{
    const int32_t ia = a / layers, la = a % layers, ib = b / layers, lb = b % layers;
    // A rebuild has no sharing, so the sheet's own index and layer name the one problem unknown to
    // ask for.
    if (rebuild)
        return problem->MatrixEntry(LayerSheetRef{p.row, p.col, ia, la}, LayerSheetRef{q.row, q.col, ib, lb});
    const int32_t sa = Slot(p, ia), sb = Slot(q, ib);
    const int32_t* const ba = bucket_.items + int64_t(sa) * (layers + 1);
    const int32_t* const bb = bucket_.items + int64_t(sb) * (layers + 1);
    double sum = 0.0;
    for (int32_t x = ba[la]; x < ba[la + 1]; ++x) {
        const LayerSheetRef u{p.row, p.col, ia, preimage_.items[sa * layers + x]};
        for (int32_t y = bb[lb]; y < bb[lb + 1]; ++y)
            sum += problem->MatrixEntry(u, LayerSheetRef{q.row, q.col, ib, preimage_.items[sb * layers + y]});
    }
    return sum;
}

double LayeredMultiCellView::OffsetCoupling(const LayerSheetRef& u) const
{
    double sum = 0.0;
    // Cells farther away do not couple with u, and the tables end at the window, so the box is cut
    // at both. With a reach of 2, window columns 0 to 4 and u in column 1, columns 0 to 3 are
    // visited.
    const int32_t i0 = std::max(low_.row, u.i - reach_), i1 = std::min(high_.row - 1, u.i + reach_);
    const int32_t j0 = std::max(low_.col, u.j - reach_), j1 = std::min(high_.col - 1, u.j + reach_);
    for (int32_t i = i0; i <= i1; ++i) {
        for (int32_t j = j0; j <= j1; ++j) {
            const int32_t c = CellIndex(CellPair{i, j});
            for (int32_t slot = cellSlot_.items[c]; slot < cellSlot_.items[c + 1]; ++slot) {
                for (int32_t s = 0; s < layers; ++s) {
                    const int32_t k = slot * layers + s;
                    const double o = offset_.items[k];
                    // Zero offsets add nothing, and this also spares the call to MatrixEntry.
                    // Offsets onto a fixed node are left out because its value is used without
                    // them.
                    if (o == 0.0 || !nodeFree_.items[slot * layers + layerOf_.items[k]])
                        continue;
                    sum += problem->MatrixEntry(u, LayerSheetRef{i, j, slot - cellSlot_.items[c], s}) * o;
                }
            }
        }
    }
    return sum;
}

// For a free node N (X + o) = r becomes N X = r - N o, summed over the layers that share it. Two
// layers with right-hand sides 4 and 6, offsets 0 and 1, diagonal entries 2 and no cross term give
// 4 + (6 - 2) = 8; the node's matrix entry is 4, so X = 2 and the layers get 2 and 3.
double LayeredMultiCellView::Rhs(CellPair p, int32_t a) const
{
    const int32_t index = a / layers, l = a % layers;
    if (rebuild)
        return problem->RightHandSide(LayerSheetRef{p.row, p.col, index, l});
    const int32_t slot = Slot(p, index);
    const int32_t k = slot * layers + l;
    // For a fixed node the tree expects the value itself here, as the other kinds' RightHandSide
    // gives it. A node that nothing stands for returns 0.
    if (!nodeFree_.items[k])
        return nodeValue_.items[k];
    const int32_t* const b = bucket_.items + int64_t(slot) * (layers + 1);
    double sum = 0.0;
    for (int32_t x = b[l]; x < b[l + 1]; ++x) {
        const LayerSheetRef u{p.row, p.col, index, preimage_.items[slot * layers + x]};
        sum += problem->RightHandSide(u);
        // Without offsets on free nodes the scan over the neighbouring cells would be repeated for
        // each unknown just to add up zeros.
        if (anyOffset_)
            sum -= OffsetCoupling(u);
    }
    return sum;
}

void LayeredMultiCellView::SetSolution(CellPair p, int32_t a, double x)
{
    // In a rebuild, sheets and problem unknowns match one to one, so the result goes straight to
    // the problem.
    if (rebuild) {
        problem->SetSolution(LayerSheetRef{p.row, p.col, a / layers, a % layers}, x);
        return;
    }
    // Only stored: several layers may take their value from this node, and WriteAll hands it out
    // to them once the solve is done.
    nodeValue_.items[Slot(p, a / layers) * layers + a % layers] = x;
}

// Gives each problem unknown its node's value, after a Solve or Resolve has filled nodeValue_. The
// problem receives the values layer by layer, and within a layer cell by cell.
void LayeredMultiCellView::WriteAll()
{
    // cellSlot_ has one entry more than the window has cells.
    const int32_t cells = cellSlot_.count - 1;
    for (int32_t s = 0; s < layers; ++s) {
        for (int32_t i = low_.row, c = 0; cells > 0 && i < high_.row; ++i) {
            for (int32_t j = low_.col; j < high_.col; ++j, ++c) {
                for (int32_t slot = cellSlot_.items[c]; slot < cellSlot_.items[c + 1]; ++slot) {
                    const int32_t k = slot * layers + s;
                    const int32_t node = slot * layers + layerOf_.items[k];
                    // A free node at 2.0 with an offset of 0.5 gives 2.5; a fixed node at 2.0
                    // gives 2.0 whatever the offset.
                    const double x = nodeFree_.items[node] ? nodeValue_.items[node] + offset_.items[k]
                                                           : nodeValue_.items[node];
                    problem->SetSolution(LayerSheetRef{i, j, slot - cellSlot_.items[c], s}, x);
                }
            }
        }
    }
}

// Does not build on KindOps, whose functions ask the problem directly: here unknowns, matrix,
// right-hand side and rows have to go through the view's sharing tables. Only the order, the
// window and the groups' block entries and multipliers come straight from the problem.
struct LayeredMultiCellKind {
    using System = LayeredMultiCellView;
    using Row = LayeredRow;
    using Entry = LayeredSheetEntry;
    using Interface = ::ActiveSetInterface<System, Row>;
    static constexpr bool kSheets = true;

    static int32_t Order(const System& s) { return s.problem->Order(); }
    static CellPair Low(const System& s) { return s.problem->WindowLow(); }
    static CellPair High(const System& s) { return s.problem->WindowHigh(); }
    static int32_t Sheets(const System& s, CellPair p) { return s.Sheets(p); }
    // The test avoids a remainder by zero for a problem without layers.
    static int32_t SheetLayer(const System& s, CellPair, int32_t a) noexcept { return s.layers > 0 ? a % s.layers : 0; }
    static bool IsFixed(const System& s, CellPair p, int32_t a) { return !s.NodeFree(p, a); }
    static double Rhs(const System& s, CellPair p, int32_t a) { return s.Rhs(p, a); }
    static double Matrix(const System& s, CellPair p, int32_t a, CellPair q, int32_t b) { return s.Matrix(p, a, q, b); }
    static void SetSolution(System& s, CellPair p, int32_t a, double x) { s.SetSolution(p, a, x); }
    static const Row& RowAt(const System& s, int32_t g, int32_t r) { return s.GroupRow(g, r); }
    static ::MatrixEntry CouplingEntry(const System& s, int32_t g, int32_t e)
    {
        BlockEntry b{};
        s.problem->GroupEntry(b, g, e);
        return ::MatrixEntry{b.i, b.j, b.value};
    }
    static int32_t CouplingEntryCount(const System& s, int32_t g) { return s.problem->GroupEntryCount(g); }
    static void SetConstraintValue(System& s, int32_t g, int32_t r, double x) { s.problem->SetGroupRowValue(g, r, x); }
    // The problem's own row can answer, because sharing moves an entry to another layer but leaves
    // it in its cell.
    static bool Touches(const Row& row, CellPair lo, CellPair hi) { return row.row->TouchesWindow(lo, hi); }
    static void Collect(const Row& row, KVS::DynArray<Entry>& list, CellPair lo, CellPair hi)
    {
        OwnedArray<LayerSheetEntry> entries;
        row.row->AppendEntries(entries, lo, hi);
        for (int32_t n = 0; n < entries.count; ++n) {
            const LayerSheetEntry& e = entries.items[n];
            // An entry that names no unknown is passed on with sheet -1, not dropped, so that the
            // tree refuses the row. Entries of layers that share a node are appended one by one
            // and not merged here.
            KVS::Append(list, Entry{e.i, e.j, row.view->NodeSheet(e.i, e.j, e.index, e.layer), e.value});
        }
    }
    static CellPair EntryPoint(const Entry& e) noexcept { return CellPair{e.i, e.j}; }
    static int32_t EntrySheet(const Entry& e) noexcept { return e.sheet; }
    static double EntryValue(const Entry& e) noexcept { return e.value; }
};

// One kind's solver with its view, on the calling thread.
template <class Kind>
class KindSolver final : public SparseTreeSolverOf<Sse2Build, Kind> {
public:
    KindSolver() : SparseTreeSolverOf<Sse2Build, Kind>(kSolverFrontChunk) {}
    // Lives as long as the solver, so that the calls after a Solve find the tables and the layer
    // count it left.
    typename Kind::System view;
};

} // namespace LsqKinds
} // namespace TSRO

// These stand at global scope because the solver template belongs to the global namespace, and an
// explicit instantiation may not be placed inside TSRO.
template class SparseTreeSolverOf<Sse2Build, TSRO::LsqKinds::CellKind>;
template class SparseTreeSolverOf<Sse2Build, TSRO::LsqKinds::MultiCellKind>;
template class SparseTreeSolverOf<Sse2Build, TSRO::LsqKinds::LayeredCellKind>;
template class SparseTreeSolverOf<Sse2Build, TSRO::LsqKinds::LayeredMultiCellKind>;

namespace TSRO {

using namespace LsqKinds;

namespace {

// The engine's failures that have a first-generation name get it.
template <class F>
decltype(auto) Guarded(F&& f)
{
    try {
        // Whatever f returns is passed on as it is. Exceptions other than the two caught below,
        // such as an abort or a range error, go through unchanged.
        return f();
    } catch (const GTSR::Exeptions::ECalcImpossible& e) {
        SOLV::ECalcImpossible failure;
        // Copies the failure's note into the new exception, so that a handler still finds the
        // details recorded where the failure arose.
        static_cast<KVS::FailureNote&>(failure) = e;
        throw failure;
    } catch (const std::bad_alloc&) {
        throw KVS::EOutOfMemory();
    }
}

template <class Problem>
void CheckOrder(const Problem& problem)
{
    // The bands that cut the window are Order() - 1 cells wide, so 2 is the least that leaves a
    // band. Callers test this before Fresh, and a refused problem therefore leaves the previous
    // solve usable.
    if (problem.Order() < 2)
        throw SOLV::EInvalidParam{};
}

} // namespace

struct LsqSolver::Impl {
    enum Kind : int32_t { kNone = -1, kCell = 0, kMultiCell = 1, kLayeredCell = 2, kLayeredMultiCell = 3 };

    // The kind solved last, whose rows the active-set operations work on.
    Kind current = kNone;
    // RebuildTree leaves nothing an active set could work on.
    bool rebuilt = false;
    // At most one of the four holds a solver, since Fresh drops the other three.
    KVS::Owned<KindSolver<CellKind>> k0;
    KVS::Owned<KindSolver<MultiCellKind>> k1;
    KVS::Owned<KindSolver<LayeredCellKind>> k2;
    KVS::Owned<KindSolver<LayeredMultiCellKind>> k3;

    template <class K>
    KVS::Owned<KindSolver<K>>& Slot() noexcept
    {
        if constexpr (std::is_same_v<K, CellKind>)
            return k0;
        else if constexpr (std::is_same_v<K, MultiCellKind>)
            return k1;
        else if constexpr (std::is_same_v<K, LayeredCellKind>)
            return k2;
        else
            return k3;
    }
    template <class K>
    static constexpr Kind KindOf() noexcept
    {
        if constexpr (std::is_same_v<K, CellKind>)
            return kCell;
        else if constexpr (std::is_same_v<K, MultiCellKind>)
            return kMultiCell;
        else if constexpr (std::is_same_v<K, LayeredCellKind>)
            return kLayeredCell;
        else
            return kLayeredMultiCell;
    }

    // The kind's solver for a new solve; the others' trees and blocks go.
    template <class K>
    KindSolver<K>& Fresh()
    {
        // Cleared before anything is released or created: if making the solver fails, State and
        // OnCurrent then see no kind instead of following an empty pointer.
        current = kNone;
        if (KindOf<K>() != kCell)
            k0.reset();
        if (KindOf<K>() != kMultiCell)
            k1.reset();
        if (KindOf<K>() != kLayeredCell)
            k2.reset();
        if (KindOf<K>() != kLayeredMultiCell)
            k3.reset();
        auto& slot = Slot<K>();
        // A solver of the same kind is kept and used again, its view included, so the callers have
        // to set each member of the view that may be left from before.
        if (!slot)
            slot = KVS::MakeOwned<KindSolver<K>>();
        current = KindOf<K>();
        return *slot;
    }
    // The kind's solver for the active-set operations: KVS::EInternal when
    // that kind was not solved last.
    template <class K>
    KindSolver<K>& Solved()
    {
        auto& slot = Slot<K>();
        // After a RebuildTree the kind matches and the solver exists, yet it has no rows to work
        // on; the flag is what tells the two cases apart.
        if (current != KindOf<K>() || !slot || rebuilt)
            throw KVS::EInternal();
        return *slot;
    }
    const SolverState* State() const noexcept
    {
        // No null test is needed, because Fresh sets current only once that kind's solver exists.
        switch (current) {
        case kCell:
            return &k0->State();
        case kMultiCell:
            return &k1->State();
        case kLayeredCell:
            return &k2->State();
        case kLayeredMultiCell:
            return &k3->State();
        default:
            return nullptr;
        }
    }
    template <class F>
    decltype(auto) OnCurrent(F&& f)
    {
        // f is compiled for all four solver types, so it has to be a generic callable that returns
        // the same type for each of them.
        switch (current) {
        case kCell:
            return f(*k0);
        case kMultiCell:
            return f(*k1);
        case kLayeredCell:
            return f(*k2);
        case kLayeredMultiCell:
            return f(*k3);
        default:
            throw KVS::ERange();
        }
    }
};

LsqSolver::LsqSolver() : impl_(KVS::MakeOwned<Impl>()) {}
LsqSolver::~LsqSolver() = default;

// ---------------------------------------------------------------------------
// Solve

void LsqSolver::Solve(CellProblem& problem, StageProgress& progress, double from, double to)
{
    Guarded([&] {
        CheckOrder(problem);
        impl_->rebuilt = false;
        auto& k = impl_->Fresh<CellKind>();
        k.view.problem = &problem;
        k.view.rebuild = false;
        k.Solve(k.view, progress, from, to);
    });
}

void LsqSolver::Solve(MultiCellProblem& problem, StageProgress& progress, double from, double to)
{
    Guarded([&] {
        CheckOrder(problem);
        impl_->rebuilt = false;
        auto& k = impl_->Fresh<MultiCellKind>();
        k.view.problem = &problem;
        // The view may still carry the flag from a RebuildTree of this kind. Left set, it would
        // make the solve treat fixed unknowns as free and leave out the groups.
        k.view.rebuild = false;
        k.Solve(k.view, progress, from, to);
    });
}

void LsqSolver::Solve(LayeredCellProblem& problem, StageProgress& progress, double from, double to)
{
    Guarded([&] {
        CheckOrder(problem);
        impl_->rebuilt = false;
        auto& k = impl_->Fresh<LayeredCellKind>();
        k.view.problem = &problem;
        k.view.rebuild = false;
        k.view.layers = problem.LayerCount();
        // Tested before the solve, as Sheets hands this number to the tree for each cell.
        if (k.view.layers < 0)
            throw KVS::ERange();
        k.Solve(k.view, progress, from, to);
    });
}

void LsqSolver::Solve(LayeredMultiCellProblem& problem, StageProgress& progress, double from, double to)
{
    Guarded([&] {
        CheckOrder(problem);
        impl_->rebuilt = false;
        auto& k = impl_->Fresh<LayeredMultiCellKind>();
        // Fills the tables that the tree reads during the solve and clears the rebuild flag as
        // well.
        k.view.Build(problem);
        k.Solve(k.view, progress, from, to);
        // Follows the solve because until then only the view holds the results. If the solve
        // throws, no unknown of the problem has been set.
        k.view.WriteAll();
    });
}

// ---------------------------------------------------------------------------
// Rows

bool LsqSolver::AddConstraintRow(CellProblem& problem, const LsqConstraintRow& row)
{
    return Guarded([&] {
        // Throws KVS::EInternal unless this kind was solved last, so a row cannot end up in the
        // tree of another kind.
        auto& k = impl_->Solved<CellKind>();
        k.view.problem = &problem;
        return k.AddConstraintRow(k.view, row);
    });
}

bool LsqSolver::AddConstraintRow(MultiCellProblem& problem, const LsqConstraintRow& row)
{
    return Guarded([&] {
        auto& k = impl_->Solved<MultiCellKind>();
        k.view.problem = &problem;
        return k.AddConstraintRow(k.view, row);
    });
}

bool LsqSolver::AddConstraintRow(LayeredCellProblem& problem, const LsqConstraintRow& row)
{
    return Guarded([&] {
        auto& k = impl_->Solved<LayeredCellKind>();
        k.view.problem = &problem;
        return k.AddConstraintRow(k.view, row);
    });
}

bool LsqSolver::AddConstraintRow(LayeredMultiCellProblem& problem, const LsqConstraintRow& row)
{
    return Guarded([&] {
        auto& k = impl_->Solved<LayeredMultiCellKind>();
        k.view.problem = &problem;
        // Treated like the group rows in Build: the value is reduced by the offsets, and the
        // entries go through the view's sharing when the tree collects them.
        const LayeredRow layered{&row, &k.view, k.view.RowValue(row)};
        return k.AddConstraintRow(k.view, layered);
    });
}

void LsqSolver::RemoveConstraintRow(int32_t k)
{
    // After a rebuild there are no added rows, so whatever index is given is out of range.
    if (impl_->rebuilt)
        throw KVS::ERange();
    impl_->OnCurrent([&](auto& solver) { solver.RemoveConstraintRow(k); });
}

double LsqSolver::ConstraintValue(int32_t k) const
{
    const SolverState* s = impl_->rebuilt ? nullptr : impl_->State();
    // A missing state, before the first solve or after a rebuild, is reported in the same way as a
    // bad index, and the test also guards the access to added.
    if (!s || k < 0 || k >= s->added.count)
        throw KVS::ERange();
    return impl_->OnCurrent([&](auto& solver) { return solver.ConstraintValue(k); });
}

// ---------------------------------------------------------------------------
// FindMissedRow

namespace {

// The rows of the kind solved last, when K is that kind.
template <class K, class Impl>
RowMiss MissedRowOf(const Impl& impl, double precision)
{
    // Slot has no const form. The cast only serves to reach the pointer, whose solver is not const
    // in any case.
    const auto& slot = const_cast<Impl&>(impl).template Slot<K>();
    // Nothing to search gives a default RowMiss here, where Solved would throw for the same
    // conditions.
    if (impl.rebuilt || impl.current != Impl::template KindOf<K>() || !slot)
        return {};
    return slot->FindMissedRow(slot->view, precision);
}

} // namespace

RowMiss LsqSolver::FindMissedRow(const CellProblem&, double precision) const
{
    // The problem argument only selects the overload; the search runs on the view, with the
    // problem that the last Solve, AddConstraintRow or Resolve put there.
    return MissedRowOf<CellKind>(*impl_, precision);
}

RowMiss LsqSolver::FindMissedRow(const MultiCellProblem&, double precision) const
{
    return MissedRowOf<MultiCellKind>(*impl_, precision);
}

RowMiss LsqSolver::FindMissedRow(const LayeredCellProblem&, double precision) const
{
    return MissedRowOf<LayeredCellKind>(*impl_, precision);
}

RowMiss LsqSolver::FindMissedRow(const LayeredMultiCellProblem&, double precision) const
{
    return MissedRowOf<LayeredMultiCellKind>(*impl_, precision);
}

int32_t LsqSolver::TakeBackConflict(double precision, KVS::DynArray<int32_t>& sharing)
{
    // Emptied before the early return, so the caller does not read rows of an earlier call when
    // the result is -1.
    sharing.count = 0;
    if (impl_->rebuilt || !impl_->State())
        return -1;
    return impl_->OnCurrent([&](auto& solver) { return solver.TakeBackConflict(precision, sharing); });
}

// ---------------------------------------------------------------------------
// Resolve

void LsqSolver::Resolve(CellProblem& problem, StageProgress& progress, double from, double to)
{
    Guarded([&] {
        // Goes through Solved and not Fresh, which keeps the tree and the rows added since the
        // Solve.
        auto& k = impl_->Solved<CellKind>();
        k.view.problem = &problem;
        k.Resolve(k.view, progress, from, to);
    });
}

void LsqSolver::Resolve(MultiCellProblem& problem, StageProgress& progress, double from, double to)
{
    Guarded([&] {
        auto& k = impl_->Solved<MultiCellKind>();
        k.view.problem = &problem;
        k.Resolve(k.view, progress, from, to);
    });
}

void LsqSolver::Resolve(LayeredCellProblem& problem, StageProgress& progress, double from, double to)
{
    Guarded([&] {
        auto& k = impl_->Solved<LayeredCellKind>();
        k.view.problem = &problem;
        k.Resolve(k.view, progress, from, to);
    });
}

void LsqSolver::Resolve(LayeredMultiCellProblem& problem, StageProgress& progress, double from, double to)
{
    Guarded([&] {
        auto& k = impl_->Solved<LayeredMultiCellKind>();
        k.view.problem = &problem;
        // Works with the sharing, fixing, offsets and group row values that Build read during the
        // Solve. Changes the problem makes to them afterwards take effect only with a new Solve.
        k.Resolve(k.view, progress, from, to);
        k.view.WriteAll();
    });
}

// ---------------------------------------------------------------------------
// RebuildTree

void LsqSolver::RebuildTree(MultiCellProblem& problem)
{
    Guarded([&] {
        CheckOrder(problem);
        auto& k = impl_->Fresh<MultiCellKind>();
        // Set once the order is accepted and the solver is there, and before the solve starts, so
        // even a solve that throws leaves the row operations refused.
        impl_->rebuilt = true;
        k.view.problem = &problem;
        k.view.rebuild = true;
        // The caller passes no progress item, so the solver gets one of its own over the full
        // range from 0 to 1.
        SilentStageProgress silent;
        k.Solve(k.view, silent, 0.0, 1.0);
    });
}

void LsqSolver::RebuildTree(LayeredCellProblem& problem)
{
    Guarded([&] {
        CheckOrder(problem);
        auto& k = impl_->Fresh<LayeredCellKind>();
        impl_->rebuilt = true;
        k.view.problem = &problem;
        k.view.rebuild = true;
        k.view.layers = problem.LayerCount();
        if (k.view.layers < 0)
            throw KVS::ERange();
        SilentStageProgress silent;
        k.Solve(k.view, silent, 0.0, 1.0);
    });
}

void LsqSolver::RebuildTree(LayeredMultiCellProblem& problem)
{
    Guarded([&] {
        CheckOrder(problem);
        auto& k = impl_->Fresh<LayeredMultiCellKind>();
        impl_->rebuilt = true;
        k.view.BuildForRebuild(problem);
        SilentStageProgress silent;
        // No WriteAll follows: with the rebuild flag set, the view passes each result on to the
        // problem as it arrives, and the tables WriteAll reads are not built.
        k.Solve(k.view, silent, 0.0, 1.0);
    });
}

// ---------------------------------------------------------------------------

const DomainTreeNode* LsqSolver::Tree() const noexcept
{
    // The rebuilt flag is not tested here, so the tree can be read after a RebuildTree as well as
    // after a Solve. Null before the first solve. The node stays the solver's and goes when
    // another kind is solved.
    const SolverState* s = impl_->State();
    return s ? s->root.get() : nullptr;
}

const SolverState* LsqSolver::State() const noexcept { return impl_->State(); }

// Gives the upper limit for the index that ConstraintValue accepts after a Solve; 0 when nothing
// has been solved.
int32_t LsqSolver::AddedRowCount() const noexcept
{
    const SolverState* s = impl_->State();
    return s ? s->added.count : 0;
}

} // namespace TSRO
