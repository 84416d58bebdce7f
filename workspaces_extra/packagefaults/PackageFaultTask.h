// What the package-with-faults workspace hands the first-generation engine
// and what it takes back: the surface base over the whole grid with the
// fault networks, the package definition filled from the tree, the solve,
// the display meshes of every computed surface and stratum, the strata
// copied back into the tree, the mean point spacing of the package's data
// and the world triangles of a computed stratum's volume cells.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Owned.h"
#include "engine/progress/StageProgress.h"
#include "engine_gen1/faults/FaultNetwork.h"
#include "engine_gen1/meshes/FaultCutMesh.h"
#include "engine_gen1/meshes/VolumeMesh.h"
#include "engine_gen1/problems/PackageDefinition.h"
#include "workspaces_extra/packagefaults/PackageTree.h"

namespace PackageFaults {

// The base of every package surface: all cells of the metric's grid, cut by
// the networks. TSRO::GRID::EInvalidSubrange when the grid has no cells in
// one direction, KVS::EOverflow when a cell count + 2 leaves int32; what the
// incidence and piece builders throw.
TSRO::TsroSurfacePart WholeGridBase(const KVG::TsroGridMetricHolder& metric,
                                    const std::vector<KVG::FaultNetworkEntry>& networks);

// (cos a, sin a) · power, a the angle in degrees, in single precision.
TSRO::AnisotropyVector AnisotropyOf(float angleDegrees, float power) noexcept;

// The weights of the program's surface template of that name: the built-in
// ones for an empty or unknown name.
TSRO::TsroSurfaceWeights TemplateWeights(const std::u16string& name) noexcept;

// The whole package's surface parameters.
struct PackageParams {
    std::u16string templateName;
    float balance = 1.0f;
    float angle = 0.0f;
    float power = 1.0f;
};

// The members of `package` appended to `definition`, in order, nested
// packages filled recursively. Z marks outside the grid are dropped.
// KVS::EInternal when the member a layer is added to is not a surface;
// what the layer conversions throw.
void FillTsroPackage(TSRO::TsroPackage& definition, const NestedPackage& package);

// The definition the calculation solves: the tolerance 0.001 and the gaps
// enforced.
KVS::Owned<TSRO::TsroPackage> BuildPackageDefinition(const TSRO::TsroSurfacePart& base, const NestedPackage& root,
                                                     const PackageParams& params);

// The mean point spacing of the Z marks of the root's own surfaces (nested
// packages are not entered); 0 without surfaces.
float MeanPointSpacing(const TSRO::TsroSurfacePart& base, const NestedPackage& package, float angle, float power);

// The fitted package. What ApproximatePackage throws; nothing is kept then.
KVS::Owned<TSRO::TsroPackageField> SolvePackage(const TSRO::TsroPackage& definition, StageProgress& progress);

// Asks the progress item whether to stop, whether or not a report is due:
// the package fit never asks while it runs, so the calculation asks between
// its stages. GTSR::Exeptions::EAborted when the user asked to stop.
void StopIfAsked(StageProgress& progress, double position);

// A stratum's display mesh.
struct VolumeMeshRecord {
    KVG::TsroVolumeMesh mesh;
};

// The display meshes of one calculation, one per computed surface and per
// computed stratum, in tree order.
struct PackageMeshes {
    std::vector<std::unique_ptr<KVG::TsroTriMesh>> surfaces;
    std::vector<std::unique_ptr<VolumeMeshRecord>> volumes;
};

// Every computed surface tessellated with its faults (2 × 2 sub-cells) and
// every stratum as a volume mesh of 4 layers and 2 × 2 columns, nested
// packages in their place. `control` caps and stops the relaxations; its
// progress item is also asked before each member (StopIfAsked).
void BuildPackageDisplayMeshes(const TSRO::TsroPackageField& field, PackageMeshes& out,
                               const KVG::VolumeRelaxationControl& control = {});

// Each stratum member of the tree takes a copy of its computed stratum (none
// where the fit made an empty entry), replacing its old one. KVS::EInternal
// when the computed tree does not match the tree (nothing is changed then).
void TakeStratumResults(NestedPackage& root, const TSRO::TsroPackageField& field);

// A triangle of three world points.
struct WorldTriangle {
    float v[3][3];
};

// The faces of the stratum's volume cells (4 layers, 2 × 2 divisions per
// cell part) as world triangles: every choice a < b < c of a face's
// vertices, cells first index outer, parts ascending.
std::vector<WorldTriangle> StratumTriangles(const TSRO::TsroStratum& stratum);

// The triangles of a face of n vertices: every (a, b, c), a < b < c, in
// that order; none below three vertices.
std::vector<std::array<int32_t, 3>> FaceTriangleCorners(int32_t n);

} // namespace PackageFaults
