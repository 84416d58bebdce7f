/*
 * Edits a tree of surfaces, strata and nested packages, runs the engine over it and draws the
 * result with OpenGL. Members of the tree are made and changed in modal dialogs, and the tree
 * takes what a dialog built only once it is accepted. A calculation first checks the panels'
 * values, then copies the shown surface parameters into the root package and builds the job input
 * from box, grid, faults and tree. The finished results are moved into the scene page, whose
 * repaint draws them by the flags of its check boxes.
 */
#include "workspaces_extra/box3d/BoxPanels.h"
#include "workspaces_extra/package3d/Package3DWorkspace.h"

#include <GL/gl.h>

#include <cmath>
#include <memory>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "jobs/CalcReport.h"
#include "platform/ui/Shell.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/package/PackageTreePanel.h"
#include "workspaces/pages/PageSupport.h"
#include "workspaces_extra/box3d/LinkCommandPanel.h"
#include "workspaces_extra/package3d/Package3DRun.h"

namespace Package3D {

using PackageModel::NestedPackage;
using PackageModel::PackageItem;
using PackageModel::PackagePath;
using PackageModel::PackageSurface;

namespace {

class Package3DCommandPanel final : public Box3D::LinkCommandPanel {
public:
    // The links stand in the order of the workspace's pages: box, package, scene. OnCalculate and
    // the two pick handlers address those pages by index 0, 1 and 2, so a reordering has to touch
    // all of them.
    Package3DCommandPanel()
        : LinkCommandPanel({{u"Параметры куба", KVW::Sized(60, 30, 2, true), true},
                            {u"Параметры пакета", KVW::Sized(60, 30, 2, true), true},
                            {u"Просмотр", KVW::Sized(60, 30, 2, true), false}},
                           Box3D::kCalculateLink, Box3D::kSaveLink, KVW::Sized(100, 30, 2, true))
    {
    }
};

// ---------------------------------------------------------------------------
// Drawing

void Normal(const float* a, const float* b, const float* c, bool flip)
{
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The cross product of the edges a-b and a-c, so it points to the side from which a, b, c run
    // counter-clockwise. With a = (0,0,0), b = (1,0,0), c = (0,1,0) it is (0,0,1).
    float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Corners that coincide or lie on one line give length 0. No normal is sent then, and OpenGL
    // goes on using the last one set. The negated test also stops on a NaN length.
    if (!(len > 0.0f))
        return;
    const float s = (flip ? -1.0f : 1.0f) / len;
    glNormal3f(n[0] * s, n[1] * s, n[2] * s);
}

// A quad lit from both sides: the corners in order with the front colour,
// then in reverse with the back colour.
void TwoSidedQuad(const float* const p[4], const float front[3], const float back[3])
{
    // Only the first three corners decide the normal, so a quad that is not flat is still lit as
    // one plane. The caller must have opened glBegin(GL_QUADS), and each call adds eight vertices.
    glColor3fv(front);
    Normal(p[0], p[1], p[2], false);
    for (int k = 0; k < 4; ++k)
        glVertex3fv(p[k]);
    glColor3fv(back);
    Normal(p[0], p[1], p[2], true);
    // Runs k = 3, 2, 1, 0. The reversed winding makes this copy face the other way, and its normal
    // is the front one negated to match.
    for (int k = 4; k-- > 0;)
        glVertex3fv(p[k]);
}

// The callers read three floats from the returned address, so both vertex types must keep y and z
// directly after x.
const float* Xyz(const InProcess::MeshVertex& v) { return &v.x; }
const float* Xyz(const InProcess::MeshPointA& v) { return &v.x; }

// The corners of face f of a hexahedron (lower level, left, bottom, top,
// right, upper level), from its corner order: level k (0,0), (1,0), (1,1),
// (0,1), then level k + 1 (1,0), (0,0), (0,1), (1,1), (p, q) the row and
// column offsets.
constexpr int kFaceCorners[6][4] = {
    {0, 1, 2, 3}, // lower level
    {0, 3, 6, 5}, // left: q = 0
    {0, 5, 4, 1}, // bottom: p = 0
    {1, 4, 7, 2}, // top: p = 1
    {3, 2, 7, 6}, // right: q = 1
    {5, 6, 7, 4}, // upper level
};

// Sends all six faces of the cell, each from both sides, between the caller's glBegin and glEnd.
// It depends on face culling: without it the two copies of a face would lie in the same place and
// compete for the same pixels.
void PlainCell(const InProcess::LayerHex& h)
{
    static const float back[3] = {0.3f, 0.3f, 1.0f};
    static const float bottom[3] = {0.2f, 0.2f, 0.7f}, top[3] = {0.7f, 0.7f, 0.2f};
    static const float cut[3] = {1.0f, 0.1f, 0.1f}, side[3] = {0.3f, 0.3f, 0.3f};
    for (int f = 0; f < 6; ++f) {
        const float* p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = Xyz(h.corners[kFaceCorners[f][k]]);
        // Faces 0 and 5, the lower and upper level, keep their own colours whatever their flags
        // say. Only the four side faces look at h.faces: face 2 with its flag set is drawn red,
        // without it grey.
        const float* colour = f == 0 ? bottom : f == 5 ? top : h.faces[f] ? cut : side;
        TwoSidedQuad(p, colour, back);
    }
}

// Sends the face once, in one winding, so it can be seen from behind only while culling is off.
void ShadedFace(const InProcess::LayerHexA& h, int f)
{
    const float* p[4];
    for (int k = 0; k < 4; ++k)
        p[k] = Xyz(h.corners[kFaceCorners[f][k]]);
    Normal(p[0], p[1], p[2], false);
    for (int k = 0; k < 4; ++k) {
        // The colour is set per corner and runs from green at value 0 to red at 1: a corner of
        // value 0.25 gets (0.25, 0.75, 0).
        const float v = h.corners[kFaceCorners[f][k]].value;
        glColor3f(v, 1.0f - v, 0.0f);
        glVertex3fv(p[k]);
    }
}

void DataBlock(const HexBlock<InProcess::LayerHexA>& b)
{
    for (int32_t k = 0; k < b.L; ++k)
        for (int32_t r = 0; r < b.R; ++r)
            for (int32_t c = 0; c < b.C; ++c) {
                const InProcess::LayerHexA& h = b.At(k, r, c);
                // The entries follow the face order of kFaceCorners, and a change to one must be
                // made in the other. In a block of 3 x 3 x 3 the cell (0, 0, 0) has faces 0, 1 and
                // 2 outside and the middle cell has none. With a single level, faces 0 and 5 are
                // both outside.
                const bool outer[6] = {k == 0, c == 0, r == 0, r == b.R - 1, c == b.C - 1, k == b.L - 1};
                // A face between two cells is hidden by them and is left out unless its flag is
                // set, which spares most of the quads of a large block.
                for (int f = 0; f < 6; ++f)
                    if (outer[f] || h.faces[f])
                        ShadedFace(h, f);
            }
}

} // namespace

Package3DScene::Package3DScene(const std::vector<InclinedFault>& faults, const CubeDomain& domain,
                               const Box3D::GridDomain& grid, const Package3DResults& results)
    : SceneWindow(faults, domain, results.space), grid_(grid), package_(results)
{
}

void Package3DScene::Render(int width, int height)
{
    // The base draws first, and the package is added on top of its picture. During a pick, or
    // while the box has a problem, only the base's part is shown.
    SceneWindow::Render(width, height);
    if (PickRunning() || Box3D::BoxProblem(Domain()))
        return;
    DrawGridOutline(grid_);
    // A two-sided face is drawn twice, once each way round; culling shows
    // each side in its own colour.
    glEnable(GL_CULL_FACE);
    // Plain cells carry two copies of each face and need culling, while data cells carry one and
    // need it off. OpenGL does not allow glEnable or glDisable between glBegin and glEnd, so the
    // two kinds go in separate batches, and culling is turned on again for the surfaces.
    if (showVolume) {
        glBegin(GL_QUADS);
        for (const HexBlock<InProcess::LayerHex>& b : package_.plainStrata)
            for (const InProcess::LayerHex& h : b.cells)
                PlainCell(h);
        glEnd();
        glDisable(GL_CULL_FACE);
        glBegin(GL_QUADS);
        for (const HexBlock<InProcess::LayerHexA>& b : package_.dataStrata)
            DataBlock(b);
        glEnd();
        glEnable(GL_CULL_FACE);
    }
    // The surfaces have two forms. Together with the volume they are drawn from the mesh quads,
    // flat-lit by TwoSidedQuad. Alone they are drawn from the display triangles, which bring a
    // normal for each vertex.
    if (showSurface) {
        if (showVolume) {
            static const float front[3] = {0.7f, 0.5f, 0.1f}, back[3] = {0.5f, 0.5f, 0.5f};
            glBegin(GL_QUADS);
            for (const auto& lines : package_.surfaceLines)
                for (const InProcess::MeshQuad& q : lines) {
                    const float* p[4] = {Xyz(q.v[0]), Xyz(q.v[1]), Xyz(q.v[2]), Xyz(q.v[3])};
                    TwoSidedQuad(p, front, back);
                }
            glEnd();
        } else {
            glBegin(GL_TRIANGLES);
            for (const auto& mesh : package_.surfaces)
                for (const InProcess::DisplayTriangle& t : mesh) {
                    glColor3f(0.7f, 0.3f, 0.1f);
                    for (const InProcess::DisplayVertex& v : t.v) {
                        glNormal3f(v.nx, v.ny, v.nz);
                        glVertex3f(v.x, v.y, v.z);
                    }
                    glColor3f(0.5f, 0.5f, 0.5f);
                    // The back side repeats the triangle as vertices 2, 1, 0 with negated normals,
                    // the same pairing of winding and normal as in TwoSidedQuad.
                    for (int k = 3; k-- > 0;) {
                        const InProcess::DisplayVertex& v = t.v[k];
                        glNormal3f(-v.nx, -v.ny, -v.nz);
                        glVertex3f(v.x, v.y, v.z);
                    }
                }
            glEnd();
        }
    }
    glDisable(GL_CULL_FACE);
    if (showSurfaceGrid) {
        // With lighting on, the line colours would be shaded by whatever normal was set last. It
        // is turned back on after the lines, because the faces of the next frame rely on it.
        glDisable(GL_LIGHTING);
        glBegin(GL_LINES);
        for (const auto& lines : package_.surfaceLines)
            for (const InProcess::MeshQuad& q : lines)
                for (int k = 0; k < 4; ++k) {
                    // Flag k belongs to the edge from corner k to the next one, and edge 3 closes
                    // the quad from corner 3 to corner 0. Split edges are red, the others grey.
                    if (q.split[k])
                        glColor3f(1.0f, 0.1f, 0.1f);
                    else
                        glColor3f(0.3f, 0.3f, 0.3f);
                    glVertex3fv(Xyz(q.v[k]));
                    glVertex3fv(Xyz(q.v[(k + 1) % 4]));
                }
        glEnd();
        glEnable(GL_LIGHTING);
    }
    glEnable(GL_CULL_FACE);
}

// ---------------------------------------------------------------------------
// The stratum dialog

WorkingZLevelLayer::WorkingZLevelLayer(const ZLevelLayer& layer) : name(layer.name.c_str())
{
    // One allocation, made or refused whole: nothing is left to free when it fails.
    KVS::AssignCopy(points, static_cast<int32_t>(layer.points.size()), layer.points.data());
}

// The copy made by the constructor is owned here and has to be released by hand, since the array
// does not do it itself.
WorkingZLevelLayer::~WorkingZLevelLayer() { KVS::DynArrayFree(points); }

// The table is a base class and needs the name and points when it is constructed. Members of the
// dialog would come into being only after its bases, so the working copy is a base too, and it
// must stay declared ahead of the table.
ZLevelLayerDialog::ZLevelLayerDialog(const ZLevelLayer& layer, const CubeDomain& box)
    : WorkingZLevelLayer(layer),
      Editors::ZLevelValuesTable(name, RandomPoints::Box3{box.x0, box.y0, box.z0, box.x1, box.y1, box.z1}, points)
{
}

// Copies the edited points out and leaves the dialog's own array to its destructor. A null name
// text becomes an empty name before it is checked.
ZLevelLayer ZLevelLayerDialog::TakeLayer()
{
    ZLevelLayer layer;
    layer.name = PackageModel::CheckedName(name.Text() ? name.Text() : u"");
    layer.points.assign(points.begin(), points.end());
    return layer;
}

namespace {

constexpr WCHAR kZLevelTitle[] = u"Загрузить слой значений в точках";

} // namespace

DataCubeGroup::DataCubeGroup(const WCHAR* caption, const CubeDomain& box)
    : DataCubeGroup(caption, box, kDefaultDepthCells, nullptr)
{
}

DataCubeGroup DataCubeGroup::DataCubeGroupFromStratum(const WCHAR* caption, const CubeDomain& box,
                                                      const PackageStratum& stratum)
{
    // The group is returned as a temporary and so is built directly in its final place. That
    // matters because its handlers hold this and its layout holds the addresses of its child
    // controls; a copy or move would leave them pointing at the old object.
    return DataCubeGroup(caption, box, stratum.depthCells, &stratum.levels);
}

DataCubeGroup::DataCubeGroup(const WCHAR* caption, const CubeDomain& box, int32_t depthCells,
                             const ZLevelLayerArray* layers)
    // The frame alone is disabled, so that its caption is drawn greyed.
    : KVW::GroupBox(caption, 2, 2, 2, 2, 6,
                    {&depth_.Edit(), &depth_.Spin(), &depth_.Caption(), KVW::RowBreak(), &inner_}, true),
      box_(box),
      depth_(u"ячеек по глубине", KVW::Sized(40, 12, 2), KVW::ControlGeometry{80, 12, 2, 30, 2, 2, false, false}, 1,
             kMaxDepthCells, depthCells, nullptr),
      add_(u"Добавить", KVW::Sized(60, 12, 2)), delete_(u"Удалить", KVW::Sized(60, 12, 2)), spacer_(false, true),
      list_(KVW::Sized(0, 24, 2, true, true), KVS::Closure::CreateMember(this, &DataCubeGroup::Rows),
            KVS::Closure::CreateMember(this, &DataCubeGroup::RowText), true),
      inner_(2, 2, 2, 2, 9, {&add_, &delete_, &spacer_, KVW::RowBreak(), &list_})
{
    // A null pointer means a new cube, which starts without layers. Assign copies, so edits made
    // in the group do not reach the stratum it was opened on.
    if (layers)
        layers_.Assign(layers->data(), layers->Count());
    // A failing handler is shown over the dialog, which keeps its layers.
    add_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](DataCubeGroup* g, KVW::Window*) {
        Editors::Guarded(g->GetHandle(), [&] { g->AddLayer(g->add_.FindOwner()); });
    }));
    delete_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](DataCubeGroup* g, KVW::Window*) {
        Editors::Guarded(g->GetHandle(), [&] { g->DeleteSelected(); });
    }));
    list_.SetActivateHandler(
        KVS::Closure::CreateFunction(this, +[](DataCubeGroup* g, KVW::ListView* list, int32_t row) {
            Editors::Guarded(g->GetHandle(), [&] { g->EditLayer(row, list->FindOwner()); });
        }));
}

