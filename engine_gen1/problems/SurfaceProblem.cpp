/*
 * Holds the linear system of a window of surface nodes, with its constraint rows and its limits.
 * Construction lays out the unknowns and matrix blocks first and then gathers the bounds; the data
 * layers add terms and group rows afterwards. Coefficients outside the window count as known, so
 * their share moves to the right side wherever a term or row is added. One array serves as right
 * side before the solve and as solution after it. SurfaceLimitSet reads that solution, finds the
 * bounds it breaks and adds rows for them, while bit 4 of the flags tells which bounds are still
 * free to be added.
 */
#include "engine_gen1/problems/SurfaceProblem.h"

#include <cmath>
#include <limits>
#include <utility>

#include "base/Exceptions.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "engine_gen1/problems/LimitFixing.h"

namespace TSRO {

namespace {

// Less than or greater than 0: NaN counts as zero.
bool NonZero(double x) noexcept { return x < 0.0 || x > 0.0; }

// The box is half open: low belongs to it, high does not.
bool InBox(int32_t row, int32_t col, CellPair low, CellPair high) noexcept
{
    return row >= low.row && row < high.row && col >= low.col && col < high.col;
}

} // namespace

// ---------------------------------------------------------------------------
// Rows

DenseRow::DenseRow(const SurfaceProblem& problem, const double* weights, double value)
    : problem_(problem), value_(value)
{
    // The input has one weight per coefficient of the surface, but only the window's are stored,
    // by window index. The block starts zeroed.
    const int32_t n = problem.WindowUnknownCount();
    if (n > 0)
        weights_ = KVS::OwnedBlock<double>::Adopt(static_cast<double*>(KVS::MemAllocZeroed(size_t(n), sizeof(double))));
    const CellPair lo = problem.TableLow(), hi = problem.TableHigh();
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j) {
            const KVS::IntPair ids = problem.NodeIds(i, j);
            for (int32_t id = ids.first; id < ids.second; ++id) {
                if (problem.InWindow(i, j))
                    weights_[problem.NodeStart(i, j) + (id - ids.first)] = weights[id];
                else
                    value_ -= weights[id] * problem.FieldValue(id);
            }
        }
}

bool DenseRow::TouchesWindow(CellPair low, CellPair high) const
{
    const CellPair wl = problem_.WindowLow(), wh = problem_.WindowHigh();
    // The asked box is cut to the problem's window first, because UnknownCount throws for a node
    // outside it. If the two do not overlap the loops do not run and the answer is false.
    const CellPair lo{std::max(wl.row, low.row), std::max(wl.col, low.col)};
    const CellPair hi{std::min(wh.row, high.row), std::min(wh.col, high.col)};
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j) {
            const int32_t s = problem_.NodeStart(i, j), n = problem_.UnknownCount(CellPair{i, j});
            for (int32_t k = 0; k < n; ++k)
                if (NonZero(weights_[s + k]))
                    return true;
        }
    return false;
}

void DenseRow::AppendEntries(KVS::DynArray<RowEntry>& list, CellPair low, CellPair high) const
{
    const CellPair wl = problem_.WindowLow(), wh = problem_.WindowHigh();
    const CellPair lo{std::max(wl.row, low.row), std::max(wl.col, low.col)};
    const CellPair hi{std::min(wh.row, high.row), std::min(wh.col, high.col)};
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j) {
            // Entries name the node and the sheet k on it, not the window index used to read the
            // weight. They come out by node row, node column and sheet, with zero weights left
            // out.
            const int32_t s = problem_.NodeStart(i, j), n = problem_.UnknownCount(CellPair{i, j});
            for (int32_t k = 0; k < n; ++k)
                if (NonZero(weights_[s + k]))
                    KVS::Append(list, RowEntry{i, j, k, weights_[s + k]});
        }
}

// The factor a scales the weights but not the value, so a caller that turns a row round must
// negate the value itself, as the upper point limits do with -1 and -upper.
StencilRow::StencilRow(const SurfaceProblem& problem, CellPair cell, const int32_t sheets[9], const double weights[9],
                       double a, double value)
    : cell_(cell), value_(value)
{
    for (int32_t k = 0; k < 9; ++k) {
        const SheetRef ref{cell.row + k / 3, cell.col + k % 3, sheets[k]};
        sheets_[k] = sheets[k];
        const double w = a * weights[k];
        if (problem.InWindow(ref.i, ref.j)) {
            problem.WindowIndex(ref); // the sheet must exist
            coefficients_[k] = w;
        } else {
            // The zero makes TouchesWindow and AppendEntries pass over this node, since its share
            // now sits in the value. FlatId throws if the sheet does not exist.
            coefficients_[k] = 0.0;
            value_ -= w * problem.FieldValue(problem.FlatId(ref));
        }
    }
}

