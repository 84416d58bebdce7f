// Systems and dense references shared by the tests of the 3D preconditioner.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/field3d/tests/CountingProgress3D.h"
#include "engine/field3d/EliminationTree3D.h"
#include "engine/field3d/FieldSystem3D.h"
#include "engine/field3d/LeastSquares3D.h"

namespace tree3d_test {

using ::CountingProgress;

inline CellTriple Add(CellTriple a, int32_t k)
{
    return {a.z + k, a.y + k, a.x + k};
}

// The system over cells [0, cells): every acting coefficient is solved for.
template <int Order, class Real>
std::unique_ptr<FieldSystem3D<Order, Real>> NewSystem(CellTriple cells)
{
    return std::make_unique<FieldSystem3D<Order, Real>>(CellTriple{0, 0, 0}, cells,
                                                        CellTriple{0, 0, 0}, Add(cells, Order - 1));
}

// A smooth field over the coefficient box.
inline double SmoothField(CellTriple p)
{
    return 1.0 + 0.1 * p.x - 0.05 * p.y + 0.02 * p.z * p.z + 0.01 * p.x * p.y;
}

// A smoothing fit: the cell energy of value, gradient and curvature (a
// value weight small against the others, so the system is badly
// conditioned as a real fit's is), and a right-hand side of distinct values,
// or, when `smooth`, the one whose solution is SmoothField (the spline
// bases' rough modes are so weakly damped that a rough right-hand side
// asks for a huge answer that plain conjugate gradients cannot reach).
template <int Order, class Real>
std::unique_ptr<FieldSystem3D<Order, Real>> SmoothingSystem(CellTriple cells, double valueWeight = 0.05,
                                                            bool smooth = false)
{
    auto system = NewSystem<Order, Real>(cells);
    auto stencil = std::make_unique<SmoothingStencil3D<Order>>();
    const Real weights[3] = {Real(valueWeight), Real(1.0), Real(0.4)};
    CellSmoothingStencil3D<Order, Real>(*stencil, weights, Real(1), Real(1), Real(1), Real(1), 1.0, 0.8);
    AddSmoothingCells3D(*system, *stencil);
    const CellTriple hi = system->HighCorner();
    std::vector<double> field, product(size_t(system->Count()));
    for (int32_t z = 0; z < hi.z; ++z)
        for (int32_t y = 0; y < hi.y; ++y)
            for (int32_t x = 0; x < hi.x; ++x)
                field.push_back(SmoothField({z, y, x}));
    system->Multiply(field.data(), system->Count(), product.data());
    size_t i = 0;
    for (int32_t z = 0; z < hi.z; ++z)
        for (int32_t y = 0; y < hi.y; ++y)
            for (int32_t x = 0; x < hi.x; ++x, ++i)
                system->AddRhs({z, y, x}, smooth ? product[i] : std::sin(0.37 * z + 0.91 * y - 0.23 * x) + 0.01 * x);
    return system;
}

template <int Order, class Real>
std::vector<CellTriple> BoxPositions(const FieldSystem3D<Order, Real>& system)
{
    std::vector<CellTriple> cells;
    const CellTriple lo = system.LowCorner(), hi = system.HighCorner();
    for (int32_t z = lo.z; z < hi.z; ++z)
        for (int32_t y = lo.y; y < hi.y; ++y)
            for (int32_t x = lo.x; x < hi.x; ++x)
                cells.push_back({z, y, x});
    return cells;
}

// The dense matrix of the system over the given positions, in their order.
template <int Order, class Real>
std::vector<double> DenseMatrix(const FieldSystem3D<Order, Real>& system, const std::vector<CellTriple>& cells)
{
    const size_t n = cells.size();
    std::vector<double> a(n * n, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            const CellTriple p = cells[i], q = cells[j];
            if (std::abs(p.z - q.z) < Order && std::abs(p.y - q.y) < Order && std::abs(p.x - q.x) < Order)
                a[i * n + j] = system.MatrixEntry(p, q);
        }
    return a;
}

// Dense lower Cholesky factor, row-major; empty when a pivot is not positive.
inline std::vector<double> DenseCholesky(std::vector<double> a, size_t n)
{
    for (size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (size_t k = 0; k < j; ++k)
            d -= a[j * n + k] * a[j * n + k];
        if (!(d > 0))
            return {};
        a[j * n + j] = std::sqrt(d);
        for (size_t i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (size_t k = 0; k < j; ++k)
                s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / a[j * n + j];
        }
        for (size_t i = 0; i < j; ++i)
            a[i * n + j] = 0.0;
    }
    return a;
}

inline std::vector<double> LowerSolve(const std::vector<double>& l, std::vector<double> b)
{
    const size_t n = b.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < i; ++k)
            b[i] -= l[i * n + k] * b[k];
        b[i] /= l[i * n + i];
    }
    return b;
}

inline std::vector<double> UpperSolve(const std::vector<double>& l, std::vector<double> b)
{
    const size_t n = b.size();
    for (size_t i = n; i-- > 0;) {
        for (size_t k = i + 1; k < n; ++k)
            b[i] -= l[k * n + i] * b[k];
        b[i] /= l[i * n + i];
    }
    return b;
}

// The unknowns in the tree's elimination order; checks on the way that the
// in-tile offsets count up from 0.
inline std::vector<CellTriple> EliminationOrder(const TreeNode3D& root)
{
    std::vector<CellTriple> order;
    ForEachNodePostOrder(root, [&](const TreeNode3D& node) {
        for (int32_t k = 0; k < node.tileCount; ++k) {
            int32_t expected = 0;
            ForEachTileUnknown(node, k, [&](CellTriple p, int32_t offset) {
                EXPECT_EQ(offset, expected++);
                order.push_back(p);
            });
            EXPECT_EQ(expected, node.tiles[k].count);
        }
    });
    return order;
}

} // namespace tree3d_test
