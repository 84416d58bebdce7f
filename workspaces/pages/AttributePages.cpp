/*
 * Manages three anisotropic attributes, each with a deterministic and a stochastic slot. A row's
 * radio buttons set the slot flags, and its button opens a dialog whose working slot replaces the
 * stored one through MoveAssign on acceptance. Inside such a dialog a data page lists the layers
 * and creates, edits or deletes them, handing the actual editing to LayerEditors. Layers are held
 * by raw pointer in a LayerList, so the copy and move helpers take care that each layer has one
 * owner.
 */
#include "workspaces/pages/AttributePages.h"

#include <cstring>
#include <memory>

namespace Pages {

namespace {

// A new layer with copies of the name and the points.
template <class Layer>
Layer* ClonePoints(const Layer& from)
{
    // The unique_ptr frees the half-made layer if copying the name or the points throws.
    std::unique_ptr<Layer> copy(new Layer());
    copy->name = from.CopyName();
    if (from.points.count > 0)
        KVS::AssignCopy(copy->points, from.points.count, from.points.items);
    return copy.release();
}

ValuesLayer* CloneValues(const ValuesLayer& from)
{
    // ClonePoints covers only what the layer types share. The fields special to a values layer are
    // added here, and one left out would silently fall back to its default in copies.
    ValuesLayer* copy = ClonePoints(from);
    copy->defWeight = from.defWeight;
    copy->interpolate = from.interpolate;
    return copy;
}

// clone(kind, layer) → a new layer; EInternal for a kind it does not know.
template <class Clone>
void CopyLayers(const LayerList<2>& from, LayerList<2>& to, Clone&& clone)
{
    // The target is emptied before anything is checked, so it is left without layers if the copy
    // fails. The two lists must be different objects, or the source would be cleared too.
    to.Clear();
    if (from.refs.count < 0)
        throw KVS::ERange();
    // The layers are gathered in a local list first, so the target never sees a partly copied one.
    LayerList<2> copy;
    if (from.refs.count > 0) {
        copy.refs.items = static_cast<SourceLayerRef*>(
            KVS::MemAllocArray(static_cast<size_t>(from.refs.count), sizeof(SourceLayerRef)));
        copy.refs.capacity = from.refs.count;
    }
    for (int32_t i = 0; i < from.refs.count; ++i) {
        const SourceLayerRef& ref = from.refs.items[i];
        if (ref.kind != 1 && ref.kind != 2)
            throw KVS::EInternal();
        // An entry without a layer is copied as such, which keeps the positions the same.
        copy.refs.items[i] = SourceLayerRef{ref.kind, ref.layer ? clone(ref.kind, *ref.layer) : nullptr};
        // The count grows only after an entry is written. If cloning entry 2 throws, the local
        // list counts exactly the two finished entries and no unwritten one.
        copy.refs.count = i + 1;
    }
    to.refs = copy.refs;
    // The array now belongs to the target; emptying the local refs keeps it from being released
    // there as well.
    copy.refs = {};
    // The creation counters go along, so new layers in the copy continue the numbering.
    std::memcpy(to.created, from.created, sizeof to.created);
}

template <class Slot>
void MoveSlot(Slot& slot, Slot& working) noexcept
{
    slot.propCells = working.propCells;
    // The name travels apart from the rest of the dependence: it is moved out first, the remaining
    // fields are then assigned, and it is moved in last. Assigning the dependence directly would
    // copy the string instead of moving it.
    auto name = std::move(working.dependence.templateName);
    working.dependence.templateName = KVS::SharedString();
    slot.dependence = working.dependence;
    slot.dependence.templateName = std::move(name);
    // The slot's old layers are released before its refs are overwritten, as nothing would point
    // to them afterwards.
    slot.layers.Clear();
    slot.layers.refs = working.layers.refs;
    // Without this both slots would own the same layers.
    working.layers.refs = {};
    std::memcpy(slot.layers.created, working.layers.created, sizeof slot.layers.created);
    slot.index = working.index;
}

void RemoveLayerAt(LayerList<2>& layers, int32_t j)
{
    if (j < 0 || j >= layers.refs.count)
        throw KVS::ERange();
    // The layer is released first, then the later refs are moved down as raw bytes. With 5 entries
    // and j = 1, three refs move and the count becomes 4. The created counters stay as they are,
    // so numbers are not handed out again.
    layers.refs.items[j].Release();
    std::memmove(static_cast<void*>(layers.refs.items + j), layers.refs.items + j + 1,
                 sizeof(SourceLayerRef) * static_cast<size_t>(layers.refs.count - j - 1));
    --layers.refs.count;
}

constexpr const char* kSlotTitles[2] = {"Моделировать детерминированный анизотропный атрибут скалярного поля %d",
                                        "Моделировать стохастический анизотропный атрибут скалярного поля %d"};

} // namespace

// The layers are copied first because that step can be refused; the other fields of the target are
// then still unchanged, though its layers are gone.
void CopySlot(const DetAttributeSlot& from, DetAttributeSlot& to)
{
    CopyLayers(from.layers, to.layers, [](int32_t kind, const SourceLayer& layer) -> SourceLayer* {
        if (kind == kAttributeValuesKind)
            return CloneValues(static_cast<const ValuesLayer&>(layer));
        // CopyLayers has already rejected kinds other than 1 and 2, so what remains here is the
        // intervals kind and the cast holds.
        return ClonePoints(static_cast<const IntervalsLayer&>(layer));
    });
    to.propCells = from.propCells;
    to.dependence = from.dependence;
    to.index = from.index;
    to.isDeterministic = from.isDeterministic;
}

void CopySlot(const StochAttributeSlot& from, StochAttributeSlot& to)
{
    CopyLayers(from.layers, to.layers, [](int32_t kind, const SourceLayer& layer) -> SourceLayer* {
        if (kind == kApproxValuesKind)
            return ApproxValuesLayer::Clone(static_cast<const ApproxValuesLayer&>(layer));
        return ModelValuesLayer::Clone(static_cast<const ModelValuesLayer&>(layer));
    });
    to.propCells = from.propCells;
    to.dependence = from.dependence;
    to.index = from.index;
    to.isStochastic = from.isStochastic;
}

void MoveAssign(DetAttributeSlot& slot, DetAttributeSlot& working) noexcept
{
    MoveSlot(slot, working);
    slot.isDeterministic = working.isDeterministic;
}

void MoveAssign(StochAttributeSlot& slot, StochAttributeSlot& working) noexcept
{
    MoveSlot(slot, working);
    slot.isStochastic = working.isStochastic;
}

// ---------------------------------------------------------------------------

void AttributeDataPage::LayerText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    // For a row out of range or without a layer the buffer is left untouched.
    if (row >= 0 && row < layers_.Count() && layers_.refs.items[row].layer)
        Utf8Into(buffer, capacity, layers_.refs.items[row].layer->name.Text());
}

