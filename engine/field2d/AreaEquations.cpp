/*
 * Turns area records into parts of a 2D field problem: a prescribed integral becomes one
 * constraint row, and a limit tightens the tables of coefficient bounds. Both paths first convert
 * the record's world triangles to fine coordinates, then walk the cell window and ask an
 * AreaCellSelection about each cell centre, and then write to the N by N coefficients of every
 * selected cell. The selection only points at the converted triangles, so the FineTriangles object
 * has to stay alive while cells are being tested.
 */
#include "engine/field2d/AreaEquations.h"

#include <cmath>
#include <limits>

#include "base/FineKernels.h"
#include "base/Owned.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field2d/RowAdders.h"
#include "engine/spline/SmoothingStencil.h"

namespace {

// The fine triangles of one area record, clockwise; owns its block.
struct FineTriangles : KVS::OwnedExactArray<FineTriangle> {

    // Converts the record's triangles one by one into a newly allocated block. An empty list
    // returns early and leaves the array as it was, and a null pointer is refused only when the
    // count is positive.
    template <class Real>
    void Build(const GridMetric2D* metric, const KVS::Array<AreaTriangleT<Real>>& triangles)
    {
        if (triangles.count < 0)
            throw KVS::ERange();
        if (triangles.count > 0 && !triangles.items)
            throw GTSR::Exeptions::EInvalidParam();
        if (triangles.count == 0)
            return;
        CheckedBlockBytes(triangles.count, sizeof(FineTriangle));
        items = static_cast<FineTriangle*>(KVS::MemAllocArray(size_t(triangles.count), sizeof(FineTriangle)));
        // The triangles are read below as one flat run of reals, six to a triangle, which holds
        // only while the record type has no padding or further members.
        static_assert(sizeof(AreaTriangleT<Real>) == 6 * sizeof(Real));
        const Real* reals = reinterpret_cast<const Real*>(triangles.items);
        for (int32_t t = 0; t < triangles.count; ++t) {
            // The conversion refuses a NaN or infinite vertex before any
            // float-to-int step, and a vertex outside the fine range.
            items[t] = FineTriangleFromWorld(WorldTriangleList<Real>{metric, reals, triangles.count}, t);
        }
        // The count is set last, so while a conversion can still throw the array does not claim
        // entries that were never filled.
        count = triangles.count;
    }
};

template <int N>
void RequireWindow(CellPair cellLo, CellPair cellHi)
{
    if (cellHi.row < cellLo.row || cellHi.col < cellLo.col)
        throw KVS::ERange();
}

} // namespace

