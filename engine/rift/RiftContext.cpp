/*
 * Cuts the cells of a grid window along rift lines into triangles and groups the triangles of each
 * cell into entries that use the same coefficient blocks. One Build object carries the state
 * through Segments, CutCells, Blocks, Entries and EntryRecords, in that order, since each stage
 * reads the arrays the previous ones left in it. BuildRiftContext then moves the results into a
 * RiftGeometry, whose entry and range tables are reference counted so that ShareRiftGeometry can
 * hand them on. The locate functions go the other way, from a grid point to its cell, the cell's
 * entry range and the entry whose triangle holds the point. Cell windows include lo and exclude
 * hi, and cut coordinates are integers with kFinePerCell steps per cell.
 */
#include "engine/rift/RiftContext.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/CheckedArith.h"
#include "base/Owned.h"

using namespace KVG;

namespace {

// Rounds toward minus infinity for positive d, where C++ division rounds toward zero. Window
// coordinates may be negative: -5 / 4 gives -1 with remainder -1, so the result is lowered to -2,
// the cell that really holds the coordinate.
int32_t FloorDiv(int32_t v, int32_t d)
{
    int32_t q = v / d;
    if (v % d != 0 && v < 0)
        --q;
    return q;
}

// Takes the value in 64 bits so that the caller's product or difference is complete before it is
// compared with the int32 range.
int32_t CheckedFine(int64_t v)
{
    if (v < INT32_MIN || v > INT32_MAX)
        ThrowFineOverflow();
    return int32_t(v);
}

// Checks one axis before any int32 arithmetic is done on it. The products of lo and hi with
// kFinePerCell must fit because Segments and BuildCutCellTriangles form them in plain int32. The
// last check covers the number of basis nodes on the axis, which is cells + order - 1.
void ValidateAxis(int32_t lo, int32_t hi, int order)
{
    if (lo >= hi)
        throw GTSR::Exeptions::EInvalidParam();
    CheckedFine(int64_t(lo) * kFinePerCell);
    CheckedFine(int64_t(hi) * kFinePerCell);
    CheckedFine((int64_t(hi) - lo) * kFinePerCell);
    CheckedFine(int64_t(hi) - lo + order - 1);
}

// The K x K block table of one triangle.
template <int K>
struct BlockTable {
    // b[i][j] is the block the triangle belongs to for the basis node i rows and j columns after
    // the triangle's cell. Triangles of one cell with equal tables use exactly the same
    // coefficients, which is what the comparison is for.
    int32_t b[K][K];
    bool operator==(const BlockTable&) const = default;
};

// The fine end point of the clipped segment at parameter t.
int32_t RoundFine(double a, double b, double t, int32_t lo, int32_t hi)
{
    // This form of the interpolation returns a exactly at t = 0 and b exactly at t = 1, so an end
    // point that was not clipped is not disturbed. The finite check must come before the
    // conversion to int32 below.
    const double w = b * t + a * (1.0 - t);
    RequireFinite(w);
    // Clipping in double may land a hair outside the window; every fine
    // coordinate of the rift code lies in it.
    const double f = std::clamp(std::floor(w * kFinePerCell + 0.5), double(lo), double(hi));
    return int32_t(f);
}

IntSegment2 AsInt(const RiftSegment& s)
{
    return IntSegment2{s.ua, s.va, s.ub, s.vb};
}

// The working state of one build: all of it is freed when the build leaves.
template <int K>
struct Build {
    // The cell window, and its size in rows and columns. All per-cell arrays below have NR * NC
    // items and are indexed through Cell.
    CellPair lo, hi;
    int32_t NR, NC;
    KVS::DynArray<RiftSegment> segments;
    KVS::DynArray<RiftLineRange> lineRanges;
    CutCellTriangles cut;
    // This and the next member are aliases into cut, which frees both arrays in its own
    // destructor, so ~Build must not free them as well.
    KVS::DynArray<LinkedTriangle>& triangles = cut.triangles;
    KVS::Array<KVS::IntPair>& triangleRanges = cut.ranges;  // per cell
    KVS::Array<BlockTable<K>> blocks;                       // per triangle
    // The entry each triangle was put in, -1 until Entries assigns it.
    KVS::Array<int32_t> entryOf;                            // per triangle
    KVS::DynArray<int32_t> entryTriangles;                  // triangle indices, entry after entry
    KVS::DynArray<int32_t> entryFirst;                      // into entryTriangles, one per entry plus the end
    KVS::DynArray<CellPair> entryCell;                      // window cell of each entry
    KVS::Array<EntryRange> entryRanges;                     // per cell
    // Held by the build until BuildRiftContext hands it to the geometry and sets it to null; on an
    // earlier throw the destructor gives it up.
    RiftCellEntryTableT<K>* table = nullptr;

    ~Build()
    {
        KVS::DynArrayFree(segments);
        KVS::DynArrayFree(lineRanges);
        KVS::DynArrayFree(blocks);
        KVS::DynArrayFree(entryOf);
        KVS::DynArrayFree(entryTriangles);
        KVS::DynArrayFree(entryFirst);
        KVS::DynArrayFree(entryCell);
        KVS::DynArrayFree(entryRanges);
        RiftCellEntryTableT<K>::Release(table);
    }