void DataCubeGroup::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    // The buffer is made an empty string first, so a row outside the layers yields no text instead
    // of the buffer's earlier contents.
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < Rows())
        Package::CopyRowText(layers_[size_t(row)].name, buffer, capacity);
}

bool DataCubeGroup::RunTable(ZLevelLayer& layer, KVW::Window* owner)
{
    ZLevelLayerDialog dialog(layer, box_);
    if (!dialog.RunModal(kZLevelTitle, owner))
        return false;
    // The caller's layer is written only after the table was accepted and its values were taken. A
    // cancelled or failing edit leaves it as it was.
    layer = dialog.TakeLayer();
    return true;
}

void DataCubeGroup::AddLayer(KVW::Window* owner)
{
    ZLevelLayer layer{u"Point LeveL", {}};
    if (!RunTable(layer, owner))
        return;
    // The layer is stored before the list hears of it, because the list gets its row count and
    // texts from layers_ through the closures. Append leaves the local layer empty.
    layers_.Append(layer);
    if (list_.GetHandle())
        list_.AppendLastRow();
}

void DataCubeGroup::EditLayer(int32_t row, KVW::Window* owner)
{
    if (row < 0 || row >= Rows())
        return;
    // The table edits a copy, and Replace swaps it in only when accepted. The row is checked above
    // because it comes from the list: with two layers, row 2 is ignored.
    ZLevelLayer copy = layers_[size_t(row)];
    if (!RunTable(copy, owner))
        return;
    layers_.Replace(row, copy);
    list_.InvalidateItem(row);
}

