/*
 * Runs the window in which a 2D field is described, calculated and viewed. The editor pages work
 * on the settings in model_, OnCalculate turns that model into a task and stores the outcome in
 * results_, and the 3D scene and the flat map draw from the same results_. Build connects the
 * controls to their handlers once, at the end of construction. Picks run in the 3D scene and
 * deliver their segments to callbacks, which add rifts or area layers to the document. The
 * functions at the end create the window for a new or a loaded document and run it modally.
 */
#include "workspaces/field2d/Field2DWorkspace.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "jobs/CalcReport.h"
#include "base/Exceptions.h"
#include "project/ProjectFile.h"
#include "project/TemplateStore.h"
#include "ui/Pickers.h"
#include "workspaces/display/SurfaceDisplayDialog.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/field2d/Field2DCalcDialogs.h"
#include "workspaces/field2d/Field2DRun.h"
#include "workspaces/field2d/TaskInputAssembly.h"

namespace {

// An area pick ended before its points made a ring.
constexpr WCHAR kNoAreaRing[] = u"Область не добавлена: обведите её не менее чем тремя точками.";
// Rifts the rifted fit would refuse, said when the crossing one is picked
// and again when a calculation is asked for.
constexpr WCHAR kRiftsCross[] = u"Разрывные нарушения пересекаются: линии разрывов могут сходиться только концами.";
constexpr WCHAR kRiftsCrossRefused[] =
    u"Разрывные нарушения пересекаются: линии разрывов могут сходиться только концами. Вычисление не выполнено.";

// Whether the document's rifts cross; lines the fit refuses for another
// reason are left to the calculation, which reports them.
bool RiftsCrossIn(const Field2DModel& model)
{
    try {
        return RiftsCross(model);
    } catch (const KVS::Exception&) {
        return false;
    }
}

constexpr char16_t kExtension[] = u".tsro";
// The length of kExtension without its terminating zero; the two have to change together.
constexpr size_t kExtensionLength = 5;

// The order of the toggles is what PageOfToggle counts by: 0 and 1 are the two editor pages, 2 is
// the view.
std::unique_ptr<Shell::CommandPanel> MakePanel()
{
    return std::make_unique<Shell::CommandPanel>(
        std::initializer_list<Shell::ToggleSpec>{{u"Параметры поля", KVW::Sized(45, 30, 2, true)},
                                                 {u"Разрывы и атрибуты", KVW::Sized(45, 30, 2, true)},
                                                 {u"Просмотр", KVW::Sized(45, 30, 2, true), false}},
        KVW::Sized(100, 30, 2, true),
        std::initializer_list<Shell::ButtonSpec>{{u"Сохранить параметры", KVW::Sized(100, 16, 2, true)}},
        KVW::Sized(100, 16, 2, true));
}

KVW::CheckBox Choice(bool on, const WCHAR* caption) { return KVW::CheckBox(on, caption, KVW::Sized(80, 12, 2)); }

} // namespace

// Cuts one extension from the end and compares case exactly: "a.tsro" becomes "a", "a.TSRO" stays,
// and "a.tsro.tsro" becomes "a.tsro".
std::u16string StripProjectExtension(const std::u16string& name)
{
    if (name.size() < kExtensionLength || name.compare(name.size() - kExtensionLength, kExtensionLength, kExtension) != 0)
        return name;
    return name.substr(0, name.size() - kExtensionLength);
}

