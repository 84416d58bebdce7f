/*
 * Lets the user build and edit a package of surfaces, strata and nested packages over a faulted
 * grid. PackageStructureEditor opens a modal dialog for a member and turns it into a record, or
 * writes back to the existing one, after the dialog is accepted; a surface must also pass the
 * checks of TakeRecord. The surface and stratum dialogs pair a parameter page with a scene page,
 * and the scene reads data the dialog owns through pointers. In the surface dialog a change of
 * layers is sent from the data page to the scene, and a pinch-out area is drawn on the scene page
 * before its target is chosen.
 */
#include "workspaces_extra/packagefaults/PackageFaultEditors.h"

#include <GL/gl.h>

#include <cmath>

#include "base/Exceptions.h"
#include "platform/ui/Shell.h"
#include "platform/ui/User.h"
#include "ui/Pickers.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/pages/PageSupport.h"
#include "workspaces_extra/faultpanels/ZValueLayerDialog.h"

namespace PackageFaults {

namespace {

// The two pages of a dialog behind their push-like toggles: the clicked
// toggle shows its page, one already checked changes nothing. True when the
// page changed (the dialog then lays itself out again).
bool SelectPageOfToggle(KVW::CheckBox& on, KVW::CheckBox& off, KVW::PageLayout& pages, int32_t page, int32_t& current)
{
    // The two toggles act as a pair, so a click on the one already down must not release it and
    // leave neither checked. Returning false also spares the caller a needless layout.
    if (on.State())
        return false;
    ShowCheck(on, true);
    ShowCheck(off, false);
    pages.SelectPage(page);
    current = page;
    return true;
}

// Names are cut to this length when they are put into an edit, and the edit is limited to it for
// typing. A longer stored name therefore appears shortened.
constexpr int kNameEditLimit = 127;
constexpr WCHAR kErrorCaption[] = u"Ошибка!!!";

// A number typed into an edit, or NaN when its text is not one.
float ValueOf(const KVW::NumberEdit& edit)
{
    // NaN carries the bad text on to TakeRecord, whose range checks refuse it, so no separate
    // error path is needed here.
    return edit.IsInvalid() ? NAN : edit.FloatValue();
}

// Copies the characters one by one, which works because the digits and the minus sign have the
// same codes in UTF-16 as in ASCII.
std::u16string Digits(long long v)
{
    std::u16string s;
    for (char c : std::to_string(v))
        s += char16_t(c);
    return s;
}

} // namespace

// ---------------------------------------------------------------------------
// Sources

std::vector<KVG::FaultNetworkEntry> BuiltNetworks(FaultScenes::FaultNetworkEditor& networks)
{
    // BuildNetworks returns a reference to an array it keeps, so the entries are copied into a
    // vector that belongs to the caller.
    const KVS::Array<KVG::FaultNetworkEntry>& built = networks.BuildNetworks();
    std::vector<KVG::FaultNetworkEntry> out;
    // A negative count would turn into a huge size when cast, so it is taken as zero here. The
    // loop below does not run for it either.
    out.reserve(size_t(built.count > 0 ? built.count : 0));
    for (int32_t k = 0; k < built.count; ++k)
        out.push_back(built.items[k]);
    return out;
}

// The values are given by position, so their order must stay that of PackageParams: template name,
// balance, angle, power. SetParams later stores the balance as the template weight and the power
// as the anisotropy coefficient.
PackageParams ParamsOf(const FaultPanels::SurfaceTemplatePanel& panel)
{
    return PackageParams{panel.TemplateName(), panel.Balance(), panel.Angle(), panel.Power()};
}

namespace {

// Changes the type of the triangles only: the three numbers of a vertex become x, y and z, and the
// order of vertices and triangles is kept.
std::vector<FaultScenes::SceneTriangle> SceneTrianglesOf(const std::vector<WorldTriangle>& triangles)
{
    std::vector<FaultScenes::SceneTriangle> out;
    out.reserve(triangles.size());
    for (const WorldTriangle& t : triangles) {
        FaultScenes::SceneTriangle s;
        for (int k = 0; k < 3; ++k)
            s.p[k] = KVG::WorldPoint3F{t.v[k][0], t.v[k][1], t.v[k][2]};
        out.push_back(s);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// FaultStratumDialog

FaultStratumDialog::FaultStratumDialog(const std::u16string& name, const GridSource& grid)
    : FaultStratumDialog(name, grid, {}, false)
{
}

// Edits an existing stratum. If its volume has been computed the triangles are made here for the
// scene; otherwise the list is empty and the save button will be disabled.
FaultStratumDialog::FaultStratumDialog(const GridSource& grid, const FaultStratum& record)
    : FaultStratumDialog(record.name, grid,
                         record.computed ? SceneTrianglesOf(StratumTriangles(*record.computed))
                                         : std::vector<FaultScenes::SceneTriangle>{},
                         record.computed != nullptr)
{
    // The save handler is attached in this constructor alone. A dialog for a new stratum has
    // nothing computed, and OnInitDialog disables its button.
    save_.SetClickHandler(KVS::Closure::CreateMember(this, &FaultStratumDialog::OnSaveClick));
}

// The base and the page layouts receive addresses of members that are not constructed yet, so they
// may store these pointers but must not use them during construction. The other two constructors
// both end up here.
FaultStratumDialog::FaultStratumDialog(const std::u16string& name, const GridSource& grid,
                                       std::vector<FaultScenes::SceneTriangle> triangles, bool hasStratum)
    : KVW::LayoutDialog(40, 40, 40, 40, 9, {&pages_, KVW::RowBreak(), &bar_}), triangles_(std::move(triangles)),
      hasStratum_(hasStratum), name_(KVW::Sized(120, 12, 2)),
      paramsGroup_(u"Параметры прослойки", 2, 2, 10, 2, 6, {&name_}), page0_(0, 0, 0, 0, 10, {&paramsGroup_}),
      sourceFaults_(false, u"Исходные разломы", KVW::CheckBoxPreset::Toggle60x24),
      drawnFaults_(true, u"Оцифрованные разломы", KVW::CheckBoxPreset::Toggle60x24),
      stratumSwitch_(true, u"Прослойка", KVW::CheckBoxPreset::Toggle60x12),
      pointsSwitch_(true, u"Точки", KVW::CheckBoxPreset::Toggle60x12),
      scene_(grid.scene, grid.networks.Networks(), -240, -180),
      page1_(2, 2, 2, 2, 9,
             {&sourceFaults_, &drawnFaults_, &stratumSwitch_, &pointsSwitch_, &viewGap_, KVW::RowBreak(), &scene_}),
      pages_(0, 0, 0, 0, {&page0_, &page1_}),
      paramsToggle_(true, u"Параметры", KVW::CheckBoxPreset::Toggle60x24),
      viewToggle_(false, u"Просмотр", KVW::CheckBoxPreset::Toggle60x24), save_(u"Сохранить", KVW::Sized(80, 24, 2)),
      bar_(2, 2, 2, 2, 9, {&paramsToggle_, &viewToggle_, &save_, &cancel_, &accept_})
{
    name_.SetName(name.substr(0, kNameEditLimit).c_str());
    paramsToggle_.SetChangeHandler(KVS::Closure::CreateMember(this, &FaultStratumDialog::OnParams));
    viewToggle_.SetChangeHandler(KVS::Closure::CreateMember(this, &FaultStratumDialog::OnView));
    // The four switches share one handler, which reads them all again, so it does not matter which
    // one was clicked.
    for (KVW::CheckBox* box : {&sourceFaults_, &drawnFaults_, &stratumSwitch_, &pointsSwitch_})
        box->SetChangeHandler(KVS::Closure::CreateMember(this, &FaultStratumDialog::OnSwitch));
    // The scene keeps a pointer to the dialog's own list, not a copy, so triangles_ has to stay in
    // place for as long as the scene may draw.
    scene_.interlayer = &triangles_;
}

bool FaultStratumDialog::OnInitDialog(KVW::Window* focus)
{
    const bool ok = KVW::LayoutDialog::OnInitDialog(focus);
    name_.SetLimit(kNameEditLimit);
    // EnableWindow acts on a window handle, so this comes after the base has set the dialog up.
    EnableWindow(save_.GetHandle(), hasStratum_ ? TRUE : FALSE);
    return ok;
}

std::u16string FaultStratumDialog::Name() const
{
    // The edit may give a null pointer for its text, and a string cannot be built from one, so
    // null is read as an empty name before the check.
    const WCHAR* text = name_.Name();
    return PackageModel::CheckedName(text ? text : u"");
}

void FaultStratumDialog::SelectParamsPage()
{
    if (SelectPageOfToggle(paramsToggle_, viewToggle_, pages_, 0, currentPage_))
        OnSize();
}

void FaultStratumDialog::SelectViewPage()
{
    if (SelectPageOfToggle(viewToggle_, paramsToggle_, pages_, 1, currentPage_))
        OnSize();
}

void FaultStratumDialog::OnSave()
{
    KVS::WideString path;
    // No stratum file format is defined, so nothing can be written; a user
    // who chose a name is told so rather than left to think it was saved.
    if (ShowSaveFileDialog(this, u"файл прослойки с 3D разломами", u"*.boundf3d", path))
        MessageBoxW(GetHandle(), kStratumNotSaved, u"Сохранить", MB_ICONINFORMATION);
}

void FaultStratumDialog::OnSwitch(KVW::CheckBox* box)
{
    // The box does not flip itself on a click, so the handler does it. This must come before the
    // flags are copied below, or the scene would be drawn with the state from before the click.
    ShowCheck(*box, !box->State());
    scene_.showSourceFaults = sourceFaults_.State();
    scene_.showDigitisedFaults = drawnFaults_.State();
    scene_.showInterlayer = stratumSwitch_.State();
    scene_.showPoints = pointsSwitch_.State();
    scene_.InvalidateIfVisible();
}

// ---------------------------------------------------------------------------
// Surface layers

std::vector<FaultScenes::SceneLayer> SceneLayersOf(const SurfaceLayerArray& layers)
{
    // Layers that hold no Z values are skipped, so an index in the result need not match the index
    // in the package's list. A Z layer without points still gives an empty scene layer.
    std::vector<FaultScenes::SceneLayer> out;
    for (const SurfaceLayer& l : layers)
        if (const ZValueLayer* z = ZLayerOf(l)) {
            FaultScenes::SceneLayer layer;
            layer.points.reserve(z->points.size());
            for (const FaultPanels::ZPoint& p : z->points)
                layer.points.push_back(KVG::WorldPoint3F{p.x, p.y, p.z});
            out.push_back(std::move(layer));
        }
    return out;
}

SurfaceLayer PinchOutLayerTo(const PackagePath& path, const PackageModel::PinchOutCandidate& candidate,
                             std::vector<PackageModel::Ring>& rings)
{
    return SurfaceLayer(kPinchOutLayer, std::make_unique<PinchOutLink>(path, candidate.target, rings));
}

std::vector<Segment> SegmentsOf(const std::vector<FaultScenes::AreaSegment>& drawn)
{
    // The number of segments has to fit a signed 32-bit count. It is checked before any memory is
    // reserved, and a larger list throws instead of being cut.
    if (drawn.size() > size_t(INT32_MAX))
        throw KVS::EOverflow();
    std::vector<Segment> out;
    out.reserve(drawn.size());
    for (const FaultScenes::AreaSegment& a : drawn)
        out.push_back(Segment{a.x0, a.y0, a.x1, a.y1});
    return out;
}

// ---------------------------------------------------------------------------
// PackageSurfaceDialog

namespace {

// Gives a new surface the defaults of the record apart from its name, so new and existing surfaces
// can go through the same constructor.
PackageSurface FreshSurface(const std::u16string& name)
{
    PackageSurface s;
    s.name = name;
    return s;
}

} // namespace

// The null pointer marks the surface as new. The fresh record is a temporary that ends with this
// constructor, so what the dialog needs from it must be copied during construction.
PackageSurfaceDialog::PackageSurfaceDialog(const GridSource& grid, PackagePath path, const std::u16string& name)
    : PackageSurfaceDialog(grid, std::move(path), FreshSurface(name), nullptr)
{
}

// The address of the record is kept as edited_ and used later when pinch-out targets are
// collected, so the record has to outlive the dialog and stay where it is.
PackageSurfaceDialog::PackageSurfaceDialog(const GridSource& grid, PackagePath path, const PackageSurface& record)
    : PackageSurfaceDialog(grid, std::move(path), record, &record)
{
}

// The link groups and the data page read path_, and members are initialised in the order of their
// declaration, so path_ must be declared ahead of them. An edited surface already has its place in
// the package, while a new one is still to be inserted, so the neighbour below is looked up in two
// different ways.
PackageSurfaceDialog::PackageSurfaceDialog(const GridSource& grid, PackagePath path, const PackageSurface& record,
                                           const PackageSurface* edited)
    : KVW::LayoutDialog(40, 40, 40, 40, 9, {&pages_, &bar_}), grid_(grid), path_(std::move(path)),
      edited_(edited),
      sceneLayers_(SceneLayersOf(record.layers)),
      previousLink_(u"Связь с предидущей поверхностью пакета", path_.SurfaceAbove(), record.prevWeight,
                    record.prevOffset, record.prevUnconformity),
      current_(record.name, record.independenceWeight),
      nextLink_(u"Связь со следующей поверхностью пакета",
                edited ? path_.SurfaceBelow() : path_.SurfaceBelowInsertion(), record.nextWeight, record.nextOffset,
                record.nextUnconformity),
      data_(grid, path_, edited_, record.layers),
      page0_(0, 0, 0, 0, 0,
             {&previousLink_, KVW::RowBreak(), &current_, KVW::RowBreak(), &nextLink_, KVW::RowBreak(), &data_}),
      sourceFaults_(false, u"Исходные разломы", KVW::CheckBoxPreset::Toggle60x24),
      drawnFaults_(true, u"Оцифрованные разломы", KVW::CheckBoxPreset::Toggle60x24),
      surfaceSwitch_(true, u"Поверхность", KVW::CheckBoxPreset::Toggle60x12),
      pointsSwitch_(true, u"Точки", KVW::CheckBoxPreset::Toggle60x12),
      scene_(grid.scene, grid.networks.Networks(), -240, -180),
      page1_(2, 2, 2, 2, 9,
             {&sourceFaults_, &drawnFaults_, &surfaceSwitch_, &pointsSwitch_, &viewGap_, KVW::RowBreak(), &scene_}),
      pages_(0, 0, 0, 0, {&page0_, &page1_}),
      paramsToggle_(true, u"Параметры", KVW::CheckBoxPreset::Toggle60x24),
      viewToggle_(false, u"Просмотр", KVW::CheckBoxPreset::Toggle60x24),
      bar_(2, 2, 2, 2, 6, {&paramsToggle_, &viewToggle_, &cancel_, &accept_})
{
    data_.PinchOutButton().SetClickHandler(KVS::Closure::CreateMember(this, &PackageSurfaceDialog::OnPinchOut));
    // Later changes of the layers reach the scene through this callback. The first set was already
    // converted from the record in the initialiser list.
    data_.changed = [this] { LayersChanged(); };
    for (Package::NeighbourLinkGroup* link : {&previousLink_, &nextLink_})
        link->DisagreementBox().SetChangeHandler(
            KVS::Closure::CreateMember(this, &PackageSurfaceDialog::OnUnconformity));
    paramsToggle_.SetChangeHandler(KVS::Closure::CreateMember(this, &PackageSurfaceDialog::OnParams));
    viewToggle_.SetChangeHandler(KVS::Closure::CreateMember(this, &PackageSurfaceDialog::OnView));
    for (KVW::CheckBox* box : {&sourceFaults_, &drawnFaults_, &surfaceSwitch_, &pointsSwitch_})
        box->SetChangeHandler(KVS::Closure::CreateMember(this, &PackageSurfaceDialog::OnSwitch));
    // The scene reads sceneLayers_ through this pointer. LayersChanged assigns to the same vector,
    // so the pointer stays valid and need not be set again.
    scene_.layers = &sceneLayers_;
}

bool PackageSurfaceDialog::OnInitDialog(KVW::Window* focus)
{
    const bool ok = KVW::LayoutDialog::OnInitDialog(focus);
    current_.NameField().SetLimit(kNameEditLimit);
    // The unconformity of a link is a value the calculation takes.
    for (Package::NeighbourLinkGroup* link : {&previousLink_, &nextLink_})
        EnableWindow(link->DisagreementBox().GetHandle(), TRUE);
    return ok;
}

// Reads the controls into a record and returns null on success, or the message to show when a
// number is refused. The caller's record is written by the last step alone, so after a refusal it
// holds what it held before.
const char16_t* PackageSurfaceDialog::TakeRecord(PackageSurface& out)
{
    PackageSurface s;
    const WCHAR* text = current_.NameField().Name();
    s.name = PackageModel::CheckedName(text ? text : u"");
    s.prevWeight = ValueOf(previousLink_.WeightEdit());
    s.independenceWeight = ValueOf(current_.IndependenceEdit());
    s.nextWeight = ValueOf(nextLink_.WeightEdit());
    s.prevOffset = ValueOf(previousLink_.IndentEdit());
    s.nextOffset = ValueOf(nextLink_.IndentEdit());
    // The comparison is negated so that NaN, for which every comparison is false, is refused
    // together with negative values. The second test stops infinity. Zero is accepted, for the
    // weights and for the offsets below.
    for (float w : {s.prevWeight, s.independenceWeight, s.nextWeight})
        if (!(w >= 0.0f) || !std::isfinite(w))
            return u"Веса должны быть неотрицательными числами.";
    for (float d : {s.prevOffset, s.nextOffset})
        if (!(d >= 0.0f) || !std::isfinite(d))
            return u"Отступы должны быть неотрицательными числами.";
    s.prevUnconformity = previousLink_.Disagreement();
    s.nextUnconformity = nextLink_.Disagreement();
    s.layers = data_.Layers();
    out = std::move(s);
    return nullptr;
}

// The box is taken from the grid's metric at the time of the call, so the grid must have a metric
// by then.
FaultPanels::WorldBox FaultSurfaceDataPage::Box() const
{
    return FaultPanels::WorldBoxOf(*grid_.grid.MetricRef());
}

void PackageSurfaceDialog::SelectParamsPage()
{
    if (SelectPageOfToggle(paramsToggle_, viewToggle_, pages_, 0, currentPage_))
        OnSize();
}

void PackageSurfaceDialog::SelectViewPage()
{
    if (SelectPageOfToggle(viewToggle_, paramsToggle_, pages_, 1, currentPage_))
        OnSize();
}

void PackageSurfaceDialog::OnSwitch(KVW::CheckBox* box)
{
    // As in the stratum dialog, the clicked box is flipped first and the flags are copied after
    // it.
    ShowCheck(*box, !box->State());
    scene_.showSourceFaults = sourceFaults_.State();
    scene_.showDigitisedFaults = drawnFaults_.State();
    scene_.showSurface = surfaceSwitch_.State();
    scene_.showPoints = pointsSwitch_.State();
    scene_.InvalidateIfVisible();
}

// The scene holds its own converted copy of the points, so without this step it would go on
// showing the layers from before the change.
void PackageSurfaceDialog::LayersChanged()
{
    sceneLayers_ = SceneLayersOf(data_.Layers());
    scene_.InvalidateIfVisible();
}

// The scene page is shown before anything else, since the area is drawn there. If a tool is
// already running it is left to finish and no second one is started.
void PackageSurfaceDialog::DrawPinchOutArea()
{
    SelectViewPage();
    if (scene_.ToolRunning())
        return;
    // Drawing goes on after this function returns. The callback holds a plain pointer to the
    // dialog, which must still exist when the tool completes.
    scene_.StartAreaDigitising(
        [this](const std::vector<FaultScenes::AreaSegment>& drawn) { OnPinchOutAreaDrawn(drawn); });
}

void PackageSurfaceDialog::OnPinchOutAreaDrawn(const std::vector<FaultScenes::AreaSegment>& drawn)
{
    // The user is brought back to the parameter page in either case. An empty list means that no
    // area was drawn, and no dialog follows.
    SelectParamsPage();
    if (drawn.empty())
        return;
    // The tool's completion runs inside the scene's mouse handling: a
    // failure is shown here and the dialog keeps its layers.
    Editors::Guarded(GetHandle(), [&] {
        // The number chosen in the dialog is an index into this very list, so the list must not be
        // built again between the dialog and the use of the index.
        const std::vector<PackageModel::PinchOutCandidate> candidates =
            PackageModel::PinchOutCandidates(path_, edited_);
        PackageSurfaceDialogs::PinchOutDialog dialog(candidates, SegmentsOf(drawn));
        if (!dialog.RunModal(u"Задаем выклинивание до поверхности", this))
            return;
        const int32_t r = dialog.Chosen();
        // The negative test comes first, so the cast to size_t below gets a valid index. Without a
        // usable choice the layers stay as they are.
        if (r < 0 || r >= int32_t(candidates.size()))
            return;
        data_.Append(PinchOutLayerTo(path_, candidates[size_t(r)], dialog.Rings()));
    });
}

void PackageSurfaceDialog::OnPinchOut(KVW::Dialog*)
{
    Editors::Guarded(GetHandle(), [&] { DrawPinchOutArea(); });
}

void PackageSurfaceDialog::OnUnconformity(KVW::CheckBox* box)
{
    // The flipped box is the only place where the unconformity is kept while the dialog is open.
    // TakeRecord reads it from there.
    ShowCheck(*box, !box->State());
}

// ---------------------------------------------------------------------------
// FaultSurfaceDataPage

namespace {

// The form is built on the first call and kept until the program ends, so the reference handed to
// the base stays valid however long a page lives.
const Package::DataPageForm& FaultDataForm()
{
    static const Package::DataPageForm form = [] {
        Package::DataPageForm f;
        f.valuesCaption = u"Отметки Z";
        // Floating marks are never entered in this editor.
        f.floatingButton = true;
        f.pinchOut = true;
        f.editsLinkWeights = true;
        return f;
    }();
    return form;
}

} // namespace

// The base is given an empty box. The value-layer dialogs opened by this class take theirs from
// Box() instead.
FaultSurfaceDataPage::FaultSurfaceDataPage(const GridSource& grid, const PackagePath& path,
                                           const PackageSurface* self, SurfaceLayerArray layers)
    : Package::SurfaceDataPage(FaultDataForm(), Package::SurfaceBox{}, path, self, std::move(layers)), grid_(grid)
{
}

std::optional<SurfaceLayer> FaultSurfaceDataPage::NewValueLayer(KVW::Window* owner)
{
    // The dialog starts from an empty layer, and its result is moved out, since the dialog is not
    // used after that. A cancelled dialog adds nothing.
    FaultPanels::ZValueLayerDialog dialog(Box(), ZValueLayer{});
    if (!dialog.RunModal(u"Загрузить слой отметок по Z", owner))
        return std::nullopt;
    return MakeZLayer(std::move(dialog.Layer()));
}

bool FaultSurfaceDataPage::EditValueLayer(SurfaceLayer& layer, KVW::Window* owner)
{
    // Layers of other kinds are not edited here, and false tells the caller that nothing changed.
    const ZValueLayer* z = ZLayerOf(layer);
    if (!z)
        return false;
    FaultPanels::ZValueLayerDialog dialog(Box(), *z);
    if (!dialog.RunModal(u"Редактировать слой отметок по Z", owner))
        return false;
    // The layer is replaced as a whole, and only after the dialog was accepted. The pointer z led
    // into the old contents and must not be used past this line.
    layer = MakeZLayer(std::move(dialog.Layer()));
    return true;
}

// A Z layer is listed by its name and number of points, so 64 points under the name A read as "A
// (64)". Other kinds supply their own caption.
std::u16string FaultSurfaceDataPage::RowOf(const SurfaceLayer& layer)
{
    if (const ZValueLayer* z = ZLayerOf(layer))
        return z->name + u" (" + Digits((long long)z->points.size()) + u")";
    return layer.Caption();
}

void FaultSurfaceDataPage::LayersChanged()
{
    // The dialog sets the callback in the body of its constructor, after this page has been built,
    // so it can still be empty before that.
    if (changed)
        changed();
}

// ---------------------------------------------------------------------------
// NestedPackageDialog

NestedPackageDialog::NestedPackageDialog(const std::u16string& name, FaultPanels::SurfaceTemplatePanel& linked)
    : KVW::LayoutDialog(40, 40, 40, 40, 0,
                        {&name_, KVW::RowBreak(), &params_, KVW::RowBreak(), &cancel_, &accept_}),
      initial_(name), name_(KVW::Sized(120, 12, 2, true)), params_(u"Параметры поверхностей", &linked)
{
}

// Starts from the template and anisotropy stored in the record. The constructor for a new package
// passes the linked panel alone and has no values of its own to show.
NestedPackageDialog::NestedPackageDialog(const NestedPackage& record, FaultPanels::SurfaceTemplatePanel& linked)
    : KVW::LayoutDialog(40, 40, 40, 40, 0,
                        {&name_, KVW::RowBreak(), &params_, KVW::RowBreak(), &cancel_, &accept_}),
      initial_(record.name), name_(KVW::Sized(120, 12, 2, true)),
      params_(u"Параметры поверхностей", record.templateName.c_str(), record.templateWeight, record.anisotropyAngle,
              record.anisotropyCoefficient, &linked)
{
}

bool NestedPackageDialog::OnInitDialog(KVW::Window* focus)
{
    // The cut keeps a long stored name within the limit that is set on the edit a few lines below.
    name_.SetName(initial_.substr(0, kNameEditLimit).c_str());
    const bool ok = KVW::LayoutDialog::OnInitDialog(focus);
    name_.SetLimit(kNameEditLimit);
    return ok;
}

std::u16string NestedPackageDialog::Name() const
{
    const WCHAR* text = name_.Name();
    return PackageModel::CheckedName(text ? text : u"");
}

// The angle and the power come as arguments apart from the package, so a dialog can ask for the
// spacing with values the user has typed but not yet accepted. The fault networks are built again
// on each call.
float PackagePointSpacing(const GridSource& grid, const NestedPackage& package, float angle, float power)
{
    const std::vector<KVG::FaultNetworkEntry> networks = BuiltNetworks(grid.networks);
    const TSRO::TsroSurfacePart base = WholeGridBase(grid.grid.MetricRef(), networks);
    return MeanPointSpacing(base, package, angle, power);
}

// ---------------------------------------------------------------------------
// PackageStructureEditor

namespace {

Package::StructureForm FaultStructure()
{
    Package::StructureForm form;
    form.top = 12;
    form.wideSpacer = true;
    form.tree = KVW::ControlGeometry{320, 60, 2, 2, 2, 2, true, true};
    form.placeBefore = u"Штырить перед";
    form.placeInside = u"Штырить внутрь";
    form.placeAfter = u"Штырить после";
    form.menuOverTree = true;
    return form;
}

// Writes the template and the anisotropy and leaves the name and the members alone, so it serves a
// new package and an existing one equally.
void SetParams(NestedPackage& n, const PackageParams& params)
{
    n.templateName = params.templateName;
    n.templateWeight = params.balance;
    n.anisotropyAngle = params.angle;
    n.anisotropyCoefficient = params.power;
}

} // namespace

PackageStructureEditor::PackageStructureEditor(const GridSource& grid, FaultPanels::SurfaceTemplatePanel& params)
    : Package::StructurePanel(ownRoot, FaultStructure()), grid_(grid), params_(params)
{
}

// There are two ways to end without a surface: the dialog was cancelled, or TakeRecord refused a
// number. In the second case the message is shown after the dialog has closed.
std::optional<PackageItem> PackageStructureEditor::NewSurface(const PackagePath& path, KVW::Window* owner)
{
    PackageSurfaceDialog dialog(grid_, path, u"new surface");
    if (!dialog.RunModal(u"Layer make dialog", owner))
        return std::nullopt;
    PackageSurface record;
    if (const char16_t* problem = dialog.TakeRecord(record)) {
        MessageBoxW(GetHandle(), problem, kErrorCaption, MB_ICONERROR);
        return std::nullopt;
    }
    return PackageItem::Of(std::move(record));
}

// The path is not needed, because a stratum takes nothing from its neighbours here. Only the name
// is read from the dialog.
std::optional<PackageItem> PackageStructureEditor::NewStratum(const PackagePath&, KVW::Window* owner)
{
    FaultStratumDialog dialog(u"new stratum", grid_);
    if (!dialog.RunModal(u"Stratum make dialog", owner))
        return std::nullopt;
    return MakeStratum(dialog.Name());
}

std::optional<PackageItem> PackageStructureEditor::NewNestedPackage(const PackagePath&, KVW::Window* owner)
{
    NestedPackageDialog dialog(u"new package", params_);
    if (!dialog.RunModal(u"Package make dialog", owner))
        return std::nullopt;
    NestedPackage record;
    record.name = dialog.Name();
    SetParams(record, ParamsOf(dialog.Params()));
    return PackageItem::Of(std::move(record));
}

// Tries the three kinds in turn and returns true only after the member has been written. On a
// cancelled dialog or a refused number the stored record is untouched.
bool PackageStructureEditor::EditMember(const PackagePath& path, PackageItem& member, KVW::Window* owner)
{
    if (PackageSurface* s = member.Surface()) {
        PackageSurfaceDialog dialog(grid_, path, *s);
        if (!dialog.RunModal(u"Layer make dialog", owner))
            return false;
        // The values go into a separate record first and replace the stored one after the checks,
        // so a refusal cannot leave the surface half changed.
        PackageSurface record;
        if (const char16_t* problem = dialog.TakeRecord(record)) {
            MessageBoxW(GetHandle(), problem, kErrorCaption, MB_ICONERROR);
            return false;
        }
        *s = std::move(record);
        return true;
    }
    if (FaultStratum* st = StratumOf(member)) {
        FaultStratumDialog dialog(grid_, *st);
        if (!dialog.RunModal(u"Stratum make dialog", owner))
            return false;
        // Only the name is written back, so a computed volume that the stratum already has stays
        // with it.
        st->name = dialog.Name();
        return true;
    }
    if (NestedPackage* n = member.Nested()) {
        NestedPackageDialog dialog(*n, params_);
        // The lambda takes its own copy of the grid source and so does not depend on the editor.
        // It refers to the dialog by reference and may be called only while that dialog exists.
        const GridSource grid = grid_;
        dialog.Params().SetDataFitProvider([grid, n, &dialog] {
            // The members come from the stored package, while the angle and the power are read
            // from the panel at the moment of the call, so the result follows the user's typing.
            return PackagePointSpacing(grid, *n, dialog.Params().Angle(), dialog.Params().Power());
        });
        if (!dialog.RunModal(u"Package make dialog", owner))
            return false;
        // The name is read before the first write to the package, so if reading it throws, the
        // stored parameters are still the old ones.
        std::u16string name = dialog.Name();
        SetParams(*n, ParamsOf(dialog.Params()));
        n->name = std::move(name);
        return true;
    }
    return false;
}

} // namespace PackageFaults