bool StencilRow::TouchesWindow(CellPair low, CellPair high) const
{
    // No test against the problem's window is needed here, because nodes outside it were given
    // coefficient 0 by the constructor.
    for (int32_t k = 0; k < 9; ++k)
        if (NonZero(coefficients_[k]) && InBox(cell_.row + k / 3, cell_.col + k % 3, low, high))
            return true;
    return false;
}

void StencilRow::AppendEntries(KVS::DynArray<RowEntry>& list, CellPair low, CellPair high) const
{
    for (int32_t k = 0; k < 9; ++k) {
        const int32_t i = cell_.row + k / 3, j = cell_.col + k % 3;
        if (NonZero(coefficients_[k]) && InBox(i, j, low, high))
            KVS::Append(list, RowEntry{i, j, sheets_[k], coefficients_[k]});
    }
}

// Row for x times one coefficient. In the window the lookup only checks that the sheet exists;
// outside, the row keeps no unknown and its value becomes value - x times the known coefficient.
CoefRow::CoefRow(const SurfaceProblem& problem, SheetRef ref, double x, double value)
    : ref_(ref), coefficient_(x), value_(value)
{
    if (problem.InWindow(ref.i, ref.j)) {
        problem.WindowIndex(ref);
    } else {
        coefficient_ = 0.0;
        value_ = value - x * problem.FieldValue(problem.FlatId(ref));
    }
}

bool CoefRow::TouchesWindow(CellPair low, CellPair high) const
{
    return NonZero(coefficient_) && InBox(ref_.i, ref_.j, low, high);
}

void CoefRow::AppendEntries(KVS::DynArray<RowEntry>& list, CellPair low, CellPair high) const
{
    if (TouchesWindow(low, high))
        KVS::Append(list, RowEntry{ref_.i, ref_.j, ref_.index, coefficient_});
}

// ---------------------------------------------------------------------------
// The problem

SurfaceProblem::SurfaceProblem(const TsroSurfacePart& surface, const float* coefficients, CellPair windowLow,
                               CellPair windowHigh, const SurfaceLimitSources& sources, int32_t reach)
    : limits(*this), surface_(surface), coefficients_(coefficients)
{
    // Two nodes of one cell's 3 by 3 stencil lie up to 2 apart each way, so a smaller reach could
    // not store the terms of a single point.
    if (reach < 2 || reach > 3)
        throw KVS::ERange();
    reach_ = reach;
    // A missing coefficient array is accepted only for a surface that has no coefficients.
    if (!surface.pieces || !surface.incidence || (!coefficients && surface.CoefficientCount() > 0))
        throw KVS::EInternal();
    // The table corners must be set before the two builders run, since both of them call NodeIds,
    // which depends on the corners.
    tableLow_ = surface.NodeLow();
    tableHigh_ = surface.NodeHigh();
    // The window may be empty but must lie within the node table.
    if (windowHigh.row < windowLow.row || windowHigh.col < windowLow.col || windowLow.row < tableLow_.row ||
        windowLow.col < tableLow_.col || windowHigh.row > tableHigh_.row || windowHigh.col > tableHigh_.col)
        throw KVS::ERange();
    windowLow_ = windowLow;
    windowHigh_ = windowHigh;
    windowRows_ = windowHigh.row - windowLow.row;
    windowCols_ = windowHigh.col - windowLow.col;
    BuildStore();
    BuildLimits(sources);
}

SurfaceProblem::~SurfaceProblem() = default;