AttributeDataPage::AttributeDataPage(const Field2DSettings& settings, const AttributeCellsInfo& cells,
                                     LayerList<2>& layers, LayerEditors& editors, const WCHAR* first,
                                     const WCHAR* second, const WCHAR* remove, bool multiline)
    : GroupBox(u"Исходные данные", 2, 2, 2, 2, 6, {&buttons_, &list_}), settings_(settings), cells_(cells),
      layers_(layers), editors_(editors),
      first_(first, KVW::Sized(120, multiline ? 24 : 12, 2, true), multiline),
      second_(second, KVW::Sized(120, multiline ? 24 : 12, 2, true), multiline), filler_(false, true),
      delete_(remove, KVW::Sized(120, 12, 2, true)), buttons_(0, 0, 0, 0, 9, {&first_, &second_, &filler_, &delete_}),
      list_(KVW::ControlGeometry{160, 60, 2, 2, 2, 2, true, true},
            KVS::Closure::CreateMember(this, &AttributeDataPage::LayerRows),
            KVS::Closure::CreateMember(this, &AttributeDataPage::LayerText), true)
{
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &AttributeDataPage::OnActivated));
    list_.SetEnterHandler(KVS::Closure::CreateMember(this, &AttributeDataPage::OnActivated));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &AttributeDataPage::OnDelete));
}

