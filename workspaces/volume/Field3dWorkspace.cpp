/*
 * Builds the pages on which a 3D field calculation is set up, and runs it. The edits write through
 * handlers into one parameter block, which the scene page and the data page read by reference; the
 * derived steps and the linked count are shown again after each accepted change. OnCalculate
 * compares the edits with the block, checks the memory need, gathers weights, solver choice,
 * layers and levels into an input record, and runs the calculation dialog, whose results go to the
 * scene page. The template list follows the store through a listener, which has to be removed
 * before the group goes away.
 */
#include "workspaces/volume/Field3dWorkspace.h"

#include <cstdio>
#include <memory>
#include <string>

#include "jobs/CalcReport.h"
#include "platform/ui/Shell.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/field2d/MemoryEstimate.h"
#include "engine/field3d/MemoryEstimate3D.h"
#include "engine/spline/EngineExceptions.h"
#include "project/TemplateStore.h"
#include "workspaces/pages/TemplateEditor.h"
#include "workspaces/records/FieldRecords.h"
#include "workspaces/volume/Field3dDialogs.h"

namespace Field3d {

namespace {

// One limit for the spin, the range check and the fallback in Choice, so that the three agree.
constexpr int32_t kMaxThreads = 12;
// A count's edit (40), the gap to its spin (2) and the spin (20).
constexpr int16_t kStepWidth = 40 + 2 + 20;

// The edit made here has no limits of its own; the page's constructor adds them through BindRange.
KVW::NumberEdit IntEdit(const WCHAR* caption)
{
    return KVW::NumberEdit(KVW::EditForm::Int, caption, KVW::ControlGeometry{40, 12, 30, 2, 2, 2, false, false},
                           KVW::ControlGeometry{60, 12, 2, 2, 2, 2, true, false});
}

// `before` and `width`: the edit's margin on its left and its width.
KVW::NumberEdit FloatEdit(const WCHAR* caption, int16_t labelWidth, DWORD style = 0, int16_t before = 2,
                          int16_t width = 80)
{
    return KVW::NumberEdit(KVW::EditForm::Float, caption, KVW::ControlGeometry{width, 12, before, 2, 2, 2, false, false},
                           KVW::ControlGeometry{labelWidth, 12, 2, 2, 2, 2, true, false}, style);
}

// A template only so that the page can pass its range members without naming their type. The
// handler is set after the limits are bound.
template <class Range>
void BindRange(Range& range, KVW::NumberEdit& edit, int32_t lo, int32_t hi, KVS::Closure* handler)
{
    KVW::NumberEdit::BindIntRange(range, edit, lo, hi);
    range.SetHandler(handler);
}

} // namespace

// ---------------------------------------------------------------------------
// CubeParamsPage

CubeParamsPage::CubeParamsPage()
    : cellsX_(IntEdit(u"ячеек по ширине")), cellsY_(IntEdit(u"ячеек по глубине")),
      cellsZ_(IntEdit(u"ячеек по высоте")), multiplier_(IntEdit(u"Множитель сетки")),
      cellsXSpin_(cellsX_, 1, CubeRules::kMaxLateralCells), cellsYSpin_(cellsY_, 1, CubeRules::kMaxLateralCells),
      cellsZSpin_(cellsZ_, 1, CubeRules::kMaxVerticalCells), multiplierSpin_(multiplier_, 1, CubeRules::kMaxMultiplier),
      // The steps stand under "ячеек по глубине": as long as its edit, the
      // gap and its spin, so that the rows share their spare room alike and
      // the column lines up.
      vertical_(FloatEdit(u"Шаг по вертикали", 60, ES_READONLY, 30, kStepWidth)),
      lateral_(FloatEdit(u"Шаг по латерали", 60, ES_READONLY, 30, kStepWidth)), x0_(FloatEdit(u"Х начало области", 80)),
      y0_(FloatEdit(u"Y начало области", 80)), z0_(FloatEdit(u"Z начало области", 80)),
      v0_(FloatEdit(u"значение минимум", 80)), x1_(FloatEdit(u"X конец области", 80)),
      y1_(FloatEdit(u"Y конец области", 80)), z1_(FloatEdit(u"Z конец области", 80)),
      v1_(FloatEdit(u"значение максимум", 80)), xPair_(x0_, x1_), yPair_(y0_, y1_), zPair_(z0_, z1_),
      vPair_(v0_, v1_),
      domain_(u"Область определения", 2, 2, 2, 2, 6,
              {&x0_, &x0_.Caption(), &x1_, &x1_.Caption(), KVW::RowBreak(), &y0_, &y0_.Caption(), &y1_,
               &y1_.Caption(), KVW::RowBreak(), &z0_, &z0_.Caption(), &z1_, &z1_.Caption(), KVW::RowBreak(), &v0_,
               &v0_.Caption(), &v1_, &v1_.Caption()}),
      grid_(u"Параметры сетки", 2, 2, 2, 2, 6,
            {&cellsX_, &cellsXSpin_, &cellsX_.Caption(), &cellsY_, &cellsYSpin_, &cellsY_.Caption(),
             KVW::RowBreak(), &cellsZ_, &cellsZSpin_, &cellsZ_.Caption(), &vertical_, &vertical_.Caption(),
             KVW::RowBreak(), &multiplier_, &multiplierSpin_, &multiplier_.Caption(), &lateral_,
             &lateral_.Caption()})
{
    // The limits here repeat those given to the spins in the initialiser list; a change to one has
    // to be made to the other, or the arrows and typing would accept different counts.
    BindRange(cellsXRange_, cellsX_, 1, CubeRules::kMaxLateralCells,
              KVS::Closure::CreateMember(this, &CubeParamsPage::OnCellsX));
    BindRange(cellsYRange_, cellsY_, 1, CubeRules::kMaxLateralCells,
              KVS::Closure::CreateMember(this, &CubeParamsPage::OnCellsY));
    BindRange(cellsZRange_, cellsZ_, 1, CubeRules::kMaxVerticalCells,
              KVS::Closure::CreateMember(this, &CubeParamsPage::OnCellsZ));
    BindRange(multiplierRange_, multiplier_, 1, CubeRules::kMaxMultiplier,
              KVS::Closure::CreateMember(this, &CubeParamsPage::OnMultiplier));
    // The four pairs share one handler, which finds out by address which of them changed.
    for (KVW::EditPair* p : {&xPair_, &yPair_, &zPair_, &vPair_})
        p->SetHandler(KVS::Closure::CreateMember(this, &CubeParamsPage::OnRange));
    ShowAll();
}

// The block is the source and the edits are its picture: nothing is read back from them here. It
// runs in the constructor and once more from InitWorkspace.
void CubeParamsPage::ShowAll()
{
    cellsX_.SetInt(cube_.cellsX);
    cellsY_.SetInt(cube_.cellsY);
    cellsZ_.SetInt(cube_.cellsZ);
    multiplier_.SetInt(cube_.multiplier);
    x0_.SetFloat(cube_.x0);
    y0_.SetFloat(cube_.y0);
    z0_.SetFloat(cube_.z0);
    v0_.SetFloat(cube_.vmin);
    x1_.SetFloat(cube_.x1);
    y1_.SetFloat(cube_.y1);
    z1_.SetFloat(cube_.z1);
    v1_.SetFloat(cube_.vmax);
    ShowSteps();
}

// The steps are computed from the block each time and shown in read-only edits, so every accepted
// change of a count, the multiplier or a range has to end here.
void CubeParamsPage::ShowSteps()
{
    lateral_.SetFloat(CubeRules::LateralStep(cube_));
    vertical_.SetFloat(CubeRules::VerticalStep(cube_));
}

// The last argument names the edited direction: true for the count along x, false for the one
// along y.
void CubeParamsPage::OnCellsX(KVW::EditBox*, bool valid) { OnLateralCount(cellsX_, valid, true); }

void CubeParamsPage::OnCellsY(KVW::EditBox*, bool valid) { OnLateralCount(cellsY_, valid, false); }

// Typed digit by digit, a count passes through smaller ones, and the square
// cells carry each over to the other count at once. Typing that ends out of
// range (100000 passes through 1000) takes back what its digits carried
// over: both counts are again what they were before it began.
void CubeParamsPage::OnLateralCount(KVW::NumberEdit& edit, bool valid, bool across)
{
    // The text itself is compared, not the number, because only the text shows whether a digit was
    // added to the previous entry or something new was begun.
    WCHAR shown[64] = {};
    edit.GetText(shown, 64);
    const std::u16string text(shown);
    // Typing goes on when the same edit now holds a longer text that begins with the old one:
    // \"10\" to \"100\" does, while \"100\" to \"10\" or \"100\" to \"250\" begins anew.
    const bool goesOn = typing_ == &edit && text.size() > typedText_.size() &&
                        text.compare(0, typedText_.size(), typedText_) == 0;
    if (!goesOn) {
        // This has to come before SetCellsX or SetCellsY below, since those change the counts that
        // are being remembered.
        typing_ = &edit;
        countsBefore_[0] = cube_.cellsX;
        countsBefore_[1] = cube_.cellsY;
    }
    typedText_ = text;
    // The order of the conditions matters: an invalid text never reaches the rules, so the block
    // is left untouched by it.
    const bool taken = valid && !edit.IsInvalid() &&
                       (across ? CubeRules::SetCellsX(cube_, edit.IntValue()) : CubeRules::SetCellsY(cube_, edit.IntValue()));
    if (!taken) {
        // Nothing to take back when the refused text began a new typing, or when the counts
        // already are the remembered ones. The second case also covers further digits typed after
        // a restore.
        if (!goesOn || (cube_.cellsX == countsBefore_[0] && cube_.cellsY == countsBefore_[1]))
            return;
        // Suppose both counts were 50 and \"1\", \"10\", \"100\" were each accepted before a
        // longer text is refused: the block goes from 100 straight back to 50, not to the last
        // accepted step.
        cube_.cellsX = countsBefore_[0];
        cube_.cellsY = countsBefore_[1];
    }
    // Only the other edit is rewritten; the one being typed in keeps its text. After a refusal it
    // therefore shows something the block does not hold, which is what RefusedCount looks for.
    if (across)
        cellsY_.SetInt(cube_.cellsY);
    else
        cellsX_.SetInt(cube_.cellsX);
    ShowSteps();
}

// Returns a sentence about the first count whose edit disagrees with the block, or an empty text
// when they all agree. The check is needed because a refused entry stays visible while the block
// keeps an older count.
std::u16string CubeParamsPage::RefusedCount()
{
    struct Count {
        KVW::NumberEdit& edit;
        const char16_t* name;
        int32_t held, most;
    };
    const Count counts[] = {{cellsX_, u"ячеек по ширине", cube_.cellsX, CubeRules::kMaxLateralCells},
                            {cellsY_, u"ячеек по глубине", cube_.cellsY, CubeRules::kMaxLateralCells},
                            {cellsZ_, u"ячеек по высоте", cube_.cellsZ, CubeRules::kMaxVerticalCells},
                            {multiplier_, u"Множитель сетки", cube_.multiplier, CubeRules::kMaxMultiplier}};
    for (const Count& c : counts) {
        // An edit without a window is passed over. For the others a valid number is not enough: it
        // must also equal the count held, as an entry can pass the edit's own check and still not
        // have been taken.
        if (!c.edit.GetHandle() || (!c.edit.IsInvalid() && c.edit.IntValue() == c.held))
            continue;
        WCHAR shown[64] = {};
        c.edit.GetText(shown, 64);
        std::u16string most;
        // The decimal digits are plain ASCII, so each char can be widened to one UTF-16 unit.
        for (char d : std::to_string(c.most))
            most.push_back(char16_t(d));
        return u"«" + std::u16string(c.name) + u"»: «" + std::u16string(shown) + u"» — допустимо целое от 1 до " +
               most + u".";
    }
    return {};
}

// Unlike the lateral counts, this one is not carried over to another edit, so there is nothing to
// remember or take back; a refused entry leaves the block as it was.
void CubeParamsPage::OnCellsZ(KVW::EditBox* edit, bool valid)
{
    if (valid && !edit->IsInvalid() && CubeRules::SetCellsZ(cube_, edit->IntValue()))
        ShowSteps();
}

void CubeParamsPage::OnMultiplier(KVW::EditBox* edit, bool valid)
{
    if (valid && !edit->IsInvalid() && CubeRules::SetMultiplier(cube_, edit->IntValue()))
        ShowSteps();
}

void CubeParamsPage::OnRange(KVW::EditPair* pair)
{
    // The counts it derives are the ones a later typing goes back to.
    typing_ = nullptr;
    struct Binding {
        KVW::EditPair* pair;
        CubeRules::Range range;
        KVW::NumberEdit* start;
        KVW::NumberEdit* end;
    };
    const Binding bindings[] = {{&xPair_, CubeRules::Range::X, &x0_, &x1_},
                                {&yPair_, CubeRules::Range::Y, &y0_, &y1_},
                                {&zPair_, CubeRules::Range::Z, &z0_, &z1_},
                                {&vPair_, CubeRules::Range::Value, &v0_, &v1_}};
    for (const Binding& b : bindings) {
        if (b.pair != pair)
            continue;
        // Start and end are handed over together, so the rules judge the range as a whole. When
        // they refuse it, neither the block nor the steps shown change.
        if (!CubeRules::SetRange(cube_, b.range, b.start->FloatValue(), b.end->FloatValue()))
            return;
        // A new range can alter the count along y, so that edit is shown again along with the
        // steps.
        cellsY_.SetInt(cube_.cellsY);
        ShowSteps();
    }
}

// ---------------------------------------------------------------------------
// VolumeParamsGroup

VolumeParamsGroup::VolumeParamsGroup(TemplateStore& store)
    : store_(store), combo_(KVW::Sized(80, 12, 2, true)),
      editTemplates_(u"Редактировать шаблоны", KVW::Sized(120, 12, 2)),
      track_(u"минимум градиента", u"минимум кривизны"),
      weight_(KVW::EditForm::Float, u"", KVW::Sized(80, 12, 2, true), KVW::Sized(0, 12, 0)),
      group_(u"Объемные параметры", 2, 2, 10, 2, 6,
             {&combo_, &editTemplates_, KVW::RowBreak(), &track_.LeftCaption(), &track_, &track_.RightCaption(),
              &weight_})
{
    // Set before the change handler is connected, so the track does not follow yet; OnInit places
    // it.
    weight_.SetFloat(1.0f);
    combo_.SetSelectionHandler(KVS::Closure::CreateMember(this, &VolumeParamsGroup::OnSelected));
    editTemplates_.SetClickHandler(KVS::Closure::CreateMember(this, &VolumeParamsGroup::OnEditTemplates));
    track_.SetScrollHandler(KVS::Closure::CreateMember(this, &VolumeParamsGroup::OnTrack));
    weight_.SetChangeHandler(KVS::Closure::CreateMember(this, &VolumeParamsGroup::OnWeight));
}

// The listener refers to this object, so it has to leave the store before the object is gone. The
// store must outlive the group.
VolumeParamsGroup::~VolumeParamsGroup() { Detach(); }

void VolumeParamsGroup::OnInit()
{
    RebuildTemplateCombo();
    // A second call of OnInit finds the listener in place and adds none, so one change of the
    // store does not rebuild the list twice.
    if (!listener_) {
        KVS::Closure* c = KVS::Closure::CreateMember(this, &VolumeParamsGroup::RebuildTemplateCombo);
        store_.TemplateListeners.Add(c);
        listener_ = c;
    }
    track_.SetPos(VolumeWeight::TrackPosition(weight_.FloatValue()));
}

// Can be called repeatedly: closing the workspace, its destructor and the group's destructor all
// come here, and once listener_ is null the later calls do nothing.
void VolumeParamsGroup::Detach() noexcept
{
    if (listener_)
        store_.TemplateListeners.Remove(listener_);
    listener_ = nullptr;
}

// Fills the list from the store and finds the chosen template again by name, since its index may
// have moved. Entry 0 stands for the spline's grid step and template i is entry i + 1: a reference
// found at index 1 selects entry 2.
void VolumeParamsGroup::RebuildTemplateCombo()
{
    const int32_t n = store_.Count();
    std::vector<KVS::SharedString> items;
    items.reserve(static_cast<size_t>(n) + 1);
    items.emplace_back(u"По шагу сетки сплайна");
    for (int32_t i = 0; i < n; ++i)
        items.push_back(store_.At(i).name);
    int32_t selection = 0;
    if (!reference_.empty()) {
        const int32_t index = store_.IndexOf(reference_.c_str());
        // A template that was renamed or deleted is no longer found. The reference is then
        // dropped, so that it agrees with entry 0, which is what the combo shows.
        if (index >= 0 && index < n)
            selection = index + 1;
        else
            reference_.clear();
    }
    combo_.SetItems(items.data(), static_cast<int32_t>(items.size()), selection);
}

void VolumeParamsGroup::OnSelected(KVW::ComboBox* combo, KVW::Message*)
{
    // Entry 0 and no selection at all both mean that no template is used, which an empty reference
    // stands for.
    if (combo->GetSelection() <= 0) {
        reference_.clear();
        return;
    }
    const KVS::SharedString text = combo->GetSelectedText();
    reference_ = text.Text() ? text.Text() : u"";
}

void VolumeParamsGroup::OnEditTemplates(KVW::Dialog* owner)
{
    // An editor that changed the store has the combo rebuilt through the
    // listener as it closes, with the old reference.
    Pages::TemplateEditorDialog editor(store_, nullptr);
    if (!editor.RunModal(u"Редактор шаблонов", owner))
        return;
    const KVS::SharedString& name = editor.SelectedName();
    // Accepting the editor without a chosen template goes back to the grid step entry.
    if (name.IsEmpty()) {
        reference_.clear();
        combo_.SetSelection(0);
        return;
    }
    // Reference and selection are set together after the editor has closed, replacing what the
    // listener's rebuild chose with the old name. The 1 added skips the grid step entry.
    reference_ = name.Text();
    combo_.SetSelection(editor.SelectedIndex() + 1);
}

void VolumeParamsGroup::OnTrack(KVW::TrackBar* bar, int32_t code, int32_t position)
{
    // These codes only end a movement whose positions have already been handled, so the weight is
    // not written again.
    if (code == TB_ENDTRACK || code == TB_THUMBPOSITION)
        return;
    // While the thumb is dragged the position comes with the notification. The other codes, such
    // as those for arrow keys and clicks beside the thumb, carry none, so the bar is asked.
    const int32_t p = code == TB_THUMBTRACK ? position : bar->GetPos();
    weight_.SetFloat(static_cast<float>(VolumeWeight::OfTrackPosition(p)));
}

void VolumeParamsGroup::OnWeight(KVW::EditBox* edit)
{
    // The opposite direction of OnTrack: a typed weight moves the thumb. With an invalid text the
    // thumb stays where it was.
    if (!edit->IsInvalid())
        track_.SetPos(VolumeWeight::TrackPosition(edit->FloatValue()));
}

// ---------------------------------------------------------------------------
// SolverPage3d

SolverPage3d::SolverPage3d()
    : factorisation_(true, u"факторизация", KVW::ControlGeometry{120, 12, 2, 30, 2, 2, false, false}, true),
      preconditioned_(false, u"предобусловленные итерации", KVW::ControlGeometry{120, 12, 2, 30, 2, 2, false, false},
                      false),
      gradients_(false, u"сопряженные градиенты", KVW::ControlGeometry{120, 12, 2, 30, 2, 2, false, false}, false),
      preconditionedResidual_(FloatEdit(u"относительная невязка", 80, WS_DISABLED)),
      gradientsResidual_(FloatEdit(u"относительная невязка", 80, WS_DISABLED)),
      avx_(true, u"использовать векторные инструкции процессора AVX", KVW::Sized(160, 12, 2, true)),
      threads_(KVW::EditForm::Int, u"предельное количество потоков вычисления", KVW::Sized(38, 12, 2),
               KVW::Sized(160, 12, 2, true)),
      threadsSpin_(threads_, 1, kMaxThreads),
      group_(u"Настройки вычислителя", 2, 2, 10, 2, 7,
             {&factorisation_, KVW::RowBreak(), &preconditioned_, &preconditionedResidual_,
              &preconditionedResidual_.Caption(), KVW::RowBreak(), &gradients_, &gradientsResidual_,
              &gradientsResidual_.Caption(), KVW::RowBreak(), &avx_, KVW::RowBreak(), &threads_, &threadsSpin_,
              &threads_.Caption()})
{
    // Both residual edits start disabled, which matches factorisation being the method checked at
    // first; from then on OnMethod keeps them in step.
    preconditionedResidual_.SetFloat(1e-6f);
    gradientsResidual_.SetFloat(1e-6f);
    threads_.SetInt(4);
    KVW::NumberEdit::BindIntRange(threadsRange_, threads_, 1, kMaxThreads);
    for (KVW::RadioButton* r : {&factorisation_, &preconditioned_, &gradients_})
        r->SetChangeHandler(KVS::Closure::CreateMember(this, &SolverPage3d::OnMethod));
    // The state read here is the one before the click, so the handler itself shows the opposite.
    // Without it the mark would not change.
    avx_.SetChangeHandler(
        KVS::Closure::CreateFunction(this, +[](SolverPage3d*, KVW::CheckBox* box) { ShowCheck(*box, !box->State()); }));
}

void SolverPage3d::OnInit() {}

void SolverPage3d::OnMethod(KVW::RadioButton* radio, bool state)
{
    // A change of method also notifies the button being switched off. Only the one switched on
    // decides, otherwise the result would depend on the order of the two calls.
    if (!state)
        return;
    // Each residual belongs to one iterative method. Vector instructions and the thread count are
    // offered for every method but the conjugate gradients.
    preconditionedResidual_.Enable(radio == &preconditioned_);
    gradientsResidual_.Enable(radio == &gradients_);
    avx_.Enable(radio != &gradients_);
    threads_.Enable(radio != &gradients_);
}

// Reads the controls afresh at each call. The residuals, the vector flag and the thread count are
// filled in even when the chosen method has their controls disabled, so a reader has to look at
// the method first.
SolverChoice3D SolverPage3d::Choice()
{
    SolverChoice3D c;
    c.method = factorisation_.IsChecked()    ? SolverMethod3D::Factorisation
               : preconditioned_.IsChecked() ? SolverMethod3D::Preconditioned
               : gradients_.IsChecked()      ? SolverMethod3D::ConjugateGradients
                                             : SolverMethod3D::None;
    c.preconditionedResidual = preconditionedResidual_.FloatValue();
    c.gradientsResidual = gradientsResidual_.FloatValue();
    c.useAvx = avx_.State();
    const int32_t t = threads_.IntValue();
    // An unusable thread count does not stop the calculation but becomes 4, the initial value: 0
    // and 40 both give 4, while 12 is kept.
    c.threads = t >= 1 && t <= kMaxThreads ? t : 4;
    return c;
}

// ---------------------------------------------------------------------------
// Field3dDataPage

Field3dDataPage::Field3dDataPage(const CubeParams& cube)
    : cube_(cube), values_(u"Значения", KVW::Sized(100, 12, 2)),
      delete_(u"Удалить", KVW::ControlGeometry{100, 12, 2, 2, 2, 2, false, false}),
      list_(KVW::Sized(200, 40, 2, true, true), KVS::Closure::CreateMember(this, &Field3dDataPage::RowCount),
            KVS::Closure::CreateMember(this, &Field3dDataPage::RowText), true),
      group_(u"Исходные данные", 2, 2, 2, 2, 9, {&values_, &delete_, &spacer_, KVW::RowBreak(), &list_})
{
    values_.SetClickHandler(KVS::Closure::CreateMember(this, &Field3dDataPage::OnCreate));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &Field3dDataPage::OnDelete));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &Field3dDataPage::OnEdit));
    list_.SetEnterHandler(KVS::Closure::CreateMember(this, &Field3dDataPage::OnEdit));
}

