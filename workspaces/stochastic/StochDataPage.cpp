/*
 * Puts buttons and a list view over the model's layer list, which stays the only store of the
 * layers: the view asks LayerRows and LayerText for its rows. A new layer is edited as a local
 * object and cloned into the list only when the editor accepts it, while an existing one is handed
 * to the editor in place. The list view has to be told of each change separately, after the model
 * has it. The click and activation handlers do their work inside Editors::Guarded, with the
 * owner's handle or null when there is no owner.
 */
#include "workspaces/stochastic/StochDataPage.h"

#include <cstring>

#include "base/Exceptions.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/pages/PageSupport.h"

namespace {

constexpr KVW::ControlGeometry kButton = KVW::Sized(100, 24, 2, true);

} // namespace

// ---------------------------------------------------------------------------

StochDataPage::StochDataPage(StochModel& model, Pages::LayerEditors& editors)
    : GroupBox(u"Исходные данные", 2, 2, 10, 2, 9, {&model_, &reference_, &delete_, &domain_, KVW::RowBreak(), &list_}),
      modelDoc_(model), layers_(model.layers), editors_(editors),
      model_(u"Значения интегрированные в стохастическую модель", kButton, true),
      reference_(u"Опорные значения для простой аппроксимации", kButton, true), delete_(u"Удалить", kButton),
      // Left without an action in this workspace: the domain is typed.
      domain_(u"Задать область определения по выделенному", kButton, true, true),
      list_(KVW::ControlGeometry{160, 60, 2, 2, 2, 2, true, true},
            KVS::Closure::CreateMember(this, &StochDataPage::LayerRows),
            KVS::Closure::CreateMember(this, &StochDataPage::LayerText), true)
{
    // The lambda captures nothing, so the leading plus turns it into a plain function pointer; the
    // page reaches it as the first argument.
    model_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](StochDataPage* p, KVW::Dialog* d) {
        Editors::Guarded(d ? d->GetHandle() : nullptr, [&] { p->CreateLayer(d, kModelValuesKind); });
    }));
    reference_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](StochDataPage* p, KVW::Dialog* d) {
        Editors::Guarded(d ? d->GetHandle() : nullptr, [&] { p->CreateLayer(d, kApproxValuesKind); });
    }));
    delete_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](StochDataPage* p, KVW::Dialog* d) {
        Editors::Guarded(d ? d->GetHandle() : nullptr, [&] { p->DeleteSelected(); });
    }));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &StochDataPage::OnActivated));
    list_.SetEnterHandler(KVS::Closure::CreateMember(this, &StochDataPage::OnActivated));
}

Pages::LayerEditArea StochDataPage::Area() const noexcept
{
    // The box is read from the settings at each call, so an editor opened after the domain was
    // changed gets the new limits. Both minima come first, then both maxima, then the value range.
    const CellsInfo& c = modelDoc_.settings.cells;
    return Pages::LayerEditArea{c.minX, c.minY, c.maxX, c.maxY, c.minValue, c.maxValue};
}

void StochDataPage::LayerText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    // A row outside the list, or one without a layer, leaves the buffer as it was passed in.
    if (row >= 0 && row < layers_.Count() && layers_.refs.items[row].layer)
        Pages::Utf8Into(buffer, capacity, layers_.refs.items[row].layer->name.Text());
}

void StochDataPage::CreateLayer(KVW::Window* owner, int32_t kind)
{
    const bool model = kind == kModelValuesKind;
    // The counters are indexed by kind - 1 and are not lowered by deletion: with three layers of a
    // kind created and one deleted, the next name still gets number 4.
    const KVS::NarrowString name =
        Pages::NumberedName(model ? "модельные значения в точках " : "опорные значения в точках ",
                            layers_.created[kind - 1] + 1);
    if (model) {
        ModelValuesLayer working;
        AssignName(working.name, name.Text());
        if (!editors_.EditVariations(owner, u"Создать слой интегрированных в стохастическую модель значений",
                                     working, Area()))
            return;
        layers_.AppendMove(kind, ModelValuesLayer::Clone(working));
    } else {
        ApproxValuesLayer working;
        AssignName(working.name, name.Text());
        if (!editors_.EditVariations(owner, u"Создать слой опорных аппроксимационных значений", working, Area()))
            return;
        layers_.AppendMove(kind, ApproxValuesLayer::Clone(working));
    }
    // Counted only after the append, so a cancelled editor or a failed clone uses up no number.
    ++layers_.created[kind - 1];
    // The layer is already in the model here, so the view can ask for the text of the new row,
    // whose index is the new count less one.
    list_.AppendLastRow();
    Pages::SelectAndMark(list_, layers_.Count() - 1);
}

void StochDataPage::EditLayer(KVW::Window* owner, int32_t row)
{
    if (row < 0 || row >= layers_.Count() || !layers_.refs.items[row].layer)
        return;
    const SourceLayerRef& ref = layers_.refs.items[row];
    const WCHAR* title = ref.kind == kApproxValuesKind ? u"Редактировать слой опорных аппроксимационных значений"
                         : ref.kind == kModelValuesKind
                             ? u"Редактировать слой интегрированных в стохастическую модель значений"
                             : nullptr;
    // A null title marks a kind this page has no editor for. The return also keeps such a layer
    // from the cast below, which holds only for the two kinds named above.
    if (!title)
        return;
    // The answer is not needed: the layer itself carries the result, and redrawing the row after a
    // cancel does no harm.
    editors_.EditVariations(owner, title, *static_cast<VariationValuesLayer*>(ref.layer), Area());
    list_.InvalidateItem(row);
}

void StochDataPage::OnActivated(KVW::ListView* list, int32_t row)
{
    KVW::Window* owner = list->FindOwner();
    Editors::Guarded(owner ? owner->GetHandle() : nullptr, [&] { EditLayer(owner, row); });
}

void StochDataPage::DeleteSelected()
{
    Pages::DeleteSelectedRows(list_, layers_.Count(), [&](int32_t j) {
        if (j < 0 || j >= layers_.refs.count)
            throw KVS::ERange();
        // The layer is released before its reference is overwritten by the move below; afterwards
        // nothing in the list would point to it.
        layers_.refs.items[j].Release();
        // Closes the gap by moving the raw references down: with five of them and j = 1, three
        // move (5 - 1 - 1), and for the last one none do. The slot left behind the new end must
        // not be released, as its layer now belongs to the slot before it.
        std::memmove(static_cast<void*>(layers_.refs.items + j), layers_.refs.items + j + 1,
                     sizeof(SourceLayerRef) * static_cast<size_t>(layers_.refs.count - j - 1));
        --layers_.refs.count;
        return true;
    });
}