    // Row-major index of a cell counted from the window's corner, not from grid cell (0, 0).
    int64_t Cell(int32_t r, int32_t c) const { return int64_t(r) * NC + c; }

    template <class Real>
    void Segments(const GridMetric2D& metric, const RiftLinesSlice<Real>& lines);
    void CutCells();
    void Blocks();
    void Entries();
    void EntryRecords();
};

// Validates the lines, maps them to grid coordinates, clips them to the window and rounds them to
// fine units. Segments that miss the window vanish, but every line still gets a range, so a line's
// number stays its position in the slice counted from lines.begin.
template <int K>
template <class Real>
void Build<K>::Segments(const GridMetric2D& metric, const RiftLinesSlice<Real>& lines)
{
    if (lines.begin < 0 || lines.end < lines.begin)
        throw KVS::ERange();
    const int32_t lineCount = lines.end - lines.begin;
    if (lineCount > 0 && !lines.items)
        throw KVS::EInvalidPtr();
    // Every count and coordinate is checked before anything is allocated.
    int64_t total = 0;
    for (int32_t l = 0; l < lineCount; ++l) {
        const auto& line = lines.items[lines.begin + l];
        if (line.count < 0)
            throw KVS::ERange();
        if (line.count > 0 && !line.items)
            throw KVS::EInvalidPtr();
        for (int32_t s = 0; s < line.count; ++s) {
            const RiftSegmentInput<Real>& g = line.items[s];
            RequireFinite(g.ax);
            RequireFinite(g.ay);
            RequireFinite(g.bx);
            RequireFinite(g.by);
        }
        total += line.count;
    }
    // Each input segment yields at most one stored segment, so this bound also keeps
    // segments.count within int32.
    if (total > INT32_MAX)
        throw KVS::EOverflow();

    // The window's corners as x, y pairs, so the column comes before the row.
    const double quad[8] = {double(lo.col), double(lo.row), double(lo.col), double(hi.row),
                            double(hi.col), double(hi.row), double(hi.col), double(lo.row)};
    const int32_t U0 = lo.col * kFinePerCell, U1 = hi.col * kFinePerCell;
    const int32_t V0 = lo.row * kFinePerCell, V1 = hi.row * kFinePerCell;
    for (int32_t l = 0; l < lineCount; ++l) {
        const auto& line = lines.items[lines.begin + l];
        const int32_t first = segments.count;
        for (int32_t s = 0; s < line.count; ++s) {
            const RiftSegmentInput<Real>& g = line.items[s];
            double seg[4];
            metric.WorldToGrid(double(g.ax), double(g.ay), seg[0], seg[1]);
            metric.WorldToGrid(double(g.bx), double(g.by), seg[2], seg[3]);
            // Finite world coordinates can still overflow in the mapping, so the results are
            // tested again before clipping.
            for (double w : seg)
                RequireFinite(w);
            // An empty interval, or one that only touches the window in a point, is skipped. The
            // negated comparison also skips an interval with a NaN bound.
            const ClipInterval t = ClipSegmentToQuad(seg, quad);
            if (!(t.t0 < t.t1))
                continue;
            const RiftSegment r{RoundFine(seg[0], seg[2], t.t0, U0, U1), RoundFine(seg[1], seg[3], t.t0, V0, V1),
                                RoundFine(seg[0], seg[2], t.t1, U0, U1), RoundFine(seg[1], seg[3], t.t1, V0, V1)};
            // A short segment can round to a single fine point. It cuts nothing and is dropped.
            if (r.ua != r.ub || r.va != r.vb)
                KVS::Append(segments, r);
        }
        // Appended even when nothing of the line survived: lines that keep 2, 0 and 1 segments
        // give the ranges [0, 2), [2, 2) and [2, 3).
        KVS::Append(lineRanges, RiftLineRange{first, segments.count});
    }
}

// Passes the line ranges on as groups, so a group number in the cutting code is a line number
// here. The reach is K - 1 because a basis node's support is K cells wide, which makes K - 1 the
// largest distance at which two cells still share a node.
template <int K>
void Build<K>::CutCells()
{
    KVS::OwnedExactArray<IntSegment2> fine;
    KVS::AssignGenerated(fine, segments.count,
                         [&](IntSegment2* slot, int32_t s) { *slot = AsInt(segments.items[s]); });
    KVS::OwnedExactArray<KVS::IntPair> groups;
    KVS::AssignGenerated(groups, lineRanges.count, [&](KVS::IntPair* slot, int32_t L) {
        *slot = KVS::IntPair{lineRanges.items[L].first, lineRanges.items[L].end};
    });
    BuildCutCellTriangles(cut, lo, hi, K - 1, fine.items, fine.count, groups.items, groups.count);
}

// For each basis node, collects the triangles of its support, splits them into connected regions
// by a flood fill and writes each region's number into the tables of its triangles.
template <int K>
void Build<K>::Blocks()
{
    KVS::AssignRepeated(blocks, triangles.count, BlockTable<K>{});
    KVS::OwnedArray<int32_t> list;       // the triangles of the support, ascending
    KVS::OwnedArray<CellPair> listCell;  // the window cell of each
    KVS::OwnedArray<int32_t> component;  // per listed triangle, -1 unvisited
    KVS::OwnedArray<int32_t> stack;

    // Node i acts on cell rows i - K + 1 to i, clipped to the window. With K = 3 and NR = 5 there
    // are 7 node rows: node 0 reaches row 0 only, node 3 rows 1 to 3, node 6 row 4 only.
    for (int32_t i = 0; i < NR + K - 1; ++i) {
        for (int32_t j = 0; j < NC + K - 1; ++j) {
            const int32_t r0 = std::max(0, i - K + 1), r1 = std::min(i + 1, NR);
            const int32_t c0 = std::max(0, j - K + 1), c1 = std::min(j + 1, NC);
            list.count = listCell.count = component.count = 0;
            bool complete = true;
            for (int32_t r = r0; r < r1 && complete; ++r) {
                for (int32_t c = c0; c < c1 && complete; ++c) {
                    const KVS::IntPair range = triangleRanges.items[Cell(r, c)];
                    // A cell without triangles ends the scan for this node. The node is then
                    // skipped, and the triangles of its support keep block 0 for it from the
                    // initial fill.
                    complete = range.first < range.second;
                    for (int32_t t = range.first; t < range.second; ++t) {
                        // The three arrays grow together and share one index. The triangle numbers
                        // must come out ascending, since the binary search in the fill depends on
                        // it.
                        KVS::Append(list, t);
                        KVS::Append(listCell, CellPair{r, c});
                        KVS::Append(component, -1);
                    }
                }
            }
            if (!complete)
                continue;

            // Each region of the support that non-rift edges connect is one
            // block. (Directed reachability across rifts would join the two
            // sides of two rift parts of opposite direction that end at one
            // vertex, although nothing connects them.)
            int32_t components = 0;
            // Seeds are tried in ascending order, so blocks are numbered by the lowest triangle
            // index in each region and equal input gives equal numbers.
            for (int32_t seed = 0; seed < list.count; ++seed) {
                if (component.items[seed] >= 0)
                    continue;
                // At most 64 blocks per node are accepted, numbered 0 to 63; the start of a 65th
                // region throws.
                if (components == 64)
                    throw KVS::EInternal();
                // A triangle is marked when it is pushed, not when it is popped, so it enters the
                // stack at most once.
                component.items[seed] = components;
                stack.count = 0;
                KVS::Append(stack, seed);
                while (stack.count > 0) {
                    const int32_t at = stack.items[--stack.count];
                    // The fill passes only through links whose two values agree. Links with a < b,
                    // which EntryRecords reads as rift edges, stop it.
                    for (const EdgeLink& link : triangles.items[list.items[at]].link) {
                        if (link.a != link.b)
                            continue;
                        const int32_t* found = std::lower_bound(list.items, list.items + list.count, link.b);
                        // A neighbour outside the support is ignored. Two regions that join only
                        // beyond the support therefore stay separate blocks of this node.
                        if (found == list.items + list.count || *found != link.b)
                            continue;
                        const int32_t next = int32_t(found - list.items);
                        if (component.items[next] < 0) {
                            component.items[next] = components;
                            KVS::Append(stack, next);
                        }
                    }
                }
                ++components;
            }
            for (int32_t n = 0; n < list.count; ++n) {
                const CellPair cell = listCell.items[n];
                // Both indices lie in 0..K-1 because the cell is within the node's support: with K
                // = 3, node row 4 and cell row 2 give index 2.
                blocks.items[list.items[n]].b[i - cell.row][j - cell.col] = component.items[n];
            }
        }
    }
}

// Puts the triangles of a cell that have equal block tables into one entry, whether or not they
// touch. Entries are numbered cell after cell in row-major order, so a cell's entries form one
// contiguous range, which is empty for a cell without triangles.
template <int K>
void Build<K>::Entries()
{
    KVS::AssignRepeated(entryOf, triangles.count, int32_t(-1));
    // The product fits in int32 because ValidateRiftWindow has bounded the larger count of basis
    // nodes.
    KVS::AssignRepeated(entryRanges, NR * NC, EntryRange{0, 0});
    for (int32_t r = 0; r < NR; ++r) {
        for (int32_t c = 0; c < NC; ++c) {
            const KVS::IntPair range = triangleRanges.items[Cell(r, c)];
            const int32_t firstEntry = entryCell.count;
            for (int32_t t = range.first; t < range.second; ++t) {
                if (entryOf.items[t] >= 0)
                    continue;
                const int32_t e = entryCell.count;
                KVS::Append(entryCell, CellPair{r, c});
                KVS::Append(entryFirst, entryTriangles.count);
                // Starting at t is enough, as every earlier triangle of the cell already has an
                // entry. Triangle t matches itself and so becomes the entry's first.
                for (int32_t u = t; u < range.second; ++u) {
                    if (entryOf.items[u] < 0 && blocks.items[u] == blocks.items[t]) {
                        entryOf.items[u] = e;
                        KVS::Append(entryTriangles, u);
                    }
                }
            }
            entryRanges.items[Cell(r, c)] = EntryRange{firstEntry, entryCell.count};
        }
    }
    // The closing element lets entry e own [entryFirst[e], entryFirst[e + 1]) without a special
    // case for the last one: entries of 2, 3 and 1 triangles give 0, 2, 5, 6.
    KVS::Append(entryFirst, entryTriangles.count);
}

// Works in two passes. The first gives every record its block table, the second fills in triangles
// and adjacency. They cannot be merged, because the adjacency test compares an entry with entries
// of higher number, whose tables must already be there.
template <int K>
void Build<K>::EntryRecords()
{
    table = RiftCellEntryTableT<K>::Create();
    const int32_t count = entryCell.count;
    KVS::AssignGenerated(
        table->entries, count,
        [&](RiftCellEntryT<K>* entry, int32_t e) {
            *entry = RiftCellEntryT<K>{};
            // All triangles of an entry have the same table, so the first one stands for the rest.
            std::memcpy(entry->blocks, blocks.items[entryTriangles.items[entryFirst.items[e]]].b,
                        sizeof(entry->blocks));
        },
        [](RiftCellEntryT<K>& entry) {
            KVS::DynArrayFree(entry.triangles);
            KVS::DynArrayFree(entry.adjacency);
        });

    KVS::OwnedArray<RiftAdjacency> adjacency;
    for (int32_t e = 0; e < count; ++e) {
        RiftCellEntryT<K>& entry = table->entries.items[e];
        const int32_t first = entryFirst.items[e], end = entryFirst.items[e + 1];
        KVS::AssignGenerated(entry.triangles, end - first, [&](RationalTriangle2* slot, int32_t n) {
            *slot = triangles.items[entryTriangles.items[first + n]].tri;
        });

        const CellPair cell = entryCell.items[e];
        adjacency.count = 0;
        for (int32_t n = first; n < end; ++n) {
            for (const EdgeLink& link : triangles.items[entryTriangles.items[n]].link) {
                if (!(link.a < link.b) || link.a == kNoTriangle)
                    continue;
                const int32_t other = entryOf.items[link.a];
                const int32_t line = INT_MAX - link.b;
                // Both sides of the rift use the same coefficients here, as can happen near the
                // end of a rift, so there is nothing to record.
                if (other == e)
                    continue;
                const CellPair oc = entryCell.items[other];
                // Two different entries of one cell always differ in some block, otherwise Entries
                // would have merged them, so no comparison is needed. Entries of cells sharing a
                // side are compared below; those of any other pair of cells are not recorded.
                bool record = oc == cell;
                const bool adjacent = (oc.row == cell.row && std::abs(oc.col - cell.col) == 1) ||
                                      (oc.col == cell.col && std::abs(oc.row - cell.row) == 1);
                if (adjacent) {
                    // The coefficients acting on both cells.
                    const int32_t* ob = &table->entries.items[other].blocks[0][0];
                    // The nodes common to both cells. With K = 3 and cells (4, 7) and (4, 8) these
                    // are rows 4 to 6 and columns 8 to 9, six nodes, each looked up relative to
                    // its own cell in the two tables.
                    for (int32_t i = std::max(cell.row, oc.row); i <= std::min(cell.row, oc.row) + K - 1; ++i) {
                        for (int32_t j = std::max(cell.col, oc.col); j <= std::min(cell.col, oc.col) + K - 1; ++j) {
                            if (entry.blocks[i - cell.row][j - cell.col] != ob[(i - oc.row) * K + (j - oc.col)])
                                record = true;
                        }
                    }
                }
                if (!record)
                    continue;
                // Each neighbouring entry is listed once. When several edges lead to it, the
                // lowest line number is kept, whatever order the edges come in.
                RiftAdjacency* known = nullptr;
                for (RiftAdjacency& a : adjacency) {
                    if (a.entry == other)
                        known = &a;
                }
                if (known)
                    known->line = std::min(known->line, line);
                else
                    KVS::Append(adjacency, RiftAdjacency{other, line});
            }
        }
        KVS::AssignCopy(entry.adjacency, adjacency.count, adjacency.items);
    }
}

// Moves ownership between two array types without allocating. The target must be empty, since its
// old items are overwritten and not freed; the source is reset so that its owner's destructor does
// not free the items now held by the target.
template <class A, class B>
void TakeArray(A& to, B& from) noexcept
{
    to.items = from.items;
    to.count = from.count;
    from = B{};
}

} // namespace

