// Solved rifted fields the output tests build by hand: a context over a
// window with its rifts, whose store is filled so that each side of a
// horizontal rift carries its own plane (linear fields are reproduced
// exactly by the B-splines, so every output has an exact expected value).
#pragma once

#include <cstdint>
#include <functional>

#include "engine/rift/RiftFieldContext.h"
#include "engine/rift/tests/RiftTestSupport.h"

namespace riftout {

// A plane z = c0 + cu u + cv v in grid coordinates.
struct Plane {
    double c0, cu, cv;
    double At(double u, double v) const { return c0 + cu * u + cv * v; }
};

template <int K, class Real>
struct PlaneField {
    RiftFieldContextT<K, Real> f;
    double riftV;  // the rift's line v = riftV (grid), or none when infinite

    // The B-splines put a linear field's value at u on the coefficient of
    // node u + (K - 2) / 2.
    static constexpr double kShift = (K - 2) / 2.0;

    PlaneField(const GridMetric2DRef& metric, const rifttest::Lines& lines, CellPair lo, CellPair hi, double v)
        : riftV(v)
    {
        rifttest::LineSliceOf<Real> slice(lines);
        RiftFieldContextT<K, Real>::FromRifts(f, metric, slice.Slice(), lo, hi, Real(0));
    }

    // Every coefficient from `below` or `above` by the side of the pieces
    // that use it (entry triangles against riftV; a node of one block by
    // the middle of its support).
    void Fill(const Plane& below, const Plane& above)
    {
        const auto& entries = f.geometry.entries->entries;
        std::vector<int> side(size_t(f.coefficients.count), 0);
        const int32_t rows = f.hi.row - f.lo.row, cols = f.hi.col - f.lo.col;
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < cols; ++c) {
                const EntryRange range = FieldCellEntries(f.geometry, f.lo, r, c);
                for (int32_t e = range.first; e < range.end; ++e) {
                    double sum = 0.0;
                    for (const RationalTriangle2& t : entries.items[e].triangles)
                        for (const KVG::RationalPoint2& p : t.V)
                            sum += AsDouble(p.Y) / AsDouble(p.W) / 15360.0 - riftV;
                    const int s = sum < 0.0 ? 1 : 2;
                    for (int a = 0; a < K; ++a)
                        for (int b = 0; b < K; ++b) {
                            const int k = f.CoefficientIndex(
                                RiftBasisKey{f.lo.row + r + a, f.lo.col + c + b, entries.items[e].blocks[a][b]});
                            side[size_t(k)] = s;
                        }
                }
            }
        }
        for (int32_t i = 0; i < f.nodeBlocks.rowCount; ++i) {
            for (int32_t j = 0; j < f.nodeBlocks.colCount; ++j) {
                const NodeBlockRange range = f.nodeBlocks.rows[i][j];
                const double u = f.lo.col + j - kShift, v = f.lo.row + i - kShift;
                for (int32_t k = range.first; k < range.end; ++k) {
                    int s = side[size_t(k)];
                    if (s == 0)
                        s = (f.lo.row + i - (K - 1) / 2.0) < riftV ? 1 : 2;
                    f.coefficients.items[k] = Real((s == 1 ? below : above).At(u, v));
                }
            }
        }
    }

    static double AsDouble(const KVG::Fine96& x)
    {
        const double lo = double(x.h[0]) + double(x.h[1]) * 4294967296.0;
        return double(int32_t(x.h[2])) * 18446744073709551616.0 + lo;
    }
    static double AsDouble(const KVG::Fine64& x) { return double(x.ToInt64()); }
};

} // namespace riftout
