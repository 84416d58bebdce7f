// The exact description of how rift lines cut the cells of a 2D spline grid:
// the rift segments in fine coordinates (15360 units per cell side, from the
// grid origin), the pieces of every cell near a rift with their triangles,
// the blocks into which the rifts split each coefficient, and the adjacency
// of pieces across rift edges. Built once per rifted field or package before
// any assembly; the field context holds it.
//
// Window: cells lo = (row0, col0) up to hi = (row1, col1) exclusive; cell
// (r, c) of the window is the closed fine rectangle u in [15360 (col0 + c),
// 15360 (col0 + c + 1)], v in [15360 (row0 + r), 15360 (row0 + r + 1)].
// With spline order K (3 quadratic, 4 cubic), coefficient (i, j) acts on
// the cells r in [i - K + 1, i], c in [j - K + 1, j]; entry [a][b] of a
// cell's K x K tables is coefficient (r + a, c + b).
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/rift/CutCellTriangulation.h"
#include "interfaces/TaskInputs.h"

using KVG::RationalTriangle2;

// One input rift segment in world coordinates: the task record's own.
template <class Real>
using RiftSegmentInput = RiftSegmentT<Real>;
using RiftSegmentInputF = RiftSegmentInput<float>;
using RiftSegmentInputD = RiftSegmentInput<double>;

// A rift line is an array of segments; the builders take a slice of lines,
// the line index being the position in the slice (0-based).
template <class Real>
using RiftLinesSlice = KVS::ArraySlice<KVS::Array<RiftSegmentInput<Real>>>;

// One clipped, rounded segment in fine coordinates.
struct RiftSegment {
    int32_t ua, va, ub, vb;
};

// The run [first, end) of segments that came from one input line.
struct RiftLineRange {
    int32_t first, end;
};

struct RiftSegmentTable {
    KVS::Array<RiftSegment> segments;
    KVS::Array<RiftLineRange> lines;
};

// An entry across a rift edge, with the smallest rift line index seen on an
// edge between the two.
struct RiftAdjacency {
    int32_t entry;
    int32_t line;
};

// One piece of a cut cell: the blocks its coefficients use in it, its
// triangles (not necessarily connected) and the pieces across its rift
// edges.
template <int K>
struct RiftCellEntryT {
    int32_t blocks[K][K];
    KVS::Array<RationalTriangle2> triangles;
    KVS::Array<RiftAdjacency> adjacency;
};
using RiftCellEntry = RiftCellEntryT<3>;
using RiftCellEntryCubic = RiftCellEntryT<4>;

// The entries of all cells, shared by plain reference counts on one thread.
template <int K>
struct RiftCellEntryTableT {
    int64_t refCount;
    KVS::Array<RiftCellEntryT<K>> entries;

    // A new table with one reference and no entries.
    static RiftCellEntryTableT* Create();
    // Drops one reference; the last frees every entry's arrays and the table.
    static void Release(RiftCellEntryTableT* table) noexcept;
};
using RiftCellEntryTable = RiftCellEntryTableT<3>;
using RiftCellEntryTableCubic = RiftCellEntryTableT<4>;

struct EntryRange {
    int32_t first, end;
};

// The entry range of each window cell, row-major; an empty range: the cell
// has no entries (no cut cell within K - 1 cells of it).
struct CellEntryRangeTable {
    int64_t refCount;
    KVS::Array<EntryRange> cells;
    int32_t rows;
    int32_t cols;

    EntryRange At(int32_t r, int32_t c) const
    {
        if (r < 0 || r >= rows || c < 0 || c >= cols)
            throw KVS::ERange();
        return cells.items[int64_t(r) * cols + c];
    }
    static CellEntryRangeTable* Create(int32_t rows, int32_t cols);
    static void Release(CellEntryRangeTable* table) noexcept;
};

// The members of a rift field context that the builder fills. The builder
// releases what the object held first; on failure nothing is left in it.
template <int K>
struct RiftGeometry {
    GridMetric2DRef metric;
    CellPair lo{};
    CellPair hi{};
    RiftSegmentTable segments{};
    RiftCellEntryTableT<K>* entries = nullptr;
    CellEntryRangeTable* ranges = nullptr;

    RiftGeometry() = default;
    RiftGeometry(const RiftGeometry&) = delete;
    RiftGeometry& operator=(const RiftGeometry&) = delete;
    ~RiftGeometry() { Release(); }
    void Release() noexcept;
};

// Makes `to` share the geometry of `from`: one more reference to its metric,
// its cell entry table and its range table, a copy of its segment table.
// What `to` held is released first; on a failure (KVS::EOutOfMemory) it is
// left empty. KVS::EInvalidPtr for a `from` without tables.
template <int K>
void ShareRiftGeometry(RiftGeometry<K>& to, const RiftGeometry<K>& from);

// The cells of a window cut by groups of fine segments (one group per rift
// line or fault, its index marking the pieces), triangulated and linked:
// the part the rift context and the in-process cut-cell mesh build alike.
struct CutCellTriangles {
    KVS::DynArray<KVG::LinkedTriangle> triangles{};
    KVS::Array<KVS::IntPair> ranges{};  // {first, end} per window cell, row-major

