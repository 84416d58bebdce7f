/*
 * Computes grid extents, cell counts and grid metrics from plain records, and holds the point
 * source of the Z layers and the list of surface templates. A count setter derives the other count
 * and the shown step from the region, and GridMetricOf then multiplies the step back to build the
 * metric. The count setters report a refusal by returning false, whereas a bad index or an
 * overflow throws. The template list is shared through Program().
 */
#include "workspaces_extra/faultpanels/FaultPanelsModel.h"

#include <algorithm>
#include <cmath>

#include "base/CheckedArith.h"
#include "base/Exceptions.h"
#include "workspaces_extra/box3d/BoxModel.h"

namespace FaultPanels {

// Each side gets the full percentage, so a range from 0 to 100 at 25 percent becomes -25 to 125.
Extent ExtentWithMargin(const Extent& box, int32_t percent) noexcept
{
    const float p = static_cast<float>(percent);
    const float mx = (box.x1 - box.x0) * p * 0.01f;
    const float my = (box.y1 - box.y0) * p * 0.01f;
    return Extent{box.x0 - mx, box.x1 + mx, box.y0 - my, box.y1 + my, box.z0, box.z1};
}

KVG::TsroGridMetricHolder GridMetricOf(const GridCells& cells, const Extent& region, void* context)
{
    return KVG::TsroGridMetricHolder::Create(KVG::GridCounts{cells.rows, cells.columns},
                                             static_cast<float>(cells.multiplier) * cells.shownStep,
                                             KVG::WorldPoint3F{region.x0, region.y0, region.z0},
                                             region.z1 - region.z0, context);
}

bool SetColumns(GridCells& cells, const Extent& region, int32_t n) noexcept
{
    // The count is stored before it is checked, so a caller that must not keep a refused one
    // passes a copy.
    cells.columns = n;
    if (n <= 0)
        return false;
    const int32_t rows = Box3D::FollowingCount(region.y1 - region.y0, n, region.x1 - region.x0);
    if (rows <= 0)
        return false;
    cells.rows = rows;
    // The product is formed in 64 bits so that two large factors cannot overflow. A width of 150
    // with 15 columns and multiplier 2 gives 150 / 30 = 5, and GridMetricOf turns that back into a
    // step of 10.
    cells.shownStep = (region.x1 - region.x0) / static_cast<float>(int64_t(n) * cells.multiplier);
    return true;
}

bool SetRows(GridCells& cells, const Extent& region, int32_t n) noexcept
{
    cells.rows = n;
    if (n <= 0)
        return false;
    const int32_t columns = Box3D::FollowingCount(region.x1 - region.x0, n, region.y1 - region.y0);
    if (columns <= 0)
        return false;
    cells.columns = columns;
    cells.shownStep = (region.y1 - region.y0) / static_cast<float>(int64_t(n) * cells.multiplier);
    return true;
}

WorldBox WorldBoxOf(const KVG::TsroGridMetric& m)
{
    int32_t fineX = 0, fineY = 0;
    // The checked product returns true on overflow. With 15360 fine units per cell, 139810 cells
    // still fit into int32 and 139811 do not.
    if (KVS::MulInt32Checked(&fineX, m.colCount, KVG::kFineCellSide) ||
        KVS::MulInt32Checked(&fineY, m.rowCount, KVG::kFineCellSide))
        throw KVS::EOverflow();
    const float X = static_cast<float>(fineX), Y = static_cast<float>(fineY);
    return WorldBox{m.ToWorldX(0.0f, 0.0f), m.ToWorldY(0.0f, 0.0f), m.originZ,
                    m.ToWorldX(X, Y),       m.ToWorldY(X, Y),       m.originZ + m.toWorldScaleZ * float(KVG::kFineZStep)};
}

const ZPoint& ZValueLayerSource::At(int32_t i) const
{
    if (i < 0 || size_t(i) >= layer_.points.size())
        throw KVS::ERange();
    return layer_.points[size_t(i)];
}

int32_t ZValueLayerSource::Count() const
{
    if (layer_.points.size() > size_t(INT32_MAX))
        throw KVS::EOverflow();
    return static_cast<int32_t>(layer_.points.size());
}

KVG::WorldPoint3F ZValueLayerSource::Point(int32_t i) const
{
    const ZPoint& p = At(i);
    return KVG::WorldPoint3F{p.x, p.y, p.z};
}

float ZValueLayerSource::Value(int32_t i) const { return At(i).z; }

float ZValueLayerSource::Weight(int32_t i) const
{
    const ZPoint& p = At(i);
    // The flag decides, not the value, so a flagged point may weigh 0.
    return p.flag ? p.weight : layer_.weight;
}

bool PointExtent(const std::vector<const ZValueLayer*>& layers, Extent* out) noexcept
{
    bool any = false;
    Extent e{};
    for (const ZValueLayer* layer : layers)
        for (const ZPoint& p : layer->points) {
            if (!any) {
                // The first point seeds the box; starting from the zeros would stretch x values 10
                // and 20 to a range from 0 to 20.
                e = Extent{p.x, p.x, p.y, p.y, p.z, p.z};
                any = true;
                continue;
            }
            e.x0 = std::min(e.x0, p.x);
            e.x1 = std::max(e.x1, p.x);
            e.y0 = std::min(e.y0, p.y);
            e.y1 = std::max(e.y1, p.y);
            e.z0 = std::min(e.z0, p.z);
            e.z1 = std::max(e.z1, p.z);
        }
    if (any)
        *out = e;
    return any;
}

SurfaceTemplateList& SurfaceTemplateList::Program() noexcept
{
    static SurfaceTemplateList list;
    return list;
}

const SurfaceTemplate& SurfaceTemplateList::At(int32_t i) const
{
    if (i < 0 || i >= Count())
        throw KVS::ERange();
    return entries_[size_t(i)];
}

int32_t SurfaceTemplateList::Append(SurfaceTemplate entry)
{
    // The size limit keeps the int32_t cast in Count() from overflowing.
    if (entries_.size() >= size_t(INT32_MAX) || entry.name.size() > kMaxTemplateName)
        throw KVS::EOverflow();
    entries_.push_back(std::move(entry));
    return Count() - 1;
}

void SurfaceTemplateList::SetWeights(int32_t i, const SurfaceTemplateWeights& weights)
{
    if (i < 0 || i >= Count())
        throw KVS::ERange();
    entries_[size_t(i)].weights = weights;
}

void SurfaceTemplateList::Remove(int32_t i)
{
    if (i < 0 || i >= Count())
        throw KVS::ERange();
    entries_.erase(entries_.begin() + i);
}

int32_t SurfaceTemplateList::IndexOf(const std::u16string& name) const noexcept
{
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == name)
            return static_cast<int32_t>(i);
    return kNotFound;
}

SurfaceTemplateWeights SurfaceTemplateList::WeightsFor(const std::u16string& name) const noexcept
{
    // An empty name is not searched for, so an entry stored without a name is never chosen here.
    const int32_t i = name.empty() ? kNotFound : IndexOf(name);
    return i == kNotFound ? DefaultWeights : entries_[size_t(i)].weights;
}

} // namespace FaultPanels