LayerEditArea AttributeDataPage::Area() const noexcept
{
    const CellsInfo& c = settings_.cells;
    return LayerEditArea{c.minX, c.minY, c.maxX, c.maxY, cells_.minValue, cells_.maxValue};
}

KVS::NarrowString AttributeDataPage::DefaultName(const char* prefix, int32_t kind) const
{
    // The number comes from the count of layers ever created, not from the list length. After
    // three creations and one deletion the next layer gets 4, so it does not repeat the number of
    // one still listed.
    return NumberedName(prefix, layers_.created[kind - 1] + 1);
}

void AttributeDataPage::AppendCreated(int32_t kind, SourceLayer* layer)
{
    // The layer has to be in the list before the row is added, because the list view gets its rows
    // and texts from this page's callbacks. Kinds start at 1 and the counters at 0, so kind 2 is
    // counted in created[1].
    layers_.AppendMove(kind, layer);
    ++layers_.created[kind - 1];
    list_.AppendLastRow();
}

void AttributeDataPage::OnActivated(KVW::ListView* list, int32_t row)
{
    // EditLayer dereferences the layer without a check of its own, so rows without one are stopped
    // here.
    if (row < 0 || row >= layers_.Count() || !layers_.refs.items[row].layer)
        return;
    EditLayer(list->FindOwner(), row);
    // Editing may have changed the name, which is the text of the row.
    list_.InvalidateItem(row);
}

void AttributeDataPage::OnDelete(KVW::Dialog*)
{
    DeleteSelectedRows(list_, layers_.Count(), [&](int32_t j) {
        RemoveLayerAt(layers_, j);
        return true;
    });
}

DeterministicDataPage::DeterministicDataPage(const Field2DSettings& settings, DetAttributeSlot& slot,
                                             LayerEditors& editors)
    : AttributeDataPage(settings, slot.propCells, slot.layers, editors, u"Значения", u"Интервалы занчений",
                        u"Удалить выделенное", false)
{
    FirstButton().SetClickHandler(KVS::Closure::CreateMember(this, &DeterministicDataPage::OnValues));
    SecondButton().SetClickHandler(KVS::Closure::CreateMember(this, &DeterministicDataPage::OnIntervals));
}

bool AttributeDataPage::Run(KVW::Window* owner, const WCHAR* title, ValuesLayer& layer)
{
    return editors_.EditValues(owner, title, layer, Area());
}

bool AttributeDataPage::Run(KVW::Window* owner, const WCHAR* title, IntervalsLayer& layer)
{
    return editors_.EditIntervals(owner, title, layer, Area());
}

// Model and approximation layers both arrive here through their common base, so one editor serves
// both kinds.
bool AttributeDataPage::Run(KVW::Window* owner, const WCHAR* title, VariationValuesLayer& layer)
{
    return editors_.EditVariations(owner, title, layer, Area());
}

namespace {

// The listed layer made from an accepted working layer.
SourceLayer* Keep(ValuesLayer& working) { return ValuesLayer::MoveToNew(working); }
SourceLayer* Keep(IntervalsLayer& working) { return IntervalsLayer::MoveToNew(working); }
// The two stochastic kinds are cloned instead of moved; the working layer is discarded when Create
// returns.
SourceLayer* Keep(ModelValuesLayer& working) { return ModelValuesLayer::Clone(working); }
SourceLayer* Keep(ApproxValuesLayer& working) { return ApproxValuesLayer::Clone(working); }

} // namespace

template <class Layer>
void AttributeDataPage::Create(KVW::Window* owner, const char* prefix, int32_t kind, const WCHAR* title)
{
    // The new layer is edited as a local object and joins the list only on acceptance. A cancelled
    // creation leaves the list and the counter alone, so the next attempt is offered the same
    // number.
    Layer working;
    working.name = DefaultName(prefix, kind);
    if (Run(owner, title, working))
        AppendCreated(kind, Keep(working));
}

