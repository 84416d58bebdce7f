// The grid of a calculation's results as the views meet it: sample (s, t),
// counted in 1/ratio cell units from the window's low corner (s along the
// grid's x axis, t along its y axis), and the world points of the samples.
// The generated fill levels of a decoration come with it.
#pragma once

#include <cstdint>

#include "engine/spline/GridMetric2D.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/display/FillLevels.h"

// p = a x + b y + t, in double.
struct AffineMap2D {
    double a[2];
    double b[2];
    double t[2];

    void Apply(double x, double y, double& px, double& py) const noexcept
    {
        px = a[0] * x + b[0] * y + t[0];
        py = a[1] * x + b[1] * y + t[1];
    }
};

class SampleGrid {
public:
    // Origin (0, 0), step 1, angle 0, an empty window, ratio 0, identity maps.
    SampleGrid();
    // GTSR::Exeptions::EInvalidParam for a ratio <= 0; KVS::EOverflow when
    // (hi - lo) x ratio leaves int32 on either axis. Takes a reference of
    // the metric.
    SampleGrid(const GridMetric2DRef& metric, CellPair lo, CellPair hi, int32_t ratio);

    const GridMetric2D& Metric() const noexcept { return *metric_.get(); }
    CellPair Low() const noexcept { return lo_; }
    CellPair High() const noexcept { return hi_; }
    int32_t Ratio() const noexcept { return ratio_; }
    // Samples per axis, (hi - lo) x ratio + 1 (0 for the empty grid).
    int32_t SamplesX() const noexcept;
    int32_t SamplesY() const noexcept;

    void SampleToWorld(double s, double t, double& x, double& y) const noexcept { forward_.Apply(s, t, x, y); }
    void WorldToSample(double x, double y, double& s, double& t) const noexcept { inverse_.Apply(x, y, s, t); }

private:
    GridMetric2DRef metric_;
    CellPair lo_{0, 0};
    CellPair hi_{0, 0};
    int32_t ratio_ = 0;
    AffineMap2D forward_;
    AffineMap2D inverse_;
};