// The base class is built before the members, so the page addresses it receives point at objects
// not yet constructed, and it may do no more than keep them. Their order gives the page numbers
// used throughout: 2 is the scene and 3 the map. The starting states of the view and data boxes
// repeat the defaults of SceneSwitches, because the handlers that copy a box into a switch run
// only on a change; alter both together.
Field2DWorkspace::Field2DWorkspace(TemplateStore& templates, ProgramVersionWords version)
    : WorkspaceWindow({&page0_, &page1_, &page2_, &page3_}, MakePanel(), u"скалярное поле"), templates_(templates),
      version_(version), model_(&templates), domain_(model_.settings),
      grid_(model_.settings), surfacePage_(u"Параметры поверхности", model_.settings.surface),
      source_(model_.settings, model_.settings.sourceLayers),
      page0_(0, 0, 0, 0, 10, {&domain_, &grid_, &surfacePage_, &source_}), rifts_(model_.settings.rifts),
      attributes_(model_.settings, model_.detSlots, model_.stochSlots, editors_),
      page1_(0, 0, 0, 0, 10, {&rifts_, &attributes_, &constraints_, &solver_}), scene_(model_, results_),
      to2D_(u"2D", KVW::Sized(40, 14, 2)),
      sceneGroup_(u"Сцена", 2, 2, 2, 2, 3, {&to2D_, &scene_.CubeCheckBox()}),
      surface_(Choice(true, u"Поверхность")), levels_(Choice(false, u"Уровни поверхности")),
      attributeBoxes_{Choice(false, u"Атрибут 1"), Choice(false, u"Атрибут 2"), Choice(false, u"Атрибут 3")},
      variation_(KVW::EditForm::Int, u"№ вариации", KVW::Sized(30, 12, 2), KVW::Sized(45, 12, 2)),
      variationSpin_(variation_, 1, 1), wireframe_(Choice(false, u"Каркас")),
      design_(u"Оформление", KVW::Sized(80, 14, 2)),
      modelGroup_(u"Модель", 2, 2, 2, 2, 0,
                  {&surface_, KVW::RowBreak(), &levels_, KVW::RowBreak(), &attributeBoxes_[0], KVW::RowBreak(),
                   &attributeBoxes_[1], KVW::RowBreak(), &attributeBoxes_[2], KVW::RowBreak(), &variation_.Caption(),
                   &variation_, &variationSpin_, KVW::RowBreak(), &wireframe_, KVW::RowBreak(), &design_}),
      values_(Choice(true, u"Значения")), normals_(Choice(true, u"Нормали")), integrals_(Choice(true, u"Интегралы")),
      intervals_(Choice(true, u"Интервалы")), limits_(Choice(true, u"Ограничения")),
      dataGroup_(u"Данные", 2, 2, 2, 2, 3, {&values_, &normals_, &integrals_, &intervals_, &limits_}),
      page2_(2, 2, 2, 2, 9, {&sceneGroup_, &modelGroup_, &dataGroup_, KVW::RowBreak(), &scene_}),
      map_(model_.settings.cells, results_), to3D_(u"3D", KVW::Sized(40, 14, 2)),
      gridBox_(true, u"Сетка", KVW::Sized(60, 12, 2)), mapGroup_(u"Сцена", 2, 2, 2, 2, 3, {&to3D_, &gridBox_}),
      page3_(2, 2, 2, 2, 9, {&mapGroup_, KVW::RowBreak(), &map_})
{
    Build();
}

Field2DWorkspace::Field2DWorkspace(TemplateStore& templates, ProgramVersionWords version, const WCHAR* path)
    : Field2DWorkspace(templates, version)
{
    // The delegated constructor has already built the pages around model_, so the project is read
    // into that same object. A failed load shows in the model's errorText, which RunProject checks
    // before it opens the window.
    LoadFieldProject(model_, path, templates);
}

Field2DWorkspace::~Field2DWorkspace() = default;

