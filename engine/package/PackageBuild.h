// The rifted package build: one input record becomes a tree of solved
// surfaces. The surfaces of each package are fitted jointly, package level
// by package level from the top: smoothing of every surface (with its rift
// jumps weighted by the squared coherence of the rifts), smoothing of the
// difference of coupled surfaces, value and exact points, under limits that
// keep the surfaces of a level in order with their gaps and a nested level
// between the surfaces around it. Interlayers become the volumes between
// their two surfaces.
//
// Level order: the last surface member of a package is level surface 0 (the
// lowest); its previous neighbour is the surface member after it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/ThreadPool.h"
#include "engine/progress/StageProgress.h"
#include "engine/package/PackageResult.h"
#include "engine/package/PackageSolverInterface.h"
#include "interfaces/TaskInputs.h"

template <class Real>
using RiftPackageInputOf = std::conditional_t<std::is_same_v<Real, float>, RiftPackageInputF, RiftPackageInputD>;

// The surfaces of a package and its nested packages; KVS::EOverflow beyond
// int32.
template <class Real>
int32_t CountPackageSurfaces(const PackageInputT<Real>& level);

// The least distance a surface member keeps to its next neighbour: its
// nextOffset plus the thickest of the nested packages between them (a
// package's thickness: over its surfaces, the thickest nested packages met
// since the surface before, plus the surface's offset). The previous side
// likewise with prevOffset over the members after it. KVS::ERange for an
// index that is not a surface member.
template <class Real>
Real SurfaceNextGap(const PackageInputT<Real>& level, int32_t index);
template <class Real>
Real SurfacePreviousGap(const PackageInputT<Real>& level, int32_t index);
// Thickness of a package on its next (prevOffset: previous) side.
template <class Real>
Real SumMemberValues(const PackageInputT<Real>& package, bool previousSide);

// result: destroyed first, then the solved tree; left empty on a failure.
// pool: the task's pool for the solvers; progress, start, end: the stretch
// of the stage's scale the build may use, divided among the levels by their
// surface counts. solvers: the solver implementation; the AVX one is used
// only when UseAvxKernels(level.useAvx) holds.
// Failures: the metric's and the rift geometry's; GTSR::Exeptions::
// EInvalidParam (an unresolved similarity link, a non-finite value point,
// a zero anisotropy vector), EPackLimOverflow (32 or more surfaces in a
// package), ECalcImpossible, EAborted; KVS::EInternal, KVS::EOverflow,
// KVS::EOutOfMemory.
template <int K, class Real>
PackageNodeT<K, Real>& BuildRiftPackage(PackageNodeT<K, Real>& result, ThreadPool& pool,
                                        const RiftPackageInputOf<Real>& input, StageProgress& progress,
                                        double start, double end, const PackageTreeSolverFactories& solvers);

inline constexpr auto& BuildRiftPackageQuadF = BuildRiftPackage<3, float>;
inline constexpr auto& BuildRiftPackageQuadD = BuildRiftPackage<3, double>;
inline constexpr auto& BuildRiftPackageCubicF = BuildRiftPackage<4, float>;
inline constexpr auto& BuildRiftPackageCubicD = BuildRiftPackage<4, double>;
