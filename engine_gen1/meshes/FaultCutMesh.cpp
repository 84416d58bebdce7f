/*
 * Builds the triangle mesh of a surface that faults cut into cell parts, and the trace segments
 * along each fault. TessellateFieldWithFaults drives a CutMesh through fixed passes: clip the cell
 * meshes of cut parts, share the points on triangle sides, collect facets, number vertices, map
 * them to world coordinates and link the triangles. Each pass after the first reads arrays filled
 * before it, with ranges kept by part number. A triangle's link is a neighbouring triangle's
 * number, a fault label counted upwards from the triangle count, or INT_MAX; the traces are read
 * from those labels.
 */
#include "engine_gen1/meshes/FaultCutMesh.h"

#include <climits>
#include <cmath>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/faults/SharedFaultOps.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "engine_gen1/meshes/ClippedLoops.h"
#include "engine_gen1/meshes/TriangleClipping.h"

namespace KVG
{

void TsroTriMesh::Clear() noexcept
{
    KVS::DynArrayClear(vertices);
    KVS::DynArrayClear(triangles);
}

KVS::Array<IntTriangle3>& BuildCellMesh(KVS::Array<IntTriangle3>& out, const SurfaceFieldView& surface,
                                        const double coefficients[9], IntPoint2 corner, int32_t a)
{
    // The division drops a remainder, so a · s gives back the whole cell side just when a divides
    // kFineCellSide.
    const int32_t s = kFineCellSide / a;
    int32_t squares, triangles;
    // Both products only serve as a range check: at a = 32768 two triangles per square come to
    // 2^31, one more than int32 holds.
    if (KVS::MulInt32Checked(&squares, a, a) || KVS::MulInt32Checked(&triangles, squares, 2))
        throw KVS::EOverflow();
    KVS::OwnedExactArray<double[3]> weights;
    KVS::Reset(weights, a + 1);
    RowTable<int32_t> heights;
    const KVS::ScopeGuard freeHeights([&heights] { FreeTable2D(heights); });
    for (int32_t i = 0; i <= a; ++i) {
        const double t = double(i) / double(a);
        // The three weights are (1 - t)² / 2, 1/2 + t - t² and t² / 2 and add up to 1: t = 0.5
        // gives 0.125, 0.75, 0.125. At t = 0 the third is 0 and at t = 1 the first is, which is
        // why a cell edge depends on just two rows or columns.
        weights.items[i][0] = 0.5 - t + t * t * 0.5;
        weights.items[i][1] = t + 0.5 - t * t;
        weights.items[i][2] = t * t * 0.5;
    }
    double block[3][3];
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            block[r][c] = coefficients[3 * r + c];
    const CellHeightSampler sampler{block,          weights.items,           weights.items,
                                    surface.metric, float(surface.box.minZ), float(surface.box.maxZ)};
    heights = CellNodeHeights(a + 1, a + 1, sampler);
    CellSubTriangles(out, corner, a, s, heights);
    return out;
}

bool LayoutPointToWorld(const KVS::ArraySlice<const IntTriangle3>& triangles, const LayoutTriangle* layout,
                        const TsroGridMetric& metric, LayoutPoint p, WorldPoint3F& out)
{
    for (int32_t t = triangles.begin; t < triangles.end; ++t) {
        const LayoutTriangle& L = layout[t];
        const float ax = L.L1.u - L.L0.u, ay = L.L1.v - L.L0.v;
        const float bx = L.L2.u - L.L0.u, by = L.L2.v - L.L0.v;
        const float px = p.u - L.L0.u, py = p.v - L.L0.v;
        // D is twice the signed area of the layout triangle. The weights below are multiplied by
        // it once more, so they come out as the true ones times D², with signs that do not depend
        // on the winding.
        const float D = ax * by - ay * bx;
        // A layout triangle without area holds every point at weights 0 / 0.
        if (D == 0.0f)
            continue;
        // With L0 = (0, 0), L1 = (2, 0), L2 = (0, 2) and p = (0.5, 1): D = 4, beta = 4, gamma = 8
        // and D2 = 16, hence weights 0.25 for L1, 0.5 for L2 and the remaining 0.25 for L0.
        const float beta = D * (px * by - py * bx);
        const float gamma = D * (ax * py - ay * px);
        const float D2 = D * D;
        // Written as a negation so that NaN is rejected too. Points on a side are accepted, and
        // the triangle with the lowest index wins.
        if (!(beta >= 0.0f && gamma >= 0.0f && beta + gamma <= D2))
            continue;
        const IntTriangle3& F = triangles.items[t];
        const auto world = [&](const IntPoint3& q) {
            return WorldPoint3F{metric.ToWorldX(float(q.x), float(q.y)), metric.ToWorldY(float(q.x), float(q.y)),
                                metric.ToWorldZ(float(q.z))};
        };
        const WorldPoint3F W0 = world(F.A), W1 = world(F.B), W2 = world(F.C);
        const float inv = 1.0f / D2;
        const auto at = [&](float w0, float w1, float w2) {
            return ((w1 - w0) * beta + D2 * w0 - (w0 - w2) * gamma) * inv;
        };
        const WorldPoint3F r{at(W0.x, W1.x, W2.x), at(W0.y, W1.y, W2.y), at(W0.z, W1.z, W2.z)};
        // A tiny D passes the zero test while its square underflows to 0; then inv is infinite and
        // the result is not finite. Such a triangle is passed over and the search goes on.
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z))
            continue;
        out = r;
        return true;
    }
    return false;
}

