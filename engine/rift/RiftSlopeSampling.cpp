/*
 * Tabulates the scaled world gradient of a relief at its sub-cell centres. SampleRiftField empties
 * the destination, checks the ratio and pointers, prepares basis values for the a centres along a
 * cell side and fills a table it owns, handing it over only once complete. SampleReliefSlope goes
 * cell by cell: it finds the piece under a centre, gathers that piece's coefficients, evaluates
 * the grid slopes and converts them to world slopes.
 */
#include "engine/rift/RiftSlopeSampling.h"

#include "engine/rift/SubCellGrid.h"
#include "engine/rift/SubCellKernels.h"

namespace {

// Fills every cell of the slope table: the world slope of the relief at the
// centre of each sub-cell, from the piece that holds the centre, scaled by s.
template <int K, class Real>
void SampleReliefSlope(const RiftFieldContextT<K, Real>& relief, const SubcellBasis<K>& basis, int32_t a, Real s,
                       OwnedTable2D<SlopePair<Real>>& table)
{
    const GridMetric2D& metric = *relief.geometry.metric.get();
    // Fine units per sub-cell side. With d = 8, sub-cell m = 2 has its centre at offset 2 * 8 + 4
    // = 20 from the cell's corner.
    const int32_t d = kFinePerCell / a;
    const int32_t cellRows = relief.hi.row - relief.lo.row, cellCols = relief.hi.col - relief.lo.col;
    for (int32_t i = 0; i < cellRows; ++i) {
        for (int32_t j = 0; j < cellCols; ++j) {
            const EntryRange range = FieldCellEntries(relief.geometry, relief.lo, i, j);
            const int64_t X0 = (int64_t(relief.lo.col) + j) * kFinePerCell;
            const int64_t Y0 = (int64_t(relief.lo.row) + i) * kFinePerCell;
            // -1 already means a cell without entries, so -2 forces the first sub-cell to gather
            // M. It restarts with each cell because M also depends on i and j.
            int32_t held = -2;  // the entry whose block M holds
            double M[K][K];
            for (int32_t k = 0; k < a; ++k) {
                for (int32_t m = 0; m < a; ++m) {
                    int32_t entry = -1;
                    if (range.first < range.end)
                        entry = LocateRiftEntryAtFine(*relief.geometry.entries, range,
                                                      KVG::IntPoint2{int32_t(X0 + m * d + d / 2),
                                                                     int32_t(Y0 + k * d + d / 2)});
                    // Neighbouring centres often share a piece, so M is gathered again only when
                    // the entry changes; a cell without entries gathers once.
                    if (entry != held) {
                        int32_t blocks[K][K];
                        EntryBlocks<K>(*relief.geometry.entries, entry, blocks);
                        GatherPieceBlock<K, Real>(relief, i, j, blocks, M);
                        held = entry;
                    }
                    const PatchSample p = EvaluateBilinearForms<K>(M, basis.V(k), basis.V(m), basis.D(k), basis.D(m));
                    double gx, gy;
                    WorldSlope(metric, p.fu, p.fv, gx, gy);
                    SlopePair<Real>& cell = table.rows[i * a + k][j * a + m];
                    if constexpr (sizeof(Real) == sizeof(float)) {
                        cell = SlopePair<Real>{float(gx) * s, float(gy) * s};
                    } else {
                        cell = SlopePair<Real>{gx * s, gy * s};
                    }
                }
            }
        }
    }
}

} // namespace

template <int K, class Real>
Table2D<SlopePair<Real>>& SampleRiftField(const RiftFieldContextT<K, Real>& relief, Table2D<SlopePair<Real>>& out,
                                          int32_t a, Real s)
{
    FreeSlopeTable(out);
    // Must come before the sampling, which divides by a.
    RequireSubcellGridRatio(a);
    const SubcellGridSize size = SubcellGridOf(relief.lo, relief.hi, a);
    if (!relief.geometry.metric || !relief.geometry.entries)
        throw KVS::EInvalidPtr();
    SubcellBasis<K> basis;
    basis.AtCentres(a);
    // Owns the memory until Release, so an exception while sampling frees it and leaves out empty.
    OwnedTable2D<SlopePair<Real>> table;
    AssignFilledTable(table, size.rows, size.cols, SlopePair<Real>{Real(0), Real(0)});
    SampleReliefSlope<K, Real>(relief, basis, a, s, table);
    out = table.Release();
    return out;
}

// The template body is visible only here, so the four variants that the header's aliases bind to
// must be instantiated here.
template Table2D<SlopePair<float>>& SampleRiftField<3, float>(const RiftFieldContextT<3, float>&,
                                                              Table2D<SlopePair<float>>&, int32_t, float);
template Table2D<SlopePair<double>>& SampleRiftField<3, double>(const RiftFieldContextT<3, double>&,
                                                                Table2D<SlopePair<double>>&, int32_t, double);
template Table2D<SlopePair<float>>& SampleRiftField<4, float>(const RiftFieldContextT<4, float>&,
                                                              Table2D<SlopePair<float>>&, int32_t, float);
template Table2D<SlopePair<double>>& SampleRiftField<4, double>(const RiftFieldContextT<4, double>&,
                                                                Table2D<SlopePair<double>>&, int32_t, double);
