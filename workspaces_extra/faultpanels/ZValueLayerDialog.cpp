/*
 * Lets the point-list editor work on a layer whose name and points are kept apart. The constructor
 * copies both into a working set, the editor changes that set, and OnOK copies the result into
 * layer_. The caller's layer is not written, so the result has to be fetched through Layer().
 */
#include "workspaces_extra/faultpanels/ZValueLayerDialog.h"

#include <climits>

#include "base/Exceptions.h"
#include "workspaces/core/PointRecords.h"

namespace FaultPanels {

namespace {

ZLayerWorkSet WorkSet(const std::u16string& name, const std::vector<ZPoint>& points)
{
    // The engine's arrays count in int32, so the size is checked before the cast below.
    if (points.size() > size_t(INT32_MAX))
        throw KVS::EOverflow();
    ZLayerWorkSet set{ZPoints::ZPointSet(name.c_str())};
    PointArrays::ResetTo(set.work.points, static_cast<int32_t>(points.size()));
    for (const ZPoint& p : points)
        KVS::Append(set.work.points, p);
    return set;
}

} // namespace

ZLayerPointsDialog::ZLayerPointsDialog(const WorldBox& box, const std::u16string& name,
                                       const std::vector<ZPoint>& points, KVW::LayoutItem* group)
    : ZLayerWorkSet(WorkSet(name, points)), ZPointListDialog(box, work, group)
{
}

std::vector<ZPoint> ZLayerPointsDialog::Points() const
{
    return std::vector<ZPoint>(work.points.items, work.points.items + work.points.count);
}

void ZLayerPointsDialog::SetPoints(const std::vector<ZPoint>& points)
{
    // The name is read from the current set first, so it survives the replacement.
    work = WorkSet(std::u16string(work.name.Text()), points).work;
    List().SetRowCount();
}

// ---------------------------------------------------------------------------

ZValueLayerDialog::ZValueLayerDialog(const WorldBox& box, const ZValueLayer& layer)
    : ZLayerPointsDialog(box, layer.name, layer.points, &params_), params_(layer.weight, layer.exact != 0), layer_()
{
    layer_.weight = layer.weight;
    layer_.exact = layer.exact;
}

void ZValueLayerDialog::OnOK()
{
    bool exact = false;
    // If the parameters cannot be stored the dialog stays open, and the name and points in layer_
    // are not touched.
    if (!params_.Store(GetHandle(), layer_.weight, exact))
        return;
    layer_.exact = exact ? 1 : 0;
    ZPointListDialog::OnOK();
    layer_.name = Name();
    layer_.points = Points();
}

} // namespace FaultPanels
