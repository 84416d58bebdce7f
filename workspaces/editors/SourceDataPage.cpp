/*
 * Runs the page that lists the source layers of a 2D field and lets the user create, edit and
 * delete them or fit the field's domain to the selected ones. The list view shows layers_ row for
 * row, so each change to the layers is made together with the matching change to the list, in the
 * same order. Creating and editing work on a dialog's copy, whose parts are moved into the listed
 * layer only after the dialog was accepted. New layers pass through Added, which also advances the
 * counter behind the default names.
 */
#include "workspaces/editors/SourceDataPage.h"

#include <utility>

#include "platform/win/Crt.h"
#include "workspaces/editors/AreaLayerDialogs.h"
#include "workspaces/editors/IntervalsLayerDialog.h"
#include "workspaces/editors/NormalsLayerDialog.h"
#include "workspaces/editors/PointEditor.h"

namespace Editors {

namespace {

// Counters of the list, in its order of kinds.
enum Counter { kValuesCounter, kNormalsCounter, kIntegralCounter, kIntervalsCounter, kLimitCounter };

FieldDomain DomainOf(const CellsInfo& c) noexcept
{
    // The box takes both lows before both highs; all are floats, so a wrong order would still
    // compile.
    return FieldDomain{{c.minX, c.minY, c.maxX, c.maxY}, c.minValue, c.maxValue};
}

// The listed layer takes the editor's parts: a move, never a copy.
template <class Layer>
void TakePoints(Layer& listed, Layer& edited) noexcept
{
    listed.name = std::move(edited.name);
    // Swapping leaves the old points with the dialog's layer, so each array keeps exactly one
    // owner and nothing is allocated here.
    std::swap(listed.points, edited.points);
}

void TakeArea(AreaLayer& listed, AreaLayer& edited) noexcept
{
    listed.name = std::move(edited.name);
    std::swap(listed.polygons, edited.polygons);
    // The cache pointer is taken out of the edited layer before it is handed on, so two layers
    // never hold the same cache. It travels with the polygons it belongs to.
    TriangleCache* cache = edited.triangles;
    edited.triangles = nullptr;
    listed.ReplaceTriangles(cache);
}

} // namespace

bool SetDomainFromBounds(const LayerBounds& b, CellsInfo& cells) noexcept
{
    // The negated comparisons refuse NaN as well as equal or reversed bounds, for which a margin
    // would be meaningless. Layers whose points share one x, y or value are therefore refused too,
    // and cells stays as it was.
    if (!(b.minX < b.maxX) || !(b.minY < b.maxY) || !(b.minValue < b.maxValue))
        return false;
    // The margin is a fifth of the extent on each side for x and y but a tenth for values: x from
    // 0 to 10 becomes -2 to 12, values from 0 to 10 become -1 to 11.
    const float dx = (b.maxX - b.minX) * 0.2f;
    const float dy = (b.maxY - b.minY) * 0.2f;
    const float dv = (b.maxValue - b.minValue) * 0.1f;
    cells.minX = b.minX - dx;
    cells.maxX = b.maxX + dx;
    cells.minY = b.minY - dy;
    cells.maxY = b.maxY + dy;
    cells.minValue = b.minValue - dv;
    cells.maxValue = b.maxValue + dv;
    return true;
}

SourceDataPage::SourceDataPage(Field2DSettings& settings, SourceLayerList& layers)
    : GroupBox(u"Исходные данные", 2, 2, 10, 2, 3, {}),
      settings_(settings),
      layers_(layers),
      values_(u"Значения", KVW::Sized(120, 14, 2, true)),
      normals_(u"Нормали", KVW::Sized(120, 14, 2, true)),
      areaIntegral_(u"Интеграл по области", KVW::Sized(120, 14, 2, true)),
      intervals_(u"Интервалы занчений", KVW::Sized(120, 14, 2, true)),
      areaLimit_(u"Ограничение в области", KVW::Sized(120, 14, 2, true)),
      delete_(u"Удалить выделенное", KVW::Sized(120, 14, 2, true)),
      domain_(u"Задать область определения по выделенному", KVW::Sized(120, 24, 2, true), true),
      list_(KVW::Sized(120, 150, 2, true, true), KVS::Closure::CreateMember(this, &SourceDataPage::Rows),
            KVS::Closure::CreateMember(this, &SourceDataPage::RowText), true)
{
    values_.SetClickHandler(KVS::Closure::CreateMember(this, &SourceDataPage::OnValues));
    normals_.SetClickHandler(KVS::Closure::CreateMember(this, &SourceDataPage::OnNormals));
    intervals_.SetClickHandler(KVS::Closure::CreateMember(this, &SourceDataPage::OnIntervals));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &SourceDataPage::OnDelete));
    domain_.SetClickHandler(KVS::Closure::CreateMember(this, &SourceDataPage::OnDomain));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &SourceDataPage::OnActivate));
    // Enter and activation share one handler, so both open the editor of the row.
    list_.SetEnterHandler(KVS::Closure::CreateMember(this, &SourceDataPage::OnActivate));
    spring_.geometry[0].stretch = false;
    spring_.geometry[1].stretch = true;
    KVW::LayoutItem* const items[] = {&values_, &normals_, &areaIntegral_, &intervals_, &areaLimit_, &spring_,
                                      &delete_, &domain_, KVW::RowBreak(), &list_, nullptr};
    Inner().SetItems(items);
}

