#include "workspaces/package/PackageWorkspace.h"

#include <memory>

#include "base/Exceptions.h"
#include "platform/ui/Shell.h"
#include "project/TemplateStore.h"
#include "workspaces/package/PackageCalc.h"
#include "workspaces/package/PackageRun.h"
#include "workspaces/scene/PickTools.h"

namespace Package {

namespace {

std::unique_ptr<Shell::CommandPanel> MakePanel()
{
    // How a package is exported is not settled: the button is there but
    // not available.
    return std::make_unique<Shell::CommandPanel>(
        std::initializer_list<Shell::ToggleSpec>{{u"Параметры пакета полей", KVW::Sized(45, 30, 2, true)},
                                                 {u"Разрывы и разломы", KVW::Sized(45, 30, 2, true)},
                                                 {u"Просмотр", KVW::Sized(45, 30, 2, true), false}},
        KVW::Sized(60, 30, 2, true),
        std::initializer_list<Shell::ButtonSpec>{{u"Экспорт", KVW::Sized(45, 30, 2, true), true}},
        KVW::Sized(45, 30, 2, true));
}

} // namespace

PackageWorkspaceModel::PackageWorkspaceModel(TemplateStore* store)
{
    root.name.clear();
    settings.surface.templates = store;
}

PackageWorkspace::PackageWorkspace(TemplateStore& store)
    : WorkspaceWindow({&page0_, &page1_, &scenePage_}, MakePanel(), u"пакет полей"), store_(store), model_(&store), domain_(model_.settings), grid_(model_.settings),
      surfacePage_(u"Параметры опорных поверхностей", model_.settings.surface),
      structure_(model_.root, model_.settings.cells, &store),
      page0_(0, 0, 0, 0, 10, {&domain_, &grid_, &surfacePage_, &structure_}), rifts_(model_.settings.rifts),
      page1_(0, 0, 0, 0, 10, {&rifts_, &solver_}), scenePage_(model_.settings.cells, model_.decoration)
{
    rifts_.SetButton().SetClickHandler(
        KVS::Closure::CreateFunction(this, +[](PackageWorkspace* w, KVW::Window*) { w->PickRiftsInScene(); }));
}

PackageWorkspace::~PackageWorkspace() = default;

namespace {

// Whether the package or a package nested in it has a surface to compute.
bool HoldsSurface(const NestedPackage& package)
{
    for (const PackageItem& item : package.members)
        if (item.Surface() || (item.Nested() && HoldsSurface(*item.Nested())))
            return true;
    return false;
}

// Whether a surface of the package or of a package nested in it has a value
// at a point: without one the fit has nothing to approximate.
bool HoldsData(const NestedPackage& package)
{
    for (const PackageItem& item : package.members) {
        if (const PackageSurface* surface = item.Surface()) {
            for (const SurfaceLayer& layer : surface->layers)
                if (const ValueLayerData* values = layer.Values(); values && values->PointCount() > 0)
                    return true;
        } else if (item.Nested() && HoldsData(*item.Nested())) {
            return true;
        }
    }
    return false;
}

} // namespace

void PackageWorkspace::OnCalculate()
{
    if (const Pages::ShownRefusal refusal = Pages::FirstRefusal({domain_.Refusal(), grid_.Refusal()})) {
        MessageBoxW(GetHandle(), Pages::RefusedCalcMessage(refusal).c_str(), u"Ошибка!!!", MB_ICONERROR);
        return;
    }
    if (!HoldsSurface(model_.root)) {
        MessageBoxW(GetHandle(), u"В пакете нет ни одной поверхности: вычислять нечего.", u"Ошибка!!!", MB_ICONERROR);
        return;
    }
    if (!HoldsData(model_.root)) {
        MessageBoxW(GetHandle(), u"В пакете нет данных: ни у одной поверхности нет значений в точках.", u"Ошибка!!!",
                    MB_ICONERROR);
        return;
    }
    SelectPage(2);
    Pages::SolverSettings solver{};
    if (!solver_.Read(solver)) {
        MessageBoxW(GetHandle(), u"Предельное количество потоков должно быть от 1 до 12.", u"Ошибка!!!", MB_ICONERROR);
        return;
    }
    // The root level's parameters are edited on page 0 in the page's own
    // record; the task takes them from the tree.
    SetParams(model_.root, FromPageRecord(model_.settings.surface));
    if (Calculate(this, model_.settings.cells, model_.root, model_.settings.rifts, store_, solver.avx, solver.threads,
                  scenePage_.Results(), model_.decoration))
        scenePage_.Scene().Repaint();
}

void PackageWorkspace::PickRiftsInScene()
{
    PackageScene& scene = scenePage_.Scene();
    // A pick that still runs ends first: its result changes the page.
    if (scene.Tool())
        ReleaseCapture();
    SelectPage(2);
    PickTool::StartPolyline(scene, scene.Tool(), [this](const std::vector<PickSegment>& segments) {
        std::vector<RiftEdge> edges;
        for (const PickSegment& s : segments)
            edges.push_back({s.x0, s.y0, s.x1, s.y1});
        AddPickedRift(edges);
    });
}

void PackageWorkspace::AddPickedRift(const std::vector<RiftEdge>& edges)
{
    SelectPage(1);
    if (edges.empty())
        return;
    rifts_.AddRift("сеть разрывных нарушений", edges.data(), static_cast<int32_t>(edges.size()), 0.0f);
}

void RunWorkspace(TemplateStore& templates, const WCHAR* title)
{
    PackageWorkspace workspace(templates);
    workspace.RunModal(title, nullptr);
}

} // namespace Package
