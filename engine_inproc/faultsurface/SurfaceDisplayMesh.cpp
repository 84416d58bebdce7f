/*
 * Turns a fitted surface into a flat list of triangles that carry a position and a normal at each
 * corner. BuildSurfaceDisplayMesh checks the factor, the metric and the table sizes, then walks
 * the window's cells row by row. A cell without cut cells fills one shared lattice of vertices and
 * draws it; the others go to CutSubcells. Both ways gather nine coefficients with CellValues and
 * evaluate them in SurfaceVertexAt, so the choice of coefficients alone decides where the surface
 * breaks. The triangles stay in one owning list until the end, so a throw on the way leaves
 * nothing behind.
 */
#include "engine_inproc/faultsurface/SurfaceDisplayMesh.h"

#include <algorithm>
#include <vector>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/exact/ExactContainers.h"
#include "engine/exact/PolygonTriangulation.h"
#include "engine/rift/CutCellTriangulation.h"
#include "engine/rift/RiftPredicates.h"
#include "engine/rift/SubCellGrid.h"
#include "engine/rift/SubCellKernels.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/Containers.h"
#include "geometry/ExactContainers3D.h"

namespace InProcess {

namespace {

// Fine units along one cell side. 15360 is 1024 * 15, so halvings down to 1/1024 and thirds or
// fifths of a cell are whole numbers of units.
constexpr int32_t kFine = 15360;

// Derivatives of the three quadratic B-spline weights, in the order QuadValues gives the weights.
// They sum to zero, so equal coefficients give no slope: t = 0.25 gives -0.75, 0.5, 0.25.
void Slopes(double t, double out[3]) noexcept
{
    out[0] = t - 1.0;
    out[1] = 1.0 - 2.0 * t;
    out[2] = t;
}

struct Triangles {
    KVS::OwnedArray<DisplayTriangle> list;
};

// The nine values of a cut cell, or of the plain cell's nodes.
void CellValues(const FittedFaultSurface& s, int32_t i, int32_t j, const CutCell* cut, double c[3][3])
{
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            // A plain cell uses the first copy of each node, while a cut cell names its own
            // copies, which is what separates the sides of a fault.
            const int32_t n = cut ? cut->coef[k][l] : s.nodes.rows[i + k][j + l].first;
            if (n < 0 || n >= s.values.count)
                throw KVS::EInternal();
            c[k][l] = s.values.items[n];
        }
}

// The cell's sub-cells, each halved along its diagonal and each half cut
// exactly along the fault segments; every piece is drawn with the values of
// the cut cell that holds it, so the surface breaks cleanly at the faults.
void CutSubcells(const FittedFaultSurface& s, int32_t i, int32_t j, int32_t a, Triangles& out)
{
    const CellWindow& w = s.window;
    const CutCellRange cuts = s.cells.rows[i][j];
    // Exact, because the caller has let only divisors of kFine through: a = 4 gives h = 3840, and
    // sub-cell g = 1 of column 2 runs from 34560 to 38400.
    const int32_t h = kFine / a;
    const int32_t row = w.lower.row + i, col = w.lower.col + j;
    KVS::OwnedArrayOf<KVG::ExactSegmentArray> pieces;
    std::vector<uint8_t> held;
    for (int32_t f = 0; f < a; ++f)
        for (int32_t g = 0; g < a; ++g) {
            const int32_t X0 = col * kFine + g * h, X1 = X0 + h;
            const int32_t Y0 = row * kFine + f * h, Y1 = Y0 + h;
            // Both halves run clockwise and share the diagonal from (X0, Y0) to (X1, Y1); the
            // corner swap when a piece is appended relies on this turn.
            const KVG::IntTriangle2 halves[2] = {{{X0, Y0}, {X0, Y1}, {X1, Y1}}, {{X1, Y1}, {X1, Y0}, {X0, Y0}}};
            KVS::OwnedExactArray<RationalTriangle2> small[2];
            for (int half = 0; half < 2; ++half) {
                // The list is emptied for each half, since the segments clipped to one triangle do
                // not belong in the other.
                pieces.count = 0;
                for (int32_t fault = 0; fault < s.faults.groupCount; ++fault)
                    for (int32_t k = s.faults.groups[fault].first; k < s.faults.groups[fault].second; ++k) {
                        const FaultSegment seg = s.faults.items[k];
                        KVG::AppendSegmentInTriangle(KVG::IntSegment2{seg.x0, seg.y0, seg.x1, seg.y1}, halves[half],
                                                     pieces);
                    }
                small[half] = KVS::OwnedExactArray<RationalTriangle2>(KVG::TriangulateWithEdgesExact(
                    halves[half], KVS::ArraySlice<KVG::ExactSegment2>{0, pieces.count, pieces.items}));
            }
            // Cut cells meet only along fault edges, which every piece keeps:
            // a piece under none or under two means the record is broken.
            held.assign(size_t(small[0].count) + size_t(small[1].count), 0);
            for (int32_t p = cuts.first; p < cuts.end; ++p) {
                const CutCell& cut = s.cutCells.items[p];
                double c[3][3];
                bool gathered = false;
                // Numbers the pieces through both halves in the order held was sized for, so it
                // has to advance for each piece, including those this cut cell does not hold.
                size_t piece = 0;
                for (const KVS::Array<RationalTriangle2>& list : small)
                    for (const RationalTriangle2& t : list) {
                        uint8_t& mark = held[piece++];
                        // A centroid lies strictly inside its piece, so it cannot fall on a fault
                        // edge shared by two cut cells, where the containment test would be
                        // ambiguous.
                        const KVG::WideRationalPoint centre = KVG::TriangleCentroid(t);
                        bool inside = false;
                        for (const RationalTriangle2& u : cut.triangles)
                            if (KVG::WideTriangleContainsPoint(u, centre)) {
                                inside = true;
                                break;
                            }
                        if (!inside)
                            continue;
                        if (mark)
                            throw KVS::EInternal();
                        mark = 1;
                        // The coefficients are gathered at the first piece found, so a cut cell
                        // that does not reach this sub-cell costs no lookup.
                        if (!gathered) {
                            CellValues(s, i, j, &cut, c);
                            gathered = true;
                        }
                        DisplayVertex v[3];
                        for (int k = 0; k < 3; ++k) {
                            // The corner is the quotient X / W, Y / W brought to whole fine units;
                            // subtracting the cell's origin and dividing by kFine then gives the
                            // local fraction.
                            const int32_t x = TruncatedFine(t.V[k].X, t.V[k].W), y = TruncatedFine(t.V[k].Y, t.V[k].W);
                            v[k] = SurfaceVertexAt(s, row, col, c, double(x - col * kFine) / kFine,
                                                   double(y - row * kFine) / kFine);
                        }
                        // Counter-clockwise for drawing.
                        KVS::Append(out.list, DisplayTriangle{{v[0], v[2], v[1]}});
                    }
            }
            if (std::find(held.begin(), held.end(), uint8_t(0)) != held.end())
                throw KVS::EInternal();
        }
}

// The vertices of a plain cell's sub-nodes, (p, q) at sub-row p and
// sub-column q.
struct PlainCellVertices {
    // Holds references to the surface and to the caller's coefficients, so it must not outlive the
    // loop pass that made it.
    const FaultSurface& surface;
    int32_t row, col, a;
    const double (&c)[3][3];

