/*
 * Builds a fault-cut surface whose spline nodes get separate coefficient copies where faults
 * divide their support. BuildCutCellMesh derives a metric and fault segments from a fit and passes
 * them to BuildCutCellMeshFromSegments, which runs the steps of Build in a fixed order: check the
 * faults, triangulate, number the coefficients, group triangles into cut cells, write the records.
 * Each later step reads arrays filled by earlier ones. The finished parts move into the surface at
 * the end, so a throw before that leaves them to Build's destructor.
 */
#include "engine_inproc/cutmesh/CutCellMesh.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "base/FineInt.h"
#include "base/Owned.h"
#include "engine/exact/ExactContainers.h"
#include "engine/exact/ExactKernels.h"
#include "engine/rift/RiftContext.h"
#include "engine/rift/RiftPredicates.h"
#include "engine/spline/EngineExceptions.h"
#include "geometry/ExactContainers3D.h"

namespace InProcess {

using namespace KVG;

// The reset at the end leaves refCount null, so a second call on the same holder does nothing.
// Each cut cell's arrays go before items, because their pointers are stored there.
void SharedCutCells::Release() noexcept
{
    if (refCount && --*refCount == 0) {
        for (int32_t k = count; k-- > 0;) {
            KVS::DynArrayFree(items[k].neighbours);
            KVS::DynArrayFree(items[k].triangles);
        }
        KVS::MemFree(items);
        KVS::MemFree(refCount);
    }
    *this = SharedCutCells{};
}

RationalPoint2 FaultSegmentPointAt(const FaultSegment& s, const RationalValue& t)
{
    return ClipPointAt(SegmentClipStart(IntSegment2{s.x0, s.y0, s.x1, s.y1}), t);
}

void FaultSurface::ReleaseShared(FaultSurface& surface) noexcept
{
    surface.cells.Release();
    surface.nodes.Release();
    surface.cutCells.Release();
    surface.faults.Release();
    GridMetric2DRef::Release(surface.metric);
    FitResult::Release(surface.fit);
    surface = FaultSurface{};
}

namespace {

// Marks a triangle that GroupCutCells has not yet put into a cut cell.
constexpr int32_t kNone = kNoTriangle;

// A triangle of a cell with the links of its three edges, while building.
using CellTriangle = LinkedTriangle;

// The nine coefficient indices that act on one triangle: c[k][l] belongs to node (i + k, j + l) of
// its cell (i, j). Equality of all nine is what puts two triangles of a cell into the same cut
// cell.
struct Slots {
    int32_t c[3][3];
    bool operator==(const Slots&) const = default;
};

// The working state of one build; everything is freed when it goes, and
// only the finished parts are handed to the surface.
struct Build : NotCopied {
    CellPair lo{}, hi{};
    int32_t J = 0, K = 0;
    const FaultSegmentList& faults;
    CutCellTriangles cut{};
    // Refers into cut, so what BuildCutCellTriangles writes there is seen here directly. A copied
    // Build would refer to the source's arrays.
    KVS::DynArray<CellTriangle>& triangles = cut.triangles;
    KVS::Array<KVS::IntPair>& triangleRanges = cut.ranges;  // per cell
    KVS::OwnedExactArray<Slots> slots;                      // per triangle
    KVS::OwnedExactArray<int32_t> cutCellOf;                // per triangle
    KVS::OwnedArray<int32_t> cutCellTriangles;              // triangle indices, cut cell after cut cell
    KVS::OwnedArray<int32_t> cutCellFirst;                  // into cutCellTriangles, one per cut cell plus the end
    KVS::OwnedArray<CellPair> cutCellCell;                  // local cell of each cut cell
    int32_t coefficientCount = 0;
    SharedTable2D<NodeRange> nodes{};
    SharedTable2D<CutCellRange> cells{};
    SharedCutCells cutCells{};

    explicit Build(const FaultSegmentList& f) : faults(f) {}
    // Runs after a successful build too; by then the three members have been exchanged for empty
    // ones and the surface holds the references.
    ~Build()
    {
        nodes.Release();
        cells.Release();
        cutCells.Release();
    }

    // Row-major index into triangleRanges, widened before the multiplication: with K = 5, cell (2,
    // 3) is 13.
    int64_t Cell(int32_t i, int32_t j) const noexcept { return int64_t(i) * K + j; }

