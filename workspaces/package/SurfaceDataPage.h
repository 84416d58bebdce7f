// "Исходные данные" of a package surface: its layers of values at points
// and its similarity links to other surfaces of the package, edited on a
// working list that the surface dialog takes over on Accept; the dialog
// of a values layer and the choice of a surface to be similar to.
#pragma once

#include <vector>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
#include "workspaces/editors/PointTables.h"
#include "workspaces/editors/ValueLayerParamsPanel.h"
#include "workspaces/package/PackageModel.h"

namespace Package {

// The working name and points a values table edits in place; a base of the
// dialog so that they exist before the table is built on them.
struct WorkingValues {
    explicit WorkingValues(const ValuesLayer& layer);
    ~WorkingValues();
    WorkingValues(const WorkingValues&) = delete;
    WorkingValues& operator=(const WorkingValues&) = delete;

    KVS::WideString name;
    KVS::DynArray<TableValuePoint> points{};
    float weight;
    bool exact;
    Editors::ValueLayerParamsPanel params;
};

// The values table of a layer over the grid's area and value range, with
// the layer's weight and exact flag below the points.
class ValueLayerDialog : private WorkingValues, public Editors::ValuePointsTable {
public:
    ValueLayerDialog(const ValuesLayer& layer, const CellsInfo& cells);
    void OnOK() override;
    // After Accept: the edited layer (name checked: KVS::EOverflow).
    ValuesLayer Result() const;

    Editors::ValueLayerParamsPanel& Params() noexcept { return params; }
};

// The surfaces a new link may go to, one row each, and its weight.
class SimilarityDialog : public KVW::LayoutDialog {
public:
    explicit SimilarityDialog(std::vector<SimilarityCandidate> candidates);
    void OnOK() override;
    // After Accept: the row marked (-1 for none) and the weight.
    int32_t Chosen() const noexcept { return chosen_; }
    float Weight() const noexcept { return weight_.FloatValue(); }

    KVW::DelegateListView& List() noexcept { return list_; }
    KVW::NumberEdit& WeightEdit() noexcept { return weight_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }

private:
    int32_t Rows() { return static_cast<int32_t>(candidates_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    std::vector<SimilarityCandidate> candidates_;
    int32_t chosen_ = -1;
    KVW::DelegateListView list_;
    KVW::NumberEdit weight_;
    KVW::PairLayout weightPair_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

class SurfaceDataPage : public KVW::GroupBox {
public:
    // path: where the surface is (or goes); self: the surface edited, null
    // for a new one. Both outlive the page.
    SurfaceDataPage(const CellsInfo& cells, const PackagePath& path, const PackageSurface* self,
                    std::vector<SurfaceLayer> layers);

    const std::vector<SurfaceLayer>& Layers() const noexcept { return layers_; }

    // The buttons' work, also for whoever drives the page.
    void CreateValueLayer(KVW::Window* owner);
    void AddSimilarity(KVW::Window* owner);
    void DeleteSelectedLayers();
    void OnLayerActivated(int32_t row);

    KVW::PushButton& ValuesButton() noexcept { return values_; }
    KVW::PushButton& SimilarityButton() noexcept { return similarity_; }
    KVW::PushButton& PinchOutButton() noexcept { return pinchOut_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::DelegateListView& List() noexcept { return list_; }

private:
    int32_t Rows() { return static_cast<int32_t>(layers_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);
    void EditValueLayer(SurfaceLayer& layer);

    const CellsInfo& cells_;
    const PackagePath& path_;
    const PackageSurface* self_;
    std::vector<SurfaceLayer> layers_;
    KVW::PushButton values_, similarity_, pinchOut_, delete_;
    KVW::Filler spacer_;
    KVW::DelegateListView list_;
};

} // namespace Package