void DataCubeGroup::DeleteSelected()
{
    // Row by row, so that the rows kept keep their selection.
    Pages::DeleteSelectedRows(list_, Rows(), [this](int32_t row) {
        // RemoveAt closes the gap, so the index of each later layer drops by one as soon as a row
        // is removed.
        layers_.RemoveAt(row);
        return true;
    });
}

StratumCellsGroup::StratumCellsGroup(const std::u16string& name, int32_t horizontal, int32_t vertical)
    : KVW::GroupBox(u"Параметры прослойки", 2, 2, 2, 2, 6,
                    {&horizontal_, &horizontal_.Caption(), &vertical_, &vertical_.Caption(), KVW::RowBreak(),
                     &depth_.Edit(), &depth_.Spin(), &depth_.Caption(), &divisor_.Edit(), &divisor_.Spin(),
                     &divisor_.Caption(), KVW::RowBreak(), &name_}),
      horizontalCells_(horizontal), verticalCells_(vertical),
      horizontal_(KVW::EditForm::Int, u"ячеек по горизонтали", KVW::Sized(40, 12, 2),
                  KVW::ControlGeometry{80, 12, 2, 2, 2, 2, false, false}, ES_READONLY),
      vertical_(KVW::EditForm::Int, u"ячеек по вертикали", KVW::ControlGeometry{40, 12, 30, 2, 2, 2, false, false},
                KVW::ControlGeometry{80, 12, 2, 2, 2, 2, false, false}, ES_READONLY),
      depth_(u"ячеек по глубине", KVW::Sized(40, 12, 2), KVW::ControlGeometry{80, 12, 2, 2, 2, 2, false, false}, 1,
             kMaxStratumDepthCells, 12, nullptr),
      divisor_(u"делитель сетки", KVW::ControlGeometry{40, 12, 30, 2, 2, 2, false, false},
               KVW::ControlGeometry{80, 12, 2, 2, 2, 2, false, false}, 1, kMaxGridDivisor, 2, nullptr),
      name_(KVW::Sized(120, 12, 2, true))
{
    // Cuts a long name to kNameLimit - 1 characters; a shorter one is taken whole.
    name_.SetName(name.substr(0, PackageModel::kNameLimit - 1).c_str());
}

