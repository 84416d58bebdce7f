/*
 * Runs the package workspace from its tree of surfaces, strata and nested packages to the meshes
 * on the view page. A calculation turns the tree and the grid's networks into a definition, which
 * Check tests before the engine fits and meshes it; the outcome then goes to the tree's strata and
 * to the view page. The view page owns the last meshes and a point tree rebuilt on each structure
 * change, and the scene reads both through plain pointers. Those pointers need their targets to
 * keep their addresses, which decides the containers and the order of moves.
 */
#include "workspaces_extra/box3d/BoxPanels.h"
#include "workspaces_extra/box3d/BoxModel.h"
#include "workspaces_extra/packagefaults/PackageFaultWorkspace.h"

#include <GL/gl.h>

#include <cmath>

#include "base/Exceptions.h"
#include "engine_gen1/problems/PackageProblem.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "jobs/CalcReport.h"
#include "jobs/InProcessJobDialog.h"
#include "platform/ui/Shell.h"
#include "platform/ui/User.h"
#include "workspaces_extra/box3d/LinkCommandPanel.h"
#include "workspaces_extra/packagefaults/PackageFaultRun.h"

namespace PackageFaults {

namespace {

// The workspace's SaveButton casts its panel to LinkCommandPanel with static_cast, which checks
// nothing at run time, so the panel handed to the shell must keep deriving from that class.
class PackageFaultCommandPanel final : public Box3D::LinkCommandPanel {
public:
    PackageFaultCommandPanel()
        : LinkCommandPanel({{u"Параметры", KVW::Sized(60, 30, 2, true), false},
                            {u"Просмотр", KVW::Sized(60, 30, 2, true), false}},
                           Box3D::kCalculateLink, Box3D::kSaveLink, KVW::Sized(100, 30, 2, true))
    {
    }
};

} // namespace

// Works on locals and moves them into `field` and `meshes` only after both stages have finished.
// An exception from the fit, the stop request or the meshing therefore leaves both outputs as they
// were, and a field never arrives without its meshes.
void RunPackageFaults(const TSRO::TsroPackage& definition, StageProgress& progress,
                      KVS::Owned<TSRO::TsroPackageField>& field, PackageMeshes& meshes)
{
    // The fit's shares take the bar to 90 %; the display meshes stand at 95 %.
    ShareStageProgress fit(progress, 0.0, 0.9 * kCalcBarRange);
    auto solved = SolvePackage(definition, fit);
    ShareStageProgress meshing(progress, 0.9 * kCalcBarRange, kCalcBarRange);
    StopIfAsked(meshing, 0.5);
    PackageMeshes made;
    KVG::VolumeRelaxationControl control;
    control.progress = &meshing;
    // Equal ends hold the bar still during meshing: 0.5 of the share from 0.9 to 1.0 is 0.95 of
    // the range.
    control.from = 0.5;
    control.to = 0.5;
    BuildPackageDisplayMeshes(*solved, made, control);
    field = std::move(solved);
    meshes = std::move(made);
}

// Fills the last list of `tree`, or its root while there are no lists, so the outermost call needs
// a tree with empty `lists`. Strata give no item. For a root of surface A and nested package N
// holding surface B, `layers` becomes A, B, `lists` becomes N's list, and the root's two items
// point at layers[0] and lists[0].
void BuildScenePackage(const NestedPackage& package, ScenePackageTree& tree)
{
    // Every list is made before it is pointed at, so no pointer moves.
    std::vector<FaultScenes::ScenePackageItem>& out = tree.lists.empty() ? tree.root : tree.lists.back();
    out.clear();
    for (const PackageItem& item : package.members) {
        if (const PackageSurface* s = item.Surface()) {
            std::vector<FaultScenes::SceneLayer>& layers = tree.layers.emplace_back(SceneLayersOf(s->layers));
            out.push_back(FaultScenes::ScenePackageItem{FaultScenes::ScenePackageItem::Surface, &layers, nullptr});
        } else if (const NestedPackage* n = item.Nested()) {
            // The new list must be the last one when the recursion starts, since that is where the
            // call writes. Deeper packages append further lists, but growth at a deque's end
            // leaves references to its elements valid, so `inner` and the caller's `out` still
            // hold afterwards.
            std::vector<FaultScenes::ScenePackageItem>& inner = tree.lists.emplace_back();
            BuildScenePackage(*n, tree);
            out.push_back(FaultScenes::ScenePackageItem{FaultScenes::ScenePackageItem::Nested, nullptr, &inner});
        }
    }
}

// ---------------------------------------------------------------------------
// PackageFaultViewPage

PackageFaultViewPage::PackageFaultViewPage(const GridSource& grid)
    : TableLayout(2, 2, 2, 2, 9,
                  {&sourceFaults_, &drawnFaults_, &surfaceSwitch_, &volumeSwitch_, &pointsSwitch_, &gap_,
                   KVW::RowBreak(), &scene_}),
      sourceFaults_(false, u"Исходные разломы", KVW::CheckBoxPreset::Toggle60x24),
      drawnFaults_(true, u"Оцифрованные разломы", KVW::CheckBoxPreset::Toggle60x24),
      surfaceSwitch_(false, u"Поверхность", KVW::CheckBoxPreset::Toggle60x12),
      volumeSwitch_(true, u"Квадратура", KVW::CheckBoxPreset::Toggle60x12),
      pointsSwitch_(true, u"Точки", KVW::CheckBoxPreset::Toggle60x12),
      switches_{&sourceFaults_, &drawnFaults_, &surfaceSwitch_, &volumeSwitch_, &pointsSwitch_},
      scene_(grid.scene, grid.networks.Networks())
{
    for (KVW::CheckBox* box : switches_)
        box->SetChangeHandler(KVS::Closure::CreateMember(this, &PackageFaultViewPage::OnSwitch));
    scene_.members = &tree_.root;
    scene_.surfaces = &surfaces_;
    scene_.volumes = &volumes_;
}

void PackageFaultViewPage::OnSwitch(KVW::CheckBox* box)
{
    // The handler flips the box itself, so this has to come before the states are copied to the
    // scene.
    ShowCheck(*box, !box->State());
    scene_.showSourceFaults = sourceFaults_.State();
    scene_.showDigitisedFaults = drawnFaults_.State();
    scene_.showSurfaces = surfaceSwitch_.State();
    scene_.showVolumes = volumeSwitch_.State();
    scene_.showPoints = pointsSwitch_.State();
    scene_.InvalidateIfVisible();
}

void PackageFaultViewPage::TakeMeshes(PackageMeshes& meshes)
{
    // Replacing the meshes destroys the previous ones, so the scene's pointer lists are stale
    // until they are refilled below; nothing may draw in between. Each mesh is held by a
    // unique_ptr, so its address survives the move.
    meshes_ = std::move(meshes);
    surfaces_.clear();
    volumes_.clear();
    for (const auto& m : meshes_.surfaces)
        surfaces_.push_back(m.get());
    for (const auto& v : meshes_.volumes)
        volumes_.push_back(&v->mesh);
    // What was computed is shown: the surfaces too, once there are any.
    if (!surfaces_.empty() && !surfaceSwitch_.State()) {
        ShowCheck(surfaceSwitch_, true);
        scene_.showSurfaces = true;
    }
    scene_.InvalidateIfVisible();
}

void PackageFaultViewPage::ShowTree(const NestedPackage& root)
{
    // Built in a fresh tree because BuildScenePackage would otherwise continue in the last old
    // list. Moving the deques keeps their elements in place, so the item pointers stay right, and
    // the scene's pointer to `tree_.root` holds because only the vector's contents change.
    ScenePackageTree tree;
    BuildScenePackage(root, tree);
    tree_.layers = std::move(tree.layers);
    tree_.lists = std::move(tree.lists);
    tree_.root = std::move(tree.root);
    scene_.InvalidateIfVisible();
}

// ---------------------------------------------------------------------------
// PackageFaultWorkspace

PackageFaultWorkspace::PackageFaultWorkspace(PackageFaultEngine engine)
    : WorkspaceWindow({&page0_, &viewPage_}, std::make_unique<PackageFaultCommandPanel>(), u"calculate note"),
      engine_(engine), source_{gridNetworks_.Grid(), gridNetworks_.SceneSource(), gridNetworks_.Networks()},
      template_(u"Параметры поверхностей", nullptr), structure_(source_, template_),
      page0_(0, 0, 0, 0, 10, {&gridNetworks_.Grid(), &template_, &structure_}), viewPage_(source_)
{
    Networks().CreateButton().SetClickHandler(KVS::Closure::CreateMember(this, &PackageFaultWorkspace::OnCreate));
    template_.SetDataFitProvider([this] { return AutoPointSpacing(); });
    Grid().Listeners().Add(KVS::Closure::CreateMember(this, &PackageFaultWorkspace::OnGridChanged));
    // Any change reported by the editor rebuilds the scene's points from the whole tree; the
    // meshes of the last calculation stay until the next one replaces them.
    structure_.changed = [this] { viewPage_.ShowTree(structure_.Root()); };
}

PackageFaultWorkspace::~PackageFaultWorkspace() = default;

bool PackageFaultWorkspace::InitWorkspace(KVW::Window*)
{
    return true;
}

void PackageFaultWorkspace::OnGridChanged(const KVG::TsroGridMetricHolder*)
{
    // The networks were dropped by the group's own listener.
    Scene().InvalidateIfVisible();
}

float PackageFaultWorkspace::AutoPointSpacing()
{
    return PackagePointSpacing(source_, structure_.Root(), template_.Angle(), template_.Power());
}

void PackageFaultWorkspace::OnCalculate()
{
    SelectPage(1);
    // The definition is built before the dialog opens; what it refuses is
    // said and the workspace keeps what it had. A grid without cells is the
    // runner's to say.
    RunEngineJob<PackageFaultResults>(
        this, CalcFailureReport::UnlessAborted,
        [&]() -> std::optional<PackageFaultJobInput> {
            try {
                const std::vector<KVG::FaultNetworkEntry> networks = BuiltNetworks(Networks());
                const TSRO::TsroSurfacePart base = WholeGridBase(Grid().MetricRef(), networks);
                return PackageFaultJobInput{BuildPackageDefinition(base, structure_.Root(), ParamsOf(template_))};
            } catch (const KVS::Exception& e) {
                Box3D::ShowToolFailure(GetHandle(), e.code);
                return std::nullopt;
            }
        },
        [engine = engine_](const PackageFaultJobInput& in, StageProgress& progress, PackageFaultResults& out) {
            // The engine pointer is captured by value and everything else comes as arguments, so
            // the job body does not touch the workspace.
            engine(*in.definition, progress, out.field, out.meshes);
        },
        [&](PackageFaultJob& done) {
            if (!done.Results().field)
                return false;
            // The strata go first because this call throws, changing nothing, when the computed
            // tree does not match; the page then still shows its earlier meshes.
            TakeStratumResults(structure_.Root(), *done.Results().field);
            viewPage_.TakeMeshes(done.Results().meshes);
            return true;
        });
}

void PackageFaultWorkspace::EditFaultNetwork()
{
    SelectPage(1);
    // While a tool runs in the scene, a repeated request only brings the view page forward and
    // does not start a second digitising.
    if (Scene().ToolRunning())
        return;
    Scene().StartFaultDigitising([this](FaultScenes::FaultScene& scene) { OnFaultNetworkDrawn(scene); });
}

void PackageFaultWorkspace::OnFaultNetworkDrawn(FaultScenes::FaultScene& scene)
{
    SelectPage(0);
    gridNetworks_.AddDrawnNetwork(scene, GetHandle());
}

} // namespace PackageFaults