// Lays out the storage in two passes. The first numbers the window's unknowns, the second reserves
// a dense block for each pair of window nodes within reach. The second needs the finished
// numbering because it asks for the unknown counts of nodes that come later.
void SurfaceProblem::BuildStore()
{
    const int64_t nodes64 = int64_t(windowRows_) * windowCols_;
    const int32_t offsets = Span() * Span();
    // The first test leaves room for the extra entry in nodeStart_; the second keeps the block
    // index table within int32_t.
    if (nodes64 >= INT32_MAX || nodes64 * offsets > INT32_MAX)
        throw KVS::EOverflow();
    const int32_t nodes = int32_t(nodes64);
    KVS::AssignRepeated(nodeStart_, nodes + 1, 0);
    int64_t total = 0;
    for (int32_t i = windowLow_.row, n = 0; i < windowHigh_.row; ++i)
        for (int32_t j = windowLow_.col; j < windowHigh_.col; ++j, ++n) {
            const KVS::IntPair ids = NodeIds(i, j);
            // Running starts: nodes with 1, 2, 0 and 1 unknowns give 0, 1, 3, 3, and the closing
            // entry is 4. UnknownCount is the difference of two neighbours, so the closing entry
            // is needed for the last node.
            nodeStart_.items[n] = int32_t(total);
            total += ids.second - ids.first;
            if (total > INT32_MAX)
                throw KVS::EOverflow();
        }
    nodeStart_.items[nodes] = int32_t(total);
    unknownCount_ = int32_t(total);

    // With reach 2 each node has 5 by 5 = 25 slots, one per offset. A slot stays -1 where the
    // neighbour is outside the window.
    KVS::AssignRepeated(blockAt_, nodes * offsets, int64_t(-1));
    int64_t pool = 0;
    for (int32_t i = windowLow_.row, n = 0; i < windowHigh_.row; ++i)
        for (int32_t j = windowLow_.col; j < windowHigh_.col; ++j, ++n) {
            const int64_t a = UnknownCount(CellPair{i, j});
            for (int32_t dr = -reach_; dr <= reach_; ++dr)
                for (int32_t dc = -reach_; dc <= reach_; ++dc) {
                    if (!InWindow(i + dr, j + dc))
                        continue;
                    const int64_t b = UnknownCount(CellPair{i + dr, j + dc});
                    blockAt_.items[size_t(n) * size_t(offsets) + size_t(OffsetIndex(dr, dc))] = pool;
                    // A block holds a rows of b values, so a node with 2 unknowns beside one with
                    // 3 takes 6 doubles. The pair gets a second block at the other node, for the
                    // opposite offset.
                    pool += a * b;
                }
        }
    // Checked before the cast and the allocation, so that the size in bytes cannot wrap.
    if (pool > int64_t(SIZE_MAX / sizeof(double)))
        throw KVS::EOverflow();
    if (pool > 0)
        pool_ = KVS::OwnedBlock<double>::Adopt(static_cast<double*>(KVS::MemAllocZeroed(size_t(pool), sizeof(double))));
    KVS::AssignRepeated(rhs_, unknownCount_, 0.0);
}

// Gives the half-open range of coefficient numbers at a node. It works for the whole table, unlike
// UnknownCount, which is limited to the window; an empty range means a node without coefficients.
KVS::IntPair SurfaceProblem::NodeIds(int32_t row, int32_t col) const
{
    if (!InTable(row, col))
        throw KVS::ERange();
    return surface_.pieces->coefficientIds.rows[row - tableLow_.row][col - tableLow_.col];
}

// Number of the coefficient in the whole surface, which is the index into flags, upper and lower.
// Throws for a sheet the node does not have.
int32_t SurfaceProblem::FlatId(const SheetRef& a) const
{
    const KVS::IntPair ids = NodeIds(a.i, a.j);
    if (a.index < 0 || a.index >= ids.second - ids.first)
        throw KVS::ERange();
    return ids.first + a.index;
}

// Position among the window's unknowns, which is the index into rhs_ and fixedMask. It is not the
// number that FlatId gives, and several callers use it just for its check that the sheet exists.
int32_t SurfaceProblem::WindowIndex(const SheetRef& a) const
{
    if (!InWindow(a.i, a.j))
        throw KVS::ERange();
    const int32_t n = NodeNumber(a.i, a.j);
    const int32_t s = nodeStart_.items[n];
    if (a.index < 0 || a.index >= nodeStart_.items[n + 1] - s)
        throw KVS::ERange();
    return s + a.index;
}

// Reads the solved value in the window and the known field value elsewhere. Before the solve the
// window part still holds the right side.
double SurfaceProblem::Solution(const SheetRef& a) const
{
    if (InWindow(a.i, a.j))
        return rhs_.items[WindowIndex(a)];
    return FieldValue(FlatId(a));
}

int32_t SurfaceProblem::UnknownCount(CellPair node) const
{
    if (!InWindow(node.row, node.col))
        throw KVS::ERange();
    const int32_t n = NodeNumber(node.row, node.col);
    return nodeStart_.items[n + 1] - nodeStart_.items[n];
}

// Reads a pair of different nodes from the block of the one that comes later by rows, so both
// argument orders give the same number. A term added only to the earlier node's block is not seen,
// so callers have to add both orders, as AddPointTerms does.
double SurfaceProblem::MatrixEntry(const SheetRef& a, const SheetRef& b) const
{
    const int32_t dr = b.i - a.i, dc = b.j - a.j;
    if (!InReach(dr, dc) || !InWindow(a.i, a.j) || !InWindow(b.i, b.j))
        return 0.0;
    WindowIndex(a);
    WindowIndex(b);
    // Inside the window dc is smaller than the column count, so dr decides unless it is 0: with 10
    // columns, dr = 1 and dc = -2 give 8, and b comes after a.
    const bool bAfter = int64_t(dr) * windowCols_ + dc > 0;
    const SheetRef& at = bAfter ? b : a;
    const SheetRef& other = bAfter ? a : b;
    const double* block = Block(NodeNumber(at.i, at.j), OffsetIndex(other.i - at.i, other.j - at.j));
    const int32_t width = UnknownCount(CellPair{other.i, other.j});
    // Blocks are stored by rows, and a row is as long as the other node's unknown count.
    return block[at.index * width + other.index];
}

