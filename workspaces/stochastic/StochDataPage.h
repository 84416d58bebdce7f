// "Исходные данные" of the stochastic workspace: creating model and
// reference layers through the point editor, editing a listed layer on a
// copy, deleting the selected ones. The layers live in the model's list.
#pragma once

#include <cstdint>

#include "ui/Buttons.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
#include "workspaces/pages/AttributePages.h"
#include "workspaces/stochastic/StochModel.h"

class StochDataPage : public KVW::GroupBox {
public:
    StochDataPage(StochModel& model, Pages::LayerEditors& editors);

    // A new layer of the kind under its default name, appended, counted and
    // selected when the editor accepts it; nothing changes on cancel.
    void CreateLayer(KVW::Window* owner, int32_t kind);
    // The editor over the layer of the row; the layer takes its result.
    void EditLayer(KVW::Window* owner, int32_t row);
    // Releases the selected layers; the counters stay.
    void DeleteSelected();

    KVW::PushButton& ModelButton() noexcept { return model_; }
    KVW::PushButton& ReferenceButton() noexcept { return reference_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::DelegateListView& List() noexcept { return list_; }

private:
    Pages::LayerEditArea Area() const noexcept;
    void OnActivated(KVW::ListView* list, int32_t row);
    int32_t LayerRows() { return layers_.Count(); }
    void LayerText(int32_t row, WCHAR* buffer, int32_t capacity);

    StochModel& modelDoc_;
    StochasticLayerList& layers_;
    Pages::LayerEditors& editors_;
    KVW::PushButton model_, reference_, delete_, domain_;
    KVW::DelegateListView list_;
};
