/*
 * Implements the template group, the list editor it opens and the dialog for one template's seven
 * weights. The group remembers its template by name, with an empty name for the automatic item,
 * and RefreshTemplates looks that name up again in the program's shared list. Control goes from
 * the group to the editor and on to the weights dialog, each run modally, and an accepted weights
 * dialog changes the shared list at once. The data-fit provider is handed down the same path as a
 * pointer, so its owner must outlive both dialogs. After an accepted change the group reloads its
 * combo and has the linked group refresh too.
 */
#include "workspaces_extra/faultpanels/SurfaceTemplatePanel.h"

#include <cmath>

#include "base/Exceptions.h"
#include "platform/ui/CommCtrl.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/pages/Anisotropy.h"

namespace FaultPanels {

namespace {

constexpr KVW::ControlGeometry kWeightEdit{40, 12, 4, 4, 2, 2, false, false};
constexpr KVW::ControlGeometry WeightLabel(int16_t width)
{
    return KVW::ControlGeometry{width, 12, 2, 2, 2, 2, true, false};
}

// Six of the seven weight rows are built here with a 220 wide label. The curvature row has its own
// 140 wide one, since the fit button stands in the same row.
KVW::NumberEdit MakeWeightEdit(const WCHAR* caption)
{
    return KVW::NumberEdit(KVW::EditForm::Float, caption, kWeightEdit, WeightLabel(220));
}

// This is item 0 of the combo, so a template at index i of the list is item i + 1.
constexpr const WCHAR* kAutomatic = u"Автоматически по данным";

} // namespace

// ---------------------------------------------------------------------------
// SurfaceTemplateParamsDialog

SurfaceTemplateParamsDialog::SurfaceTemplateParamsDialog(const DataFitProvider* provider, const std::u16string& name,
                                                         const SurfaceTemplateWeights& w, bool isNew)
    : LayoutDialog(0, 0, 0, 0, 0,
                   {&name_, KVW::RowBreak(), &trend_, &trend_.Caption(), KVW::RowBreak(), &surface_,
                    &surface_.Caption(), KVW::RowBreak(), &curvature_, &curvature_.Caption(), &fit_, KVW::RowBreak(),
                    &values_, &values_.Caption(), KVW::RowBreak(), &derivatives_, &derivatives_.Caption(),
                    KVW::RowBreak(), &second_, &second_.Caption(), KVW::RowBreak(), &amplitude_,
                    &amplitude_.Caption(), KVW::RowBreak(), &cancel_, &accept_}),
      provider_(provider), isNew_(isNew), name_(KVW::ControlGeometry{80, 12, 2, 2, 2, 2, true, false}),
      trend_(MakeWeightEdit(u"базовый вес притяжения к тренду")), surface_(MakeWeightEdit(u"базовый вес минимума поверхности")),
      curvature_(KVW::NumberEdit(KVW::EditForm::Float, u"базовый вес минимума кривизны", kWeightEdit,
                                 WeightLabel(140))),
      values_(MakeWeightEdit(u"базовый вес на значения Z в точках")),
      derivatives_(MakeWeightEdit(u"базовый вес на значения производных в точках")),
      second_(MakeWeightEdit(u"базовый вес на значения вторых производных в точках")),
      amplitude_(MakeWeightEdit(u"вес стабилизатора амплитуд разломов")),
      edits_{&trend_, &surface_, &curvature_, &values_, &derivatives_, &second_, &amplitude_},
      fit_(u"подобрать по данным", KVW::Sized(80, 12, 2))
{
    name_.SetName(name.c_str());
    // The order must match edits_, because the loop pairs the two arrays by index: entry 2 is the
    // curvature in both.
    const float values[7] = {w.trend, w.surface, w.curvature, w.values, w.derivatives, w.secondDerivatives,
                             w.faultAmplitude};
    for (int i = 0; i < 7; ++i)
        edits_[i]->SetFloat(values[i]);
    // Only a new template can be named here, so only then does typing have to recheck the name.
    if (isNew_)
        name_.SetChangeHandler(KVS::Closure::CreateMember(this, &SurfaceTemplateParamsDialog::OnNameChanged));
    fit_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceTemplateParamsDialog::OnFitFromData));
}