void DeterministicDataPage::OnValues(KVW::Dialog* dialog)
{
    Create<ValuesLayer>(dialog, "значения ", kAttributeValuesKind, u"Создать слой значений в точках");
}

void DeterministicDataPage::OnIntervals(KVW::Dialog* dialog)
{
    // Interval layers are named like values layers, with their own count.
    Create<IntervalsLayer>(dialog, "значения ", kAttributeIntervalsKind, u"Создать слой интервалов значений в точках");
}

void DeterministicDataPage::EditLayer(KVW::Window* owner, int32_t row)
{
    // The listed layer itself is edited, not a copy. The result of Run is not needed, because
    // OnActivated repaints the row either way. The kind decides the cast, so it must match the
    // type of the layer.
    const SourceLayerRef& ref = layers_.refs.items[row];
    if (ref.kind == kAttributeValuesKind)
        Run(owner, u"Редактировать слой значений в точках", *static_cast<ValuesLayer*>(ref.layer));
    else if (ref.kind == kAttributeIntervalsKind)
        Run(owner, u"Редактировать слой интервалов значений в точках", *static_cast<IntervalsLayer*>(ref.layer));
}

StochasticDataPage::StochasticDataPage(const Field2DSettings& settings, StochAttributeSlot& slot,
                                       LayerEditors& editors)
    : AttributeDataPage(settings, slot.propCells, slot.layers, editors,
                        u"Значения интегрированные в стохастическую модель",
                        u"Опорные значения для простой аппроксимации", u"Удалить", true)
{
    FirstButton().SetClickHandler(KVS::Closure::CreateMember(this, &StochasticDataPage::OnModelValues));
    SecondButton().SetClickHandler(KVS::Closure::CreateMember(this, &StochasticDataPage::OnReferenceValues));
}

void StochasticDataPage::OnModelValues(KVW::Dialog* dialog)
{
    Create<ModelValuesLayer>(dialog, "модельные значения в точках ", kModelValuesKind,
                             u"Создать слой интегрированных в стохастическую модель значений");
}

void StochasticDataPage::OnReferenceValues(KVW::Dialog* dialog)
{
    Create<ApproxValuesLayer>(dialog, "опорные значения в точках ", kApproxValuesKind,
                              u"Создать слой опорных аппроксимационных значений");
}

void StochasticDataPage::EditLayer(KVW::Window* owner, int32_t row)
{
    const SourceLayerRef& ref = layers_.refs.items[row];
    const WCHAR* title = ref.kind == kApproxValuesKind
                             ? u"Редактировать слой опорных аппроксимационных значений"
                             : u"Редактировать слой интегрированных в стохастическую модель значений";
    // Both kinds derive from this base and differ here only in the title, so one cast is enough.
    Run(owner, title, *static_cast<VariationValuesLayer*>(ref.layer));
}

// ---------------------------------------------------------------------------

AttributeSlotRow::AttributeSlotRow(AttributeFieldsPage& page, int32_t slot)
    : page_(page), slot_(slot),
      button_(slot == 0 ? u"параметры атрибута 1" : slot == 1 ? u"параметры атрибута 2" : u"параметры атрибута 3",
              KVW::Sized(80, 24, 2, true)),
      none_(!page.det_[slot].isDeterministic && !page.stoch_[slot].isStochastic, u"нет",
            KVW::ControlGeometry{30, 12, 6, 2, 2, 2, false, false}, true),
      deterministic_(page.det_[slot].isDeterministic, u"детерминированный",
                     KVW::ControlGeometry{100, 12, 6, 2, 2, 2, false, false}, false),
      stochastic_(!page.det_[slot].isDeterministic && page.stoch_[slot].isStochastic, u"стохастический",
                  KVW::ControlGeometry{80, 12, 6, 2, 2, 2, false, false}, false)
{
    // The handlers hold this row's address, so a row has to stay where it was constructed.
    none_.SetChangeHandler(KVS::Closure::CreateMember(this, &AttributeSlotRow::OnNone));
    deterministic_.SetChangeHandler(KVS::Closure::CreateMember(this, &AttributeSlotRow::OnDeterministic));
    stochastic_.SetChangeHandler(KVS::Closure::CreateMember(this, &AttributeSlotRow::OnStochastic));
    button_.SetClickHandler(KVS::Closure::CreateMember(this, &AttributeSlotRow::OnEdit));
}