// Gives the assembled right side only until a solution or a fixed value is written into the same
// array.
double SurfaceProblem::RightHandSide(const SheetRef& a) const { return rhs_.items[WindowIndex(a)]; }

void SurfaceProblem::SetSolution(const SheetRef& a, double value) { rhs_.items[WindowIndex(a)] = value; }

// Adds v to the equation of r for the unknown c. The pair must lie within reach even if r is
// outside the window, otherwise this throws.
void SurfaceProblem::AddMatrixEntry(const SheetRef& r, const SheetRef& c, double v)
{
    const int32_t dr = c.i - r.i, dc = c.j - r.j;
    if (!InReach(dr, dc))
        throw KVS::ERange();
    // A known coefficient has no equation, so the term is dropped.
    if (!InWindow(r.i, r.j))
        return;
    const int32_t ri = WindowIndex(r);
    // An infinite or NaN term would turn the solution into NaN.
    if (!std::isfinite(v))
        throw SOLV::ECalcImpossible();
    if (InWindow(c.i, c.j)) {
        WindowIndex(c);
        double* block = Block(NodeNumber(r.i, r.j), OffsetIndex(dr, dc));
        block[r.index * UnknownCount(CellPair{c.i, c.j}) + c.index] += v;
    } else {
        // A known column moves to the right side: v = 2 with a field value of 3 takes 6 off. This
        // lets the data layers add their stencils without looking at the window's edge.
        rhs_.items[ri] -= v * FieldValue(FlatId(c));
    }
}

// A term that is not finite is refused as the matrix's are: dropped, it
// would leave the matrix terms of its point in the system and pull the
// surface towards 0 there. The data layers leave out a point whose value or
// weight is not finite whole, before any of its terms.
void SurfaceProblem::AddRightHandSide(const SheetRef& r, double v)
{
    if (!InWindow(r.i, r.j))
        return;
    if (!std::isfinite(v))
        throw SOLV::ECalcImpossible();
    rhs_.items[WindowIndex(r)] += v;
}

bool SurfaceProblem::IsFixed(const SheetRef& a) const
{
    // With an empty mask the index is not looked up, so a node outside the window gives false;
    // once something is fixed the same call throws. Callers should therefore test InWindow first.
    return fixedMask.count > 0 && fixedMask.items[WindowIndex(a)] != 0;
}

// ---------------------------------------------------------------------------
// Groups

int32_t SurfaceProblem::NewGroup() { return KVS::Append(groups_, RowGroup{}); }

const SurfaceProblem::RowGroup& SurfaceProblem::GroupAt(int32_t g) const
{
    if (g < 0 || g >= groups_.count)
        throw KVS::ERange();
    return groups_.items[g];
}

// Appends a row and, for a coupling other than 0, an entry that ties it to row 0 of its group.
// Either both are kept or neither: the guard cuts the entry list back if a later step throws. The
// caller must have checked g.
int32_t SurfaceProblem::AppendRow(int32_t g, KVS::Owned<LsqConstraintRow> row, double coupling)
{
    RowGroup& group = groups_.items[g];
    const int32_t entries = group.entries.count;
    KVS::ScopeGuard undo([&] { group.entries.count = entries; });
    if (group.rows.count == INT32_MAX)
        throw KVS::EOverflow();
    // The entry is added before the row, so the current count is already the index the row will
    // get: coupling 1 on a third row gives {2, 0, 1}.
    if (NonZero(coupling))
        KVS::Append(group.entries, BlockEntry{group.rows.count, 0, coupling});
    // The pointer is stored before ownership is given up. If the append throws, the row is still
    // owned here and gets freed.
    const int32_t index = KVS::Append(group.rows, row.get());
    // The group's from here on.
    row.release();
    undo.Dismiss();
    return index;
}

int32_t SurfaceProblem::AddDenseGroupRow(int32_t g, const double* weights, double weightSum, double value)
{
    // Called only for its range check, since AppendRow indexes the groups unchecked.
    GroupAt(g);
    return AppendRow(g, KVS::MakeOwned<DenseRow>(*this, weights, value), weightSum);
}