// The list asks for its texts through this callback, so the layers are kept in one place only. The
// buffer always ends up terminated if it has room for at least one character.
void Field3dDataPage::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity <= 0)
        return;
    // Written before the row is checked, so that a row which no longer exists reads as an empty
    // text.
    buffer[0] = 0;
    if (row < 0 || row >= RowCount())
        return;
    const std::u16string& name = layers_[static_cast<size_t>(row)].name;
    // One place is kept for the terminator, which copy does not write: with a capacity of 4 a name
    // of five characters is cut to its first three.
    const size_t n = name.size() < static_cast<size_t>(capacity - 1) ? name.size() : static_cast<size_t>(capacity - 1);
    name.copy(buffer, n);
    buffer[n] = 0;
}

void Field3dDataPage::OnCreate(KVW::Dialog* owner)
{
    Field3dValueLayerDialog dialog(Field3dValueLayer{}, cube_);
    // The new layer lives in the dialog until it is accepted; cancelling leaves the layers and the
    // list as they were.
    if (!dialog.RunModal(u"Создать слой значений в точках", owner))
        return;
    layers_.push_back(std::move(dialog.Layer()));
    list_.AppendLastRow();
}

void Field3dDataPage::OnEdit(KVW::ListView* list, int32_t row)
{
    if (row < 0 || row >= RowCount())
        return;
    Field3dValueLayerDialog dialog(layers_[static_cast<size_t>(row)], cube_);
    if (!dialog.RunModal(u"Редактировать слой значений в точках", list->FindOwner()))
        return;
    // The layer is replaced in its place, so the row numbers stay the same and redrawing this one
    // row is enough.
    layers_[static_cast<size_t>(row)] = std::move(dialog.Layer());
    list->InvalidateItem(row);
}

