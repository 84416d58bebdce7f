/*
 * Fits the surfaces of one package level together: e surfaces share one numbering of P
 * coefficients and are solved as a single banded least-squares system, with limits that keep them
 * in order and apart. SolveSurfacePackageLevel checks the input, builds PackageLevelOperator, sets
 * its limits, adds smoothing and similarity terms, then data points, and solves. The operator
 * serves both as the solver's system and as the limit table of the active-set loop. Right side and
 * solution share one storage, so assembly has to be complete before the solve, and clamping and
 * storing come after it. BuildPackageLevelSimilarity prepares the weights and the
 * member-to-surface maps that all of this reads.
 */
#include "engine_inproc/package/PackageLevel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/rift/RiftPredicates.h"
#include "engine/solver/ActiveSetLoop.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/spline/SmoothingStencil.h"
#include "engine_inproc/solver/InProcessTreeSolver.h"

// The in-process kind-3 instance of the engine's one active-set loop; an item
// is surface k's coefficient p as k P + p.
template class LimitActiveSetT<InProcess::LayeredPieceActiveSet, InProcess::LayeredPieceGridSystem,
                               InProcess::InProcessConstraintRow, int32_t>;

namespace InProcess {

// The payload pointer carries no type of its own, so the kind decides whether the cast is valid. A
// wrong kind and a null payload both end in EInvalidPtr.
const PackageSurfaceSpec& PackageMemberSpec::Surface() const
{
    if (kind != kPackageSurface || !payload)
        throw KVS::EInvalidPtr();
    return *static_cast<const PackageSurfaceSpec*>(payload);
}

// The counterpart of Surface() for a member that is itself a package, with the same refusal.
const SurfacePackageSpec& PackageMemberSpec::Nested() const
{
    if (kind != kPackageNested || !payload)
        throw KVS::EInvalidPtr();
    return *static_cast<const SurfacePackageSpec*>(payload);
}

namespace {

// Fine units per cell side: the cut-cell triangles are integer geometry in this scale, so window
// positions are multiplied by it before the containment test.
constexpr double kFine = 15360.0;

// Guards the loops over caller-supplied arrays. An empty array may have a null pointer, a
// non-empty one may not.
template <class T>
void CheckArray(const KVS::Array<T>& a)
{
    if (a.count < 0 || (a.count > 0 && !a.items))
        throw KVS::ERange();
}

// The depth of a nested package towards one side: over its surfaces in
// member order, each surface's gap plus the deepest nested package met
// since the surface before it.
double NestedTotal(const SurfacePackageSpec& package, float PackageSurfaceSpec::*gap)
{
    CheckArray(package.members);
    // For the members surface (gap 2), nested (5), nested (3), surface (gap 1) the total is 2 +
    // max(5, 3) + 1 = 8. Nested packages between the same two surfaces lie side by side, so the
    // deepest counts, not their sum.
    double total = 0.0, pending = 0.0;
    for (const PackageMemberSpec& m : package.members) {
        if (m.kind == kPackageSurface) {
            total += pending + double(m.Surface().*gap);
            // The depth was used up by this surface; without the reset it would be added again at
            // the next one.
            pending = 0.0;
        } else if (m.kind == kPackageNested) {
            pending = std::max(pending, NestedTotal(m.Nested(), gap));
        }
    }
    return total;
}

// The distance member keeps on one side, step +1 towards later members and -1 towards earlier
// ones: its own gap plus the deepest nested package met before the next surface. With a gap of 2
// and nested depths 5 and 3 it is 7.
double Gap(const SurfacePackageSpec& package, int32_t member, int32_t step, float PackageSurfaceSpec::*gap)
{
    CheckArray(package.members);
    if (member < 0 || member >= package.members.count)
        throw KVS::ERange();
    double deepest = 0.0;
    for (int32_t m = member + step; m >= 0 && m < package.members.count; m += step) {
        const PackageMemberSpec& spec = package.members.items[m];
        // What lies past the next surface belongs to that surface's own gap.
        if (spec.kind == kPackageSurface)
            break;
        if (spec.kind == kPackageNested)
            deepest = std::max(deepest, NestedTotal(spec.Nested(), gap));
    }
    // Surface() throws when member names something other than a surface, so callers must pass a
    // surface's member index.
    return double(package.members.items[member].Surface().*gap) + deepest;
}

// False for zero and for NaN, which is the one value unequal to itself; such entries are left out
// of a row.
bool Weighs(double w) noexcept
{
    return w != 0.0 && w == w;
}

// A linear row over the level's unknowns.
class LevelRow final : public InProcessConstraintRow {
public:
    LevelRow() = default;
    LevelRow(const LevelRow&) = delete;
    LevelRow& operator=(const LevelRow&) = delete;

    // Entries are appended as they come; the same key given twice stays as two entries.
    void Add(const LayeredPieceKey& key, double c) { KVS::Append(entries_, LayeredPieceRowEntry{key, c}); }

    bool TouchesWindow(CellPair lo, CellPair hi) const override
    {
        // The window is tested on the node position (i, j) alone, so every copy of a node and
        // every layer at that position counts alike.
        for (const LayeredPieceRowEntry& e : entries_)
            if (Weighs(e.coefficient) && InsideWindow(CellPair{e.key.i, e.key.j}, lo, hi))
                return true;
        return false;
    }
    using InProcessConstraintRow::CollectEntries;
    void CollectEntries(KVS::DynArray<LayeredPieceRowEntry>& list, CellPair lo, CellPair hi) const override
    {
        for (const LayeredPieceRowEntry& e : entries_)
            if (Weighs(e.coefficient) && InsideWindow(CellPair{e.key.i, e.key.j}, lo, hi))
                KVS::Append(list, e);
    }
    double Value() const override { return value_; }
    void SetValue(double x) override { value_ = x; }

private:
    // The coefficients of the row's left side; value_ is the right side it has to equal.
    KVS::OwnedArray<LayeredPieceRowEntry> entries_;
    double value_ = 0.0;
};

// Rows and couplings that the solver reads by group index. The array holds plain pointers, so
// DestroyMembers has to delete each row before it frees the array.
struct RowGroup {
    KVS::DynArray<LevelRow*> rows{};
    KVS::DynArray<ConstraintCoupling> couplings{};

