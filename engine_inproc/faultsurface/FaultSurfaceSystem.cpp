/*
 * Builds the linear system behind a fault-cut surface and answers the tree solver's queries about
 * it. The constructor checks the surface's tables once against the band's numbering, so later code
 * can index coefficients without checking again. Matrix and right-hand entries, fixed
 * coefficients, groups of sparse rows and bounds are then added through the methods. One buffer
 * serves as right-hand side and solution, so LimitPointValue gives a surface value only once the
 * solution has been written. The surface is held by reference and must outlive the system.
 */
#include "engine_inproc/faultsurface/FaultSurfaceSystem.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <limits>
#include <new>
#include <utility>

#include "base/Exceptions.h"
#include "engine/spline/BasisTable.h"

namespace InProcess {

namespace {

// False for 0 and for NaN, the one value unequal to itself; infinities pass.
bool Weighs(double w) noexcept
{
    return w != 0.0 && w == w;
}

RiftBasisKey BasisKey(const PieceKey& k) noexcept
{
    return RiftBasisKey{k.i, k.j, k.c};
}

Table2D<NodeBlockRange> CopyNodes(const FaultSurface& surface)
{
    const SharedTable2D<NodeRange>& nodes = surface.nodes;
    // A quadratic cell reaches three nodes each way, so n cells need n + 2 nodes: window rows 5 to
    // 8 (upper exclusive) are 3 cell rows over nodes 5..9, 5 rows.
    const int32_t rows = surface.window.upper.row - surface.window.lower.row + 2;
    const int32_t cols = surface.window.upper.col - surface.window.lower.col + 2;
    if (nodes.rowCount != rows || nodes.colCount != cols || rows <= 0 || cols <= 0)
        throw KVS::EInternal();
    Table2D<NodeBlockRange> table{AllocTable2D<NodeBlockRange>(rows, cols), rows, cols};
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            table.rows[r][c] = NodeBlockRange{nodes.rows[r][c].first, nodes.rows[r][c].end};
    return table;
}

} // namespace

void SparseEquation::Add(const PieceKey& key, double coefficient)
{
    // Terms with equal keys stay separate entries, and a zero or NaN coefficient is stored too;
    // the window queries skip the latter.
    KVS::Append(entries_, PieceRowEntry{key, coefficient});
}

bool SparseEquation::TouchesWindow(CellPair lo, CellPair hi) const
{
    for (const PieceRowEntry& e : entries_)
        if (Weighs(e.coefficient) && InsideWindow(CellPair{e.key.i, e.key.j}, lo, hi))
            return true;
    return false;
}

void SparseEquation::CollectEntries(KVS::DynArray<PieceRowEntry>& list, CellPair lo, CellPair hi) const
{
    // Uses the same test as TouchesWindow, so a row that touches a window yields at least one
    // entry for it. Entries go behind what the list already holds.
    for (const PieceRowEntry& e : entries_)
        if (Weighs(e.coefficient) && InsideWindow(CellPair{e.key.i, e.key.j}, lo, hi))
            KVS::Append(list, e);
}

// The order of the members matters: band_ is built from nodes_, so nodes_ must stay declared
// before it.
FaultSurfaceSystem::FaultSurfaceSystem(const FaultSurface& surface)
    : surface_(surface), nodes_(CopyNodes(surface)),
      band_(Table2D<NodeBlockRange>(nodes_),
            KVS::ArraySlice<const float>{0, 0, nullptr}, surface.window.lower, surface.window.upper,
            surface.window.lower,
            CellPair{surface.window.upper.row + 2, surface.window.upper.col + 2})
{
    // Every node lies in the window, so the band's free numbering must be
    // the surface's coefficient numbering; the bound arrays and the values
    // rely on it.
    for (int32_t r = 0; r < nodes_.rowCount; ++r)
        for (int32_t c = 0; c < nodes_.colCount; ++c) {
            const CellPair node{surface.window.lower.row + r, surface.window.lower.col + c};
            const NodeBlockRange free = band_.FreeRange(node);
            if (free.first != nodes_.rows[r][c].first || free.end != nodes_.rows[r][c].end)
                throw KVS::EInternal();
        }
    // The loop above compares node by node; this also rules out coefficients that belong to no
    // node.
    if (band_.FreeCount() != surface.coefficientCount)
        throw KVS::EInternal();
    // The assembly indexes bound arrays and values by the cut cells' copies
    // without further checks.
    const CellWindow& w = surface.window;
    const SharedTable2D<CutCellRange>& cells = surface.cells;
    // The cell table is two smaller than the node table each way, which keeps the r + i and c + j
    // lookups below inside nodes_.
    if (cells.rowCount != w.upper.row - w.lower.row || cells.colCount != w.upper.col - w.lower.col)
        throw KVS::EInternal();
    for (int32_t r = 0; r < cells.rowCount; ++r)
        for (int32_t c = 0; c < cells.colCount; ++c) {
            const CutCellRange cuts = cells.rows[r][c];
            // An empty range (first == end) is valid and marks a plain cell without cuts.
            if (cuts.first < 0 || cuts.first > cuts.end || cuts.end > surface.cutCells.count)
                throw KVS::EInternal();
            for (int32_t p = cuts.first; p < cuts.end; ++p) {
                const CutCell& cut = surface.cutCells.items[p];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        const NodeBlockRange node = nodes_.rows[r + i][c + j];
                        // Ranges are half-open: for a node with [40, 42) only 40 and 41 pass.
                        if (cut.coef[i][j] < node.first || cut.coef[i][j] >= node.end)
                            throw KVS::EInternal();
                    }
                for (const CutCellNeighbour& n : cut.neighbours)
                    if (n.cutCell < 0 || n.cutCell >= surface.cutCells.count)
                        throw KVS::EInternal();
            }
        }
}