    void CheckFaults() const;
    void CutCells();
    void AssignNodeCoefficients();
    void GroupCutCells();
    void CutCellRecords();
};

void Build::CheckFaults() const
{
    if (faults.itemCount < 0 || faults.groupCount < 0 || (faults.itemCount > 0 && !faults.items) ||
        (faults.groupCount > 0 && !faults.groups))
        throw KVS::ERange();
    // Groups are half-open ranges of items. With four items, {2, 4} passes, an empty {4, 4} passes
    // and {2, 5} throws.
    for (int32_t f = 0; f < faults.groupCount; ++f) {
        const KVS::IntPair g = faults.groups[f];
        if (g.first < 0 || g.second < g.first || g.second > faults.itemCount)
            throw KVS::ERange();
    }
}

void Build::CutCells()
{
    // Keeps the coordinates of each segment at its old index, so the ranges in faults.groups apply
    // to this array unchanged.
    KVS::OwnedExactArray<IntSegment2> fine;
    KVS::AssignGenerated(fine, faults.itemCount, [&](IntSegment2* slot, int32_t s) {
        const FaultSegment& f = faults.items[s];
        *slot = IntSegment2{f.x0, f.y0, f.x1, f.y1};
    });
    // A cut cell's coefficients reach two cells either way.
    BuildCutCellTriangles(cut, lo, hi, 2, fine.items, fine.count, faults.groups, faults.groupCount);
}

// Numbers the coefficients node by node. For each node it gathers the triangles of the cells in
// the node's support, decides how many copies the node needs, writes each triangle's copy into its
// slot and records the node's index range. A copy stands for the triangles with the same
// reachability mask, found by walks over the edge links.
void Build::AssignNodeCoefficients()
{
    KVS::AssignRepeated(slots, triangles.count, Slots{});
    nodes.Init(J + 2, K + 2, NodeRange{0, 0});
    KVS::OwnedArray<int32_t> gathered;  // ascending triangle indices
    KVS::OwnedArray<CellPair> gatheredCell;
    KVS::OwnedArray<uint8_t> visited;
    KVS::OwnedArray<uint64_t> masks;
    KVS::OwnedArray<int32_t> copyOf;
    KVS::OwnedArray<int32_t> stack;

    // Gives a triangle's place in gathered, or -1 if it lies outside this node's support, which
    // keeps the walks below inside the support. The binary search needs gathered to be ascending.
    const auto indexOf = [&](int32_t triangle) -> int32_t {
        const int32_t* found = std::lower_bound(gathered.items, gathered.items + gathered.count, triangle);
        if (found == gathered.items + gathered.count || *found != triangle)
            return -1;
        return int32_t(found - gathered.items);
    };

    for (int32_t a = 0; a < J + 2; ++a) {
        for (int32_t b = 0; b < K + 2; ++b) {
            // With J = 4, node row 0 acts on cell row 0 alone, row 2 on rows 0 to 2, and row 5 on
            // row 3 alone.
            const int32_t i0 = std::max(a - 2, 0), i1 = std::min(a + 1, J);
            const int32_t j0 = std::max(b - 2, 0), j1 = std::min(b + 1, K);
            gathered.count = gatheredCell.count = 0;
            bool anyPlain = false;
            for (int32_t i = i0; i < i1; ++i) {
                for (int32_t j = j0; j < j1; ++j) {
                    const KVS::IntPair range = triangleRanges.items[Cell(i, j)];
                    anyPlain = anyPlain || range.first == range.second;
                    for (int32_t t = range.first; t < range.second; ++t) {
                        KVS::Append(gathered, t);
                        KVS::Append(gatheredCell, CellPair{i, j});
                    }
                }
            }
            int32_t copies = 1;
            // A cell without triangles has no slot to name a copy, and ForEachCoefficientBeside
            // takes the node's first copy there. One such cell in the support therefore limits the
            // node to a single coefficient.
            if (anyPlain) {
                for (int32_t n = 0; n < gathered.count; ++n) {
                    const CellPair cell = gatheredCell.items[n];
                    slots.items[gathered.items[n]].c[a - cell.row][b - cell.col] = coefficientCount;
                }
            } else {
                KVS::AssignRepeated(visited, gathered.count, uint8_t(0));
                KVS::AssignRepeated(masks, gathered.count, uint64_t(0));
                int32_t seeds = 0;
                for (int32_t s = 0; s < gathered.count; ++s) {
                    // A triangle already visited lies in an earlier seed's open region and would
                    // reach exactly the same triangles.
                    if (visited.items[s])
                        continue;
                    // Each seed owns one bit of a 64-bit mask, so a 65th would shift out of range.
                    if (seeds == 64)
                        throw KVS::EInternal();
                    // The region the open links reach from the seed.
                    stack.count = 0;
                    visited.items[s] = 1;
                    KVS::Append(stack, s);
                    while (stack.count > 0) {
                        const int32_t at = stack.items[--stack.count];
                        for (const EdgeLink& link : triangles.items[gathered.items[at]].link) {
                            // Unequal link values mark a fault edge; equal ones mark an open edge,
                            // with the triangle across as their value.
                            if (link.a != link.b)
                                continue;
                            const int32_t next = indexOf(link.b);
                            if (next >= 0 && !visited.items[next]) {
                                visited.items[next] = 1;
                                KVS::Append(stack, next);
                            }
                        }
                    }
                    // Everything it reaches through open links and across
                    // faults from their end -> start side.
                    const uint64_t bit = uint64_t(1) << seeds;
                    stack.count = 0;
                    masks.items[s] |= bit;
                    KVS::Append(stack, s);
                    while (stack.count > 0) {
                        const int32_t at = stack.items[--stack.count];
                        for (const EdgeLink& link : triangles.items[gathered.items[at]].link) {
                            // Skips the start -> end side, so faults are crossed one way. If a
                            // fault fully parts regions L (start -> end side) and R, a seed in L
                            // marks L with bit 0, and a seed in R marks R and L with bit 1. The
                            // masks 3 and 2 then give two copies. If the fault ends inside the
                            // support, open links lead round its tip, and one seed marks both
                            // sides.
                            if (link.a < link.b)
                                continue;
                            const int32_t next = indexOf(link.b);
                            if (next >= 0 && !(masks.items[next] & bit)) {
                                masks.items[next] |= bit;
                                KVS::Append(stack, next);
                            }
                        }
                    }
                    ++seeds;
                }
                KVS::AssignRepeated(copyOf, gathered.count, int32_t(0));
                copies = 0;
                for (int32_t n = 0; n < gathered.count; ++n) {
                    int32_t copy = 0;
                    // Copies are numbered from 1 in order of first appearance, 0 meaning not found
                    // yet. Masks 3, 2, 3 give copies 1, 2, 1, and with coefficientCount at 10 the
                    // slots become 10, 11, 10.
                    for (int32_t m = 0; m < n && copy == 0; ++m)
                        if (masks.items[m] == masks.items[n])
                            copy = copyOf.items[m];
                    if (copy == 0)
                        copy = ++copies;
                    copyOf.items[n] = copy;
                    const CellPair cell = gatheredCell.items[n];
                    slots.items[gathered.items[n]].c[a - cell.row][b - cell.col] = coefficientCount + copy - 1;
                }
                copies = std::max(copies, 1);
            }
            int32_t end;
            if (KVS::AddInt32Checked(&end, coefficientCount, copies))
                throw KVS::EOverflow();
            nodes.rows[a][b] = NodeRange{coefficientCount, end};
            coefficientCount = end;
        }
    }
}

// Collects the triangles of a cell whose nine slots agree, whether or not they touch. Cells are
// taken in row-major order and finished one at a time, so a cell's cut cells have consecutive
// indices and a first/end pair can describe them. A cell without triangles gets an empty range.
void Build::GroupCutCells()
{
    KVS::AssignRepeated(cutCellOf, triangles.count, kNone);
    cells.Init(J, K, CutCellRange{0, 0});
    for (int32_t i = 0; i < J; ++i) {
        for (int32_t j = 0; j < K; ++j) {
            const KVS::IntPair range = triangleRanges.items[Cell(i, j)];
            const int32_t first = cutCellCell.count;
            for (int32_t t = range.first; t < range.second; ++t) {
                if (cutCellOf.items[t] != kNone)
                    continue;
                const int32_t x = cutCellCell.count;
                KVS::Append(cutCellCell, CellPair{i, j});
                KVS::Append(cutCellFirst, cutCellTriangles.count);
                // Starting at t is enough, since the triangles before it have been placed already.
                for (int32_t u = t; u < range.second; ++u) {
                    if (cutCellOf.items[u] == kNone && slots.items[u] == slots.items[t]) {
                        cutCellOf.items[u] = x;
                        KVS::Append(cutCellTriangles, u);
                    }
                }
            }
            cells.rows[i][j] = CutCellRange{first, cutCellCell.count};
        }
    }
    // The closing entry gives the last cut cell an end: sizes 3 and 2 yield 0, 3, 5.
    KVS::Append(cutCellFirst, cutCellTriangles.count);
}

// Works in two passes: the coefficients of all cut cells come first, because the neighbour test in
// the second pass also reads those of cut cells with higher indices.
void Build::CutCellRecords()
{
    const int32_t count = cutCellCell.count;
    // Held by an owner until the records exist, so a failure while they are allocated frees the
    // count block.
    auto refCount = KVS::OwnedBlock<int64_t>::Adopt(NewRefCount());
    KVS::Array<CutCell> records{};
    KVS::AssignGenerated(records, count, [&](CutCell* slot, int32_t x) {
        *slot = CutCell{};
        // The first triangle can speak for the whole cut cell, since grouping required equal
        // slots.
        std::memcpy(slot->coef, slots.items[cutCellTriangles.items[cutCellFirst.items[x]]].c, sizeof(slot->coef));
    });
    // From here cutCells owns the records, and a later throw frees them through Build's
    // destructor. Records not yet filled hold empty arrays by then.
    cutCells.refCount = refCount.Release();
    cutCells.items = records.items;
    cutCells.count = records.count;

    KVS::OwnedArray<CutCellNeighbour> neighbours;
    for (int32_t x = 0; x < count; ++x) {
        CutCell& cut = cutCells.items[x];
        const int32_t first = cutCellFirst.items[x], end = cutCellFirst.items[x + 1];
        KVS::AssignGenerated(cut.triangles, end - first, [&](RationalTriangle2* slot, int32_t n) {
            *slot = triangles.items[cutCellTriangles.items[first + n]].tri;
        });
        const CellPair cell = cutCellCell.items[x];
        neighbours.count = 0;
        for (int32_t n = first; n < end; ++n) {
            for (const EdgeLink& link : triangles.items[cutCellTriangles.items[n]].link) {
                // Only the start -> end side of a piece whose triangle across
                // is known records the contact.
                if (!(link.a < link.b))
                    continue;
                // On this side link.a is the triangle across and link.b is INT_MAX minus the fault
                // index, so fault 2 is stored as 2147483645. That keeps link.b above the triangle
                // indices and makes the a < b test work.
                const int32_t other = cutCellOf.items[link.a];
                const int32_t fault = INT_MAX - link.b;
                // Both sides of a fault piece can lie in one cut cell, when the fault separates
                // none of its nine nodes' copies.
                if (other == x)
                    continue;
                const CellPair oc = cutCellCell.items[other];
                const int32_t(&cx)[3][3] = cut.coef;
                const int32_t(&cn)[3][3] = cutCells.items[other].coef;
                bool record = false;
                if (oc == cell) {
                    // Two different cut cells of one cell differ in at least one coefficient, or
                    // they would have been grouped together.
                    record = true;
                } else if (oc.row == cell.row && oc.col == cell.col - 1) {
                    // Cells side by side share six nodes; node (k, l) here is node (k, l + 1) of
                    // the cell to the left. If all six indices agree, both sides use the same
                    // copies and no contact is recorded.
                    for (int k = 0; k < 3; ++k)
                        for (int l = 0; l < 2; ++l)
                            record = record || cx[k][l] != cn[k][l + 1];
                } else if (oc.row == cell.row && oc.col == cell.col + 1) {
                    for (int k = 0; k < 3; ++k)
                        for (int l = 1; l < 3; ++l)
                            record = record || cx[k][l] != cn[k][l - 1];
                } else if (oc.col == cell.col && oc.row == cell.row - 1) {
                    // The same test in the row direction: node (k, l) here is node (k + 1, l) of
                    // the cell one row lower.
                    for (int k = 0; k < 2; ++k)
                        for (int l = 0; l < 3; ++l)
                            record = record || cx[k][l] != cn[k + 1][l];
                } else if (oc.col == cell.col && oc.row == cell.row + 1) {
                    for (int k = 1; k < 3; ++k)
                        for (int l = 0; l < 3; ++l)
                            record = record || cx[k][l] != cn[k - 1][l];
                }
                // Cells that touch at a corner match none of the branches, so such a pair is
                // dropped here too.
                if (!record)
                    continue;
                // Several edges may meet the same cut cell. Contacts through faults 4 and then 1
                // leave one entry with fault 1.
                CutCellNeighbour* known = nullptr;
                for (CutCellNeighbour& entry : neighbours)
                    if (entry.cutCell == other)
                        known = &entry;
                if (known)
                    known->fault = std::min(known->fault, fault);
                else
                    KVS::Append(neighbours, CutCellNeighbour{other, fault});
            }
        }
        KVS::AssignCopy(cut.neighbours, neighbours.count, neighbours.items);
    }
}

// Copies the fault list (items and groups) into the surface's own.
void CopyFaults(FaultSegmentList& to, const FaultSegmentList& from)
{
    KVG::AssignFromSlice(to, KVS::ArraySlice<FaultSegment>{0, from.itemCount, from.items}, from.itemCount,
                         KVS::ArraySlice<KVS::IntPair>{0, from.groupCount, from.groups}, from.groupCount);
}

// The grid of a rectangle: origin (x0, y0), the mean of the two cell sides as
// the step.
GridMetric2D* MetricOfRect(uint64_t cellCounts, const GridRect& rect, float angle)
{
    const CellPair counts = UnpackCell(cellCounts);
    // Also guards the divisions below against a zero count.
    if (counts.row < 1 || counts.col < 1)
        throw GTSR::GRID::EInvalidMetric();
    // Columns divide the x extent and rows the y extent: a 10 by 6 rectangle with 5 columns and 2
    // rows has sides 2 and 3 and gets step 2.5.
    const float step =
        ((rect.x1 - rect.x0) / static_cast<float>(counts.col) + (rect.y1 - rect.y0) / static_cast<float>(counts.row)) *
        0.5f;
    return GridMetric2D::CreateF(WorldPointF{rect.x0, rect.y0}, step, angle);
}

} // namespace

void BuildCutCellMeshFromSegments(FaultSurface& surface, const GridMetric2DRef& metric, CellPair lowCorner,
                                  CellPair highCorner, const FaultSegmentList& faults)
{
    const CellWindow window = MakeCellWindowPlus2(lowCorner, highCorner);
    if (!metric)
        throw KVS::EInvalidPtr();
    Build build(faults);
    build.lo = window.lower;
    build.hi = window.upper;
    build.J = window.upper.row - window.lower.row;
    build.K = window.upper.col - window.lower.col;
    // Multiplied in 64 bits so that the test itself cannot overflow.
    if (int64_t(build.J) * build.K > INT32_MAX)
        throw KVS::EOverflow();
    build.CheckFaults();
    build.CutCells();
    build.AssignNodeCoefficients();
    build.GroupCutCells();
    build.CutCellRecords();

    // The result is put together in a local record, so a failure up to the last line leaves the
    // caller's surface untouched.
    FaultSurface fresh{};
    // Copied before the shared parts are taken over: this step may fail while Build still owns
    // them, and what follows just moves pointers and counts.
    CopyFaults(fresh.faults, faults);
    fresh.window = window;
    fresh.coefficientCount = build.coefficientCount;
    fresh.cutCells = std::exchange(build.cutCells, SharedCutCells{});
    fresh.nodes = std::exchange(build.nodes, SharedTable2D<NodeRange>{});
    fresh.cells = std::exchange(build.cells, SharedTable2D<CutCellRange>{});
    // The surface needs a reference of its own, as the one in the metric argument stays with the
    // caller.
    ++metric.get()->refCount;
    fresh.metric = metric.get();
    // A plain overwrite that releases nothing, so the surface must hold no references on entry.
    surface = fresh;
}

void BuildCutCellMesh(FaultSurface& surface, FitResult* fit, uint64_t cellCounts, const GridRect& rectangle,
                      float angle, CellPair lowCorner, CellPair highCorner)
{
    if (!fit)
        throw KVS::EInvalidPtr();
    surface = FaultSurface{};
    // Takes the surface's reference early and lets held own it, so any throw below drops it again.
    FitResult::AddRef(fit);
    FitResultRef held(fit);
    GridMetric2DRef metric(MetricOfRect(cellCounts, rectangle, angle));
    // BuildCutCellMeshFromSegments computes its window from the same corners, so the segments made
    // here match the cells it cuts.
    const CellWindow window = MakeCellWindowPlus2(lowCorner, highCorner);
    KVS::OwnedGroupedList<FaultSegmentList> segments(
        FitResult::BuildFaultSegments(*fit, *metric.get(), window.lower, window.upper));
    BuildCutCellMeshFromSegments(surface, metric, lowCorner, highCorner, segments);
    // Must follow the call above, which overwrites the whole record with one whose fit is null.
    surface.fit = held.Release();
}

} // namespace InProcess
