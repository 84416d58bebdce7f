// The editor of a values layer whose points also hold one fitted value per
// variation of the last stochastic calculation: "Ошибка" shows the
// difference to the chosen variation, and "Экспорт" writes that variation.
#pragma once

#include "workspaces/editors/ValuesLayerDialog.h"

namespace Editors {

class VariationValuesDialog : public PointEditor {
public:
    VariationValuesDialog(const FieldDomain& domain, const VariationValuesLayer& layer);
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;

    // The copy the dialog edits (name, points, weight and flag are taken).
    VariationValuesLayer& Copy() noexcept { return copy_; }
    int32_t Variation() const noexcept { return variation_.Variation(); }
    KVW::NumberEdit& VariationEdit() noexcept { return variation_.edit; }
    KVW::NumberEdit& DecimalsEdit() noexcept { return decimals_.edit; }
    KVW::PushButton& ExportButton() noexcept { return variation_.exportButton; }

    void LoadFromFile() override;
    void FillRandom() override;
    void AddPoint() override;
    void EditPoint(int32_t row) override;
    void Export();

private:
    int32_t PointRows() override { return copy_.points.count; }
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;
    void RemovePoint(int32_t row) override { VariationPoints::EraseAt(copy_.points, row); }
    void RenumberRecords() override { Renumber(copy_.points); }
    void OnExport(KVW::Window*) { Guarded(GetHandle(), [&] { Export(); }); }

    FieldDomain domain_;
    ApproxValuesLayer copy_;
    VariationRow variation_;
    DecimalsRow decimals_;
    ValueLayerParamsPanel params_;
    KVW::AcceptButton accept_;
    KVW::CancelButton cancel_;
};

} // namespace Editors