void SourceDataPage::RowText(int32_t row, WCHAR* buffer, int capacity)
{
    // The list asks by row number; for a row with no layer the buffer is left untouched.
    if (row < 0 || row >= layers_.Count())
        return;
    const KVS::WideString name = LayerNameText(layers_.refs[row].layer->name);
    CopyText(name.Text(), buffer, capacity);
}

KVS::NarrowString SourceDataPage::DefaultName(const char* prefix, int32_t counter) const
{
    char text[96];
    // The counter holds how many layers of the kind were created, so the first one gets number 1,
    // as in "значения 1". A failed format gives an empty text instead of a half-written buffer.
    if (Win::CFormat(text, sizeof text, "%s%d", prefix, counter + 1) < 0)
        text[0] = 0;
    KVS::NarrowString name;
    ::AssignName(name, text);
    return name;
}

// Puts a finished layer into layers_, then into the list, and makes it the only selected row. The
// layer must come first because RowText reads the row's name from layers_.
void SourceDataPage::Added(int32_t kind, SourceLayer* layer, int32_t counter)
{
    const int32_t row = layers_.AppendMove(kind, layer);
    list_.AppendLastRow();
    // The state stays zero while the mask names both bits, which clears them; item -1 applies the
    // message to all rows.
    LVITEMW clear{};
    clear.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    list_.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    // The selection mark is set along with the selection because DeleteSelectedLayers uses it to
    // decide which row to select afterwards.
    list_.Send(LVM_SETSELECTIONMARK, 0, row);
    LVITEMW item{};
    item.state = item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    list_.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    // Counted only once the layer is listed, so a cancelled dialog uses up no number. Deleting
    // does not lower it: after "значения 1" is deleted the next layer is still "значения 2".
    ++layers_.created[counter];
}

void SourceDataPage::Guard(void (SourceDataPage::*work)(KVW::Window*), KVW::Window* owner)
{
    // Takes the work as a member pointer, so the layer-creating members with this signature can
    // share one guarded call.
    Guarded(GetHandle(), [&] { (this->*work)(owner); });
}

void SourceDataPage::CreateValuesLayer(KVW::Window* owner)
{
    // This layer only supplies the dialog's starting state. On acceptance the dialog's copy is
    // moved into a new heap layer that goes to the list; on cancel neither the list nor the
    // counter changes.
    ValuesLayer working;
    working.name = DefaultName("значения ", layers_.created[kValuesCounter]);
    ValuesLayerDialog dialog(DomainOf(settings_.cells), working);
    if (dialog.RunModal(u"Создать слой значений в точках", owner))
        Added(kValuesKind, ValuesLayer::MoveToNew(dialog.Copy()), kValuesCounter);
}

void SourceDataPage::CreateNormalsLayer(KVW::Window* owner)
{
    NormalsLayer working;
    working.name = DefaultName("нормали ", layers_.created[kNormalsCounter]);
    NormalsLayerDialog dialog(DomainOf(settings_.cells), working);
    if (dialog.RunModal(u"Создать слой нормалей в точках", owner))
        Added(kNormalsKind, NormalsLayer::MoveToNew(dialog.Copy()), kNormalsCounter);
}