    void FillPair24(DisplayVertex& value, int32_t p, int32_t q) const
    {
        // The column index gives u and the row index v: with a = 4, (p, q) = (1, 3) is evaluated
        // at u = 0.75, v = 0.25.
        value = SurfaceVertexAt(surface, row, col, c, double(q) / a, double(p) / a);
    }
};

} // namespace

bool DisplayMeshFactor(int32_t a) noexcept
{
    // The first test also keeps zero away from the remainder. 7 is refused, since 15360 % 7 is 2.
    return a >= 1 && kFine % a == 0;
}

DisplayVertex SurfaceVertexAt(const FaultSurface& surface, int32_t row, int32_t col, const double c[3][3], double u,
                              double v)
{
    double bu[3], bv[3], du[3], dv[3];
    BSplineWeights::QuadValues(u, bu);
    BSplineWeights::QuadValues(v, bv);
    Slopes(u, du);
    Slopes(v, dv);
    double z = 0.0, fu = 0.0, fv = 0.0;
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
            // Rows are weighted by v and columns by u; each slope replaces the weights of its own
            // direction by their derivatives.
            z += bv[k] * bu[l] * c[k][l];
            fu += bv[k] * du[l] * c[k][l];
            fv += dv[k] * bu[l] * c[k][l];
        }
    // Read without a check: a caller must make sure the surface has a metric, as
    // BuildSurfaceDisplayMesh does.
    const GridMetric2D& m = *surface.metric;
    double x, y, gx, gy;
    m.GridToWorld(col + u, row + v, x, y);
    WorldSlope(m, fu, fv, gx, gy);
    if (surface.fit) {
        const MappedPointWithNormal p = FitResult::MapPointWithNormal(*surface.fit, x, y, z, gx, gy);
        return DisplayVertex{float(p.x), float(p.y), float(p.z), float(p.nx), float(p.ny), float(p.nz)};
    }
    // This normal is not scaled to unit length; its z component stays 1.
    return DisplayVertex{float(x), float(y), float(z), float(-gx), float(-gy), 1.0f};
}

