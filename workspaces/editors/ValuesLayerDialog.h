// The editor of one values layer: its name, its points, its weight and
// whether the field passes exactly through its points. It works on a copy
// of the layer that the caller takes over when the dialog is accepted.
#pragma once

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/GroupBox.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/core/SourceLayers.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/editors/PointEditor.h"
#include "workspaces/editors/ValueLayerParamsPanel.h"

namespace Editors {

// A layer name as a wide text of fewer than 128 characters (EOverflow).
KVS::WideString LayerNameText(const KVS::NarrowString& name);

// The field's domain that the editors are opened with.
struct FieldDomain {
    RandomPoints::Box box;
    float minValue;
    float maxValue;
};

// The point sub-dialog: x, y and value of one point.
class PointEditDialog : public KVW::LayoutDialog {
public:
    PointEditDialog(float x, float y, float value);
    void OnOK() override;
    float X() const noexcept { return x_.FloatValue(); }
    float Y() const noexcept { return y_.FloatValue(); }
    float Value() const noexcept { return value_.FloatValue(); }
    KVW::NumberEdit& XEdit() noexcept { return x_; }
    KVW::NumberEdit& YEdit() noexcept { return y_; }
    KVW::NumberEdit& ValueEdit() noexcept { return value_; }

private:
    KVW::NumberEdit x_;
    KVW::NumberEdit y_;
    KVW::NumberEdit value_;
    Spring gap_;
    KVW::AcceptButton accept_;
    KVW::CancelButton cancel_;
};

class ValuesLayerDialog : public PointEditor {
public:
    // The name is taken with fewer than 128 characters (KVS::EOverflow).
    ValuesLayerDialog(const FieldDomain& domain, const ValuesLayer& layer);

    void OnOK() override;

    // The copy the dialog edits; the caller takes it over after acceptance.
    ValuesLayer& Copy() noexcept { return copy_; }
    const NumberFormat& Format() const noexcept { return decimals_.format; }
    KVW::NumberEdit& DecimalsEdit() noexcept { return decimals_.edit; }
    KVW::NumberEdit& WeightEdit() noexcept { return params_.WeightEdit(); }
    KVW::CheckBox& InterpolateBox() noexcept { return params_.ExactBox(); }

    void LoadFromFile() override;
    void LoadFromPath(const WCHAR* path);
    void FillRandom() override;
    void AddPoint() override;
    void EditPoint(int32_t row) override;

private:
    int32_t PointRows() override { return copy_.points.count; }
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;
    void RemovePoint(int32_t row) override { PointArrays::EraseAt(copy_.points, row); }
    void RenumberRecords() override { Renumber(copy_.points); }


    FieldDomain domain_;
    ValuesLayer copy_;
    DecimalsRow decimals_;
    ValueLayerParamsPanel params_;
    KVW::AcceptButton accept_;
    KVW::CancelButton cancel_;
};

} // namespace Editors