namespace
{

// (B - A) × (C - A) = 0, in 128-bit products of 64-bit differences.
bool WithoutArea(const IntTriangle3& t) noexcept
{
    // A difference can reach 2^32 - 1 in size and a product of two nearly 2^64, which int64 could
    // not hold.
    const __int128 ux = int64_t(t.B.x) - t.A.x, uy = int64_t(t.B.y) - t.A.y, uz = int64_t(t.B.z) - t.A.z;
    const __int128 vx = int64_t(t.C.x) - t.A.x, vy = int64_t(t.C.y) - t.A.y, vz = int64_t(t.C.z) - t.A.z;
    return uy * vz == uz * vy && uz * vx == ux * vz && ux * vy == uy * vx;
}

// The working data of one call, freed on every path.
struct CutMesh {
    const SurfaceFieldView& s;
    const FaultCellPieces& pieces;
    const FaultCellIncidence& inc;
    int32_t a;
    int32_t partCount;
    KVS::OwnedBlock<KVS::Array<ClippedCellTriangle>> clipped;
    KVS::OwnedArray<ExactFacet> facets;
    // facets[f] becomes triangles[f], so this range selects a part's triangles as well as its
    // facets.
    KVS::OwnedBlock<KVS::IntPair> facetRange;
    KVS::OwnedArray<ExactPoint3> vertices;
    KVS::OwnedBlock<KVS::IntPair> vertexRange;
    KVS::OwnedExactArray<MeshTriangle> triangles;
    KVS::OwnedExactArray<WorldPoint3F> world;

    // Dereferences surface.pieces and surface.incidence at once, so both must be set even for a
    // surface without cells. partCount is declared before the blocks sized by it, because members
    // are initialised in declaration order.
    CutMesh(const SurfaceFieldView& surface, int32_t a_)
        : s(surface), pieces(*surface.pieces), inc(*surface.incidence), a(a_),
          partCount(surface.pieces->partPieces.groupCount),
          clipped(KVS::OwnedBlock<KVS::Array<ClippedCellTriangle>>::Adopt(
              AllocEmptyArrays<ClippedCellTriangle>(partCount))),
          facetRange(KVS::OwnedBlock<KVS::IntPair>::Adopt(KVS::AllocRepeated(partCount, KVS::IntPair{0, 0}))),
          vertexRange(KVS::OwnedBlock<KVS::IntPair>::Adopt(KVS::AllocRepeated(partCount, KVS::IntPair{0, 0})))
    {
    }
    CutMesh(const CutMesh&) = delete;
    CutMesh& operator=(const CutMesh&) = delete;
    // The block of clipped lists goes with its owner; each list's own
    // triangles go here.
    ~CutMesh()
    {
        for (int32_t p = 0; clipped.Get() && p < partCount; ++p)
            ClippedCellTriangleArray::Free(clipped[p]);
    }

