// The rotated grid every field of the engine lives on, the (row, column)
// index pairs and cell windows over it, and the fine integer coordinates in
// which exact geometry is done.
//
// u runs along the grid's columns, v along its rows. Cell (i, j) covers
// i <= v < i + 1, j <= u < j + 1. Fine coordinates have 15360 units per cell
// side, U first: the reverse of the (row, column) order of index pairs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/CellPair.h"
#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/spline/WindowEdge.h"

// ---------------------------------------------------------------------------
// Index pairs and windows

constexpr int32_t kFinePerCell = 15360;

// A fine point, U (along u) first.
struct FinePoint {
    int32_t U;
    int32_t V;
};

inline bool operator==(FinePoint a, FinePoint b) noexcept { return a.U == b.U && a.V == b.V; }

// Three fine points {x0, y0, x1, y1, x2, y2}: the layout of IntTriangle2.
struct FineTriangle {
    FinePoint p0, p1, p2;
};

// World points as the input records store them: x first.
struct WorldPointF {
    float x, y;
};
struct WorldPointD {
    double x, y;
};

// Refuses a number from a task's input that no computation can use; every
// such value is checked before it reaches a float-to-int conversion.
inline void RequireFinite(double x)
{
    if (!std::isfinite(x))
        throw GTSR::Exeptions::EInvalidParam();
}

// Number of coefficients along one axis of a field over cells
// first <= k < end. EInvalidMetric for an empty or reversed range;
// KVS::EOverflow when first * 15360, end * 15360 or end + 2 (end + 3) leave
// int32, so every cell and coefficient of the window has fine coordinates.
int32_t CoefficientCountQuad(int32_t first, int32_t end);
int32_t CoefficientCountCubic(int32_t first, int32_t end);

// The cell of the window [lo, hi) that holds grid point (u, v): floor of
// each coordinate (so points below the window's origin fall into the cell
// before it, not toward zero), then clamped to the window. A non-finite
// coordinate throws EInvalidParam.
CellPair CellOfGridPoint(double u, double v, CellPair lo, CellPair hi);

// ---------------------------------------------------------------------------
// The 2D metric

// Immutable after creation; shared by counted references that only the
// thread building the engine's objects takes and drops (plain counts).
struct GridMetric2D {
    int64_t refCount;
    // {a, b, tx, ty}: x = a u + b v + tx, y = -b u + a v + ty
    double toWorld[4];
    // {p, q, r, s}: u = p x + q y + r, v = -q x + p y + s
    double toGrid[4];
    double step;
    double angle; // degrees, as given

    // A new metric with one reference. F widens every input to double first.
    // EInvalidMetric: a zero, NaN or infinite step, or one whose square
    // leaves the double range (the inverse map would not exist);
    // EInvalidParam: a non-finite origin or angle; KVS::EOutOfMemory.
    static GridMetric2D* CreateF(WorldPointF origin, float step, float angle);
    static GridMetric2D* CreateD(WorldPointD origin, double step, double angle);

    // Fine point of a world point: floor(15360 u + 0.5), floor(15360 v + 0.5).
    // EInvalidParam for a non-finite point; KVS::EOverflow outside int32.
    static FinePoint WorldToFineF(const GridMetric2D* metric, WorldPointF point);
    static FinePoint WorldToFineD(const GridMetric2D* metric, WorldPointD point);

