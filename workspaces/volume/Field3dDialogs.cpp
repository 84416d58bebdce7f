/*
 * Runs the 3D field calculation and the editing of its display and value layers in modal dialogs.
 * Both calculating dialogs follow one cycle: Prepare decides whether a run is due and names its
 * progress bars, RunTask does the work on the worker, and Finish acts on the exit code. The
 * calculation dialog fills its results in two runs, first the value and gradient grids, then the
 * surfaces traced from them. The display dialog changes copies of the levels and colours and
 * writes them back after acceptance. The layer editor likewise edits a working copy and fills the
 * resulting layer in OnOK.
 */
#include "workspaces/volume/Field3dDialogs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Owned.h"
#include "jobs/CalcJob.h"
#include "jobs/CalcReport.h"
#include "jobs/OutcomeShapes.h"
#include "base/Exceptions.h"
#include "base/Held.h"
#include "base/ThreadPool.h"
#include "engine/spline/EngineExceptions.h"
#include "interfaces/ComInterfaces.h"
#include "interfaces/JobInterfaces.h"
#include "ui/Pickers.h"
#include "workspaces/display/FillLevelsDialog.h"
#include "workspaces/shell/WorkspaceShell.h"

namespace {

constexpr int32_t kAllProcessors = 0x7FFFFFFF;

using CalcJob::Check;

// A grid that another process handed over must have the shape asked for.
template <class T>
bool HasShape(const RowTable3D<T>& t, const CubeParams& cube)
{
    // A cell split into m parts shares its end nodes with its neighbours, so 10 cells with
    // multiplier 2 give 21 nodes along an axis. The dimensions are compared in the order z, y, x.
    // The 64-bit m keeps the products from overflowing int32_t.
    const int64_t m = cube.multiplier;
    return OutcomeShapes::Table3DShaped(t, cube.cellsZ * m + 1, cube.cellsY * m + 1, cube.cellsX * m + 1);
}



// Formats in narrow characters and widens them one by one, which is enough for ASCII text. The
// result is cut to capacity - 1 characters and terminated even when snprintf fails, since a
// negative n skips the loop. The capacity must be at least 1.
void FormatText(WCHAR* out, int capacity, const char* format, double value)
{
    char narrow[64];
    const int n = std::snprintf(narrow, sizeof narrow, format, value);
    int i = 0;
    // snprintf returns the length it wanted, which can exceed the buffer, so the test for the
    // terminator ends the copy at what was really written.
    for (; i < n && i < capacity - 1 && narrow[i]; ++i)
        out[i] = static_cast<WCHAR>(narrow[i]);
    out[i] = 0;
}

} // namespace

// ---------------------------------------------------------------------------

StageProgressGroup::StageProgressGroup(CalcDialog* owner, const WCHAR* caption, int16_t barHeight)
    : GroupBox(caption, 2, 2, 2, 2, 3, {&bar_, &time_}), bar_(owner, KVW::Sized(200, barHeight, 2, true)),
      time_(u"", KVW::Sized(200, 12, 2, true))
{
}

void TraceResultLevels(const Field3dResults& results, const std::vector<float>& levels, ProgressCallback& callback,
                       KVS::Array<KVS::Array<SurfaceTriangle>>& out)
{
    if (levels.size() > static_cast<size_t>(INT32_MAX))
        throw KVS::EOverflow();
    // This array header borrows the vector's storage for the call and must not be freed.
    KVS::Array<float> list{};
    list.items = const_cast<float*>(levels.data());
    list.count = static_cast<int32_t>(levels.size());
    const CubeParams& grid = results.grid;
    // A cube cell has side 1, so the node spacing is the reciprocal of the multiplier: 0.25 for
    // multiplier 4.
    const float step = 1.0f / static_cast<float>(grid.multiplier);
    ThreadPool pool(kAllProcessors);
    KVS::Array<KVS::Array<SurfaceTriangle>> traced =
        TraceLevelSurfaces(pool, list, results.ValueView(), results.GradientView(), Float3{grid.x0, grid.y0, grid.z0},
                           step, step, callback, 0.0, 500.0);
    // The old lists are freed after the trace has succeeded, so an exception from it leaves `out`
    // as it was.
    FreeLevelSurfaces(out);
    out = traced;
}

