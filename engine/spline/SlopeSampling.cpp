/*
 * Computes scaled world slopes of a spline field at the centres of its sub-cells. SampleSlopes
 * checks the input, builds value and slope weights once, then visits the cells in turn on the
 * calling thread. Each entry is a tensor product of weights and coefficients, turned from grid to
 * world axes. The result is attached to the caller's table only when it is completely filled.
 */
#include "engine/spline/SlopeSampling.h"

#include "base/CheckedArith.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/NodeSampling.h"

namespace {

template <int N, class Real>
Table2D<SlopePair<Real>>& SampleSlopes(const SplineField2D<Real>& field, Table2D<SlopePair<Real>>& out, int32_t a,
                                       Real scale)
{
    CheckSubCellRatio(a);
    // These sizes keep the block reads below in bounds: 5 cell rows at N = 4 need 8 coefficient
    // rows, and the last cell reads rows 4 to 7.
    if (field.IsEmpty() || !field.coefficients.rows ||
        field.coefficients.rowCount != field.cellHi.row - field.cellLo.row + N - 1 ||
        field.coefficients.colCount != field.cellHi.col - field.cellLo.col + N - 1)
        throw KVS::EParam();
    BasisTable values, slopes;
    if constexpr (N == 3) {
        BasisTable::QuadValuesAtCentres(values, a);
        BasisTable::QuadSlopesAtCentres(slopes, a);
    } else {
        BasisTable::CubicValuesAtCentres(values, a);
        BasisTable::CubicSlopesAtCentres(slopes, a);
    }
    const int32_t nR = field.cellHi.row - field.cellLo.row, nC = field.cellHi.col - field.cellLo.col;
    int32_t rows, cols;
    // Centres are not shared between cells, so there is no extra row or column as there is for
    // nodes. Both products are checked while out still holds its old table.
    if (KVS::MulInt32Checked(&rows, nR, a) || KVS::MulInt32Checked(&cols, nC, a))
        throw KVS::EOverflow();

    FreeSlopeTable(out);
    SlopePair<Real>** table = AllocTable2D<SlopePair<Real>>(rows, cols);
    const double p = field.metric->toGrid[0], q = field.metric->toGrid[1];
    for (int32_t ci = 0; ci < nR; ++ci) {
        for (int32_t cj = 0; cj < nC; ++cj) {
            double c[N][N];
            for (int m = 0; m < N; ++m)
                for (int n = 0; n < N; ++n)
                    c[m][n] = static_cast<double>(field.coefficients.rows[ci + m][cj + n]);
            for (int32_t k = 0; k < a; ++k) {
                const double* Vv = values.Row(k, N);
                const double* Sv = slopes.Row(k, N);
                for (int32_t l = 0; l < a; ++l) {
                    const double* Vu = values.Row(l, N);
                    const double* Su = slopes.Row(l, N);
                    double zu = 0.0, zv = 0.0;
                    for (int m = 0; m < N; ++m) {
                        // Each coefficient row is reduced along u twice, to a slope and to a
                        // value. The sums over m then apply the other kind of weight along v, so
                        // each partial derivative differentiates one axis only.
                        double alongU = 0.0, valueU = 0.0;
                        for (int n = 0; n < N; ++n) {
                            alongU += c[m][n] * Su[n];
                            valueU += c[m][n] * Vu[n];
                        }
                        zu += Vv[m] * alongU;
                        zv += Sv[m] * valueU;
                    }
                    // Chain rule through the grid map, where u changes by (p, q) and v by (-q, p)
                    // per world unit. With p = 0, q = 0.5, zu = 3 and zv = 1 the slopes are -0.5
                    // and 1.5.
                    const double dzdx = p * zu - q * zv, dzdy = q * zu + p * zv;
                    // Sub-cell 3 of relative cell row 2 lands in row 11 when a = 4.
                    SlopePair<Real>& entry = table[k + a * ci][l + a * cj];
                    // Rounded to the table's precision first, then scaled in it.
                    entry.dx = static_cast<Real>(dzdx) * scale;
                    entry.dy = static_cast<Real>(dzdy) * scale;
                }
            }
        }
    }
    out.rows = table;
    // FreeSlopeTable relies on this count to release the rows.
    out.rowCount = rows;
    out.colCount = cols;
    return out;
}

} // namespace

template <int Order, class Real>
Table2D<SlopePair<Real>>& SampleFieldSlopes(const SplineField2D<Real>& field, Table2D<SlopePair<Real>>& out, int32_t a,
                                            Real s)
{
    return SampleSlopes<Order>(field, out, a, s);
}

template SlopeTableF& SampleFieldSlopes<3, float>(const SplineField2DF&, SlopeTableF&, int32_t, float);
template SlopeTableD& SampleFieldSlopes<3, double>(const SplineField2DD&, SlopeTableD&, int32_t, double);
template SlopeTableF& SampleFieldSlopes<4, float>(const SplineField2DF&, SlopeTableF&, int32_t, float);
template SlopeTableD& SampleFieldSlopes<4, double>(const SplineField2DD&, SlopeTableD&, int32_t, double);