int32_t FaultSurfaceSystem::CellUnknownCount(CellPair cell) const
{
    if (!band_.Inside(cell))
        throw KVS::ERange();
    const NodeBlockRange range = band_.FreeRange(cell);
    return range.end - range.first;
}

int32_t FaultSurfaceSystem::Number(const PieceKey& key) const
{
    return band_.FreeIndex(BasisKey(key));
}

double FaultSurfaceSystem::MatrixEntry(const PieceKey& a, const PieceKey& b) const
{
    // Cell r uses nodes r..r+2, so nodes 4 and 7 share no cell and their entry is zero. Answering
    // here keeps such pairs from reaching the band, which stores nothing that far apart.
    if (a.i - b.i >= 3 || b.i - a.i >= 3 || a.j - b.j >= 3 || b.j - a.j >= 3)
        return 0.0;
    return band_.Entry(BasisKey(a), BasisKey(b));
}

double FaultSurfaceSystem::Rhs(const PieceKey& a) const
{
    return band_.Rhs()[Number(a)];
}

void FaultSurfaceSystem::SetSolution(const PieceKey& a, double x)
{
    // Overwrites the right-hand side in place; from here on Rhs returns the solution for this key.
    band_.Rhs()[Number(a)] = x;
}

bool FaultSurfaceSystem::IsFixed(const PieceKey& a) const
{
    // Without a mask nothing is fixed, and the key is not even looked up.
    return fixed_.Get() && fixed_[Number(a)] != 0;
}

void FaultSurfaceSystem::AddEntry(const PieceKey& first, const PieceKey& second, double x)
{
    AddRiftMatrixEntry<3, float>(band_, BasisKey(first), BasisKey(second), x);
}

void FaultSurfaceSystem::AddRhs(const PieceKey& key, double x)
{
    // Contributions to nodes outside the band are dropped silently, whereas Rhs and SetSolution
    // look up the number without this test.
    if (band_.Inside(CellPair{key.i, key.j}))
        band_.Rhs()[Number(key)] += x;
}

void FaultSurfaceSystem::Fix(int32_t n, double x)
{
    if (n < 0 || n >= band_.FreeCount())
        throw KVS::ERange();
    // The mask is created by the first fixed coefficient and swapped in only once zeroed, so a
    // failed allocation leaves the system as it was.
    if (!fixed_.Get()) {
        KVS::OwnedBlock<uint8_t> mask(band_.FreeCount());
        std::fill(mask.Get(), mask.Get() + band_.FreeCount(), uint8_t(0));
        fixed_.Swap(mask);
    }
    fixed_[n] = 1;
    // Replaces whatever AddRhs had summed here. A later AddRhs on this coefficient would shift the
    // held value, so fix after assembling.
    band_.Rhs()[n] = x;
}

int32_t FaultSurfaceSystem::AddGroup()
{
    return KVS::Append(groups_, ConstraintGroup{});
}

SparseEquation& FaultSurfaceSystem::AddRow(int32_t g, double w, double value)
{
    if (g < 0 || g >= groups_.count)
        throw KVS::ERange();
    ConstraintGroup& group = groups_.items[g];
    if (group.rows.count == INT32_MAX)
        throw KVS::EOverflow();
    const bool coupled = Weighs(w);
    // The count before the append is the new row's index: with 2 rows present and w = 0.5 the
    // coupling is {2, 0, 0.5}.
    if (coupled)
        KVS::Append(group.couplings, ConstraintCoupling{group.rows.count, 0, w});
    // If a later step throws, the guards unwind in reverse: the row is destroyed, its memory
    // freed, then the coupling dropped, so none is left pointing at a missing row.
    KVS::ScopeGuard undo([&] {
        if (coupled)
            --group.couplings.count;
    });
    // The group frees its rows with MemFree after their destructor.
    auto block = KVS::OwnedBlock<void>::Adopt(KVS::MemAlloc(sizeof(SparseEquation)));
    SparseEquation* row = new (block.Get()) SparseEquation();
    KVS::ScopeGuard destroyRow([row] { row->~SparseEquation(); });
    row->SetValue(value);
    KVS::Append(group.rows, static_cast<InProcessConstraintRow*>(row));
    // The group owns the row from the append on, so all three guards must let go. The returned
    // reference survives growth of group.rows, which holds pointers.
    destroyRow.Dismiss();
    block.Release();
    undo.Dismiss();
    return *row;
}

