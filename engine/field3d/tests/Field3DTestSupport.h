// Inputs of the flat 3D fit as clients build them (every block on the heap
// the engine frees), and an evaluation of a fitted field independent of the
// engine's basis tables.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/Array.h"
#include "engine/field2d/InputOwnership.h"
#include "engine/field3d/FlatField3DFit.h"
#include "interfaces/TaskInputs.h"

namespace field3dtest {

template <class Real>
struct PointSpec {
    Real x, y, z, value, weight;
};

// Owns the record's blocks for the test's scope.
template <class Record>
struct OwnedInput {
    Record record{};
    OwnedInput() = default;
    OwnedInput(const OwnedInput&) = delete;
    OwnedInput& operator=(const OwnedInput&) = delete;
    ~OwnedInput() { Record::DestroyMembers(&record); }
    Record* operator->() noexcept { return &record; }
};

// Appends a layer of points (the padding of each block deliberately dirty,
// so that writers are seen to send zeros).
template <class Record>
void AddLayer(Record& r, const std::vector<PointSpec<typename Record::RealType>>& points)
{
    using Real = typename Record::RealType;
    using Point = Point3DT<Real>;
    KVS::Array<Point> layer;
    layer.count = int32_t(points.size());
    if (layer.count) {
        layer.items = static_cast<Point*>(KVS::MemAlloc(sizeof(Point) * points.size()));
        std::memset(static_cast<void*>(layer.items), 0xCD, sizeof(Point) * points.size());
    }
    for (size_t i = 0; i < points.size(); ++i) {
        Point& p = layer.items[i];
        p.x = points[i].x, p.y = points[i].y, p.z = points[i].z;
        p.value = points[i].value, p.weight = points[i].weight;
        p.exact = uint8_t(i % 2);
    }
    KVS::Append(r.pointLayers, layer);
}

// A box of the given cell counts from `low` with cell sizes hx, hy, hz.
template <class Record>
void SetBox(Record& r, int32_t nz, int32_t ny, int32_t nx, double x0, double y0, double z0, double hx, double hy,
            double hz, double angle)
{
    using Real = typename Record::RealType;
    r.cellCounts = {nz, ny, nx};
    r.lowCorner = {Real(x0), Real(y0), Real(z0)};
    r.highCorner = {Real(x0 + nx * hx), Real(y0 + ny * hy), Real(z0 + nz * hz)};
    r.angle = Real(angle);
}

// World position of grid position (X, Y, Z) in cell units.
inline void GridToWorld(const GridMetric3D& m, double X, double Y, double Z, double& x, double& y, double& z)
{
    const double* w = m.toWorld;
    x = w[0] * X + w[1] * Y + w[2];
    y = -w[1] * X + w[0] * Y + w[3];
    z = w[4] * Z + w[5];
}

// The uniform B-spline pieces on one cell, written out as polynomials.
inline double Piece(int order, int i, double t)
{
    if (order == 3) {
        const double b[3] = {(1 - t) * (1 - t) / 2, (-2 * t * t + 2 * t + 1) / 2, t * t / 2};
        return b[i];
    }
    const double b[4] = {(1 - t) * (1 - t) * (1 - t) / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
                         (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
    return b[i];
}

// The field at grid position (X, Y, Z), summed from its coefficients.
template <class Real>
double Evaluate(const SplineField3D<Real>& f, int order, double X, double Y, double Z)
{
    const auto cell = [](double u, int32_t cells, double& t) {
        int32_t c = int32_t(std::floor(u));
        c = std::max(0, std::min(cells - 1, c));
        t = u - c;
        return c;
    };
    double tz, ty, tx;
    const int32_t cz = cell(Z, f.cellHigh.z, tz), cy = cell(Y, f.cellHigh.y, ty), cx = cell(X, f.cellHigh.x, tx);
    double s = 0;
    for (int i = 0; i < order; ++i)
        for (int j = 0; j < order; ++j)
            for (int l = 0; l < order; ++l)
                s += Piece(order, i, tz) * Piece(order, j, ty) * Piece(order, l, tx) *
                     double(f.coefficients[cz + i][cy + j][cx + l]);
    return s;
}

// Two sampled grids of the same dimensions and bytes.
template <class Grid>
void ExpectSameGrid(const Grid& a, const Grid& b)
{
    using Cell = std::remove_pointer_t<std::remove_pointer_t<std::remove_pointer_t<decltype(a.tables)>>>;
    ASSERT_EQ(a.d0, b.d0);
    ASSERT_EQ(a.d1, b.d1);
    ASSERT_EQ(a.d2, b.d2);
    for (int32_t k = 0; k < a.d0; ++k)
        for (int32_t j = 0; j < a.d1; ++j)
            ASSERT_EQ(std::memcmp(a.tables[k][j], b.tables[k][j], sizeof(Cell) * size_t(a.d2)), 0) << k << " " << j;
}

} // namespace field3dtest
