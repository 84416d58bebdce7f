/*
 * Evaluates a fitted spline at the nodes of a refined grid, as values or gradients. Both public
 * functions go through SampleGrid, which checks the field against its cell box, tabulates the 1D
 * basis weights at a cell's nodes and visits the cells in turn. For a cell it copies the
 * coefficients in reach, then calls the produce step for the nodes that cell owns. That step picks
 * a weight row per axis and lets CellSamples::Sum combine them with the coefficients.
 */
#include "engine/field3d/GridSampling3D.h"

#include "base/CheckedArith.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/Containers.h"
#include "engine/spline/NodeSampling.h"

namespace {

template <int Order>
void NodeValues(BasisTable& table, int32_t a)
{
    if constexpr (Order == 3)
        BasisTable::QuadValuesAtNodes(table, a);
    else
        BasisTable::CubicValuesAtNodes(table, a);
}

template <int Order>
void NodeSlopes(BasisTable& table, int32_t a)
{
    if constexpr (Order == 3)
        BasisTable::QuadSlopesAtNodes(table, a);
    else
        BasisTable::CubicSlopesAtNodes(table, a);
}

// Cells times a, plus the node at the far end, with overflow checked on the way: 3 cells at a = 4
// give 13 nodes.
int32_t NodeCount(int32_t cells, int32_t a)
{
    int32_t n = 0;
    if (KVS::MulInt32Checked(&n, cells, a))
        throw KVS::EOverflow();
    return CheckedInc(n);
}

// The weights of one cell at its nodes, per axis (the three axes share the
// tables) and the cell's coefficients widened to double.
template <int Order>
struct CellSamples {
    const BasisTable& values;
    const BasisTable* slopes; // null for values only
    double c[Order][Order][Order];

    // Sums over x first, then y, then z, so partial sums are reused: at Order 4 this takes 64 + 16
    // + 4 = 84 multiplications, against 192 for multiplying three weights into each of the 64
    // terms.
    double Sum(const double* wz, const double* wy, const double* wx) const noexcept
    {
        double s = 0.0;
        for (int i = 0; i < Order; ++i) {
            double si = 0.0;
            for (int j = 0; j < Order; ++j) {
                double sj = 0.0;
                for (int l = 0; l < Order; ++l)
                    sj += wx[l] * c[i][j][l];
                si += wy[j] * sj;
            }
            s += wz[i] * si;
        }
        return s;
    }
};

template <int Order, class Real, class Cell, class Produce>
RowTable3D<Cell>& SampleGrid(const SplineField3D<Real>& field, RowTable3D<Cell>& out, int32_t a, bool withSlopes,
                             Produce produce)
{
    FreeContainer(out);
    CheckSubCellRatio(a);
    constexpr int K = Order - 1;
    const CellTriple lo = field.cellLow, hi = field.cellHigh;
    const int32_t cz = hi.z - lo.z, cy = hi.y - lo.y, cx = hi.x - lo.x;
    // The sums are formed in 64 bits because a cell count near the int32 limit plus K would
    // overflow. A null table is accepted when some axis has no cells, since the loops below then
    // read no coefficient.
    if (cz < 0 || cy < 0 || cx < 0 || field.countZ != int64_t(cz) + K || field.countY != int64_t(cy) + K ||
        field.countX != int64_t(cx) + K || (cz > 0 && cy > 0 && cx > 0 && !field.coefficients))
        throw KVS::EParam();
    BasisTable values;
    BasisTable slopes;
    NodeValues<Order>(values, a);
    if (withSlopes)
        NodeSlopes<Order>(slopes, a);
    const int32_t d0 = NodeCount(cz, a), d1 = NodeCount(cy, a), d2 = NodeCount(cx, a);
    RowTable3D<Cell> grid;
    grid.tables = AllocTable3D<Cell>(d0, d1, d2);
    grid.d0 = d0, grid.d1 = d1, grid.d2 = d2;
    CellSamples<Order> cell{values, withSlopes ? &slopes : nullptr, {}};
    for (int32_t z = 0; z < cz; ++z)
        for (int32_t y = 0; y < cy; ++y)
            for (int32_t x = 0; x < cx; ++x) {
                // Copied once per cell and reused for its nodes; widening here keeps the sums in
                // double for a float field as well.
                for (int i = 0; i < Order; ++i)
                    for (int j = 0; j < Order; ++j)
                        for (int l = 0; l < Order; ++l)
                            cell.c[i][j][l] = double(field.coefficients[z + i][y + j][x + l]);
                // A cell writes its nodes 0 to a - 1, and the last cell of an axis also the node
                // at t = 1. With 3 cells and a = 4 the cells write 0 to 3, 4 to 7 and 8 to 12,
                // which fills the 13 nodes without writing one twice.
                const int32_t endZ = z == cz - 1 ? a + 1 : a;
                const int32_t endY = y == cy - 1 ? a + 1 : a;
                const int32_t endX = x == cx - 1 ? a + 1 : a;
                for (int32_t nz = 0; nz < endZ; ++nz)
                    for (int32_t ny = 0; ny < endY; ++ny)
                        for (int32_t nx = 0; nx < endX; ++nx)
                            produce(grid.tables[z * a + nz][y * a + ny][x * a + nx], cell, nz, ny, nx);
            }
    out = grid;
    return out;
}

} // namespace

template <int Order, class Real>
RowTable3D<Real>& SampleField3DValues(const SplineField3D<Real>& field, RowTable3D<Real>& out, int32_t a)
{
    return SampleGrid<Order, Real>(field, out, a, false,
                                   [](Real& v, const CellSamples<Order>& s, int32_t nz, int32_t ny, int32_t nx) {
                                       const BasisTable& w = s.values;
                                       v = Real(s.Sum(w.Row(nz, Order), w.Row(ny, Order), w.Row(nx, Order)));
                                   });
}

template <int Order, class Real>
RowTable3D<TripleT<Real>>& SampleField3DGradients(const SplineField3D<Real>& field, RowTable3D<TripleT<Real>>& out,
                                                  int32_t a)
{
    return SampleGrid<Order, Real>(
        field, out, a, true, [](TripleT<Real>& g, const CellSamples<Order>& s, int32_t nz, int32_t ny, int32_t nx) {
            const BasisTable& w = s.values;
            // The pointer is set because this call passes withSlopes as true. A partial derivative
            // of the product spline takes slope weights on its own axis and keeps value weights on
            // the other two.
            const BasisTable& d = *s.slopes;
            g.a = Real(s.Sum(w.Row(nz, Order), w.Row(ny, Order), d.Row(nx, Order)));
            g.b = Real(s.Sum(w.Row(nz, Order), d.Row(ny, Order), w.Row(nx, Order)));
            g.c = Real(s.Sum(d.Row(nz, Order), w.Row(ny, Order), w.Row(nx, Order)));
        });
}

#define TESSARO_SAMPLING_3D(O, R)                                                                                   \
    template RowTable3D<R>& SampleField3DValues<O, R>(const SplineField3D<R>&, RowTable3D<R>&, int32_t);          \
    template RowTable3D<TripleT<R>>& SampleField3DGradients<O, R>(const SplineField3D<R>&,                        \
                                                                  RowTable3D<TripleT<R>>&, int32_t);
TESSARO_SAMPLING_3D(3, float)
TESSARO_SAMPLING_3D(3, double)
TESSARO_SAMPLING_3D(4, float)
TESSARO_SAMPLING_3D(4, double)