CutCellTriangles::~CutCellTriangles()
{
    KVS::DynArrayFree(triangles);
    KVS::DynArrayFree(ranges);
}

namespace {

// Tests every pair of segments once, those of the same line included, so the work grows with the
// square of the count: 4 segments need up to 6 tests.
bool CutsMeetBesidesEnds(const IntSegment2* segments, int32_t segmentCount)
{
    // Cuts may meet only at common end points.
    for (int32_t i = 0; i < segmentCount; ++i) {
        const IntSegment2& a = segments[i];
        for (int32_t j = 0; j < i; ++j) {
            const IntSegment2& b = segments[j];
            // The same segment twice (in either direction) is an overlap the
            // intersection test does not report.
            const bool same = (a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2) ||
                              (a.x1 == b.x2 && a.y1 == b.y2 && a.x2 == b.x1 && a.y2 == b.y1);
            if (same || SegmentsIntersectExact(a, b))
                return true;
        }
    }
    return false;
}

} // namespace

// Checks the cuts, distributes their pieces over the cells they pass through, triangulates the
// cells and links the triangles across their edges. Each group is a [first, second) range of
// segments. The output is cleared first, so a failure at any step leaves it empty.
void BuildCutCellTriangles(CutCellTriangles& out, CellPair lo, CellPair hi, int32_t reach,
                           const IntSegment2* segments, int32_t segmentCount, const KVS::IntPair* groups,
                           int32_t groupCount)
{
    KVS::DynArrayClear(out.triangles);
    KVS::DynArrayClear(out.ranges);
    if (CutsMeetBesidesEnds(segments, segmentCount))
        throw KVS::EInternal();

    const int32_t rows = hi.row - lo.row, cols = hi.col - lo.col;
    if (int64_t(rows) * cols > INT32_MAX)
        throw KVS::EOverflow();
    // Owns the nested lists, so they are freed both on a throw and on the normal way out, each
    // inner list before the outer array.
    struct Pieces {
        KVS::Array<KVS::DynArray<RiftCellPiece>> lists{};  // per cell, row-major
        ~Pieces()
        {
            for (auto& list : lists)
                KVS::DynArrayFree(list);
            KVS::DynArrayFree(lists);
        }
    } pieces;
    KVS::AssignRepeated(pieces.lists, rows * cols, KVS::DynArray<RiftCellPiece>{});
    // Candidate cells of [a, b]: a coordinate on a grid line is a candidate
    // for the cells on both sides of it. The closed cell beyond the upper end
    // holds no point of the segment, so it is no candidate.
    const auto candidates = [](int32_t a, int32_t b, int32_t windowLo, int32_t windowHi, int32_t& first,
                               int32_t& end) {
        // In cell units, a segment from 2 to 3.5 gives candidates 1, 2 and 3: the lower end lies
        // on a grid line, so cell 1 is added. The candidates are only a bounding box; the exact
        // clip below decides.
        const int32_t vmin = std::min(a, b), vmax = std::max(a, b);
        int32_t f = FloorDiv(vmin, kFinePerCell);
        if (int64_t(f) * kFinePerCell == vmin)
            --f;
        first = std::max(windowLo, f);
        end = std::min(windowHi, FloorDiv(vmax, kFinePerCell) + 1);
    };
    for (int32_t g = 0; g < groupCount; ++g) {
        for (int32_t s = groups[g].first; s < groups[g].second; ++s) {
            const IntSegment2 seg = segments[s];
            int32_t r0, r1, c0, c1;
            candidates(seg.y1, seg.y2, lo.row, hi.row, r0, r1);
            candidates(seg.x1, seg.x2, lo.col, hi.col, c0, c1);
            for (int32_t row = r0; row < r1; ++row) {
                for (int32_t col = c0; col < c1; ++col) {
                    const int32_t X0 = col * kFinePerCell, X1 = X0 + kFinePerCell;
                    const int32_t Y0 = row * kFinePerCell, Y1 = Y0 + kFinePerCell;
                    // Clips the segment by the cell's four sides in exact arithmetic. The sides
                    // run round the cell in one direction, the same as the window corners in
                    // Segments, and have to stay in that direction together.
                    SegmentClipState clip = SegmentClipStart(seg);
                    IntersectSegmentExact(clip, IntPoint2{X0, Y0}, IntPoint2{X0, Y1});
                    IntersectSegmentExact(clip, IntPoint2{X0, Y1}, IntPoint2{X1, Y1});
                    IntersectSegmentExact(clip, IntPoint2{X1, Y1}, IntPoint2{X1, Y0});
                    IntersectSegmentExact(clip, IntPoint2{X1, Y0}, IntPoint2{X0, Y0});
                    if (ClipIsEmpty(clip))
                        continue;
                    // The piece carries its group number, so the line it came from is still known
                    // after the segment has been split among cells.
                    const RiftCellPiece piece{ClipPointAt(clip, clip.lower), ClipPointAt(clip, clip.upper), g};
                    KVS::Append(pieces.lists.items[int64_t(row - lo.row) * cols + (col - lo.col)], piece);
                }
            }
        }
    }

    // From here on the output is being filled, so any throw empties it again until the links are
    // complete.
    KVS::ScopeGuard undo([&] {
        KVS::DynArrayClear(out.triangles);
        KVS::DynArrayClear(out.ranges);
    });
    TriangulateReachedCells(pieces.lists.items, rows, cols, lo, reach, reach, out.triangles, out.ranges);
    // Triangle indices and INT_MAX - group must never meet.
    if (int64_t(out.triangles.count) > int64_t(INT_MAX) - groupCount)
        throw KVS::EOverflow();
    // Must follow the count check, because links keep triangle indices and INT_MAX - group in the
    // same fields. With 10 groups the lowest code is INT_MAX - 9, while the highest permitted
    // triangle index is INT_MAX - 11.
    LinkCellTriangles(out.triangles, out.ranges, rows, cols, lo);
    undo.Dismiss();
}

