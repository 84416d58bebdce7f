// The editor of one normals layer: its name, its two weights and its points,
// each a position with a surface normal and a value. It works on a copy of
// the layer that the caller takes over when the dialog is accepted.
#pragma once

#include "ui/GroupBox.h"
#include "workspaces/editors/ValuesLayerDialog.h"

namespace Editors {

struct NormalAndValue {
    float nx;
    float ny;
    float nz;
    float value;
};

// The stored form of a typed normal: unit length and pointing up; a normal
// without a vertical part is taken as straight up.
NormalAndValue NormalRule(float a, float b, float c, float value) noexcept;

// x, y, the normal and the value of one point.
class NormalPointDialog : public KVW::LayoutDialog {
public:
    NormalPointDialog(float x, float y, const NormalAndValue& start);
    void OnOK() override;
    float X() const noexcept { return edits_[0].FloatValue(); }
    float Y() const noexcept { return edits_[1].FloatValue(); }
    // The typed normal by NormalRule, and the typed value.
    NormalAndValue Result() const noexcept;

private:
    KVW::NumberEdit edits_[6];
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// The columns of a normals list and their cells (the id, then x, y, nx, ny,
// nz and the value with two decimals), shared with the normals table.
extern const PointColumn kNormalColumns[7];
void WriteNormalCell(int32_t id, const float (&fields)[6], int32_t column, WCHAR* buffer, int capacity) noexcept;
// A position with its normal and value, as the point dialog gives them.
struct NormalAtPoint {
    float x;
    float y;
    NormalAndValue normal;
};
// The point dialog over owner from start; true with the typed point.
bool AskNormal(KVW::Window* owner, const WCHAR* title, const NormalAtPoint& start, NormalAtPoint& out);

class NormalsLayerDialog : public PointEditor {
public:
    NormalsLayerDialog(const FieldDomain& domain, const NormalsLayer& layer);
    void OnOK() override;

    NormalsLayer& Copy() noexcept { return copy_; }
    KVW::NumberEdit& NormalWeightEdit() noexcept { return normalWeight_; }
    KVW::NumberEdit& ValueWeightEdit() noexcept { return valueWeight_; }

    void FillRandom() override;
    void AddPoint() override;
    void EditPoint(int32_t row) override;

private:
    int32_t PointRows() override { return copy_.points.count; }
    void PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity) override;
    void RemovePoint(int32_t row) override { PointArrays::EraseAt(copy_.points, row); }
    void RenumberRecords() override { Renumber(copy_.points); }
    // Runs the point dialog; true with the record built from it.
    bool AskPoint(const WCHAR* title, const NormalPoint& start, NormalPoint& out);

    FieldDomain domain_;
    NormalsLayer copy_;
    KVW::NumberEdit normalWeight_;
    KVW::NumberEdit valueWeight_;
    KVW::GroupBox params_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

} // namespace Editors