KVS::Array<DisplayTriangle> BuildSurfaceDisplayMesh(const FittedFaultSurface& s, int32_t a)
{
    if (!DisplayMeshFactor(a))
        throw KVS::EInternal();
    if (!s.metric)
        throw KVS::EInvalidPtr();
    if (s.values.count != s.coefficientCount)
        throw KVS::EInternal();
    const CellWindow& w = s.window;
    const int32_t J = w.upper.row - w.lower.row, K = w.upper.col - w.lower.col;
    // A cell reads three nodes each way, so the node table needs two more rows and columns than
    // there are cells; CellValues indexes it without checking.
    if (s.cells.rowCount != J || s.cells.colCount != K || s.nodes.rowCount != J + 2 || s.nodes.colCount != K + 2)
        throw KVS::EInternal();
    // One lattice serves the plain cells in turn; its vertices are copied into the triangles
    // before the next cell overwrites them.
    OwnedTable2D<DisplayVertex> lattice(AllocTable2D24<DisplayVertex>(a + 1, a + 1), a + 1, a + 1);
    Triangles out;
    for (int32_t i = 0; i < J; ++i)
        for (int32_t j = 0; j < K; ++j) {
            const CutCellRange cuts = s.cells.rows[i][j];
            // Checked before either branch, because CutSubcells indexes cutCells with this range
            // directly.
            if (cuts.first < 0 || cuts.first > cuts.end || cuts.end > s.cutCells.count)
                throw KVS::EInternal();
            if (cuts.first != cuts.end) {
                CutSubcells(s, i, j, a, out);
                continue;
            }
            double c[3][3];
            CellValues(s, i, j, nullptr, c);
            const PlainCellVertices vertices{s, w.lower.row + i, w.lower.col + j, a, c};
            KVG::Table2D24::FillFromSource(lattice, vertices);
            auto V = [&](int32_t p, int32_t q) { return lattice.rows[p][q]; };
            for (int32_t p = 0; p < a; ++p)
                for (int32_t q = 0; q < a; ++q) {
                    // Both triangles run counter-clockwise, matching the cut pieces, and a plain
                    // cell yields 2 * a * a of them.
                    KVS::Append(out.list, DisplayTriangle{{V(p, q), V(p, q + 1), V(p + 1, q)}});
                    KVS::Append(out.list, DisplayTriangle{{V(p + 1, q + 1), V(p + 1, q), V(p, q + 1)}});
                }
        }
    // From here the list no longer owns the triangles, so nothing that can throw may come between
    // this and the return.
    const KVS::DynArray<DisplayTriangle> taken = out.list.Release();
    KVS::Array<DisplayTriangle> result{taken.items, taken.count};
    return result;
}

} // namespace InProcess