void Field2DWorkspace::Build()
{
    // These five exclude one another, which is why they share OnView; the six below switch
    // independently through OnSwitch.
    for (KVW::CheckBox* v : {&surface_, &levels_, &attributeBoxes_[0], &attributeBoxes_[1], &attributeBoxes_[2]})
        v->SetChangeHandler(KVS::Closure::CreateMember(this, &Field2DWorkspace::OnView));
    for (KVW::CheckBox* b : {&wireframe_, &values_, &normals_, &integrals_, &intervals_, &limits_})
        b->SetChangeHandler(KVS::Closure::CreateMember(this, &Field2DWorkspace::OnSwitch));
    gridBox_.SetChangeHandler(KVS::Closure::CreateMember(this, &Field2DWorkspace::OnGrid));
    design_.SetClickHandler(KVS::Closure::CreateMember(this, &Field2DWorkspace::OnDesign));
    SaveButton().SetClickHandler(KVS::Closure::CreateMember(this, &Field2DWorkspace::OnSave));
    // The plus sign turns the lambda into a plain function pointer, and the window comes in as the
    // first argument. The flag is set along with the page so that PageOfToggle later returns to
    // the same view.
    to2D_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Field2DWorkspace* w, KVW::Dialog*) {
        w->showScene3D_ = false;
        w->Pages().SelectPage(3);
    }));
    to3D_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Field2DWorkspace* w, KVW::Dialog*) {
        w->showScene3D_ = true;
        w->Pages().SelectPage(2);
    }));
    rifts_.SetButton().SetClickHandler(KVS::Closure::CreateMember(this, &Field2DWorkspace::OnPickRift));
    source_.AreaIntegralButton().SetClickHandler(KVS::Closure::CreateFunction(
        this, +[](Field2DWorkspace* w, KVW::CommandButton*, KVW::Message*) { w->OnPickArea(false); }));
    source_.AreaLimitButton().SetClickHandler(KVS::Closure::CreateFunction(
        this, +[](Field2DWorkspace* w, KVW::CommandButton*, KVW::Message*) { w->OnPickArea(true); }));
}

bool Field2DWorkspace::InitWorkspace(KVW::Window*)
{
    // No attribute is shown at the start, so the variation field begins at 0 and disabled.
    ShowVariations(-1);
    return true;
}

// Toggles 0 and 1 map to the pages of the same number. Toggle 2 stands for two pages, and
// showScene3D_ decides between the scene on 2 and the map on 3.
int32_t Field2DWorkspace::PageOfToggle(int32_t toggle) const { return toggle < 2 ? toggle : showScene3D_ ? 2 : 3; }

// The pick tools draw in the 3D scene and hold the mouse there: the map
// would leave the user facing a window that answers nothing.
void Field2DWorkspace::ShowPickScene()
{
    // A pick that still runs ends first: its result may change the page.
    if (scene_.Tool())
        ReleaseCapture();
    showScene3D_ = true;
    ShowViewPage();
}

void Field2DWorkspace::ShowViewPage()
{
    // With the view toggle already on, only the page behind it is exchanged. Otherwise the change
    // goes through the window's own SelectPage.
    if (!Toggle(2).State())
        SelectPage(2);
    else
        Pages().SelectPage(showScene3D_ ? 2 : 3);
}

void Field2DWorkspace::Repaint()
{
    scene_.InvalidateIfVisible();
    map_.InvalidateIfVisible();
}

// Makes the five view boxes behave like radio buttons. A box does not change its own mark when
// clicked, so State() still tells the state before the click; a click on the view already shown
// returns early, and one view stays chosen.
void Field2DWorkspace::OnView(KVW::CheckBox* box)
{
    if (box->State())
        return;
    SceneSwitches& s = scene_.Switches();
    ShowCheck(surface_, box == &surface_);
    ShowCheck(levels_, box == &levels_);
    s.showSurface = box == &surface_;
    s.showFillLevels = box == &levels_;
    // Stays -1 when the surface or the levels were chosen, which makes ShowVariations disable the
    // variation field.
    int32_t shown = -1;
    for (int32_t k = 0; k < Field2DModel::kSlotCount; ++k) {
        const bool on = box == &attributeBoxes_[k];
        ShowCheck(attributeBoxes_[k], on);
        s.showAttribute[k] = on;
        if (on)
            shown = k;
    }
    ShowVariations(shown);
    scene_.InvalidateIfVisible();
}

// Reads the scene's switches, not the check boxes. OnView sets at most one of them, so the first
// found is the one shown.
int32_t Field2DWorkspace::ShownAttribute() const noexcept
{
    for (int32_t k = 0; k < Field2DModel::kSlotCount; ++k)
        if (scene_.Switches().showAttribute[k])
            return k;
    return -1;
}

