/*
 * Turns a cut relief into a quad mesh that is torn open along its rifts, with property values at
 * the same vertices if wanted. The public entry points empty their destinations and run one
 * Resampler, which gets side flags, owners and node shifts from CutCells and a block of vertex
 * indices per node from CountNodeCopies. A generator handed to the mesh then walks the cells,
 * evaluates the pieces that own sub-cells and picks a vertex per quad corner through NodeCopyOf.
 * CopiesAt sets the size of a node's block and NodeCopyOf the offset inside it, so the two must
 * change together.
 */
#include "engine/rift/AdoptedGridResampling.h"

#include <algorithm>
#include <cstring>

#include "base/Owned.h"
#include "engine/spline/Containers.h"
#include "engine/rift/SubCellKernels.h"

namespace {

// Edge flags of one node, held as 0 or 1 so that they can be added up to count sectors.
struct NodeEdges {
    int N, E, S, W;
};

// The separating edges leaving node (r, c): N the left side of the sub-cell
// above right, E the upper side of the one below right, S the right side of
// the one below left, W the lower side of the one above left.
NodeEdges EdgesAt(const Table2D<SubcellSides>& s, int32_t r, int32_t c) noexcept
{
    // A flag is read from only one of the two sub-cells that share the side: N takes the
    // right-hand one at the lower end, S the left-hand one at the upper end, and E and W divide
    // below and above in the same way. The cut must therefore flag a separating side in both
    // sub-cells, or its two ends would count it differently.
    const int32_t rows = s.rowCount, cols = s.colCount;
    NodeEdges e{0, 0, 0, 0};
    // Sides beyond the sub-grid stay 0, and the bounds tests keep the r - 1 and c - 1 look-ups
    // inside the table.
    if (r < rows && c < cols)
        e.N = s.rows[r][c].side[0] ? 1 : 0;
    if (r > 0 && c < cols)
        e.E = s.rows[r - 1][c].side[1] ? 1 : 0;
    if (r > 0 && c > 0)
        e.S = s.rows[r - 1][c - 1].side[2] ? 1 : 0;
    if (r < rows && c > 0)
        e.W = s.rows[r][c - 1].side[3] ? 1 : 0;
    return e;
}

void RequireNoBorderFlag(const Table2D<SubcellSides>& s)
{
    for (int32_t r = 0; r < s.rowCount; ++r) {
        if (s.rows[r][0].side[0] || s.rows[r][s.colCount - 1].side[2])
            throw KVS::EInternal();
    }
    for (int32_t c = 0; c < s.colCount; ++c) {
        if (s.rows[0][c].side[3] || s.rows[s.rowCount - 1][c].side[1])
            throw KVS::EInternal();
    }
}

int32_t CopiesAt(const Table2D<SubcellSides>& s, int32_t r, int32_t c) noexcept
{
    const NodeEdges e = EdgesAt(s, r, c);
    const bool bottom = r == 0, top = r == s.rowCount, left = c == 0, right = c == s.colCount;
    // A corner node touches a single sub-cell, so nothing can separate there.
    if ((bottom || top) && (left || right))
        return 1;
    if (bottom)
        return 1 + e.N;
    if (top)
        return 1 + e.S;
    if (left)
        return 1 + e.E;
    if (right)
        return 1 + e.W;
    // Two or more edges bound as many sectors, but one edge alone is the tip of a rift: going
    // round it leads back to the same sector, so the node keeps one vertex. N with S gives 2, all
    // four edges give 4.
    return std::max(1, e.N + e.E + e.S + e.W);
}

// The quadrant of each quad corner seen from its node, in the corner order
// (R, C), (R + 1, C), (R + 1, C + 1), (R, C + 1).
constexpr int kCornerQuadrant[4] = {2, 1, 0, 3};
// Row and column steps from quad (R, C) to its corners, in the order of kCornerQuadrant; the three
// tables are indexed together.
constexpr int32_t kCornerDr[4] = {0, 1, 1, 0};
constexpr int32_t kCornerDc[4] = {0, 0, 1, 1};

// The relief's and the property grids' part of one resampling.
template <int K, class Real>
struct Resampler {
    // Held by reference, so the context must outlive the call of Run.
    const RiftFieldContextT<K, Real>& relief;
    int32_t a;
    Real* const* const* grids;  // per realisation: its coefficient rows
    // Zero when only the relief is resampled; grids is then null and never read.
    int32_t gridCount;

