// "3D разломы": the fault networks of a workspace by name, "Создать" (bound
// by the workspace, which makes networks from the scene's drawn faults),
// "Удалить", and a double click that edits a network in the fault-network
// dialog. Beside the list it keeps the engine networks built on the current
// grid (NetworkSource), dropped when the grid changes.
#pragma once

#include <string>
#include <vector>

#include "ui/Buttons.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "workspaces_extra/faultscene/FaultModel.h"

namespace FaultScenes {

// Where the editor takes the current grid from.
class MetricSource {
public:
    virtual ~MetricSource() = default;
    virtual KVG::TsroGridMetricHolder Metric() = 0;
};

class FaultNetworkEditor final : public KVW::TableLayout, public KVW::TabPage {
public:
    explicit FaultNetworkEditor(MetricSource& grid);

    LPCWSTR TabCaption() override { return u"3D разломы"; }

    NetworkSource& Networks() noexcept { return networks_; }
    const std::vector<FaultNetworkItem>& Items() const noexcept { return networks_.Items(); }
    KVW::PushButton& CreateButton() noexcept { return create_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::DelegateListView& List() noexcept { return list_; }

    // Appends a network (its engine network built when the list is
    // complete) and selects its row; its index.
    int32_t AddNetwork(const std::u16string& name, std::vector<FaultSurface> surfaces);
    // Name and surfaces of network `index`; its engine network rebuilt
    // when built. KVS::ERange.
    void ReplaceNetwork(int32_t index, const std::u16string& name, std::vector<FaultSurface> surfaces);
    int32_t RemoveAt(int32_t index);
    // The grid panel's change listener.
    void OnGridChanged() noexcept { networks_.DropNetworks(); }
    // The engine networks on the current grid, built where missing.
    const KVS::Array<KVG::FaultNetworkEntry>& BuildNetworks() { return networks_.Networks(grid_.Metric()); }

    void OnEditNetwork(KVW::ListView* list, int32_t row);
    void OnDelete(KVW::Dialog* dialog);

private:
    class Gap final : public KVW::Filler {
    public:
        Gap() noexcept : Filler(false, true) {}
    };
    int32_t RowCount() { return static_cast<int32_t>(networks_.Items().size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    MetricSource& grid_;
    NetworkSource networks_;
    KVW::PushButton create_;
    KVW::PushButton delete_;
    Gap gap_;
    KVW::DelegateListView list_;
};

} // namespace FaultScenes