void AttributeSlotRow::Choose(bool deterministic, bool stochastic)
{
    // Both flags are written together, so a choice never leaves two set. The layers and settings
    // of the slots are not touched, and switching back finds them as they were.
    page_.det_[slot_].isDeterministic = deterministic;
    page_.stoch_[slot_].isStochastic = stochastic;
    button_.Enable(deterministic || stochastic);
}

void AttributeSlotRow::OnNone(KVW::RadioButton*, bool checked)
{
    // The handler also gets calls with checked false, which are ignored so that a button losing
    // its mark cannot undo the choice made by another.
    if (checked)
        Choose(false, false);
}

void AttributeSlotRow::OnDeterministic(KVW::RadioButton*, bool checked)
{
    if (checked)
        Choose(true, false);
}

void AttributeSlotRow::OnStochastic(KVW::RadioButton*, bool checked)
{
    if (checked)
        Choose(false, true);
}

void AttributeSlotRow::OnEdit(KVW::Dialog* dialog)
{
    WCHAR title[128];
    // The deterministic flag is tested first, just as for the initial radio button, so the dialog
    // matches the marked choice even if the stored data has both flags set.
    if (page_.det_[slot_].isDeterministic) {
        DeterministicAttributeDialog editor(page_.settings_, page_.det_[slot_], page_.editors_);
        // Slots count from 0, but the title shows 1 to 3.
        FormatInto(title, 128, kSlotTitles[0], slot_ + 1);
        if (editor.RunModal(title, dialog))
            MoveAssign(page_.det_[slot_], editor.Working());
    } else if (page_.stoch_[slot_].isStochastic) {
        StochasticAttributeDialog editor(page_.settings_, page_.stoch_[slot_], page_.editors_);
        FormatInto(title, 128, kSlotTitles[1], slot_ + 1);
        if (editor.RunModal(title, dialog))
            MoveAssign(page_.stoch_[slot_], editor.Working());
    }
}

// The rows read det_ and stoch_ through the page while they are being constructed, so those
// members must be declared ahead of rows_. Both arguments must point to an entry for each of the
// three slots and outlive the page, which keeps only the pointers.
AttributeFieldsPage::AttributeFieldsPage(Field2DSettings& settings, DetAttributeSlot* detSlots,
                                         StochAttributeSlot* stochSlots, LayerEditors& editors)
    : GroupBox(u"Анизотропные атрибуты", 2, 2, 2, 2, 6,
               {&rows_[0].button_, &rows_[0].none_, &rows_[0].deterministic_, &rows_[0].stochastic_, KVW::RowBreak(),
                &rows_[1].button_, &rows_[1].none_, &rows_[1].deterministic_, &rows_[1].stochastic_, KVW::RowBreak(),
                &rows_[2].button_, &rows_[2].none_, &rows_[2].deterministic_, &rows_[2].stochastic_,
                KVW::RowBreak()}),
      settings_(settings), det_(detSlots), stoch_(stochSlots), editors_(editors),
      rows_{AttributeSlotRow(*this, 0), AttributeSlotRow(*this, 1), AttributeSlotRow(*this, 2)}
{
}

void AttributeFieldsPage::OnInit(KVW::Dialog* dialog)
{
    // The base initialises the controls first; then each button follows the rule in Choose, so a
    // slot with neither flag starts with its button disabled.
    GroupBox::OnInit(dialog);
    for (int32_t k = 0; k < Field2DModel::kSlotCount; ++k)
        rows_[k].button_.Enable(det_[k].isDeterministic || stoch_[k].isStochastic);
}

} // namespace Pages
