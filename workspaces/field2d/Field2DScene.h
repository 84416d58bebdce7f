// The OpenGL scene of the 2D field workspace: over the coordinate cube, the
// computed relief with its two sides and an optional wireframe, the fill
// levels as bands of the surface, and the markers of the source layers.
// While a pick lasts the scene draws through its pick tool. The faces are
// drawn from the results' arrays, made once per result; what depends on the
// display settings as well (the faces of each fill level, the colours of an
// attribute) is kept here until the result or the settings change.
#pragma once

#include "workspaces/core/Field2DModel.h"
#include "workspaces/field2d/Field2DResults.h"
#include "workspaces/scene/FieldScene.h"
#include "workspaces/scene/PickTools.h"
#include "workspaces/scene/SurfaceArrays.h"

#include <vector>

struct SceneSwitches {
    bool showWireframe = false;
    bool showSurface = true;
    bool showFillLevels = false;
    bool showAttribute[Field2DModel::kSlotCount] = {false, false, false};
    int32_t shownVariation[Field2DModel::kSlotCount] = {-1, -1, -1};
    bool showValues = true;
    bool showNormals = true;
    bool showIntegrals = true; // area integrals have no marker; the choice is kept
    bool showIntervals = true;
    bool showLimits = true;
};

// t = (v − lo) / (hi − lo) within [0, 1] (NaN gives 0) and the colour
// cMin·(1 − t) + cMax·t per float channel.
void AttributeColour(float v, float lo, float hi, COLORREF cMin, COLORREF cMax, float (&out)[3]) noexcept;
// The attribute result the scene draws for a slot: the first of the
// deterministic and the stochastic result that is drawable, kind 1 before
// kind 2 before kind 3; null when none is.
const AttributeResult* ShownAttribute(const AttributeResult& det, const AttributeResult& stoch, int32_t variation) noexcept;

class Field2DScene : public FieldScene {
public:
    Field2DScene(Field2DModel& model, const Field2DResults& results);
    ~Field2DScene() override;
    void Render(int width, int height) override;
    void Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
              uint64_t cells, float step) override;

    SceneSwitches& Switches() noexcept { return switches_; }
    const SceneSwitches& Switches() const noexcept { return switches_; }
    PickTool*& Tool() noexcept { return tool_; }

private:
    void DrawSurface(const ResultRef& result, const float (&front)[3], const float (&back)[3]);
    void DrawWireframe(const ResultRef& result, const SceneViewFrame& frame);
    void DrawAttribute(int32_t slot, const SceneViewFrame& frame);
    void DrawMarkers(const SceneViewFrame& frame, const SceneBox& box);
    const SurfaceBand& Band(const ResultRef& result, float from, float to);

    struct AttributeColours {
        uint64_t serial = 0;
        int32_t variation = -1;
        float lo = 0, hi = 0;
        COLORREF cMin = 0, cMax = 0;
        std::vector<float> colours;
    };

    Field2DModel& model_;
    const Field2DResults& results_;
    SceneSwitches switches_;
    PickTool* tool_ = nullptr;
    uint64_t bandsSerial_ = 0;
    std::vector<SurfaceBand> bands_;
    AttributeColours attributeColours_[Field2DModel::kSlotCount];
    std::vector<float> markerVertices_, markerColours_;
};
