// The 3D box kit without its windows, shared by the workspaces built on a box
// of cells: the box record of the parameter panel with its count rules, the
// spline grid over it, the inclined faults, the panels made of the point pick
// tool's polylines, the fault space of a deformation fit, the arithmetic of
// the transformation slider and of the margin pairs, the geometry of the pick
// tools and of the scene's rays, and the fault dialog's choices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/progress/StageProgress.h"
#include "engine_inproc/deformation/FitResult.h"

namespace Box3D {

using InProcess::FaultQuad;

// The box of the workspace: cells along x (columns) and y (rows), the
// horizontal extent and the height range.
struct CubeDomain {
    int32_t columns = 25;
    int32_t rows = 25;
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 100.0f;
    float y1 = 100.0f;
    float z0 = 0.0f;
    float z1 = 100.0f;

    // The mean cell side: ((x1 - x0) / columns + (y1 - y0) / rows) / 2.
    double CellSize() const noexcept;
};

// The count of the other axis when one is set: ceil(otherExtent * setCount /
// setExtent) in float (towards zero for a negative quotient); a quotient
// outside int32 or not a number gives 0, which no panel stores.
int32_t FollowingCount(float otherExtent, int32_t setCount, float setExtent) noexcept;

// The panel's rules. Each answers false, changing nothing, for a value it
// refuses (a count below 1, a range that is not start < end, or a following
// count that leaves 1..INT32_MAX).
bool SetColumns(CubeDomain& d, int32_t columns) noexcept;
bool SetRows(CubeDomain& d, int32_t rows) noexcept;
// X and Y keep the rows following the columns.
bool SetXRange(CubeDomain& d, float x0, float x1) noexcept;
bool SetYRange(CubeDomain& d, float y0, float y1) noexcept;
bool SetZRange(CubeDomain& d, float z0, float z1) noexcept;
// "Шаг" after a column change, after a row change.
float ColumnStep(const CubeDomain& d) noexcept;
float RowStep(const CubeDomain& d) noexcept;

// The box the fit accepts: counts of 1 or more, x0 < x1, y0 < y1, z0 < z1
// (no NaN). Null for a valid box, else what is wrong (the workspace shows it).
const char16_t* BoxProblem(const CubeDomain& d) noexcept;

// The spline grid of the cube and package-3D workspaces: cells along x
// (columns) and y (rows) of the grid's own frame, its extent in that frame,
// the grid multiplier, the working sub-area's margins in cells and the turn
// of the frame in degrees.
struct GridDomain {
    int32_t columns = 50;
    int32_t rows = 50;
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 100.0f;
    float y1 = 100.0f;
    int32_t multiplier = 2;
    int32_t marginLeft = 0;
    int32_t marginFront = 0;
    int32_t marginRight = 0;
    int32_t marginBack = 0;
    float angle = 0.0f;
};
// The cube panel's count rules over the grid: a count below 1, a range that
// is not start < end or a following count outside 1..INT32_MAX is refused
// (false, nothing changed).
bool SetGridColumns(GridDomain& g, int32_t columns) noexcept;
bool SetGridRows(GridDomain& g, int32_t rows) noexcept;
bool SetGridXRange(GridDomain& g, float x0, float x1) noexcept;
bool SetGridYRange(GridDomain& g, float y0, float y1) noexcept;
// "Шаг" after a column change ((x1 - x0) / (multiplier * columns)), after a
// row change.
float GridColumnStep(const GridDomain& g) noexcept;
float GridRowStep(const GridDomain& g) noexcept;
// The grid of the box itself: its cells, extent and multiplier, no margins
// or turn.
GridDomain GridOfBox(const CubeDomain& d, int32_t multiplier) noexcept;

// The relaxation weights of the quad surface a grid is generated with:
// "вес инертности сетки", "вес инертности кривой", "вес минимума кривизны
// линий" and "макс. невязка".
struct GridGeneration {
    float gridInertia = 0.01f;
    float curveInertia = 10.0f;
    float lineCurvature = 200.0f;
    float maxResidual = 0.001f;
};
// What a calculation on the grid refuses: no cells, a range that is not
// start < end, a turn that is not finite, margins that leave no cell, a
// negative or infinite weight, a residual that is not positive. Null when
// the grid can be generated.
const char16_t* GridProblem(const GridDomain& g, const GridGeneration& generation) noexcept;

// The drag pick tool's grid: the counts, and the extent and turn of the
// frame {h * ux, -h * uy, origin x, origin y} of its x axis, computed in
// double. A frame without length changes nothing (false).
bool SetGridFrame(GridDomain& g, int32_t rows, int32_t columns, const double (&frame)[4]) noexcept;

// A named list of panels with its coherence weight (0: a rupture).
struct InclinedFault {
    std::u16string name;
    std::vector<FaultQuad> panels;
    float weight = 1.0f;
};
// Names have fewer than 128 characters.
constexpr size_t kMaxNameLength = 127;
// KVS::EOverflow for a longer name.
InclinedFault MakeFault(const char16_t* name, std::vector<FaultQuad> panels, bool weighted);
constexpr char16_t kPickedFaultName[] = u"Fracture 3D Network";

// A segment of the point pick tool: the vertical through the box at a
// clicked point, given by its plane position at the bottom and at the top.
struct PickSegment {
    double bottomX;
    double bottomY;
    double topX;
    double topY;
};
using PickPolyline = std::vector<PickSegment>;

// One panel per pair of consecutive segments of every polyline: first
// segment's bottom and top, second segment's top and bottom, as floats.
std::vector<FaultQuad> PanelsOf(const std::vector<PickPolyline>& polylines);

// A grid of 3D points, row after row.
struct PointGrid {
    int32_t rows = 0;
    int32_t columns = 0;
    std::vector<InProcess::LatticePoint> points;
    bool Empty() const noexcept { return points.empty(); }
    const InProcess::LatticePoint& At(int32_t r, int32_t c) const { return points[size_t(r) * size_t(columns) + size_t(c)]; }
};

// A fault space: the bottom and top grids of a fit's fault space and per
// fault of the fit its traces as 3D segments.
struct FaultSpace {
    PointGrid bottom;
    PointGrid top;
    std::vector<std::vector<InProcess::FaultStick>> traces;
    bool Empty() const noexcept { return bottom.Empty() && top.Empty() && traces.empty(); }
};

// The refinement of the evaluated grids.
constexpr int32_t kGridRefinement = 4;

// The traces of every fault of a fit and the grids of both its fitted sets at
// refinement 4, evaluated with the basis of the fit's order (linear: order 2).
FaultSpace FaultSpaceOf(const InProcess::FitResult& fit, bool linear);

// The transformation slider (0..300) and its weight.
int32_t TransformSliderPosition(float weight) noexcept;
float TransformWeightAt(int32_t position) noexcept;

// Two margins sharing a cell count: each is valid when 0 <= v <= 1000 and
// 0 <= sum < limit.
struct MarginValidity {
    bool first;
    bool second;
};
MarginValidity CheckMargins(int32_t first, int32_t second, int32_t limit) noexcept;

// The drag pick tool's rotated grid in plane coordinates: P1 the origin,
// P2 the direction point, Q the far point.
struct PlanePoint {
    double x;
    double y;
};
struct DragGrid {
    int32_t across;
    int32_t along;
    double cellSize;
    double axisX; // h * ux
    double axisY; // -h * uy
    double originX;
    double originY;
};
// The box grid the tool starts with: rows, columns, h, {h, 0}, x0, y0.
DragGrid InitialDragGrid(const CubeDomain& d) noexcept;
// The grid of P1, P2, Q for cells of side h; false, leaving `grid`, when Q
// lies on the line P1P2 (or P1 = P2).
bool DragPickGrid(PlanePoint p1, PlanePoint p2, PlanePoint q, double h, DragGrid& grid) noexcept;

// The drag pick tool's window points: p1 the origin click, p2 the direction
// point, q the last mouse position; state 0 before any click, 1 with the
// origin set, 2 with the direction set.
struct PixelPoint {
    int x;
    int y;
};
struct DragPoints {
    int state = 0;
    PixelPoint p1{};
    PixelPoint p2{};
    PixelPoint q{};
};
// A left click: the origin, then the direction (each also sets p2); the
// third click answers true, which ends the tool.
bool DragClick(DragPoints& d, PixelPoint at) noexcept;
// A mouse move with its key flags. State 1: shift moves the origin with the
// mouse; p2 follows the mouse. State 2: shift moves p1 and p2 with the
// mouse, control turns and scales them about the midpoint of p1 and q so
// that q goes to the mouse (rounded half up), else only q moves. q then
// becomes the mouse position. State 0 changes nothing.
void DragMove(DragPoints& d, PixelPoint mouse, uint32_t keys) noexcept;

// The polygon pick tool's segments in the plane: closed chains of clicked
// corners, the last chain being the one entered.
struct PlaneSegment {
    float x0;
    float y0;
    float x1;
    float y1;
};
using PolygonSegments = std::vector<PlaneSegment>;
// The first segment of the current chain: the run at the end whose every
// segment starts where the one before it ends. segments.size() when empty.
size_t PolygonChainStart(const PolygonSegments& segments) noexcept;
// The current chain has segments and ends where it starts.
bool PolygonChainClosed(const PolygonSegments& segments) noexcept;
// A click at p: a degenerate segment {p, p} starts a chain when there is
// none or the current one is closed with two or more segments; a last
// segment of no length takes p as its end; otherwise {last end, p} is
// appended.
void PolygonClick(PolygonSegments& segments, PlanePoint p);
// A double click: an open current chain is closed by a segment from its
// last point back to its first.
void PolygonClose(PolygonSegments& segments);
// A right click: the last segment goes when the current chain is open or
// has a single segment. True when one went.
bool PolygonUndo(PolygonSegments& segments) noexcept;
// The end of the pick: an open current chain of two segments or more (three
// corners) is closed as a double click closes it, so that the ring drawn is
// kept whole; a shorter one stays as it is.
void PolygonFinish(PolygonSegments& segments);

} // namespace Box3D

