/*
 * Binds template combos, weight sliders and anisotropy buttons to references, so that their
 * handlers write straight into the edited record and no final read is needed. The pages assemble
 * these pieces: a constructor passes the controls' addresses to the base for layout, and OnInit
 * calls the base first, then fills the combo and positions the sliders. The record-based pages
 * register their combo with the template store and must unregister it before they go.
 * SurfaceParamPanel instead holds the values itself and, without a listener, refreshes its own
 * list and its sibling's after the template editor.
 */
#include "workspaces/pages/SurfacePanels.h"

#include <vector>

namespace Pages {

namespace {

constexpr const WCHAR* kByGridStep = u"По шагу сетки сплайна";

} // namespace

// ---------------------------------------------------------------------------
// TemplateChoice

TemplateChoice::TemplateChoice(TemplateStore* store, KVS::SharedString& name) noexcept
    : store_(store), name_(name), combo_(KVW::Sized(80, 12, 2, true)),
      edit_(u"Редактировать шаблоны", KVW::Sized(120, 12, 2))
{
    combo_.SetSelectionHandler(KVS::Closure::CreateMember(this, &TemplateChoice::OnSelection));
    edit_.SetClickHandler(KVS::Closure::CreateMember(this, &TemplateChoice::OnEditClicked));
}

void TemplateChoice::Refill()
{
    // Item 0 is the fixed grid-step entry and template i becomes item i + 1, so three templates
    // give four items. Without a store the combo holds item 0 alone.
    const int32_t count = store_ ? store_->Count() : 0;
    std::vector<KVS::SharedString> items;
    items.reserve(static_cast<size_t>(count) + 1);
    items.emplace_back(kByGridStep);
    for (int32_t i = 0; i < count; ++i)
        items.push_back(store_->At(i).name);
    int32_t selection = 0;
    // An empty name means item 0. An overlong name throws before the combo is touched. A name the
    // store lacks is cleared in the record too, so that record and combo agree; one found at index
    // 2 selects item 3.
    if (!name_.IsEmpty()) {
        if (name_.Length() > static_cast<size_t>(TemplateStore::kNameLimit))
            throw KVS::EOverflow();
        const int32_t at = store_ ? store_->IndexOf(name_.Text()) : TemplateStore::kNotFound;
        if (at >= 0 && at < count)
            selection = at + 1;
        else
            name_ = KVS::SharedString();
    }
    combo_.SetItems(items.data(), static_cast<int32_t>(items.size()), selection);
}

void TemplateChoice::Initialise()
{
    Refill();
    // The listener_ test keeps a repeated call from registering twice. listener_ is set after Add
    // has succeeded: if Add throws, the closure is already deleted, and Unregister must not find a
    // pointer to it.
    if (store_ && !listener_) {
        KVS::Closure* listener = KVS::Closure::CreateMember(this, &TemplateChoice::Refill);
        store_->TemplateListeners.Add(listener); // deletes it when the list cannot grow
        listener_ = listener;
    }
}

void TemplateChoice::Unregister() noexcept
{
    // Runs from the page's OnDestroy and again from the destructor, where the null test ends it. A
    // set listener_ implies a store, since Initialise registers only when there is one.
    if (!listener_)
        return;
    store_->TemplateListeners.Remove(listener_);
    listener_ = nullptr;
}

void TemplateChoice::OnSelection(KVW::ComboBox* combo, KVW::Message*)
{
    // Item 0 and a missing selection (below 0) both store an empty name, so the caption of the
    // grid-step entry does not reach the record as a template name.
    if (combo->GetSelection() <= 0)
        name_ = KVS::SharedString();
    else
        name_ = combo->GetSelectedText();
}

void TemplateChoice::OnEditClicked(KVW::Dialog* dialog)
{
    if (!store_)
        return;
    KVS::SharedString chosen;
    int32_t item = 0;
    // A changed store has notified its listeners before the editor returns, so a registered combo
    // has already been refilled, still by the old name. Selecting the item therefore comes last
    // and counts in the new list. On cancel the chosen template is not applied.
    if (!RunTemplateEditor(*store_, gridStep_, dialog, chosen, item))
        return;
    name_ = chosen;
    combo_.SetSelection(item);
}

// ---------------------------------------------------------------------------
// WeightSlider

WeightSlider::WeightSlider(const WCHAR* left, const WCHAR* right, float& weight, bool zeroBelow, int16_t height,
                           const KVW::ControlGeometry& edit)
    : weight_(weight), zeroBelow_(zeroBelow), track_(left, right, height),
      edit_(KVW::EditForm::Float, u"", edit, KVW::Sized(0, 0, 0))
{
    // The starting text is set before the handlers are attached, so it cannot come back through
    // OnEdited.
    edit_.SetFloat(weight);
    track_.SetScrollHandler(KVS::Closure::CreateMember(this, &WeightSlider::OnScroll));
    edit_.SetChangeHandler(KVS::Closure::CreateMember(this, &WeightSlider::OnEdited));
}

void WeightSlider::Position()
{
    edit_.SetFloat(weight_);
    track_.SetPos(TrackPosFromWeight(weight_));
}

void WeightSlider::OnScroll(KVW::TrackBar* track, int32_t code, int32_t position)
{
    // These codes end a movement whose earlier notifications have already stored the weight.
    // Handling them would also let a click that moves nothing replace an exactly typed weight by
    // the one computed from the bar's position.
    if (code == TB_THUMBPOSITION || code == TB_ENDTRACK)
        return;
    // The message carries a position while the thumb is dragged; for arrow keys, page keys and
    // clicks beside the thumb it does not, so the bar itself is asked.
    const int32_t p = code == TB_THUMBTRACK ? position : track->GetPos();
    const float w = WeightFromTrackPos(p);
    weight_ = w;
    edit_.SetFloat(w);
}

void WeightSlider::OnEdited(KVW::EditBox* edit)
{
    // A positive value is stored as typed, and the bar follows it. For a typed -2 the bar goes to
    // 0, and the weight becomes 0 with zeroBelow_ or keeps its previous value without it. The
    // edit's text is left alone, so typing is not disturbed.
    const float value = edit->FloatValue();
    int32_t position = 0;
    if (value > 0) {
        weight_ = value;
        position = TrackPosFromWeight(value);
    } else if (zeroBelow_) {
        weight_ = 0.0f;
    }
    track_.SetPos(position);
}

// ---------------------------------------------------------------------------
// SurfaceParamFrame and its pages

SurfaceParamFrame::SurfaceParamFrame(const WCHAR* caption, TemplateStore* store, KVS::SharedString& templateName,
                                     float& wDivGrad, KVW::LayoutItem* pageItem)
    : GroupBox(caption, 2, 2, 2, 2, 6,
               {&choice_.Combo(), &choice_.EditButton(), KVW::RowBreak(), &weight_.Track().LeftCaption(),
                &weight_.Track(), &weight_.Track().RightCaption(), &weight_.Edit(), KVW::RowBreak(), pageItem}),
      choice_(store, templateName), weight_(u"минимум поверхности", u"минимум кривизны", wDivGrad, false)
{
}

// The base goes first because the combo and the track bar take their items and position once they
// have been initialised.
void SurfaceParamFrame::OnInit(KVW::Dialog* dialog)
{
    GroupBox::OnInit(dialog);
    choice_.Initialise();
    weight_.Position();
}

AnisotropyButton::AnisotropyButton(float& angle, float& power, const KVW::ControlGeometry& g)
    : angle_(angle), power_(power), button_(u"Анизотропия", g)
{
    button_.SetClickHandler(KVS::Closure::CreateMember(this, &AnisotropyButton::OnClicked));
}

void AnisotropyButton::OnClicked(KVW::Dialog* dialog) { EditAnisotropy(dialog, angle_, power_); }

// The base receives the address of row_ before row_ is constructed, so it may keep the pointer but
// must not use it until construction is over. The same holds for the rows the other pages pass.
AnisotropyPage::AnisotropyPage(const WCHAR* caption, FieldAnisotropy& record)
    : SurfaceParamFrame(caption, record.templates, record.templateName, record.wDivGrad, &row_), filler_(true, false),
      anisotropy_(record.alpha, record.power, KVW::Sized(80, 12, 2)),
      row_(0, 0, 0, 0, 6, {&filler_, &anisotropy_.Button()})
{
}

// The relief slider is built with zeroBelow, so typing 0 switches the stored relief anisotropy to
// 0, whereas the surface weight in the base ignores such input.
AttributeAnisotropyPage::AttributeAnisotropyPage(const WCHAR* caption, DetDependence& record)
    : SurfaceParamFrame(caption, record.templates, record.templateName, record.wDivGrad, &rows_), record_(record),
      relief_(u"слабая анизотропия", u"сильная анизотропия", record.reliefAnizotropy, true),
      limited_(record.limited, u"ограничить значения поля заданным интервалом",
               KVW::ControlGeometry{180, 12, 2, 2, 2, 2, true, false}),
      rows_(0, 0, 0, 0, 6,
            {&relief_.Track().LeftCaption(), &relief_.Track(), &relief_.Track().RightCaption(), &relief_.Edit(),
             KVW::RowBreak(), &limited_})
{
    limited_.SetChangeHandler(KVS::Closure::CreateMember(this, &AttributeAnisotropyPage::OnLimitedClicked));
}

void AttributeAnisotropyPage::OnInit(KVW::Dialog* dialog)
{
    SurfaceParamFrame::OnInit(dialog);
    relief_.Position();
}

void AttributeAnisotropyPage::OnLimitedClicked(KVW::CheckBox* box)
{
    // The handler flips the state itself, then shows it and copies it to the record. From
    // unchecked, State() goes from false to true, and the tick and limited follow; all three must
    // change together.
    box->SetState(!box->State());
    box->SetCheck(box->State());
    record_.limited = box->State();
}

// ---------------------------------------------------------------------------
// Stochastic panels

StochasticParamsGroup::StochasticParamsGroup(const WCHAR* caption, StochDependence& block, KVW::LayoutItem* extraRows)
    : GroupBox(caption, 2, 2, 2, 2, 6,
               {&choice_.Combo(), &choice_.EditButton(), KVW::RowBreak(), &divGrad_.Track().LeftCaption(),
                &divGrad_.Track(), &divGrad_.Track().RightCaption(), &divGrad_.Edit(), KVW::RowBreak(),
                &stochastic_.Track().LeftCaption(), &stochastic_.Track(), &stochastic_.Track().RightCaption(),
                &stochastic_.Edit(), KVW::RowBreak(), extraRows}),
      block_(block), choice_(block.templates, block.templateName),
      divGrad_(u"минимум поверхности", u"минимум кривизны", block.wDivGrad, false, 18),
      stochastic_(u"сглаженный тренд", u"белый шум", block.wStohastic, false, 18)
{
}

// Same order as in SurfaceParamFrame. Initialise can throw EOverflow for an overlong template
// name, in which case neither slider is positioned.
void StochasticParamsGroup::OnInit(KVW::Dialog* dialog)
{
    GroupBox::OnInit(dialog);
    choice_.Initialise();
    divGrad_.Position();
    stochastic_.Position();
}

// varCount is passed twice, as the starting value and as the address that receives valid changes.
// The anisotropy pair comes from the caller rather than from the block, so both must outlive the
// panel.
StochasticModelPanel::StochasticModelPanel(StochDependence& block, float& angle, float& strength)
    : StochasticParamsGroup(u"Параметры стохастической модели", block, &row_),
      variations_(u"количество вариаций", KVW::Sized(40, 12, 2), KVW::ControlGeometry{60, 12, 2, 30, 2, 2, true, false},
                  kMinVariations, kMaxVariations, block.varCount, &block.varCount),
      filler_(true, false), anisotropy_(angle, strength, KVW::ControlGeometry{80, 12, 30, 2, 2, 2, false, false}),
      row_(0, 0, 0, 0, 6,
           {&variations_.Edit(), &variations_.Spin(), &variations_.Caption(), &filler_, &anisotropy_.Button()})
{
}

// All values, relief and variation count included, live in slot.dependence, so the slot must
// outlive the panel. Relief is edited here by a slider, with 0 allowed, instead of through the
// anisotropy dialog.
StochasticAttributePanel::StochasticAttributePanel(const WCHAR* caption, StochAttributeSlot& slot)
    : StochasticParamsGroup(caption, slot.dependence, &rows_),
      relief_(u"слабая анизотропия", u"сильная анизотропия", slot.dependence.reliefAnizotropy, true, 18,
              KVW::Sized(80, 12, 2)),
      variations_(u"количество вариаций", KVW::Sized(40, 12, 2), KVW::ControlGeometry{60, 12, 2, 2, 2, 2, true, false},
                  kMinVariations, kMaxVariations, slot.dependence.varCount, &slot.dependence.varCount),
      rows_(0, 0, 0, 0, 6,
            {&relief_.Track().LeftCaption(), &relief_.Track(), &relief_.Track().RightCaption(), &relief_.Edit(),
             KVW::RowBreak(), &variations_.Edit(), &variations_.Spin(), &variations_.Caption()})
{
}

void StochasticAttributePanel::OnInit(KVW::Dialog* dialog)
{
    StochasticParamsGroup::OnInit(dialog);
    // The base positions its own two sliders and knows nothing of this one.
    relief_.Position();
}

// ---------------------------------------------------------------------------
// SurfaceParamPanel

SurfaceParamPanel::SurfaceParamPanel(const WCHAR* caption, TemplateStore* store, SurfaceParamPanel* sibling,
                                     KVW::BoxLayout* selection)
    : SurfaceParamPanel(caption, store, u"", 1.0f, 0.0f, 1.0f, sibling, selection)
{
}

// choice_ and slider_ hold references to name_ and weight_, which are declared before them and so
// already exist; keep that order. The shorter constructor starts with no template, weight 1, angle
// 0 and power 1.
SurfaceParamPanel::SurfaceParamPanel(const WCHAR* caption, TemplateStore* store, const WCHAR* templateName,
                                     float weight, float angle, float power, SurfaceParamPanel* sibling,
                                     KVW::BoxLayout* selection)
    : DataGroupBox(selection, caption, 6,
                   {&choice_.Combo(), &choice_.EditButton(), KVW::RowBreak(), &slider_.Track().LeftCaption(),
                    &slider_.Track(), &slider_.Track().RightCaption(), &slider_.Edit(), KVW::RowBreak(), &filler_,
                    &anisotropy_}),
      store_(store), sibling_(sibling), name_(templateName), weight_(weight), angle_(angle), power_(power),
      choice_(store, name_), slider_(u"минимум поверхности", u"минимум кривизны", weight_, false),
      filler_(true, false), anisotropy_(u"Анизотропия", KVW::Sized(80, 12, 2))
{
    // Set after TemplateChoice's constructor has attached its own handler, so that the button runs
    // the panel's version, which also takes care of the sibling.
    choice_.EditButton().SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceParamPanel::OnEditTemplates));
    anisotropy_.SetClickHandler(KVS::Closure::CreateMember(this, &SurfaceParamPanel::OnAnisotropy));
}

