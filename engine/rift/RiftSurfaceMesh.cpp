/*
 * Turns a rifted surface, and optionally property grids on the same window, into a triangle list
 * with matching corner values. The public functions empty their destinations, check the ratio and
 * call Mesh, which runs a SurfaceMesher and copies its lists out at the end. The mesher gathers
 * the property blocks of a cell, then sends it to UncutCell for a regular sub-grid or to CutCell
 * for exact triangulation along the rifts. Both append one triangle together with one value triple
 * per grid, so the same index addresses a triangle and its values in every list.
 */
#include "engine/rift/RiftSurfaceMesh.h"

#include <algorithm>
#include <utility>

#include "base/Owned.h"
#include "engine/exact/PolygonTriangulation.h"
#include "engine/rift/RiftPredicates.h"
#include "engine/rift/SubCellGrid.h"
#include "engine/rift/SubCellKernels.h"

using KVG::ExactSegment2;
using KVG::ExactTriangle2;
using KVG::IntPoint2;
using KVG::RationalPoint2;

namespace {

// A growing list of value triples per property grid.
template <class Real>
struct ValueLists : NotCopied {
    KVS::OwnedBlock<KVS::DynArray<TriangleValuesT<Real>>> lists;
    int32_t count;
    explicit ValueLists(int32_t n) : lists(n), count(n)
    {
        // Each list starts empty, so the destructor can free all of them even when meshing stops
        // early.
        for (int32_t g = 0; g < n; ++g)
            lists.Get()[g] = KVS::DynArray<TriangleValuesT<Real>>{};
    }
    ~ValueLists()
    {
        for (int32_t g = 0; g < count; ++g)
            KVS::DynArrayFree(lists.Get()[g]);
    }
    KVS::DynArray<TriangleValuesT<Real>>& operator[](int32_t g) noexcept { return lists.Get()[g]; }
};

// The pieces of the rift segments inside the closed triangle t (corner
// order, interior on the right of each edge), zero-length ones included.
void ClipRifts(const KVS::Array<RiftSegment>& segments, const KVG::IntTriangle2& t, KVG::ExactSegmentArray& out)
{
    // Only the count is reset; the storage is reused for the next triangle and released by the
    // caller.
    out.count = 0;
    for (const RiftSegment& s : segments)
        KVG::AppendSegmentInTriangle(KVG::IntSegment2{s.ua, s.va, s.ub, s.vb}, t, out);
}

// Meshes one surface in a single Run, after which the results are read from triangles and
// Values(). It keeps references to the surface and the grids, which must outlive it.
template <int K, class Real>
class SurfaceMesher {
public:
    SurfaceMesher(const RiftFieldContextT<K, Real>& surface, int32_t a, Real* const* const* grids, int32_t gridCount)
        : s_(surface), a_(a), grids_(grids), gridCount_(gridCount), values_(gridCount)
    {
    }