void FaultSurfaceSystem::SetBounds(KVS::Array<double>& upperBounds, KVS::Array<double>& lowerBounds)
{
    const int32_t n = band_.FreeCount();
    // Checked before anything is taken, so on a throw the caller still owns both arrays.
    if ((upperBounds.count != 0 && upperBounds.count != n) || (lowerBounds.count != 0 && lowerBounds.count != n))
        throw KVS::EInternal();
    upper = KVS::OwnedExactArray<double>(std::exchange(upperBounds, KVS::Array<double>{}));
    lower = KVS::OwnedExactArray<double>(std::exchange(lowerBounds, KVS::Array<double>{}));
    if (upper.count == 0 && lower.count == 0)
        return;
    KVS::OwnedBlock<uint8_t> made(n);
    for (int32_t k = 0; k < n; ++k) {
        uint8_t f = 0;
        if (lower.count && std::isfinite(lower.items[k]))
            f |= kLimitLower;
        if (upper.count && std::isfinite(upper.items[k]))
            f |= kLimitUpper;
        // Set only beside a real bound: lower -infinity with upper 3 gives kLimitUpper |
        // kLimitFree, two infinite bounds give 0.
        if (f)
            f |= kLimitFree;
        made[k] = f;
    }
    flags.Swap(made);
}

void MakeLimitPointRecord(LimitPointRecord& r, const LimitPoint& point, const FaultSurface& s)
{
    const CellWindow& w = s.window;
    const int32_t i = point.row - w.lower.row, j = point.col - w.lower.col;
    if (i < 0 || j < 0 || i >= s.cells.rowCount || j >= s.cells.colCount)
        throw KVS::EInternal();
    const CutCellRange cuts = s.cells.rows[i][j];
    // Zeroes the keys, which is already right for a plain cell: each of its nine nodes is
    // addressed by copy 0.
    r = LimitPointRecord{};
    r.row = point.row;
    r.col = point.col;
    if (cuts.first != cuts.end) {
        if (point.piece < 0 || point.piece >= cuts.end - cuts.first || cuts.end > s.cutCells.count)
            throw KVS::EInternal();
        const CutCell& cut = s.cutCells.items[cuts.first + point.piece];
        // Turns a surface-wide coefficient into a copy number within its node: coefficient 41 of a
        // node with range [40, 42) becomes key 1. LimitPointValue reverses this through Number.
        for (int k = 0; k < 9; ++k)
            r.keys[k] = cut.coef[k / 3][k % 3] - s.nodes.rows[i + k / 3][j + k % 3].first;
    } else if (point.piece != 0) {
        throw KVS::EInternal();
    }
    double bx[3], by[3];
    BSplineWeights::QuadValues(point.x, bx);
    BSplineWeights::QuadValues(point.y, by);
    for (int k = 0; k < 9; ++k)
        r.weights[k] = by[k / 3] * bx[k % 3];
    const double inf = std::numeric_limits<double>::infinity();
    r.upper = point.flag ? point.value : inf;
    r.lower = point.flag ? -inf : point.value;
    // A bound that is no number holds nothing.
    r.flags = std::isfinite(point.value) ? uint8_t(kLimitFree | (point.flag ? kLimitUpper : kLimitLower)) : uint8_t(0);
}

void DataTermRange::Build(LimitPointRecord* out, int32_t start, int32_t end, const KVG::DynArray48& points,
                          const FaultSurface& surface)
{
    if (start < 0 || end > points.count)
        throw KVS::ERange();
    // The point's own index addresses out, so out is the start of the whole buffer, not of the
    // range.
    for (int32_t i = start; i < end; ++i)
        MakeLimitPointRecord(out[i], points.items[i], surface);
}

void FaultSurfaceSystem::SetLimitPoints(const KVG::DynArray48& points)
{
    // The old records go first; a point that throws does not bring them back.
    limitPoints.Reset();
    KVS::AssignFilled(limitPoints, points.count, [&](LimitPointRecord* records, int32_t n) {
        DataTermRange::Build(records, 0, n, points, surface_);
    });
}

double LimitPointValue(const FaultSurfaceSystem& system, const LimitPointRecord& point)
{
    double s = 0.0;
    for (int k = 0; k < 9; ++k)
        s += point.weights[k] *
             system.Values()[system.Number(PieceKey{point.row + k / 3, point.col + k % 3, point.keys[k]})];
    return s;
}

} // namespace InProcess