// The axis checks come first, as they bound each factor to int32 and so keep the 64-bit product
// from overflowing. The product counts basis nodes: a window of 10 x 20 cells at order 3 has 12 *
// 22 = 264.
void ValidateRiftWindow(CellPair lo, CellPair hi, int order)
{
    ValidateAxis(lo.row, hi.row, order);
    ValidateAxis(lo.col, hi.col, order);
    if ((int64_t(hi.row) - lo.row + order - 1) * (int64_t(hi.col) - lo.col + order - 1) >= INT_MAX)
        ThrowFineOverflow();
}

// The memory comes raw from MemAlloc and no constructor runs, so each field is set by hand. The
// caller holds the one reference.
template <int K>
RiftCellEntryTableT<K>* RiftCellEntryTableT<K>::Create()
{
    auto* table = static_cast<RiftCellEntryTableT*>(KVS::MemAlloc(sizeof(RiftCellEntryTableT)));
    table->refCount = 1;
    table->entries = KVS::Array<RiftCellEntryT<K>>{};
    return table;
}

// Gives up one reference and accepts null. The last one frees the arrays inside each entry before
// the array that holds the entries.
template <int K>
void RiftCellEntryTableT<K>::Release(RiftCellEntryTableT* table) noexcept
{
    if (!table || --table->refCount > 0)
        return;
    for (RiftCellEntryT<K>& entry : table->entries) {
        KVS::DynArrayFree(entry.adjacency);
        KVS::DynArrayFree(entry.triangles);
    }
    KVS::DynArrayFree(table->entries);
    KVS::MemFree(table);
}

