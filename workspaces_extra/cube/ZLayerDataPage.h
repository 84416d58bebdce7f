// "Исходные данные" of the cube workspace: its Z layers by name, with
// "Отметки Z", "Плавающие Z" and "Точечные ограничения Z", which open the
// editor of a new layer of their kind that joins the list when accepted, a
// double click or Enter on a row, which edits that layer on a copy, and
// "Удалить" for the selected rows. "Площадное ограничение Z" is left to the
// owner, which draws the area and hands it to AddAreaLimitLayer.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "ui/Buttons.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "workspaces_extra/cube/ZLayers.h"
#include "workspaces_extra/box3d/BoxPanels.h"

namespace Cube {

class ZLayerDataPage final : public KVW::DataGroupBox {
public:
    // `owner` is only kept; the editors bound their points by the extent's
    // rectangle and height range as it is when they open. The page starts
    // with copies of `initial`.
    ZLayerDataPage(KVW::BoxLayout* owner, const CubeDomain* extent, std::span<const ZLayerRef> initial = {});

    const std::vector<ZLayerRef>& Layers() const noexcept { return layers_; }
    std::vector<ZLayerRef>& Layers() noexcept { return layers_; }
    KVW::BoxLayout* Owner() const noexcept { return owner_; }
    KVW::PushButton& ValuesButton() noexcept { return values_; }
    KVW::PushButton& FloatingButton() noexcept { return floating_; }
    KVW::PushButton& LimitsButton() noexcept { return limits_; }
    KVW::PushButton& AreaButton() noexcept { return area_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::DelegateListView& List() noexcept { return list_; }

    // The editor of a new layer of the kind (1 to 3), its owner the window
    // of `button`; the layer is appended and its row marked when accepted.
    void CreateValueLayer(KVW::PushButton* button) { CreateLayer(kValueLayer, button); }
    void CreateFloatingLayer(KVW::PushButton* button) { CreateLayer(kFloatingLayer, button); }
    void CreatePointLimitLayer(KVW::PushButton* button) { CreateLayer(kPointLimitLayer, button); }
    // The editor of layer `row` on a copy, which replaces it when accepted;
    // nothing for a row outside the list or an entry with no layer.
    void EditLayer(int32_t row);
    // Removes the selected rows; the mark moves to the row after the last
    // removed one when its own row went.
    void DeleteSelected();
    // Appends an area limit over the rings of the segments and marks its
    // row. KVS::EOverflow for a name of kLayerNameLimit characters or more.
    void AddAreaLimitLayer(std::u16string_view name, const Box3D::PolygonSegments& segments, float value,
                           bool upper);

private:
    void CreateLayer(int32_t kind, KVW::PushButton* button);
    // Appends and marks the row.
    void Append(ZLayerRef layer);
    // The kind's editor over `layer`; true with the accepted layer in it.
    bool RunEditor(ZLayerRef& layer, bool create, KVW::Window* owner);
    void OnValues(KVW::Dialog*) { CreateValueLayer(&values_); }
    void OnFloating(KVW::Dialog*) { CreateFloatingLayer(&floating_); }
    void OnLimits(KVW::Dialog*) { CreatePointLimitLayer(&limits_); }
    void OnDelete(KVW::Dialog*) { DeleteSelected(); }
    void OnEdit(KVW::ListView*, int32_t row) { EditLayer(row); }
    int32_t RowCount() { return static_cast<int32_t>(layers_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    KVW::BoxLayout* owner_;
    const CubeDomain* extent_;
    std::vector<ZLayerRef> layers_;
    KVW::PushButton values_;
    KVW::PushButton floating_;
    KVW::PushButton limits_;
    KVW::PushButton area_;
    KVW::PushButton delete_;
    Box3D::Gap gap_;
    KVW::DelegateListView list_;
};

} // namespace Cube