// Fits the variation controls to the stochastic result of a slot and corrects the scene's chosen
// variation on the way. It has to run again whenever the shown slot or the results change, since
// the number of variations may have shrunk. A slot of -1 means no attribute.
void Field2DWorkspace::ShowVariations(int32_t slot)
{
    int32_t n = 0, shown = 0;
    if (slot >= 0) {
        const AttributeResult& r = results_.stochResults[slot];
        n = r.GetKind() == ResultRef::kNone ? 0 : r.VariationCount();
        // The scene counts variations from 0, with -1 for none, while the edit counts from 1. A
        // stored 4 with three variations gives c = 5, is cut to 3 and stored as 2, and the edit
        // shows 3. With no variations the same steps give -1 and 0.
        int32_t& v = scene_.Switches().shownVariation[slot];
        const int32_t c = v <= 0 ? 1 : v + 1;
        v = std::min(c, n) - 1;
        shown = v + 1;
    }
    KVW::NumberEdit::BindIntRange(variationRange_, variation_, 1, n);
    variationRange_.SetHandler(KVS::Closure::CreateMember(this, &Field2DWorkspace::OnVariation));
    // The spin control is touched only once it has a window, as this can run earlier.
    if (variationSpin_.GetHandle()) {
        variationSpin_.SetRange(1, n);
        variationSpin_.SetPos(shown);
    }
    variation_.SetInt(shown);
    variation_.Enable(n > 0);
}

// Passes a typed or spun number on to the scene, so 3 in the edit selects variation 2. Input that
// is refused, or that comes while no attribute is shown, leaves the chosen variation as it was.
void Field2DWorkspace::OnVariation(KVW::EditBox* edit, bool valid)
{
    const int32_t slot = ShownAttribute();
    if (!valid || edit->IsInvalid() || slot < 0)
        return;
    scene_.Switches().shownVariation[slot] = edit->IntValue() - 1;
    scene_.InvalidateIfVisible();
}

void Field2DWorkspace::OnSwitch(KVW::CheckBox* box)
{
    // The box leaves its mark to the handler, so it is flipped first and then read as the new
    // state.
    ShowCheck(*box, !box->State());
    SceneSwitches& s = scene_.Switches();
    const bool on = box->State();
    if (box == &wireframe_)
        s.showWireframe = on;
    else if (box == &values_)
        s.showValues = on;
    else if (box == &normals_)
        s.showNormals = on;
    else if (box == &integrals_)
        s.showIntegrals = on;
    else if (box == &intervals_)
        s.showIntervals = on;
    else if (box == &limits_)
        s.showLimits = on;
    scene_.InvalidateIfVisible();
}

void Field2DWorkspace::OnGrid(KVW::CheckBox* box)
{
    ShowCheck(*box, !box->State());
    map_.SetShowGrid(box->State());
    map_.InvalidateIfVisible();
}

void Field2DWorkspace::OnDesign(KVW::Dialog*)
{
    Editors::Guarded(GetHandle(), [this] {
        const CellsInfo& c = model_.settings.cells;
        const float rect[4] = {c.minX, c.minY, c.maxX, c.maxY};
        const float range[2] = {c.minValue, c.maxValue};
        // The scene needs no reset after new colours or levels: DrawAttribute compares the end
        // colours and Band the bounds with what they have stored. A repaint is enough.
        if (SurfaceDisplayDialog::Open(this, rect, range, model_.decoration, model_.propDecorations))
            Repaint();
    });
}