// Starts with one reference and no cells; BuildRiftContext moves the finished array in afterwards.
CellEntryRangeTable* CellEntryRangeTable::Create(int32_t rows, int32_t cols)
{
    auto* table = static_cast<CellEntryRangeTable*>(KVS::MemAlloc(sizeof(CellEntryRangeTable)));
    *table = CellEntryRangeTable{1, KVS::Array<EntryRange>{}, rows, cols};
    return table;
}

void CellEntryRangeTable::Release(CellEntryRangeTable* table) noexcept
{
    if (!table || --table->refCount > 0)
        return;
    KVS::DynArrayFree(table->cells);
    KVS::MemFree(table);
}

// Gives up the geometry's references and frees its own segment arrays. Pointers are set to null,
// so a later Release does not give up the same reference twice.
template <int K>
void RiftGeometry<K>::Release() noexcept
{
    metric.Release();
    KVS::DynArrayFree(segments.segments);
    KVS::DynArrayFree(segments.lines);
    segments = RiftSegmentTable{};
    RiftCellEntryTableT<K>::Release(entries);
    entries = nullptr;
    CellEntryRangeTable::Release(ranges);
    ranges = nullptr;
    lo = hi = CellPair{};
}

// Copies the segment tables but shares the entry and range tables by reference count. Sharing with
// itself returns first, as the release would otherwise destroy the source. The target is emptied
// before the source is checked, so it ends up empty on a failure too.
template <int K>
void ShareRiftGeometry(RiftGeometry<K>& to, const RiftGeometry<K>& from)
{
    if (&to == &from)
        return;
    to.Release();
    if (!from.metric || !from.entries || !from.ranges)
        throw KVS::EInvalidPtr();
    // Guards the two copies that allocate. The reference counts are raised only after both have
    // succeeded, so a failed copy never has to undo them.
    KVS::ScopeGuard undo([&] { to.Release(); });
    KVS::AssignCopy(to.segments.segments, from.segments.segments.count, from.segments.segments.items);
    KVS::AssignCopy(to.segments.lines, from.segments.lines.count, from.segments.lines.items);
    undo.Dismiss();
    to.metric = from.metric;
    to.lo = from.lo;
    to.hi = from.hi;
    ++from.entries->refCount;
    to.entries = from.entries;
    ++from.ranges->refCount;
    to.ranges = from.ranges;
}

