// The editor of a list of Z points bounded by the grid's world box (its
// name, its points, the random fill within the box) with the parameter group
// of the layer kind as its last row, and the dialog of a Z-value layer
// ("Параметры слоя значений": the layer weight and exact passage). Each
// works on a copy that the caller takes over after Accept.
#pragma once

#include <string>
#include <vector>

#include "workspaces/editors/PointEditor.h"
#include "workspaces/editors/ValueLayerParamsPanel.h"
#include "workspaces/editors/ValuesLayerDialog.h"
#include "workspaces_extra/faultpanels/FaultPanelsModel.h"

namespace FaultPanels {

class ZPointListDialog : public Editors::PointEditor {
public:
    // The name is kept with fewer than 128 characters (KVS::EOverflow).
    ZPointListDialog(const WorldBox& box, std::u16string name, std::vector<ZPoint> points, KVW::LayoutItem* group);

    // The name shown as typed and the points as edited, valid after Accept.
    const std::u16string& Name() const noexcept { return name_; }
    std::vector<ZPoint>& Points() noexcept { return points_; }
    const WorldBox& Box() const noexcept { return box_; }

    KVW::AcceptButton& Accept() noexcept { return accept_; }

    void FillRandom() override;
    void AddPoint() override;
    void EditPoint(int32_t row) override;
    // n points uniform in the box's x and y, z uniform in [from, to].
    void FillUniform(int32_t n, float from, float to);

protected:
    // The name into Name(); false when it cannot be kept.
    bool StoreListName();

private:
    int32_t PointRows() override { return static_cast<int32_t>(points_.size()); }
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;
    void RemovePoint(int32_t row) override;
    void RenumberRecords() override;

    WorldBox box_;
    std::u16string name_;
    std::vector<ZPoint> points_;
    Editors::NumberFormat format_;
    KVW::AcceptButton accept_;
    KVW::CancelButton cancel_;
};

// "Загрузить слой отметок по Z" / "Редактировать слой отметок по Z".
class ZValueLayerDialog final : public ZPointListDialog {
public:
    ZValueLayerDialog(const WorldBox& box, const ZValueLayer& layer);
    void OnOK() override;

    // The edited layer, valid after Accept.
    ZValueLayer& Layer() noexcept { return layer_; }
    Editors::ValueLayerParamsPanel& Params() noexcept { return params_; }

private:
    Editors::ValueLayerParamsPanel params_;
    ZValueLayer layer_;
};

} // namespace FaultPanels