    bool InWindow(int32_t row, int32_t col) const
    {
        return row >= s.low.rows && row < s.high.rows && col >= s.low.columns && col < s.high.columns;
    }
    KVS::IntPair CellParts(int32_t row, int32_t col) const
    {
        // The table counts cells from the window's low corner, while row and col are absolute and
        // must pass InWindow.
        return pieces.cellParts.rows[row - s.low.rows][col - s.low.columns];
    }
    bool HasPieces(int32_t part) const
    {
        // A part with an empty piece group is left unclipped, and Facets takes its whole cell
        // mesh.
        const KVS::IntPair g = pieces.partPieces.groups[part];
        return g.second > g.first;
    }
    bool IsPieceOf(int32_t piece, int32_t part) const
    {
        const KVS::IntPair g = pieces.partPieces.groups[part];
        for (int32_t i = g.first; i < g.second; ++i)
            if (pieces.partPieces.items[i] == piece)
                return true;
        return false;
    }
    template <class F>
    void ForEachPart(F&& f)
    {
        // Rows, then columns, then parts, in the same order for every pass. FindOrAdd depends on
        // it: when a cell is reached, the row below and the cell to the left already have their
        // vertices.
        for (int32_t row = s.low.rows; row < s.high.rows; ++row)
            for (int32_t col = s.low.columns; col < s.high.columns; ++col) {
                const KVS::IntPair parts = CellParts(row, col);
                for (int32_t p = parts.first; p < parts.second; ++p)
                    f(row, col, p);
            }
    }
    void CellMesh(int32_t row, int32_t col, int32_t p, KVS::Array<IntTriangle3>& mesh) const
    {
        double coef[9];
        GatherPartCoefficients(pieces, s.coefficients, coef, p);
        BuildCellMesh(mesh, s, coef, IntPoint2{col * kFineCellSide, row * kFineCellSide}, a);
    }

    void Clip();
    void ShareSides();
    void Facets();
    void Vertices();
    void WorldVertices();
    void Links();
    void Traces(KVS::DynArray<FaultTraceSegment>& traces) const;
    int32_t FindOrAdd(int32_t row, int32_t col, int32_t q, const ExactPoint3& P);
    int32_t FindNeighbourOrFaultLabel(int32_t row, int32_t col, int32_t part, int32_t t, int32_t k) const;
};

void CutMesh::Clip()
{
    KVS::OwnedArray<KVS::IntPair> links;
    KVS::OwnedExactArray<IntTriangle3> mesh;
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        if (!HasPieces(p))
            return;
        PartLinkPairs(inc, pieces, p, links);
        CellMesh(row, col, p, mesh);
        KVS::Array<ClippedCellTriangle>& out = clipped[p];
        KVS::Reset(out, mesh.count);
        // Every entry is constructed with empty loops before the first clipping call, so that if
        // one throws, the destructor finds loops it can clear in the whole list.
        for (int32_t t = 0; t < out.count; ++t)
            ::new (static_cast<void*>(out.items + t)) ClippedCellTriangle{mesh.items[t], {}};
        for (int32_t t = 0; t < out.count; ++t) {
            ClipTrianglesToNodes(inc, out.items[t].loops, {0, links.count, links.items}, {t, t + 1, mesh.items});
            NormalizeLoops(out.items[t].loops);
        }
    });
}