    void Run()
    {
        // An empty window yields no triangles and returns before the pointer check, so it needs
        // neither metric nor entries.
        const int32_t cellRows = s_.hi.row - s_.lo.row, cellCols = s_.hi.col - s_.lo.col;
        if (cellRows <= 0 || cellCols <= 0)
            return;
        if (!s_.geometry.metric || !s_.geometry.entries)
            throw KVS::EInvalidPtr();
        // The least the mesh holds: 2 a^2 triangles per cell.
        const int64_t least = 2 * int64_t(a_) * a_ * cellRows * cellCols;
        // Rejects a hopeless size before any meshing. For a = 4 and 10 x 10 cells the least is 2 *
        // 16 * 100 = 3200 triangles; cut cells can add more.
        if (least > INT32_MAX)
            throw KVS::EOverflow();
        // Called only for its check on the total bytes of triangles plus one value triple per
        // grid; the result is not needed.
        CheckedBlockBytes(least, sizeof(ShadedTriangleT<Real>) + size_t(gridCount_) * sizeof(TriangleValuesT<Real>));
        basis_.AtNodes(a_);
        const int32_t side = a_ + 1;
        // Scratch for the (a + 1) x (a + 1) nodes of one uncut cell, allocated once and
        // overwritten by the next such cell.
        KVS::OwnedBlock<ShadedVertexT<Real>> nodes(side * side);
        KVS::OwnedBlock<double> propertyNodes(gridCount_ * side * side);
        for (int32_t i = 0; i < cellRows; ++i) {
            for (int32_t j = 0; j < cellCols; ++j) {
                // Must precede both branches, as UncutCell and Emit read property_ for the current
                // cell.
                for (int32_t g = 0; g < gridCount_; ++g)
                    GatherPlainBlock<K, Real>(grids_[g], i, j, property_[g]);
                const EntryRange range = FieldCellEntries(s_.geometry, s_.lo, i, j);
                if (range.first >= range.end)
                    UncutCell(i, j, nodes.Get(), propertyNodes.Get());
                else
                    CutCell(i, j, range);
            }
        }
    }

    KVS::OwnedArray<ShadedTriangleT<Real>> triangles;
    ValueLists<Real>& Values() noexcept { return values_; }

private:
    // Builds a vertex from absolute grid coordinates (u along columns, v along rows) and the patch
    // sample there. The slopes are converted to world units before they enter the normal, which is
    // not scaled to unit length.
    ShadedVertexT<Real> EvalNodeNormal(const GridMetric2D& m, double u, double v, const PatchSample& p) const noexcept
    {
        double x, y, gx, gy;
        m.GridToWorld(u, v, x, y);
        WorldSlope(m, p.fu, p.fv, gx, gy);
        return ShadedVertexT<Real>{Real(x), Real(y), Real(p.f), Real(-gx), Real(-gy), Real(1)};
    }

    void UncutCell(int32_t i, int32_t j, ShadedVertexT<Real>* V, double* Q)
    {
        // Without a cut there is only one sheet, so every coefficient is taken from block 0.
        const int32_t blocksZero[K][K] = {};
        double M[K][K];
        GatherPieceBlock<K, Real>(s_, i, j, blocksZero, M);
        const GridMetric2D& m = *s_.geometry.metric.get();
        const int32_t side = a_ + 1;
        for (int32_t r = 0; r <= a_; ++r) {
            for (int32_t c = 0; c <= a_; ++c) {
                const PatchSample p = EvaluateBilinearForms<K>(M, basis_.V(r), basis_.V(c), basis_.D(r), basis_.D(c));
                // With lo.col = 10, j = 2, a = 4 and c = 1, u is 12.25. At c = a it is exactly 13,
                // the same as c = 0 in the next cell, so shared edges get identical grid
                // positions.
                V[r * side + c] = EvalNodeNormal(m, double(s_.lo.col) + j + double(c) / a_, double(s_.lo.row) + i + double(r) / a_, p);
                for (int32_t g = 0; g < gridCount_; ++g)
                    Q[g * side * side + r * side + c] = EvalPlainValue<K>(property_[g], basis_.V(r), basis_.V(c));
            }
        }
        for (int32_t r = 0; r < a_; ++r) {
            for (int32_t c = 0; c < a_; ++c) {
                // For a = 2, r = 0 and c = 1 the nodes are 1, 2, 4 and 5, giving triangles (1, 2,
                // 4) and (5, 4, 2). Both run counter-clockwise with columns to the right and rows
                // upwards, and they share the diagonal 2-4.
                const int32_t n00 = r * side + c, n01 = n00 + 1, n10 = n00 + side, n11 = n10 + 1;
                const int32_t tri[2][3] = {{n00, n01, n10}, {n11, n10, n01}};
                for (const auto& t : tri) {
                    KVS::Append(triangles, ShadedTriangleT<Real>{{V[t[0]], V[t[1]], V[t[2]]}});
                    for (int32_t g = 0; g < gridCount_; ++g) {
                        const double* q = Q + g * side * side;
                        KVS::Append(values_[g], TriangleValuesT<Real>{{Real(q[t[0]]), Real(q[t[1]]), Real(q[t[2]])}});
                    }
                }
            }
        }
    }

