#include "workspaces_extra/faultpanels/ZValueLayerDialog.h"

#include "base/Exceptions.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/editors/RandomPointsDialog.h"

namespace FaultPanels {

namespace {

const Editors::PointColumn kZColumns[] = {{u"№", 32}, {u"Координата X", 60}, {u"Координата Y", 60}, {u"Z", -1}};

std::u16string Checked(std::u16string name)
{
    if (name.size() > kMaxNameLength)
        throw KVS::EOverflow();
    return name;
}

} // namespace

ZPointListDialog::ZPointListDialog(const WorldBox& box, std::u16string name, std::vector<ZPoint> points,
                                   KVW::LayoutItem* group)
    : PointEditor(kZColumns, Checked(name).c_str(), false), box_(box), name_(std::move(name)),
      points_(std::move(points))
{
    SetRows({group, KVW::RowBreak(), &accept_, &cancel_});
}

void ZPointListDialog::PointCellText(int32_t row, int32_t column, WCHAR* buffer, int capacity)
{
    if (row < 0 || row >= PointRows())
        return;
    const ZPoint& p = points_[size_t(row)];
    switch (column) {
    case 0:
        Editors::WriteId(p.id, buffer, capacity);
        break;
    case 1:
        format_.Write(p.x, buffer, capacity);
        break;
    case 2:
        format_.Write(p.y, buffer, capacity);
        break;
    default:
        format_.Write(p.z, buffer, capacity);
        break;
    }
}

void ZPointListDialog::RemovePoint(int32_t row)
{
    if (row >= 0 && row < PointRows())
        points_.erase(points_.begin() + row);
}

void ZPointListDialog::RenumberRecords()
{
    for (size_t i = 0; i < points_.size(); ++i)
        points_[i].id = static_cast<int32_t>(i + 1);
}

void ZPointListDialog::FillUniform(int32_t n, float from, float to)
{
    if (n < 0)
        throw KVS::ERange();
    points_.clear();
    points_.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        ZPoint p;
        p.id = i + 1;
        p.z = RandomPoints::Uniform(from, to);
        p.y = RandomPoints::Uniform(box_.y0, box_.y1);
        p.x = RandomPoints::Uniform(box_.x0, box_.x1);
        points_.push_back(p);
    }
    list_.SetRowCount();
}

void ZPointListDialog::FillRandom()
{
    Editors::RandomPointsDialog dialog(box_.z0, box_.z1);
    if (!dialog.RunModal(u"Случайные точки", this))
        return;
    FillUniform(dialog.Count(), dialog.From(), dialog.To());
}

void ZPointListDialog::AddPoint()
{
    const int32_t mark = MarkedRow();
    const ZPoint at = mark >= 0 ? points_[size_t(mark)] : ZPoint{};
    Editors::PointEditDialog dialog(at.x, at.y, at.z);
    if (!dialog.RunModal(u"Добавить точку", this))
        return;
    const int32_t row = mark >= 0 ? mark + 1 : 0;
    ZPoint p;
    p.x = dialog.X();
    p.y = dialog.Y();
    p.z = dialog.Value();
    points_.insert(points_.begin() + row, p);
    list_.RowInserted(row);
}

void ZPointListDialog::EditPoint(int32_t row)
{
    if (row < 0 || row >= PointRows())
        return;
    ZPoint& p = points_[size_t(row)];
    Editors::PointEditDialog dialog(p.x, p.y, p.z);
    if (!dialog.RunModal(u"Редактировать точку", this))
        return;
    p.id = 0;
    p.x = dialog.X();
    p.y = dialog.Y();
    p.z = dialog.Value();
    list_.RedrawItem(row);
}

bool ZPointListDialog::StoreListName()
{
    std::u16string name = NameControl().Name();
    if (name.size() > kMaxNameLength)
        return false;
    name_ = std::move(name);
    return true;
}

// ---------------------------------------------------------------------------

ZValueLayerDialog::ZValueLayerDialog(const WorldBox& box, const ZValueLayer& layer)
    : ZPointListDialog(box, layer.name, layer.points, &params_), params_(layer.weight, layer.exact != 0), layer_()
{
    layer_.weight = layer.weight;
    layer_.exact = layer.exact;
}

void ZValueLayerDialog::OnOK()
{
    bool exact = false;
    if (!params_.Store(GetHandle(), layer_.weight, exact) || !StoreListName())
        return;
    layer_.exact = exact ? 1 : 0;
    layer_.name = Name();
    layer_.points = Points();
    LayoutDialog::OnOK();
}

} // namespace FaultPanels