void StratumCellsGroup::OnInit(KVW::Dialog* dialog)
{
    KVW::GroupBox::OnInit(dialog);
    // The two read-only counts wait in members from construction until the controls are
    // initialised here.
    horizontal_.SetInt(horizontalCells_);
    vertical_.SetInt(verticalCells_);
}

namespace {

// EditMember opens the stratum dialog on this empty record when the member holds no
// PackageStratum.
const PackageStratum kNoStratum{};

} // namespace

StratumPreviewPage::StratumPreviewPage(const StratumContext& context)
    : TableLayout(2, 2, 2, 2, 9, {&spacer_, KVW::RowBreak(), &scene_}), spacer_(false, true),
      scene_(context.faults, context.domain, context.grid, nothing_)
{
}

StratumCubeDialog::StratumCubeDialog(const StratumContext& context, const std::u16string& name)
    : StratumCubeDialog(context, name, nullptr)
{
}

StratumCubeDialog::StratumCubeDialog(const StratumContext& context, const PackageStratum& stratum)
    : StratumCubeDialog(context, stratum.name, &stratum)
{
}

// Both public constructors end here, with a null stratum for a new one. The cell counts shown are
// those of the refined display grid: a grid of 10 columns and 8 rows with multiplier 2 shows 20
// and 16.
StratumCubeDialog::StratumCubeDialog(const StratumContext& context, const std::u16string& name,
                                     const PackageStratum* from)
    : KVW::LayoutDialog(40, 40, 40, 40, 9, {&pages_, &bar_}),
      cells_(name, context.grid.multiplier * context.grid.columns, context.grid.multiplier * context.grid.rows),
      cube1_(from ? DataCubeGroup::DataCubeGroupFromStratum(u"Куб данных 1", context.domain, *from)
                  : DataCubeGroup(u"Куб данных 1", context.domain)),
      cube2_(u"Куб данных 2", context.domain), page_(2, 2, 2, 2, 9, {&cells_, &cube1_, &cube2_}), preview_(context),
      pages_(0, 0, 0, 0, {&page_, &preview_}), params_(true, u"Параметры", KVW::Sized(60, 24, 2, true), BS_PUSHLIKE),
      view_(false, u"Просмотр", KVW::Sized(60, 24, 2, true), BS_PUSHLIKE),
      // A stratum file has no format: nothing is saved.
      save_(u"Сохранить", KVW::Sized(80, 24, 2, true), false, true),
      bar_(2, 2, 2, 2, 6, {&params_, &view_, &save_, &cancel_, &accept_})
{
    params_.SetChangeHandler(KVS::Closure::CreateMember(this, &StratumCubeDialog::OnToggle));
    view_.SetChangeHandler(KVS::Closure::CreateMember(this, &StratumCubeDialog::OnToggle));
}

