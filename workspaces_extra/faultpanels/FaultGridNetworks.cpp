/*
 * Joins the grid group, the scene's view of it and the network editor: grid changes go to the
 * editor through a listener, and faults drawn in a scene go to it as surfaces.
 */
#include "workspaces_extra/faultpanels/FaultGridNetworks.h"

#include "base/Exceptions.h"

namespace FaultPanels {

namespace {

constexpr char16_t kNetworkName[] = u"Fracture 3D Network";

} // namespace

FaultScenes::SceneExtent SceneGrid::Extent()
{
    const FaultPanels::Extent e = grid_.GridExtent();
    return FaultScenes::SceneExtent{e.x0, e.x1, e.y0, e.y1, e.z0, e.z1};
}

// Members are built in declaration order, so the group gets the address of networks_ before the
// editor exists and may store it but not use it yet.
FaultGridNetworks::FaultGridNetworks()
    : grid_(u"Параметры сетки с 3D разломами", {&networks_}, {&networks_}), sceneGrid_(grid_), networks_(sceneGrid_)
{
    grid_.Listeners().Add(KVS::Closure::CreateMember(this, &FaultGridNetworks::OnGridChanged));
}

void FaultGridNetworks::AddDrawnNetwork(FaultScenes::FaultScene& scene, HWND owner)
{
    std::vector<FaultScenes::DrawnFault> drawn = scene.Model().TakeFaults();
    if (drawn.empty())
        return;
    std::vector<FaultScenes::FaultSurface> surfaces;
    for (FaultScenes::DrawnFault& f : drawn)
        surfaces.push_back(FaultScenes::FaultSurface{std::move(f.rays), f.flag});
    try {
        networks_.AddNetwork(kNetworkName, std::move(surfaces));
    } catch (const KVS::Exception& e) {
        FaultScenes::ShowSceneFailure(owner, e.code);
    }
}

} // namespace FaultPanels
