/*
 * Runs two nested modal dialogs over a template store: the list of templates, and the form with
 * the name and four weights of one template. Adding, editing and deleting change the store at
 * once, so cancelling the list dialog undoes nothing and merely withholds the selection. Listeners
 * are told once, when that dialog closes either way, and only if something changed.
 * RunTemplateEditor wraps the list dialog and translates the accepted row into a combo item.
 */
#include "workspaces/pages/TemplateEditor.h"

#include "platform/ui/CommCtrl.h"

namespace Pages {

namespace {

constexpr KVW::ControlGeometry kWeightEdit{40, 12, 4, 4, 2, 2, false, false};
constexpr KVW::ControlGeometry WeightLabel(int16_t width) { return KVW::ControlGeometry{width, 12, 2, 2, 2, 2, true, false}; }

} // namespace

void TemplateNameEdit::OnInit(KVW::Dialog* dialog)
{
    // The limit and the text go to the edit control, so the base must initialise it first; buffer_
    // carries the name until then.
    EditBox::OnInit(dialog);
    SetLimit(TemplateStore::kNameLimit);
    SetText(buffer_);
}

void TemplateNameEdit::OnUpdate()
{
    const int n = GetText(buffer_, kCapacity);
    // n is the place of the terminator. A result outside 0 to kCapacity - 1 gives an empty name
    // instead of a write beyond the buffer.
    buffer_[n >= 0 && n < kCapacity ? n : 0] = 0;
}

TemplateParamsDialog::TemplateParamsDialog(TemplateStore& store, GridStepWeightSource* gridStep, const WCHAR* name,
                                           const TemplateWeights& weights, bool isNew)
    : LayoutDialog(0, 0, 0, 0, 0,
                   {&name_, KVW::RowBreak(), &ws_, &ws_.Caption(), KVW::RowBreak(), &wg_, &wg_.Caption(),
                    KVW::RowBreak(), &wd_, &wd_.Caption(), &gridStepButton_, KVW::RowBreak(), &wp_, &wp_.Caption(),
                    KVW::RowBreak(), &cancel_, &accept_}),
      store_(store), gridStep_(gridStep), isNew_(isNew), name_(KVW::ControlGeometry{0, 12, 2, 2, 2, 2, true, false}),
      ws_(KVW::EditForm::Float, u"базовый вес притяжения к тренду", kWeightEdit, WeightLabel(120)),
      wg_(KVW::EditForm::Float, u"базовый вес минимума поверхности", kWeightEdit, WeightLabel(120), ES_READONLY),
      wd_(KVW::EditForm::Float, u"базовый вес минимума кривизны", kWeightEdit, WeightLabel(120)),
      wp_(KVW::EditForm::Float, u"базовый вес на значения в точках", kWeightEdit, WeightLabel(200)),
      gridStepButton_(u"по шагу сетки", KVW::Sized(80, 12, 2))
{
    // The weight wg is shown read-only, yet Weights returns it with the others, so a template
    // keeps it through an edit.
    name_.SetName(name);
    ws_.SetFloat(weights.ws);
    wg_.SetFloat(weights.wg);
    wd_.SetFloat(weights.wd);
    wp_.SetFloat(weights.wp);
    // An existing template keeps its name, and that name, being in the store already, would fail
    // NameAcceptable. Hence the check is attached for new templates alone.
    if (isNew_)
        name_.SetChangeHandler(KVS::Closure::CreateMember(this, &TemplateParamsDialog::OnNameChanged));
    gridStepButton_.SetClickHandler(KVS::Closure::CreateMember(this, &TemplateParamsDialog::OnGridStepClicked));
}

bool TemplateParamsDialog::NameAcceptable()
{
    return name_.Name()[0] != 0 && store_.IndexOf(name_.Name()) == TemplateStore::kNotFound;
}

bool TemplateParamsDialog::OnInitDialog(KVW::Window* focus)
{
    LayoutDialog::OnInitDialog(focus);
    // The suggested name may be taken already, for instance when a template was added under it
    // before. Accept then starts disabled and waits for OnNameChanged.
    if (isNew_)
        accept_.Enable(NameAcceptable());
    else
        name_.SetReadOnly(true);
    gridStepButton_.Enable(gridStep_ != nullptr);
    return true;
}

void TemplateParamsDialog::OnNameChanged(KVW::EditBox*) { accept_.Enable(NameAcceptable()); }

void TemplateParamsDialog::OnGridStepClicked(KVW::Dialog*)
{
    if (!gridStep_)
        return;
    // A weight that is not above 0 leaves the typed value in place.
    const float w = gridStep_->Weight();
    if (w > 0)
        wd_.SetFloat(w);
}

TemplateWeights TemplateParamsDialog::Weights() const noexcept
{
    // The initialisers are positional: their order must match the fields of TemplateWeights.
    return TemplateWeights{ws_.FloatValue(), wg_.FloatValue(), wd_.FloatValue(), wp_.FloatValue()};
}

// ---------------------------------------------------------------------------

void TemplateEditorDialog::TemplateText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    // A row outside the store leaves the buffer as it was.
    if (row >= 0 && row < store_.Count())
        WideInto(buffer, capacity, store_.At(row).name.Text());
}