// ---------------------------------------------------------------------------
// Field3dCalcDialog

Field3dCalcDialog::Field3dCalcDialog(FlatField3DInputF& input, std::vector<float> levels, const CubeParams& cube,
                                     int32_t threadLimit)
    : CalcDialog(40, 40, 40, 40, 3, {&field_, &surfaces_, &abort_}), levels_(std::move(levels)),
      threadLimit_(threadLimit), field_(this, u"Вычисление скалярного поля", 24),
      surfaces_(this, u"Трассировка поверхностей уровня", 12),
      abort_(false, u"Прервать", KVW::Sized(80, 24, 2, true), BS_PUSHLIKE)
{
    // The record now lives as long as the dialog, so the field run can pass it on by address; the
    // destructor releases it.
    FlatField3DInputF::MoveConstruct(&input_, &input);
    results_.grid = cube;
    abort_.SetChangeHandler(KVS::Closure::CreateMember(this, &Field3dCalcDialog::OnAbortClicked));
}

Field3dCalcDialog::~Field3dCalcDialog()
{
    // The worker uses the input record and the results, so it has to stop before any member goes.
    StopWorker();
    FlatField3DInputF::DestroyMembers(&input_);
}

void Field3dCalcDialog::OnAbortClicked(KVW::CheckBox* box)
{
    // Flips the state, which Tick reports as the wish to abort.
    ShowCheck(*box, !box->State());
    // The tick that raises the flag from the button now, not up to 500 ms on.
    PollSoon();
}

bool Field3dCalcDialog::Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run)
{
    // Run 0 is the field and run 1 the surfaces. A higher number has no stage, and false says that
    // nothing is left to run.
    StageProgressGroup* stage = run == 0 ? &field_ : run == 1 ? &surfaces_ : nullptr;
    if (!stage)
        return false;
    KVS::Append(bars, &stage->Bar());
    *timeLabel = &stage->Time();
    return true;
}

void Field3dCalcDialog::Finish(uint64_t run, HRESULT exitCode)
{
    exitCode_ = exitCode;
    // The base OnCancel is named on purpose: the override below would turn the call into an abort
    // request while a worker is still held. A successful run 0 closes nothing, so the dialog stays
    // open for run 1.
    if (exitCode < 0)
        CalcDialog::OnCancel();
    else if (run == 1)
        OnOK();
}

void Field3dCalcDialog::OnCancel()
{
    // OnAbortClicked toggles the button, so a second Escape must not call it again and take the
    // request back. The dialog stays open here; Finish closes it once the run has ended with an
    // error code.
    if (HasWorker()) {
        if (!abort_.State())
            OnAbortClicked(&abort_);
        return;
    }
    CalcDialog::OnCancel();
}

HRESULT Field3dCalcDialog::RunTask(uint64_t run)
{
    switch (run) {
    case 0: return RunField();
    case 1: return RunSurfaces();
    default: return KVS::EInternal().code;
    }
}

HRESULT Field3dCalcDialog::RunField()
{
    const CalcJob::ServerTask<IBSFlatField3DTaskF, IBSFlatField3DOutcomeF> kind{
        CLSID_CoBSFlatField3DTaskF, IID_IBSFlatField3DTaskF, IID_IBSFlatField3DOutcomeF};
    // The first callback gives the task its parameters, the second takes over the finished grids.
    // Their shapes are checked before run 1 uses them, because the surfaces are placed by
    // results_.grid and the two must agree.
    return CalcJob::Run(
        kind,
        [this](IBSFlatField3DTaskF* task) {
            Check(task->SetParameters(2, results_.grid.multiplier, &input_, threadLimit_));
        },
        [this](IBSFlatField3DOutcomeF* grids) {
            Check(grids->TakeGridValues3D(&results_.values));
            Check(grids->TakeGridGradients3D(&results_.gradients));
            if (!HasShape(results_.values, results_.grid) || !HasShape(results_.gradients, results_.grid))
                throw KVS::EInternal();
        },
        this);
}