// Replaces the geometry's content, which is released at once and so is lost even if the build
// fails. Everything is assembled in the local Build, and the geometry is filled only after all
// stages have succeeded.
template <int K, class Real>
void BuildRiftContext(RiftGeometry<K>& geometry, const GridMetric2DRef& metric, const RiftLinesSlice<Real>& lines,
                      CellPair lo, CellPair hi)
{
    geometry.Release();
    if (!metric)
        throw KVS::EInvalidPtr();
    ValidateRiftWindow(lo, hi, K);

    Build<K> build;
    build.lo = lo;
    build.hi = hi;
    build.NR = hi.row - lo.row;
    build.NC = hi.col - lo.col;
    build.Segments(*metric.get(), lines);
    build.CutCells();
    build.Blocks();
    build.Entries();
    build.EntryRecords();

    // Created before anything moves into the geometry, so a failed allocation here still leaves
    // the geometry empty and the build's destructor frees the rest.
    CellEntryRangeTable* ranges = CellEntryRangeTable::Create(build.NR, build.NC);
    TakeArray(ranges->cells, build.entryRanges);

    geometry.metric = metric;
    geometry.lo = lo;
    geometry.hi = hi;
    TakeArray(geometry.segments.segments, build.segments);
    TakeArray(geometry.segments.lines, build.lineRanges);
    geometry.entries = build.table;
    // Without this the build's destructor would give up the reference the geometry has just taken
    // over.
    build.table = nullptr;
    geometry.ranges = ranges;
}

