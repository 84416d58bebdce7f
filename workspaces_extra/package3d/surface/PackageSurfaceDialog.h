// The dialog of one surface of a package tree, new or edited: its links to
// the previous and next surface, its name and independence weight, and its
// data page with value layers and similarity links; and the small dialogs
// the package editors choose link targets with. The dialogs work on copies:
// the caller builds the surface after "Принять".
#pragma once

#include <string>
#include <vector>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "ui/TreeView.h"
#include "workspaces/core/SourceLayers.h"
#include "workspaces/editors/PointTables.h"
#include "workspaces/editors/ValueLayerParamsPanel.h"
#include "workspaces/package/SurfaceDialog.h"
#include "workspaces_extra/pkgmodel/PackageModel.h"

namespace PackageSurfaceDialogs {

using PackageModel::PackagePath;
using PackageModel::PackageSurface;
using PackageModel::SurfaceLayerArray;
using PackageModel::ValueLayerData;

// Where the value points of a surface may lie: the cube's plane box and its
// height range.
struct SurfaceBox {
    float x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    float z0 = 0, z1 = 1;
};

// The working copy a values table edits in place; a base of the dialog so
// that it exists before the table is built on it.
struct WorkingValueLayer {
    explicit WorkingValueLayer(const ValueLayerData& layer);
    ~WorkingValueLayer();
    WorkingValueLayer(const WorkingValueLayer&) = delete;
    WorkingValueLayer& operator=(const WorkingValueLayer&) = delete;