void StratumCubeDialog::OnToggle(KVW::CheckBox* box)
{
    const int32_t page = box == &view_ ? 1 : 0;
    // The toggle of the page shown stays checked.
    params_.SetState(page == 0);
    params_.SetCheck(page == 0);
    view_.SetState(page == 1);
    view_.SetCheck(page == 1);
    // The boxes have been set by now, so a click on the toggle of the page already shown only
    // restores its check mark and switches nothing.
    if (page == shown_)
        return;
    shown_ = page;
    pages_.SelectPage(page);
}

void StratumCubeDialog::OnOK()
{
    KVW::NumberEdit& depth = cube1_.DepthEdit();
    // Text that is no number and a number out of range are refused alike. Returning before the
    // base handler keeps the dialog from being accepted.
    if (depth.IsInvalid() || !cube1_.Depth().InRange()) {
        MessageBoxW(GetHandle(), u"Число ячеек по глубине должно быть от 1 до 100.", u"Ошибка!!!", MB_ICONERROR);
        return;
    }
    // BuildStratum is called after RunModal has returned and takes the count from this member, so
    // it gives a proper stratum only after an accepted dialog.
    depth_ = depth.IntValue();
    KVW::LayoutDialog::OnOK();
}

std::unique_ptr<PackageStratum> StratumCubeDialog::BuildStratum()
{
    auto s = std::make_unique<PackageStratum>();
    const WCHAR* name = cells_.NameField().Name();
    s->name = PackageModel::CheckedName(name ? name : u"");
    s->depthCells = depth_;
    // A stratum left without layers is turned into a plain one by BuildEngineMembers, and its
    // depth count is then not used.
    s->levels = cube1_.Layers();
    return s;
}