int32_t SurfaceProblem::AddStencilGroupRow(int32_t g, CellPair cell, const int32_t sheets[9],
                                           const double weights[9], double coupling, double value)
{
    GroupAt(g);
    // The factor 1 leaves the weights as they are, so the row holds the stencil's value itself.
    return AppendRow(g, KVS::MakeOwned<StencilRow>(*this, cell, sheets, weights, 1.0, value), coupling);
}

int32_t SurfaceProblem::GroupRowCount(int32_t g) const { return GroupAt(g).rows.count; }
int32_t SurfaceProblem::GroupEntryCount(int32_t g) const { return GroupAt(g).entries.count; }

LsqConstraintRow& SurfaceProblem::GroupRow(int32_t g, int32_t r) const
{
    const RowGroup& group = GroupAt(g);
    if (r < 0 || r >= group.rows.count)
        throw KVS::ERange();
    return *group.rows.items[r];
}

void SurfaceProblem::GroupEntry(BlockEntry& out, int32_t g, int32_t e) const
{
    const RowGroup& group = GroupAt(g);
    if (e < 0 || e >= group.entries.count)
        throw KVS::ERange();
    out = group.entries.items[e];
}

// The row constructors have already taken off the share of known coefficients, so before the solve
// this can differ from the value passed when the row was added.
double SurfaceProblem::GroupRowValue(int32_t g, int32_t r) const { return GroupRow(g, r).Value(); }
void SurfaceProblem::SetGroupRowValue(int32_t g, int32_t r, double value) { GroupRow(g, r).SetValue(value); }

// ---------------------------------------------------------------------------
// Limits at construction

double SurfaceProblem::ItemValue(const LimitItem& item) const
{
    double v = 0.0;
    // Stencil nodes outside the window count with their known values, so the result is the full
    // surface value at the point.
    for (int32_t k = 0; k < 9; ++k)
        v += item.weights[k] * Solution(SheetRef{item.cell.row + k / 3, item.cell.col + k % 3, item.sheets[k]});
    return v;
}

namespace {

// One place on the surface with the tightest bound of each kind found there. A bound whose flag is
// false holds a filler 0 and must not be read as a limit.
struct PointEntry {
    CellPair cell;
    int32_t part;
    double tx, ty;
    bool hasUpper, hasLower;
    double upper, lower;
};

// Folds limit points at the same place into one entry. Uppers of 8 and 6 leave 6, lowers of 1 and
// 3 leave 3. It is called once per kind on the same list, so an upper and a lower point at one
// place end up in one item.
void MergePoints(KVS::DynArray<PointEntry>& entries, const KVS::ArraySlice<const LimitPointRecord>& points,
                 bool isUpper)
{
    for (int32_t n = points.begin; n < points.end; ++n) {
        const LimitPointRecord& p = points.items[n];
        const double v = p.value;
        if (!std::isfinite(v))
            continue;
        bool matched = false;
        // Each point is compared with the whole list, so the time grows with the square of the
        // number of distinct places.
        for (int32_t e = 0; e < entries.count && !matched; ++e) {
            PointEntry& entry = entries.items[e];
            // The cell is not compared, because a part number already belongs to one cell. The
            // coordinates must be exactly equal.
            if (entry.part != p.part || entry.tx != p.tx || entry.ty != p.ty)
                continue;
            matched = true;
            if (isUpper && (!entry.hasUpper || v < entry.upper)) {
                entry.upper = v;
                entry.hasUpper = true;
            }
            if (!isUpper && (!entry.hasLower || v > entry.lower)) {
                entry.lower = v;
                entry.hasLower = true;
            }
        }
        if (!matched)
            KVS::Append(entries, PointEntry{p.cell, p.part, p.tx, p.ty, isUpper, !isUpper, isUpper ? v : 0.0,
                                            isUpper ? 0.0 : v});
    }
}

} // namespace