// This and the next three functions are plain entry points that fix the order, 3 or 4, and the
// precision of the input lines.
void BuildRiftContextQuadF(RiftGeometry<3>& geometry, const GridMetric2DRef& metric,
                           const RiftLinesSlice<float>& lines, CellPair lo, CellPair hi)
{
    BuildRiftContext<3, float>(geometry, metric, lines, lo, hi);
}

void BuildRiftContextQuadD(RiftGeometry<3>& geometry, const GridMetric2DRef& metric,
                           const RiftLinesSlice<double>& lines, CellPair lo, CellPair hi)
{
    BuildRiftContext<3, double>(geometry, metric, lines, lo, hi);
}

void BuildRiftContextCubicF(RiftGeometry<4>& geometry, const GridMetric2DRef& metric,
                            const RiftLinesSlice<float>& lines, CellPair lo, CellPair hi)
{
    BuildRiftContext<4, float>(geometry, metric, lines, lo, hi);
}

void BuildRiftContextCubicD(RiftGeometry<4>& geometry, const GridMetric2DRef& metric,
                            const RiftLinesSlice<double>& lines, CellPair lo, CellPair hi)
{
    BuildRiftContext<4, double>(geometry, metric, lines, lo, hi);
}

// Runs only the Segments stage and tests the clipped, rounded segments rather than the input
// lines. These are the same segments BuildCutCellTriangles checks, so true means a build from the
// same lines and window would throw KVS::EInternal.
template <class Real>
bool RiftLinesCross(const GridMetric2DRef& metric, const RiftLinesSlice<Real>& lines, CellPair lo, CellPair hi)
{
    if (!metric)
        throw KVS::EInvalidPtr();
    ValidateRiftWindow(lo, hi, 3);
    Build<3> build;
    build.lo = lo;
    build.hi = hi;
    build.NR = hi.row - lo.row;
    build.NC = hi.col - lo.col;
    build.Segments(*metric.get(), lines);
    KVS::OwnedExactArray<IntSegment2> fine;
    KVS::AssignGenerated(fine, build.segments.count,
                         [&](IntSegment2* slot, int32_t s) { *slot = AsInt(build.segments.items[s]); });
    return CutsMeetBesidesEnds(fine.items, fine.count);
}

template bool RiftLinesCross<float>(const GridMetric2DRef&, const RiftLinesSlice<float>&, CellPair, CellPair);
template bool RiftLinesCross<double>(const GridMetric2DRef&, const RiftLinesSlice<double>&, CellPair, CellPair);

// Tests only the centroid of t against the entry's triangles. A true result says that this point
// is covered, not that the whole of t lies in the entry.
template <int K>
bool AnyCellItemContainsPoint(const RationalTriangle2& t, const RiftCellEntryTableT<K>& table, int32_t entry)
{
    if (entry < 0 || entry >= table.entries.count)
        throw KVS::ERange();
    const WideRationalPoint centroid = TriangleCentroid(t);
    for (const RationalTriangle2& u : table.entries.items[entry].triangles) {
        if (WideTriangleContainsPoint(u, centroid))
            return true;
    }
    return false;
}

template <int K>
int32_t LocateRiftEntry(const RiftGeometry<K>& geometry, double u, double v)
{
    RequireFinite(u);
    RequireFinite(v);
    if (!geometry.ranges || !geometry.entries)
        throw KVS::EInvalidPtr();
    const CellPair lo = geometry.lo, hi = geometry.hi;
    // The upper border of the window is accepted as well. NaN would pass all four comparisons,
    // which is why the finite checks come first.
    if (u < lo.col || u > hi.col || v < lo.row || v > hi.row)
        throw KVS::ERange();
    return LocateRiftEntryInCell(geometry, CellOfGridPoint(u, v, lo, hi), u, v);
}