void CutMesh::ShareSides()
{
    // This writes into other parts' loops, among them parts the pass has not reached yet, so Clip
    // has to be finished for all of them.
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        if (!HasPieces(p))
            return;
        const SidePointContext context{clipped.Get(), &pieces, s.low.rows, s.low.columns, s.high.rows, s.high.columns,
                                       row,     col,     p};
        for (int32_t t = 0; t < clipped[p].count; ++t) {
            const IntTriangle3 c = clipped[p].items[t].corners;
            ShareSidePoints(context, t, c.A, c.B);
            ShareSidePoints(context, t, c.B, c.C);
            ShareSidePoints(context, t, c.C, c.A);
        }
    });
}

void CutMesh::Facets()
{
    KVS::OwnedExactArray<ExactFacet> cut;
    KVS::OwnedExactArray<IntTriangle3> mesh;
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        facetRange[p].first = facets.count;
        if (HasPieces(p)) {
            for (int32_t t = 0; t < clipped[p].count; ++t) {
                const ClippedCellTriangle& c = clipped[p].items[t];
                ClipTriangleByLoops(cut, c.corners, {0, c.loops.count, c.loops.items});
                for (int32_t f = 0; f < cut.count; ++f)
                    KVS::Append(facets, cut.items[f]);
            }
        } else {
            CellMesh(row, col, p, mesh);
            for (int32_t t = 0; t < mesh.count; ++t)
                KVS::Append(facets, ExactFacetFromFineTriangle(mesh.items[t]));
        }
        facetRange[p].second = facets.count;
    });
}

int32_t CutMesh::FindOrAdd(int32_t row, int32_t col, int32_t q, const ExactPoint3& P)
{
    const auto search = [&](int32_t part) {
        const KVS::IntPair r = vertexRange[part];
        for (int32_t v = r.first; v < r.second; ++v)
            if (ExactPoint3::Equals(vertices.items[v], P))
                return v;
        return INT_MAX;
    };
    const auto searchCell = [&](int32_t r, int32_t c, int32_t end,
                                bool (*test)(const FaultCellPieces&, int32_t, int32_t) noexcept) {
        const KVS::IntPair parts = CellParts(r, c);
        // In q's own cell end is q itself, so only the parts numbered before it are scanned;
        // INT_MAX means the whole cell.
        for (int32_t m = parts.first; m < (end == INT_MAX ? parts.second : end); ++m)
            if (test(pieces, q, m)) {
                const int32_t v = search(m);
                if (v != INT_MAX)
                    return v;
            }
        return INT_MAX;
    };
    // The search widens from the part itself to its cell and then to the four neighbours visited
    // earlier. The cells to the right and above come later and look for this part's vertices from
    // their side.
    int32_t v = search(q);
    if (v == INT_MAX)
        v = searchCell(row, col, q, &StencilSharesAnyCorner);
    if (v == INT_MAX && col > s.low.columns)
        v = searchCell(row, col - 1, INT_MAX, &StencilContinuesLeft);
    if (v == INT_MAX && row > s.low.rows)
        v = searchCell(row - 1, col, INT_MAX, &StencilContinuesBelow);
    if (v == INT_MAX && row > s.low.rows && col > s.low.columns)
        v = searchCell(row - 1, col - 1, INT_MAX, &StencilContinuesLowerLeft);
    if (v == INT_MAX && row > s.low.rows && col < s.high.columns - 1)
        v = searchCell(row - 1, col + 1, INT_MAX, &StencilContinuesLowerRight);
    if (v != INT_MAX)
        return v;
    // The range can grow by its end alone, because q is the part being numbered and nothing else
    // appends in the meantime.
    v = KVS::Append(vertices, P);
    vertexRange[q].second = vertices.count;
    return v;
}

