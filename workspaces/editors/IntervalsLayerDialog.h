// The editor of one layer of value intervals at points, and the dialog of
// one interval, whose bounds can each be switched off ("откл"): a missing
// bound is stored as the infinity on its side.
#pragma once

#include "workspaces/editors/ValuesLayerDialog.h"

namespace Editors {

class IntervalEditDialog : public KVW::LayoutDialog {
public:
    // A missing bound starts switched off with its edit showing the range's
    // end on its side.
    IntervalEditDialog(float x, float y, float lower, float upper, float minValue, float maxValue);
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;

    float X() const noexcept { return x_.FloatValue(); }
    float Y() const noexcept { return y_.FloatValue(); }
    // -inf or +inf for a bound switched off.
    float Lower() const noexcept;
    float Upper() const noexcept;

    KVW::CheckBox& LowerOff() noexcept { return lowerOff_; }
    KVW::CheckBox& UpperOff() noexcept { return upperOff_; }
    KVW::NumberEdit& LowerEdit() noexcept { return lower_; }
    KVW::NumberEdit& UpperEdit() noexcept { return upper_; }

private:
    void OnToggle(KVW::CheckBox* box);
    KVW::NumberEdit& EditOf(KVW::CheckBox* box) noexcept { return box == &lowerOff_ ? lower_ : upper_; }

    KVW::NumberEdit x_;
    KVW::NumberEdit y_;
    KVW::CheckBox lowerOff_;
    KVW::NumberEdit lower_;
    KVW::CheckBox upperOff_;
    KVW::NumberEdit upper_;
    KVW::AcceptButton accept_;
    KVW::CancelButton cancel_;
};

// The columns of an intervals list and their cells ("нет" for a missing
// bound), shared with the intervals table.
extern const PointColumn kIntervalColumns[5];
void WriteIntervalCell(const IntervalPoint& p, int32_t column, WCHAR* buffer, int capacity) noexcept;
// The interval dialog over owner, from start (the value range stands in for
// a missing bound); true with the typed interval, id 0, in out.
bool AskInterval(KVW::Window* owner, const WCHAR* title, const IntervalPoint& start, float minValue, float maxValue,
                 IntervalPoint& out);

class IntervalsLayerDialog : public PointEditor {
public:
    IntervalsLayerDialog(const FieldDomain& domain, const IntervalsLayer& layer);
    void OnOK() override;

    IntervalsLayer& Copy() noexcept { return copy_; }

    void FillRandom() override;
    void AddPoint() override;
    void EditPoint(int32_t row) override;

private:
    int32_t PointRows() override { return copy_.points.count; }
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;
    void RemovePoint(int32_t row) override { PointArrays::EraseAt(copy_.points, row); }
    void RenumberRecords() override { Renumber(copy_.points); }

    FieldDomain domain_;
    IntervalsLayer copy_;
    KVW::AcceptButton accept_;
    KVW::CancelButton cancel_;
};

} // namespace Editors
