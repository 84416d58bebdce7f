// The cube workspace without its windows: the surface
// weights of a calculation, the record a calculation takes over and its run
// through the fault-cut surface of the in-process engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/progress/StageProgress.h"
#include "engine_inproc/faultsurface/FittedFaultSurface.h"
#include "engine_inproc/displaymesh/SurfaceQuadMesh.h"
#include "engine_inproc/faultsurface/SurfaceDisplayMesh.h"
#include "engine_inproc/cutmesh/CutCellWorldTriangles.h"
#include "workspaces_extra/box3d/BoxModel.h"
#include "workspaces_extra/cube/ZLayers.h"

class TemplateStore;

namespace Cube {

using Box3D::CubeDomain;
using Box3D::FaultQuad;
using Box3D::InclinedFault;

// The surface weights a, b, c of a calculation: those of the surface
// template when one is chosen (a = wg, b = w * wd, c = wp), else 1, w *
// multiplier * step and 4.
struct SurfaceTemplateWeights {
    float wg;
    float wd;
    float wp;
};
struct SurfaceWeights {
    float a;
    float b;
    float c;
};
SurfaceWeights SurfaceWeightsOf(const SurfaceTemplateWeights* chosen, float w, int32_t multiplier, float step) noexcept;
// The weights of the store's first template named exactly `name`; none for
// an empty name or one the store lacks. KVS::EOverflow for a name of more
// than 64 characters, before the store is searched.
std::optional<SurfaceTemplateWeights> ChosenTemplate(const TemplateStore& store, const std::u16string& name);

// The workspace's settings besides the box, the faults and the layers; the
// quad surface's relaxation weights are its grid's generation.
struct CubeSettings : Box3D::GridGeneration {
    float transformWeight = 0.01f;
    uint8_t fixBorders = 0;
    float surfaceWeight = 1.0f;
    // Sub-cells of a grid cell in the display mesh; 15360 halves into it.
    int32_t multiplier = 2;
    float anisotropyStrength = 1.0f;
    float anisotropyAngle = 0.0f; // degrees
    // The step "Шаг" of the grid panel shows (after a row change the row
    // step); the grid's column step when unset.
    std::optional<float> shownStep;
    // The surface template's name as the surface panel holds it; the
    // calculation's check refuses one longer than the store's names.
    std::u16string templateName;
};

// What a calculation takes over. The surface's grid is the box's own
// (origin, cell step, no turn) and its working area the whole grid.
struct CubeJobInput {
    int32_t rows = 0;
    int32_t columns = 0;
    float box[6]{}; // x0, y0, z0, x1, y1, z1
    float weights[5]{};
    float transformWeight = 0.0f;
    uint8_t fixBorders = 0;
    std::vector<std::vector<FaultQuad>> faults;
    std::vector<float> faultWeights;
    float gridX0 = 0.0f;
    float gridY0 = 0.0f;
    float gridStep = 0.0f;
    float gridAngle = 0.0f;
    // The value layers with their weights and exact flags, the floating
    // layers with their weights and the limit layers, each in list order.
    std::vector<std::vector<ValuePoint>> valueLayers;
    std::vector<float> valueWeights;
    std::vector<uint8_t> valueExact;
    std::vector<std::vector<ValuePoint>> floatingLayers;
    std::vector<float> floatingWeights;
    std::vector<std::vector<LimitPoint>> limitLayers;
    // The area limits: their rings, limits and upper flags.
    struct AreaLimit {
        std::vector<Ring> rings;
        float limit;
        bool upper;
    };
    std::vector<AreaLimit> areaLimits;
    int32_t gridRows = 0;
    int32_t gridColumns = 0;
    float gridExtent[4]{}; // x0, y0, x1, y1
    int32_t firstRow = 0;
    int32_t firstColumn = 0;
    int32_t rowEnd = 0;
    int32_t columnEnd = 0;
    SurfaceWeights surface{};
    float w = 0.0f;
    float anisotropy[2]{};
    float tolerance = 0.001f;
    uint8_t clamp = 1;
    int32_t multiplier = 2;
    // The quad surface's relaxation weights {grid inertia, 1, 1, 1, curve
    // inertia, line curvature} and its tolerance, the squared residual.
    InProcess::RelaxWeights relax{0.01f, 1.0f, 1.0f, 1.0f, 10.0f, 200.0f};
    float relaxTolerance = 1e-6f;
    // The grid's generation weights as the panel gave them (NaN for an edit
    // that holds no number) and the template's name, kept for the check.
    Box3D::GridGeneration generation;
    std::u16string templateName;