void SurfaceProblem::BuildLimits(const SurfaceLimitSources& sources)
{
    // The sign of a margin is ignored. Margins narrow the band of the coefficients: off the upper
    // bound, onto the lower one.
    upperMargin = std::fabs(sources.upperMargin);
    lowerMargin = std::fabs(sources.lowerMargin);
    tolerance = sources.tolerance;
    clampAfterSolve = sources.clampAfterSolve;
    const int32_t count = surface_.CoefficientCount();
    // One byte per coefficient of the whole surface, not just the window. Bit 1 marks a lower
    // bound, bit 2 an upper one, bit 4 that the bound is free to be turned into a row.
    KVS::AssignRepeated(flags, count, uint8_t(0));
    const int32_t nodeCols = tableHigh_.col - tableLow_.col;
    const int32_t nodeCount = (tableHigh_.row - tableLow_.row) * nodeCols;
    const auto areas = [&](const KVS::ArraySlice<const AreaLimitRegion>& regions, KVS::OwnedExactArray<double>& bound,
                           bool isUpper) {
        for (int32_t a = regions.begin; a < regions.end; ++a) {
            const AreaLimitRegion& region = regions.items[a];
            // The mask must cover the node table row by row, as BuildAreaLimitRegion lays it out,
            // or n would be read as the wrong node.
            if (region.mask.count != nodeCount)
                throw KVS::EInternal();
            const double v = region.value;
            // A bound that is not finite is passed over, so the area limits nothing.
            if (!std::isfinite(v))
                continue;
            for (int32_t n = 0; n < nodeCount; ++n) {
                if (!region.mask.items[n])
                    continue;
                const KVS::IntPair ids =
                    surface_.pieces->coefficientIds.rows[n / nodeCols][n % nodeCols];
                for (int32_t id = ids.first; id < ids.second; ++id) {
                    // The array is made at the first bound, so a count of 0 keeps meaning no
                    // bounds of this kind, which HasLimits relies on.
                    if (bound.count == 0)
                        KVS::AssignRepeated(bound, count, 0.0);
                    const uint8_t bit = isUpper ? 2 : 1;
                    // The flag has to be asked, because entries without a bound hold 0, which
                    // would otherwise be merged as a real limit.
                    if (flags.items[id] & bit) {
                        // Where areas overlap the tighter bound holds: the
                        // smaller upper, the larger lower.
                        bound.items[id] = isUpper ? MergeUpperLimit(bound.items[id], v)
                                                  : MergeLowerLimit(bound.items[id], v);
                    } else {
                        bound.items[id] = v;
                        // Stores 6 for an upper bound and 5 for a lower one; a coefficient with
                        // both ends up with 7.
                        flags.items[id] |= uint8_t(bit | 4);
                    }
                }
            }
        }
    };
    areas(sources.upperAreas, upper, true);
    areas(sources.lowerAreas, lower, false);

    KVS::OwnedArray<PointEntry> entries;
    MergePoints(entries, sources.upperPoints, true);
    MergePoints(entries, sources.lowerPoints, false);
    const KVG::FaultCellPieces& pieces = *surface_.pieces;
    for (int32_t e = 0; e < entries.count; ++e) {
        const PointEntry& entry = entries.items[e];
        // Checked before the number is used to look up the part's stencil.
        if (entry.part < 0 || entry.part >= pieces.partCoefficients.groupCount)
            throw KVS::EInternal();
        LimitItem item{};
        item.cell = entry.cell;
        item.upper = entry.upper;
        item.lower = entry.lower;
        // The same weights as QuadraticStencilWeights, written in factored form; at 0.5 they are
        // 0.125, 0.75 and 0.125.
        const double bx[3] = {0.5 * (1 - entry.tx) * (1 - entry.tx), 0.5 + entry.tx - entry.tx * entry.tx,
                              0.5 * entry.tx * entry.tx};
        const double by[3] = {0.5 * (1 - entry.ty) * (1 - entry.ty), 0.5 + entry.ty - entry.ty * entry.ty,
                              0.5 * entry.ty * entry.ty};
        // The node table is two rows and columns larger than the cells, so InTable alone would let
        // a cell index run past cellParts. A cell outside gets the empty range {0, 0}, which makes
        // the check below throw.
        const KVS::IntPair cellParts = InTable(entry.cell.row, entry.cell.col) &&
                                               entry.cell.row < surface_.cellHigh.row &&
                                               entry.cell.col < surface_.cellHigh.col
                                           ? pieces.cellParts.rows[entry.cell.row - surface_.cellLow.row]
                                                                  [entry.cell.col - surface_.cellLow.col]
                                           : KVS::IntPair{0, 0};
        if (entry.part < cellParts.first || entry.part >= cellParts.second)
            throw KVS::EInternal();
        const int32_t* numbers = KVG::PartStencil(pieces, entry.part);
        for (int32_t k = 0; k < 9; ++k) {
            item.weights[k] = by[k / 3] * bx[k % 3];
            const KVS::IntPair ids = NodeIds(entry.cell.row + k / 3, entry.cell.col + k % 3);
            // Guards the change to a sheet index: a number from another node would give a negative
            // or too large sheet.
            if (numbers[k] < ids.first || numbers[k] >= ids.second)
                throw KVS::EInternal();
            item.sheets[k] = numbers[k] - ids.first;
        }
        // A point's own bounds are stored without the margins, which are applied to coefficient
        // bounds and to the bounds PrepareLimits derives from them.
        if (entry.hasUpper)
            item.flags |= 6;
        if (entry.hasLower)
            item.flags |= 5;
        KVS::Append(limitItems, item);
    }
}