// A name has to be non-empty and unused, because the panels find their template again by name
// alone.
bool SurfaceTemplateParamsDialog::NameAcceptable() const
{
    return name_.Name()[0] != 0 && !SurfaceTemplateList::Program().Contains(name_.Name());
}

bool SurfaceTemplateParamsDialog::OnInitDialog(KVW::Window* focus)
{
    LayoutDialog::OnInitDialog(focus);
    // A new template may start with a name that is already taken, so Accept gets its first state
    // here and not only on typing. For an existing template the name is its key and stays fixed.
    if (isNew_)
        accept_.Enable(NameAcceptable());
    else
        name_.SetReadOnly(true);
    // Both the pointer and the function behind it may be missing; either case disables the button.
    fit_.Enable(provider_ != nullptr && static_cast<bool>(*provider_));
    return true;
}

void SurfaceTemplateParamsDialog::OnNameChanged(KVW::EditBox*) { accept_.Enable(NameAcceptable()); }

void SurfaceTemplateParamsDialog::OnFitFromData(KVW::Dialog*)
{
    // Calling an empty std::function would throw, so the condition that enables the button is
    // tested again here.
    if (!provider_ || !*provider_)
        return;
    float w = 0.0f;
    try {
        // The provider is the owner's code and may throw. The failure is shown and the curvature
        // weight stays as it was.
        w = (*provider_)();
    } catch (...) {
        Editors::ShowFailure(GetHandle(), static_cast<uint32_t>(KVS::CurrentExceptionCode()));
        return;
    }
    // Zero, a negative number and NaN all fail this test and leave the edit alone; a result of
    // 0.35 would replace the curvature weight.
    if (w > 0)
        curvature_.SetFloat(w);
}

SurfaceTemplateWeights SurfaceTemplateParamsDialog::Weights() const noexcept
{
    // The initialiser is positional, so these reads must keep the field order that the constructor
    // uses to fill the edits.
    return SurfaceTemplateWeights{trend_.FloatValue(),       surface_.FloatValue(), curvature_.FloatValue(),
                                  values_.FloatValue(),      derivatives_.FloatValue(), second_.FloatValue(),
                                  amplitude_.FloatValue()};
}

// ---------------------------------------------------------------------------
// SurfaceTemplateEditorDialog

SurfaceTemplateEditorDialog::SurfaceTemplateEditorDialog(const DataFitProvider* provider)
    : LayoutDialog(0, 0, 0, 0, 0, {&buttons_, &list_, KVW::RowBreak(), &cancel_, &accept_}), provider_(provider),
      add_(u"Добавить", KVW::Sized(60, 12, 2, true)), delete_(u"Удалить", KVW::Sized(80, 12, 2, true)),
      columnFiller_(false, true), buttons_(0, 0, 0, 0, 9, {&add_, &delete_, &columnFiller_}),
      list_(KVW::ControlGeometry{200, 200, 2, 2, 2, 2, false, true},
            KVS::Closure::CreateMember(this, &SurfaceTemplateEditorDialog::RowCount),
            KVS::Closure::CreateMember(this, &SurfaceTemplateEditorDialog::RowText), true)
{
    add_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceTemplateEditorDialog::OnAdd));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceTemplateEditorDialog::OnDelete));
    // Activating a row and pressing Enter on it take the same path into Edit.
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &SurfaceTemplateEditorDialog::OnEdit));
    list_.SetEnterHandler(KVS::Closure::CreateMember(this, &SurfaceTemplateEditorDialog::OnEdit));
}

