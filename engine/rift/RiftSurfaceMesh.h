// A solved rifted surface as triangles cut exactly along the rifts, every
// cell divided into a x a sub-cells: uncut cells on the regular sub-grid
// (two triangles per sub-cell), cut cells sub-cell by sub-cell, each of the
// sub-cell's two triangles triangulated with the rift pieces inside it as
// edges and every small triangle emitted for each piece that holds its
// centroid, with that piece's coefficients. Along a rift the two sides share
// vertex positions (the exact crossing truncated to the fine grid) but take
// values and normals from their own coefficients, so the mesh opens there.
//
// Every vertex: world (x, y), value z, normal (-dz/dx, -dz/dy, 1). Every
// triangle is counter-clockwise in the grid frame (its winding computed from
// its fine corners), as the scenes cull back faces.
//
// A property mesh has the same triangles and, per triangle, the property's
// values at its corners in the stored order: one array for a deterministic
// property, one row per realisation for a stochastic one.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/rift/RiftMeshRecords.h"
#include "engine/rift/RiftPropertyGrids.h"

// KVS::EParam for a ratio outside IsTriangulationRatio and for a property
// whose window or grid is not the relief's (both before any work);
// KVS::EOutOfMemory when the 2 a^2 triangles of every cell (the least the
// mesh holds) cannot fit in memory, KVS::EOverflow beyond INT_MAX triangles;
// KVG::EFineOverflow from the exact geometry; KVS::EInternal from the
// sub-triangulation. The destinations are emptied first and written at the
// end only; on a failure they are left empty.
template <int K, class Real>
void TriangulateRiftSurface(const RiftFieldContextT<K, Real>& surface, int32_t a,
                            KVS::Array<ShadedTriangleT<Real>>& triangles);

template <int K, class Real>
void BuildPropertyMesh(const RiftFieldContextT<K, Real>& relief, KVS::Array<ShadedTriangleT<Real>>& triangles,
                       KVS::Array<TriangleValuesT<Real>>& values, int32_t a, const SplineField2D<Real>& property);

// values: realisations x triangles; empty when either is 0. KVS::ERange for
// a negative realisation count.
template <int K, class Real>
void BuildStochasticPropertyMesh(const RiftFieldContextT<K, Real>& relief,
                                 KVS::Array<ShadedTriangleT<Real>>& triangles,
                                 OwnedTable2D<TriangleValuesT<Real>>& values, int32_t a,
                                 const ProcessField2D<Real>& property);

inline constexpr auto& TriangulateRiftSurfaceQuadF = TriangulateRiftSurface<3, float>;
inline constexpr auto& TriangulateRiftSurfaceQuadD = TriangulateRiftSurface<3, double>;
inline constexpr auto& TriangulateRiftSurfaceCubicF = TriangulateRiftSurface<4, float>;
inline constexpr auto& TriangulateRiftSurfaceCubicD = TriangulateRiftSurface<4, double>;
inline constexpr auto& BuildPropertyMeshQuadF = BuildPropertyMesh<3, float>;
inline constexpr auto& BuildPropertyMeshQuadD = BuildPropertyMesh<3, double>;
inline constexpr auto& BuildPropertyMeshCubicF = BuildPropertyMesh<4, float>;
inline constexpr auto& BuildPropertyMeshCubicD = BuildPropertyMesh<4, double>;
inline constexpr auto& BuildStochasticPropertyMeshQuadF = BuildStochasticPropertyMesh<3, float>;
inline constexpr auto& BuildStochasticPropertyMeshQuadD = BuildStochasticPropertyMesh<3, double>;
inline constexpr auto& BuildStochasticPropertyMeshCubicF = BuildStochasticPropertyMesh<4, float>;
inline constexpr auto& BuildStochasticPropertyMeshCubicD = BuildStochasticPropertyMesh<4, double>;