    // The rows are the group's, made by KVS::MakeOwned.
    static void DestroyMembers(RowGroup* g) noexcept
    {
        for (int32_t r = g->rows.count; r-- > 0;)
            KVS::OwnedDelete{}(g->rows.items[r]);
        KVS::DynArrayFree(g->rows);
        KVS::DynArrayFree(g->couplings);
    }
};

// Copies the node ranges into a table of its own and checks the shapes on the way. Later code
// indexes nodes and cells by window offsets without looking again, so a mismatch has to stop here.
Table2D<NodeBlockRange> CopyNodes(const FaultSurface& s)
{
    // A quadratic spline needs two more nodes than cells in each direction: a window of 4 by 4
    // cells has 6 by 6 nodes.
    const int32_t rows = s.window.upper.row - s.window.lower.row + 2;
    const int32_t cols = s.window.upper.col - s.window.lower.col + 2;
    if (s.nodes.rowCount != rows || s.nodes.colCount != cols || rows <= 0 || cols <= 0 || !s.nodes.rows)
        throw KVS::EInternal();
    const int32_t cellRows = rows - 2, cellCols = cols - 2;
    if (s.cells.rowCount != cellRows || s.cells.colCount != cellCols || (cellRows > 0 && cellCols > 0 && !s.cells.rows))
        throw KVS::EInternal();
    Table2D<NodeBlockRange> table{AllocTable2D<NodeBlockRange>(rows, cols), rows, cols};
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            table.rows[r][c] = NodeBlockRange{s.nodes.rows[r][c].first, s.nodes.rows[r][c].end};
    return table;
}

using LevelLimits = LimitActiveSetT<LayeredPieceActiveSet, LayeredPieceGridSystem, InProcessConstraintRow, int32_t>;

// Makes one view per surface onto the caller's coefficient array, covering positions 0 to P. A
// null array is accepted only if there are no coefficients. The result points into out, which must
// outlive its use.
CoefficientView<float>* Views(int32_t e, int32_t P, float* const* coefficients, KVS::OwnedBlock<CoefficientView<float>>& out)
{
    out = KVS::OwnedBlock<CoefficientView<float>>(e);
    for (int32_t k = 0; k < e; ++k) {
        if (P > 0 && !coefficients[k])
            throw KVS::ERange();
        out[k] = CoefficientView<float>{0, P, coefficients[k]};
    }
    return out.Get();
}

// The level's normal equations and limits, as the solver's kind-3 system
// and as the limit table of the active-set loop.
class PackageLevelOperator final : public LayeredPieceGridSystem, public LevelLimits {
public:
    // Members are initialised in the order they are declared, not in the order listed here: band_
    // reads nodes_ and views_, so those two must stay declared before it. It takes the parameter e
    // because e_ is set only later.
    PackageLevelOperator(const FaultSurface& s, int32_t e, float* const* coefficients,
                         KVS::OwnedBlock<CoefficientView<float>>&& views)
        : s_(s), nodes_(CopyNodes(s)), views_(std::move(views)),
          band_(Table2D<NodeBlockRange>(nodes_), views_.Get(), e, s.window.lower,
                CellPair{s.window.upper.row + 2, s.window.upper.col + 2}, s.window.lower,
                CellPair{s.window.upper.row + 2, s.window.upper.col + 2}),
          e_(e), P_(s.coefficientCount), coefficients_(coefficients)
    {
        // An item is k P + p in 32 bits, so all P e of them must fit. The product is formed in 64
        // bits so that the test itself cannot overflow.
        if (int64_t(P_) * e_ > INT_MAX)
            throw KVS::EOverflow();
        // The band's window positions must be the surface's coefficients:
        // limits and results index both alike.
        if (band_.PositionCount() != P_)
            throw KVS::EInternal();
        // Maps coefficient p back to its node position and to its number among that node's copies.
        // The layer is left at 0 and filled in by Activate.
        keyOf_ = KVS::OwnedBlock<LayeredPieceKey>(P_);
        for (int32_t r = 0; r < nodes_.rowCount; ++r)
            for (int32_t c = 0; c < nodes_.colCount; ++c) {
                const int32_t i = s.window.lower.row + r, j = s.window.lower.col + c;
                const NodeBlockRange node = nodes_.rows[r][c];
                const NodeBlockRange pos = band_.WindowRange(i, j);
                // Each node's range must be the same in the band and in the surface, and must lie
                // within the P coefficients; the loop below writes keyOf_ by these indices.
                if (pos.first != node.first || pos.end != node.end || node.first < 0 || node.end > P_)
                    throw KVS::EInternal();
                for (int32_t p = node.first; p < node.end; ++p)
                    keyOf_[p] = LayeredPieceKey{i, j, p - node.first, 0};
            }
        // One word per coefficient, one bit per surface: a set bit k means that the limits of (k,
        // p) are free, a cleared one that a limit there is held.
        mask_ = KVS::OwnedBlock<int32_t>(P_);
        // All limits start free: 3 surfaces give binary 111. For 32 surfaces the shift would be as
        // wide as the word, which is undefined, hence the separate case.
        const int32_t all = e_ >= 32 ? -1 : int32_t((uint32_t(1) << e_) - 1u);
        std::fill(mask_.Get(), mask_.Get() + P_, all);
    }
    PackageLevelOperator(const PackageLevelOperator&) = delete;
    PackageLevelOperator& operator=(const PackageLevelOperator&) = delete;

