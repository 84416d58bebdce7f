// The OpenGL scene of the stochastic workspace: over the coordinate cube,
// the chosen realisation as a surface (with an optional wireframe) or as
// fill-level bands, the expectation surface when one is shown, and the
// points of the model and reference layers as white sticks. The faces of
// the realisations are drawn from arrays made once per result away from the
// message loop and handed over with the realisations; a realisation that
// came without them has its arrays made the first time it is drawn, kept
// until the realisations are replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "interfaces/OutcomeRecords.h"
#include "workspaces/scene/FieldScene.h"
#include "workspaces/scene/SurfaceArrays.h"
#include "workspaces/stochastic/StochModel.h"
#include "workspaces/views/SurfaceGrid.h"

using Realisations = KVS::Array<RowTable<SurfaceNodeT<float>>>;

// The grid of a realisation as the views read it.
VertexGrid GridOf(const RowTable<SurfaceNodeT<float>>& nodes) noexcept;

struct StochSceneFlags {
    bool expectationWireframe = false; // read by nothing yet: see the expectation group
    bool expectationSurface = false;
    bool realisationWireframe = false;
    bool realisationSurface = true;
    bool realisationLevels = false;
    bool modelLayers = true;
    bool referenceLayers = true;
};

class StochScene : public FieldScene {
public:
    // The model gives the box, the decoration and the layers; the
    // realisations, their prepared arrays (used when there is one per
    // realisation) and the expectation grid are the view page's.
    StochScene(StochModel& model, const Realisations& realisations, const std::vector<SurfaceArrays>& prepared,
               const VertexGrid& expectation);

    void Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
              uint64_t cells, float step) override;

    StochSceneFlags& Flags() noexcept { return flags_; }
    int32_t Current() const noexcept { return current_; }
    void SetCurrent(int32_t index) noexcept { current_ = index; }
    COLORREF& ExpectationColour() noexcept { return expectationColour_; }
    // The realisation drawn, or null when the index is outside the array.
    const RowTable<SurfaceNodeT<float>>* CurrentRealisation() const noexcept;
    // Called before the realisations are replaced or freed: what was made
    // of them goes.
    void ForgetArrays() noexcept;
    // How many realisations have had their arrays made by the scene since the
    // last ForgetArrays (none when they came prepared).
    int32_t ArrayBuilds() const noexcept { return arrayBuilds_; }

private:
    void DrawMarkers(const SceneViewFrame& frame, const SceneBox& box);
    // The arrays of the current realisation (which exists).
    const SurfaceArrays& CurrentArrays();
    const SurfaceBand& Band(float from, float to);

    StochModel& model_;
    const Realisations& realisations_;
    const std::vector<SurfaceArrays>& prepared_;
    const VertexGrid& expectation_;
    int32_t current_ = -1;
    COLORREF expectationColour_ = 0x197FB2;
    StochSceneFlags flags_;
    std::vector<std::unique_ptr<SurfaceArrays>> arrays_;
    int32_t arrayBuilds_ = 0;
    int32_t bandsOf_ = -1;
    std::vector<SurfaceBand> bands_;
};