    // Meshes a cell with entries. Each sub-cell is split into two halves, each half is
    // triangulated along the clipped rifts, and the resulting triangles are then handed out to the
    // pieces that contain them.
    void CutCell(int32_t i, int32_t j, EntryRange range)
    {
        const int32_t b = kFinePerCell / a_;
        const int64_t cellU = (int64_t(s_.lo.col) + j) * kFinePerCell, cellV = (int64_t(s_.lo.row) + i) * kFinePerCell;
        KVG::ExactSegmentArray pieces;
        // Releases the reused segment storage on every way out, including an exception from the
        // exact geometry.
        struct Clear {
            KVG::ExactSegmentArray& p;
            ~Clear() { p.Clear(); }
        } clear{pieces};
        for (int32_t f = 0; f < a_; ++f) {
            for (int32_t g = 0; g < a_; ++g) {
                const int32_t U0 = int32_t(cellU + int64_t(g) * b), U1 = U0 + b;
                const int32_t V0 = int32_t(cellV + int64_t(f) * b), V1 = V0 + b;
                // Both halves are listed clockwise, with the interior on the right as ClipRifts
                // requires; Emit restores the counter-clockwise order of the output.
                const KVG::IntTriangle2 halves[2] = {{{U0, V0}, {U0, V1}, {U1, V1}}, {{U1, V1}, {U1, V0}, {U0, V0}}};
                KVS::Array<ExactTriangle2> small[2];
                // Set up before the lists are filled, so the first half's triangles are freed if
                // triangulating the second throws.
                struct Free {
                    KVS::Array<ExactTriangle2>* s;
                    ~Free()
                    {
                        KVS::MemFree(s[0].items);
                        KVS::MemFree(s[1].items);
                    }
                } free{small};
                for (int h = 0; h < 2; ++h) {
                    ClipRifts(s_.geometry.segments.segments, halves[h], pieces);
                    // With the rift pieces as edges no small triangle straddles a rift, so testing
                    // one point is enough to assign it to a piece.
                    small[h] = KVG::TriangulateWithEdgesExact(
                        halves[h], KVS::ArraySlice<ExactSegment2>{0, pieces.count, pieces.items});
                }
                for (int32_t e = range.first; e < range.end; ++e) {
                    double M[K][K];
                    // The block is gathered at most once per piece and sub-cell, and not at all
                    // for a piece that holds none of the small triangles.
                    bool gathered = false;
                    for (const KVS::Array<ExactTriangle2>& list : small) {
                        for (const ExactTriangle2& t : list) {
                            if (!AnyCellItemContainsPoint<K>(t, *s_.geometry.entries, e))
                                continue;
                            if (!gathered) {
                                GatherPieceBlock<K, Real>(s_, i, j, s_.geometry.entries->entries.items[e].blocks, M);
                                gathered = true;
                            }
                            Emit(t, cellU, cellV, M);
                        }
                    }
                }
            }
        }
    }

