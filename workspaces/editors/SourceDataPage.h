// The page of the 2D field that lists its source-data layers: it creates
// the point layers through their editors, edits any layer by a double click
// or Enter, deletes the selected ones, sets the field's domain from them,
// and turns the outlines the 2D view hands it into area layers.
#pragma once

#include "ui/Buttons.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/core/SourceLayers.h"
#include "workspaces/editors/EditorControls.h"

namespace Editors {

// The box of the selected layers' bounds widened by a fifth of its extent
// in x and y and a tenth in the value; false (cells untouched) when any of
// the three ranges is empty.
bool SetDomainFromBounds(const LayerBounds& united, CellsInfo& cells) noexcept;

class SourceDataPage : public KVW::GroupBox {
public:
    // Neither the settings nor the list are the page's own.
    SourceDataPage(Field2DSettings& settings, SourceLayerList& layers);

    // The owner sets their click handlers (drawing an area starts there).
    KVW::CommandButton& AreaIntegralButton() noexcept { return areaIntegral_; }
    KVW::CommandButton& AreaLimitButton() noexcept { return areaLimit_; }
    KVW::ListView& List() noexcept { return list_; }

    void CreateValuesLayer(KVW::Window* owner);
    void CreateNormalsLayer(KVW::Window* owner);
    void CreateIntervalsLayer(KVW::Window* owner);
    void EditSourceLayer(int32_t row);
    void DeleteSelectedLayers();
    void SetDomainFromSelection();
    // A finished outline of the 2D view becomes a new layer, without a dialog.
    void AddAreaIntegralLayer(const Segment* segments, int32_t n, float integralValue, bool invert);
    void AddAreaLimitLayer(const Segment* segments, int32_t n, float value, bool above, bool invert);

private:
    int32_t Rows() { return layers_.Count(); }
    void RowText(int32_t row, WCHAR* buffer, int capacity);
    // "prefix" and the kind's counter + 1, as UTF-8.
    KVS::NarrowString DefaultName(const char* prefix, int32_t counter) const;
    // Appends the new layer and its row, selects it and counts the kind.
    void Added(int32_t kind, SourceLayer* layer, int32_t counter);
    void Guard(void (SourceDataPage::*work)(KVW::Window*), KVW::Window* owner);

    void OnValues(KVW::CommandButton* b, KVW::Message*) { Guard(&SourceDataPage::CreateValuesLayer, b); }
    void OnNormals(KVW::CommandButton* b, KVW::Message*) { Guard(&SourceDataPage::CreateNormalsLayer, b); }
    void OnIntervals(KVW::CommandButton* b, KVW::Message*) { Guard(&SourceDataPage::CreateIntervalsLayer, b); }
    void OnDelete(KVW::CommandButton*, KVW::Message*);
    void OnDomain(KVW::Window*);
    void OnActivate(KVW::ListView*, int32_t row);

    Field2DSettings& settings_;
    SourceLayerList& layers_;
    KVW::CommandButton values_;
    KVW::CommandButton normals_;
    KVW::CommandButton areaIntegral_;
    KVW::CommandButton intervals_;
    KVW::CommandButton areaLimit_;
    Spring spring_; // made vertical: the button column's spare height
    KVW::CommandButton delete_;
    KVW::PushButton domain_; // two lines: its caption is long
    KVW::DelegateListView list_;
};

} // namespace Editors