    CutCellTriangles() = default;
    CutCellTriangles(const CutCellTriangles&) = delete;
    CutCellTriangles& operator=(const CutCellTriangles&) = delete;
    ~CutCellTriangles();
};

// Builds the cut cells of the window [lo, hi) (absolute cells) for the
// segments (fine units, inside the window, of non-zero length) of the groups
// {first, end} (which the caller has checked): two segments that meet other
// than at common end points, or the same segment twice, throw KVS::EInternal;
// every segment is clipped exactly into each closed cell it meets (a point
// on a grid line meets the cells on both sides of it, no further); every
// cell with a piece within `reach` cells is triangulated with its pieces as
// edges, and the triangles are linked. KVS::EOverflow when triangle indices
// could meet the marks INT_MAX - group; otherwise as TriangulateReachedCells.
// On a failure `out` is left empty.
void BuildCutCellTriangles(CutCellTriangles& out, CellPair lo, CellPair hi, int32_t reach,
                           const KVG::IntSegment2* segments, int32_t segmentCount, const KVS::IntPair* groups,
                           int32_t groupCount);

// Window checks made before any geometry: lo < hi on both axes
// (GTSR::Exeptions::EInvalidParam); every border times 15360, the fine
// extent of the window and the coefficient count along each axis fit int32,
// and so does the number of cells (KVG::EFineOverflow).
void ValidateRiftWindow(CellPair lo, CellPair hi, int order);

// The builder: segments mapped, clipped to the window and rounded; a
// crossing, a T-junction, an overlap or a repeated segment of the rifts
// throws KVS::EInternal; cells within K - 1 cells of a piece triangulated
// with the pieces as edges; blocks per coefficient (one per region of its
// support that the rifts separate, more than 64 throws KVS::EInternal);
// entries per cell. A non-finite coordinate of a segment, before or after the
// map, throws GTSR::Exeptions::EInvalidParam; a malformed slice or line
// KVS::ERange (negative counts) or KVS::EInvalidPtr (missing items); more
// than INT_MAX segments KVS::EOverflow.
template <int K, class Real>
void BuildRiftContext(RiftGeometry<K>& geometry, const GridMetric2DRef& metric, const RiftLinesSlice<Real>& lines,
                      CellPair lo, CellPair hi);

// Whether the rifts, mapped, clipped to the window and rounded as the
// builder does it, cross, overlap or repeat a segment: what makes the
// builder throw KVS::EInternal, told before any geometry is built. The
// builder's checks of the window and the lines apply.
template <class Real>
bool RiftLinesCross(const GridMetric2DRef& metric, const RiftLinesSlice<Real>& lines, CellPair lo, CellPair hi);

void BuildRiftContextQuadF(RiftGeometry<3>& geometry, const GridMetric2DRef& metric,
                           const RiftLinesSlice<float>& lines, CellPair lo, CellPair hi);
void BuildRiftContextQuadD(RiftGeometry<3>& geometry, const GridMetric2DRef& metric,
                           const RiftLinesSlice<double>& lines, CellPair lo, CellPair hi);
void BuildRiftContextCubicF(RiftGeometry<4>& geometry, const GridMetric2DRef& metric,
                            const RiftLinesSlice<float>& lines, CellPair lo, CellPair hi);
void BuildRiftContextCubicD(RiftGeometry<4>& geometry, const GridMetric2DRef& metric,
                            const RiftLinesSlice<double>& lines, CellPair lo, CellPair hi);

// The centroid of t lies in a triangle of entry `entry` (closed test);
// KVS::ERange for an entry outside the table.
template <int K>
bool AnyCellItemContainsPoint(const RationalTriangle2& t, const RiftCellEntryTableT<K>& table, int32_t entry);

// The entry that holds grid point (u, v) of the window (borders included):
// -1 in a cell without entries, else the first entry of the cell, in range
// order, one of whose triangles contains the fine point (floor(15360 u),
// floor(15360 v)), kept in the cell. The cell is found by floor, so points of
// cells below zero land in their own cell. KVS::ERange outside the window,
// GTSR::Exeptions::EInvalidParam for a non-finite point, KVS::EInternal for a
// point of a cell with entries that none of them holds.
template <int K>
int32_t LocateRiftEntry(const RiftGeometry<K>& geometry, double u, double v);

// The same for a point of absolute cell `cell` of the geometry's window,
// found by the caller (the cell of a field window that is a part of the
// geometry's): the fine point is kept in that cell. KVS::ERange for a cell
// outside the window.
template <int K>
int32_t LocateRiftEntryInCell(const RiftGeometry<K>& geometry, CellPair cell, double u, double v);

// The first entry of a cell's range one of whose triangles holds the fine
// point p (closed test); KVS::EInternal when none does, KVS::ERange for a
// range outside the table. The range must not be empty.
template <int K>
int32_t LocateRiftEntryAtFine(const RiftCellEntryTableT<K>& table, EntryRange range, KVG::IntPoint2 p);

// The squared coherence weight of every rift line, in double. A list
// shorter than the lines (or missing) is refused with KVS::EParam, a
// non-finite weight with GTSR::Exeptions::EInvalidParam.
template <class Real>
KVS::Array<double> RiftCoherenceSquares(const Real* weights, int32_t weightCount, int32_t lineCount);
