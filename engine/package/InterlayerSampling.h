// The sampling of an interlayer volume into hexahedral cells: every cell of
// the window cut into a x a sub-cells along the rifts (the sub-cell grid of
// the rifted outputs), L slabs from the surface after the interlayer
// (level 0) to the surface before it (level L). Across the layer the volume
// is the open uniform quadratic spline of the interlayer's rows in the layer
// parameter t = l / L.
#pragma once

#include <cstdint>

#include "engine/package/PackageBandMatrix.h"
#include "engine/package/PackageResult.h"
#include "engine/rift/SubCellGrid.h"

// One slab cell over one sub-cell: 8 vertices {x, y, z} (the four corners at
// level l, then those at level l + 1) and the sub-cell's jump flags.
template <class Real>
struct InterlayerCellRecord {
    Real vertices[8][3];
    uint8_t marks[6]; // 0, sides 0, 3, 1, 2 of the sub-cell, 0
    uint8_t padding[2];
};
static_assert(sizeof(InterlayerCellRecord<float>) == 104 && sizeof(InterlayerCellRecord<double>) == 200);

// L x nI x nJ records, record (l, p, q) over sub-cell (p, q) between levels
// l and l + 1.
template <class Real>
struct InterlayerCellTable {
    ZeroedBlock<InterlayerCellRecord<Real>> records;
    int32_t levels = 0;
    int32_t rows = 0; // nI
    int32_t cols = 0; // nJ

    InterlayerCellRecord<Real>& At(int32_t l, int32_t p, int32_t q) const noexcept
    {
        return records.Get()[(int64_t(l) * rows + p) * cols + q];
    }
};

// The K x K coefficients of one cell piece at layer parameter t in [0, 1]:
// out[e] = the open quadratic spline over the rows of coefficient index[e].
// KVS::ERange for fewer than 3 rows.
template <class Real, int K>
void EvaluateOpenQuadraticBasis(const SharedRowTable<Real>& rows, double out[K * K], const int32_t index[K * K],
                                double t);

// Samples the interlayer into `table` (emptied first; left empty on a
// failure). L >= 1 levels; a: a sub-cell grid ratio; parameters and
// tolerance: the vertex adaptation of the cut. KVS::ERange for L < 1,
// KVS::EOverflow for a table beyond int32 records, KVS::EInternal for a ratio
// outside IsSubcellGridRatio or a sub-cell claimed by no piece or by two;
// the cut's failures; KVS::EOutOfMemory.
template <int K, class Real>
void SampleInterlayer(const PackageInterlayerResultT<K, Real>& layer, InterlayerCellTable<Real>& table, int32_t L,
                      int32_t a, const MeshAdoptionParameters<Real>& parameters, Real tolerance);

inline constexpr auto& SampleInterlayerQuadF = SampleInterlayer<3, float>;
inline constexpr auto& SampleInterlayerQuadD = SampleInterlayer<3, double>;
inline constexpr auto& SampleInterlayerCubicF = SampleInterlayer<4, float>;
inline constexpr auto& SampleInterlayerCubicD = SampleInterlayer<4, double>;
