// The arithmetic and records behind the panels of the first-generation fault
// workspaces, without their windows: the extent a grid must cover (the
// extent page's box widened by its margin percentage, or the box of the Z
// marks), the grid metric a panel builds, the world box of a grid, the
// Z-value layers with their point source, and the in-memory list of
// surface-parameter templates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine_gen1/faults/GridLayers.h"
#include "engine_gen1/faults/TsroGridMetric.h"
#include "workspaces_extra/zpoints/ZPoints.h"

namespace FaultPanels {

// x min, x max, y min, y max, z min, z max.
struct Extent {
    float x0, x1, y0, y1, z0, z1;
};

// The box widened by p percent of its width in x and of its depth in y; z
// is kept.
Extent ExtentWithMargin(const Extent& box, int32_t percent) noexcept;

// The grid panel's state: counts, multiplier and the step shown (the metric
// step over the multiplier).
struct GridCells {
    int32_t columns = 15;
    int32_t rows = 15;
    int32_t multiplier = 2;
    float shownStep = 10.0f;
};

// The metric of the counts over the region: step multiplier · shown step,
// origin (x0, y0, z0), Z step z1 - z0, the context carried over. What
// TsroGridMetric::Create throws.
KVG::TsroGridMetricHolder GridMetricOf(const GridCells& cells, const Extent& region, void* context);

// After a column count is set (n > 0): rows follow the ceiling rule of the
// cube panel, the shown step is the x extent over columns · multiplier. False (cells unchanged but the columns)
// when n is not positive or the rows would not be a positive count.
bool SetColumns(GridCells& cells, const Extent& region, int32_t n) noexcept;
bool SetRows(GridCells& cells, const Extent& region, int32_t n) noexcept;

// The world box of the metric's grid: fine corners (0, 0) and (columns ·
// 15360, rows · 15360) mapped back, z from the origin over one Z step.
// KVS::EOverflow when a corner leaves int32.
using ZPoints::WorldBox;
WorldBox WorldBoxOf(const KVG::TsroGridMetric& metric);

// A point of a Z layer; a point with its flag set weighs `weight`, the
// others the layer's weight.
using ZPoints::ZPoint;

// Names of layers and faults are shorter than this (KVS::EOverflow).
constexpr size_t kMaxNameLength = 127;

// "Отметки Z": values of the surface at points, with the layer's weight and
// whether the surface must pass through them.
struct ZValueLayer {
    std::u16string name = u"Point LeveL";
    std::vector<ZPoint> points;
    float weight = 1.0f;
    uint8_t exact = 0;
};

// The layer as the engine's layer conversion reads it; valid while the
// layer lives and keeps its points.
class ZValueLayerSource final : public KVG::PointLayerSource {
public:
    explicit ZValueLayerSource(const ZValueLayer& layer) noexcept : layer_(layer) {}
    int32_t Count() const override;
    KVG::WorldPoint3F Point(int32_t i) const override;
    float Value(int32_t i) const override;
    float Weight(int32_t i) const override;
    uint8_t InterpolateFlag() const override { return layer_.exact; }

private:
    const ZPoint& At(int32_t i) const;
    const ZValueLayer& layer_;
};

// The box of the points of the layers, z from their values; false when
// there is no point at all.
bool PointExtent(const std::vector<const ZValueLayer*>& layers, Extent* out) noexcept;

// The seven base weights of a surface fit, in this order.
struct SurfaceTemplateWeights {
    float trend;
    float surface;
    float curvature;
    float values;
    float derivatives;
    float secondDerivatives;
    float faultAmplitude;
};

struct SurfaceTemplate {
    std::u16string name;
    SurfaceTemplateWeights weights;
};

// Template names have at most this many characters.
constexpr size_t kMaxTemplateName = 64;

// The program's one list of surface templates: empty at start, kept in
// memory only, names unique and compared exactly.
class SurfaceTemplateList {
public:
    // No template chosen: the curvature weight 0 lets the fit take the mean
    // point spacing of the data instead.
    static constexpr SurfaceTemplateWeights DefaultWeights{1.0f, 1.0f, 0.0f, 12.0f, 1.0f, 1.0f, 3.0f};
    static constexpr SurfaceTemplateWeights NewTemplateWeights{1.0f, 1.0f, 1.0f, 12.0f, 1.0f, 1.0f, 3.0f};
    static constexpr int32_t kNotFound = INT32_MAX;

    static SurfaceTemplateList& Program() noexcept;

    int32_t Count() const noexcept { return static_cast<int32_t>(entries_.size()); }
    const SurfaceTemplate& At(int32_t i) const;
    // Appends and returns the index; KVS::EOverflow at INT32_MAX entries or
    // for a name longer than kMaxTemplateName.
    int32_t Append(SurfaceTemplate entry);
    // KVS::ERange for an index outside the list.
    void SetWeights(int32_t i, const SurfaceTemplateWeights& weights);
    void Remove(int32_t i);
    bool Contains(const std::u16string& name) const noexcept { return IndexOf(name) != kNotFound; }
    int32_t IndexOf(const std::u16string& name) const noexcept;
    // The chosen template's weights; DefaultWeights for no name or a name
    // not in the list.
    SurfaceTemplateWeights WeightsFor(const std::u16string& name) const noexcept;
    void Clear() noexcept { entries_.clear(); }

private:
    std::vector<SurfaceTemplate> entries_;
};

} // namespace FaultPanels