    // One small triangle with the piece's block M, counter-clockwise in the
    // grid frame by the sign of its fine corners.
    void Emit(const ExactTriangle2& t, int64_t cellU, int64_t cellV, const double M[K][K])
    {
        IntPoint2 p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = IntPoint2{TruncatedFine(t.V[k].X, t.V[k].W), TruncatedFine(t.V[k].Y, t.V[k].W)};
        // Positive when the truncated corners already run counter-clockwise; otherwise the last
        // two swap. Corners (0, 0), (0, 8), (8, 8) give 0 * 8 - 8 * 8 = -64, so they are emitted
        // as (0, 0), (8, 8), (0, 8). A triangle flattened to zero area by truncation is still
        // emitted.
        const int64_t cross = (int64_t(p[1].x) - p[0].x) * (int64_t(p[2].y) - p[0].y) -
                              (int64_t(p[1].y) - p[0].y) * (int64_t(p[2].x) - p[0].x);
        const int order[3] = {0, cross > 0 ? 1 : 2, cross > 0 ? 2 : 1};
        const GridMetric2D& m = *s_.geometry.metric.get();
        ShadedTriangleT<Real> out;
        TriangleValuesT<Real>* vals = corners_.Get();
        for (int n = 0; n < 3; ++n) {
            const IntPoint2 q = p[order[n]];
            // Position within the cell, from 0 to 1. These corners can lie anywhere in a sub-cell,
            // so the weights are computed here instead of being read from basis_.
            const double tu = double(q.x - cellU) / kFinePerCell, tv = double(q.y - cellV) / kFinePerCell;
            double R[K], C[K], dR[K], dC[K];
            BSplineWeights::Values<K>(tv, R);
            BSplineWeights::Values<K>(tu, C);
            BSplineWeights::Slopes<K>(tv, dR);
            BSplineWeights::Slopes<K>(tu, dC);
            const PatchSample s = EvaluateBilinearForms<K>(M, R, C, dR, dC);
            out.v[n] = EvalNodeNormal(m, double(q.x) / kFinePerCell, double(q.y) / kFinePerCell, s);
            // The property block does not depend on the piece, so both sides of a rift get the
            // same property value at a shared position, while height and normal follow M.
            for (int32_t g = 0; g < gridCount_; ++g)
                vals[g].v[n] = Real(EvalPlainValue<K>(property_[g], R, C));
        }
        KVS::Append(triangles, out);
        for (int32_t g = 0; g < gridCount_; ++g)
            KVS::Append(values_[g], vals[g]);
    }

    const RiftFieldContextT<K, Real>& s_;
    int32_t a_;
    Real* const* const* grids_;
    // Must stay declared before values_, property_ and corners_, whose initialisers use it to set
    // their sizes.
    int32_t gridCount_;
    ValueLists<Real> values_;
    SubcellBasis<K> basis_;
    // The property blocks of the current cell, one per grid.
    struct Blocks {
        KVS::OwnedBlock<double> store;
        explicit Blocks(int32_t n) : store(n * K * K) {}
        // Views the flat store as K x K blocks, one after another, so block g starts at g * K * K.
        auto operator[](int32_t g) noexcept { return reinterpret_cast<double(*)[K]>(store.Get() + g * K * K); }
    } property_{gridCount_};
    KVS::OwnedBlock<TriangleValuesT<Real>> corners_{gridCount_};  // one emitted triangle's values
};

// Runs the mesher and delivers its lists: oneRow receives the values of the first grid, rows those
// of all grids, and a null pointer skips that output. Null grids means geometry only.
template <int K, class Real>
void Mesh(const RiftFieldContextT<K, Real>& surface, int32_t a, const PropertyGrids<Real>* grids,
          KVS::Array<ShadedTriangleT<Real>>& triangles, KVS::Array<TriangleValuesT<Real>>* oneRow,
          OwnedTable2D<TriangleValuesT<Real>>* rows)
{
    SurfaceMesher<K, Real> mesher(surface, a, grids ? grids->rows.Get() : nullptr, grids ? grids->count : 0);
    mesher.Run();
    const int32_t T = mesher.triangles.count;
    const int32_t n = grids ? grids->count : 0;
    if (oneRow && n > 0)
        KVS::AssignCopy(*oneRow, mesher.Values()[0].count, mesher.Values()[0].items);
    // With no realisations or no triangles, rows stays as the caller emptied it.
    if (rows && n > 0 && T > 0) {
        // One row per realisation: 3 realisations of 200 triangles make a 3 x 200 table. Every
        // value list has exactly T items, because triangles and values are appended together.
        OwnedTable2D<TriangleValuesT<Real>> table(AllocTable2D<TriangleValuesT<Real>>(n, T), n, T);
        for (int32_t g = 0; g < n; ++g)
            std::copy(mesher.Values()[g].items, mesher.Values()[g].items + T, table.rows[g]);
        rows->Swap(table);
    }
    // Copied last, after the values. If this copy fails the values are already written, which is
    // why the callers guard them.
    KVS::AssignCopy(triangles, T, mesher.triangles.items);
}

} // namespace

