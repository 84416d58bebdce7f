// The package-3D workspace without its windows: the record a calculation
// takes over (the box and its faults, the grid, and the package tree turned
// into the engine's member list), its run through the in-process surface
// package with the display meshes of every surface and stratum, and where a
// new member of the tree goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/progress/StageProgress.h"
#include "engine_inproc/cutmesh/NodeRelaxation.h"
#include "engine_inproc/displaymesh/InterlayerVolumeMesh.h"
#include "engine_inproc/displaymesh/SurfaceQuadMesh.h"
#include "engine_inproc/faultsurface/SurfaceDisplayMesh.h"
#include "engine_inproc/package/SurfacePackageBuild.h"
#include "project/TemplateStore.h"
#include "workspaces/core/PointRecords.h"
#include "workspaces/package/tree/PackageTree.h"
#include "workspaces_extra/box3d/BoxModel.h"

namespace Package3D {

using Box3D::CubeDomain;
using Box3D::FaultQuad;
using Box3D::InclinedFault;
using PackageModel::ChoosePlacement;
using PackageModel::FindPlacement;
using PackageModel::kPlaceAfter;
using PackageModel::kPlaceBefore;
using PackageModel::kPlaceInside;
using PackageModel::Placement;

// A named set of points in the box with a value at each, as the Z-level
// table edits it.
struct ZLevelLayer {
    std::u16string name;
    std::vector<ValuePoint3D> points;
};

// The layers of a data cube and of a stratum.
class ZLevelLayerArray : public std::vector<ZLevelLayer> {
public:
    int32_t Count() const noexcept { return static_cast<int32_t>(size()); }
    // Takes the layer's name and points, leaving it empty; the new index.
    // KVS::EOverflow at INT32_MAX layers.
    int32_t Append(ZLevelLayer& layer);
    // Copies of `count` layers from `first` replace the layers; KVS::ERange
    // for a negative count. The layers are kept when a copy fails.
    void Assign(const ZLevelLayer* first, int32_t count);
    // Layer `index` takes the name and points of `layer`, leaving it empty.
    // KVS::ERange outside 0..count-1, with both unchanged.
    void Replace(int32_t index, ZLevelLayer& layer);
    // Destroys the layer and closes the gap; KVS::ERange outside 0..count-1.
    void RemoveAt(int32_t index);
};

// The stratum of the package-3D editor: its depth cells and the Z-level
// layers of the stratum dialog's first data cube.
struct PackageStratum final : PackageModel::StratumRecord {
    int32_t depthCells = 0;
    ZLevelLayerArray levels;
    std::unique_ptr<PackageModel::StratumRecord> Clone() const override { return std::make_unique<PackageStratum>(*this); }
};

enum EngineMemberKind : int32_t {
    kEngineSurface = 1,
    kEnginePlainStratum = 2,
    kEngineDataStratum = 3,
    kEngineNested = 4,
};

struct EngineSurface {
    // One array per value layer of the surface: (x, y, value) at the depth
    // of its value, weight 1, not exact.
    std::vector<std::vector<InProcess::DepthValuePoint>> layers;
    float prevWeight = 0.0f;
    float weight = 0.0f;
    float nextWeight = 0.0f;
    uint8_t prevUnconformity = 0;
    uint8_t nextUnconformity = 0;
    float prevOffset = 0.0f;
    float nextOffset = 0.0f;
    std::vector<InProcess::PackageSimilarityLink> links;
};

struct PackageLevelRecord;

struct EngineMember {
    int32_t kind = kEngineSurface;
    EngineSurface surface;  // kEngineSurface
    int32_t depthCells = 0; // kEngineDataStratum
    std::unique_ptr<PackageLevelRecord> nested;
};

struct PackageLevelRecord {
    float weights[4]{}; // value, gradient, curvature, data
    float weight = 1.0f;
    float anisotropy[2]{0.0f, 1.0f};
    float tolerance = 0.001f;
    uint8_t flag = 0;
    std::vector<EngineMember> members;
};

// The angle factor of the anisotropy vector, one float step above pi / 180.
constexpr float kDegree = 0.017453294f;

// The level weights of a package: those of its surface template in
// `store` found by exact name, (0, wg, w * wd, wp), else (0, 1, w * s, 4), s
// the grid's cell step; its vector coefficient * (sin a, cos a). Without a
// store no template is found. KVS::EOverflow for a template name over 64
// characters.
void SetLevelWeights(PackageLevelRecord& level, float templateWeight, float angle, float coefficient, float step,
                     const std::u16string& templateName = {}, const TemplateStore* store = nullptr);

// Appends the engine members of `members` to `level`, recursing into nested
// packages: a surface with its value layers and similarity links, a
// stratum without Z-level layers as a plain one, else with its depth cells.
void BuildEngineMembers(const std::vector<PackageModel::PackageItem>& members, PackageLevelRecord& level, float step,
                        const TemplateStore* store = nullptr);

struct Package3DSettings {
    float transformWeight = 0.01f;
    uint8_t fixBorders = 0;
    // Sub-cells of a grid cell in the display meshes; 15360 halves into it.
    int32_t multiplier = 2;
    // The generation page: grid inertia, curve inertia, line curvature
    // minimum, and the largest misfit.
    float gridInertia = 0.01f;
    float curveInertia = 10.0f;
    float lineCurvature = 200.0f;
    float misfit = 0.001f;
};

struct Package3DJobInput {
    int32_t rows = 0;
    int32_t columns = 0;
    float box[6]{}; // x0, y0, z0, x1, y1, z1
    float fitWeights[4]{1.0f, 1.0f, 1.0f, 1.0f};
    float dataWeight = 1.0f;
    float reserved = 0.0f;
    float transformWeight = 0.0f;
    uint8_t fixBorders = 0;
    std::vector<std::vector<FaultQuad>> faults;
    std::vector<float> faultWeights;
    float gridX0 = 0.0f;
    float gridY0 = 0.0f;
    float gridStep = 0.0f;
    float gridAngle = 0.0f;
    PackageLevelRecord root;
    int32_t gridRows = 0;
    int32_t gridColumns = 0;
    float gridBox[4]{};
    int32_t window[4]{}; // first row, first column, row end, column end
    // What the meshes are built with.
    int32_t multiplier = 2;
    InProcess::RelaxWeights relax{};
    float relaxTolerance = 0.0f;