// ---------------------------------------------------------------------------
// The structure panel

namespace {

Package::StructureForm Package3DStructure()
{
    Package::StructureForm form;
    form.bottom = 12;
    form.placeBefore = u"Штырить перед";
    form.placeInside = u"Штырить внутрь";
    form.placeAfter = u"Штырить после";
    return form;
}

} // namespace

Package3DStructurePanel::Package3DStructurePanel(const StratumContext& context, TemplateStore* store)
    : Package::StructurePanel(ownRoot, Package3DStructure()), context_(context), store_(store)
{
}

PackageSurfaceDialogs::SurfaceBox Package3DStructurePanel::Box() const
{
    const CubeDomain& d = context_.domain;
    // The order differs from the box's own: the plan extent comes first and the depth range last.
    // A box from (0, 0, 0) to (10, 20, 5) becomes {0, 0, 10, 20, 0, 5}.
    return {d.x0, d.y0, d.x1, d.y1, d.z0, d.z1};
}

std::optional<PackageItem> Package3DStructurePanel::NewSurface(const PackagePath& path, KVW::Window* owner)
{
    const PackageSurfaceDialogs::SurfaceBox box = Box();
    PackageSurfaceDialogs::Package3DSurfaceDialog dialog(box, path, u"new surface");
    // An empty optional stands for a cancelled dialog, here and in the two methods below.
    if (!dialog.RunModal(u"Layer make dialog", owner))
        return std::nullopt;
    return PackageItem::Of(dialog.BuildSurface());
}

std::optional<PackageItem> Package3DStructurePanel::NewStratum(const PackagePath&, KVW::Window* owner)
{
    StratumCubeDialog dialog(context_, u"new stratum");
    if (!dialog.RunModal(u"Stratum make dialog", owner))
        return std::nullopt;
    return PackageItem::Of(dialog.BuildStratum());
}

std::optional<PackageItem> Package3DStructurePanel::NewNestedPackage(const PackagePath&, KVW::Window* owner)
{
    Package::NestedPackageDialog dialog(u"new package", Package::SurfaceParams{}, store_, u"Параметры поверхностей");
    if (!dialog.RunModal(u"Package make dialog", owner))
        return std::nullopt;
    NestedPackage fresh;
    fresh.name = dialog.Name();
    Package::SetParams(fresh, dialog.Params());
    return PackageItem::Of(std::move(fresh));
}