namespace Box3D {

// The view of the scene window: the box fills the unit cube about the
// origin, turned by `turn` degrees about z, then tilted by -`tilt` about x,
// and scaled by the zoom; the projection is orthographic onto the whole
// client area.
struct SceneCamera {
    float tilt = 0.0f;
    float turn = 0.0f;
    float zoom = 1.0f;
};
struct ScreenRay {
    double ox, oy, oz; // a point of the ray in the model
    double dx, dy, dz; // its direction (towards the viewer)
};
// The projection's scale of the longer side of a width x height client area
// that keeps the box's proportions: {sx, sy}, the shorter side's 1.
struct ViewAspectScale {
    double sx = 1.0, sy = 1.0;
};
ViewAspectScale AspectOfView(int width, int height) noexcept;
// The ray of client pixel (x, y) of a width x height client area, y downwards.
ScreenRay RayOfPixel(const CubeDomain& d, const SceneCamera& camera, double x, double y, int width, int height) noexcept;
// Where the ray meets the plane z = c; false when it runs along the plane.
bool RayAtHeight(const ScreenRay& ray, double c, PlanePoint& out) noexcept;
// The point pick tool's segment of a click: the ray cut with z0 and z1.
bool PickSegmentOf(const ScreenRay& ray, const CubeDomain& d, PickSegment& out) noexcept;

} // namespace Box3D

namespace Box3D {

// The fault dialog's choice between a fault ("Разлом", weighted) and a
// rupture ("Разрыв", weight 0): the weight shown and the one put aside
// while the rupture is chosen.
struct FaultKind {
    bool rupture;
    float shown;
    float working;
};
// A weight of 0 (or NaN) opens as a rupture.
FaultKind InitialFaultKind(float weight) noexcept;
// "Разрыв": the value in the edit is put aside, 0 is shown.
void ChooseRupture(FaultKind& kind, float edited) noexcept;
// "Разлом": the value put aside comes back.
void ChooseFault(FaultKind& kind) noexcept;
// The weight stored on "Принять".
float AcceptedWeight(const FaultKind& kind, float edited) noexcept;

// "(x0; y0) - (x1; y1); (x2; y2) - (x3; y3)" with two decimals: the first
// segment's bottom and top, the second's bottom and top; cut to capacity
// with its terminator. Returns the characters written.
constexpr size_t kPanelTextCapacity = 120;
int FormatPanel(char16_t* buffer, size_t capacity, const FaultQuad& panel);

} // namespace Box3D