HRESULT Field3dCalcDialog::RunSurfaces()
{
    // The drawing arrays are made here too, so that the message loop only
    // moves them in with the results.
    return CalcJob::RunInProcess([this] {
        // Reads the grids that run 0 stored in results_, so the order of the runs matters.
        TraceResultLevels(results_, levels_, surfaces_.Bar().Callback(), results_.surfaces);
        // Throwing makes an interrupted preparation end the run as aborted, not as a success with
        // incomplete arrays.
        if (!results_.PrepareDrawing([this] { return AbortWanted(); }))
            throw GTSR::Exeptions::EAborted();
    });
}

// ---------------------------------------------------------------------------
// LevelListView

LevelListView::LevelListView(std::vector<LevelEntry>& levels)
    : VirtualListView(KVW::Sized(300, 200, 2, true, true)), levels_(levels)
{
}

// The returned pointer leads to the one member buffer, so the text holds until the next call. A
// level of 1234.5 reads "1234.500000".
LPCWSTR LevelListView::ItemText(int32_t row, int32_t column)
{
    if (row < 0 || row >= RowCount())
        return u"";
    // The other column's format has no conversion, so its 0.0 is ignored; DrawCell fills that
    // column with the colour.
    if (column == 0)
        FormatText(text_, 64, "%f", static_cast<double>(levels_[static_cast<size_t>(row)].value));
    else
        FormatText(text_, 64, "color", 0.0);
    return text_;
}

// Returns true for a cell it has painted itself and false for everything else, a failed brush
// included.
bool LevelListView::DrawCell(int32_t row, int32_t column, HDC dc, const RECT& cell)
{
    if (column != 1 || row < 0 || row >= RowCount())
        return false;
    HBRUSH brush = CreateSolidBrush(levels_[static_cast<size_t>(row)].colour);
    if (!brush)
        return false;
    FillRect(dc, &cell, brush);
    // Each painted cell makes its own brush, and without this release repainting would use up GDI
    // handles.
    DeleteObject(reinterpret_cast<HGDIOBJ>(brush));
    return true;
}

// ---------------------------------------------------------------------------
// LevelSurfaceDialog