void SurfaceTemplateEditorDialog::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    SurfaceTemplateList& list = SurfaceTemplateList::Program();
    // The text is emptied first, so a row outside the list shows as blank and not as whatever the
    // buffer held.
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < list.Count())
        Pages::WideInto(buffer, capacity, list.At(row).name.c_str());
}

void SurfaceTemplateEditorDialog::Add()
{
    SurfaceTemplateParamsDialog params(provider_, u"новый шаблон", SurfaceTemplateList::NewTemplateWeights, true);
    if (!params.RunModal(u"Создаем новый шаблон параметров поверхности", this))
        return;
    // The entry goes into the program's list here, before the editor itself is accepted, and
    // cancelling the editor does not take it out again.
    SurfaceTemplateList::Program().Append(SurfaceTemplate{params.Name(), params.Weights()});
    list_.AppendLastRow();
    // Append puts the new entry last, so its row is the count less one.
    Pages::SelectAndMark(list_, SurfaceTemplateList::Program().Count() - 1);
    changed_ = true;
}

void SurfaceTemplateEditorDialog::Edit(int32_t row)
{
    SurfaceTemplateList& list = SurfaceTemplateList::Program();
    if (row < 0 || row >= list.Count())
        return;
    // A copy is taken, so the dialog's starting values do not depend on the list's storage while
    // it is open.
    const SurfaceTemplate entry = list.At(row);
    SurfaceTemplateParamsDialog params(provider_, entry.name, entry.weights, false);
    if (!params.RunModal(u"Редактируем шаблон параметров поверхности", this))
        return;
    // Only the weights go back, as the name was read-only. The row count is unchanged, so
    // redrawing the one row is enough.
    list.SetWeights(row, params.Weights());
    list_.InvalidateItem(row);
    changed_ = true;
}

void SurfaceTemplateEditorDialog::Delete()
{
    SurfaceTemplateList& list = SurfaceTemplateList::Program();
    Pages::DeleteSelectedRows(list_, list.Count(), [&](int32_t j) {
        list.Remove(j);
        return true;
    });
    changed_ = true;
}

void SurfaceTemplateEditorDialog::OnOK()
{
    // The mark is read before the base class ends the dialog; the caller asks for it through
    // SelectedRow after RunModal has returned.
    selected_ = Pages::SelectionMark(list_);
    LayoutDialog::OnOK();
}

// ---------------------------------------------------------------------------
// SurfaceTemplatePanel

SurfaceTemplatePanel::SurfaceTemplatePanel(const WCHAR* caption, SurfaceTemplatePanel* linked)
    : SurfaceTemplatePanel(caption, nullptr, 1.0f, 0.0f, 1.0f, linked)
{
}

// A null template name is stored as an empty one, which selects the automatic item. The balance is
// declared before the slider and so already has its value when the slider is constructed from it.
SurfaceTemplatePanel::SurfaceTemplatePanel(const WCHAR* caption, const WCHAR* templateName, float balance, float angle,
                                           float power, SurfaceTemplatePanel* linked)
    : DataGroupBox(nullptr, caption, 6,
                   {&combo_, &edit_, KVW::RowBreak(), &slider_.Track().LeftCaption(), &slider_.Track(),
                    &slider_.Track().RightCaption(), &slider_.Edit(), KVW::RowBreak(), &filler_, &anisotropy_}),
      name_(templateName ? templateName : u""), balance_(balance), angle_(angle), power_(power), linked_(linked),
      combo_(KVW::Sized(80, 12, 2, true)), edit_(u"Редактировать шаблоны", KVW::Sized(120, 12, 2)),
      slider_(u"минимум поверхности", u"минимум кривизны", balance_, false), filler_(true, false),
      anisotropy_(u"Анизотропия", KVW::Sized(80, 12, 2))
{
    combo_.SetSelectionHandler(KVS::Closure::CreateMember(this, &SurfaceTemplatePanel::OnTemplateSelected));
    edit_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceTemplatePanel::OnEditTemplates));
    anisotropy_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceTemplatePanel::OnAnisotropy));
}