void CutMesh::Vertices()
{
    KVS::Reset(triangles, facets.count);
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        vertexRange[p] = KVS::IntPair{vertices.count, vertices.count};
        for (int32_t f = facetRange[p].first; f < facetRange[p].second; ++f) {
            const ExactFacet& F = facets.items[f];
            // V2 is looked up first and so gets the lowest number when all three are new; another
            // order would renumber the vertices.
            const int32_t v2 = FindOrAdd(row, col, p, F.V2);
            const int32_t v1 = FindOrAdd(row, col, p, F.V1);
            const int32_t v0 = FindOrAdd(row, col, p, F.V0);
            // The links are placeholders until Links runs.
            triangles.items[f] = MeshTriangle{{v0, v1, v2}, {0, 0, 0}};
        }
    });
}

void CutMesh::WorldVertices()
{
    KVS::Reset(world, vertices.count);
    const TsroGridMetric& m = *s.metric;
    for (int32_t v = 0; v < vertices.count; ++v) {
        // World points are taken from the integer fine point. They keep the index of their exact
        // vertex, so triangle corners stay valid; vertices that land on the same integer point are
        // not merged.
        const IntPoint3 p = ToIntPoint(vertices.items[v]);
        const float x = float(p.x), y = float(p.y);
        world.items[v] = WorldPoint3F{m.ToWorldX(x, y), m.ToWorldY(x, y), m.ToWorldZ(float(p.z))};
    }
}

int32_t FindReversed(const KVS::Array<MeshTriangle>& triangles, KVS::IntPair range, int32_t skip, int32_t from,
                     int32_t to)
{
    for (int32_t t = range.first; t < range.second; ++t) {
        if (t == skip)
            continue;
        // A neighbour wound alike runs the side the other way, so its corners hold to and then
        // from.
        const int32_t* c = triangles.items[t].corners;
        for (int32_t k = 0; k < 3; ++k)
            if (c[k] == to && c[(k + 1) % 3] == from)
                return t;
    }
    return INT_MAX;
}

int32_t CutMesh::FindNeighbourOrFaultLabel(int32_t row, int32_t col, int32_t part, int32_t t, int32_t k) const
{
    const int32_t from = triangles.items[t].corners[k], to = triangles.items[t].corners[(k + 1) % 3];
    int32_t n = FindReversed(triangles, facetRange[part], t, from, to);
    if (n != INT_MAX)
        return n;
    struct Direction {
        int32_t dr, dc;
        bool (*continues)(const FaultCellPieces&, int32_t, int32_t) noexcept;
        bool (*notBelow)(const FaultCellPieces&, int32_t, int32_t) noexcept;
    };
    static const Direction kDirections[4] = {{0, -1, &StencilContinuesLeft, &StencilNotBelowLeft},
                                             {0, 1, &StencilContinuesRight, &StencilNotBelowRight},
                                             {-1, 0, &StencilContinuesBelow, &StencilNotBelowBelow},
                                             {1, 0, &StencilContinuesAbove, &StencilNotBelowAbove}};
    // Across a cell edge only parts whose field continues can supply a neighbouring triangle; the
    // others are left for the fault labels below.
    for (const Direction& d : kDirections) {
        if (!InWindow(row + d.dr, col + d.dc))
            continue;
        const KVS::IntPair parts = CellParts(row + d.dr, col + d.dc);
        for (int32_t m = parts.first; m < parts.second; ++m)
            if (d.continues(pieces, part, m) && (n = FindReversed(triangles, facetRange[m], t, from, to)) != INT_MAX)
                return n;
    }

    // On a fault or on the border: the parts across that hold both ends, in
    // order, each with the ordering test of its place; the first one that a
    // fault link of this part's pieces reaches gives the label.
    const auto holds = [&](int32_t m, const ExactPoint3& P) {
        const KVS::IntPair g = pieces.partPieces.groups[m];
        for (int32_t i = g.first; i < g.second; ++i)
            if (inc.FaultPlanesOf(pieces.partPieces.items[i]).ContainsExactPoint(P))
                return true;
        return false;
    };
    const ExactPoint3& A = vertices.items[from];
    const ExactPoint3& B = vertices.items[to];
    const KVS::IntPair g = pieces.partPieces.groups[part];
    using Ordering = bool (*)(const FaultCellPieces&, int32_t, int32_t) noexcept;
    const auto label = [&](int32_t other, Ordering notBelow) {
        // A side that merely touches the other part at one end gets no label from it.
        if (!holds(other, A) || !holds(other, B))
            return INT_MAX;
        for (int32_t i = g.first; i < g.second; ++i) {
            const KVS::IntPair links = inc.pieceLinks.groups[pieces.partPieces.items[i]];
            for (int32_t e = links.first; e < links.second; ++e) {
                const KVS::IntPair link = inc.pieceLinks.items[e];
                const int32_t fault = CrossedFault(inc.pieceCount, link);
                if (fault == INT_MAX || !IsPieceOf(link.first < link.second ? link.first : link.second, other))
                    continue;
                int32_t twice, result;
                // With 100 triangles and fault 3 the label is 106 when the ordering test holds for
                // this part against the other, else 107. Labels start at the triangle count, which
                // keeps them apart from triangle numbers.
                if (KVS::MulInt32Checked(&twice, fault, 2) ||
                    KVS::AddInt32Checked(&result, triangles.count, twice + (notBelow(pieces, part, other) ? 0 : 1)))
                    throw KVS::EOverflow();
                return result;
            }
        }
        return INT_MAX;
    };
    const KVS::IntPair own = CellParts(row, col);
    // Parts of the same cell are tried before the neighbouring cells, and the first label found
    // wins.
    for (int32_t m = own.first; m < own.second; ++m)
        if (m != part && (n = label(m, &StencilNotBelowSame)) != INT_MAX)
            return n;
    for (const Direction& d : kDirections) {
        if (!InWindow(row + d.dr, col + d.dc))
            continue;
        const KVS::IntPair parts = CellParts(row + d.dr, col + d.dc);
        for (int32_t m = parts.first; m < parts.second; ++m)
            if (!d.continues(pieces, part, m) && (n = label(m, d.notBelow)) != INT_MAX)
                return n;
    }
    return INT_MAX;
}