LevelSurfaceDialog::LevelSurfaceDialog(const CubeParams& cube, const Field3dResults& results,
                                       const Field3dDisplay& display)
    : CalcDialog(40, 40, 40, 40, 0,
                 {&fillPage_, KVW::RowBreak(), &levelPage_, KVW::RowBreak(), &cancel_, &accept_, KVW::RowBreak(),
                  &bar_}),
      cube_(cube), results_(results), levels_(display.levels),
      minButton_(u"Минимальное значение", KVW::Sized(90, 12, 2)),
      minSwatch_(u"", display.colourMin, KVW::Sized(40, 12, 2, true)),
      maxButton_(u"Максимальное значение", KVW::Sized(90, 12, 2)),
      maxSwatch_(u"", display.colourMax, KVW::Sized(40, 12, 2, true)),
      fillPage_(u"Заливка куба", 2, 2, 2, 2, 6,
                {&minButton_, &minSwatch_, KVW::RowBreak(), &maxButton_, &maxSwatch_}),
      oneSided_(display.oneSided, u"Односторонняя заливка", KVW::Sized(120, 12, 2)),
      backButton_(u"Обратная сторона", KVW::Sized(90, 12, 2)),
      backSwatch_(u"", display.backColour, KVW::Sized(40, 12, 2, true)),
      setLevels_(u"Задать уровни", KVW::Sized(90, 12, 2)), list_(levels_),
      levelPage_(u"Поверхности уровня", 2, 2, 2, 2, 6,
                 {&oneSided_, KVW::RowBreak(), &backButton_, &backSwatch_, KVW::RowBreak(), &setLevels_,
                  KVW::RowBreak(), &list_}),
      cancel_(false, u"Отмена", KVW::Sized(80, 24, 2, true), BS_PUSHLIKE),
      accept_(false, u"Принять", KVW::Sized(80, 24, 2, true), BS_PUSHLIKE),
      bar_(this, KVW::Sized(150, 12, 2, true))
{
    // Starting from the shown levels means that no trace is due until their number changes.
    for (const LevelEntry& e : levels_)
        snapshot_.push_back(e.value);
    minButton_.SetClickHandler(KVS::Closure::CreateMember(this, &LevelSurfaceDialog::OnMinColour));
    maxButton_.SetClickHandler(KVS::Closure::CreateMember(this, &LevelSurfaceDialog::OnMaxColour));
    backButton_.SetClickHandler(KVS::Closure::CreateMember(this, &LevelSurfaceDialog::OnBackColour));
    oneSided_.SetChangeHandler(KVS::Closure::CreateMember(this, &LevelSurfaceDialog::OnOneSided));
    setLevels_.SetClickHandler(KVS::Closure::CreateMember(this, &LevelSurfaceDialog::OnSetLevels));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &LevelSurfaceDialog::OnRowActivated));
    cancel_.SetChangeHandler(KVS::Closure::CreateMember(this, &LevelSurfaceDialog::OnCancelClick));
    accept_.SetChangeHandler(KVS::Closure::CreateMember(this, &LevelSurfaceDialog::OnAcceptClick));
}

LevelSurfaceDialog::~LevelSurfaceDialog()
{
    // The worker writes traced_, so it must have stopped before the lists are freed.
    StopWorker();
    FreeLevelSurfaces(traced_);
}

bool LevelSurfaceDialog::OnInitDialog(KVW::Window* focus)
{
    const bool r = CalcDialog::OnInitDialog(focus);
    // The back colour is used for one-sided filling alone, so its button follows the check box
    // from the start.
    backButton_.Enable(oneSided_.State());
    return r;
}

bool LevelSurfaceDialog::Open(KVW::Window* owner, const CubeParams& cube, Field3dResults& results,
                              Field3dDisplay& display)
{
    LevelSurfaceDialog* dialog = new LevelSurfaceDialog(cube, results, display);
    // Deletes the dialog on every way out, cancellation and exceptions included. Surfaces that
    // were not handed over are freed by its destructor.
    struct Owned {
        LevelSurfaceDialog* d;
        ~Owned() { delete d; }
    } owned{dialog};
    if (!dialog->RunModal(u"Параметры отображения куба и поверхностей уровня", owner))
        return false;
    // Read before display.levels is replaced, since the test below compares the old count with the
    // new one.
    const size_t oldCount = display.levels.size();
    display.colourMin = dialog->minSwatch_.Color();
    display.colourMax = dialog->maxSwatch_.Color();
    display.oneSided = dialog->oneSided_.State();
    display.backColour = dialog->backSwatch_.Color();
    display.levels = dialog->levels_;
    // Going from 5 levels to 6 and back to 5 leaves the counts equal, and the scene keeps the
    // surfaces it has. Otherwise the lists and their arrays move over, provided that the last
    // trace was completed.
    if (results.HasGrid() && oldCount != display.levels.size() && dialog->tracedValid_)
        results.TakeSurfaces(dialog->traced_, dialog->tracedArrays_);
    return true;
}

void LevelSurfaceDialog::SetLevels(std::vector<LevelEntry> levels)
{
    // list_ refers to this very vector, so new contents reach it directly; the row count is passed
    // on once the list has a window.
    levels_ = std::move(levels);
    if (list_.GetHandle())
        list_.SetRowCount();
}