void SurfaceTemplatePanel::OnInit(KVW::Dialog* dialog)
{
    // The base call has to come first: LoadCombo passes its items on only when the combo has a
    // window.
    DataGroupBox::OnInit(dialog);
    RefreshTemplates();
    slider_.Position();
}

void SurfaceTemplatePanel::AnisotropyVector(float out[2]) const noexcept
{
    // The factor is pi / 180. An angle of 90 degrees with a power of 2 gives about (0, 2), and 0
    // degrees with a power of 1 gives (1, 0).
    const float a = angle_ * 0.017453294f;
    out[0] = power_ * std::cos(a);
    out[1] = power_ * std::sin(a);
}

// The selection is a combo index, not a list index: 0 is the automatic item and 3 is the template
// at list index 2.
void SurfaceTemplatePanel::LoadCombo(int32_t selection)
{
    SurfaceTemplateList& list = SurfaceTemplateList::Program();
    items_.clear();
    items_.emplace_back(kAutomatic);
    for (int32_t i = 0; i < list.Count(); ++i)
        items_.emplace_back(list.At(i).name.c_str());
    // Without a window only items_ is rebuilt. That lets a linked panel be refreshed before it is
    // shown, since its OnInit loads the combo again.
    if (combo_.GetHandle())
        combo_.SetItems(items_.data(), static_cast<int32_t>(items_.size()), selection);
}

void SurfaceTemplatePanel::RefreshTemplates()
{
    // An empty name skips the search. A name the list no longer has is cleared, so the panel falls
    // back to the automatic item instead of keeping a dead name.
    const int32_t i = name_.empty() ? SurfaceTemplateList::kNotFound : SurfaceTemplateList::Program().IndexOf(name_);
    if (i == SurfaceTemplateList::kNotFound)
        name_.clear();
    LoadCombo(i == SurfaceTemplateList::kNotFound ? 0 : i + 1);
}

void SurfaceTemplatePanel::OnTemplateSelected(KVW::ComboBox* combo, KVW::Message*)
{
    // Item 0 and a negative index, meaning no selection, both give the empty name; item 3 gives
    // the name at list index 2.
    const int32_t k = combo->GetSelection();
    SurfaceTemplateList& list = SurfaceTemplateList::Program();
    // An item beyond the list (the editor changed it and was cancelled) chooses nothing.
    name_ = k >= 1 && k - 1 < list.Count() ? list.At(k - 1).name : std::u16string();
}

void SurfaceTemplatePanel::EditTemplates()
{
    SurfaceTemplateEditorDialog editor(Provider());
    // On cancel the name and the combo stay as they are, although the list may already have
    // changed.
    if (!editor.RunModal(u"Редактор шаблонов", edit_.FindOwner()))
        return;
    SurfaceTemplateList& list = SurfaceTemplateList::Program();
    const int32_t r = editor.SelectedRow();
    // The row marked in the editor becomes the panel's template. Row 2 gives the name at index 2
    // and combo item 3; with no mark, -1, the name is empty and item 0 is selected.
    name_ = r >= 0 && r < list.Count() ? list.At(r).name : std::u16string();
    const int32_t selection = name_.empty() ? 0 : r + 1;
    // The items need rebuilding only after a change of the list; otherwise moving the selection
    // will do.
    if (editor.Changed())
        LoadCombo(selection);
    else
        combo_.SetSelection(selection);
    // The linked panel looks up its own name and does not take over this panel's choice.
    // RefreshTemplates goes no further along the links, so two panels linked to each other cannot
    // loop.
    if (editor.Changed() && linked_)
        linked_->RefreshTemplates();
}

void SurfaceTemplatePanel::EditAnisotropy()
{
    Pages::EditAnisotropy(anisotropy_.FindOwner(), angle_, power_);
}

} // namespace FaultPanels
