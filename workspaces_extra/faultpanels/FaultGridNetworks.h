// The grid of the first-generation fault workspaces with the fault networks
// entered on it: the grid group whose further tab is the network page, the
// grid as the fault scenes ask for it, and the network editor, whose built
// networks are dropped whenever the grid changes.
#pragma once

#include "workspaces_extra/faultpanels/GridCellsPanel.h"
#include "workspaces_extra/faultscene/FaultNetworkEditor.h"
#include "workspaces_extra/faultscene/FaultScene.h"

namespace FaultPanels {

// A grid group as the scene and the network editor ask for it.
class SceneGrid final : public FaultScenes::GridSource {
public:
    explicit SceneGrid(FaultPanels::GridSource& grid) noexcept : grid_(grid) {}
    FaultScenes::SceneExtent Extent() override;
    KVG::TsroGridMetricHolder Metric() override { return grid_.MetricRef(); }

private:
    FaultPanels::GridSource& grid_;
};

// Not a layout item: the owner places Grid() in its page.
class FaultGridNetworks {
public:
    FaultGridNetworks();
    FaultGridNetworks(const FaultGridNetworks&) = delete;
    FaultGridNetworks& operator=(const FaultGridNetworks&) = delete;

    FaultGridGroup& Grid() noexcept { return grid_; }
    SceneGrid& SceneSource() noexcept { return sceneGrid_; }
    FaultScenes::FaultNetworkEditor& Networks() noexcept { return networks_; }

    // The faults digitised in the scene, taken from its model, as one new
    // network; nothing without faults. A failure is shown over `owner` and
    // the editor keeps its networks.
    void AddDrawnNetwork(FaultScenes::FaultScene& scene, HWND owner);

private:
    void OnGridChanged(const KVG::TsroGridMetricHolder*) { networks_.OnGridChanged(); }

    // The group keeps only the address of the network page it shows.
    FaultGridGroup grid_;
    SceneGrid sceneGrid_;
    FaultScenes::FaultNetworkEditor networks_;
};

} // namespace FaultPanels