// Searches the cell the caller names, so a point on a grid line can be looked up from either side
// of it. Returns -1 for a cell without triangles, because LocateRiftEntryAtFine would throw on its
// empty range.
template <int K>
int32_t LocateRiftEntryInCell(const RiftGeometry<K>& geometry, CellPair cell, double u, double v)
{
    RequireFinite(u);
    RequireFinite(v);
    if (!geometry.ranges || !geometry.entries)
        throw KVS::EInvalidPtr();
    const EntryRange range =
        geometry.ranges->At(int32_t(int64_t(cell.row) - geometry.lo.row), int32_t(int64_t(cell.col) - geometry.lo.col));
    if (range.first == range.end)
        return -1;
    // Rounds down to fine units, then holds the result within the closed cell. For w = 7.0 cell 7
    // gets its lower border and cell 6 its upper border, both 7 * kFinePerCell; w = 7.3 with cell
    // 6 is pulled back to that same border.
    const auto fine = [](double w, int32_t c) {
        const double f = std::floor(w * kFinePerCell);
        return int32_t(std::clamp(f, double(c) * kFinePerCell, (double(c) + 1) * kFinePerCell));
    };
    return LocateRiftEntryAtFine(*geometry.entries, range, IntPoint2{fine(u, cell.col), fine(v, cell.row)});
}

// Returns the first entry in the range with a triangle that contains p, so a point held by several
// entries goes to the lowest number. Finding none is an error, not a result.
template <int K>
int32_t LocateRiftEntryAtFine(const RiftCellEntryTableT<K>& table, EntryRange range, IntPoint2 p)
{
    if (range.first < 0 || range.end > table.entries.count)
        throw KVS::ERange();
    for (int32_t e = range.first; e < range.end; ++e) {
        for (const RationalTriangle2& t : table.entries.items[e].triangles) {
            if (FineTriangleContainsPoint(t, p))
                return e;
        }
    }
    throw KVS::EInternal();
}

// Squares the first lineCount weights; further ones are neither checked nor used. The caller must
// free the returned array.
template <class Real>
KVS::Array<double> RiftCoherenceSquares(const Real* weights, int32_t weightCount, int32_t lineCount)
{
    if (lineCount < 0 || weightCount < lineCount || (lineCount > 0 && !weights))
        throw KVS::EParam();
    for (int32_t l = 0; l < lineCount; ++l)
        RequireFinite(weights[l]);
    KVS::Array<double> squares;
    KVS::AssignGenerated(squares, lineCount, [weights](double* slot, int32_t l) {
        // Widened before squaring, so a float weight such as 1e30 gives 1e60 instead of
        // overflowing in float.
        const double w = double(weights[l]);
        *slot = w * w;
    });
    return squares;
}

// The template bodies are defined in this source file, so other sources can link only to the
// instances listed here and after RiftLinesCross. Another order or precision needs its own lines.
template struct RiftCellEntryTableT<3>;
template struct RiftCellEntryTableT<4>;
template struct RiftGeometry<3>;
template struct RiftGeometry<4>;
template void ShareRiftGeometry<3>(RiftGeometry<3>&, const RiftGeometry<3>&);
template void ShareRiftGeometry<4>(RiftGeometry<4>&, const RiftGeometry<4>&);
template void BuildRiftContext<3, float>(RiftGeometry<3>&, const GridMetric2DRef&, const RiftLinesSlice<float>&,
                                         CellPair, CellPair);
template void BuildRiftContext<3, double>(RiftGeometry<3>&, const GridMetric2DRef&, const RiftLinesSlice<double>&,
                                          CellPair, CellPair);
template void BuildRiftContext<4, float>(RiftGeometry<4>&, const GridMetric2DRef&, const RiftLinesSlice<float>&,
                                         CellPair, CellPair);
template void BuildRiftContext<4, double>(RiftGeometry<4>&, const GridMetric2DRef&, const RiftLinesSlice<double>&,
                                          CellPair, CellPair);
template bool AnyCellItemContainsPoint<3>(const RationalTriangle2&, const RiftCellEntryTableT<3>&, int32_t);
template bool AnyCellItemContainsPoint<4>(const RationalTriangle2&, const RiftCellEntryTableT<4>&, int32_t);
template int32_t LocateRiftEntry<3>(const RiftGeometry<3>&, double, double);
template int32_t LocateRiftEntry<4>(const RiftGeometry<4>&, double, double);
template int32_t LocateRiftEntryInCell<3>(const RiftGeometry<3>&, CellPair, double, double);
template int32_t LocateRiftEntryInCell<4>(const RiftGeometry<4>&, CellPair, double, double);
template int32_t LocateRiftEntryAtFine<3>(const RiftCellEntryTableT<3>&, EntryRange, IntPoint2);
template int32_t LocateRiftEntryAtFine<4>(const RiftCellEntryTableT<4>&, EntryRange, IntPoint2);
template KVS::Array<double> RiftCoherenceSquares<float>(const float*, int32_t, int32_t);
template KVS::Array<double> RiftCoherenceSquares<double>(const double*, int32_t, int32_t);