// ---------------------------------------------------------------------------
// The limit set

namespace {

bool Above(const SurfaceProblem& p, int32_t id, double x)
{
    // Asks for bits 2 and 4 together, so a bound that is already held no longer counts. With upper
    // 10, margin 1 and tolerance 0.5, a violation starts above 9.5. The negated comparison makes a
    // NaN count as above.
    return (p.flags.items[id] & 6) == 6 && !(x <= p.upper.items[id] - p.upperMargin + p.tolerance);
}
bool Below(const SurfaceProblem& p, int32_t id, double x)
{
    return (p.flags.items[id] & 5) == 5 && x < p.lower.items[id] + p.lowerMargin - p.tolerance;
}
bool ItemAbove(const SurfaceProblem& p, const LimitItem& item, double v)
{
    return (item.flags & 6) == 6 && v > item.upper + p.tolerance;
}
bool ItemBelow(const SurfaceProblem& p, const LimitItem& item, double v)
{
    // The negated comparison makes a NaN count as below, while ItemAbove does not report it.
    return (item.flags & 5) == 5 && !(v >= item.lower - p.tolerance);
}

} // namespace

// Counts the free bounds that the current solution breaks by more than the tolerance. A
// coefficient or point adds at most one. Coefficients are looked at in the window only.
int32_t SurfaceLimitSet::CountViolated()
{
    const SurfaceProblem& p = problem_;
    int32_t n = 0;
    const CellPair lo = p.WindowLow(), hi = p.WindowHigh();
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j) {
            const KVS::IntPair ids = p.NodeIds(i, j);
            for (int32_t id = ids.first; id < ids.second; ++id) {
                const double x = p.Solution(SheetRef{i, j, id - ids.first});
                if (Above(p, id, x) || Below(p, id, x))
                    ++n;
            }
        }
    for (int32_t k = 0; k < p.limitItems.count; ++k) {
        const LimitItem& item = p.limitItems.items[k];
        if (!(item.flags & 4))
            continue;
        const double v = p.ItemValue(item);
        if (ItemAbove(p, item, v) || ItemBelow(p, item, v))
            ++n;
    }
    return n;
}