    // Fills mesh and, with grids, values (gridCount rows x vertices).
    void Run(const MeshAdoptionParameters<Real>& block, Real switchMagnitude, const AdoptionProgress& progress,
             PlainAdoptedMesh<Real>& mesh, OwnedTable2D<Real>* values)
    {
        RequireSubcellGridRatio(a);
        SubcellBasis<K> basis;
        basis.AtNodes(a);
        SubcellCut cut;
        // Fills the tables that the rest works from: the side flags, the owning entry of each
        // sub-cell and one shift per node.
        CutCells<K, Real>(relief, a, block, switchMagnitude, cut, progress);
        const int32_t rows = cut.sides.rowCount, cols = cut.sides.colCount;
        // An empty window ends here, with mesh and values as the caller emptied them.
        if (rows == 0 || cols == 0)
            return;
        NodeCopies copies;
        CountNodeCopies(cut.sides, copies);
        const int32_t V = copies.total;
        OwnedTable2D<Real> fresh;
        // With no realisations the table stays without rows, while the mesh is still built.
        if (values && gridCount > 0)
            AssignFilledTable<Real>(fresh, gridCount, V, Real(0));
        // One byte per vertex, set by the first quad that reaches the copy.
        KVS::OwnedBlock<uint8_t> written(V);
        if (V > 0)
            std::memset(written.Get(), 0, size_t(V));

        const int32_t side = a + 1;
        CheckedBlockBytes(int64_t(side) * side, sizeof(MeshVertexT<Real>) + sizeof(double) * size_t(gridCount));
        // Scratch reused for each evaluated piece: the (a + 1) x (a + 1) nodes of one cell, with
        // the property values stored grid after grid.
        KVS::OwnedBlock<MeshVertexT<Real>> nodes(side * side);
        KVS::OwnedBlock<double> propertyNodes(gridCount * side * side);
        KVS::OwnedBlock<double> propertyBlocks(gridCount * K * K);
        const GridMetric2D& metric = *relief.geometry.metric.get();
        const int32_t cellRows = relief.hi.row - relief.lo.row, cellCols = relief.hi.col - relief.lo.col;

        // The generator of the mesh (and of the property rows): every vertex and quad of
        // the adopted grid, written once.
        const auto FillResampledMesh = [&](MeshVertexT<Real>* vertices, MeshQuad** quads) {
            for (int32_t i = 0; i < cellRows; ++i) {
                for (int32_t j = 0; j < cellCols; ++j) {
                    // The property blocks do not depend on the entry, so they are gathered once
                    // per cell and serve all its pieces.
                    for (int32_t g = 0; g < gridCount; ++g)
                        GatherPlainBlock<K, Real>(grids[g], i, j,
                                                  reinterpret_cast<double(*)[K]>(propertyBlocks.Get() + g * K * K));
                    const EntryRange range = FieldCellEntries(relief.geometry, relief.lo, i, j);
                    int32_t blocks[K][K];
                    const auto piece = [&](int32_t entry) {
                        // An entry that owns no sub-cell here would write nothing, so its
                        // evaluation is skipped.
                        if (entry >= 0 && !OwnsAny(cut, i, j, entry))
                            return;
                        EntryBlocks<K>(*relief.geometry.entries, entry, blocks);
                        double M[K][K];
                        GatherPieceBlock<K, Real>(relief, i, j, blocks, M);
                        EvalNodePoints(basis, metric, cut, i, j, M, nodes.Get(), propertyBlocks.Get(),
                                      propertyNodes.Get());
                        for (int32_t k = 0; k < a; ++k) {
                            for (int32_t l = 0; l < a; ++l) {
                                // For a = 2, cell (1, 2) with k = 1 and l = 0 gives quad (3, 4).
                                // Its corner 2 is node (4, 5), found in the scratch of the cell at
                                // local = 2 * 3 + 1 = 7.
                                const int32_t R = i * a + k, C = j * a + l;
                                // For entry -1 the owner table is not consulted and all a x a
                                // sub-cells are taken.
                                if (entry >= 0 && cut.pieces.rows[R][C] != entry)
                                    continue;
                                int32_t index[4];
                                for (int n = 0; n < 4; ++n) {
                                    const int32_t nr = R + kCornerDr[n], nc = C + kCornerDc[n];
                                    const int32_t copy = NodeCopyOf(cut.sides, nr, nc, kCornerQuadrant[n]);
                                    // A copy beyond the node's count would land in the index block
                                    // of the next node.
                                    if (copy >= CopiesAt(cut.sides, nr, nc))
                                        throw KVS::EInternal();
                                    index[n] = copies.first.rows[nr][nc] + copy;
                                    // A vertex takes its data from the first quad that reaches it;
                                    // later quads of the same sector, from this cell or a
                                    // neighbour, only share the index.
                                    if (written.Get()[index[n]])
                                        continue;
                                    written.Get()[index[n]] = 1;
                                    const int32_t local = (k + kCornerDr[n]) * side + (l + kCornerDc[n]);
                                    vertices[index[n]] = nodes.Get()[local];
                                    for (int32_t g = 0; g < gridCount && fresh.rows; ++g)
                                        fresh.rows[g][index[n]] = Real(propertyNodes.Get()[g * side * side + local]);
                                }
                                // The corner tables run clockwise in the grid frame, so the
                                // indices go in backwards.
                                quads[R][C] = MeshQuad{index[3], index[2], index[1], index[0]};
                            }
                        }
                    };
                    // A cell without entries is one undivided surface, requested as entry -1.
                    if (range.first >= range.end)
                        piece(-1);
                    for (int32_t e = range.first; e < range.end; ++e)
                        piece(e);
                }
            }
            // A counted copy that no quad has used would be a vertex without data, a sign that the
            // counts and NodeCopyOf disagree.
            for (int32_t v = 0; v < V; ++v)
                if (!written.Get()[v])
                    throw KVS::EInternal();
        };
        mesh.AssignGenerated(V, rows, cols, FillResampledMesh);
        // Reached only once the mesh is built, so a throw above does not touch the caller's
        // values.
        if (values)
            values->Swap(fresh);
    }