    // LayeredPieceGridSystem
    int32_t Order() const override { return 3; }
    int32_t LayerCount() const override { return e_; }
    // The pair is read as a node position, and the count is the number of that node's copies: one
    // where nothing splits it, more beside a fault.
    int32_t CellUnknownCount(CellPair cell) const override
    {
        const NodeBlockRange r = band_.WindowRange(cell.row, cell.col);
        return r.end - r.first;
    }
    CellPair LowCorner() const override { return band_.Low(); }
    CellPair HighCorner() const override { return band_.High(); }
    double MatrixEntry(const LayeredPieceKey& a, const LayeredPieceKey& b) const override
    {
        // Element gives null for a pair the band does not store, and such a pair reads as zero.
        const double* x = band_.Element(Unknown(a), Unknown(b));
        return x ? *x : 0.0;
    }
    double Rhs(const LayeredPieceKey& a) const override { return band_.Rhs(a.layer)[band_.Position(Unknown(a))]; }
    // Overwrites the right side in place. From then on V() and the limit checks read solution
    // values, and an AddRhs would add to the solution.
    void SetSolution(const LayeredPieceKey& a, double x) override { band_.Rhs(a.layer)[band_.Position(Unknown(a))] = x; }
    int32_t ConstraintGroupCount() const override { return groups_.count; }
    int32_t ConstraintRowCount(int32_t g) const override { return groups_.items[g].rows.count; }
    int32_t CouplingCount(int32_t g) const override { return groups_.items[g].couplings.count; }
    InProcessConstraintRow& GetConstraintRow(int32_t g, int32_t r) const override { return *groups_.items[g].rows.items[r]; }
    void CouplingEntry(ConstraintCoupling& out, int32_t g, int32_t c) const override
    {
        out = groups_.items[g].couplings.items[c];
    }
    double ConstraintRowValue(int32_t g, int32_t r) const override { return GetConstraintRow(g, r).Value(); }
    void SetConstraintRowValue(int32_t g, int32_t r, double x) override { GetConstraintRow(g, r).SetValue(x); }
    int32_t LayerOf(const LayeredPieceKey& a) const override { return a.layer; }
    double ReferenceValue(const LayeredPieceKey&) const override { return 0.0; }
    bool IsFixed(const LayeredPieceKey&) const override { return false; }
    double FixedValue(const LayeredPieceKey&) const override { return 0.0; }

    // LevelLimits
    int32_t CountViolated() override;
    void ActivateViolated(LayeredPieceActiveSet& solver) override;
    // The bit is the surface, item / P, and the word is the coefficient, item % P. With P = 100,
    // item 205 is coefficient 5 of surface 2.
    void MarkFree(const int32_t& item) override { Mask(item) |= int32_t(1u << (item / P_)); }
    void MarkHeld(const int32_t& item) override { Mask(item) &= ~int32_t(1u << (item / P_)); }

    static PackageUnknown Unknown(const LayeredPieceKey& k) noexcept { return PackageUnknown{k.i, k.j, k.c, k.layer}; }
    void AddEntry(const LayeredPieceKey& a, const LayeredPieceKey& b, double x)
    {
        AddPackageMatrixEntry(band_, Unknown(a), Unknown(b), x);
    }
    // Accumulates, so each data point adds its share to the same right side.
    void AddRhs(const LayeredPieceKey& a, double x) { band_.Rhs(a.layer)[band_.Position(Unknown(a))] += x; }
    int32_t AddGroup()
    {
        KVS::Append(groups_, RowGroup{});
        return groups_.count - 1;
    }
    // The owner lets go of the row only after the append succeeded, so a failing append still
    // frees it. Rows are held by pointer, so the returned reference stays good while the group
    // grows.
    LevelRow& AddGroupRow(int32_t g, double value)
    {
        KVS::Owned<LevelRow> row = KVS::MakeOwned<LevelRow>();
        row->SetValue(value);
        KVS::Append(groups_.items[g].rows, row.get());
        return *row.release();
    }

    // The limits, from the gaps and the neighbours.
    void SetLimits(const SurfacePackageSpec& package, const PackageLevelSimilarity& similarity, PackageNeighbour next,
                   PackageNeighbour previous);
    // Two or more surfaces are enough, as each may be limited by the one below it. The unconform
    // flags are not looked at, so this can be true while no limit applies.
    bool HasLimits() const noexcept { return hasNext_ || hasPrev_ || e_ >= 2; }
    void Clamp() noexcept;
    // Narrows the solution to float and writes it to the caller's arrays, by the same p that the
    // constructor matched against the band's positions.
    void Store() const noexcept
    {
        for (int32_t k = 0; k < e_; ++k)
            for (int32_t p = 0; p < P_; ++p)
                coefficients_[k][p] = float(band_.Rhs(k)[p]);
    }

    double tolerance = 0.0;
    uint8_t clamp = 0;

private:
    // Upper is the bound from the next neighbour. Below is the bound from the surface underneath,
    // or from the previous neighbour for surface 0.
    enum class Limit { None, Upper, Below };

    // The one word that holds all surfaces' bits for the item's coefficient; the caller picks the
    // bit.
    int32_t& Mask(int32_t item)
    {
        if (item < 0 || item >= P_ * e_)
            throw KVS::ERange();
        return mask_[item % P_];
    }
    double V(int32_t k, int32_t p) const noexcept { return band_.Rhs(k)[p]; }
    // Every surface, not just the last, is held against the next neighbour, at a distance that
    // leaves room for the surfaces between them.
    bool UpperApplies(int32_t k) const noexcept { return hasNext_ && byNext_[k]; }
    bool BelowApplies(int32_t k) const noexcept
    {
        // A between limit needs the consent of both sides: surface k must conform to what is
        // before it and surface k - 1 to what is after it.
        return k == 0 ? hasPrev_ && byPrev_[0] : byPrev_[k] && byNext_[k - 1];
    }
    // Positive when the surface is too high. With N = 10, Y = 3 and a value of 8 the amount is 8 -
    // 10 + 3 = 1.
    double UpperAmount(int32_t k, int32_t p) const noexcept { return V(k, p) - N_[p] + Y_[k]; }
    // The lower limit of the first surface, the between limit of the others.
    double BelowAmount(int32_t k, int32_t p) const noexcept
    {
        // Positive when the surface is too low. For k > 0, with 5 below, gaps T = 1 and U = 2 and
        // a value of 7, the amount is 5 + 1 - (7 - 2) = 1.
        return k == 0 ? R_[p] + W_[0] - V(0, p) : V(k - 1, p) + T_[k - 1] - (V(k, p) - U_[k]);
    }
    // The larger applying violation of (k, p), upper first on a tie.
    double Violation(int32_t k, int32_t p, Limit& kind) const noexcept
    {
        // If no limit applies this stays minus infinity, so a comparison with the tolerance fails
        // without a special case.
        double d = -std::numeric_limits<double>::infinity();
        kind = Limit::None;
        if (UpperApplies(k)) {
            d = UpperAmount(k, p);
            kind = Limit::Upper;
        }
        if (BelowApplies(k)) {
            const double b = BelowAmount(k, p);
            if (b > d) {
                d = b;
                kind = Limit::Below;
            }
        }
        return d;
    }
    void Activate(LayeredPieceActiveSet& solver, int32_t k, int32_t p, Limit kind);