// Adds rows for broken bounds in two sweeps. For the coefficients it first works out how far each
// is outside its band, then gives a row only to those that are worst in their neighbourhood.
// Points are not compared with each other: each one that is broken and free gets a row.
void SurfaceLimitSet::ActivateViolated(ActiveSetInterface<MultiCellProblem>& solver)
{
    SurfaceProblem& p = problem_;
    const KVG::FaultCellPieces& pieces = *p.Surface().pieces;
    const CellPair cellLow = p.Surface().cellLow, cellHigh = p.Surface().cellHigh;
    const CellPair lo = p.WindowLow(), hi = p.WindowHigh();
    const int32_t itemCount = p.limitItems.count;
    // Each window coefficient's excess is read once per pass (a
    // neighbourhood looks at a coefficient up to nine times): the larger of
    // its free limits' beyond the tolerance, the upper one on a tie, or none.
    // The solver leaves the solution and the flags alone until the pass is
    // over.
    KVS::Reset(excess_, p.flags.count);
    KVS::Reset(excessUpper_, p.flags.count);
    for (int32_t i = lo.row; i < hi.row; ++i) {
        Heed(uint64_t(hi.col - lo.col));
        for (int32_t j = lo.col; j < hi.col; ++j) {
            const KVS::IntPair ids = p.NodeIds(i, j);
            for (int32_t d = ids.first; d < ids.second; ++d) {
                const double x = p.Solution(SheetRef{i, j, d - ids.first});
                // Starting at the tolerance means that only a larger excess is taken. With an
                // upper limit of 10 after the margin and x = 12, e becomes 2 and up is set.
                double e = p.tolerance;
                bool up = false;
                if ((p.flags.items[d] & 6) == 6) {
                    const double a = x - (p.upper.items[d] - p.upperMargin);
                    if (a > e) {
                        e = a;
                        up = true;
                    }
                }
                if ((p.flags.items[d] & 5) == 5) {
                    const double a = (p.lower.items[d] + p.lowerMargin) - x;
                    // The strict comparison leaves a tie with the upper side.
                    if (a > e) {
                        e = a;
                        up = false;
                    }
                }
                // NaN stands for no excess.
                excess_.items[d] = e > p.tolerance ? e : std::numeric_limits<double>::quiet_NaN();
                excessUpper_.items[d] = up ? 1 : 0;
            }
        }
    }
    for (int32_t i = lo.row; i < hi.row; ++i)
        for (int32_t j = lo.col; j < hi.col; ++j) {
            const KVS::IntPair ids = p.NodeIds(i, j);
            Heed(uint64_t(ids.second - ids.first));
            for (int32_t q = ids.first; q < ids.second; ++q) {
                const SheetRef ref{i, j, q - ids.first};
                const double xq = p.Solution(ref);
                // A cheap test first, so the search through the neighbouring cells is made only
                // for coefficients that are violated.
                if (!Above(p, q, xq) && !Below(p, q, xq))
                    continue;
                // The worst violation among the coefficients that share a
                // cell part with q: only that one gets a row, so that one
                // pass does not pin a whole neighbourhood for a single peak.
                // An equal one goes to the first met, by cells, their parts
                // and the stencils.
                Heed(27);
                FirstLargest first(excess_.items[q]);
                // A cell's stencil covers three nodes each way, so node i is used by cells i - 2
                // to i: node row 5 by cell rows 3, 4 and 5. The limits keep the range within the
                // surface's cells at its edges.
                for (int32_t r = std::max(cellLow.row, i - 2); r <= std::min(i, cellHigh.row - 1) && first.Open();
                     ++r)
                    for (int32_t c = std::max(cellLow.col, j - 2); c <= std::min(j, cellHigh.col - 1) && first.Open();
                         ++c) {
                        const KVS::IntPair parts = pieces.cellParts.rows[r - cellLow.row][c - cellLow.col];
                        for (int32_t part = parts.first; part < parts.second && first.Open(); ++part) {
                            const int32_t* numbers = KVG::PartStencil(pieces, part);
                            bool holds = false;
                            // A cell can have several parts with different coefficients at the
                            // same node. Only parts that use q itself make its neighbours
                            // comparable.
                            for (int32_t k = 0; k < 9 && !holds; ++k)
                                holds = numbers[k] == q;
                            if (!holds)
                                continue;
                            for (int32_t k = 0; k < 9 && first.Open(); ++k) {
                                // Entries of excess_ outside the window were not filled in this
                                // pass and must not be read.
                                if (!p.InWindow(r + k / 3, c + k % 3))
                                    continue;
                                const int32_t d = numbers[k];
                                first.See(excess_.items[d], d == q);
                            }
                        }
                    }
                if (!first.Won())
                    continue;
                // An item number equal to the count of points marks a coefficient; MarkFree and
                // MarkHeld tell the two kinds apart by it.
                const ActiveItem item{i, j, ref.index, itemCount};
                if (excessUpper_.items[q]) {
                    // An upper bound is turned round so that both kinds read as at least: with
                    // upper 10 and margin 1 the row is -x against -9, while a lower bound keeps
                    // its sign.
                    const CoefRow row(p, ref, -1.0, p.upperMargin - p.upper.items[q]);
                    AddRow(solver, p, row, item);
                } else {
                    const CoefRow row(p, ref, 1.0, p.lower.items[q] + p.lowerMargin);
                    AddRow(solver, p, row, item);
                }
            }
        }
    for (int32_t k = 0; k < itemCount; ++k) {
        const LimitItem& li = p.limitItems.items[k];
        if (!(li.flags & 4))
            continue;
        const double v = p.ItemValue(li);
        // The position is the table's high corner, which lies past the last node, so it cannot be
        // taken for a coefficient. The item number k identifies the point.
        const ActiveItem item{p.TableHigh().row, p.TableHigh().col, 0, k};
        if (ItemAbove(p, li, v)) {
            // The bound is used without a margin here, since an implied bound already contains it.
            const StencilRow row(p, li.cell, li.sheets, li.weights, -1.0, -li.upper);
            AddRow(solver, p, row, item);
        } else if (ItemBelow(p, li, v)) {
            const StencilRow row(p, li.cell, li.sheets, li.weights, 1.0, li.lower);
            AddRow(solver, p, row, item);
        }
    }
}

// Sets bit 4 so that the bound is checked again by the violation tests. Bits 1 and 2, which say
// what bounds exist, stay as they are.
void SurfaceLimitSet::MarkFree(const ActiveItem& item)
{
    SurfaceProblem& p = problem_;
    if (item.item < p.limitItems.count)
        p.limitItems.items[item.item].flags |= 4;
    else
        p.flags.items[p.FlatId(SheetRef{item.row, item.column, item.sheet})] |= 4;
}

void SurfaceLimitSet::MarkHeld(const ActiveItem& item)
{
    SurfaceProblem& p = problem_;
    // The list of points must not change size while items are in use, because this comparison
    // decides whether the number means a point or a coefficient.
    if (item.item < p.limitItems.count)
        p.limitItems.items[item.item].flags &= 3;
    else
        p.flags.items[p.FlatId(SheetRef{item.row, item.column, item.sheet})] &= 3;
}

} // namespace TSRO