    void WorldToGrid(double x, double y, double& u, double& v) const noexcept
    {
        u = toGrid[0] * x + toGrid[1] * y + toGrid[2];
        v = -toGrid[1] * x + toGrid[0] * y + toGrid[3];
    }
    // The grid coordinates of world point (x, y) for a test against the
    // closed cell window [lo, hi]: true when the point lies in it, or
    // outside by no more than rounding (relativeSlack: kEdgeSlack of the
    // inputs' precision), in which case (u, v) is moved onto the edge. False
    // for a point further out or not a number ((u, v) then unspecified).
    bool WorldToWindow(double x, double y, CellPair lo, CellPair hi, double relativeSlack, double& u,
                       double& v) const noexcept
    {
        WorldToGrid(x, y, u, v);
        // Nearly every point is inside: the slack is worked out only for
        // the others.
        if (u >= lo.col && u <= hi.col && v >= lo.row && v <= hi.row)
            return true;
        const double px = std::fabs(toGrid[0] * x), qy = std::fabs(toGrid[1] * y);
        const double qx = std::fabs(toGrid[1] * x), py = std::fabs(toGrid[0] * y);
        const double scale = std::max(px + qy + std::fabs(toGrid[2]), qx + py + std::fabs(toGrid[3]));
        return SnapOntoAxis(u, lo.col, hi.col, EdgeSlack(relativeSlack, lo.col, hi.col, scale)) &&
               SnapOntoAxis(v, lo.row, hi.row, EdgeSlack(relativeSlack, lo.row, hi.row, scale));
    }
    void GridToWorld(double u, double v, double& x, double& y) const noexcept
    {
        x = toWorld[0] * u + toWorld[1] * v + toWorld[2];
        y = -toWorld[1] * u + toWorld[0] * v + toWorld[3];
    }
};

// The planar maps of a grid with origin (x0, y0) in the rotated frame, step h
// and angle in degrees: toWorld {a, b, tx, ty}, toGrid {p, q, r, s}. False
// (nothing written) when the step gives no usable inverse map.
bool RotatedGridMaps(double x0, double y0, double h, double angle, double toWorld[4], double toGrid[4]) noexcept;

GridMetric2D* GridMetric2DFromOriginF(WorldPointF origin, float step, float angle);
GridMetric2D* GridMetric2DFromOriginD(WorldPointD origin, double step, double angle);

struct FlatField2DInputF;
struct FlatField2DInputD;
// The metric of an input record (flat field, deterministic or stochastic
// property: TaskInputs.h) from its origin, cell step and angle; failures as
// GridMetric2D::CreateF / CreateD.
template <class Record>
GridMetric2D* GridMetric2DFromInput(const Record& input);
GridMetric2D* GridMetric2DFromInputF(const FlatField2DInputF& input);
GridMetric2D* GridMetric2DFromInputD(const FlatField2DInputD& input);

// One holder's reference. Copies take a reference; destruction or Release
// drops it and frees the metric with its last reference.
class GridMetric2DRef {
public:
    GridMetric2DRef() noexcept = default;
    // Adopts the reference the creator returned.
    explicit GridMetric2DRef(GridMetric2D* adopted) noexcept : metric_(adopted) {}
    GridMetric2DRef(const GridMetric2DRef& other) noexcept : metric_(other.metric_)
    {
        if (metric_)
            ++metric_->refCount;
    }
    GridMetric2DRef(GridMetric2DRef&& other) noexcept : metric_(other.metric_) { other.metric_ = nullptr; }
    GridMetric2DRef& operator=(GridMetric2DRef other) noexcept
    {
        GridMetric2D* held = metric_;
        metric_ = other.metric_;
        other.metric_ = held;
        return *this;
    }
    ~GridMetric2DRef() { Release(); }

    void Release() noexcept
    {
        Release(metric_);
        metric_ = nullptr;
    }
    // Drops one reference of a raw holder's metric (null: nothing).
    static void Release(GridMetric2D* metric) noexcept;

    GridMetric2D* get() const noexcept { return metric_; }
    const GridMetric2D* operator->() const noexcept { return metric_; }
    explicit operator bool() const noexcept { return metric_ != nullptr; }

private:
    GridMetric2D* metric_ = nullptr;
};

// ---------------------------------------------------------------------------
// World triangles to fine triangles

// A list of world triangles, six reals each (x0, y0, x1, y1, x2, y2).
template <class Real>
struct WorldTriangleList {
    const GridMetric2D* metric;
    const Real* triangles;
    int32_t count;
};
using WorldTriangleListF = WorldTriangleList<float>;
using WorldTriangleListD = WorldTriangleList<double>;

// Fine triangle `index` in clockwise order (the exact cross product of its
// edges negative; when it is not, the second and third vertices are swapped,
// so a degenerate triangle comes out swapped as well). An index outside the
// list throws KVS::ERange; the conversions throw as WorldToFine.
template <class Real>
FineTriangle FineTriangleFromWorld(const WorldTriangleList<Real>& context, int32_t index);