    const FaultSurface& s_;
    OwnedTable2D<NodeBlockRange> nodes_;
    // Owned here because band_ is given a pointer to this block; being declared first, it is also
    // destroyed after band_.
    KVS::OwnedBlock<CoefficientView<float>> views_;
    PackageBandMatrixT<3, float> band_;
    const int32_t e_;
    const int32_t P_;
    float* const* coefficients_;
    KVS::OwnedBlock<LayeredPieceKey> keyOf_{};
    KVS::OwnedBlock<int32_t> mask_{};
    KVS::OwnedRecordArray<RowGroup> groups_;
    // Per surface: T_ and U_ are the gaps after and before it, Y_ the whole distance kept to the
    // next neighbour, W_ the one kept to the previous. Per coefficient: N_ and R_ are those
    // neighbours' values with their offsets applied, filled only when the neighbour exists.
    KVS::OwnedBlock<double> T_{}, U_{}, Y_{}, W_{}, N_{}, R_{};
    KVS::OwnedBlock<uint8_t> byNext_{}, byPrev_{};
    bool hasNext_ = false, hasPrev_ = false;
    // A pass's excess per item (k P + p), NaN where the limit is held or
    // none is beyond the tolerance, and its kind.
    KVS::OwnedExactArray<double> excess_;
    KVS::OwnedExactArray<Limit> excessKind_;
};

void PackageLevelOperator::SetLimits(const SurfacePackageSpec& package, const PackageLevelSimilarity& similarity,
                                     PackageNeighbour next, PackageNeighbour previous)
{
    T_ = KVS::OwnedBlock<double>(e_);
    U_ = KVS::OwnedBlock<double>(e_);
    Y_ = KVS::OwnedBlock<double>(e_);
    W_ = KVS::OwnedBlock<double>(e_);
    byNext_ = KVS::OwnedBlock<uint8_t>(e_);
    byPrev_ = KVS::OwnedBlock<uint8_t>(e_);
    for (int32_t k = 0; k < e_; ++k) {
        const int32_t m = similarity.surfaceToMember[k];
        const PackageSurfaceSpec& S = package.members.items[m].Surface();
        T_[k] = PackageGapAfter(package, m);
        U_[k] = PackageGapBefore(package, m);
        // A non-zero unconform flag switches off the limits on that side of the surface.
        byNext_[k] = S.unconformNext == 0;
        byPrev_[k] = S.unconformPrev == 0;
    }
    // Sums the gaps through the surfaces in between. For T = {1, 2} and U = {3, 4}: Y = {1 + 4 +
    // 2, 2} = {7, 2} and W = {3, 3 + 1 + 4} = {3, 8}. The difference W[k] - W[k - 1] is the
    // between gap T[k - 1] + U[k], which Activate relies on.
    for (int32_t k = 0; k < e_; ++k) {
        double y = T_[k];
        for (int32_t j = k + 1; j < e_; ++j)
            y += U_[j] + T_[j];
        Y_[k] = y;
        double w = U_[0];
        for (int32_t j = 1; j <= k; ++j)
            w += T_[j - 1] + U_[j];
        W_[k] = w;
    }
    // Returns whether the neighbour exists, which becomes hasNext_ or hasPrev_. Its values are
    // read by this level's own index p, so it has to number its coefficients as this level does;
    // only the count is checked.
    auto bound = [&](PackageNeighbour n, double sign, KVS::OwnedBlock<double>& out) {
        if (!n.surface)
            return false;
        if (n.surface->values.count < P_ || (P_ > 0 && !n.surface->values.items))
            throw KVS::ERange();
        out = KVS::OwnedBlock<double>(P_);
        for (int32_t p = 0; p < P_; ++p)
            out[p] = double(n.surface->values.items[p]) + sign * double(n.offset);
        return true;
    };
    // The next neighbour's bound is lowered by its offset and the previous one's is raised, so a
    // positive offset narrows the room on either side.
    hasNext_ = bound(next, -1.0, N_);
    hasPrev_ = bound(previous, 1.0, R_);
}

// Counts free pairs (k, p) beyond the tolerance. A pair counts once even if both its limits are
// broken, and a held pair does not count at all.
int32_t PackageLevelOperator::CountViolated()
{
    int32_t n = 0;
    for (int32_t p = 0; p < P_; ++p)
        for (int32_t k = 0; k < e_; ++k) {
            if (!(mask_[p] & int32_t(1u << k)))
                continue;
            Limit kind;
            if (Violation(k, p, kind) > tolerance)
                ++n;
        }
    return n;
}

// Turns the broken limit into an equality row and hands it to the active-set loop under the item
// number k P + p, by which MarkHeld and MarkFree later find the bit.
void PackageLevelOperator::Activate(LayeredPieceActiveSet& solver, int32_t k, int32_t p, Limit kind)
{
    LevelRow row;
    LayeredPieceKey key = keyOf_[p];
    key.layer = k;
    if (kind == Limit::Upper) {
        // Holds the surface at N - Y, written with both sides negated: -x = Y - N. All three kinds
        // of row then have the form of a lower bound, row value at least the right side.
        row.Add(key, -1.0);
        row.SetValue(Y_[k] - N_[p]);
    } else if (k == 0) {
        row.Add(key, 1.0);
        row.SetValue(R_[p] + W_[0]);
    } else {
        row.Add(key, 1.0);
        LayeredPieceKey below = key;
        below.layer = k - 1;
        row.Add(below, -1.0);
        // The row is x(k) - x(k - 1) = T[k - 1] + U[k], taken as a difference of the summed gaps;
        // with W = {3, 8} it is 5.
        row.SetValue(W_[k] - W_[k - 1]);
    }
    LevelLimits::AddRow(solver, *this, row, k * P_ + p);
}

} // namespace

// Decides whether p is the one to activate among the coefficients that share a cut cell with it,
// so that close neighbours are not all held in one pass. The excess array belongs to a single
// surface and is indexed by coefficient; the NaN entries stand for no violation.
bool FirstLargestOfItsCutCells(const FaultSurface& s, int32_t row, int32_t col, int32_t p, const double* excess)
{
    FirstLargest first(excess[p]);
    ForEachCoefficientBeside(s, row, col, p, [&](int32_t q) {
        // The flag tells FirstLargest when the walk has come to p itself, which it needs to settle
        // equal values by order.
        first.See(excess[q], q == p);
        return first.Open();
    });
    return first.Won();
}

namespace {

void PackageLevelOperator::ActivateViolated(LayeredPieceActiveSet& solver)
{
    const CellWindow& w = s_.window;
    // Each free limit's excess is read once per pass (a neighbourhood looks
    // at a coefficient up to nine times): the larger of its two beyond the
    // tolerance, the upper one on a tie, or none (NaN). The solver leaves
    // the solution and the masks alone until the pass is over.
    KVS::Reset(excess_, P_ * e_);
    KVS::Reset(excessKind_, P_ * e_);
    for (int32_t k = 0; k < e_; ++k) {
        Heed(uint64_t(P_));
        const int32_t bit = int32_t(1u << k);
        for (int32_t q = 0; q < P_; ++q) {
            // Starting from the tolerance means that only a larger excess is recorded. With a
            // tolerance of 0.1, amounts of 0.3 and 0.3 keep the upper limit, and 0.05 and 0.08
            // leave NaN. The choice must stay the same as the one in Violation, since the second
            // loop uses both.
            double largest = tolerance;
            Limit kind = Limit::None;
            if (mask_[q] & bit) {
                if (UpperApplies(k)) {
                    const double d = UpperAmount(k, q);
                    if (d > largest) {
                        largest = d;
                        kind = Limit::Upper;
                    }
                }
                if (BelowApplies(k)) {
                    const double d = BelowAmount(k, q);
                    if (d > largest) {
                        largest = d;
                        kind = Limit::Below;
                    }
                }
            }
            excess_.items[k * P_ + q] = kind == Limit::None ? std::numeric_limits<double>::quiet_NaN() : largest;
            excessKind_.items[k * P_ + q] = kind;
        }
    }
    for (int32_t r = 0; r < nodes_.rowCount; ++r)
        for (int32_t c = 0; c < nodes_.colCount; ++c) {
            const int32_t row = w.lower.row + r, col = w.lower.col + c;
            const NodeBlockRange node = nodes_.rows[r][c];
            Heed(uint64_t((node.end - node.first) * e_));
            for (int32_t p = node.first; p < node.end; ++p)
                for (int32_t k = 0; k < e_; ++k) {
                    const int32_t bit = int32_t(1u << k);
                    if (!(mask_[p] & bit))
                        continue;
                    Limit kind;
                    // Written as a negated comparison so that a NaN violation is skipped too.
                    if (!(Violation(k, p, kind) > tolerance))
                        continue;
                    // The largest violation of surface k over the
                    // coefficients that share a cut cell with p.
                    Heed(27);
                    // The offset k P selects surface k's part of the table, so surfaces never
                    // compete with each other, only coefficients of the same surface.
                    if (FirstLargestOfItsCutCells(s_, row, col, p, excess_.items + k * P_))
                        Activate(solver, k, p, excessKind_.items[k * P_ + p]);
                }
        }
}

// Forces the applying limits onto the solution without regard to the tolerance or the masks.
// Surfaces go upwards because each between limit reads the already clamped value below it.
void PackageLevelOperator::Clamp() noexcept
{
    for (int32_t p = 0; p < P_; ++p)
        for (int32_t k = 0; k < e_; ++k) {
            double& v = band_.Rhs(k)[p];
            if (UpperApplies(k))
                v = std::min(v, N_[p] - Y_[k]);
            // Coming after the upper bound, the lower one wins if the two contradict: an upper
            // bound of 8 and a lower one of 9 give 9.
            if (BelowApplies(k))
                v = k == 0 ? std::max(v, R_[p] + W_[0]) : std::max(v, V(k - 1, p) + T_[k - 1] + U_[k]);
        }
}

// The cut-cell record's tables, checked before the assembly walks them.
KVS::OwnedBlock<CellPair> CutCellCells(const FaultSurface& s)
{
    if (s.cutCells.count < 0 || (s.cutCells.count > 0 && !s.cutCells.items))
        throw KVS::EInternal();
    // For each cut cell, the lattice cell it belongs to. Assemble needs this to find how far a
    // neighbouring cut cell is shifted.
    KVS::OwnedBlock<CellPair> cellOf(s.cutCells.count);
    const CellWindow& w = s.window;
    for (int32_t row = w.lower.row; row < w.upper.row; ++row)
        for (int32_t col = w.lower.col; col < w.upper.col; ++col) {
            const CutCellRange cuts = s.cells.rows[row - w.lower.row][col - w.lower.col];
            if (cuts.first < 0 || cuts.end > s.cutCells.count || cuts.first > cuts.end)
                throw KVS::EInternal();
            for (int32_t p = cuts.first; p < cuts.end; ++p) {
                cellOf[p] = CellPair{row, col};
                const CutCell& cut = s.cutCells.items[p];
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) {
                        const NodeRange n = s.nodes.rows[row - w.lower.row + a][col - w.lower.col + b];
                        // Each of the nine coefficients must be a copy of the node at its own
                        // place in the cell. KeyAt subtracts that node's first index, so a foreign
                        // coefficient would give a meaningless copy number.
                        if (cut.coef[a][b] < n.first || cut.coef[a][b] >= n.end)
                            throw KVS::EInternal();
                    }
                for (const CutCellNeighbour& nb : cut.neighbours)
                    if (nb.cutCell < 0 || nb.cutCell >= s.cutCells.count)
                        throw KVS::EInternal();
            }
        }
    return cellOf;
}

// Takes absolute window positions and does no range check; callers stay within the node table.
int32_t NodeFirst(const FaultSurface& s, int32_t row, int32_t col) noexcept
{
    return s.nodes.rows[row - s.window.lower.row][col - s.window.lower.col].first;
}

// The key's third part counts within the node: for copies 12 to 14, coefficient 13 becomes copy 1.
LayeredPieceKey KeyAt(const FaultSurface& s, int32_t row, int32_t col, int32_t coef, int32_t layer) noexcept
{
    return LayeredPieceKey{row, col, coef - NodeFirst(s, row, col), layer};
}

// The nine keys of a cell's cut cell (a plain cell: cut < 0), [a 3 + b].
void CellKeys(const FaultSurface& s, int32_t row, int32_t col, int32_t cut, int32_t layer, LayeredPieceKey out[9])
{
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            out[a * 3 + b] = cut < 0 ? LayeredPieceKey{row + a, col + b, 0, layer}
                                     : KeyAt(s, row + a, col + b, s.cutCells.items[cut].coef[a][b], layer);
}

// Adds weight times the 9 by 9 stencil between two sets of keys. Entry 14 lies at row 1, column 5,
// and so couples first[1] with second[5].
void AddStencil(PackageLevelOperator& op, const SmoothingStencil<3>& S, const LayeredPieceKey first[9],
                const LayeredPieceKey second[9], double weight)
{
    for (int e = 0; e < 81; ++e)
        op.AddEntry(first[e / 9], second[e % 9], weight * S.matrix[e]);
}

// Aborts by exception, so a stop during assembly unwinds past the solve and the storing of
// results.
void StopIfAsked(StageProgress& progress, double position)
{
    if (progress.IsDue() && progress.Report(position))
        throw GTSR::Exeptions::EAborted();
}

// Runs over ordered pairs of surfaces. The pair (a, a) adds the surface's own smoothing and the
// ties across faults, while (a, n) adds half of the similarity between two surfaces; the visit to
// (n, a) adds the other half.
void Assemble(PackageLevelOperator& op, const FaultSurface& s, const SmoothingStencil<3>& S,
              const PackageLevelSimilarity& sim, const KVS::Array<float>& faultWeights, const CellPair* cellOf,
              StageProgress& progress)
{
    const int32_t e = sim.surfaceCount;
    const CellWindow& w = s.window;
    for (int32_t a = 0; a < e; ++a)
        for (int32_t n = 0; n < e; ++n) {
            const double own = sim.weights[a * e + a];
            // Both directions are summed so that the matrix comes out symmetric. Weights 0.3 and
            // 0.2 give 0.5 on either visit, and the two visits together form 0.5 times the
            // stencil's quadratic form of the difference between the surfaces.
            const double sigma = double(sim.weights[a * e + n]) + double(sim.weights[n * e + a]);
            for (int32_t row = w.lower.row; row < w.upper.row; ++row) {
                // A large level takes a second or more to assemble before
                // its solve hears the progress item.
                StopIfAsked(progress, 0.0);
                for (int32_t col = w.lower.col; col < w.upper.col; ++col) {
                    const CutCellRange cuts = s.cells.rows[row - w.lower.row][col - w.lower.col];
                    const bool plain = cuts.first == cuts.end;
                    // One loop for both kinds of cell: a plain cell runs once with p = -1, which
                    // CellKeys reads as no cut cell, and a cut one runs over its range.
                    for (int32_t p = plain ? -1 : cuts.first; plain ? p < 0 : p < cuts.end; ++p) {
                        LayeredPieceKey ka[9], kn[9];
                        CellKeys(s, row, col, p, a, ka);
                        if (n != a) {
                            CellKeys(s, row, col, p, n, kn);
                            AddStencil(op, S, ka, ka, sigma);
                            AddStencil(op, S, ka, kn, -sigma);
                            continue;
                        }
                        AddStencil(op, S, ka, ka, own);
                        if (p < 0)
                            continue;
                        const CutCell& P = s.cutCells.items[p];
                        for (const CutCellNeighbour& nb : P.neighbours) {
                            // A neighbour whose fault number has no weight gets 0, so the two
                            // sides of that fault are not tied together.
                            const double fw = nb.fault >= 0 && nb.fault < faultWeights.count
                                                  ? double(faultWeights.items[nb.fault])
                                                  : 0.0;
                            const double weight = own * fw * fw;
                            const CutCell& Q = s.cutCells.items[nb.cutCell];
                            // The map below only works for the same cell or one of the eight
                            // around it, hence the check on the shift.
                            const int32_t dr = cellOf[nb.cutCell].row - row, dc = cellOf[nb.cutCell].col - col;
                            if (dr < -1 || dr > 1 || dc < -1 || dc > 1)
                                throw KVS::EInternal();
                            // Q's coefficients in P's stencil positions: a
                            // position outside Q's cell takes Q's nearest.
                            int rowMap[3], colMap[3];
                            for (int k = 0; k < 3; ++k) {
                                // For dr = 1 the map is {1, 1, 2}, for dr = -1 it is {0, 1, 1},
                                // and for dr = 0 it is {0, 1, 2}. Subtracting dr again always
                                // gives an index from 0 to 2 into Q.coef.
                                rowMap[k] = dr + std::clamp(k - dr, 0, 2);
                                colMap[k] = dc + std::clamp(k - dc, 0, 2);
                            }
                            LayeredPieceKey kq[9];
                            for (int i = 0; i < 3; ++i)
                                for (int j = 0; j < 3; ++j)
                                    kq[i * 3 + j] = KeyAt(s, row + rowMap[i], col + colMap[j],
                                                          Q.coef[rowMap[i] - dr][colMap[j] - dc], a);
                            // The four blocks together are the weighted quadratic form of the
                            // difference between P's and Q's coefficients. Dropping one would
                            // leave the matrix unsymmetric or pull the values towards zero.
                            AddStencil(op, S, ka, ka, weight);
                            AddStencil(op, S, ka, kq, -weight);
                            AddStencil(op, S, kq, ka, -weight);
                            AddStencil(op, S, kq, kq, weight);
                        }
                    }
                }
            }
        }
}

// Adds each data point as a weighted least-squares equation on the nine coefficients around it,
// and an exact point also as a constraint row.
void AddDataPoints(PackageLevelOperator& op, const FaultSurface& s, const SurfacePackageSpec& package,
                   const PackageLevelSimilarity& sim, double wp, StageProgress& progress)
{
    const GridMetric2D& metric = *s.metric;
    const CellWindow& w = s.window;
    for (int32_t k = 0; k < sim.surfaceCount; ++k) {
        const PackageSurfaceSpec& S = package.members.items[sim.surfaceToMember[k]].Surface();
        CheckArray(S.layers);
        for (const KVS::Array<DepthValuePoint>& layer : S.layers) {
            CheckArray(layer);
            int32_t group = -1, n = 0;
            for (const DepthValuePoint& q : layer) {
                // The mask lets the stop request be looked at once every 4096 points.
                if ((++n & 4095) == 0)
                    StopIfAsked(progress, 0.0);
                // On the window's edge within the rounding of the records'
                // floats counts as on it.
                double u, v;
                // Points outside the window are passed over and add neither an equation nor a
                // constraint.
                if (!metric.WorldToWindow(q.x, q.y, w.lower, w.upper, kEdgeSlack<float>, u, v))
                    continue;
                const KVG::IntPoint2 fine{int32_t(u * kFine), int32_t(v * kFine)};
                const CellPair cell = PointToCell(w, u, v);
                const CutCellRange cuts = s.cells.rows[cell.row - w.lower.row][cell.col - w.lower.col];
                int32_t cut = -1;
                // The copies of a node differ from one side of a fault to the other, so the cut
                // cell that holds the point has to be found. If several hold it, the first in
                // order is taken.
                for (int32_t p = cuts.first; p < cuts.end && cut < 0; ++p)
                    for (const RationalTriangle2& t : s.cutCells.items[p].triangles)
                        if (KVG::FineTriangleContainsPoint(t, fine)) {
                            cut = p;
                            break;
                        }
                // The pieces of a cut cell should cover it whole; a point that none of them holds
                // means the tables are inconsistent.
                if (cuts.first != cuts.end && cut < 0)
                    throw KVS::EInternal();
                LayeredPieceKey keys[9];
                CellKeys(s, cell.row, cell.col, cut, k, keys);
                double bu[3], bv[3], B[9];
                // u runs along columns and v along rows, so bu goes with b and bv with a, matching
                // the a 3 + b order of the keys.
                BSplineWeights::QuadValues(u - cell.col, bu);
                BSplineWeights::QuadValues(v - cell.row, bv);
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        B[a * 3 + b] = bv[a] * bu[b];
                const double aw = double(q.weight) * wp;
                // The weight enters squared, as the error is weighted before it is squared: a
                // point weight of 0.5 with a package weight of 4 gives 2, and so 4.
                const double omega = aw * aw;
                for (int i = 0; i < 9; ++i)
                    for (int j = 0; j < 9; ++j)
                        op.AddEntry(keys[i], keys[j], omega * B[i] * B[j]);
                for (int i = 0; i < 9; ++i)
                    op.AddRhs(keys[i], omega * double(q.value) * B[i]);
                if (q.exact) {
                    // The group is made at the first exact point of a layer, so layers without one
                    // leave no empty group behind.
                    if (group < 0)
                        group = op.AddGroup();
                    LevelRow& row = op.AddGroupRow(group, q.value);
                    for (int i = 0; i < 9; ++i)
                        row.Add(keys[i], B[i]);
                }
            }
        }
    }
}

} // namespace

