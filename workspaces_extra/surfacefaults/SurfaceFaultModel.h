// The surface-with-faults workspace without its windows: the Z data layers
// of its data page, the first-generation surface task built from the panels
// (the cells the margins leave, the fault networks built on the grid, the
// template weights, the layers in grid units), the fault networks of
// the spacing estimate of "подобрать по данным"
// and the calculation itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/Strings.h"
#include "engine/progress/StageProgress.h"
#include "engine_gen1/faults/CellIncidence.h"
#include "engine_gen1/faults/CellPieces.h"
#include "engine_gen1/faults/FaultNetwork.h"
#include "engine_gen1/faults/GridLayers.h"
#include "engine_gen1/meshes/FieldTessellation.h"
#include "engine_gen1/problems/TsroSurface.h"
#include "workspaces/editors/NamedArea.h"
#include "workspaces_extra/faultpanels/FaultPanelsModel.h"
#include "workspaces_extra/faultpanels/GridCellsPanel.h"

namespace SurfaceFaults {

using FaultPanels::CellRange;
using FaultPanels::SurfaceTemplateWeights;
using FaultPanels::ZPoint;
using FaultPanels::ZValueLayer;

// "Точечные ограничения Z": the surface stays below (upper) or above the
// points' z.
struct PointZLimitLayer {
    std::u16string name = u"PointsLimit";
    std::vector<ZPoint> points;
    uint8_t upper = 0;
};

// "Плавающие Z": values known up to a shift of the layer's own.
struct FloatingZLayer {
    std::u16string name;
    std::vector<ZPoint> points;
    float weight = 1.0f;
    uint8_t exact = 0;
    KVS::SharedString reference;
};

// A layer of the data page; its kind is the index of the alternative + 1
// (1 Z marks, 2 point limits, 3 floating marks, 4 area limit).
// "Площадное ограничение Z" is a named area: rings of the plane inside which
// the surface stays below (flag set) or above its value.
using AreaZLimit = Editors::NamedArea;
using SurfaceZLayer = std::variant<ZValueLayer, PointZLimitLayer, FloatingZLayer, AreaZLimit>;
inline int32_t KindOf(const SurfaceZLayer& layer) noexcept { return static_cast<int32_t>(layer.index()) + 1; }
std::u16string NameOf(const SurfaceZLayer& layer);

// The Z-mark layers of the list, in order.
std::vector<const ZValueLayer*> ZMarkLayers(const std::vector<SurfaceZLayer>& layers);

// What the task takes from the panels besides the grid and the networks.
struct SurfaceSettings {
    SurfaceTemplateWeights weights = FaultPanels::SurfaceTemplateList::DefaultWeights;
    float balance = 1.0f;
    float anisotropy[2] = {1.0f, 0.0f};
    float tolerance = 0.001f;
    uint8_t flag = 1;
};

// Why the cells the margins leave cannot carry a surface; null when they can.
const char16_t* RangeProblem(const CellRange& range, const KVG::TsroGridMetric& metric) noexcept;

// The task with the shared blocks it was built over; the blocks are
// released with it.
class SurfaceTask {
public:
    SurfaceTask() = default;
    SurfaceTask(const SurfaceTask&) = delete;
    SurfaceTask& operator=(const SurfaceTask&) = delete;
    ~SurfaceTask();

    TSRO::TsroSurface& Surface() noexcept { return *surface_; }
    const TSRO::TsroSurface& Surface() const noexcept { return *surface_; }

private:
    friend std::unique_ptr<SurfaceTask> BuildSurfaceTask(const KVG::TsroGridMetricHolder&, const CellRange&,
                                                         KVS::ArraySlice<const KVG::FaultNetworkEntry>,
                                                         const SurfaceSettings&, const std::vector<SurfaceZLayer>&,
                                                         bool);
    KVG::FaultCellIncidence* incidence_ = nullptr;
    KVG::FaultCellPieces* pieces_ = nullptr;
    std::unique_ptr<TSRO::TsroSurface> surface_;
};

// The task over the cells of the range (rows first) of the metric's grid cut
// by the networks (each built on this very metric), with the settings and,
// in list order, the layers in grid units; zMarksOnly keeps only the Z
// marks (the spacing estimate). The networks are a slice of the
// workspace's list. TSRO::GRID::EInvalidSubrange for a range
// RangeProblem refuses; what the engine's builders throw.
std::unique_ptr<SurfaceTask> BuildSurfaceTask(const KVG::TsroGridMetricHolder& metric, const CellRange& range,
                                              KVS::ArraySlice<const KVG::FaultNetworkEntry> networks,
                                              const SurfaceSettings& settings,
                                              const std::vector<SurfaceZLayer>& layers, bool zMarksOnly = false);

// What a calculation takes over from the window: the grid's metric, the
// cells the margins leave, the fault networks built on that metric (counted
// references to blocks nobody changes), the settings and a copy of every
// layer in list order. The job builds its task from it (BuildSurfaceTask)
// once the check has passed.
struct SurfaceJobInput {
    KVG::TsroGridMetricHolder metric;
    CellRange range{};
    std::vector<KVG::FaultNetworkEntry> networks;
    SurfaceSettings settings;
    std::vector<SurfaceZLayer> layers;

    // What the fit cannot take: no grid or a range RangeProblem refuses, a
    // template weight that is negative or not finite, a balance or
    // anisotropy that is not finite, a tolerance that is not a positive
    // number, a layer or point weight that is negative or not finite, a
    // point, limit or area corner that is not finite. Empty when the task
    // can be built and fitted (without data too: the smoothing alone gives
    // a flat surface).
    std::u16string Check() const;
};
std::unique_ptr<SurfaceTask> BuildSurfaceTask(const SurfaceJobInput& input);
// Copies of the layers for an input: the shared strings in them (the
// floating layers' references) get blocks of their own, since the worker
// counts them while the window keeps counting the originals, and a shared
// string's count is not atomic.
std::vector<SurfaceZLayer> JobLayersOf(const std::vector<SurfaceZLayer>& layers);

// The mean point spacing of the Z marks over the task's cells; 0 when no
// triangle qualifies.
float MeanPointSpacing(const SurfaceTask& task);

// The calculation: the fit with the progress item over 0 to 500, then its
// quad mesh of 2 × 2 sub-cells per cell, whose relaxation also stops when
// the item asks. `out` is written only when both
// have succeeded; the engine's exceptions pass on.
void RunSurfaceFault(const SurfaceTask& task, StageProgress& progress, KVG::TsroQuadMesh& out);

} // namespace SurfaceFaults
