// The point-list editor over a Z layer of the fault workspaces, which keep
// a layer's name and points apart: it edits a working set made from them
// and hands them back after Accept. Its first user is the dialog of a
// Z-value layer ("Параметры слоя значений": the layer weight and exact
// passage).
#pragma once

#include <string>
#include <vector>

#include "workspaces/editors/ValueLayerParamsPanel.h"
#include "workspaces_extra/faultpanels/FaultPanelsModel.h"
#include "workspaces_extra/zpoints/ZPointListDialog.h"

namespace FaultPanels {

// The working set, built before the editor that holds a reference to it.
struct ZLayerWorkSet {
    ZPoints::ZPointSet work;
};

class ZLayerPointsDialog : private ZLayerWorkSet, public ZPoints::ZPointListDialog {
public:
    // KVS::EOverflow for a name of 128 characters or more. group: the layer
    // kind's parameters, alone in the row above the closing buttons.
    ZLayerPointsDialog(const WorldBox& box, const std::u16string& name, const std::vector<ZPoint>& points,
                       KVW::LayoutItem* group);

    // The name and the points as edited, valid after Accept.
    std::u16string Name() const { return std::u16string(work.name.Text()); }
    std::vector<ZPoint> Points() const;
    // Replaces the points being edited; the list starts again.
    void SetPoints(const std::vector<ZPoint>& points);

    KVW::AcceptButton& Accept() noexcept { return accept_; }
};

// "Загрузить слой отметок по Z" / "Редактировать слой отметок по Z".
class ZValueLayerDialog final : public ZLayerPointsDialog {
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