void Field3dDataPage::OnDelete(KVW::Dialog*)
{
    bool any = false;
    {
        // The array of row numbers is owned by this block and is released at its end, before the
        // list is reloaded.
        const KVS::OwnedExactArray<int32_t> rows(list_.GetSelectedRows());
        // Runs from the last number to the first, since erasing a layer shifts those behind it.
        // For the rows 1 and 4, row 4 goes first and row 1 still means the same layer; the other
        // way round, 4 would hit its neighbour.
        for (int32_t i = rows.count; i-- > 0;) {
            const int32_t r = rows.items[i];
            if (r >= 0 && r < RowCount())
                layers_.erase(layers_.begin() + r);
        }
        any = rows.count > 0;
    }
    // With nothing selected the list is left alone.
    if (any)
        list_.Reload();
}

// ---------------------------------------------------------------------------
// Field3dCommandPanel

Field3dCommandPanel::Field3dCommandPanel()
    : CommandPanel({{u"Параметры сплайна", KVW::Sized(60, 30, 2, true)},
                    {u"Прочие параметры", KVW::Sized(60, 30, 2, true)},
                    {u"Просмотр", KVW::Sized(60, 30, 2, true), false}},
                   KVW::Sized(100, 30, 2, true), {}, KVW::Sized(100, 30, 2, true))
{
}