// Builds a dense table G of coefficient weights over the cell window, then hands it over as a
// single grid row whose target is the record's value. The checks on value, triangles and window
// come before anything is added to the system.
template <int N, class Real>
void AddAreaIntegral(const AreaIntegralContext& context, const AreaIntegralT<Real>& record)
{
    if (!context.metric || !context.system)
        throw KVS::EInvalidPtr();
    const double value = double(record.value);
    if (!std::isfinite(value))
        throw GTSR::Exeptions::EInvalidParam();
    FineTriangles fine;
    fine.Build(context.metric, record.triangles);

    const CellPair lo = context.cellLo;
    const CellPair hi = context.cellHi;
    // A cell reaches N coefficients along each axis, so the window needs N - 1 more than its
    // number of cells. With N = 4 and cell rows 2 to 4 (lo 2, hi 5) this gives 5 + 3 - 2 = 6, for
    // coefficient rows 2 to 7. The 64-bit sum keeps extreme corners from overflowing before the
    // range test.
    const int64_t rows = int64_t(hi.row) + (N - 1) - lo.row;
    const int64_t cols = int64_t(hi.col) + (N - 1) - lo.col;
    if (hi.row < lo.row || hi.col < lo.col || rows > INT32_MAX || cols > INT32_MAX)
        throw KVS::ERange();

    // The integral over one cell of each local function, in world area:
    // the cell's area h^2 = 1/(p^2 + q^2) times the two axis integrals. The
    // smoothing stencil's basis integrals carry the energy's 1/sqrt(l) for an
    // anisotropic smoothing and would prescribe sqrt(l) times the value, so
    // they are not used here.
    const double p = context.metric->toGrid[0];
    const double q = context.metric->toGrid[1];
    // For example, p = 3 and q = 4 give a cell area of 1/25.
    const double area = 1.0 / (p * p + q * q);
    const double* I = BasisProducts1D<N>::WholeCell().integrals;
    // These weights are the same for every cell of the grid, so they are worked out once, before
    // the walk.
    double cellIntegral[N * N];
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            cellIntegral[N * i + j] = area * I[i] * I[j];

    const AreaCellSelection selection{fine.items, fine.count, record.invert != 0};
    OwnedTable2D<double> G;
    int64_t selected = 0;
    if (rows > 0 && cols > 0) {
        G.rows = AllocJaggedZeroed(int32_t(rows), int32_t(cols));
        G.rowCount = int32_t(rows);
        G.colCount = int32_t(cols);
        for (int32_t i = lo.row; i < hi.row; ++i) {
            for (int32_t j = lo.col; j < hi.col; ++j) {
                if (!selection.Selects(CellPair{i, j}))
                    continue;
                ++selected;
                // Neighbouring cells share coefficients, so the weights are added up, not
                // assigned. With N = 3, two selected cells side by side at the window's left edge
                // fill columns 0 to 2 and 1 to 3, and columns 1 and 2 receive a share from both.
                for (int k = 0; k < N; ++k)
                    for (int l = 0; l < N; ++l)
                        G.rows[i - lo.row + k][j - lo.col + l] += cellIntegral[N * k + l];
            }
        }
    }
    // A row without coefficients would ask 0 = value: unmet by any solve, so
    // it is refused instead of reported as fitted. Asking for 0 over nothing
    // holds trivially and adds nothing.
    if (selected == 0) {
        if (value == 0.0)
            return;
        throw GTSR::Exeptions::EInvalidParam();
    }
    // The group is opened only after the refusals above, so a record turned down by them leaves no
    // empty group in the system.
    FieldSystem2D& system = *context.system;
    const int32_t g = system.AddConstraintGroup();
    AddGridRow<N, Real>(system, g, lo, G, 0.0, value);
}

namespace {

// Lower picks the table, the fill value and the direction of the comparison. For finite limits on
// one coefficient, lower limits 2 and then 5 leave 5, while upper limits 2 and then 5 leave 2.
template <int N, bool Lower>
void Tighten(const AreaLimitContext& context, const AreaCellSelection& selection, double limit)
{
    Table2D<double>& table = Lower ? *context.lowerTable : *context.upperTable;
    const CellPair cLo = context.coefLo;
    const CellPair cHi = context.coefHi;
    for (int32_t i = context.cellLo.row; i < context.cellHi.row; ++i) {
        for (int32_t j = context.cellLo.col; j < context.cellHi.col; ++j) {
            if (!selection.Selects(CellPair{i, j}))
                continue;
            // Checked inside the walk, after the selection test, so that a limit whose area
            // selects nothing leaves the table unmade.
            if (!table.rows || table.rowCount <= 0 || table.colCount <= 0) {
                const int64_t rows = int64_t(cHi.row) - cLo.row;
                const int64_t cols = int64_t(cHi.col) - cLo.col;
                if (rows < 0 || cols < 0 || rows > INT32_MAX || cols > INT32_MAX)
                    throw KVS::ERange();
                const double fill = Lower ? -std::numeric_limits<double>::infinity()
                                          : std::numeric_limits<double>::infinity();
                FreeRows(table.rows, table.rowCount);
                // The table is emptied before the new allocation, so that if the allocation
                // throws, the table does not keep a pointer to rows already given up.
                table = Table2D<double>{};
                table.rows = AllocTable2DFilled<double>(int32_t(rows), int32_t(cols), fill);
                table.rowCount = int32_t(rows);
                table.colCount = int32_t(cols);
            }
            for (int k = 0; k < N; ++k) {
                for (int l = 0; l < N; ++l) {
                    const int64_t r = int64_t(i) + k;
                    const int64_t c = int64_t(j) + l;
                    // A cell at the edge of the coefficient range may reach past it; those
                    // coefficients are skipped and the rest of the cell's block is still limited.
                    if (r < cLo.row || r >= cHi.row || c < cLo.col || c >= cHi.col)
                        continue;
                    const int64_t ti = r - cLo.row;
                    const int64_t tj = c - cLo.col;
                    // A table that already existed may be smaller than the coefficient range, so
                    // the index is checked against its real size before writing. Entries tightened
                    // before the throw stay tightened.
                    if (ti >= table.rowCount || tj >= table.colCount)
                        throw KVS::ERange();
                    double& entry = table.rows[ti][tj];
                    if (std::isinf(entry) || (Lower ? entry < limit : entry > limit))
                        entry = limit;
                }
            }
        }
    }
}

} // namespace

