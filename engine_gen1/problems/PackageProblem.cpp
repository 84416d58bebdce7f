/*
 * Numbers the unknowns of a package level, stores its normal equations and answers the solver's
 * reads from them. The constructor checks the setup, lays out the band blocks and derives the
 * bounds; Add and AddRightHandSide then accumulate terms, while pinch-outs change labels that
 * decide which unknown stands for which. The right-hand side and the solution share one array, so
 * terms belong in before the solver writes its result. Constraint rows are reduced to the window
 * when built, reading the layers' known coefficients at that moment.
 */
#include "engine_gen1/problems/PackageProblem.h"

#include <array>
#include <cmath>
#include <cstring>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/problems/LimitFixing.h"

namespace TSRO {

namespace {

// Row-major number of a near offset, 0 to 24: (0, 0) gives 12 and (-1, 2) gives 5 * 1 + 4 = 9.
// Offsets beyond two would alias other blocks, so callers test Near first.
constexpr int32_t BlockIndex(int32_t di, int32_t dj) noexcept { return 5 * (di + 2) + (dj + 2); }

constexpr bool Near(int32_t di, int32_t dj) noexcept { return di >= -2 && di <= 2 && dj >= -2 && dj <= 2; }
constexpr bool WithinThree(int32_t di, int32_t dj) noexcept { return di >= -3 && di <= 3 && dj >= -3 && dj <= 3; }

// The 24 offsets three rows or columns away, numbered row-major over the
// 7 x 7 square of offsets; -1 for the 25 near ones.
constexpr auto kFarIndex = [] {
    // Built at compile time. The first far offset (-3, -3) gets 0, row -3 takes 0 to 6, the rows
    // between add two each, so (0, 3) gets 12 and (3, 3) gets 23.
    std::array<int8_t, 49> t{};
    int8_t n = 0;
    for (int32_t k = 0; k < 49; ++k)
        t[size_t(k)] = Near(k / 7 - 3, k % 7 - 3) ? int8_t(-1) : n++;
    return t;
}();
constexpr int32_t kFarOffsets = 24;
// The offset must lie within three in both directions, or the table is read out of range; a near
// offset gives -1, which is no valid block number.
constexpr int32_t FarIndex(int32_t di, int32_t dj) noexcept { return kFarIndex[size_t((di + 3) * 7 + (dj + 3))]; }

// False for INT_MIN and INT_MAX, so it separates the labels of free or merged unknowns from those
// glued to a surface.
bool IsLayer(int32_t label, int32_t M) noexcept { return label >= 0 && label < M; }

} // namespace

// ---------------------------------------------------------------------------
// Rows

TsroPointRow::TsroPointRow(const PackageProblem& problem, CellPair cell, const int32_t ks[9],
                           const double weights[9], int32_t layer, double value)
    : cell_(cell), layer_(layer), value_(value)
{
    // The node table reaches two rows and columns beyond the cell window, so a cell inside that
    // window has its whole 3 x 3 stencil in the table and Known can be read for it.
    if (layer < 0 || layer >= problem.LayerCount() || cell.row < problem.CellLow().row ||
        cell.col < problem.CellLow().col || cell.row >= problem.CellHigh().row || cell.col >= problem.CellHigh().col)
        throw KVS::ERange();
    for (int32_t k = 0; k < 9; ++k) {
        if (ks[k] < 0 || ks[k] >= problem.TableNodeCount(cell.row + k / 3, cell.col + k % 3))
            throw KVS::ERange();
        ks_[k] = ks[k];
        weights_[k] = weights[k];
        const int32_t i = cell.row + k / 3, j = cell.col + k % 3;
        // A term on a known node is a constant: with value 100, weight 0.25 and known coefficient
        // 40 the row becomes value 90 with weight 0. The zero weight then keeps the term out of
        // TouchesWindow and AppendEntries.
        if (!problem.InWindow(i, j)) {
            value_ -= weights_[k] * problem.Known(layer, i, j, ks[k]);
            weights_[k] = 0.0;
        }
    }
}

// low and high bound a half-open node range chosen by the caller, which may be smaller than the
// solve window. Terms with zero weight don't count, so a row folded away completely touches
// nothing.
bool TsroPointRow::TouchesWindow(CellPair low, CellPair high) const
{
    for (int32_t k = 0; k < 9; ++k) {
        const int32_t i = cell_.row + k / 3, j = cell_.col + k % 3;
        if (weights_[k] != 0.0 && i >= low.row && i < high.row && j >= low.col && j < high.col)
            return true;
    }
    return false;
}

// Uses the same test as TouchesWindow, so entries are appended exactly when that returns true for
// the same range.
void TsroPointRow::AppendEntries(KVS::DynArray<LayerSheetEntry>& list, CellPair low, CellPair high) const
{
    for (int32_t k = 0; k < 9; ++k) {
        const int32_t i = cell_.row + k / 3, j = cell_.col + k % 3;
        if (weights_[k] != 0.0 && i >= low.row && i < high.row && j >= low.col && j < high.col)
            KVS::Append(list, LayerSheetEntry{i, j, ks_[k], layer_, weights_[k]});
    }
}

namespace {

bool RefIn(const LayerSheetRef& u, CellPair low, CellPair high) noexcept
{
    return u.i >= low.row && u.i < high.row && u.j >= low.col && u.j < high.col;
}

// Moves the term of an unknown outside the window to the value.
double Fold(const PackageProblem& problem, const LayerSheetRef& u, double weight, double& value)
{
    // The reference is checked against the whole table, not the window, because the known
    // coefficient of an outside node is read below. A node outside the table has count 0, so any
    // index there is refused.
    if (u.layer < 0 || u.layer >= problem.LayerCount() || u.index < 0 ||
        u.index >= problem.TableNodeCount(u.i, u.j))
        throw KVS::ERange();
    if (problem.InWindow(u.i, u.j))
        return weight;
    // The caller stores the returned 0 as the weight, so the term is counted once, in the value.
    value -= weight * problem.Known(u.layer, u.i, u.j, u.index);
    return 0.0;
}

} // namespace

TsroBoundRow::TsroBoundRow(const PackageProblem& problem, const LayerSheetRef& u, double weight, double value)
    : u_(u), value_(value)
{
    // Fold adjusts value_ in place, so value_ must already hold the given value; the initializer
    // list sees to that.
    weight_ = Fold(problem, u, weight, value_);
}

bool TsroBoundRow::TouchesWindow(CellPair low, CellPair high) const { return weight_ != 0.0 && RefIn(u_, low, high); }

void TsroBoundRow::AppendEntries(KVS::DynArray<LayerSheetEntry>& list, CellPair low, CellPair high) const
{
    if (TouchesWindow(low, high))
        KVS::Append(list, LayerSheetEntry{u_.i, u_.j, u_.index, u_.layer, weight_});
}

TsroGapRow::TsroGapRow(const PackageProblem& problem, const LayerSheetRef& a, double wa, const LayerSheetRef& b,
                       double wb, double value)
    : a_(a), b_(b), value_(value)
{
    // Both folds work on the same value_. With a outside the window and b inside, the row turns
    // into a bound on b alone; with both outside, no entry is left.
    wa_ = Fold(problem, a, wa, value_);
    wb_ = Fold(problem, b, wb, value_);
}

bool TsroGapRow::TouchesWindow(CellPair low, CellPair high) const
{
    // One end in the range is enough; AppendEntries then adds just the ends that lie in it.
    return (wa_ != 0.0 && RefIn(a_, low, high)) || (wb_ != 0.0 && RefIn(b_, low, high));
}

void TsroGapRow::AppendEntries(KVS::DynArray<LayerSheetEntry>& list, CellPair low, CellPair high) const
{
    if (wa_ != 0.0 && RefIn(a_, low, high))
        KVS::Append(list, LayerSheetEntry{a_.i, a_.j, a_.index, a_.layer, wa_});
    if (wb_ != 0.0 && RefIn(b_, low, high))
        KVS::Append(list, LayerSheetEntry{b_.i, b_.j, b_.index, b_.layer, wb_});
}

// ---------------------------------------------------------------------------
// Construction

PackageProblem::PackageProblem(const PackageProblemSetup& setup)
    : limits(*this), releaseThreshold(setup.releaseThreshold), enforceGaps(setup.enforceGaps),
      base_(*setup.base)
{
    // The layer count is checked before anything is sized by it.
    if (setup.layerCount > kPackageLayerLimit)
        throw SOLV::EPackLimOverflow();
    const int32_t M = setup.layerCount;
    if (M < 1 || !setup.layers || !setup.nextConformable || !setup.previousConformable || !setup.gapNext ||
        !setup.gapPrevious || !base_.pieces || setup.reach < 2 || setup.reach > 3)
        throw KVS::ERange();
    // The gaps are summed into the distances below, so one bad gap would spread to other layers'
    // limits.
    for (int32_t m = 0; m < M; ++m)
        if (!std::isfinite(setup.gapNext[m]) || !std::isfinite(setup.gapPrevious[m]))
            throw SOLV::EInvalidParam();
    if (!std::isfinite(setup.lowerGap) || !std::isfinite(setup.upperGap))
        throw SOLV::EInvalidParam();
    M_ = M;
    reach_ = setup.reach;
    cellLow_ = base_.cellLow;
    cellHigh_ = base_.cellHigh;
    nodeLow_ = setup.nodeLow;
    nodeHigh_ = setup.nodeHigh;
    const CellPair tableHigh = base_.NodeHigh();
    // An empty window (low equal to high) passes and gives a problem with no unknowns. The upper
    // limit is that of the node table, which may exceed the cell window.
    if (nodeLow_.row < cellLow_.row || nodeLow_.col < cellLow_.col || nodeHigh_.row > tableHigh.row ||
        nodeHigh_.col > tableHigh.col || nodeLow_.row > nodeHigh_.row || nodeLow_.col > nodeHigh_.col)
        throw KVS::ERange();
    nodeRows_ = nodeHigh_.row - nodeLow_.row;
    nodeCols_ = nodeHigh_.col - nodeLow_.col;
    const int32_t coefficientCount = base_.CoefficientCount();
    for (int32_t m = 0; m < M; ++m)
        if (!setup.layers[m])
            throw KVS::ERange();
    // The pointers are copied, not the coefficients: Known reads the caller's arrays at the time
    // of the call.
    KVS::AssignCopy(layers_, M, setup.layers);

    int32_t nodes;
    // nodeStart_ needs one element more than there are nodes, so a count of INT32_MAX is refused
    // as well.
    if (KVS::MulInt32Checked(&nodes, nodeRows_, nodeCols_) || nodes == INT32_MAX)
        throw KVS::EOverflow();
    KVS::AssignRepeated(nodeStart_, nodes + 1, 0);
    int32_t total = 0;
    for (int32_t i = nodeLow_.row; i < nodeHigh_.row; ++i)
        for (int32_t j = nodeLow_.col; j < nodeHigh_.col; ++j) {
            const int32_t n = (i - nodeLow_.row) * nodeCols_ + (j - nodeLow_.col);
            // Running sum over the window nodes, row by row: nodes with 1, 2 and 1 indices start
            // at 0, 1 and 3, and the closing element holds the total 4.
            nodeStart_.items[n] = total;
            if (KVS::AddInt32Checked(&total, total, NodeCount(i, j)))
                throw KVS::EOverflow();
        }
    nodeStart_.items[nodes] = total;
    N_ = total;
    int32_t items;
    // Limit items and the per-layer arrays are numbered m N + u in 32 bits, so M times N has to
    // fit.
    if (KVS::MulInt32Checked(&items, M, N_))
        throw KVS::EOverflow();

    // Block offsets: 25 offsets x M x M layer pairs x window nodes.
    int64_t slots;
    // The product is formed in 64 bits; the array's count is 32-bit, hence the second test.
    if (KVS::MulInt64Checked(&slots, int64_t(25) * M * M, nodes) || slots > INT32_MAX)
        throw KVS::EOverflow();
    KVS::AssignRepeated(blockAt_, int32_t(slots), int64_t(-1));
    int64_t pool = 0;
    for (int32_t di = -2; di <= 2; ++di)
        for (int32_t dj = -2; dj <= 2; ++dj) {
            const int32_t b = BlockIndex(di, dj);
            for (int32_t m1 = 0; m1 < M; ++m1)
                for (int32_t m2 = 0; m2 < M; ++m2)
                    for (int32_t i = nodeLow_.row; i < nodeHigh_.row; ++i)
                        for (int32_t j = nodeLow_.col; j < nodeHigh_.col; ++j) {
                            // The slot stays -1 and takes no pool space, which is how Entry knows
                            // that the partner is not solved for.
                            if (!InWindow(i + di, j + dj))
                                continue;
                            const int32_t n = (i - nodeLow_.row) * nodeCols_ + (j - nodeLow_.col);
                            // The slot order (offset, first layer, second layer, node) must match
                            // the lookup in Entry.
                            blockAt_.items[((int64_t(b) * M + m1) * M + m2) * nodes + n] = pool;
                            // A block is dense, with a row per index of the node and a column per
                            // index of its partner. A node with 2 indices and a partner with 3
                            // take 6 doubles.
                            pool += int64_t(NodeCount(i, j)) * NodeCount(i + di, j + dj);
                        }
        }
    // Far blocks couple a layer with itself alone, so they need M slots per offset and node
    // instead of M x M. They follow the near blocks in the same pool.
    if (reach_ == 3) {
        if (KVS::MulInt64Checked(&slots, int64_t(kFarOffsets) * M, nodes) || slots > INT32_MAX)
            throw KVS::EOverflow();
        KVS::AssignRepeated(farAt_, int32_t(slots), int64_t(-1));
        for (int32_t di = -3; di <= 3; ++di)
            for (int32_t dj = -3; dj <= 3; ++dj) {
                if (Near(di, dj))
                    continue;
                for (int32_t m = 0; m < M; ++m)
                    for (int32_t i = nodeLow_.row; i < nodeHigh_.row; ++i)
                        for (int32_t j = nodeLow_.col; j < nodeHigh_.col; ++j) {
                            if (!InWindow(i + di, j + dj))
                                continue;
                            const int32_t n = (i - nodeLow_.row) * nodeCols_ + (j - nodeLow_.col);
                            farAt_.items[(int64_t(FarIndex(di, dj)) * M + m) * nodes + n] = pool;
                            pool += int64_t(NodeCount(i, j)) * NodeCount(i + di, j + dj);
                        }
            }
    }
    // Offsets are summed in 64 bits and tested before the narrowing to the pool's 32-bit size.
    if (pool > INT32_MAX)
        throw KVS::EOverflow();
    pool_ = KVS::OwnedBlock<double>(int32_t(pool));
    // Add accumulates with +=, so the blocks must start at zero.
    if (pool > 0)
        std::memset(pool_.Get(), 0, size_t(pool) * sizeof(double));
    KVS::AssignRepeated(rhs_, items, 0.0);
    // At the start each unknown stands for itself; pinch-outs later replace these labels.
    KVS::AssignFilled(labels_, items, [&](int32_t* l, int32_t) {
        for (int32_t m = 0; m < M; ++m)
            for (int32_t u = 0; u < N_; ++u)
                l[size_t(m) * N_ + u] = m;
    });

    KVS::AssignFilled(gapNext, M, [&](double* g, int32_t) {
        for (int32_t m = 0; m < M; ++m)
            g[m] = setup.gapNext[m];
    });
    KVS::AssignFilled(gapPrevious, M, [&](double* g, int32_t) {
        for (int32_t m = 0; m < M; ++m)
            g[m] = setup.gapPrevious[m];
    });
    KVS::AssignRepeated(distanceBelow, M, 0.0);
    KVS::AssignRepeated(distanceAbove, M, 0.0);
    // Each distance sums the gaps from a layer to the bound on its side. With gapNext {2, 3} and
    // gapPrevious {1, 4}, distanceBelow becomes {2 + 4 + 3, 3} = {9, 3} and distanceAbove {1, 2 +
    // 4 + 1} = {1, 7}. Below is filled from the last layer upward and above from the first
    // downward, because each step uses its neighbour's finished sum.
    distanceBelow.items[M - 1] = gapNext.items[M - 1];
    for (int32_t m = M - 2; m >= 0; --m)
        distanceBelow.items[m] = gapNext.items[m] + gapPrevious.items[m + 1] + distanceBelow.items[m + 1];
    distanceAbove.items[0] = gapPrevious.items[0];
    for (int32_t m = 1; m < M; ++m)
        distanceAbove.items[m] = gapNext.items[m - 1] + gapPrevious.items[m] + distanceAbove.items[m - 1];

    // Without a surface the array stays empty, and HasLowerBound and HasUpperBound read that as no
    // bound. Otherwise the surface's coefficients are rearranged into the window's numbering, with
    // the signed gap added.
    const auto bound = [&](const TsroSurfaceField* s, double gap, KVS::OwnedExactArray<double>& out) {
        if (!s)
            return;
        // The surface is read through the package's own coefficient ids, so it must have the same
        // pieces and the same number of coefficients.
        if (s->pieces != base_.pieces || s->coefficients.count != coefficientCount)
            throw TSRO::GRID::EIncompatible();
        KVS::AssignRepeated(out, N_, 0.0);
        for (int32_t i = nodeLow_.row; i < nodeHigh_.row; ++i)
            for (int32_t j = nodeLow_.col; j < nodeHigh_.col; ++j) {
                const int32_t start = NodeStart(i, j);
                for (int32_t k = 0; k < NodeCount(i, j); ++k)
                    out.items[start + k] = double(s->coefficients.items[CoefficientId(i, j, k)]) + gap;
            }
    };
    // Depths grow downward, so the lower bound moves up and the upper one down: a lower surface at
    // 100 with gap 5 gives 95, an upper one at 50 with gap 5 gives 55.
    bound(setup.lowerSurface, -double(setup.lowerGap), lowerBound_);
    bound(setup.upperSurface, double(setup.upperGap), upperBound_);

    KVS::AssignCopy(nextConformable, M, setup.nextConformable);
    KVS::AssignCopy(previousConformable, M, setup.previousConformable);
    // Three layers give 7. The shift is unsigned because 31 layers give 2^31 - 1, the largest
    // int32, and the intermediate 2^31 would not fit a signed one.
    const int32_t allLayers = int32_t((uint32_t(1) << M) - 1u);
    KVS::AssignRepeated(activeMask, N_, allLayers);

    // Where the two bounds leave the package no room for its gaps, its
    // layers are not solved for but fixed between the bounds, each at its
    // share of the room; no limit is then checked there. The limit loop
    // cannot meet both bounds at such a place: it would hold the layers on
    // one side and leave them across the surface on the other.
    if (HasLowerBound() && HasUpperBound()) {
        for (int32_t u = 0; u < N_; ++u) {
            // Layer 0's two distances together span the package: distanceAbove[0] is the gap to
            // the upper bound and distanceBelow[0] includes the gaps between the layers.
            if (!LimitsLeaveNoRoom(lowerBound_.items[u], upperBound_.items[u], distanceBelow.items[0],
                                   distanceAbove.items[0]))
                continue;
            // Allocated at the first such unknown, so an empty array means none is squeezed;
            // Squeezed tests the count before reading.
            if (squeezed_.count == 0)
                KVS::AssignRepeated(squeezed_, N_, uint8_t(0));
            squeezed_.items[u] = 1;
            activeMask.items[u] = 0;
        }
    }
}

PackageProblem::~PackageProblem() = default;

// ---------------------------------------------------------------------------
// The kind-3 problem

void PackageProblem::CheckRef(const LayerSheetRef& a) const
{
    if (!InWindow(a.i, a.j) || a.layer < 0 || a.layer >= M_ || a.index < 0 || a.index >= NodeCount(a.i, a.j))
        throw KVS::ERange();
}

int32_t PackageProblem::Unknown(const LayerSheetRef& a) const
{
    CheckRef(a);
    // The number does not depend on the layer; per-layer arrays add m N to it. MergePinchOut
    // relies on this when it asks with layer 0 for all layers.
    return NodeStart(a.i, a.j) + a.index;
}

int32_t PackageProblem::UnknownCount(CellPair node) const
{
    if (!InWindow(node.row, node.col))
        throw KVS::ERange();
    return NodeCount(node.row, node.col);
}

// Returns the place of the coupling stored under a with partner b, or null when b lies outside the
// window or the band has no such block, as for different layers three nodes apart. It does not
// check a, which must already be a valid window unknown.
double* PackageProblem::Entry(const LayerSheetRef& a, const LayerSheetRef& b) const noexcept
{
    const int32_t di = b.i - a.i, dj = b.j - a.j;
    const int32_t n = (a.i - nodeLow_.row) * nodeCols_ + (a.j - nodeLow_.col);
    const int64_t nodes = int64_t(nodeRows_) * nodeCols_;
    int64_t at = -1;
    if (Near(di, dj))
        at = blockAt_.items[((int64_t(BlockIndex(di, dj)) * M_ + a.layer) * M_ + b.layer) * nodes + n];
    else if (farAt_.count > 0 && a.layer == b.layer && WithinThree(di, dj))
        at = farAt_.items[(int64_t(FarIndex(di, dj)) * M_ + a.layer) * nodes + n];
    if (at < 0)
        return nullptr;
    // Row a.index, column b.index; the row length is the partner's index count, as in the
    // constructor's layout.
    return pool_.Get() + at + int64_t(a.index) * NodeCount(b.i, b.j) + b.index;
}

double PackageProblem::MatrixEntry(const LayerSheetRef& u, const LayerSheetRef& v) const
{
    const int32_t di = v.i - u.i, dj = v.j - u.j;
    // Unknowns beyond the reach don't couple, so 0 is returned before the references are checked.
    if (!InReach(di, dj))
        return 0.0;
    CheckRef(u);
    CheckRef(v);
    // One stored order answers both: the entry kept at the later node.
    const bool vAfter = int64_t(di) * nodeCols_ + dj > 0;
    const double* e = vAfter ? Entry(v, u) : Entry(u, v);
    return e ? *e : 0.0;
}

// Reads the array that SetSolution overwrites: once a solution is stored for an unknown, its
// right-hand side is gone.
double PackageProblem::RightHandSide(const LayerSheetRef& a) const { return Solution(a.layer, Unknown(a)); }

void PackageProblem::SetSolution(const LayerSheetRef& a, double value) { Solution(a.layer, Unknown(a)) = value; }

void PackageProblem::Add(const LayerSheetRef& first, const LayerSheetRef& second, double x)
{
    const int32_t di = second.i - first.i, dj = second.j - first.j;
    // Checked even when first lies outside the window, so a coupling too wide for the band is
    // refused wherever it occurs.
    if (!InReach(di, dj) || (!Near(di, dj) && first.layer != second.layer))
        throw KVS::ERange();
    // A known node has no equation of its own; its effect on window unknowns enters when they are
    // passed as first.
    if (!InWindow(first.i, first.j))
        return;
    CheckRef(first);
    const CellPair tableHigh = base_.NodeHigh();
    // second may lie outside the window but must be in the node table, since its known coefficient
    // may be read.
    if (second.layer < 0 || second.layer >= M_ || second.i < cellLow_.row || second.j < cellLow_.col ||
        second.i >= tableHigh.row || second.j >= tableHigh.col || second.index < 0 ||
        second.index >= NodeCount(second.i, second.j))
        throw KVS::ERange();
    // An infinite or NaN term would turn the solution into NaN.
    if (!std::isfinite(x))
        throw SOLV::ECalcImpossible();
    // Stores just the order given, so the caller adds the swapped pair too. For a known partner
    // the term moves to the right-hand side: x = 2 with a known value of 30 takes 60 off.
    if (InWindow(second.i, second.j)) {
        double* const e = Entry(first, second);
        if (!e)
            throw KVS::ERange();
        *e += x;
    } else
        Solution(first.layer, Unknown(first)) -= x * Known(second.layer, second.i, second.j, second.index);
}

// A term that is not finite is refused as the matrix's are: dropped, it
// would leave the matrix terms of its point in the system and pull the
// surface towards 0 there. The point layers leave out a point whose value or
// weight is not finite whole, before any of its terms.
void PackageProblem::AddRightHandSide(const LayerSheetRef& u, double x)
{
    if (!InWindow(u.i, u.j))
        return;
    if (!std::isfinite(x))
        throw SOLV::ECalcImpossible();
    Solution(u.layer, Unknown(u)) += x;
}

int32_t PackageProblem::UnknownLayer(const LayerSheetRef& a) const
{
    // An unknown glued to a surface has no representing layer, so its own layer is returned;
    // IsFixed tells that case apart.
    const int32_t l = Label(a.layer, Unknown(a));
    return IsLayer(l, M_) ? l : a.layer;
}

double PackageProblem::LayerOffset(const LayerSheetRef& a) const
{
    const int32_t l = Label(a.layer, Unknown(a));
    // How much deeper the layer lies than the one standing for it when all gaps between them hold
    // exactly. With distanceAbove {1, 7}, layer 1 glued to layer 0 has offset 6.
    return IsLayer(l, M_) ? distanceAbove.items[a.layer] - distanceAbove.items[l] : 0.0;
}

bool PackageProblem::IsFixed(const LayerSheetRef& a) const
{
    const int32_t u = Unknown(a);
    // Squeezing goes before the labels, here and in FixedValue, so pinch-outs have no influence on
    // such an unknown.
    if (Squeezed(u))
        return true;
    const int32_t l = Label(a.layer, u);
    return l == INT_MIN || l == INT_MAX;
}

double PackageProblem::FixedValue(const LayerSheetRef& a) const
{
    const int32_t u = Unknown(a);
    const int32_t m = a.layer;
    if (Squeezed(u))
        return FixedLimitValue(lowerBound_.items[u], upperBound_.items[u], distanceBelow.items[m],
                               distanceAbove.items[m]);
    // A glued layer sits at its distance from the bound: with distanceAbove 7 an upper bound of 55
    // gives 62, and with distanceBelow 9 a lower bound of 95 gives 86. A free layer, or one glued
    // towards a side that has no bound, gets 0.
    const int32_t l = Label(m, u);
    if (l == INT_MIN && HasUpperBound())
        return upperBound_.items[u] + distanceAbove.items[m];
    if (l == INT_MAX && HasLowerBound())
        return lowerBound_.items[u] - distanceBelow.items[m];
    return 0.0;
}

// ---------------------------------------------------------------------------
// Groups

int32_t PackageProblem::NewGroup() { return KVS::Append(groups_, RowGroup{}); }

int32_t PackageProblem::AddGroupRow(int32_t g, KVS::Owned<LsqConstraintRow> row)
{
    if (g < 0 || g >= groups_.count)
        throw KVS::ERange();
    // The pointer is appended before ownership is released, so if Append throws, the parameter
    // still deletes the row.
    const int32_t r = KVS::Append(groups_.items[g].rows, row.get());
    row.release();
    return r;
}

int32_t PackageProblem::GroupRowCount(int32_t g) const
{
    if (g < 0 || g >= groups_.count)
        throw KVS::ERange();
    return groups_.items[g].rows.count;
}

int32_t PackageProblem::GroupEntryCount(int32_t g) const
{
    if (g < 0 || g >= groups_.count)
        throw KVS::ERange();
    return groups_.items[g].entries.count;
}

LsqConstraintRow& PackageProblem::GroupRow(int32_t g, int32_t r) const
{
    // GroupRowCount checks g first, so the group is valid when its row is taken.
    if (r < 0 || r >= GroupRowCount(g))
        throw KVS::ERange();
    return *groups_.items[g].rows.items[r];
}

void PackageProblem::GroupEntry(BlockEntry& out, int32_t g, int32_t e) const
{
    if (e < 0 || e >= GroupEntryCount(g))
        throw KVS::ERange();
    out = groups_.items[g].entries.items[e];
}

double PackageProblem::GroupRowValue(int32_t g, int32_t r) const { return GroupRow(g, r).Value(); }
void PackageProblem::SetGroupRowValue(int32_t g, int32_t r, double value) { GroupRow(g, r).SetValue(value); }

// ---------------------------------------------------------------------------
// Pinch-outs

void PackageProblem::Relabel(int32_t u, int32_t from, int32_t to) noexcept
{
    // Goes through all layers, not just the pinched range, so layers merged earlier move together
    // and a merged set is never split.
    for (int32_t m = 0; m < M_; ++m) {
        int32_t& l = labels_.items[size_t(m) * N_ + u];
        if (l == from)
            l = to;
    }
}

void PackageProblem::MergePinchOut(const SheetRef& at, int32_t a, int32_t b)
{
    if (a < 0 || b >= M_ || a >= b)
        throw KVS::ERange();
    if (!InWindow(at.i, at.j))
        return;
    // Any valid layer would do here; the number is the same for all.
    const int32_t u = Unknown(LayerSheetRef{at.i, at.j, at.index, 0});
    // Layer a is already glued to the upper surface, so the layers down to b follow it there. A
    // layer glued downwards in that range would have to meet both surfaces, which is refused.
    if (Label(a, u) == INT_MIN) {
        for (int32_t m = 0; m <= b; ++m) {
            const int32_t l = Label(m, u);
            if (l == INT_MAX)
                throw SOLV::EInvalidParam();
            if (IsLayer(l, M_))
                Relabel(u, l, INT_MIN);
        }
    } else if (Label(b, u) != INT_MAX) {
        // The layers below a take over a's label. Labels 0, 1, 1, 3 merged with a = 0 and b = 1
        // become 0, 0, 0, 3: layer 2 comes along because it shared label 1.
        for (int32_t m = a + 1; m <= b; ++m) {
            const int32_t l = Label(m, u);
            // Between a free layer a and a layer b not glued downwards no
            // layer can be glued: gluing always takes the layers beyond.
            if (!IsLayer(l, M_))
                throw SOLV::EInvalidParam();
            if (l != Label(a, u))
                Relabel(u, l, Label(a, u));
        }
    } else {
        // Layer b is glued to the lower surface, so everything from a downwards joins it, the
        // mirror image of the first case.
        for (int32_t m = a; m < M_; ++m) {
            const int32_t l = Label(m, u);
            if (l == INT_MIN)
                throw SOLV::EInvalidParam();
            if (IsLayer(l, M_))
                Relabel(u, l, INT_MAX);
        }
    }
}

void PackageProblem::PinchToUpper(const SheetRef& at, int32_t b)
{
    if (b < 0 || b >= M_)
        throw KVS::ERange();
    if (!InWindow(at.i, at.j))
        return;
    const int32_t u = Unknown(LayerSheetRef{at.i, at.j, at.index, 0});
    // A layer can't reach the upper surface without those above it, so all from 0 to b are glued.
    // With labels 0, 1, 1 and b = 1, layer 2 goes too, as it shares layer 1's label.
    for (int32_t m = 0; m <= b; ++m) {
        const int32_t l = Label(m, u);
        if (l == INT_MAX)
            throw SOLV::EInvalidParam();
        if (IsLayer(l, M_))
            Relabel(u, l, INT_MIN);
    }
}

void PackageProblem::PinchToLower(const SheetRef& at, int32_t a)
{
    if (a < 0 || a >= M_)
        throw KVS::ERange();
    if (!InWindow(at.i, at.j))
        return;
    const int32_t u = Unknown(LayerSheetRef{at.i, at.j, at.index, 0});
    // The mirror of PinchToUpper: all layers from a to the last are glued downwards. With labels
    // 0, 0, 2 and a = 1, layer 0 follows because it is merged with layer 1.
    for (int32_t m = a; m < M_; ++m) {
        const int32_t l = Label(m, u);
        if (l == INT_MIN)
            throw SOLV::EInvalidParam();
        if (IsLayer(l, M_))
            Relabel(u, l, INT_MAX);
    }
}

} // namespace TSRO