    // What the calculation cannot take, in the order the panels are read:
    // a generation weight that is no number, the box's problem, a multiplier
    // that does not halve into 15360, a layer weight that is negative or not
    // finite, a layer point outside the box or off its height range (a limit
    // that is not NaN too), the grid's problem (GridProblem), a surface
    // weight or anisotropy that is not finite, a transformation weight that
    // is negative or not finite, a template name over the store's limit.
    // Empty when the engine can take the input.
    std::u16string Check() const;
};
CubeJobInput BuildCubeJobInput(const CubeDomain& d, const std::vector<InclinedFault>& faults,
                               const std::vector<ZLayerRef>& layers, const CubeSettings& settings,
                               const SurfaceTemplateWeights* chosen);
// The same on a grid of its own: its origin, step (x1 - x0) / columns and
// turn, its counts and extent, the working sub-area inside its margins and
// the surface weight b over the step "Шаг" shows (settings.shownStep) times
// the multiplier.
CubeJobInput BuildCubeJobInput(const CubeDomain& d, const Box3D::GridDomain& grid,
                               const std::vector<InclinedFault>& faults, const std::vector<ZLayerRef>& layers,
                               const CubeSettings& settings, const SurfaceTemplateWeights* chosen);
// The first form builds on the grid of the box itself (GridOfBox), with b
// over the box's cell as the step.
using Box3D::GridOfBox;
using Box3D::GridProblem;


// A value stick: from (x, y, 0) up to (x, y, value).
struct ValueStick {
    float x0, y0, z0, x1, y1, z1;
};

// The quad surface: a x a quads a cell, row after row, over shared
// vertices; quads on the two sides of a fault have vertices of their own.
struct QuadSurface {
    std::vector<InProcess::MeshVertex> vertices;
    std::vector<InProcess::QuadCorners> quads;
    int32_t rows = 0;
    int32_t columns = 0;
    bool Empty() const noexcept { return quads.empty(); }
    const InProcess::QuadCorners& At(int32_t r, int32_t c) const
    {
        return quads[size_t(r) * size_t(columns) + size_t(c)];
    }
};

// The engine's quad mesh as a surface; KVS::EInternal for a vertex number
// beyond its vertices or a quad table that is not rows x columns.
QuadSurface QuadSurfaceOf(const InProcess::SurfaceQuadMesh& mesh);

// Whether edge k of quad (r, c) is one the surface is cut along: edge k
// joins corners k and k + 1 (mod 4), and it is cut when the quad across it
// does not share its two vertices. Edges on the border of the quad grid are
// not cut.
bool QuadEdgeCut(const QuadSurface& s, int32_t r, int32_t c, int k) noexcept;

// The results of a calculation: the fault space's grids (none here: only
// the fit's own grids are drawn by the box scene) and traces, the
// display mesh of the surface, its quad surface and the sticks of its value
// points.
struct CubeResults {
    Box3D::FaultSpace space;
    // The surface's cut cells as world triangles, a group {first, end} of
    // them per cut cell; kept with the results, not drawn.
    std::vector<InProcess::CutCellWorldTriangle> cutCellTriangles;
    std::vector<KVS::IntPair> cutCellGroups;
    std::vector<InProcess::DisplayTriangle> mesh;
    QuadSurface quads;
    std::vector<ValueStick> sticks;
    bool Empty() const noexcept
    {
        return space.Empty() && cutCellGroups.empty() && mesh.empty() && quads.Empty() && sticks.empty();
    }
};

// The sticks of every layer's points, in order.
std::vector<ValueStick> ValueSticksOf(const CubeJobInput& input);

// The engine's input over the job input: the fault lines point into the
// job input, the layers are the engine's layer builders' own (freed with
// the view).
struct SurfaceInputView {
    InProcess::FaultSurfaceInput in{};
    std::vector<InProcess::FaultLine> lines;
    std::vector<KVS::Array<InProcess::DepthValuePoint>> layers;
    std::vector<KVS::Array<InProcess::DepthMeanPoint>> meanLayers;
    std::vector<KVS::Array<InProcess::DepthLimitPoint>> limitLayers;
    std::vector<InProcess::LimitArea> areas;
    SurfaceInputView() = default;
    SurfaceInputView(const SurfaceInputView&) = delete;
    SurfaceInputView& operator=(const SurfaceInputView&) = delete;
    ~SurfaceInputView();
    // Frees the layers and empties their lists.
    void FreeLayers() noexcept;
};
// The triangles of an area limit's rings on the box's unturned grid:
// counter-clockwise for an upper limit, clockwise for a lower one. Throws
// what the triangulation throws.
std::vector<InProcess::LimitTriangle> AreaLimitTriangles(const CubeDomain& d, const std::vector<Ring>& rings,
                                                         bool upper);
// The area limits are triangulated on the box's grid here: counter-clockwise
// triangles for an upper limit, clockwise for a lower one. Throws what the
// triangulation throws.
void MakeSurfaceInput(const CubeJobInput& input, SurfaceInputView& out);

// The calculation: the fault-cut surface with the progress item, the fit's
// traces and bottom and top grids at refinement 4, the display mesh and the
// quad surface of the multiplier and the value sticks. Throws what the engine throws; `out` is
// only written once everything is built.
void RunCube(const CubeJobInput& input, StageProgress& progress, CubeResults& out);

} // namespace Cube