bool LevelSurfaceDialog::TraceDue() const noexcept
{
    // The test is on the number of levels, so recolouring one starts no trace. Without a computed
    // grid there is nothing to trace.
    return results_.HasGrid() && levels_.size() != snapshot_.size();
}

bool LevelSurfaceDialog::Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t)
{
    if (!TraceDue())
        return false;
    // The worker traces from snapshot_, which leaves the message loop free to replace levels_
    // during the run. Taking the snapshot also makes TraceDue false until the count changes again.
    snapshot_.clear();
    for (const LevelEntry& e : levels_)
        snapshot_.push_back(e.value);
    // Until Finish confirms the new run, traced_ may still hold surfaces of earlier levels.
    tracedValid_ = false;
    KVS::Append(bars, &bar_);
    *timeLabel = nullptr;
    return true;
}

HRESULT LevelSurfaceDialog::RunTask(uint64_t)
{
    return CalcJob::RunInProcess([this] {
        // Refilled with one entry per surface, because TakeSurfaces keeps the arrays if their
        // number matches the surfaces.
        tracedArrays_.clear();
        TraceResultLevels(results_, snapshot_, bar_.Callback(), traced_);
        for (int32_t s = 0; s < traced_.count; ++s) {
            if (AbortWanted())
                throw GTSR::Exeptions::EAborted();
            tracedArrays_.push_back(LevelSurfaceArrays(traced_.items[s]));
        }
    });
}

// True asks for the run to stop, either because its levels are outdated or because a cancellation
// is waiting.
bool LevelSurfaceDialog::Tick(uint64_t) { return levels_.size() != snapshot_.size() || cancel_.State(); }

void LevelSurfaceDialog::Finish(uint64_t, HRESULT exitCode)
{
    if (exitCode < 0) {
        // A failed trace is told and the dialog closes as cancelled: the
        // scene keeps what it showed and the workspace stays open.
        if (ReportCalcFailure(GetHandle(), exitCode, CalcFailureReport::UnlessAborted) || cancel_.State())
            OnCancel();
        // An abort caused by a new number of levels gets here with the dialog still open, so that
        // Prepare can start over with the new levels.
        return;
    }
    tracedValid_ = true;
    // Completes an acceptance that OnAcceptClick put off until the surfaces were ready.
    if (accept_.State() && !TraceDue())
        OnOK();
}

// Used while an acceptance or cancellation waits for the worker, so that the levels cannot change
// again and neither button can be pressed twice.
void LevelSurfaceDialog::LockControls()
{
    for (KVW::Control* c : std::initializer_list<KVW::Control*>{&oneSided_, &backButton_, &setLevels_, &list_,
                                                                 &cancel_, &accept_})
        c->Enable(false);
}

void LevelSurfaceDialog::OnCancelClick(KVW::CheckBox* box)
{
    if (!HasWorker()) {
        OnCancel();
        return;
    }
    // The checked state makes Tick stop the run; Finish closes the dialog when that run ends with
    // an error code.
    ShowCheck(*box, true);
    LockControls();
}

void LevelSurfaceDialog::OnAcceptClick(KVW::CheckBox* box)
{
    // A due trace counts as much as a running one: closing now would pass on the new levels
    // without their surfaces.
    if (TraceDue() || HasWorker()) {
        ShowCheck(*box, true);
        LockControls();
        return;
    }
    OnOK();
}

// The chooser receives the current colour in c and changes it there; if it returns false, the
// swatch keeps its colour.
void LevelSurfaceDialog::PickColour(KVW::ColorSwatch& swatch)
{
    COLORREF c = swatch.Color();
    if (!KVW::ChooseColorDialog(this, c))
        return;
    swatch.SetColor(c);
    InvalidateRect(swatch.GetHandle(), nullptr, TRUE);
}