// Checks the input, runs the flat or the rifted calculation and stores its outcome. Each check
// returns before a task is built, so a refusal leaves the document and the earlier results
// untouched.
void Field2DWorkspace::OnCalculate()
{
    // An edit showing a refused value leaves the last accepted one in the settings; calculating
    // now would use a number the user does not see.
    if (const Pages::ShownRefusal refusal = Pages::FirstRefusal({domain_.Refusal(), grid_.Refusal()})) {
        MessageBoxW(GetHandle(), Pages::RefusedCalcMessage(refusal).c_str(), u"Ошибка!!!", MB_ICONERROR);
        return;
    }
    ShowViewPage();
    Pages::SolverSettings solver{};
    if (!solver_.Read(solver)) {
        MessageBoxW(GetHandle(), u"Предельное количество потоков должно быть от 1 до 12.", u"Ошибка!!!", MB_ICONERROR);
        return;
    }
    const Pages::ConstraintSettings constraints = constraints_.Read();
    SolverSettings2D settings;
    settings.constraintAccuracy = constraints.accuracy;
    settings.cutExcess = constraints.cutExcess;
    settings.useAvx = solver.avx;
    settings.threadLimit = solver.threads;
    const bool rifted = model_.settings.rifts.rifts.Count() > 0;
    if (rifted) {
        // Every ratio the rifted outputs are sampled with: the field's and
        // those of the attribute slots the task carries.
        const WCHAR* refusal = Pages::RiftedRatioRefusal(model_.settings.cells.cellsMul);
        // The loop ends at the first refusal, as a null pointer means the ratio is accepted. A
        // slot marked both deterministic and stochastic is checked by its deterministic ratio, and
        // a slot with neither mark is passed over.
        for (int32_t k = 0; k < Field2DModel::kSlotCount && !refusal; ++k) {
            if (model_.detSlots[k].isDeterministic)
                refusal = Pages::RiftedRatioRefusal(model_.detSlots[k].propCells.cellsMul);
            else if (model_.stochSlots[k].isStochastic)
                refusal = Pages::RiftedRatioRefusal(model_.stochSlots[k].propCells.cellsMul);
        }
        if (refusal) {
            MessageBoxW(GetHandle(), refusal, u"Ошибка!!!", MB_ICONERROR);
            return;
        }
        // RiftsCrossIn also answers false when the check itself throws, so such lines go on to the
        // calculation.
        if (RiftsCrossIn(model_)) {
            MessageBoxW(GetHandle(), kRiftsCrossRefused, u"Ошибка!!!", MB_ICONERROR);
            return;
        }
    }
    // A document the task cannot be built from or results that cannot be
    // kept (a zero step, polygons beyond the grid, memory) fail the
    // calculation: the window and the unsaved document stay, and the user
    // is told unless the user aborted it.
    const auto prepared = [&](auto dialog) {
        // A generic lambda, because the two dialogs are unrelated types here that take the same
        // three calls. It returns the dialog ready to run.
        AssembleField2DTaskInput(dialog->Input(), model_, settings);
        dialog->SetThreadLimit(settings.threadLimit);
        dialog->SetDocument(&model_);
        return dialog;
    };
    // Both branches differ only in the dialog and its outcome type. The outcome is tested against
    // the model before storing, and returning false there leaves results_ as it was.
    const bool stored =
        !rifted ? RunCalculation(
                      this, CalcFailureReport::UnlessAborted,
                      [&] { return prepared(std::make_unique<FlatFieldCalcDialog>()); },
                      [&](FlatFieldCalcDialog& dialog) {
                          if (!FlatOutcomeFits(dialog.Outcome(), model_))
                              return false;
                          StoreFlatResults(results_, model_, dialog.Outcome());
                          return true;
                      })
                : RunCalculation(
                      this, CalcFailureReport::UnlessAborted,
                      [&] { return prepared(std::make_unique<RiftFieldCalcDialog>()); },
                      [&](RiftFieldCalcDialog& dialog) {
                          if (!RiftOutcomeFits(dialog.Outcome(), model_))
                              return false;
                          StoreRiftResults(results_, model_, dialog.Outcome());
                          return true;
                      });
    if (stored) {
        // The new result may hold fewer variations than the old one, so the chosen number is
        // corrected before the repaint uses it.
        ShowVariations(ShownAttribute());
        Repaint();
    }
}

// Stripping before appending gives the name exactly one extension: both "map" and "map.tsro" are
// saved as "map.tsro". The returned text is empty on success and otherwise tells the error.
KVS::NarrowString Field2DWorkspace::SaveTo(const WCHAR* path)
{
    const std::u16string name = StripProjectExtension(path) + kExtension;
    return SaveFieldProject(model_, name.c_str(), version_.most, version_.least, templates_);
}