// Room kept towards later members, made of the surface's offsetNext and the nested packages up to
// the next surface.
double PackageGapAfter(const SurfacePackageSpec& package, int32_t member)
{
    return Gap(package, member, 1, &PackageSurfaceSpec::offsetNext);
}

// The same towards earlier members, with offsetPrev. Going backwards, the walk stops at the
// surface before.
double PackageGapBefore(const SurfacePackageSpec& package, int32_t member)
{
    return Gap(package, member, -1, &PackageSurfaceSpec::offsetPrev);
}

static bool AllFinite(std::initializer_list<float> numbers)
{
    for (const float x : numbers)
        if (!std::isfinite(x))
            return false;
    return true;
}

// With nested set, the check descends into nested packages at every depth; otherwise it covers
// this level alone. Members of any other kind are passed over.
void CheckPackageData(const SurfacePackageSpec& package, bool nested)
{
    // The package's and its surfaces' weights, factors, tolerances and
    // offsets reach every coefficient of the level as a bad point would.
    if (!AllFinite({package.weights[0], package.weights[1], package.weights[2], package.weights[3],
                    package.curvatureScale, package.anisotropyU, package.anisotropyV, package.limitTolerance}))
        throw GTSR::Exeptions::EInvalidParam();
    CheckArray(package.members);
    for (const PackageMemberSpec& member : package.members) {
        if (member.kind == kPackageNested && nested)
            CheckPackageData(member.Nested(), true);
        if (member.kind != kPackageSurface)
            continue;
        const PackageSurfaceSpec& S = member.Surface();
        if (!AllFinite({S.similarityPrev, S.weight, S.similarityNext, S.offsetPrev, S.offsetNext}))
            throw GTSR::Exeptions::EInvalidParam();
        CheckArray(S.links);
        for (const PackageSimilarityLink& link : S.links)
            if (!std::isfinite(link.weight))
                throw GTSR::Exeptions::EInvalidParam();
        CheckArray(S.layers);
        for (const KVS::Array<DepthValuePoint>& layer : S.layers) {
            CheckArray(layer);
            for (const DepthValuePoint& q : layer)
                if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.value) ||
                    !std::isfinite(q.weight))
                    throw GTSR::Exeptions::EInvalidParam();
        }
    }
}