    KVS::WideString name;
    KVS::DynArray<TableValuePoint> points{};
    float weight;
    bool exact;
    Editors::ValueLayerParamsPanel params;
};

class ValueLayerDialog : private WorkingValueLayer, public Editors::ValuePointsTable {
public:
    ValueLayerDialog(const ValueLayerData& layer, const SurfaceBox& box);
    void OnOK() override;
    // After Accept; KVS::EOverflow for a name of 128 characters or more.
    ValueLayerData Result() const;
    Editors::ValueLayerParamsPanel& Params() noexcept { return params; }
};

// A list of candidate names with one item of the derived dialog below it;
// after Accept the marked row (negative when none).
class CandidateListDialog : public KVW::LayoutDialog {
public:
    CandidateListDialog(std::vector<std::u16string> names, KVW::LayoutItem* extra);
    void OnOK() override;
    int32_t Chosen() const noexcept { return chosen_; }
    KVW::DelegateListView& List() noexcept { return list_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }

private:
    int32_t Rows() { return static_cast<int32_t>(names_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    std::vector<std::u16string> names_;
    int32_t chosen_ = -1;
    KVW::DelegateListView list_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// "Вес подобия" with 80 units for its label, as the package dialogs show it.
class NumberEdit80 : public KVW::NumberEdit {
public:
    explicit NumberEdit80(float value);
    KVW::PairLayout& Pair() noexcept { return pair_; }

private:
    KVW::PairLayout pair_;
};

// The similarity candidates with the weight of the new link (0.25).
struct SimilarityWeightItem {
    NumberEdit80 weight{0.25f};
};
class SimilarityDialog : private SimilarityWeightItem, public CandidateListDialog {
public:
    explicit SimilarityDialog(const std::vector<PackageModel::SimilarityCandidate>& candidates);
    float Weight() const noexcept { return weight.FloatValue(); }
    KVW::NumberEdit& WeightEdit() noexcept { return weight; }
};

// The pinch-out candidates with the area the surface pinches out in: the
// rings cut from the segment list, one tree node per ring with its points.
struct PinchOutRings {
    explicit PinchOutRings(const std::vector<Segment>& segments);
    std::vector<PackageModel::Ring> rings;
};
class PinchOutAreaTree : public KVW::TreeView {
public:
    PinchOutAreaTree(const std::vector<PackageModel::Ring>& rings);
    void OnInit(KVW::Dialog* dialog) override;

private:
    const std::vector<PackageModel::Ring>& rings_;
};
class PinchOutDialog : private PinchOutRings, public CandidateListDialog {
public:
    PinchOutDialog(const std::vector<PackageModel::PinchOutCandidate>& candidates,
                   const std::vector<Segment>& segments);
    std::vector<PackageModel::Ring>& Rings() noexcept { return rings; }
    PinchOutAreaTree& Tree() noexcept { return tree_; }

private:
    PinchOutAreaTree tree_;
};

// The target's name and the link's weight.
class SimilarityWeightDialog : public KVW::LayoutDialog {
public:
    SimilarityWeightDialog(const std::u16string& targetName, float weight);
    float Weight() const noexcept { return weight_.FloatValue(); }
    KVW::NumberEdit& WeightEdit() noexcept { return weight_; }

private:
    Package::NeighbourNameField name_;
    NumberEdit80 weight_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// "Исходные данные": the surface's layers on the page's own copy.
class Package3DSurfaceDataPage : public KVW::GroupBox {
public:
    // path and self (null for a new surface) outlive the page.
    Package3DSurfaceDataPage(const SurfaceBox& box, const PackagePath& path, const PackageSurface* self,
                             SurfaceLayerArray layers);

    const SurfaceLayerArray& Layers() const noexcept { return layers_; }

    void AddValueLayer(KVW::Window* owner);
    void AddSimilarity(KVW::Window* owner);
    void EditLayer(int32_t row);
    void DeleteSelected();

    KVW::PushButton& ValuesButton() noexcept { return values_; }
    KVW::PushButton& FloatingButton() noexcept { return floating_; }
    KVW::PushButton& SimilarityButton() noexcept { return similarity_; }
    KVW::PushButton& PinchOutButton() noexcept { return pinchOut_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::DelegateListView& List() noexcept { return list_; }

private:
    int32_t Rows() { return static_cast<int32_t>(layers_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    const SurfaceBox& box_;
    const PackagePath& path_;
    const PackageSurface* self_;
    SurfaceLayerArray layers_;
    KVW::PushButton values_, floating_, similarity_, pinchOut_, delete_;
    KVW::Filler spacer_;
    KVW::DelegateListView list_;
};

class Package3DSurfaceDialog : public KVW::LayoutDialog {
public:
    // A new surface at the insertion place of the path.
    Package3DSurfaceDialog(const SurfaceBox& box, PackagePath path, const std::u16string& name);
    // The surface the path names.
    Package3DSurfaceDialog(const SurfaceBox& box, PackagePath path, const PackageSurface& surface);

    // After Accept; KVS::EOverflow for a name of 128 characters or more.
    PackageSurface BuildSurface();

    const PackageSurface* PreviousNeighbour() const noexcept { return previous_; }
    const PackageSurface* NextNeighbour() const noexcept { return next_; }
    Package::NeighbourLinkGroup& PreviousLink() noexcept { return previousLink_; }
    Package::NeighbourLinkGroup& NextLink() noexcept { return nextLink_; }
    Package::CurrentSurfaceGroup& Current() noexcept { return current_; }
    Package3DSurfaceDataPage& Data() noexcept { return data_; }
    Package::ParamsViewBar& Bar() noexcept { return bar_; }

protected:
    // The shared bar and link groups come with "Просмотр" and "несогласие"
    // unavailable; here both have their action.
    bool OnInitDialog(KVW::Window* focus) override;

private:
    Package3DSurfaceDialog(const SurfaceBox& box, PackagePath path, const PackageSurface& values,
                           const PackageSurface* edited);
    void OnDisagreement(KVW::CheckBox* box);
    void OnParamsToggle(KVW::CheckBox* box);
    void OnViewToggle(KVW::CheckBox* box);

    PackagePath path_;
    const PackageSurface* edited_;
    const PackageSurface* previous_;
    const PackageSurface* next_;
    Package::NeighbourLinkGroup previousLink_;
    Package::CurrentSurfaceGroup current_;
    Package::NeighbourLinkGroup nextLink_;
    Package3DSurfaceDataPage data_;
    KVW::BoxLayout page_;
    KVW::PageLayout pageSet_;
    Package::ParamsViewBar bar_;
};

} // namespace PackageSurfaceDialogs
