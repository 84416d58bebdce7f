/*
 * Cuts surface triangles by convex fault pieces or cell slabs, and prepares the link pairs, plane
 * lists, height grids and sub-cell triangles that related work uses. In clipping, a triangle
 * becomes a polygon, the polygon's directed edges join one list, and tidying then cancels opposite
 * edges, so that borders shared by neighbouring polygons drop out. Node ids below the piece count
 * name pieces, and ids from there on name grid cells row by row. PartLinkPairs lists pairs in the
 * form ClipTrianglesToNodes takes. Clipping, pair listing and height sampling use scope guards so
 * that an exception leaves no half-built result.
 */
#include "engine_gen1/faults/SharedFaultOps.h"

#include "base/CheckedArith.h"
#include "base/Owned.h"
#include "engine_gen1/faults/SourceFaults.h"
#include "geometry/PieceClipping.h"

namespace KVG {

namespace {

PieceSlice GroupSlice(const FaultCellIncidence& incidence, int32_t p)
{
    const ConvexPiece piece = incidence.FaultPlanesOf(p);
    return piece.Slice();
}

void AppendPolygon(ExactEdgeArray& out, const IntTriangle3& t, ExactPoint3Array& polygon)
{
    // The clipping result is read only, as a growable array's first members.
    const KVS::DynArray<ExactPoint3> view{polygon.items, polygon.count, polygon.count};
    // The triangle supplies the normal against which the polygon's turning sense is checked; an
    // empty polygon adds nothing.
    AppendConvexPolygonEdges(out, t, view);
}

bool Reversed(const ExactEdge& a, const ExactEdge& b)
{
    return ExactPoint3::Equals(a.start, b.end) && ExactPoint3::Equals(a.end, b.start);
}

} // namespace

void TidyExactEdges(ExactEdgeArray& edges)
{
    // After a split, i stays put, because the shortened edge may hold further starts. An edge 0→10
    // with starts at 7 and then 4 becomes 0→7, 7→10, and then 0→4, 4→7, 7→10. The new edge starts
    // at a point that was already a start, so splitting adds no new cut points and the loop ends.
    for (int32_t i = 0; i < edges.count;) {
        bool split = false;
        for (int32_t j = 0; j < edges.count && !split; ++j) {
            if (j == i)
                continue;
            const ExactPoint3 p = edges.items[j].start;
            if (ExactEdge::ContainsPointStrictly(edges.items[i], p)) {
                // The old end is saved before it is overwritten, since the inserted second half
                // still needs it.
                const ExactPoint3 end = edges.items[i].end;
                edges.items[i].end = p;
                edges.Insert(i + 1, p, end);
                split = true;
            }
        }
        if (!split)
            ++i;
    }
    for (int32_t i = 0; i < edges.count;) {
        int32_t j = i + 1;
        while (j < edges.count && !Reversed(edges.items[i], edges.items[j]))
            ++j;
        // One edge cancels exactly one reverse, so duplicates survive in the surplus direction.
        // The higher index goes first so that i still names its own edge, and i is not advanced
        // because another edge may now occupy its slot.
        if (j < edges.count) {
            edges.Erase(j);
            edges.Erase(i);
        } else {
            ++i;
        }
    }
}

ExactEdgeArray& ClipTrianglesToNodes(const FaultCellIncidence& incidence, ExactEdgeArray& out,
                                     const KVS::ArraySlice<const KVS::IntPair>& nodes,
                                     const KVS::ArraySlice<const IntTriangle3>& triangles)
{
    out.Clear();
    // An exception from clipping or from the checks below empties out; both normal returns dismiss
    // the guard.
    KVS::ScopeGuard clearOut([&] { out.Clear(); });
    if (nodes.begin == nodes.end) {
        for (int32_t k = triangles.begin; k < triangles.end; ++k) {
            const IntTriangle3& t = triangles.items[k];
            const IntPoint3 v[3] = {t.A, t.B, t.C};
            for (int i = 0; i < 3; ++i) {
                const ExactEdge e{ToExactPoint3(v[i]), ToExactPoint3(v[(i + 1) % 3])};
                int32_t found = -1;
                // Two triangles wound alike run their common edge in opposite directions, so the
                // second one finds and removes the first one's copy. Triangles ABC and CBD thus
                // leave the four edges AB, CA, BD and DC. This branch returns without splitting
                // edges.
                for (int32_t j = out.count - 1; j >= 0 && found < 0; --j) {
                    if (Reversed(out.items[j], e))
                        found = j;
                }
                if (found >= 0)
                    out.Erase(found);
                else
                    out.Append(e);
            }
        }
        clearOut.Dismiss();
        return out;
    }
    KVS::OwnedArrayOf<ExactPoint3Array> polygon;
    const int32_t cellNodes = incidence.rowCount * incidence.colCount;
    for (int32_t n = nodes.begin; n < nodes.end; ++n) {
        const KVS::IntPair pair = nodes.items[n];
        PiecePlane slab[2];
        const bool pieces = pair.first < incidence.pieceCount && pair.second < incidence.pieceCount;
        // Mixed pairs are valid only between two pieces. Past this test, a pair that is not made
        // of pieces names one and the same cell twice.
        if (pair.first < 0 || pair.second < 0 || (pair.first != pair.second && !pieces))
            throw KVS::EInternal();
        if (!pieces) {
            const int32_t cell = pair.first - incidence.pieceCount;
            if (cell >= cellNodes)
                throw KVS::EInternal();
            // With 5 pieces and 4 columns, node 12 is cell 7, which lies in row 1, column 3.
            const int32_t row = cell / incidence.colCount, col = cell % incidence.colCount;
            const int32_t x0 = col * kFineCellSide, x1 = x0 + kFineCellSide;
            const int32_t y0 = row * kFineCellSide, y1 = y0 + kFineCellSide;
            // By the right-hand rule the lower triangle faces down and the upper one up, so both
            // face out of the slab. They bound Z only: the cell's corners place the planes, but
            // its sides cut nothing.
            slab[0] = PiecePlaneFromTriangle(IntTriangle3{{x0, y1, 0}, {x1, y0, 0}, {x0, y0, 0}});
            slab[1] = PiecePlaneFromTriangle(
                IntTriangle3{{x1, y0, kFineZStep}, {x0, y1, kFineZStep}, {x0, y0, kFineZStep}});
        }
        for (int32_t k = triangles.begin; k < triangles.end; ++k) {
            const IntTriangle3& t = triangles.items[k];
            if (!pieces)
                ClipTriangleToPiece(polygon, t, PieceSlice{0, 2, slab});
            else if (pair.first == pair.second)
                ClipTriangleToPiece(polygon, t, GroupSlice(incidence, pair.first));
            else
                ClipTriangleToPiecePair(polygon, t, GroupSlice(incidence, pair.first),
                                        GroupSlice(incidence, pair.second));
            AppendPolygon(out, t, polygon);
        }
    }
    // Tidying waits for the last node, because an edge may need splitting at a corner of a polygon
    // that came from a later node or triangle.
    TidyExactEdges(out);
    clearOut.Dismiss();
    return out;
}

bool CellPiecesContainPoint(const FaultCellIncidence& incidence, const KVS::ArraySlice<const int32_t>& pieces,
                            const IntPoint3& p)
{
    for (int32_t i = pieces.begin; i < pieces.end; ++i) {
        // The search ends at the first hit, so ids listed after it are not looked up.
        if (incidence.FaultPlanesOf(pieces.items[i]).ContainsPoint(p))
            return true;
    }
    return false;
}

void PartLinkPairs(const FaultCellIncidence& incidence, const FaultCellPieces& pieces, int32_t part,
                   KVS::DynArray<KVS::IntPair>& out)
{
    KVS::DynArrayClear(out);
    if (part < 0 || part >= pieces.partPieces.groupCount)
        throw KVS::ERange();
    const KVS::IntPair g = pieces.partPieces.groups[part];
    // Membership is a linear search through the part's own run of pieces.
    const auto inPart = [&](int32_t m) {
        for (int32_t i = g.first; i < g.second; ++i) {
            if (pieces.partPieces.items[i] == m)
                return true;
        }
        return false;
    };
    KVS::ScopeGuard clearOut([&] { KVS::DynArrayClear(out); });
    for (int32_t i = g.first; i < g.second; ++i) {
        const int32_t c = pieces.partPieces.items[i];
        // The id is checked before it indexes the link groups below.
        if (c < 0 || c >= incidence.pieceCount)
            throw KVS::ERange();
        KVS::Append(out, KVS::IntPair{c, c});
        const KVS::IntPair links = incidence.pieceLinks.groups[c];
        for (int32_t k = links.first; k < links.second; ++k) {
            const KVS::IntPair link = incidence.pieceLinks.items[k];
            const int32_t m = link.first < link.second ? link.first : link.second;
            // A link is reported from its larger end only. For link {3, 7}, piece 7 gives {7, 3},
            // while piece 3 finds m equal to itself and adds nothing.
            if (m < c && inPart(m))
                KVS::Append(out, KVS::IntPair{c, m});
        }
    }
    clearOut.Dismiss();
}

CellRange CellRangeOfPoint(const IntBox3& box, int32_t x, int32_t y)
{
    // The point is passed as a rectangle of no extent, with both corners at (x, y).
    return CellRangeOfRect(box, x, y, x, y);
}

void TetrahedronPlanesSource(KVS::Array<PiecePlane>& out, const IntPoint3 tet[4], const FaultCellIncidence& incidence,
                             int32_t g)
{
    const ConvexPiece piece = incidence.FaultPlanesOf(g);
    int32_t n;
    if (KVS::AddInt32Checked(&n, piece.end - piece.first, 4))
        throw KVS::EOverflow();
    KVS::AssignFilled(out, n, [&](PiecePlane* planes, int32_t count) {
        // The four windings agree: an edge shared by two faces is run in opposite directions. They
        // face outward when tet[3] lies behind the triangle (tet[0], tet[1], tet[2]), as with
        // (0,0,0), (1,0,0), (0,1,0) and (0,0,-1). The opposite vertex order turns all four inward.
        planes[0] = PiecePlaneFromTriangle(IntTriangle3{tet[0], tet[1], tet[2]});
        planes[1] = PiecePlaneFromTriangle(IntTriangle3{tet[3], tet[0], tet[2]});
        planes[2] = PiecePlaneFromTriangle(IntTriangle3{tet[3], tet[1], tet[0]});
        planes[3] = PiecePlaneFromTriangle(IntTriangle3{tet[3], tet[2], tet[1]});
        // For a piece whose planes run from 10 up to 16, n is 10, and slots 4 to 9 take planes 10
        // to 15.
        for (int32_t k = 4; k < count; ++k)
            planes[k] = piece.planes[piece.first + k - 4];
    });
}

PieceFaceList& PieceInTetrahedronFaces(const FaultCellIncidence& incidence, PieceFaceList& out, int32_t g,
                                       const IntPoint3 tetrahedron[4])
{
    KVS::OwnedExactArray<PiecePlane> planes;
    TetrahedronPlanesSource(planes, tetrahedron, incidence, g);
    // The common part of two convex bodies is bounded by their joined planes, so a single list
    // describes the cut piece.
    return ConvexPieceFaces(out, PieceSlice{0, planes.count, planes.items});
}

RowTable<int32_t> CellNodeHeights(int32_t rows, int32_t columns, const CellHeightSampler& s)
{
    RowTable<int32_t> t = AllocTable2D<int32_t>(rows, columns);
    KVS::ScopeGuard freeTable([&t] { FreeTable2D(t); });
    // A table without row storage is returned unfilled.
    for (int32_t i = 0; t.rows && i < rows; ++i) {
        for (int32_t j = 0; j < columns; ++j) {
            double value = 0.0;
            for (int k = 0; k < 3; ++k) {
                double inner = 0.0;
                for (int l = 0; l < 3; ++l)
                    inner += s.colWeights[j][l] * s.coefficients[k][l];
                value += s.rowWeights[i][k] * inner;
            }
            float z = float(value) * s.metric->toFineScaleZ + s.metric->toFineOffsetZ;
            // A NaN fails both comparisons, so it passes the clamp unchanged and is refused by the
            // conversion below.
            if (z < s.lower)
                z = s.lower;
            if (z > s.upper)
                z = s.upper;
            t.rows[i][j] = TruncateToInt32<EFineOverflow>(z);
        }
    }
    freeTable.Dismiss();
    return t;
}

void CellSubTriangles(KVS::Array<IntTriangle3>& out, IntPoint2 corner, int32_t a, int32_t d,
                      const RowTable<int32_t>& z)
{
    if (a < 0)
        throw KVS::ERange();
    // Sub-cells need one more node than their number along both axes. With a = 0 no table is
    // required, and the result is empty.
    if (a > 0 && (z.rowCount < a + 1 || z.colCount < a + 1 || !z.rows))
        throw KVS::ERange();
    int32_t cells, count;
    // The largest side that passes is 32767, giving 2147352578 triangles; 32768 would need 2^31.
    if (KVS::MulInt32Checked(&cells, a, a) || KVS::MulInt32Checked(&count, cells, 2))
        throw KVS::EOverflow();
    KVS::AssignFilled(out, count, [&](IntTriangle3* items, int32_t) {
        int32_t k = 0;
        for (int32_t i = 0; i < a; ++i) {
            const int32_t y = corner.y + i * d;
            for (int32_t j = 0; j < a; ++j) {
                const int32_t x = corner.x + j * d;
                // For positive d both triangles run counter-clockwise seen from above. They use
                // the diagonal from (x, y) to (x + d, y + d) in opposite directions, so it cancels
                // when an outline is formed.
                items[k++] = IntTriangle3{
                    {x, y, z.rows[i][j]}, {x + d, y, z.rows[i][j + 1]}, {x + d, y + d, z.rows[i + 1][j + 1]}};
                items[k++] = IntTriangle3{
                    {x + d, y + d, z.rows[i + 1][j + 1]}, {x, y + d, z.rows[i + 1][j]}, {x, y, z.rows[i][j]}};
            }
        }
    });
}

} // namespace KVG