// ---------------------------------------------------------------------------
// Field3dWorkspace

Field3dWorkspace::Field3dWorkspace(TemplateStore& store)
    : WorkspaceWindow({&page0_, &page1_, &scenePage_}, std::make_unique<Field3dCommandPanel>(), u"скалярное поле"),
      store_(store), volume_(store), data_(cube_.Params()),
      page0_(0, 0, 0, 0, 10,
             {&cube_.DomainGroup(), &cube_.GridGroup(), &volume_.Group(), &data_.Group()}),
      page1_(0, 0, 0, 0, 10, {&solverSpacer_, &solver_.Group()}), scenePage_(*this, cube_.Params())
{
}

Field3dWorkspace::~Field3dWorkspace() { volume_.Detach(); }

// Fills the controls once the pages exist: the template list and the thumb, the parameter edits,
// then the level controls. The listener is registered here and not in the constructor, and
// CloseWorkspace is its counterpart.
bool Field3dWorkspace::InitWorkspace(KVW::Window*)
{
    volume_.OnInit();
    cube_.ShowAll();
    scenePage_.InitViewOptions();
    return true;
}

void Field3dWorkspace::CloseWorkspace() noexcept { volume_.Detach(); }

namespace {

// Turns each byte into one UTF-16 unit, which is right for ASCII only; the callers pass numbers.
// The cast to unsigned char keeps a byte above 127 from being sign-extended.
std::u16string Utf16(const std::string& text)
{
    std::u16string out;
    for (char c : text)
        out.push_back(char16_t(static_cast<unsigned char>(c)));
    return out;
}

std::u16string SizeText(uint64_t bytes)
{
    char text[64];
    // The largest value marks a need too big for 64 bits, so it is put into words and not divided.
    if (bytes == UINT64_MAX)
        return u"больше, чем можно сосчитать";
    // From 1073741824 bytes on the size is given in units of 2^30 with one decimal, below that in
    // whole units of 2^20: 1610612736 becomes 1.5 and 536870912 becomes 512. The unit's name below
    // uses the same limit.
    if (bytes >= (uint64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.1f", double(bytes) / double(uint64_t(1) << 30));
    else
        std::snprintf(text, sizeof text, "%.0f", double(bytes) / double(uint64_t(1) << 20));
    return Utf16(text) + (bytes >= (uint64_t(1) << 30) ? u" ГБ" : u" МБ");
}

} // namespace

// A box whose fit cannot fit in this machine's memory is refused before the
// job starts, with the numbers, rather than failing in the server later.
bool Field3dWorkspace::RefuseTooLarge(const CubeParams& cube, const SolverChoice3D& solver)
{
    // The estimate has its own numbers for the methods. An unchecked choice is passed on as such
    // and not taken for one of the three.
    const int32_t kind = solver.method == SolverMethod3D::Factorisation ? kSolver3DDirect
                         : solver.method == SolverMethod3D::Preconditioned ? kSolver3DPreconditioned
                         : solver.method == SolverMethod3D::ConjugateGradients ? kSolver3DConjugateGradients
                                                                                : kSolver3DNoChoice;
    const uint64_t usable = UsableMemoryBytes();
    // The task is the quadratic one (mode 2), its grids at the multiplier;
    // walked to the end (a third of a second for the largest box) so that
    // the message gives the whole need.
    const uint64_t need =
        EstimateFlatField3DFit(3, cube.cellsZ, cube.cellsY, cube.cellsX, cube.multiplier, sizeof(float), kind).Peak();
    // A need exactly equal to the usable memory is still let through.
    if (need <= usable)
        return false;
    const std::u16string text = u"Вычисление невозможно: сетка " + Utf16(std::to_string(cube.cellsX)) + u" × " +
                                Utf16(std::to_string(cube.cellsY)) + u" × " + Utf16(std::to_string(cube.cellsZ)) +
                                u" ячеек требует около " + SizeText(need) + u" памяти, а доступно " + SizeText(usable) +
                                u". Уменьшите число ячеек или множитель сетки.";
    // The message is shown here, so on true the caller has only to stop.
    MessageBoxW(GetHandle(), text.c_str(), u"Ошибка!!!", MB_ICONERROR);
    return true;
}

// Runs one calculation from the pages' current state. The checks come first, in order of cost: the
// comparison of the edits, then the memory estimate. Only then are the page switched and the input
// built.
void Field3dWorkspace::OnCalculate()
{
    // A refusal leaves the page that shows the value refused in sight.
    const CubeParams cube = cube_.Params();
    // The run would take the block's counts, not what the edits show.
    const std::u16string refused = cube_.RefusedCount();
    if (!refused.empty()) {
        const std::u16string text = u"Вычисление невозможно: " + refused;
        MessageBoxW(GetHandle(), text.c_str(), u"Ошибка!!!", MB_ICONERROR);
        return;
    }
    if (RefuseTooLarge(cube, solver_.Choice()))
        return;
    // Page 2 is the scene page, so the results appear where the user is already looking.
    SelectPage(2);
    // The template's name is turned into weights now, from the store's present contents and the
    // width of a cell, so the run itself needs neither the store nor the combo.
    const TemplateWeights weights =
        FieldRecords::ResolveTemplateWeights(store_, volume_.Reference().c_str(), volume_.Weight(), CubeRules::CellWidth(cube));
    const SolverChoice3D solver = solver_.Choice();
    FlatField3DInputF record{};
    FillFlatField3DInput(record, cube, weights, solver, data_.Layers());
    // Only the values of the levels go into the run; the list itself stays with the scene page.
    std::vector<float> levels;
    for (const LevelEntry& e : scenePage_.Display().levels)
        levels.push_back(e.value);
    std::unique_ptr<Field3dCalcDialog> dialog;
    {
        // The record's owner lives only for this block, so the dialog's constructor has to take
        // what it needs from the record before the block ends.
        KVS::OwnedRecord<FlatField3DInputF> owned(record);
        dialog = std::make_unique<Field3dCalcDialog>(*owned, std::move(levels), cube, solver.threads);
    }
    // The dialog is moved out when it is asked for, so that function can serve a single call. The
    // results reach the scene page only through the second one; until it is called, the scene goes
    // on showing the previous results.
    RunCalculation(
        this, CalcFailureReport::UnlessAborted, [&] { return std::move(dialog); },
        [&](Field3dCalcDialog& done) {
            scenePage_.TakeResults(done.Results());
            return true;
        });
}

} // namespace Field3d

#include "workspaces/volume/Field3dRun.h"

// The workspace lives on the stack for the length of the modal loop. Its destructor removes the
// listener from the store before this returns, so the caller may keep using the store and open
// another workspace on it.
void Field3d::RunWorkspace(TemplateStore& templates, const WCHAR* title)
{
    Field3dWorkspace workspace(templates);
    workspace.RunModal(title, nullptr);
}
