/*
 * Turns an interlayer into a table of hexahedral cells. SampleInterlayer empties the table and
 * hands over to SampleInto, which computes the rift cut once and then walks the window cell by
 * cell and piece by piece. For a piece, PiecePoints fills a shared buffer of corner points, with
 * EvaluateOpenQuadraticBasis blending the layer's rows into coefficients at each level. The write
 * step then copies out the sub-cells that belong to the piece. The buffer holds one piece at a
 * time, so its sub-cells must be written before the next piece is sampled.
 */
#include "engine/package/InterlayerSampling.h"

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "engine/spline/BasisTable.h"
#include "engine/rift/RiftNumbering.h"

// n rows give n - 2 spans, and a span blends three consecutive rows with weights that sum to 1.
// With n = 5 and t = 0.5, s = 1.5, so m = 1 and x = 0.5, and rows 1, 2 and 3 get 0.125, 0.75 and
// 0.125. K can't be deduced from the array parameters, which decay to pointers, so callers name
// it.
template <class Real, int K>
void EvaluateOpenQuadraticBasis(const SharedRowTable<Real>& rows, double out[K * K], const int32_t index[K * K],
                                double t)
{
    const int32_t n = rows.rowCount;
    if (n < 3)
        throw KVS::ERange();
    const double s = double(n - 2) * t;
    int32_t d = int32_t(std::floor(s));
    // At t = 1 the floor lands one past the last span. Capping it there gives x = 1 and weights 0,
    // 0, 1, which is exactly the last row.
    if (d > n - 3)
        d = n - 3;
    const int32_t m = d > 0 ? d : 0;
    const double x = s - m;
    double w0, w1, w2;
    // With three rows the single span is both first and last, so this case must be tested before m
    // == 0 and m == n - 3.
    if (n == 3) {
        w0 = (1 - x) * (1 - x);
        w1 = 2 * x - 2 * x * x;
        w2 = x * x;
    } else if (m == 0) {
        w0 = (1 - x) * (1 - x);
        w1 = 2 * x - 1.5 * x * x;
        w2 = 0.5 * x * x;
    } else if (m == n - 3) {
        w0 = 0.5 * (1 - x) * (1 - x);
        w1 = 0.5 + x - 1.5 * x * x;
        w2 = x * x;
    } else {
        w0 = 0.5 * (1 - x) * (1 - x);
        w1 = 0.5 + x - x * x;
        w2 = 0.5 * x * x;
    }
    const Real* r0 = rows.Row(m);
    const Real* r1 = rows.Row(m + 1);
    const Real* r2 = rows.Row(m + 2);
    for (int e = 0; e < K * K; ++e)
        out[e] = w0 * double(r0[index[e]]) + w1 * double(r1[index[e]]) + w2 * double(r2[index[e]]);
}

