// What the random-data workspace computes and draws, apart from its
// windows: its Z-mark layers, the sub-field task built from a cell sub-range
// of the grid with the layers in fine units, the worker's run from the task
// to ten level lines, and the box and transform of its two 2D views.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Array.h"
#include "engine/progress/StageProgress.h"
#include "engine_gen1/contours/ContourContainers.h"
#include "engine_gen1/faults/GridLayers.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "workspaces_extra/faultpanels/FaultPanelsModel.h"
#include "workspaces_extra/zpoints/ZPoints.h"

namespace RandomData {

// "Отметки Z": a named point set, the layer's weight and whether the
// surface passes exactly through the points.
struct ZMarkLayer {
    ZPoints::ZPointSet set;
    float weight = 1.0f;
    uint8_t exact = 0;

    // "Отметки Z" at its start: "Point LeveL", no points.
    static ZMarkLayer Blank();
    // count random points numbered 1..count over the rectangle and the
    // height range, drawn as ZPointSet::ZPointSetRandom draws them; weight
    // 1, not exact. KVS::EOverflow for a name of 128 characters or more,
    // KVS::ERange for a negative count.
    static ZMarkLayer CreateRandom(const WCHAR* name, int32_t count, float minX, float minY, float maxX, float maxY,
                                   float zMin, float zMax);
};

// The layer as the engine's conversion reads it: every point weighs the
// layer's weight.
class ZMarkLayerSource final : public KVG::PointLayerSource {
public:
    explicit ZMarkLayerSource(const ZMarkLayer& layer) noexcept : layer_(layer) {}
    int32_t Count() const override { return layer_.set.points.count; }
    KVG::WorldPoint3F Point(int32_t i) const override;
    float Value(int32_t i) const override;
    float Weight(int32_t) const override { return layer_.weight; }
    uint8_t InterpolateFlag() const override { return layer_.exact; }

private:
    const ZMarkLayer& layer_;
};

// Owned level lines: every element owns its points.
using LevelLines = KVS::DynArray<Polyline>;

namespace BufferArray {
// Frees every line and the array; the array is left empty.
void Destroy(LevelLines& lines) noexcept;
// The array's lines freed, then n lines moved out of source (each source
// element left {null, 0}); returns n. KVS::ERange for n < 0 (the array left
// empty), KVS::EOutOfMemory.
int32_t AssignMove(LevelLines& lines, Polyline* source, int32_t n);
} // namespace BufferArray

// Frees its lines when it goes.
struct OwnedLevelLines {
    LevelLines lines{};
    OwnedLevelLines() noexcept = default;
    OwnedLevelLines(OwnedLevelLines&& other) noexcept : lines(other.lines) { other.lines = LevelLines{}; }
    OwnedLevelLines& operator=(OwnedLevelLines&& other) noexcept;
    OwnedLevelLines(const OwnedLevelLines&) = delete;
    OwnedLevelLines& operator=(const OwnedLevelLines&) = delete;
    ~OwnedLevelLines() { BufferArray::Destroy(lines); }
    bool Empty() const noexcept { return lines.count == 0; }
};

// The cells [start, end) of a grid (first index along y, second along x),
// their fine box, a reference to the grid's metric, the smoothing weights
// and the point layers converted to fine units, in list order.
class SubFieldTask {
public:
    // start (s0, s1) and end (e0, e1) as rows, then columns: refused with
    // TSRO::GRID::EInvalidSubrange unless 0 <= s0 < e0 <= the metric's rows
    // and 0 <= s1 < e1 <= its columns (or without a metric); KVS::EOverflow
    // when e0 + 2 or e1 + 2 leaves int32, or the box does.
    SubFieldTask(const KVG::TsroGridMetricHolder& metric, KVG::GridCounts start, KVG::GridCounts end,
                 float surfaceWeight, float curvatureWeight);
    ~SubFieldTask();
    SubFieldTask(const SubFieldTask&) = delete;
    SubFieldTask& operator=(const SubFieldTask&) = delete;

    // The layer's points inside the whole grid, in fine units, as the next
    // layer; its index. KVS::EOverflow at INT_MAX layers.
    int32_t AppendPointLayer(const KVG::PointLayerSource& layer);

    // What SubFieldCreate reads; valid while the task lives.
    TSRO::SubFieldDefinition Definition() const;

    KVG::GridCounts Start() const noexcept { return start_; }
    KVG::GridCounts End() const noexcept { return end_; }
    const KVG::IntBox3& FineBox() const noexcept { return box_; }
    const KVS::DynArray<KVG::GridSubFieldLayer>& Layers() const noexcept { return layers_; }
    const TSRO::TsroSurfaceWeights& Weights() const noexcept { return weights_; }

private:
    KVG::GridCounts start_, end_;
    KVG::IntBox3 box_{};
    KVG::TsroGridMetricHolder metric_;
    TSRO::TsroSurfaceWeights weights_{};
    TSRO::AnisotropyVector anisotropy_{1.0f, 0.0f};
    KVS::DynArray<KVG::GridSubFieldLayer> layers_{};
};

// What a calculation takes over from the window: the grid's metric (a
// counted reference to a block nobody changes), the working cells [start,
// end) as rows, then columns, the smoothing weights, the grid's height range
// and a copy of every Z-mark layer in list order. The job builds its task
// from it (BuildSubFieldTask) once the check has passed.
struct RandomJobInput {
    KVG::TsroGridMetricHolder metric;
    KVG::GridCounts start{};
    KVG::GridCounts end{};
    float surfaceWeight = 0.0f;
    float curvatureWeight = 0.0f;
    float z0 = 0.0f;
    float z1 = 0.0f;
    std::vector<ZMarkLayer> layers;

    // What the fit cannot take: no grid or cells outside it or none, a
    // smoothing weight that is negative or not finite (NaN for an edit
    // without a number), a height range that is not finite, a layer weight
    // that is negative or not finite, a point that is not finite, no point
    // at all. Empty when the task can be built and fitted.
    std::u16string Check() const;
};

// The task of an input its check passed: the cells and weights, then each
// layer's points. What SubFieldTask and its layers throw passes on.
std::unique_ptr<SubFieldTask> BuildSubFieldTask(const RandomJobInput& input);

// The worker's body: the field fitted on the task's cells (its progress over
// the item's whole range), sampled at 2 x 2 per cell, and its level
// lines at z0 + (z1 - z0) i / 10 for i = 0..9 appended level by level into
// `out` (which it replaces only when everything succeeded). The engine's
// failures pass on; nothing is left behind.
void RunRandomJob(const SubFieldTask& task, float z0, float z1, StageProgress& progress, OwnedLevelLines& out);

// The world box a view shows: the extent with margins, widened to hold
// every point of the layers.
struct ViewBox {
    float x0, x1, y0, y1;
};
ViewBox DataViewBox(const FaultPanels::Extent& extent, const std::vector<const ZMarkLayer*>& layers) noexcept;

// Pixels per unit and the shifts that centre the box in W x H pixels; false
// when the box or the view is empty (only the background is drawn then).
struct ViewTransform {
    float t, dx, dy;
    float pixel; // 1 / t: a pixel in world units
};
bool ViewTransformOf(const ViewBox& box, uint32_t width, uint32_t height, ViewTransform& out) noexcept;

} // namespace RandomData