    bool OwnsAny(const SubcellCut& cut, int32_t i, int32_t j, int32_t entry) const noexcept
    {
        for (int32_t k = 0; k < a; ++k)
            for (int32_t l = 0; l < a; ++l)
                if (cut.pieces.rows[i * a + k][j * a + l] == entry)
                    return true;
        return false;
    }

    // The moved nodes of cell (i, j) with relief block M, and the property
    // values at the same moved nodes.
    void EvalNodePoints(const SubcellBasis<K>& basis, const GridMetric2D& metric, const SubcellCut& cut, int32_t i,
                       int32_t j, const double M[K][K], MeshVertexT<Real>* nodes, const double* propertyBlocks,
                       double* propertyNodes) const
    {
        // Both k = a and l = a are included, so nodes on a side shared by two cells are evaluated
        // from either cell; the written flags in Run decide which result is kept.
        const int32_t side = a + 1;
        for (int32_t k = 0; k <= a; ++k) {
            for (int32_t l = 0; l <= a; ++l) {
                // The shift belongs to the node and not to the piece, so the copies of a node move
                // together.
                const SubcellShift shift = cut.shifts.rows[i * a + k][j * a + l];
                // The forms are taken at the regular node (k, l). The shift enters afterwards,
                // through SubcellNodeGrid for the position and EvalNodeValue for the value.
                const PatchSample s = EvaluateBilinearForms<K>(M, basis.V(k), basis.V(l), basis.D(k), basis.D(l));
                double u, v, x, y;
                SubcellNodeGrid(relief.lo, i, j, a, k, l, shift, u, v);
                metric.GridToWorld(u, v, x, y);
                nodes[k * side + l] = MeshVertexT<Real>{Real(x), Real(y), Real(EvalNodeValue(s, shift, a))};
                for (int32_t g = 0; g < gridCount; ++g) {
                    const auto* P = reinterpret_cast<const double(*)[K]>(propertyBlocks + g * K * K);
                    const PatchSample ps = EvaluateBilinearForms<K>(P, basis.V(k), basis.V(l), basis.D(k), basis.D(l));
                    propertyNodes[g * side * side + k * side + l] = EvalNodeValue(ps, shift, a);
                }
            }
        }
    }
};

} // namespace