namespace {

// The (L + 1) x (a + 1) x (a + 1) sampled points of one piece of cell
// (cx, cy) of the window.
template <int K, class Real>
void PiecePoints(const PackageInterlayerResultT<K, Real>& layer, const SubcellCut& cut, int32_t cx, int32_t cy,
                 const int32_t index[K * K], int32_t L, int32_t a, const std::vector<double>& values,
                 const std::vector<double>& slopes, std::vector<double>& points)
{
    const RiftFieldContextT<K, Real>& c = layer.context;
    const GridMetric2D& metric = *c.geometry.metric.get();
    const int32_t side = a + 1;
    points.assign(size_t(L + 1) * size_t(side) * size_t(side) * 3, 0.0);
    for (int32_t l = 0; l <= L; ++l) {
        double C[K * K];
        EvaluateOpenQuadraticBasis<Real, K>(*layer.rows, C, index, double(l) / double(L));
        for (int32_t k = 0; k < side; ++k) {
            for (int32_t v = 0; v < side; ++v) {
                // The shift depends on the sub-cell node and not on l, so the points of one node
                // share x and y on all levels.
                const SubcellShift shift = cut.shifts.At(a * cx + k, a * cy + v);
                const double* vk = &values[size_t(k) * K];
                const double* vv = &values[size_t(v) * K];
                const double* sk = &slopes[size_t(k) * K];
                const double* sv = &slopes[size_t(v) * K];
                double f = 0, g1 = 0, g2 = 0;
                for (int di = 0; di < K; ++di)
                    for (int dj = 0; dj < K; ++dj) {
                        const double coefficient = C[K * di + dj];
                        f += vk[di] * vv[dj] * coefficient;
                        g1 += sk[di] * vv[dj] * coefficient;
                        g2 += vk[di] * sv[dj] * coefficient;
                    }
                const double s0 = shift.du, s1 = shift.dv;
                // The spline is evaluated at the unshifted node and carried to the shifted one to
                // first order. Shifts are in sub-cell units and slopes are per cell, hence the
                // division by a.
                const double z = f + (g2 * s0 + g1 * s1) / a;
                // With a = 4, k = 1 and s1 = 0.5 the point lies 0.375 of a cell past the cell's
                // first row line.
                const double gi = c.lo.row + cx + (k + s1) / a;
                const double gj = c.lo.col + cy + (v + s0) / a;
                double x, y;
                metric.GridToWorld(gj, gi, x, y);
                double* out = &points[((size_t(l) * side + k) * side + v) * 3];
                out[0] = x;
                out[1] = y;
                out[2] = z;
            }
        }
    }
}

} // namespace