    // What the engine would refuse, as the message to show: the box, the
    // spline grid and its window, the multiplier, a tree without a surface
    // or with a level of more surfaces than the engine fits at once, a link
    // to no surface, a stratum's cells in depth, a fault without its weight,
    // any number that is not finite. Empty when the engine can take it.
    std::u16string Check() const;
};

// The most surfaces the engine fits in one package level.
constexpr int32_t kMaxLevelSurfaces = 31;
// The cells in depth of a stratum with data, as its dialog bounds them.
constexpr int32_t kMaxDataStratumCells = 100;

// The grid is the box's own (origin, cell step, no turn) with the
// settings' multiplier and its working window the whole grid; no template
// store.
Package3DJobInput BuildPackage3DJobInput(const CubeDomain& d, const std::vector<InclinedFault>& faults,
                                         const PackageModel::NestedPackage& root, const Package3DSettings& settings);
// The same on the grid of the grid panel: its origin, cell (x1 - x0) /
// columns and turn, its counts and extent, the working window inside its
// margins and its multiplier, which with that cell makes the step of the
// template weights. The root's template (name, weight, anisotropy) is the
// root package's, looked up in `store`.
Package3DJobInput BuildPackage3DJobInput(const CubeDomain& d, const Box3D::GridDomain& grid,
                                         const std::vector<InclinedFault>& faults,
                                         const PackageModel::NestedPackage& root, const Package3DSettings& settings,
                                         const TemplateStore* store);

// A multiplier the display meshes cannot take: one that does not halve
// into 15360. Null when it is taken.
const char16_t* MultiplierProblem(int32_t multiplier) noexcept;

// What is refused before a task is built: the box's problem, a multiplier
// that does not halve into 15360, a value point outside the box. Null when
// none.
const char16_t* InputProblem(const CubeDomain& d, const PackageModel::NestedPackage& root,
                             const Package3DSettings& settings) noexcept;

// The engine's record over the job input; its arrays point into `keep`.
struct PackageInputView {
    InProcess::SurfacePackageInput in{};
    struct Store;
    std::unique_ptr<Store> keep;
    PackageInputView();
    PackageInputView(const PackageInputView&) = delete;
    PackageInputView& operator=(const PackageInputView&) = delete;
    ~PackageInputView();
};
void MakePackageInput(const Package3DJobInput& input, PackageInputView& out);

// The hexahedra of one stratum, level by level, row by row.
template <class Hex>
struct HexBlock {
    int32_t L = 0, R = 0, C = 0;
    std::vector<Hex> cells;
    const Hex& At(int32_t k, int32_t r, int32_t c) const { return cells[(size_t(k) * R + r) * C + c]; }
};

struct Package3DResults {
    Box3D::FaultSpace space;
    std::vector<std::vector<InProcess::DisplayTriangle>> surfaces;
    std::vector<std::vector<InProcess::MeshQuad>> surfaceLines;
    std::vector<HexBlock<InProcess::LayerHex>> plainStrata;
    std::vector<HexBlock<InProcess::LayerHexA>> dataStrata;
    bool Empty() const noexcept
    {
        return space.Empty() && surfaces.empty() && surfaceLines.empty() && plainStrata.empty() && dataStrata.empty();
    }
};

// The levels of the strata's volume meshes.
constexpr int32_t kPlainStratumLevels = 4;
constexpr int32_t kDataStratumLevels = 20;

// The calculation: the package, the fit's grids and traces, then the
// meshes of every member in tree order. Throws what the engine throws;
// `out` is only written once everything is built.
void RunPackage3D(const Package3DJobInput& input, StageProgress& progress, Package3DResults& out);

} // namespace Package3D