// Builds the e by e weights in which row s tells how strongly surface s is smoothed (the diagonal)
// and how strongly it is tied to each other surface.
PackageLevelSimilarity BuildPackageLevelSimilarity(const SurfacePackageSpec& package, const PackageLevelStack& stack)
{
    CheckArray(package.members);
    if (stack.count < 0 || (stack.count > 0 && !stack.levels))
        throw KVS::ERange();
    const int32_t m = package.members.count;
    PackageLevelSimilarity out;
    out.memberToSurface = KVS::OwnedBlock<int32_t>(m);
    int32_t e = 0;
    // Surfaces are numbered in member order; INT_MAX marks a member that is not a surface. Members
    // {surface, nested, surface} give {0, INT_MAX, 1}.
    for (int32_t k = 0; k < m; ++k)
        out.memberToSurface[k] = package.members.items[k].kind == kPackageSurface ? e++ : INT_MAX;
    out.surfaceCount = e;
    out.surfaceToMember = KVS::OwnedBlock<int32_t>(e);
    for (int32_t k = 0; k < m; ++k)
        if (out.memberToSurface[k] != INT_MAX)
            out.surfaceToMember[out.memberToSurface[k]] = k;
    // The matrix is indexed with 32-bit numbers here and in Assemble, so e squared has to fit.
    if (int64_t(e) * e > INT_MAX)
        throw KVS::EOverflow();
    out.weights = KVS::OwnedBlock<float>(e * e);
    std::fill(out.weights.Get(), out.weights.Get() + int64_t(e) * e, 0.0f);
    for (int32_t s = 0; s < e; ++s) {
        const PackageSurfaceSpec& S = package.members.items[out.surfaceToMember[s]].Surface();
        float* row = out.weights.Get() + int64_t(s) * e;
        row[s] = S.weight;
        // At either end of the stack there is no neighbour to be similar to, so the weight goes to
        // the surface's own smoothing. With e = 3, weight 1, previous 0.2 and next 0.3, row 0
        // becomes {1.2, 0.3, 0}.
        if (s == 0)
            row[s] += S.similarityPrev;
        else
            row[s - 1] = S.similarityPrev;
        if (s < e - 1)
            row[s + 1] = S.similarityNext;
        else
            row[s] += S.similarityNext;
    }
    // Links are added on top of the neighbour weights, which the loop above assigns rather than
    // adds; links taken first would be lost.
    for (int32_t s = 0; s < e; ++s) {
        const PackageSurfaceSpec& S = package.members.items[out.surfaceToMember[s]].Surface();
        CheckArray(S.links);
        for (const PackageSimilarityLink& link : S.links) {
            if (link.level == 0) {
                if (link.member < 0 || link.member >= m || out.memberToSurface[link.member] == INT_MAX)
                    throw GTSR::Exeptions::EInvalidParam();
                out.weights[int64_t(s) * e + out.memberToSurface[link.member]] += link.weight;
                continue;
            }
            // Level 0 means this package. A link to a further level is only checked for naming a
            // surface there, and adds nothing to this level's matrix.
            if (link.level < 0 || link.level >= stack.count)
                throw GTSR::Exeptions::EInvalidParam();
            const KVS::Array<PackageMemberResult>& outer = stack.levels[link.level];
            CheckArray(outer);
            if (link.member < 0 || link.member >= outer.count || outer.items[link.member].kind != kPackageSurface)
                throw GTSR::Exeptions::EInvalidParam();
        }
    }
    return out;
}