void CutMesh::Links()
{
    ForEachPart([&](int32_t row, int32_t col, int32_t p) {
        // Side k runs from corner k to corner k + 1, the last one back to corner 0. All triangles
        // must have their vertex numbers by now, since the neighbour may belong to a later part.
        for (int32_t t = facetRange[p].first; t < facetRange[p].second; ++t)
            for (int32_t k = 0; k < 3; ++k)
                triangles.items[t].links[k] = FindNeighbourOrFaultLabel(row, col, p, t, k);
    });
}

void CutMesh::Traces(KVS::DynArray<FaultTraceSegment>& traces) const
{
    const int32_t T = triangles.count;
    SourceFault coords;
    const KVS::ScopeGuard clearCoords([&coords] { coords.Clear(); });
    KVS::OwnedExactArray<LayoutTriangle> layout;
    KVS::OwnedArray<Edge2D> sides[2];
    int32_t faultCount = 0;
    for (int32_t g = 0; g < inc.entries.count; ++g) {
        const FaultNetwork* network = inc.entries.items[g].network;
        if (network && KVS::AddInt32Checked(&faultCount, faultCount, network->faults.count))
            throw KVS::EOverflow();
    }
    // Fault k's labels are T + 2k and T + 2k + 1, and FaultOfNumber leads
    // from k to its network and its place there: the one numbering of
    // the links across faults.
    for (int32_t k = 0; k < faultCount; ++k) {
        const FaultRef ref = FaultOfNumber(inc.entries, k);
        const FaultNetworkEntry& entry = inc.entries.items[ref.entry];
        const int32_t i = ref.fault;
        FaultNetwork::FaultTriangleCoords(entry, coords, i);
        FaultLayoutTriangles(entry, layout, i);
        // Layout and coords are read with the same index below, so their lengths have to agree.
        if (layout.count != coords.itemCount)
            throw KVS::EInternal();
        int32_t N;
        // N + 1 is used as a label too, so N itself may not be INT_MAX.
        if (KVS::MulInt32Checked(&N, k, 2) || KVS::AddInt32Checked(&N, T, N) || N == INT_MAX)
            throw KVS::EOverflow();
        KVS::DynArrayClear(sides[0]);
        KVS::DynArrayClear(sides[1]);
        const auto locate = [&](int32_t v, LayoutPoint& at) {
            for (int32_t f = 0; f < coords.itemCount; ++f) {
                const IntTriangle3& F = coords.items[f];
                // A fault triangle without area places nothing.
                if (WithoutArea(F))
                    continue;
                if (LocateOnFaultTriangle(F, layout.items[f], vertices.items[v], at))
                    return true;
            }
            return false;
        };
        // A side goes to list 0 for label N and to list 1 for N + 1. Sides with an end that no
        // fault triangle locates are dropped. Within this loop k is the side number; the fault's
        // is kept in N.
        for (int32_t t = 0; t < T; ++t)
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t link = triangles.items[t].links[k];
                if (link != N && link != N + 1)
                    continue;
                LayoutPoint p0{}, p1{};
                if (locate(triangles.items[t].corners[k], p0) &&
                    locate(triangles.items[t].corners[(k + 1) % 3], p1))
                    Edge2DArray::Append(sides[link == N ? 0 : 1], p0, p1);
            }
        const KVS::ArraySlice<const IntTriangle3> tris{0, coords.itemCount, coords.items};
        for (const Edge2D& f : sides[0])
            for (const Edge2D& b : sides[1]) {
                // Each front edge contributes its start u, and every back edge that spans it can
                // give one segment. For a back edge from (0, 10) to (4, 18), Q = 1 yields (3 · 10
                // + 1 · 18) / 4 = 12.
                const float Q = f.ax, gu0 = b.ax, gv0 = b.ay, gu1 = b.bx, gv1 = b.by;
                float back;
                // An edge with equal u at both ends takes gv0, which avoids dividing by zero; the
                // reverse branch excludes gu0, so its denominator is above zero.
                if (gu0 <= Q && Q <= gu1)
                    back = gu1 <= gu0 ? gv0 : ((gu1 - Q) * gv0 + (Q - gu0) * gv1) / (gu1 - gu0);
                else if (gu1 <= Q && Q < gu0)
                    back = ((gu0 - Q) * gv1 + (Q - gu1) * gv0) / (gu0 - gu1);
                else
                    continue;
                FaultTraceSegment seg;
                if (LayoutPointToWorld(tris, layout.items, *s.metric, LayoutPoint{Q, f.ay}, seg.front) &&
                    LayoutPointToWorld(tris, layout.items, *s.metric, LayoutPoint{Q, back}, seg.back))
                    KVS::Append(traces, seg);
            }
    }
}

} // namespace

TsroTriMesh& TessellateFieldWithFaults(const SurfaceFieldView& surface, TsroTriMesh& result, int32_t a,
                                       KVS::DynArray<FaultTraceSegment>* traces)
{
    if (!IsSubdivisionFactor(a))
        throw KVS::EInternal();
    // From here on a throw leaves result empty, because the arrays are handed over at the very
    // end.
    result.Clear();
    const bool cells = SurfaceViewHasCells(surface);
    CutMesh m(surface, a);
    if (cells) {
        m.Clip();
        m.ShareSides();
        m.Facets();
        m.Vertices();
        m.WorldVertices();
        m.Links();
    }
    if (traces) {
        // The list is cleared also when the surface has no cells; Traces then meets T = 0 and
        // appends nothing. It reads the labels, so it must follow Links.
        KVS::DynArrayClear(*traces);
        m.Traces(*traces);
    }
    // The result takes the two arrays over; the working ones go with m.
    result.vertices = m.world.Release();
    result.triangles = m.triangles.Release();
    return result;
}

} // namespace KVG