void LevelSurfaceDialog::OnMinColour(KVW::Dialog*) { PickColour(minSwatch_); }
void LevelSurfaceDialog::OnMaxColour(KVW::Dialog*) { PickColour(maxSwatch_); }
void LevelSurfaceDialog::OnBackColour(KVW::Dialog*) { PickColour(backSwatch_); }

void LevelSurfaceDialog::OnOneSided(KVW::CheckBox* box)
{
    // Flips the state first, so the next line already reads the new one.
    ShowCheck(*box, !box->State());
    backButton_.Enable(box->State());
}

void LevelSurfaceDialog::OnRowActivated(KVW::ListView*, int32_t row)
{
    if (row < 0 || row >= static_cast<int32_t>(levels_.size()))
        return;
    COLORREF c = levels_[static_cast<size_t>(row)].colour;
    if (!KVW::ChooseColorDialog(this, c))
        return;
    // Changes the dialog's copy, and the number of levels stays the same, so no retrace follows.
    levels_[static_cast<size_t>(row)].colour = c;
    list_.RedrawItem(row);
}

void LevelSurfaceDialog::OnSetLevels(KVW::Dialog*)
{
    FillLevelsDialog generator(minSwatch_.Color(), maxSwatch_.Color(), Levels::kInitialCount, Levels::kMinCount,
                               Levels::kMaxCount);
    if (!generator.RunModal(u"Создать новые поверхности уровня", this))
        return;
    // The new levels span the cube's value range. If their number differs from the snapshot, a
    // trace becomes due and Tick stops one still running for the old levels.
    SetLevels(Levels::Generate(generator.Count(), cube_.vmin, cube_.vmax, generator.StartColor(),
                               generator.EndColor()));
}

// ---------------------------------------------------------------------------
// Field3dValueLayerDialog

Field3dWorkingLayer::Field3dWorkingLayer(const Field3dValueLayer& source)
{
    const std::u16string name = source.name.substr(0, KVS::WideString::kNameLimit - 1);
    KVS::WideString::AssignName(workingName, name.c_str());
    // The destructor does not run for an object whose constructor throws, so this guard frees the
    // points appended up to a failure.
    KVS::ScopeGuard dropPoints([&] { KVS::DynArrayFree(workingPoints); });
    for (size_t i = 0; i < source.points.size(); ++i) {
        const Field3dPoint& p = source.points[i];
        // Ids count from 1: the point at index 0 gets id 1.
        TablePoints::AppendValue3D(workingPoints, static_cast<int32_t>(i) + 1, p.x, p.y, p.z, p.value,
                                   NotComputed());
    }
    dropPoints.Dismiss();
    layer.weight = source.weight;
    layer.exact = source.exact;
}

Field3dWorkingLayer::~Field3dWorkingLayer() { KVS::DynArrayFree(workingPoints); }

// As a member, params_ is built after both bases. While the table's constructor runs, &params_ is
// a bare address that must not be used yet.
Field3dValueLayerDialog::Field3dValueLayerDialog(const Field3dValueLayer& source, const CubeParams& cube)
    : Field3dWorkingLayer(source),
      Values3DTable(workingName, {cube.x0, cube.y0, cube.z0, cube.x1, cube.y1, cube.z1}, cube.vmin, cube.vmax,
                    workingPoints, &params_),
      params_(source.weight, source.exact)
{
}

void Field3dValueLayerDialog::OnOK()
{
    // Refused parameters keep the dialog open, with the layer's name and points untouched.
    if (!params_.Store(GetHandle(), layer.weight, layer.exact))
        return;
    // Everything the layer takes is built before the dialog ends.
    std::vector<Field3dPoint> points;
    points.reserve(static_cast<size_t>(workingPoints.count));
    for (const ValuePoint3D& p : workingPoints)
        points.push_back(Field3dPoint{p.x, p.y, p.z, p.value});
    Values3DTable::OnOK(); // the name edit into the working name
    // Read after the base OnOK has filled it in; a null text becomes an empty name.
    layer.name = workingName.Text() ? workingName.Text() : u"";
    layer.points = std::move(points);
}