// The package must be the one the similarity was built from, as its members are looked up through
// surfaceToMember. Results go to coefficients[k], each with room for level.coefficientCount
// floats.
void SolveSurfacePackageLevel(const FaultSurface& level, const PackageLevelSimilarity& similarity,
                              float* const* coefficients, const KVS::Array<float>& faultWeights,
                              const SurfacePackageSpec& package, PackageNeighbour next, PackageNeighbour previous,
                              StageProgress& progress)
{
    CheckArray(faultWeights);
    CheckArray(package.members);
    const int32_t e = similarity.surfaceCount;
    if (e < 0 || (e > 0 && !coefficients))
        throw KVS::ERange();
    if (!level.metric)
        throw KVS::EInvalidPtr();
    if (level.coefficientCount < 0)
        throw KVS::ERange();
    for (int32_t k = 0; k < e; ++k) {
        const int32_t m = similarity.surfaceToMember[k];
        if (m < 0 || m >= package.members.count)
            throw KVS::ERange();
        (void)package.members.items[m].Surface();
    }
    // Only this level's numbers are checked, not those of nested packages.
    CheckPackageData(package, false);

    float w[3] = {package.weights[0], package.weights[1], package.weights[2]};
    // The third weight becomes 4 only when it is 0 and the second is 1; any other combination is
    // used as given.
    if (!(w[2] != 0.0f) && !(w[1] != 1.0f))
        w[2] = 4.0f;
    SmoothingStencil<3> S;
    CellSmoothingStencil<3, float>(S, w, 1.0f, 0.0f, 1.0f, package.curvatureScale, level.metric->toGrid[0],
                                   level.metric->toGrid[1], package.anisotropyU, package.anisotropyV);
    // Comes after the checks, so bad input is refused even for a level without surfaces.
    if (e == 0)
        return;

    KVS::OwnedBlock<CoefficientView<float>> views;
    Views(e, level.coefficientCount, coefficients, views);
    PackageLevelOperator op(level, e, coefficients, std::move(views));
    op.SetLimits(package, similarity, next, previous);
    op.tolerance = package.limitTolerance;
    op.clamp = package.clampToLimits;
    // Has to run before Assemble, which follows the cut cells' coefficient and neighbour indices
    // without checking them again.
    const KVS::OwnedBlock<CellPair> cellOf = CutCellCells(level);
    Assemble(op, level, S, similarity, faultWeights, cellOf.Get(), progress);
    AddDataPoints(op, level, package, similarity, double(package.weights[3]), progress);
    StopIfAsked(progress, 0.0);

    InProcessTreeSolver solver(package.useAvx != 0);
    if (op.HasLimits()) {
        LayeredPieceActiveSet& active = solver.LayeredPieceActiveSetInterface();
        // First a solve without any limit held, then passes that hold the broken ones; each half
        // of the progress range covers one of the two.
        active.Solve(op, progress, 0.0, 0.5);
        // The operator goes in twice by purpose: as the system to solve and as the target of the
        // rows that the passes activate.
        op.Iterate(active, op, true, op.tolerance, progress, 0.5, 1.0, kDefaultLimitPassLimit,
                   LimitPassReport::BeforeEachPass);
        // Clamping comes last and nothing is solved again, so it can move the surface off an exact
        // point in order to keep a limit.
        if (op.clamp)
            op.Clamp();
    } else {
        solver.LayeredPieceSolve().SolveOnce(op, progress, 0.0, 1.0);
    }
    op.Store();
}

} // namespace InProcess