// Sectors are numbered clockwise from the sub-cell below left, crossing W, then N, then E. The
// result counts the separating edges crossed on that walk, except that a sub-cell still joined to
// the start from the other side gets 0. With N and S set, quadrants 0 to 3 use copies 0, 1, 1, 0.
int32_t NodeCopyOf(const Table2D<SubcellSides>& s, int32_t r, int32_t c, int quadrant) noexcept
{
    const NodeEdges e = EdgesAt(s, r, c);
    const bool rowBorder = r == 0 || r == s.rowCount, colBorder = c == 0 || c == s.colCount;
    if (rowBorder && colBorder)
        return 0;
    // At most the inward edge is set here. The sub-cell right of N or S, below E or above W gets
    // copy 1 and the other one keeps 0.
    if (rowBorder || colBorder) {
        switch (quadrant) {
        case 1:
            return (e.E || e.S) ? 1 : 0;
        case 2:
            return e.N;
        case 3:
            return e.W;
        default:
            return 0;
        }
    }
    switch (quadrant) {
    case 1:
        // Without S this sub-cell opens directly into the one below left and shares its copy 0.
        return e.S ? e.E + e.N + e.W : 0;
    case 2:
        return (e.E || e.S) ? e.N + e.W : 0;
    case 3:
        // W alone is a rift tip with a single copy, so a second edge is required before this side
        // counts as separate.
        return (e.W && (e.N || e.E || e.S)) ? 1 : 0;
    default:
        return 0;
    }
}

// Two sub-cells side by side, with the side between them flagged in both, give 1, 2, 1 copies in
// both node rows: firsts 0, 1, 3 and 4, 5, 7 and a total of 8, so the two quads share no vertex.
void CountNodeCopies(const Table2D<SubcellSides>& sides, NodeCopies& out)
{
    out.first.Reset();
    out.total = 0;
    if (sides.rowCount <= 0 || sides.colCount <= 0)
        return;
    RequireNoBorderFlag(sides);
    const int32_t Nr = sides.rowCount + 1, Nc = sides.colCount + 1;
    OwnedTable2D<int32_t> first;
    AssignFilledTable<int32_t>(first, Nr, Nc, 0);
    int64_t total = 0;
    for (int32_t r = 0; r < Nr; ++r) {
        for (int32_t c = 0; c < Nc; ++c) {
            first.rows[r][c] = int32_t(total);
            total += CopiesAt(sides, r, c);
            // Tested after every node, so the cast of the next first value to int32 cannot
            // overflow.
            if (total > INT32_MAX)
                throw KVS::EOverflow();
        }
    }
    // Handed over last; a throw above leaves out empty.
    out.first.Swap(first);
    out.total = int32_t(total);
}