namespace {

template <int K, class Real>
void SampleInto(const PackageInterlayerResultT<K, Real>& layer, InterlayerCellTable<Real>& table, int32_t L,
                int32_t a, const MeshAdoptionParameters<Real>& parameters, Real tolerance)
{
    const RiftFieldContextT<K, Real>& c = layer.context;
    if (L < 1 || !layer.rows)
        throw KVS::ERange();
    // Must come before the divisions by a below.
    RequireSubcellGridRatio(a);
    const SubcellGridSize size = SubcellGridOf(c.lo, c.hi, a);
    // Counted in 64 bits and checked before the allocation, since record numbers have to fit
    // int32.
    const int64_t total = int64_t(L) * size.rows * size.cols;
    if (total > std::numeric_limits<int32_t>::max())
        throw KVS::EOverflow();

    // K basis values and slopes for each of the a + 1 nodes across a cell, both ends included.
    // They are the same for every cell and serve both axes.
    std::vector<double> values(size_t(a + 1) * K), slopes(size_t(a + 1) * K);
    for (int32_t u = 0; u <= a; ++u) {
        BSplineWeights::Values<K>(double(u) / a, &values[size_t(u) * K]);
        BSplineWeights::Slopes<K>(double(u) / a, &slopes[size_t(u) * K]);
    }
    SubcellCut cut;
    CutCells<K, Real>(c, a, parameters, tolerance, cut);

    // Filled locally and moved into `table` as the last step, so a throw on the way leaves the
    // caller's table empty.
    InterlayerCellTable<Real> out;
    out.records = ZeroedBlock<InterlayerCellRecord<Real>>(total);
    out.levels = L;
    out.rows = size.rows;
    out.cols = size.cols;
    int64_t written = 0;
    std::vector<double> points;
    const int32_t side = a + 1;
    auto write = [&](int32_t cx, int32_t cy, int32_t p, int32_t q) {
        // Jump flags belong to the sub-cell, so its L records carry the same marks.
        const SubcellSides sides = cut.sides.At(a * cx + p, a * cy + q);
        for (int32_t l = 0; l < L; ++l) {
            InterlayerCellRecord<Real>& r = out.At(l, a * cx + p, a * cy + q);
            // The two rings run in opposite directions: vertices 4, 5, 6 and 7 lie over vertices
            // 1, 0, 3 and 2.
            const int32_t corner[8][3] = {{l, p, q},         {l, p + 1, q},     {l, p + 1, q + 1},
                                          {l, p, q + 1},     {l + 1, p + 1, q}, {l + 1, p, q},
                                          {l + 1, p, q + 1}, {l + 1, p + 1, q + 1}};
            for (int n = 0; n < 8; ++n) {
                const double* pt =
                    &points[((size_t(corner[n][0]) * side + corner[n][1]) * side + corner[n][2]) * 3];
                for (int d = 0; d < 3; ++d)
                    r.vertices[n][d] = Real(pt[d]);
            }
            const uint8_t marks[6] = {0, sides.side[0], sides.side[3], sides.side[1], sides.side[2], 0};
            for (int n = 0; n < 6; ++n)
                r.marks[n] = marks[n];
            ++written;
        }
    };
    for (int32_t cx = 0; cx < c.hi.row - c.lo.row; ++cx) {
        for (int32_t cy = 0; cy < c.hi.col - c.lo.col; ++cy) {
            const EntryRange range = FieldCellEntries<K>(c.geometry, c.lo, cx, cy);
            auto sample = [&](int32_t entry) {
                int32_t blocks[K][K];
                EntryBlocks<K>(*c.geometry.entries, entry, blocks);
                int32_t index[K * K];
                for (int di = 0; di < K; ++di)
                    for (int dj = 0; dj < K; ++dj)
                        index[K * di + dj] = c.nodeBlocks.At(cx + di, cy + dj).first + blocks[di][dj];
                // The row lookup reads these indices unchecked, so they are tested against the row
                // length here.
                for (int e = 0; e < K * K; ++e)
                    if (index[e] < 0 || index[e] >= layer.rows->rowLength)
                        throw KVS::EInternal();
                PiecePoints<K, Real>(layer, cut, cx, cy, index, L, a, values, slopes, points);
                // A cell without entries passes -1 and writes its a x a sub-cells unconditionally.
                // Otherwise a piece writes just the sub-cells the cut assigned to it.
                for (int32_t p = 0; p < a; ++p)
                    for (int32_t q = 0; q < a; ++q)
                        if (entry < 0 || cut.pieces.At(a * cx + p, a * cy + q) == entry)
                            write(cx, cy, p, q);
            };
            if (range.first == range.end)
                sample(-1);
            for (int32_t e = range.first; e < range.end; ++e)
                sample(e);
        }
    }
    // A sub-cell whose piece number matches no entry of its cell leaves the count L short of the
    // total.
    if (written != total)
        throw KVS::EInternal();
    table = std::move(out);
}

} // namespace

template <int K, class Real>
void SampleInterlayer(const PackageInterlayerResultT<K, Real>& layer, InterlayerCellTable<Real>& table, int32_t L,
                      int32_t a, const MeshAdoptionParameters<Real>& parameters, Real tolerance)
{
    table = InterlayerCellTable<Real>{};
    try {
        SampleInto<K, Real>(layer, table, L, a, parameters, tolerance);
    } catch (const std::bad_alloc&) {
        // The working vectors grow on the standard heap, so their failure is turned into the
        // engine's own exception.
        throw KVS::EOutOfMemory();
    }
}

// The templates are defined in this source file, so a K and Real pair used elsewhere has to be
// instantiated here.
#define INTERLAYER_SAMPLING(K, Real)                                                                               \
    template void EvaluateOpenQuadraticBasis<Real, K>(const SharedRowTable<Real>&, double*, const int32_t*,       \
                                                      double);                                                    \
    template void SampleInterlayer<K, Real>(const PackageInterlayerResultT<K, Real>&, InterlayerCellTable<Real>&, \
                                            int32_t, int32_t, const MeshAdoptionParameters<Real>&, Real);
INTERLAYER_SAMPLING(3, float)
INTERLAYER_SAMPLING(3, double)
INTERLAYER_SAMPLING(4, float)
INTERLAYER_SAMPLING(4, double)
#undef INTERLAYER_SAMPLING