// Both limits share one conversion of the triangles but have separate invert flags, so the lower
// limit may act inside the area and the upper one outside it. The triangles are converted even
// when both limits are NaN, so a bad vertex is still refused.
template <int N, class Real>
void ApplyAreaLimit(const AreaLimitContext& context, const AreaLimitT<Real>& record)
{
    if (!context.metric || !context.lowerTable || !context.upperTable)
        throw KVS::EInvalidPtr();
    if (context.cellHi.row < context.cellLo.row || context.cellHi.col < context.cellLo.col)
        throw KVS::ERange();
    FineTriangles fine;
    fine.Build(context.metric, record.triangles);
    const double lower = double(record.lower);
    const double upper = double(record.upper);
    // NaN has to be stopped here: a newly made table holds infinities, and Tighten replaces an
    // infinite entry with whatever limit it is given.
    if (!std::isnan(lower))
        Tighten<N, true>(context, AreaCellSelection{fine.items, fine.count, record.invertLower != 0}, lower);
    if (!std::isnan(upper))
        Tighten<N, false>(context, AreaCellSelection{fine.items, fine.count, record.invertUpper != 0}, upper);
}


// Columns give U and rows give V. With 15360 fine units to a cell, indices from -139810 to 139809
// have a centre that fits int32; index 139810 would give 2147489280, which is too large.
FinePoint AreaCellSelection::CellCentre(CellPair cell)
{
    const int64_t U = int64_t(cell.col) * kFinePerCell + kFinePerCell / 2;
    const int64_t V = int64_t(cell.row) * kFinePerCell + kFinePerCell / 2;
    if (U < INT32_MIN || U > INT32_MAX || V < INT32_MIN || V > INT32_MAX)
        throw KVS::EOverflow();
    return FinePoint{int32_t(U), int32_t(V)};
}

// The search stops at the first triangle that holds the centre, so overlapping triangles count a
// cell once. With no triangles nothing is inside: a plain area then selects no cell, an inverted
// one every cell.
bool AreaCellSelection::Selects(CellPair cell) const
{
    const FinePoint centre = CellCentre(cell);
    const KVG::IntPoint2 point{centre.U, centre.V};
    bool inside = false;
    for (int32_t t = 0; t < count && !inside; ++t) {
        const FineTriangle& f = triangles[t];
        const KVG::IntTriangle2 triangle{{f.p0.U, f.p0.V}, {f.p1.U, f.p1.V}, {f.p2.U, f.p2.V}};
        inside = triangle.ContainsPoint(point);
    }
    return invert ? !inside : inside;
}

// The template bodies are visible only here, so callers elsewhere can link only against these
// orders and real types; another combination needs its own line.
template void AddAreaIntegral<3, float>(const AreaIntegralContext&, const AreaIntegralF&);
template void AddAreaIntegral<3, double>(const AreaIntegralContext&, const AreaIntegralD&);
template void AddAreaIntegral<4, float>(const AreaIntegralContext&, const AreaIntegralF&);
template void AddAreaIntegral<4, double>(const AreaIntegralContext&, const AreaIntegralD&);
template void ApplyAreaLimit<3, float>(const AreaLimitContext&, const AreaLimitF&);
template void ApplyAreaLimit<3, double>(const AreaLimitContext&, const AreaLimitD&);
template void ApplyAreaLimit<4, float>(const AreaLimitContext&, const AreaLimitF&);
template void ApplyAreaLimit<4, double>(const AreaLimitContext&, const AreaLimitD&);