TemplateEditorDialog::TemplateEditorDialog(TemplateStore& store, GridStepWeightSource* gridStep)
    : LayoutDialog(0, 0, 0, 0, 0, {&buttons_, &list_, KVW::RowBreak(), &cancel_, &accept_}), store_(store),
      gridStep_(gridStep), add_(u"Добавить", KVW::Sized(60, 12, 2, true)),
      delete_(u"Удалить", KVW::Sized(80, 12, 2, true)), columnFiller_(false, true),
      buttons_(0, 0, 0, 0, 9, {&add_, &delete_, &columnFiller_}),
      list_(KVW::ControlGeometry{200, 200, 2, 2, 2, 2, false, true},
            KVS::Closure::CreateMember(this, &TemplateEditorDialog::TemplateRows),
            KVS::Closure::CreateMember(this, &TemplateEditorDialog::TemplateText))
{
    add_.SetClickHandler(KVS::Closure::CreateMember(this, &TemplateEditorDialog::AddTemplate));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &TemplateEditorDialog::DeleteTemplate));
    KVS::Closure* edit = KVS::Closure::CreateMember(this, &TemplateEditorDialog::EditTemplate);
    list_.SetActivateHandler(edit);
    list_.SetEnterHandler(KVS::Closure::CreateMember(this, &TemplateEditorDialog::EditTemplate));
}

void TemplateEditorDialog::AddTemplate(KVW::Dialog*)
{
    TemplateParamsDialog params(store_, gridStep_, u"новый шаблон", TemplateWeights{1.0f, 1.0f, 1.0f, 1.0f}, true);
    if (!params.RunModal(u"Создаем новый шаблон параметров поверхности", this))
        return;
    // A negative result means that nothing was stored, so neither the list nor modified_ may
    // change. Appending the row at the end relies on Add placing the new template last.
    if (store_.Add(params.Name(), params.Weights()) < 0)
        return;
    list_.AppendLastRow();
    modified_ = true;
}

// The entry is read before the dialog runs; afterwards the row number alone identifies the
// template. Repainting one row is enough, as the number of templates stays the same.
void TemplateEditorDialog::EditTemplate(KVW::ListView* list, int32_t row)
{
    if (row < 0 || row >= store_.Count())
        return;
    const TemplateEntry& entry = store_.At(row);
    const KVS::SharedString name = entry.name; // the entry may move while the dialog runs
    TemplateParamsDialog params(store_, gridStep_, name.Text(), entry.weights, false);
    if (!params.RunModal(u"Редактируем шаблон параметров поверхности", list->FindOwner()))
        return;
    if (store_.Update(row, params.Weights()) < 0)
        return;
    list_.InvalidateItem(row);
    modified_ = true;
}

void TemplateEditorDialog::DeleteTemplate(KVW::Dialog*)
{
    // A removal counts as done only if Remove returns the index it was given. modified_ is set and
    // not reset, so a later failed deletion cannot hide an earlier change.
    if (DeleteSelectedRows(list_, store_.Count(), [&](int32_t j) { return store_.Remove(j) == j; }))
        modified_ = true;
}

void TemplateEditorDialog::OnOK()
{
    // The selection is taken while the list still exists, before the base closes the dialog.
    // Without a valid row the name is empty, which RunTemplateEditor reports as item 0. Notify
    // follows, so listeners refill their combos before the caller applies the new choice.
    selectedIndex_ = SelectionMark(list_);
    if (selectedIndex_ >= 0 && selectedIndex_ < store_.Count())
        selectedName_ = store_.At(selectedIndex_).name;
    else
        selectedName_ = KVS::SharedString();
    if (modified_)
        store_.TemplateListeners.Notify();
    LayoutDialog::OnOK();
}

void TemplateEditorDialog::OnCancel()
{
    // The changes are in the store already, so listeners must hear of them here too; otherwise
    // their combos would go on offering deleted templates.
    if (modified_)
        store_.TemplateListeners.Notify();
    LayoutDialog::OnCancel();
}

bool RunTemplateEditor(TemplateStore& store, GridStepWeightSource* gridStep, KVW::Window* owner,
                       KVS::SharedString& name, int32_t& comboItem)
{
    TemplateEditorDialog editor(store, gridStep);
    if (!editor.RunModal(u"Редактор шаблонов", owner))
        return false;
    // Both outputs are written on acceptance only. Row 2 becomes combo item 3, because item 0 is
    // the grid-step entry, which also stands for an empty name.
    name = editor.SelectedName();
    comboItem = name.IsEmpty() ? 0 : editor.SelectedIndex() + 1;
    return true;
}

} // namespace Pages
