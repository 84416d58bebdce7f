/*
 * Splits grid cells into triangles so that the rift pieces become triangle edges, and links the
 * triangles across edges and cell borders. TriangulateReachedCells goes first: it appends the
 * triangles of the cells near a piece, records a range per cell and marks the edges that lie on
 * pieces. LinkCellTriangles then needs the finished list, since it looks for a neighbour in the
 * cell itself and in the one across a side. Coordinates are exact rationals over a common W, so
 * points are matched by equality, without a tolerance.
 */
#include "engine/rift/CutCellTriangulation.h"

#include <algorithm>

#include "base/Owned.h"
#include "engine/exact/ExactTraits.h"
#include "engine/exact/TriangulationCore.h"

namespace KVG {

namespace {

using Core = TriangulationCore::Core<ExactTraits<ExactTriangle2>>;

// X0·W <= X <= X1·W and the same for Y, with W > 0.
bool InsideRect(const FineRect& r, const RationalPoint2& p)
{
    // Multiplying the bounds by W keeps the direction of the comparisons only for a positive W.
    // With X = 17, W = 2 and bounds 0 to 8, 8 * 2 = 16 < 17 puts the point outside.
    if (!p.W.IsPositive())
        return false;
    const auto within = [&p](const Fine96& v, int32_t lo, int32_t hi) {
        return !FineLess(v, FineProductInt32(p.W, lo)) && !FineLess(FineProductInt32(p.W, hi), v);
    };
    return within(p.X, r.X0, r.X1) && within(p.Y, r.Y0, r.Y1);
}

// The position k of the directed edge p -> q (V[k] -> V[k + 1]), or -1.
int EdgePosition(const RationalTriangle2& t, const RationalPoint2& p, const RationalPoint2& q)
{
    // Direction counts: a triangle that runs q -> p gives -1, and callers swap the points to ask
    // for that case.
    for (int k = 0; k < 3; ++k) {
        if (FinePointEqual(t.V[k], p) && FinePointEqual(t.V[(k + 1) % 3], q))
            return k;
    }
    return -1;
}

LinkedTriangle RotateEdgeToOne(const LinkedTriangle& t, int k)
{
    // EdgePosition's -1, for an edge that the triangle does not have, ends here.
    if (k < 0)
        throw KVS::EInternal();
    // Edge k moves to position 1: new V[j] = old V[(j + k + 2) mod 3].
    LinkedTriangle r;
    // For k = 0 the new V[0], V[1], V[2] are the old V[2], V[0], V[1]. The turn is cyclic, so the
    // orientation stays, and the links move with their edges, so marks set earlier are kept.
    for (int j = 0; j < 3; ++j) {
        r.tri.V[j] = t.tri.V[(j + k + 2) % 3];
        r.link[j] = t.link[(j + k + 2) % 3];
    }
    return r;
}

// Returns the first match in the half-open range; an empty range, as of a cell that was not
// triangulated, gives kNoTriangle.
int32_t FindEdgeIn(const LinkedTriangle* triangles, int32_t first, int32_t end, const RationalPoint2& p,
                   const RationalPoint2& q)
{
    for (int32_t i = first; i < end; ++i) {
        if (EdgePosition(triangles[i].tri, p, q) >= 0)
            return i;
    }
    return kNoTriangle;
}

} // namespace

KVS::Array<RationalTriangle2> TriangulateCellWithPieces(const FineRect& cell, const RiftCellPiece* pieces,
                                                        int32_t count)
{
    if (cell.X0 >= cell.X1 || cell.Y0 >= cell.Y1 || count < 0 || (count > 0 && !pieces))
        throw KVS::EParam();
    // All ends are checked before any building starts; points on the border of the cell are
    // accepted.
    for (int32_t i = 0; i < count; ++i) {
        if (!InsideRect(cell, pieces[i].start) || !InsideRect(cell, pieces[i].end))
            throw KVS::EParam();
    }

    KVS::OwnedArray<RationalTriangle2> tris;
    KVS::OwnedArray<TriangleGroup> groups;
    KVS::OwnedArray<ExactSegment2> cavity;

    // The two halves of the rectangle share its circumcircle: one group.
    const RationalPoint2 a = IntegerPoint(cell.X0, cell.Y0), b = IntegerPoint(cell.X0, cell.Y1);
    const RationalPoint2 c = IntegerPoint(cell.X1, cell.Y0), d = IntegerPoint(cell.X1, cell.Y1);
    // Both halves run clockwise with Y upward and cross the diagonal in opposite directions, b ->
    // c and c -> b. The search for neighbours rests on this opposition.
    KVS::Append(tris, RationalTriangle2{{a, b, c}});
    KVS::Append(tris, RationalTriangle2{{d, c, b}});
    KVS::Append(groups, TriangleGroup{0, 2});

    // All ends go in before the first segment, so the ends of a segment are already vertices when
    // it is inserted. InsertSegment is not given the groups and cannot keep them current for a
    // later InsertPoint.
    for (int32_t i = 0; i < count; ++i) {
        Core::InsertPoint(groups, tris, cavity, pieces[i].start);
        Core::InsertPoint(groups, tris, cavity, pieces[i].end);
    }
    for (int32_t i = 0; i < count; ++i) {
        // A piece of zero length contributes only its point.
        if (!FinePointEqual(pieces[i].start, pieces[i].end))
            Core::InsertSegment(tris, cavity, pieces[i].start, pieces[i].end);
    }

    KVS::Array<RationalTriangle2> result;
    KVS::AssignCopy(result, tris.count, tris.items);
    return result;
}

bool TriangleHasReversedEdge(const RationalTriangle2& t, const RationalPoint2& p, const RationalPoint2& q)
{
    return EdgePosition(t, q, p) >= 0;
}

int32_t FindTriangleWithEdge(const LinkedTriangle* triangles, int32_t first, int32_t end, const RationalPoint2& p,
                             const RationalPoint2& q)
{
    return FindEdgeIn(triangles, first, end, p, q);
}

// Swapping the ends is enough, because triangles of equal orientation run along a common edge in
// opposite directions.
int32_t FindTriangleWithReversedEdge(const LinkedTriangle* triangles, int32_t first, int32_t end,
                                     const RationalPoint2& p, const RationalPoint2& q)
{
    return FindEdgeIn(triangles, first, end, q, p);
}

// Throws KVS::EInternal when t lacks the edge, so search for it first; the reversed form below
// does the same.
LinkedTriangle RotateTriangleToEdge(const LinkedTriangle& t, const RationalPoint2& p, const RationalPoint2& q)
{
    return RotateEdgeToOne(t, EdgePosition(t.tri, p, q));
}

LinkedTriangle RotateTriangleToReversedEdge(const LinkedTriangle& t, const RationalPoint2& p,
                                            const RationalPoint2& q)
{
    return RotateEdgeToOne(t, EdgePosition(t.tri, q, p));
}

int32_t FindNeighbourTriangle(const CellTriangleLayout& layout, int32_t r, int32_t c, const RationalPoint2& p,
                              const RationalPoint2& q)
{
    if (r < 0 || r >= layout.rows || c < 0 || c >= layout.cols)
        throw KVS::ERange();
    const KVS::IntPair own = layout.ranges[int64_t(r) * layout.cols + c];
    // An edge in the interior of the cell finds its partner here.
    const int32_t inside = FindEdgeIn(layout.triangles, own.first, own.second, q, p);
    if (inside != kNoTriangle)
        return inside;

    // Past this point a partner can only lie across a side of the cell, whose bounds are taken in
    // fine units.
    const int32_t X0 = kFinePerCell * (layout.lo.col + c), X1 = X0 + kFinePerCell;
    const int32_t Y0 = kFinePerCell * (layout.lo.row + r), Y1 = Y0 + kFinePerCell;
    int32_t nr = r, nc = c;
    // Equal Y is tested by cross-multiplying because the W may differ: Y = 3, W = 2 and Y = 6, W =
    // 4 give 12 = 12. A horizontal edge leads to the row below or above only if it lies exactly on
    // that side.
    if (FineEqual(FineProduct(p.Y, q.W), FineProduct(q.Y, p.W))) {
        if (FineEqual(p.Y, FineProductInt32(p.W, Y0)))
            nr = r - 1;
        else if (FineEqual(p.Y, FineProductInt32(p.W, Y1)))
            nr = r + 1;
        else
            return kNoTriangle;
    } else if (FineEqual(FineProduct(p.X, q.W), FineProduct(q.X, p.W))) {
        if (FineEqual(p.X, FineProductInt32(p.W, X0)))
            nc = c - 1;
        else if (FineEqual(p.X, FineProductInt32(p.W, X1)))
            nc = c + 1;
        else
            return kNoTriangle;
    } else {
        // A slanted edge lies on no side of the cell, so no other cell can share it.
        return kNoTriangle;
    }
    if (nr < 0 || nr >= layout.rows || nc < 0 || nc >= layout.cols)
        return kNoTriangle;
    const KVS::IntPair other = layout.ranges[int64_t(nr) * layout.cols + nc];
    // Matches only an edge with exactly these ends; a side divided differently over there, or a
    // cell without triangles, gives kNoTriangle.
    return FindEdgeIn(layout.triangles, other.first, other.second, q, p);
}

void TriangulateReachedCells(const KVS::DynArray<RiftCellPiece>* pieces, int32_t rows, int32_t cols, CellPair lo,
                             int32_t reachBefore, int32_t reachAfter, KVS::DynArray<LinkedTriangle>& triangles,
                             KVS::Array<KVS::IntPair>& triangleRanges)
{
    const auto Cell = [cols](int32_t r, int32_t c) { return int64_t(r) * cols + c; };
    const int32_t NR = rows, NC = cols;
    // Summed-area table of the piece counts: the reach test is constant-time.
    KVS::OwnedExactArray<int64_t> sums;
    const int32_t W = NC + 1;
    // The extra row and column of zeros stand for empty sums, so neither the recurrence nor the
    // reach test needs a case for row or column 0.
    KVS::AssignRepeated(sums, (NR + 1) * W, int64_t(0));
    for (int32_t r = 0; r < NR; ++r) {
        for (int32_t c = 0; c < NC; ++c) {
            // Counts 1, 0 in the first row and 0, 2 in the second give 2 + 1 + 1 - 1 = 3 in the
            // last entry.
            sums.items[int64_t(r + 1) * W + c + 1] = pieces[Cell(r, c)].count +
                                                     sums.items[int64_t(r) * W + c + 1] +
                                                     sums.items[int64_t(r + 1) * W + c] - sums.items[int64_t(r) * W + c];
        }
    }
    const auto reached = [&](int32_t r, int32_t c) {
        // The window is clipped to the grid and its ends are exclusive. With reachBefore = 1 and
        // reachAfter = 2, row 0 looks at rows 0 to 2, as far as they exist.
        const int32_t r0 = std::max(0, r - reachBefore), r1 = std::min(NR, r + reachAfter + 1);
        const int32_t c0 = std::max(0, c - reachBefore), c1 = std::min(NC, c + reachAfter + 1);
        return sums.items[int64_t(r1) * W + c1] - sums.items[int64_t(r0) * W + c1] -
                   sums.items[int64_t(r1) * W + c0] + sums.items[int64_t(r0) * W + c0] >
               0;
    };

    KVS::AssignRepeated(triangleRanges, NR * NC, KVS::IntPair{0, 0});
    for (int32_t r = 0; r < NR; ++r) {
        for (int32_t c = 0; c < NC; ++c) {
            KVS::IntPair& range = triangleRanges.items[Cell(r, c)];
            // The range starts at the present count, so triangles already in the list are kept. A
            // cell out of reach keeps this empty range.
            range = KVS::IntPair{triangles.count, triangles.count};
            if (!reached(r, c))
                continue;
            const KVS::DynArray<RiftCellPiece>& list = pieces[Cell(r, c)];
            const int32_t X0 = (lo.col + c) * kFinePerCell, Y0 = (lo.row + r) * kFinePerCell;
            // A reached cell without pieces still gets the two halves of its rectangle.
            const KVS::OwnedExactArray<RationalTriangle2> cell(
                TriangulateCellWithPieces(FineRect{X0, Y0, X0 + kFinePerCell, Y0 + kFinePerCell}, list.items,
                                          list.count));
            for (const RationalTriangle2& t : cell) {
                LinkedTriangle lt;
                lt.tri = t;
                // Equal a and b are what LinkCellTriangles takes as an unmarked edge.
                for (EdgeLink& link : lt.link)
                    link = EdgeLink{kNoTriangle, kNoTriangle};
                KVS::Append(triangles, lt);
            }
            // Closed before the marking below, which searches this range.
            range.second = triangles.count;

            // Mark the two sides of every rift piece as edge 1 of their
            // triangles; a piece on a side of the cell has only one here.
            for (const RiftCellPiece& piece : list) {
                if (FinePointEqual(piece.start, piece.end))
                    continue;
                const int32_t fwd = FindTriangleWithEdge(triangles.items, range.first, range.second, piece.start,
                                                         piece.end);
                const int32_t rev = FindTriangleWithReversedEdge(triangles.items, range.first, range.second,
                                                                 piece.start, piece.end);
                // A piece must have come out as one whole edge; if it was divided, neither
                // direction is found.
                if (fwd == kNoTriangle && rev == kNoTriangle)
                    throw KVS::EInternal();
                // The line number must lie from 0 to below INT_MAX, so that the mark stays above
                // the 0 stored beside it. The triangle running along the piece then has a < b, the
                // one running against it a > b.
                const int32_t mark = INT_MAX - piece.line;
                if (fwd != kNoTriangle) {
                    // If a triangle borders two pieces, the later one ends at position 1 and the
                    // earlier mark moves on with its edge.
                    triangles.items[fwd] = RotateTriangleToEdge(triangles.items[fwd], piece.start, piece.end);
                    triangles.items[fwd].link[1] = EdgeLink{0, mark};
                }
                if (rev != kNoTriangle) {
                    triangles.items[rev] =
                        RotateTriangleToReversedEdge(triangles.items[rev], piece.start, piece.end);
                    triangles.items[rev].link[1] = EdgeLink{mark, 0};
                }
            }
        }
    }
}


// Expects the list and ranges of TriangulateReachedCells, with the same rows, cols and lo; other
// values would send the search to the wrong cells.
void LinkCellTriangles(KVS::DynArray<LinkedTriangle>& triangles, const KVS::Array<KVS::IntPair>& triangleRanges,
                       int32_t rows, int32_t cols, CellPair lo)
{
    const auto Cell = [cols](int32_t r, int32_t c) { return int64_t(r) * cols + c; };
    const int32_t NR = rows, NC = cols;
    // The layout keeps the raw items pointer, which stays valid because nothing is appended while
    // linking.
    const CellTriangleLayout layout{triangles.items, triangleRanges.items, NR, NC, lo};
    for (int32_t r = 0; r < NR; ++r) {
        for (int32_t c = 0; c < NC; ++c) {
            const KVS::IntPair range = triangleRanges.items[Cell(r, c)];
            for (int32_t t = range.first; t < range.second; ++t) {
                for (int k = 0; k < 3; ++k) {
                    const RationalTriangle2& tri = triangles.items[t].tri;
                    const int32_t n = FindNeighbourTriangle(layout, r, c, tri.V[k], tri.V[(k + 1) % 3]);
                    // The search compares vertices and never links, so links can be rewritten
                    // during the walk.
                    EdgeLink& link = triangles.items[t].link[k];
                    if (link.a == link.b)
                        link = EdgeLink{n, n};
                    else if (link.a < link.b)
                        link.a = std::min(n, link.b);
                    else
                        link.b = std::min(n, link.a);
                }
            }
        }
    }
}

} // namespace KVG