template <int K, class Real>
void ResampleRiftField(const RiftFieldContextT<K, Real>& relief, PlainAdoptedMesh<Real>& mesh, int32_t a,
                       const MeshAdoptionParameters<Real>& block, Real switchMagnitude, const AdoptionProgress& progress)
{
    mesh.Free();
    Resampler<K, Real>{relief, a, nullptr, 0}.Run(block, switchMagnitude, progress, mesh, nullptr);
}

template <int K, class Real>
void ResampleDeterminedProperty(const RiftFieldContextT<K, Real>& relief, PlainAdoptedMesh<Real>& mesh,
                                KVS::Array<Real>& values, int32_t a, const SplineField2D<Real>& property,
                                const MeshAdoptionParameters<Real>& block, Real switchMagnitude,
                                const AdoptionProgress& progress)
{
    // Emptied before the property is checked, so a rejected property leaves no stale result
    // behind.
    mesh.Free();
    KVS::DynArrayClear(values);
    PropertyGrids<Real> grids;
    CollectPropertyGrids(relief, property, grids);
    OwnedTable2D<Real> table;
    PlainAdoptedMesh<Real> made;
    Resampler<K, Real>{relief, a, grids.rows.Get(), 1}.Run(block, switchMagnitude, progress, made, &table);
    // There are no rows when the window was empty. The copy comes before the swap, so a failure in
    // it still leaves mesh empty.
    if (table.rows)
        KVS::AssignCopy(values, made.vertexCount, table.rows[0]);
    mesh.Swap(made);
}

template <int K, class Real>
void ResampleStochasticProperty(const RiftFieldContextT<K, Real>& relief, PlainAdoptedMesh<Real>& mesh,
                                OwnedTable2D<Real>& values, int32_t a, const ProcessField2D<Real>& property,
                                const MeshAdoptionParameters<Real>& block, Real switchMagnitude,
                                const AdoptionProgress& progress)
{
    mesh.Free();
    values.Reset();
    PropertyGrids<Real> grids;
    CollectPropertyGrids(relief, property, grids);
    OwnedTable2D<Real> table;
    PlainAdoptedMesh<Real> made;
    // One table row per grid; a count of 0 yields a mesh without value rows.
    Resampler<K, Real>{relief, a, grids.rows.Get(), grids.count}.Run(block, switchMagnitude, progress, made,
                                                                     &table);
    // Both results were built in locals and reach the caller only after Run has returned.
    values.Swap(table);
    mesh.Swap(made);
}

// The templates are defined in this source, so other sources can link only to the combinations
// instantiated below; the inline wrappers of the header need all four.
#define RESAMPLING_FOR(K, Real)                                                                                   \
    template void ResampleRiftField<K, Real>(const RiftFieldContextT<K, Real>&, PlainAdoptedMesh<Real>&, int32_t, \
                                             const MeshAdoptionParameters<Real>&, Real, const AdoptionProgress&);     \
    template void ResampleDeterminedProperty<K, Real>(const RiftFieldContextT<K, Real>&, PlainAdoptedMesh<Real>&, \
                                                      KVS::Array<Real>&, int32_t, const SplineField2D<Real>&,     \
                                                      const MeshAdoptionParameters<Real>&, Real,                  \
                                                      const AdoptionProgress&);                                       \
    template void ResampleStochasticProperty<K, Real>(const RiftFieldContextT<K, Real>&, PlainAdoptedMesh<Real>&, \
                                                      OwnedTable2D<Real>&, int32_t, const ProcessField2D<Real>&,  \
                                                      const MeshAdoptionParameters<Real>&, Real,                  \
                                                      const AdoptionProgress&);

RESAMPLING_FOR(3, float)
RESAMPLING_FOR(3, double)
RESAMPLING_FOR(4, float)
RESAMPLING_FOR(4, double)
#undef RESAMPLING_FOR
