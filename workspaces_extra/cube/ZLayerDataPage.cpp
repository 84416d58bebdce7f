/*
 * Keeps the workspace's Z layers in a vector and shows them in a list that asks for its row count
 * and texts through callbacks. New and edited layers both pass through RunEditor, which works on a
 * layer outside the vector, so a cancelled dialog changes nothing. Changes to the vector have to
 * be followed by a notice to the list, or its rows no longer match the layers.
 */
#include "workspaces_extra/cube/ZLayerDataPage.h"

#include "base/Exceptions.h"
#include "workspaces_extra/cube/CubeLayerDialogs.h"
#include "workspaces/pages/PageSupport.h"

namespace Cube {

ZLayerDataPage::ZLayerDataPage(KVW::BoxLayout* owner, const CubeDomain* extent, std::span<const ZLayerRef> initial)
    : DataGroupBox(nullptr, u"Исходные данные", 9,
                   {&values_, &floating_, &limits_, &area_, &delete_, &gap_, KVW::RowBreak(), &list_}),
      owner_(owner), extent_(extent), layers_(initial.begin(), initial.end()),
      values_(u"Отметки Z", KVW::Sized(100, 12, 2)), floating_(u"Плавающие Z", KVW::Sized(100, 12, 2)),
      limits_(u"Точечные ограничения Z", KVW::Sized(100, 12, 2)),
      area_(u"Площадное ограничение Z", KVW::Sized(100, 12, 2)),
      delete_(u"Удалить", KVW::ControlGeometry{100, 12, 2, 2, 100, 2, false, false}),
      list_(KVW::Sized(200, 40, 2, true, true), KVS::Closure::CreateMember(this, &ZLayerDataPage::RowCount),
            KVS::Closure::CreateMember(this, &ZLayerDataPage::RowText), true)
{
    // The area button gets no handler here, because its owner has to supply one.
    values_.SetClickHandler(KVS::Closure::CreateMember(this, &ZLayerDataPage::OnValues));
    floating_.SetClickHandler(KVS::Closure::CreateMember(this, &ZLayerDataPage::OnFloating));
    limits_.SetClickHandler(KVS::Closure::CreateMember(this, &ZLayerDataPage::OnLimits));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &ZLayerDataPage::OnDelete));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &ZLayerDataPage::OnEdit));
    list_.SetEnterHandler(KVS::Closure::CreateMember(this, &ZLayerDataPage::OnEdit));
}

void ZLayerDataPage::Append(ZLayerRef layer)
{
    // Rows are numbered with int32_t and RowCount casts the size to it, so the list stops growing
    // at 2147483647 layers.
    if (layers_.size() >= size_t(INT32_MAX))
        throw KVS::EOverflow();
    layers_.push_back(std::move(layer));
    // Before the list has a window there is nothing to notify; the layer is already stored and is
    // counted when the list asks.
    if (list_.GetHandle())
        list_.AppendLastRow();
}

// Picks the dialog by the type held in layer and writes back only after acceptance. An area limit
// ignores create, since its outline is drawn elsewhere and it is only ever edited here.
bool ZLayerDataPage::RunEditor(ZLayerRef& layer, bool create, KVW::Window* owner)
{
    if (NamedPolyline* area = layer.As<NamedPolyline>()) {
        AreaZLimitDialog dialog(*area);
        if (!dialog.RunModal(u"Редактировать площадное ограничение по Z", owner))
            return false;
        *area = dialog.Result();
        return true;
    }
    if (PointLimitLayer* limits = layer.As<PointLimitLayer>()) {
        PointLimitLayerDialog dialog(*extent_, *limits);
        if (!dialog.RunModal(create ? u"Создать слой ограничений в точках" : u"Редактировать слой ограничений в точках",
                             owner))
            return false;
        *limits = dialog.Result();
        return true;
    }
    // An empty entry ends here and counts as not accepted.
    if (!layer.As<ValueLayerData>() && !layer.As<FloatingValueLayer>())
        return false;
    // Both kinds of value layer share one dialog; the kind only selects the title.
    const bool floating = layer.Kind() == kFloatingLayer;
    const WCHAR* title = create ? (floating ? u"Создать плавающий слой значений Z в точках"
                                            : u"Создать слой значений Z в точках")
                                : (floating ? u"Редактировать плавающий слой значений Z в точках"
                                            : u"Редактировать слой значений Z в точках");
    ValueLayerDialog dialog(*extent_, layer);
    if (!dialog.RunModal(title, owner))
        return false;
    layer = dialog.Result();
    return true;
}

void ZLayerDataPage::CreateLayer(int32_t kind, KVW::PushButton* button)
{
    // A kind that NewLayer does not know gives an empty layer, which RunEditor turns down, so
    // nothing is appended.
    ZLayerRef layer = NewLayer(kind);
    if (RunEditor(layer, true, button->FindOwner()))
        Append(std::move(layer));
}

void ZLayerDataPage::EditLayer(int32_t row)
{
    if (row < 0 || row >= RowCount())
        return;
    ZLayerRef copy = layers_[size_t(row)];
    if (!RunEditor(copy, false, list_.FindOwner()))
        return;
    layers_[size_t(row)] = std::move(copy);
    // The number of rows is unchanged, so redrawing this row is enough to show a new name.
    list_.InvalidateItem(row);
}

void ZLayerDataPage::DeleteSelected()
{
    Pages::DeleteSelectedRows(list_, RowCount(), [this](int32_t r) {
        // Each erase moves the later layers down by one: after removing row 1, the former row 2 is
        // row 1. The row passed in must allow for earlier removals.
        layers_.erase(layers_.begin() + r);
        return true;
    });
}

void ZLayerDataPage::AddAreaLimitLayer(std::u16string_view name, const Box3D::PolygonSegments& segments,
                                       float value, bool upper)
{
    Append(MakeAreaLimitLayer(name, segments, value, upper));
}

void ZLayerDataPage::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity <= 0)
        return;
    // Set first, so that a row outside the list yields an empty text.
    buffer[0] = 0;
    if (row < 0 || row >= RowCount())
        return;
    // The name, cut to what the list shows of a row.
    const std::u16string text = layers_[size_t(row)].Name();
    size_t k = text.size() < 259 ? text.size() : 259;
    // capacity includes the closing zero: with 10 at most 9 characters are copied. With 300
    // characters and room for 400, the limit of 259 applies.
    if (k > size_t(capacity - 1))
        k = size_t(capacity - 1);
    text.copy(buffer, k);
    // copy does not write a terminator, so it is added here.
    buffer[k] = 0;
}

} // namespace Cube