void SourceDataPage::CreateIntervalsLayer(KVW::Window* owner)
{
    IntervalsLayer working;
    working.name = DefaultName("интервалы значений ", layers_.created[kIntervalsCounter]);
    IntervalsLayerDialog dialog(DomainOf(settings_.cells), working);
    if (dialog.RunModal(u"Создать слой интервалов значений в точках", owner))
        Added(kIntervalsKind, IntervalsLayer::MoveToNew(dialog.Copy()), kIntervalsCounter);
}

void SourceDataPage::AddAreaIntegralLayer(const Segment* segments, int32_t n, float integralValue, bool invert)
{
    // The name is kept in a local because FromEdges receives only a pointer to its text, which
    // must stay valid during the call.
    const KVS::NarrowString name = DefaultName("интеграл ", layers_.created[kIntegralCounter]);
    Added(kAreaIntegralKind, AreaIntegralLayer::FromEdges(name.Text(), segments, n, integralValue, invert),
          kIntegralCounter);
}

void SourceDataPage::AddAreaLimitLayer(const Segment* segments, int32_t n, float value, bool above, bool invert)
{
    const KVS::NarrowString name = DefaultName("ограничение по области ", layers_.created[kLimitCounter]);
    Added(kAreaLimitKind, AreaLimitLayer::FromEdges(name.Text(), segments, n, value, above, invert), kLimitCounter);
}

// Opens the dialog that fits the layer's kind and, once accepted, moves the edited parts back into
// the same layer object. The list entry and its position stay the same, and a cancelled dialog
// returns before anything is written.
void SourceDataPage::EditSourceLayer(int32_t row)
{
    if (row < 0 || row >= layers_.Count())
        return;
    const FieldDomain domain = DomainOf(settings_.cells);
    SourceLayerRef& ref = layers_.refs[row];
    // The casts below are unchecked: they rely on the kind stored beside the layer matching its
    // real type, as Added passes them together. A new kind needs its own case here.
    switch (ref.kind) {
    case kValuesKind: {
        auto& listed = static_cast<ValuesLayer&>(*ref.layer);
        ValuesLayerDialog dialog(domain, listed);
        if (!dialog.RunModal(u"Редактировать слой значений в точках", &list_))
            return;
        // Only the name and points leave the dialog's copy, so its plain settings can still be
        // read afterwards. A setting added to a layer must be copied here by hand, or its edit is
        // lost.
        TakePoints(listed, dialog.Copy());
        listed.defWeight = dialog.Copy().defWeight;
        listed.interpolate = dialog.Copy().interpolate;
        break;
    }
    case kNormalsKind: {
        auto& listed = static_cast<NormalsLayer&>(*ref.layer);
        NormalsLayerDialog dialog(domain, listed);
        if (!dialog.RunModal(u"Редактировать слой нормалей в точках", &list_))
            return;
        TakePoints(listed, dialog.Copy());
        listed.defNormalWeight = dialog.Copy().defNormalWeight;
        listed.defValueWeight = dialog.Copy().defValueWeight;
        break;
    }
    case kAreaIntegralKind: {
        auto& listed = static_cast<AreaIntegralLayer&>(*ref.layer);
        AreaIntegralDialog dialog(listed);
        if (!dialog.RunModal(u"Редактировать интеграл по области", &list_))
            return;
        TakeArea(listed, dialog.Copy());
        listed.integralValue = dialog.Copy().integralValue;
        listed.invert = dialog.Copy().invert;
        break;
    }
    case kIntervalsKind: {
        auto& listed = static_cast<IntervalsLayer&>(*ref.layer);
        IntervalsLayerDialog dialog(domain, listed);
        if (!dialog.RunModal(u"Редактировать слой интервалов значений в точках", &list_))
            return;
        TakePoints(listed, dialog.Copy());
        break;
    }
    case kAreaLimitKind: {
        auto& listed = static_cast<AreaLimitLayer&>(*ref.layer);
        AreaLimitDialog dialog(listed);
        if (!dialog.RunModal(u"Редактировать ограничение в области", &list_))
            return;
        TakeArea(listed, dialog.Copy());
        listed.value = dialog.Copy().value;
        listed.above = dialog.Copy().above;
        listed.invert = dialog.Copy().invert;
        break;
    }
    default: return;
    }
    // The name may have changed, so the row is drawn again; the list takes the text from RowText.
    list_.InvalidateItem(row);
}

