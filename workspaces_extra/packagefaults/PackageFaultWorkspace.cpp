#include "workspaces_extra/packagefaults/PackageFaultWorkspace.h"

#include <GL/gl.h>

#include "base/Exceptions.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "jobs/CalcReport.h"
#include "platform/ui/Shell.h"
#include "platform/ui/User.h"
#include "workspaces_extra/packagefaults/PackageFaultRun.h"

namespace PackageFaults {

namespace {

constexpr WCHAR kErrorCaption[] = u"Ошибка!!!";

class PackageFaultCommandPanel final : public Shell::CommandPanel {
public:
    PackageFaultCommandPanel()
        : CommandPanel({{u"Параметры", KVW::Sized(60, 30, 2, true), false},
                        {u"Просмотр", KVW::Sized(60, 30, 2, true), false}},
                       KVW::Sized(60, 30, 2, true),
                       // Nothing is saved in this workspace: the button is shown disabled.
                       {{u"Сохранить", KVW::Sized(60, 30, 2, true), true}}, KVW::Sized(100, 30, 2, true))
    {
    }
};

void Normal(const KVG::WorldPoint3F& a, const KVG::WorldPoint3F& b, const KVG::WorldPoint3F& c)
{
    const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const float vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    glNormal3f(uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx);
}

void Vertex(const KVG::WorldPoint3F& p) { glVertex3f(p.x, p.y, p.z); }

void DrawPoints(const NestedPackage& package)
{
    for (const PackageItem& item : package.members) {
        if (const PackageSurface* s = item.Surface()) {
            for (const SurfaceLayer& l : s->layers)
                if (const ZValueLayer* z = ZLayerOf(l))
                    for (const FaultPanels::ZPoint& p : z->points)
                        glVertex3f(p.x, p.y, p.z);
        } else if (const NestedPackage* n = item.Nested()) {
            DrawPoints(*n);
        }
    }
}

// The surfaces' colours, one after the other.
constexpr float kSurfaceColours[][3] = {
    {0.2f, 0.6f, 0.9f}, {0.3f, 0.8f, 0.3f}, {0.9f, 0.7f, 0.2f}, {0.9f, 0.4f, 0.3f}, {0.6f, 0.5f, 0.9f}};

} // namespace

void RunPackageFaults(const TSRO::TsroPackage& definition, StageProgress& progress,
                      std::unique_ptr<TSRO::TsroPackageField>& field, PackageMeshes& meshes)
{
    auto solved = SolvePackage(definition, progress);
    PackageMeshes made;
    KVG::VolumeRelaxationControl control;
    control.progress = &progress;
    BuildPackageDisplayMeshes(*solved, made, control);
    field = std::move(solved);
    meshes = std::move(made);
}

// ---------------------------------------------------------------------------
// PackageFaultScene

PackageFaultScene::PackageFaultScene(const GridSource& grid, const NestedPackage& root, const PackageMeshes& meshes)
    : NetworkScene(grid), root_(root), meshes_(meshes)
{
}

void PackageFaultScene::Render(int width, int height)
{
    NetworkScene::Render(width, height);
    if (!Drawable())
        return;
    glDisable(GL_CULL_FACE);
    if (showSurfaces) {
        size_t k = 0;
        for (const auto& mesh : meshes_.surfaces) {
            const float* c = kSurfaceColours[k++ % (sizeof kSurfaceColours / sizeof kSurfaceColours[0])];
            glColor3f(c[0], c[1], c[2]);
            glBegin(GL_TRIANGLES);
            for (int32_t t = 0; t < mesh->triangles.count; ++t) {
                const KVG::MeshTriangle& tri = mesh->triangles.items[t];
                const KVG::WorldPoint3F& a = mesh->vertices.items[tri.corners[0]];
                const KVG::WorldPoint3F& b = mesh->vertices.items[tri.corners[1]];
                const KVG::WorldPoint3F& d = mesh->vertices.items[tri.corners[2]];
                Normal(a, b, d);
                Vertex(a);
                Vertex(b);
                Vertex(d);
            }
            glEnd();
        }
    }
    if (showVolumes) {
        glColor3f(0.7f, 0.4f, 0.7f);
        for (const auto& volume : meshes_.volumes) {
            const KVS::Array<KVG::WorldPoint3F>& v = volume->mesh.vertices;
            glBegin(GL_QUADS);
            for (int32_t p = 0; p < volume->patches.count; ++p) {
                const KVG::HexFacePatch& patch = volume->patches.items[p];
                for (int32_t f = 0; f < patch.faces.count; ++f) {
                    const int32_t* c = patch.faces.items[f].corners;
                    Normal(v.items[c[0]], v.items[c[1]], v.items[c[2]]);
                    for (int k = 0; k < 4; ++k)
                        Vertex(v.items[c[k]]);
                }
            }
            glEnd();
        }
    }
    if (showPoints) {
        glDisable(GL_LIGHTING);
        glColor3f(1.0f, 1.0f, 1.0f);
        glPointSize(3.0f);
        glBegin(GL_POINTS);
        DrawPoints(root_);
        glEnd();
        glEnable(GL_LIGHTING);
    }
    glEnable(GL_CULL_FACE);
}

// ---------------------------------------------------------------------------
// PackageFaultViewPage

PackageFaultViewPage::PackageFaultViewPage(const GridSource& grid, const NestedPackage& root)
    : TableLayout(2, 2, 2, 2, 9,
                  {&sourceFaults_, &drawnFaults_, &surfaces_, &volumes_, &points_, &gap_, KVW::RowBreak(), &scene_}),
      sourceFaults_(false, u"Исходные разломы", KVW::CheckBoxPreset::Toggle60x24),
      drawnFaults_(true, u"Оцифрованные разломы", KVW::CheckBoxPreset::Toggle60x24),
      surfaces_(false, u"Поверхность", KVW::CheckBoxPreset::Toggle60x12),
      volumes_(true, u"Квадратура", KVW::CheckBoxPreset::Toggle60x12),
      points_(true, u"Точки", KVW::CheckBoxPreset::Toggle60x12),
      switches_{&sourceFaults_, &drawnFaults_, &surfaces_, &volumes_, &points_}, scene_(grid, root, meshes_)
{
    for (KVW::CheckBox* box : switches_)
        box->SetChangeHandler(KVS::Closure::CreateMember(this, &PackageFaultViewPage::OnSwitch));
}

void PackageFaultViewPage::InitSwitches()
{
    // The networks are the digitised faults; no source faults are kept.
    EnableWindow(sourceFaults_.GetHandle(), FALSE);
}

void PackageFaultViewPage::OnSwitch(KVW::CheckBox* box)
{
    ShowCheck(*box, !box->State());
    scene_.showNetworks = drawnFaults_.State();
    scene_.showSurfaces = surfaces_.State();
    scene_.showVolumes = volumes_.State();
    scene_.showPoints = points_.State();
    scene_.Repaint();
}

// ---------------------------------------------------------------------------
// PackageFaultWorkspace

PackageFaultWorkspace::PackageFaultWorkspace(PackageFaultEngine engine)
    : WorkspaceWindow({&page0_, &viewPage_}, std::make_unique<PackageFaultCommandPanel>(), u"calculate note"),
      engine_(engine), grid_(u"Параметры сетки с 3D разломами", {&networks_}, {&networks_}), networks_(grid_),
      source_{grid_, networks_, box_}, template_(u"Параметры поверхностей", nullptr), structure_(source_, template_),
      page0_(0, 0, 0, 0, 10, {&grid_, &template_, &structure_}), viewPage_(source_, structure_.Root())
{
    networks_.CreateButton().SetClickHandler(KVS::Closure::CreateMember(this, &PackageFaultWorkspace::OnCreate));
    template_.SetDataFitProvider([this] { return AutoPointSpacing(); });
    grid_.Listeners().Add(KVS::Closure::CreateMember(&networks_, &SurfaceFaults::FaultNetworksPage::OnGridChanged));
    grid_.Listeners().Add(KVS::Closure::CreateMember(this, &PackageFaultWorkspace::OnGridChanged));
    box_ = SceneBoxOf(*grid_.MetricRef());
}

PackageFaultWorkspace::~PackageFaultWorkspace() = default;

bool PackageFaultWorkspace::InitWorkspace(KVW::Window*)
{
    viewPage_.InitSwitches();
    return true;
}

void PackageFaultWorkspace::OnGridChanged(const KVG::TsroGridMetricHolder* metric)
{
    if (metric && *metric) {
        box_ = SceneBoxOf(**metric);
        Scene().Repaint();
    }
}

float PackageFaultWorkspace::AutoPointSpacing()
{
    return PackagePointSpacing(source_, structure_.Root(), template_.Angle(), template_.Power());
}

void PackageFaultWorkspace::OnCalculate()
{
    SelectPage(1);
    // The definition is built here, before the dialog opens; what it
    // refuses is said and the workspace keeps what it had.
    std::unique_ptr<TSRO::TsroPackage> definition;
    try {
        const std::vector<KVG::FaultNetworkEntry>& networks = networks_.BuildNetworks();
        const TSRO::TsroSurfacePart base = WholeGridBase(grid_.MetricRef(), networks);
        definition = BuildPackageDefinition(base, structure_.Root(), ParamsOf(template_));
    } catch (const KVS::Exception& e) {
        Fracture::ShowToolFailure(GetHandle(), e.code);
        return;
    } catch (const TSRO::GRID::EInvalidSubrange&) {
        MessageBoxW(GetHandle(), u"Сетка не содержит ячеек.", kErrorCaption, MB_ICONERROR);
        return;
    }
    RunCalculation(
        this, CalcFailureReport::UnlessAborted,
        [&] { return std::make_unique<PackageFaultJob>(*definition, engine_); },
        [&](PackageFaultJob& done) {
            if (!done.Field())
                return false;
            TakeStratumResults(structure_.Root(), *done.Field());
            Meshes() = std::move(done.Meshes());
            Scene().Repaint();
            return true;
        });
}

void PackageFaultWorkspace::EditFaultNetwork()
{
    SelectPage(1);
    if (Scene().PickRunning())
        return;
    Scene().StartPointPick([this](const std::vector<Fracture::PickPolyline>& p) { OnFaultNetworkDrawn(p); });
}

void PackageFaultWorkspace::OnFaultNetworkDrawn(const std::vector<Fracture::PickPolyline>& polylines)
{
    SelectPage(0);
    try {
        SurfaceFaults::FaultNetworkRecord record{Fracture::kPickedFaultName, {}};
        for (const Fracture::PickPolyline& line : polylines) {
            if (line.size() < 2)
                continue;
            SurfaceFaults::FaultSurface surface;
            for (const Fracture::PickSegment& seg : line)
                surface.segments.push_back(KVG::FaultPointPair{{float(seg.bottomX), float(seg.bottomY), box_.z0},
                                                               {float(seg.topX), float(seg.topY), box_.z1}});
            record.surfaces.push_back(std::move(surface));
        }
        if (!record.surfaces.empty())
            networks_.AddNetwork(std::move(record));
    } catch (const KVS::Exception& e) {
        Fracture::ShowToolFailure(GetHandle(), e.code);
    }
}

} // namespace PackageFaults

bool PackageFaults::RunWorkspace(const WCHAR* title)
{
    PackageFaultWorkspace workspace;
    return workspace.RunModal(title, nullptr);
}