template <int K, class Real>
void TriangulateRiftSurface(const RiftFieldContextT<K, Real>& surface, int32_t a,
                            KVS::Array<ShadedTriangleT<Real>>& triangles)
{
    // Emptied before the ratio check, so a rejected ratio also leaves no old triangles behind.
    KVS::DynArrayClear(triangles);
    RequireTriangulationRatio(a);
    Mesh<K, Real>(surface, a, nullptr, triangles, nullptr, nullptr);
}

template <int K, class Real>
void BuildPropertyMesh(const RiftFieldContextT<K, Real>& relief, KVS::Array<ShadedTriangleT<Real>>& triangles,
                       KVS::Array<TriangleValuesT<Real>>& values, int32_t a, const SplineField2D<Real>& property)
{
    KVS::DynArrayClear(triangles);
    KVS::DynArrayClear(values);
    RequireTriangulationRatio(a);
    PropertyGrids<Real> grids;
    CollectPropertyGrids(relief, property, grids);
    // Clears values again if Mesh throws after writing them, so they never remain without their
    // triangles; dismissed on success.
    KVS::ScopeGuard undo([&] { KVS::DynArrayClear(values); });
    Mesh<K, Real>(relief, a, &grids, triangles, &values, nullptr);
    undo.Dismiss();
}

template <int K, class Real>
void BuildStochasticPropertyMesh(const RiftFieldContextT<K, Real>& relief,
                                 KVS::Array<ShadedTriangleT<Real>>& triangles,
                                 OwnedTable2D<TriangleValuesT<Real>>& values, int32_t a,
                                 const ProcessField2D<Real>& property)
{
    KVS::DynArrayClear(triangles);
    values.Reset();
    RequireTriangulationRatio(a);
    PropertyGrids<Real> grids;
    CollectPropertyGrids(relief, property, grids);
    // Same protection as in BuildPropertyMesh, here for the table swapped in before the triangles
    // are copied.
    KVS::ScopeGuard undo([&] { values.Reset(); });
    Mesh<K, Real>(relief, a, &grids, triangles, nullptr, &values);
    undo.Dismiss();
}

// Instantiates the three public templates for one K and Real, since their bodies are visible only
// in this source; the header's aliases rely on all four combinations.
#define SURFACE_MESH_FOR(K, Real)                                                                                 \
    template void TriangulateRiftSurface<K, Real>(const RiftFieldContextT<K, Real>&, int32_t,                     \
                                                  KVS::Array<ShadedTriangleT<Real>>&);                            \
    template void BuildPropertyMesh<K, Real>(const RiftFieldContextT<K, Real>&, KVS::Array<ShadedTriangleT<Real>>&, \
                                             KVS::Array<TriangleValuesT<Real>>&, int32_t,                         \
                                             const SplineField2D<Real>&);                                         \
    template void BuildStochasticPropertyMesh<K, Real>(const RiftFieldContextT<K, Real>&,                         \
                                                       KVS::Array<ShadedTriangleT<Real>>&,                        \
                                                       OwnedTable2D<TriangleValuesT<Real>>&, int32_t,             \
                                                       const ProcessField2D<Real>&);

SURFACE_MESH_FOR(3, float)
SURFACE_MESH_FOR(3, double)
SURFACE_MESH_FOR(4, float)
SURFACE_MESH_FOR(4, double)
#undef SURFACE_MESH_FOR
