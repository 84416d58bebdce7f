// The older point tables: modal dialogs that edit a caller's point array and
// name in place (the caller works on a copy and keeps or drops it by the
// result of the run). The list is owner data, so an array of any size shows
// at once: only the rows on screen are ever formatted.
#pragma once

#include "workspaces/core/RandomPoints.h"
#include "workspaces/editors/PointEditor.h"

namespace Editors {

// x, y and value of one point of a table.
class TablePointDialog : public KVW::LayoutDialog {
public:
    TablePointDialog(float x, float y, float value);
    void OnOK() override;
    float X() const noexcept { return edits_[0].FloatValue(); }
    float Y() const noexcept { return edits_[1].FloatValue(); }
    float Value() const noexcept { return edits_[2].FloatValue(); }

private:
    KVW::NumberEdit edits_[3];
    Spring gap_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

class ValuePointsTable : public PointEditor {
public:
    // extraRow: a layout item of the caller placed alone in a row above the
    // buttons, or null. The name holds fewer than 128 characters.
    ValuePointsTable(KVS::WideString& name, const RandomPoints::Box& area, float minValue, float maxValue,
                     KVS::DynArray<TableValuePoint>& points, KVW::LayoutItem* extraRow = nullptr);
    void OnOK() override;

    const NumberFormat& Format() const noexcept { return decimals_.format; }
    KVW::NumberEdit& DecimalsEdit() noexcept { return decimals_.edit; }

    void FillRandom() override;
    void AddPoint() override;
    void EditPoint(int32_t row) override;

protected:
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;

private:
    int32_t PointRows() override { return points_.count; }
    void RemovePoint(int32_t row) override { PointArrays::EraseAt(points_, row); }
    void RenumberRecords() override { Renumber(points_); }

    KVS::WideString& name_text_;
    RandomPoints::Box area_;
    float minValue_;
    float maxValue_;
    KVS::DynArray<TableValuePoint>& points_;
    DecimalsRow decimals_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

} // namespace Editors