// Returns true only when the member was changed. A surface or stratum is replaced as a whole,
// whereas a nested package is altered in place, so its own members stay.
bool Package3DStructurePanel::EditMember(const PackagePath& path, PackageItem& member, KVW::Window* owner)
{
    if (PackageSurface* s = member.Surface()) {
        const PackageSurfaceDialogs::SurfaceBox box = Box();
        PackageSurfaceDialogs::Package3DSurfaceDialog dialog(box, path, *s);
        if (!dialog.RunModal(u"Layer make dialog", owner))
            return false;
        // The new surface is complete before the assignment destroys the old one, so a failure
        // while building keeps the old. Afterwards s points to a destroyed object and must not be
        // used.
        member.surface = std::make_unique<PackageSurface>(dialog.BuildSurface());
        return true;
    }
    if (member.kind == PackageModel::kStratumMember) {
        // The cast gives null both for a missing record and for one of another type.
        const auto* old = dynamic_cast<const PackageStratum*>(member.stratum.get());
        StratumCubeDialog dialog(context_, old ? *old : kNoStratum);
        if (!dialog.RunModal(u"Stratum make dialog", owner))
            return false;
        member.stratum = dialog.BuildStratum();
        return true;
    }
    if (NestedPackage* n = member.Nested()) {
        Package::NestedPackageDialog dialog(n->name, Package::ParamsOf(*n), store_, u"Параметры поверхностей");
        if (!dialog.RunModal(u"Package make dialog", owner))
            return false;
        // The name is fetched before the package is touched, so a failure there leaves it
        // unchanged.
        std::u16string name = dialog.Name();
        Package::SetParams(*n, dialog.Params());
        n->name = std::move(name);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The scene page

Package3DScenePage::Package3DScenePage(const std::vector<InclinedFault>& faults, const CubeDomain& domain,
                                       const Box3D::GridDomain& grid)
    : TableLayout(2, 2, 2, 2, 9,
                  {&sourceFaults_, &volumeGrid_, &volume_, &surfaceGrid_, &surface_, &gap_, KVW::RowBreak(), &scene_}),
      // 80 units: the captions are longer than the 60 they were laid out for.
      sourceFaults_(false, u"Исходные разломы", KVW::Sized(80, 24, 2)),
      volumeGrid_(true, u"Сетка объема", KVW::Sized(80, 24, 2)),
      volume_(false, u"Объем", KVW::Sized(80, 24, 2)),
      surfaceGrid_(true, u"Сетка поверхности", KVW::Sized(80, 24, 2)),
      surface_(false, u"Поверхность", KVW::Sized(80, 24, 2)),
      boxes_{&sourceFaults_, &volumeGrid_, &volume_, &surfaceGrid_, &surface_}, scene_(faults, domain, grid, results_)
{
    // The boxes' starting states are not passed to the scene here, so the scene's own defaults
    // have to agree with them: both grids on, the other three off.
    for (KVW::CheckBox* box : boxes_)
        box->SetChangeHandler(KVS::Closure::CreateMember(this, &Package3DScenePage::OnBox));
}

void Package3DScenePage::OnBox(KVW::CheckBox* box)
{
    // The handler flips the state itself, then brings the check mark in line with it. All five
    // flags are copied each time, so one handler serves every box.
    box->SetState(!box->State());
    box->SetCheck(box->State());
    scene_.showSourceFaults = sourceFaults_.State();
    scene_.showVolumeGrid = volumeGrid_.State();
    scene_.showVolume = volume_.State();
    scene_.showSurfaceGrid = surfaceGrid_.State();
    scene_.showSurface = surface_.State();
    scene_.Repaint();
}

// ---------------------------------------------------------------------------
// The workspace

Package3DWorkspace::Package3DWorkspace(TemplateStore& store, Package3DEngine engine)
    : WorkspaceWindow({&page0_, &page1_, &scenePage_}, std::make_unique<Package3DCommandPanel>(), u"calculate note"),
      engine_(engine), store_(store), transform_(0.01f), surface_(u"Параметры поверхностей", &store, nullptr),
      structure_(StratumContext{faults_.Faults(), cube_.Domain(), grid_.Domain()}, &store),
      page0_(0, 0, 0, 0, 10, {&cube_.Group(), &transform_.Group(), &faults_.Group()}),
      page1_(0, 0, 0, 0, 10, {&grid_.Group(), &surface_, &structure_}),
      scenePage_(faults_.Faults(), cube_.Domain(), grid_.Domain())
{
    faults_.CreateButton().SetClickHandler(KVS::Closure::CreateMember(this, &Package3DWorkspace::OnCreateFault));
    grid_.FrameButton().SetClickHandler(KVS::Closure::CreateMember(this, &Package3DWorkspace::OnSetGridFrame));
}

Package3DWorkspace::~Package3DWorkspace() = default;

bool Package3DWorkspace::InitWorkspace(KVW::Window*)
{
    cube_.ShowAll();
    transform_.ShowAll();
    grid_.ShowAll();
    return true;
}

void Package3DWorkspace::OnCalculate()
{
    // The scene page comes up before the checks, so a refused calculation also ends on it.
    SelectPage(2);
    KVW::NumberEdit& weight = transform_.WeightEdit();
    Package3DSettings settings;
    settings.multiplier = grid_.Domain().multiplier;
    // What the fit cannot take is refused here, before a task is built.
    Box3D::GridGeneration generation;
    // The pointers follow the order of the fields on the generation page, which is not the order
    // of the members in Package3DSettings. A swap here would silently send a weight to the wrong
    // place.
    float* weights[4] = {&generation.lineCurvature, &generation.maxResidual, &generation.curveInertia,
                         &generation.gridInertia};
    const char16_t* problem = nullptr;
    for (int i = 0; i < 4; ++i)
        if (grid_.Generation(i).IsInvalid())
            problem = u"Веса генерации сетки должны быть неотрицательными числами.";
        else
            *weights[i] = grid_.Generation(i).FloatValue();
    // Each later check runs only while no problem was found, so the user sees a single message,
    // the one from the earliest failing group.
    if (!problem)
        problem = InputProblem(cube_.Domain(), structure_.Root(), settings);
    if (!problem)
        problem = Box3D::GridProblem(grid_.Domain(), generation);
    // Written as a negated comparison so that NaN is refused along with negative numbers; 0 is
    // accepted.
    if (!problem && (weight.IsInvalid() || !(weight.FloatValue() >= 0.0f)))
        problem = u"Вес трансформации должен быть неотрицательным числом.";
    if (problem) {
        MessageBoxW(GetHandle(), problem, u"Ошибка!!!", MB_ICONERROR);
        return;
    }
    settings.transformWeight = weight.FloatValue();
    settings.fixBorders = transform_.FixBordersBox().State() ? 1 : 0;
    settings.gridInertia = generation.gridInertia;
    settings.curveInertia = generation.curveInertia;
    settings.lineCurvature = generation.lineCurvature;
    settings.misfit = generation.maxResidual;
    // The root level is what "Параметры поверхностей" shows.
    PackageModel::NestedPackage& root = structure_.Root();
    // These values must be in the root before the job starts, because the input is built from this
    // same root.
    root.templateName = surface_.TemplateName().Text();
    root.templateWeight = surface_.Weight();
    root.anisotropyAngle = surface_.Angle();
    root.anisotropyCoefficient = surface_.Power();
    // The lambda that builds the input refers to the locals settings and root, so it has to run
    // before OnCalculate returns.
    RunEngineJob<Package3DResults>(
        this, CalcFailureReport::UnlessAborted,
        [&] { return BuildPackage3DJobInput(cube_.Domain(), grid_.Domain(), faults_.Faults(), root, settings, &store_); },
        engine_,
        [&](Package3DJob& done) {
            scenePage_.Results() = std::move(done.Results());
            // A moved-from result is valid but its contents are unspecified, so the job's copy is
            // reset to a truly empty one. Until this handler runs, the scene page keeps the
            // previous results.
            done.Results() = Package3DResults{};
            Scene().Repaint();
            return true;
        });
}

void Package3DWorkspace::OnSetGridFrame(KVW::Dialog*)
{
    // The pick takes place on page 2, the scene; 1 is the page that holds the grid panel, as 0 is
    // the one with the faults in OnCreateFault.
    Box3D::PickGridFrameInto(*this, Scene(), 2, grid_, 1);
}

void Package3DWorkspace::OnCreateFault(KVW::Dialog*)
{
    Box3D::PickFaultInto(*this, Scene(), 2, faults_, 0);
}

} // namespace Package3D

bool Package3D::RunWorkspace(TemplateStore& store, const WCHAR* title)
{
    Package3DWorkspace workspace(store);
    return workspace.RunModal(title, nullptr);
}