bool PackageFaults::RunWorkspace(const WCHAR* title)
{
    PackageFaultWorkspace workspace;
    return workspace.RunModal(title, nullptr);
}

namespace {

// The refusals of the package fit (ApproximatePackage) before it solves a
// level, for the package `packages.back()` inside the others (outermost
// first).
const char16_t* PackageProblem(std::vector<const TSRO::TsroPackage*>& packages)
{
    // Checks the innermost package completely before entering its nested ones, and returns the
    // first problem found or null. `packages` must not be empty, and it is the same on return as
    // on entry.
    const TSRO::TsroPackage& p = *packages.back();
    const int32_t count = p.MemberCount();
    int32_t surfaces = 0;
    for (int32_t m = 0; m < count; ++m)
        if (p.KindAt(m) == TSRO::kPackageSurface)
            ++surfaces;
    // The limit counts the surfaces of one package: strata do not count, and a nested package's
    // surfaces count only in its own call.
    if (surfaces > TSRO::kPackageLayerLimit)
        return u"В одном пакете может быть не больше 31 поверхности.";
    const int32_t depth = int32_t(packages.size());
    for (int32_t m = 0; m < count; ++m) {
        if (p.KindAt(m) != TSRO::kPackageSurface)
            continue;
        const TSRO::TsroPackageSurface& s = p.SurfaceAt(m);
        if (!std::isfinite(s.previousGap) || !std::isfinite(s.nextGap))
            return u"Зазоры между поверхностями пакета должны быть конечными числами.";
        for (int32_t k = 0; k < s.similarities.count; ++k) {
            const TSRO::SimilarityLink& link = s.similarities.items[k];
            // A target is an index among all members, not among surfaces: with surface, stratum,
            // surface, targets 0 and 2 pass and 1 is refused.
            bool named = link.level >= 0 && link.level < depth && link.target >= 0;
            if (named) {
                // Level 0 is the package itself and each further level one package outwards. With
                // the root and one nested package, depth is 2, so level 0 gives packages[1], level
                // 1 gives packages[0], and level 2 has already been refused above. The range test
                // comes before KindAt so that the index is valid there.
                const TSRO::TsroPackage& owner = *packages[size_t(depth - 1 - link.level)];
                named = link.target < owner.MemberCount() && owner.KindAt(link.target) == TSRO::kPackageSurface;
            }
            if (!named)
                return u"Связь подобия поверхности должна указывать на поверхность пакета.";
        }
    }
    for (int32_t m = 0; m < count; ++m) {
        if (p.KindAt(m) != TSRO::kPackageNested)
            continue;
        packages.push_back(&p.NestedAt(m));
        const char16_t* problem = PackageProblem(packages);
        packages.pop_back();
        if (problem)
            return problem;
    }
    return nullptr;
}

} // namespace

std::u16string PackageFaults::PackageFaultJobInput::Check() const
{
    if (!definition)
        return u"Пакет поверхностей не задан.";
    // The path starts with the root alone, so links of the root's own surfaces pass only at level
    // 0.
    std::vector<const TSRO::TsroPackage*> packages{definition.get()};
    const char16_t* problem = PackageProblem(packages);
    return problem ? problem : std::u16string();
}
