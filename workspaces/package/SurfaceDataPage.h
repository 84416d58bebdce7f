// "Исходные данные" of a package surface: its layers of values at points
// and its similarity links to other surfaces of the package tree, edited on
// a working list that the surface dialog takes over on Accept, and the
// dialog of a values layer. What a workspace adds is the captions and
// titles of its values layers (or values layers of its own), its "Плавающие
// Z" and "Выклинивание" buttons, whether a link's weight can be edited, and
// how a link's caption is made.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/editors/PointTables.h"
#include "workspaces/editors/ValueLayerParamsPanel.h"
#include "workspaces/package/LinkDialogs.h"
#include "workspaces/package/tree/PackageTree.h"

namespace Package {

// Where the value points of a surface may lie: the plane box and the range
// of the values.
struct SurfaceBox {
    float x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    float z0 = 0, z1 = 1;
};
SurfaceBox BoxOf(const CellsInfo& cells);

// The working name and points a values table edits in place; a base of the
// dialog so that they exist before the table is built on them.
struct WorkingValues {
    explicit WorkingValues(const PackageModel::ValueLayerData& layer);
    ~WorkingValues();
    WorkingValues(const WorkingValues&) = delete;
    WorkingValues& operator=(const WorkingValues&) = delete;

    KVS::WideString name;
    KVS::DynArray<TableValuePoint> points{};
    float weight;
    bool exact;
    Editors::ValueLayerParamsPanel params;
};

// The values table of a layer over the box, with the layer's weight and
// exact flag below the points.
class ValueLayerDialog : private WorkingValues, public Editors::ValuePointsTable {
public:
    ValueLayerDialog(const PackageModel::ValueLayerData& layer, const SurfaceBox& box);
    void OnOK() override;
    // After Accept: the edited layer (name checked: KVS::EOverflow).
    PackageModel::ValueLayerData Result() const;

    Editors::ValueLayerParamsPanel& Params() noexcept { return params; }
};

// What a workspace's data page is made of.
struct DataPageForm {
    const WCHAR* valuesCaption = u"Значения";
    bool floatingButton = false; // "Плавающие Z", shown unavailable
    bool pinchOut = false;       // "Выклинивание" available, its work the owner's
    const WCHAR* newValuesTitle = u"Создать слой значений в точках";
    const WCHAR* editValuesTitle = u"Редактировать слой значений в точках";
    PackageModel::ValueLayerData (*newValues)() = nullptr; // null: the record's own start
    bool editsLinkWeights = false; // an activated link row opens its weight
    PackageModel::SimilarityCaptionRule captionRule = &PackageModel::LimitedSimilarityCaption;
};

class SurfaceDataPage : public KVW::GroupBox {
public:
    // path: where the surface is (or goes); self: the surface edited, null
    // for a new one. The form, the path and self outlive the page.
    // The links' captions are made anew from the tree.
    SurfaceDataPage(const DataPageForm& form, const SurfaceBox& box, const PackageModel::PackagePath& path,
                    const PackageModel::PackageSurface* self, PackageModel::SurfaceLayerArray layers);

    const PackageModel::SurfaceLayerArray& Layers() const noexcept { return layers_; }
    PackageModel::SurfaceLayerArray& Layers() noexcept { return layers_; }

    // The buttons' work, also for whoever drives the page.
    void AddValueLayer(KVW::Window* owner);
    void AddSimilarity(KVW::Window* owner);
    void DeleteSelected();
    // A double click or Enter on a row.
    void EditLayer(int32_t row);
    // A layer made elsewhere (a pinch-out): appended, its row selected.
    void Append(PackageModel::SurfaceLayer layer);

    KVW::PushButton& ValuesButton() noexcept { return values_; }
    KVW::PushButton& FloatingButton() noexcept { return floating_; }
    KVW::PushButton& SimilarityButton() noexcept { return similarity_; }
    KVW::PushButton& PinchOutButton() noexcept { return pinchOut_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::DelegateListView& List() noexcept { return list_; }

protected:
    // A workspace whose values layers are records of its own: a new one
    // from its dialog (nothing when cancelled), the edit of one in place
    // (true when accepted), and the text of its row.
    virtual std::optional<PackageModel::SurfaceLayer> NewValueLayer(KVW::Window* owner);
    virtual bool EditValueLayer(PackageModel::SurfaceLayer& layer, KVW::Window* owner);
    virtual std::u16string RowOf(const PackageModel::SurfaceLayer& layer);
    // After a layer was added, edited or deleted.
    virtual void LayersChanged() {}

private:
    int32_t Rows() { return static_cast<int32_t>(layers_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    const DataPageForm& form_;
    SurfaceBox box_;
    const PackageModel::PackagePath& path_;
    const PackageModel::PackageSurface* self_;
    PackageModel::SurfaceLayerArray layers_;
    KVW::PushButton values_, floating_, similarity_, pinchOut_, delete_;
    KVW::Filler spacer_;
    KVW::DelegateListView list_;
};

} // namespace Package