void Field2DWorkspace::OnSave(KVW::Dialog*)
{
    // The settings hold the last value each edit took; saving them while an
    // edit shows another would save what the user no longer sees.
    for (const Pages::ShownRefusal refusal : {domain_.Refusal(), grid_.Refusal()})
        if (refusal) {
            MessageBoxW(GetHandle(), Pages::RefusedSaveMessage(refusal).c_str(), u"Ошибка сохранения", MB_ICONERROR);
            return;
        }
    KVS::WideString path;
    if (!KVW::ShowSaveFileDialog(this, u"*.tsro проект тессаро", u"*.tsro", path))
        return;
    // A null text from the dialog's string is replaced by an empty one, since SaveTo builds a
    // string from the pointer.
    const KVS::NarrowString error = SaveTo(path.Text() ? path.Text() : u"");
    if (error.Length() != 0) {
        // The error arrives as UTF-8 and has to be widened for the message box.
        const KVS::WideString text = KVS::Utf8::ToWide(error.Text());
        MessageBoxW(nullptr, text.Text(), u"Ошибка сохранения", MB_ICONERROR);
    }
}

void Field2DWorkspace::OnPickRift(KVW::Dialog*)
{
    ShowPickScene();
    // The tool is placed in the scene's own slot, passed by reference, which makes the scene draw
    // through it. The callback gets the segments when the pick ends; an empty list adds nothing
    // and leaves the page as it is.
    PickTool::StartPolyline(scene_, scene_.Tool(), [this](const std::vector<PickSegment>& segments) {
        if (segments.empty())
            return;
        std::vector<RiftEdge> edges;
        for (const PickSegment& s : segments)
            edges.push_back({s.x0, s.y0, s.x1, s.y1});
        SelectPage(1);
        rifts_.AddRift("сеть разрывных нарушений", edges.data(), static_cast<int32_t>(edges.size()), 0.0f);
        // Checked after the rift has been added because the test reads the whole model. The
        // crossing rift stays in the document with a warning, and OnCalculate refuses to run until
        // the crossing is gone.
        if (RiftsCrossIn(model_))
            MessageBoxW(GetHandle(), kRiftsCross, u"Ошибка!!!", MB_ICONERROR);
    });
}

// One pick serves both kinds of area layer. The flag is captured by value, so the callback does
// not depend on this call still being active.
void Field2DWorkspace::OnPickArea(bool limit)
{
    ShowPickScene();
    PickTool::StartArea(scene_, scene_.Tool(), [this, limit](const std::vector<PickSegment>& segments) {
        if (segments.empty())
            return;
        // Only closed rings can bound an area. If none remain, the user is told and no layer is
        // added.
        const std::vector<PickSegment> rings = ClosedRings(segments);
        if (rings.empty()) {
            MessageBoxW(GetHandle(), kNoAreaRing, u"Ошибка!!!", MB_ICONERROR);
            return;
        }
        std::vector<Segment> edges;
        for (const PickSegment& s : rings)
            edges.push_back({s.x0, s.y0, s.x1, s.y1});
        SelectPage(0);
        const int32_t n = static_cast<int32_t>(edges.size());
        // A limit is added with the top of the grid's value range, an integral with 0.
        if (limit)
            source_.AddAreaLimitLayer(edges.data(), n, model_.settings.cells.maxValue, true, false);
        else
            source_.AddAreaIntegralLayer(edges.data(), n, 0.0f, false);
    });
}

void Field2DWorkspace::OnPickPoints()
{
    ShowPickScene();
    PickTool::StartPoint(scene_, scene_.Tool(), [this](const std::vector<PickRay>&) { SelectPage(0); });
}

// ---------------------------------------------------------------------------

void Field2D::RunWorkspace(TemplateStore& templates, uint32_t most, uint32_t least, const WCHAR* title)
{
    // The window and its document live on this stack frame, so both are gone once the modal run
    // returns.
    Field2DWorkspace workspace(templates, ProgramVersionWords{most, least});
    workspace.RunModal(title, nullptr);
}

void Field2D::RunProject(TemplateStore& templates, uint32_t most, uint32_t least, const WCHAR* path,
                         const WCHAR* title, KVS::NarrowString& loadError)
{
    Field2DWorkspace workspace(templates, ProgramVersionWords{most, least}, path);
    // Assigned on success too, so the caller can tell the cases apart by the length alone: empty
    // means the window was run, anything else that it was not opened.
    loadError = workspace.Model().errorText;
    if (loadError.Length() != 0)
        return;
    workspace.RunModal(title, nullptr);
}