// Walks the rows once, deleting from layers_ and the list in step, and follows the selection mark
// as rows shift. With rows 0 to 3, rows 1 and 2 selected and the mark on 2, deleting row 1 moves
// the mark to 1; the next deletion at 1 hits it. Two rows remain, and row 1, formerly row 3,
// becomes selected.
void SourceDataPage::DeleteSelectedLayers()
{
    int32_t n = layers_.Count();
    int32_t mark = static_cast<int32_t>(list_.Send(LVM_GETSELECTIONMARK));
    if (n == 0 || list_.Send(LVM_GETSELECTEDCOUNT) <= 0)
        return;
    int32_t deletedMark = -1;
    // The index advances only past rows that stay, because after a deletion the next row has moved
    // into position j.
    for (int32_t j = 0; j < n;) {
        if (!(list_.Send(LVM_GETITEMSTATE, static_cast<WPARAM>(j), LVIS_SELECTED) & LVIS_SELECTED)) {
            ++j;
            continue;
        }
        // The layer is released while its reference is still in the array; erasing first would put
        // another layer at j.
        layers_.refs[j].Release();
        PointArrays::EraseAt(layers_.refs, j);
        list_.Send(LVM_DELETEITEM, static_cast<WPARAM>(j));
        --n;
        if (j == mark)
            deletedMark = j;
        else if (j < mark)
            --mark;
    }
    // The row that moved into the deleted mark's place is selected, or the last row if the mark
    // was at the end. Nothing is selected when the marked row survived or the list is now empty,
    // since k is then -1.
    const int32_t k = deletedMark < n - 1 ? deletedMark : n - 1;
    if (deletedMark >= 0 && k >= 0) {
        list_.Send(LVM_SETSELECTIONMARK, 0, k);
        LVITEMW item{};
        item.state = item.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
        list_.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(&item));
    }
}

void SourceDataPage::SetDomainFromSelection()
{
    // Each selected layer widens these bounds: x from 0 to 4 and from 2 to 10 unite to 0 to 10,
    // which SetDomainFromBounds then extends to -2 to 12.
    LayerBounds united = EmptyBounds();
    for (int32_t j = 0; j < layers_.Count(); ++j) {
        if (!(list_.Send(LVM_GETITEMSTATE, static_cast<WPARAM>(j), LVIS_SELECTED) & LVIS_SELECTED))
            continue;
        const LayerBounds b = layers_.refs[j].layer->Bounds();
        // Pointer arrays let one loop treat x, y and value alike; the four arrays must keep the
        // same axis order.
        const float* lows[] = {&b.minX, &b.minY, &b.minValue};
        const float* highs[] = {&b.maxX, &b.maxY, &b.maxValue};
        float* unitedLows[] = {&united.minX, &united.minY, &united.minValue};
        float* unitedHighs[] = {&united.maxX, &united.maxY, &united.maxValue};
        for (int axis = 0; axis < 3; ++axis) {
            // A NaN bound fails both comparisons and so leaves the united bounds unchanged.
            if (*lows[axis] < *unitedLows[axis])
                *unitedLows[axis] = *lows[axis];
            if (*highs[axis] > *unitedHighs[axis])
                *unitedHighs[axis] = *highs[axis];
        }
    }
    // Listeners are told only when the domain was really set, after the new limits are in
    // settings_. They receive the cell counts, which this step does not change.
    if (SetDomainFromBounds(united, settings_.cells))
        settings_.domainListeners.Notify(static_cast<KVS::ClosureWord>(settings_.cells.cellsX),
                                         static_cast<KVS::ClosureWord>(settings_.cells.cellsY));
}

void SourceDataPage::OnDelete(KVW::CommandButton*, KVW::Message*)
{
    Guarded(GetHandle(), [&] { DeleteSelectedLayers(); });
}

void SourceDataPage::OnDomain(KVW::Window*)
{
    Guarded(GetHandle(), [&] { SetDomainFromSelection(); });
}

void SourceDataPage::OnActivate(KVW::ListView*, int32_t row)
{
    // EditSourceLayer checks the row itself, so an activation without a valid row, such as -1,
    // does nothing.
    Guarded(GetHandle(), [&] { EditSourceLayer(row); });
}

} // namespace Editors