void SurfaceParamPanel::OnInit(KVW::Dialog* dialog)
{
    DataGroupBox::OnInit(dialog);
    // This form does not listen to the store: its editor refreshes it and its sibling.
    choice_.Refill();
    slider_.Position();
}

void SurfaceParamPanel::OnEditTemplates(KVW::Dialog* dialog)
{
    if (!store_)
        return;
    // No grid-step source is passed, so the button that takes a weight from the grid step is
    // disabled in the parameter dialog.
    TemplateEditorDialog editor(*store_, nullptr);
    if (!editor.RunModal(u"Редактор шаблонов", dialog))
        return;
    // The name must be in place before Refill, which looks it up to find the item to select.
    name_ = editor.SelectedName();
    // A modified store needs a new item list. Otherwise the list still fits and moving the
    // selection is enough: template 2 is item 3.
    if (editor.Modified()) {
        choice_.Refill();
        // A sibling whose combo has no window yet is skipped, as its own OnInit fills the list.
        // Refilling also clears the sibling's name if its template was deleted.
        if (sibling_ && sibling_->Choice().Combo().GetHandle())
            sibling_->Choice().Refill();
    } else {
        choice_.Combo().SetSelection(name_.IsEmpty() ? 0 : editor.SelectedIndex() + 1);
    }
}

void SurfaceParamPanel::OnAnisotropy(KVW::Dialog* dialog)
{
    // The plain form hands the pair over by reference. The relief form works on the dialog's panel
    // and copies angle, coefficient and mode back after acceptance, so cancelling keeps all three.
    if (form_ == AnisotropyForm::Plain) {
        EditAnisotropy(dialog, angle_, power_);
        return;
    }
    ReliefAnisotropyDialog relief(angle_, power_, relief_);
    if (!relief.RunModal(kAnisotropyTitle, dialog))
        return;
    angle_ = relief.Panel().Angle();
    power_ = relief.Panel().Coefficient();
    relief_ = relief.Panel().ReliefMode();
}

} // namespace Pages
