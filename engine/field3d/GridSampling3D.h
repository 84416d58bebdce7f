// The fitted 3D field on a refined node grid: a sub-intervals per cell along
// each axis, cells * a + 1 nodes per axis over the field's cell box, first
// index along z, then the grid's y axis, then its x axis. Node s of an axis
// lies in cell floor(s / a) at t = (s mod a) / a, the last node at the high
// end (t = 1) of the last cell; each node is written once, by the cell that
// starts there (the far faces by the last cells).
#pragma once

#include <cstdint>

#include "engine/field3d/FlatField3DFit.h"
#include "interfaces/OutcomeRecords.h"

// Values: one Real per node. Gradients: {d/dX, d/dY, d/dZ} per node, in grid
// cell units (neither divided by the steps nor rotated to world axes).
//
// The old contents of `out` are freed first. KVS::EParam for a ratio below 1
// or not dividing 15360, or for a field whose table does not match its cell
// box; KVS::EOverflow for a node count beyond int32; KVS::EOutOfMemory. On a
// failure `out` is left empty.
template <int Order, class Real>
RowTable3D<Real>& SampleField3DValues(const SplineField3D<Real>& field, RowTable3D<Real>& out, int32_t a);
template <int Order, class Real>
RowTable3D<TripleT<Real>>& SampleField3DGradients(const SplineField3D<Real>& field, RowTable3D<TripleT<Real>>& out,
                                                  int32_t a);

inline constexpr auto &SampleField3DValuesQuad = SampleField3DValues<3, float>,
                      &SampleField3DValuesCubic = SampleField3DValues<4, float>;
inline constexpr auto &SampleField3DValuesQuadD = SampleField3DValues<3, double>,
                      &SampleField3DValuesCubicD = SampleField3DValues<4, double>;
inline constexpr auto &SampleField3DGradientsQuad = SampleField3DGradients<3, float>,
                      &SampleField3DGradientsCubic = SampleField3DGradients<4, float>;
inline constexpr auto &SampleField3DGradientsQuadD = SampleField3DGradients<3, double>,
                      &SampleField3DGradientsCubicD = SampleField3DGradients<4, double>;
