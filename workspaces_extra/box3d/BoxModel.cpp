/*
 * Holds the calculations behind an editor for a box of cells: sizing the box and the grid laid
 * over it, building fault panels and fault spaces, and turning mouse input into plane geometry.
 * Functions take plain records by reference and keep no state between calls, so the caller owns
 * each record and decides when it is drawn or stored. Setters work out the dependent count first
 * and store after it passes. A click travels from pixel to ray to a pair of plane points, and
 * lists of such pairs become panels. The drag and polygon tools are small state machines whose
 * next step depends on what earlier clicks left in the record.
 */
#include "workspaces_extra/box3d/BoxModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Exceptions.h"

namespace Box3D {

double CubeDomain::CellSize() const noexcept
{
    // The casts widen before subtracting, so the extent is not rounded to float. The default box
    // gives (100 / 25 + 100 / 25) / 2 = 4.
    return ((double(x1) - x0) / columns + (double(y1) - y0) / rows) / 2.0;
}

int32_t FollowingCount(float otherExtent, int32_t setCount, float setExtent) noexcept
{
    // The product is formed before the division, all in float. Extents of 30 and 100 with 25
    // columns give 30 * 25 / 100 = 7.5, hence 8 rows.
    const float q = otherExtent * static_cast<float>(setCount) / setExtent;
    // Written as a negated range test so that NaN, which fails both comparisons, also ends in 0. A
    // zero setExtent gives infinity or NaN and leaves here too, before the cast to int32_t could
    // be undefined.
    if (!(q > -2147483648.0f && q < 2147483520.0f))
        return 0;
    const float whole = std::trunc(q);
    const float count = whole == q || q < 0.0f ? whole : whole + 1.0f;
    return static_cast<int32_t>(count);
}

namespace {

bool Ordered(float a, float b) noexcept { return a < b; } // false for NaN

// The count rules of the box and of its grid are one: the other count
// follows the one set, and a range keeps the rows following the columns.
template <class Domain>
bool SetColumnsOf(Domain& d, int32_t columns) noexcept
{
    if (columns < 1)
        return false;
    // The new count is tested before either field is written, so a refusal leaves columns and rows
    // as a matching pair.
    const int32_t rows = FollowingCount(d.y1 - d.y0, columns, d.x1 - d.x0);
    if (rows < 1)
        return false;
    d.columns = columns;
    d.rows = rows;
    return true;
}

// Not the inverse of setting columns, because both directions round up. With extents 100 by 30, 25
// columns give 8 rows, but setting 8 rows gives 100 * 8 / 30 = 26.67, hence 27 columns.
template <class Domain>
bool SetRowsOf(Domain& d, int32_t rows) noexcept
{
    if (rows < 1)
        return false;
    const int32_t columns = FollowingCount(d.x1 - d.x0, rows, d.y1 - d.y0);
    if (columns < 1)
        return false;
    d.rows = rows;
    d.columns = columns;
    return true;
}

// The member pointers choose the axis, so one body serves x and y of both records. For either axis
// the columns stay and the rows are recomputed: narrowing x from 0..100 to 0..50 with 25 columns
// and a y extent of 100 gives 50 rows.
template <class Domain, float Domain::*Low, float Domain::*High>
bool SetRangeOf(Domain& d, float low, float high) noexcept
{
    if (!Ordered(low, high))
        return false;
    // The range must be in place before the count can be derived from it, so the work is done on a
    // copy. If the count is refused, d still has its old range. An infinite end is refused this
    // way, since its quotient yields a count of 0.
    Domain next = d;
    next.*Low = low;
    next.*High = high;
    if (!SetColumnsOf(next, next.columns))
        return false;
    d = next;
    return true;
}

} // namespace

bool SetColumns(CubeDomain& d, int32_t columns) noexcept { return SetColumnsOf(d, columns); }
bool SetRows(CubeDomain& d, int32_t rows) noexcept { return SetRowsOf(d, rows); }
bool SetXRange(CubeDomain& d, float x0, float x1) noexcept
{
    return SetRangeOf<CubeDomain, &CubeDomain::x0, &CubeDomain::x1>(d, x0, x1);
}
bool SetYRange(CubeDomain& d, float y0, float y1) noexcept
{
    return SetRangeOf<CubeDomain, &CubeDomain::y0, &CubeDomain::y1>(d, y0, y1);
}

// Height has no cell count attached, so the order check is the whole rule and nothing else is
// recomputed.
bool SetZRange(CubeDomain& d, float z0, float z1) noexcept
{
    if (!Ordered(z0, z1))
        return false;
    d.z0 = z0;
    d.z1 = z1;
    return true;
}

float ColumnStep(const CubeDomain& d) noexcept { return (d.x1 - d.x0) / static_cast<float>(d.columns); }
float RowStep(const CubeDomain& d) noexcept { return (d.y1 - d.y0) / static_cast<float>(d.rows); }

bool SetGridColumns(GridDomain& g, int32_t columns) noexcept { return SetColumnsOf(g, columns); }
bool SetGridRows(GridDomain& g, int32_t rows) noexcept { return SetRowsOf(g, rows); }
bool SetGridXRange(GridDomain& g, float x0, float x1) noexcept
{
    return SetRangeOf<GridDomain, &GridDomain::x0, &GridDomain::x1>(g, x0, x1);
}
bool SetGridYRange(GridDomain& g, float y0, float y1) noexcept
{
    return SetRangeOf<GridDomain, &GridDomain::y0, &GridDomain::y1>(g, y0, y1);
}

float GridColumnStep(const GridDomain& g) noexcept
{
    // The product is taken in 64 bits because multiplier times columns can exceed int32_t. The
    // default grid gives 100 / (2 * 50) = 1.
    return (g.x1 - g.x0) / float(int64_t(g.multiplier) * g.columns);
}

float GridRowStep(const GridDomain& g) noexcept
{
    return (g.y1 - g.y0) / float(int64_t(g.multiplier) * g.rows);
}

bool SetGridFrame(GridDomain& g, int32_t rows, int32_t columns, const double (&c)[4]) noexcept
{
    const double len2 = c[0] * c[0] + c[1] * c[1];
    if (!(len2 > 0.0) || rows < 1 || columns < 1)
        return false;
    const double l = std::sqrt(len2);
    // h and o are the cell coordinates at which the turned frame has its zero, so a cell index i
    // lies at (i - h) * l. For the frame {4, 0, 10, 20} with 5 rows and 10 columns, l = 4, h =
    // -2.5 and o = -5, which gives x 10..50 and y 20..40.
    const double h = (c[3] * c[1] - c[2] * c[0]) / len2;
    const double o = -(c[3] * c[0] + c[2] * c[1]) / len2;
    g.rows = rows;
    g.columns = columns;
    g.x0 = static_cast<float>(-h * l);
    g.x1 = static_cast<float>((columns - h) * l);
    g.y0 = static_cast<float>(-o * l);
    g.y1 = static_cast<float>((rows - o) * l);
    // + 0 shows an unturned grid as 0 rather than -0.
    g.angle = static_cast<float>(std::atan2(c[1], c[0]) * 57.29577951308232) + 0.0f;
    return true;
}

// The checks run in order and the first failure decides the message. The texts are string
// literals, so the caller must not free them.
const char16_t* BoxProblem(const CubeDomain& d) noexcept
{
    if (d.columns < 1 || d.rows < 1)
        return u"Число ячеек куба должно быть не меньше 1.";
    if (!Ordered(d.x0, d.x1) || !Ordered(d.y0, d.y1) || !Ordered(d.z0, d.z1))
        return u"Начало каждой области куба должно быть меньше ее конца.";
    return nullptr;
}

GridDomain GridOfBox(const CubeDomain& d, int32_t multiplier) noexcept
{
    GridDomain g;
    g.columns = d.columns;
    g.rows = d.rows;
    g.x0 = d.x0;
    g.y0 = d.y0;
    g.x1 = d.x1;
    g.y1 = d.y1;
    g.multiplier = multiplier;
    return g;
}

const char16_t* GridProblem(const GridDomain& g, const GridGeneration& generation) noexcept
{
    if (g.columns < 1 || g.rows < 1 || !(g.x0 < g.x1) || !(g.y0 < g.y1) || !std::isfinite(g.angle))
        return u"Сетка должна иметь ячейки и области с началом меньше конца.";
    // Sums are widened to 64 bits so large margins cannot wrap round and pass. With 50 columns,
    // margins of 25 and 24 leave one column and are accepted; 25 and 25 are refused.
    if (g.marginLeft < 0 || g.marginRight < 0 || g.marginFront < 0 || g.marginBack < 0 ||
        int64_t(g.marginLeft) + g.marginRight >= g.columns || int64_t(g.marginFront) + g.marginBack >= g.rows)
        return u"Отступы рабочей подобласти не оставляют ячеек.";
    // The upper bound shuts out infinity, and the negated form shuts out NaN.
    for (float w : {generation.gridInertia, generation.curveInertia, generation.lineCurvature})
        if (!(w >= 0.0f && w <= 3e38f))
            return u"Веса генерации сетки должны быть неотрицательными числами.";
    if (!(generation.maxResidual > 0.0f && generation.maxResidual <= 1e18f))
        return u"Максимальная невязка должна быть положительным числом.";
    return nullptr;
}

// The panels come by value and are moved on, so a caller that moves its list in pays for no copy.
// A null name becomes an empty one; 127 characters pass and 128 throw.
InclinedFault MakeFault(const char16_t* name, std::vector<FaultQuad> panels, bool weighted)
{
    std::u16string text = name ? name : u"";
    if (text.size() > kMaxNameLength)
        throw KVS::EOverflow();
    return InclinedFault{std::move(text), std::move(panels), weighted ? 1.0f : 0.0f};
}

std::vector<FaultQuad> PanelsOf(const std::vector<PickPolyline>& polylines)
{
    std::vector<FaultQuad> panels;
    for (const PickPolyline& line : polylines)
        for (size_t j = 1; j < line.size(); ++j) {
            // Starting at the second segment means n segments give n - 1 panels, and a polyline
            // with fewer than two gives none. The corners run round the panel: up the first
            // segment, across, and down the second.
            const PickSegment& a = line[j - 1];
            const PickSegment& b = line[j];
            panels.push_back(FaultQuad{{float(a.bottomX), float(a.bottomY)},
                                       {float(a.topX), float(a.topY)},
                                       {float(b.topX), float(b.topY)},
                                       {float(b.bottomX), float(b.bottomY)}});
        }
    return panels;
}

namespace {

// Copies the row table into one contiguous block and frees the table on both paths, including when
// the allocation throws. The table is taken by reference so that the caller's rows pointer is
// replaced too. A null or empty table gives an empty grid.
PointGrid TakeLattice(InProcess::LatticeTable& t)
{
    PointGrid g;
    try {
        if (t.rows && t.rowCount > 0 && t.colCount > 0) {
            g.rows = t.rowCount;
            g.columns = t.colCount;
            g.points.reserve(size_t(t.rowCount) * size_t(t.colCount));
            for (int32_t r = 0; r < t.rowCount; ++r)
                g.points.insert(g.points.end(), t.rows[r], t.rows[r] + t.colCount);
        }
    } catch (...) {
        t.rows = FreeRows(t.rows, t.rowCount);
        throw;
    }
    t.rows = FreeRows(t.rows, t.rowCount);
    return g;
}

} // namespace

FaultSpace FaultSpaceOf(const InProcess::FitResult& fit, bool linear)
{
    FaultSpace built;
    for (int32_t i = 0; i < fit.faultCount; ++i) {
        InProcess::FaultStickList sticks = InProcess::FitResult::BuildFaultSticks(fit, i);
        try {
            // A fault without sticks still adds an empty list, so traces[i] keeps belonging to
            // fault i of the fit.
            built.traces.emplace_back(sticks.items, sticks.items + (sticks.items ? sticks.itemCount : 0));
        } catch (...) {
            sticks.Release();
            throw;
        }
        sticks.Release();
    }
    const auto evaluate = linear ? &InProcess::EvaluateSurface2 : &InProcess::EvaluateSurface3;
    InProcess::LatticeTable bottom = evaluate(fit, fit.grids[0], fit.z0, kGridRefinement);
    // The bottom table is copied and freed before the top one is evaluated, so a failure in the
    // second evaluation leaves no table behind.
    built.bottom = TakeLattice(bottom);
    InProcess::LatticeTable top = evaluate(fit, fit.grids[1], fit.z1, kGridRefinement);
    built.top = TakeLattice(top);
    return built;
}

// Inverse of TransformWeightAt, up to rounding: the offset from the middle, 150, is 50 times the
// root of the logarithm's size, with its sign. Weight 1 gives 150, e^4 gives 2 * 50 + 150 = 250,
// and 1/e gives 100. Zero, negative and NaN weights give 0.
int32_t TransformSliderPosition(float weight) noexcept
{
    if (!(weight > 0.0f))
        return 0;
    const double l = std::log(double(weight));
    const double sign = l > 0 ? 1.0 : l < 0 ? -1.0 : 0.0;
    return static_cast<int32_t>(sign * std::sqrt(std::fabs(l)) * 50.0 + 150.0);
}

float TransformWeightAt(int32_t position) noexcept
{
    const double d = double(position) - 150.0;
    const double s = position >= 150 ? 1.0 : -1.0;
    // 0.0004 is 1 / 50², which undoes the factor 50 of the slider position. Position 250 gives
    // exp(100² * 0.0004) = e^4, and the ends 0 and 300 give e^-9 and e^9.
    return static_cast<float>(std::exp(s * d * d * 0.0004));
}

MarginValidity CheckMargins(int32_t first, int32_t second, int32_t limit) noexcept
{
    const int64_t sum = int64_t(first) + second;
    // A bad sum marks both margins, while a bad value marks just its own. Margins -5 and 10 under
    // limit 50 sum to 5, so the first is invalid and the second valid.
    const bool sumOk = sum >= 0 && sum < limit;
    return {first >= 0 && first <= 1000 && sumOk, second >= 0 && second <= 1000 && sumOk};
}

DragGrid InitialDragGrid(const CubeDomain& d) noexcept
{
    const double h = d.CellSize();
    return DragGrid{d.rows, d.columns, h, h, 0.0, double(d.x0), double(d.y0)};
}

bool DragPickGrid(PlanePoint p1, PlanePoint p2, PlanePoint q, double h, DragGrid& grid) noexcept
{
    const double dx = p2.x - p1.x, dy = p2.y - p1.y;
    const double len2 = dx * dx + dy * dy;
    if (!(len2 > 0.0) || !(h > 0.0))
        return false;
    const double wx = q.x - p1.x, wy = q.y - p1.y;
    // P2 gives a direction and no length: Q is split into a part along P1P2 and a part square to
    // it, and these are the sides of the grid.
    const double t = (wx * dx + wy * dy) / len2;
    const double ax = t * dx, ay = t * dy;
    const double bx = wx - ax, by = wy - ay;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    if (!(lb > 0.0))
        return false;
    const double cross = ax * by - ay * bx;
    // The sign tells on which side Q lies, and the x axis goes to the side from which the other is
    // a positive turn. With P1 (0, 0), P2 (10, 0) and h = 4, Q (30, 20) gives 8 cells along and 5
    // across on axis (1, 0); Q (30, -20) gives 5 along and 8 across on axis (0, -1). A positive
    // cross also implies la > 0, so the division by la has a non-zero divisor.
    const bool alongA = cross > 0.0;
    const double ux = alongA ? ax / la : bx / lb;
    const double uy = alongA ? ay / la : by / lb;
    const int32_t along = static_cast<int32_t>(std::ceil((alongA ? la : lb) / h));
    const int32_t across = static_cast<int32_t>(std::ceil((alongA ? lb : la) / h));
    grid = DragGrid{across, along, h, h * ux, -h * uy, p1.x, p1.y};
    return true;
}

bool DragClick(DragPoints& d, PixelPoint at) noexcept
{
    switch (d.state) {
    case 0:
        d.p1 = at;
        d.p2 = at;
        // Each placing click also sets q, because DragMove measures its shifts from q.
        d.q = at;
        d.state = 1;
        return false;
    case 1:
        d.p2 = at;
        d.q = at;
        d.state = 2;
        return false;
    default: return true;
    }
}

void DragMove(DragPoints& d, PixelPoint m, uint32_t keys) noexcept
{
    constexpr uint32_t kShift = 0x0004, kControl = 0x0008;
    if (d.state == 1) {
        if (keys & kShift) {
            d.p1.x += m.x - d.q.x;
            d.p1.y += m.y - d.q.y;
        }
        d.p2 = m;
    } else if (d.state == 2) {
        if (keys & kShift) {
            const int dx = m.x - d.q.x, dy = m.y - d.q.y;
            d.p1 = {d.p1.x + dx, d.p1.y + dy};
            d.p2 = {d.p2.x + dx, d.p2.y + dy};
        } else if ((keys & kControl) && (d.q.x != d.p1.x || d.q.y != d.p1.y)) {
            const double vx = double(d.q.x) - d.p1.x, vy = double(d.q.y) - d.p1.y;
            const double dx = double(m.x) - d.q.x, dy = double(m.y) - d.q.y;
            const double v2 = vx * vx + vy * vy;
            // s is the movement along p1-q and r the movement across it, both relative to half
            // that distance from the centre. With p1 (10, 0), q (20, 0) and the mouse at (22, 0),
            // s = 0.4 and r = 0 about centre (15, 0), so p1 goes to (8, 0) while q goes to 22.
            const double s = 2.0 * (dx * vx + dy * vy) / v2, r = 2.0 * (dx * vy - dy * vx) / v2;
            const double cx = (double(d.p1.x) + d.q.x) / 2.0, cy = (double(d.p1.y) + d.q.y) / 2.0;
            auto map = [&](PixelPoint p) {
                const double x = p.x, y = p.y;
                const double nx = x + (x - cx) * s + (y - cy) * r;
                const double ny = y + (y - cy) * s - (x - cx) * r;
                return PixelPoint{static_cast<int>(nx + 0.5), static_cast<int>(ny + 0.5)};
            };
            d.p1 = map(d.p1);
            d.p2 = map(d.p2);
        }
    } else {
        return;
    }
    // Must come last, because the shifts above are measured from the previous mouse position.
    d.q = m;
}

namespace {

// Exact comparison works for joints because chained segments copy the previous end point instead
// of recomputing it.
bool SamePoint(float ax, float ay, float bx, float by) noexcept { return ax == bx && ay == by; }

} // namespace

size_t PolygonChainStart(const PolygonSegments& s) noexcept
{
    if (s.empty())
        return 0;
    size_t i = s.size() - 1;
    // Walks back from the end while the joints match. For A-B, B-C, C-A, D-D it stops at index 3,
    // the newly started chain.
    while (i > 0 && SamePoint(s[i].x0, s[i].y0, s[i - 1].x1, s[i - 1].y1))
        --i;
    return i;
}

// A lone starting segment {p, p} also counts as closed, which is why callers that mean a finished
// ring also ask for two or more segments.
bool PolygonChainClosed(const PolygonSegments& s) noexcept
{
    if (s.empty())
        return false;
    const PlaneSegment& first = s[PolygonChainStart(s)];
    return SamePoint(first.x0, first.y0, s.back().x1, s.back().y1);
}

void PolygonClick(PolygonSegments& s, PlanePoint p)
{
    const float x = static_cast<float>(p.x), y = static_cast<float>(p.y);
    // Clicks A, B, C produce {A, A}, then {A, B}, then {A, B} and {B, C}. After the ring is
    // closed, the next click lands here and starts a separate chain.
    if (s.empty() || (s.size() - PolygonChainStart(s) >= 2 && PolygonChainClosed(s))) {
        s.push_back(PlaneSegment{x, y, x, y});
        return;
    }
    PlaneSegment& last = s.back();
    if (SamePoint(last.x0, last.y0, last.x1, last.y1)) {
        last.x1 = x;
        last.y1 = y;
        return;
    }
    s.push_back(PlaneSegment{last.x1, last.y1, x, y});
}

void PolygonClose(PolygonSegments& s)
{
    if (s.empty() || PolygonChainClosed(s))
        return;
    // A single open segment A-B would be closed by B-A, a ring without area; PolygonFinish tests
    // the length first to avoid that.
    const PlaneSegment first = s[PolygonChainStart(s)];
    s.push_back(PlaneSegment{s.back().x1, s.back().y1, first.x0, first.y0});
}

void PolygonFinish(PolygonSegments& s)
{
    if (s.size() - PolygonChainStart(s) < 2)
        return;
    PolygonClose(s);
}

bool PolygonUndo(PolygonSegments& s) noexcept
{
    if (s.empty())
        return false;
    if (PolygonChainClosed(s) && s.size() - PolygonChainStart(s) >= 2)
        return false;
    // Removes the whole segment, so undoing a lone {A, B} drops A as well and does not return to
    // {A, A}.
    s.pop_back();
    return true;
}

} // namespace Box3D

namespace Box3D {

namespace {

constexpr double kRadians = 3.14159265358979323846 / 180.0;

} // namespace

ViewAspectScale AspectOfView(int width, int height) noexcept
{
    ViewAspectScale a;
    if (width <= 0 || height <= 0 || width == height)
        return a;
    // The longer side is shrunk so a unit covers equal pixels both ways: 800 x 400 gives sx 0.5
    // and sy 1. An empty client area keeps 1 and 1.
    if (width > height)
        a.sx = double(height) / double(width);
    else
        a.sy = double(width) / double(height);
    return a;
}

ScreenRay RayOfPixel(const CubeDomain& d, const SceneCamera& camera, double x, double y, int width, int height) noexcept
{
    const ViewAspectScale aspect = AspectOfView(width, height);
    const double h = d.CellSize();
    // The drawn plan uses square cells of the mean side, so it can differ from the extents when a
    // count was rounded up. With 100 by 30 and 25 by 8 cells, h is 3.875 and the plan 96.875 by
    // 31.
    const double sx = d.columns * h, sy = d.rows * h, sz = double(d.z1) - d.z0;
    const double zoom = camera.zoom;
    const double xn = 2.0 * x / width - 1.0, yn = 1.0 - 2.0 * y / height;
    // Back through the rotations: e = Rx(-tilt) Rz(turn) q, so
    // q = Rz(-turn) Rx(tilt) e.
    auto back = [&](double ex, double ey, double ez, double out[3]) {
        const double a = camera.tilt * kRadians, b = -camera.turn * kRadians;
        const double rx = ex, ry = ey * std::cos(a) - ez * std::sin(a), rz = ey * std::sin(a) + ez * std::cos(a);
        out[0] = rx * std::cos(b) - ry * std::sin(b);
        out[1] = rx * std::sin(b) + ry * std::cos(b);
        out[2] = rz;
    };
    double q[3], v[3];
    back(xn / (zoom * aspect.sx), yn / (zoom * aspect.sy), 0.0, q);
    back(0.0, 0.0, 1.0, v);
    ScreenRay r{};
    // x and y share one scale so the plan keeps its proportions, while z is scaled by its own
    // height. For the default box and camera, the centre pixel gives the point (50, 50, 50) and
    // the direction (0, 0, 100).
    const double plan = std::max(sx, sy);
    r.ox = q[0] * plan + d.x0 + sx / 2;
    r.oy = q[1] * plan + d.y0 + sy / 2;
    r.oz = q[2] * sz + d.z0 + sz / 2;
    r.dx = v[0] * plan;
    r.dy = v[1] * plan;
    r.dz = v[2] * sz;
    return r;
}

bool RayAtHeight(const ScreenRay& ray, double c, PlanePoint& out) noexcept
{
    if (!(std::fabs(ray.dz) > 1e-12))
        return false;
    const double t = (c - ray.oz) / ray.dz;
    // The ray is treated as a full line, so t may be negative. out is written before the finite
    // test and may have changed even when the answer is false.
    out = PlanePoint{ray.ox + t * ray.dx, ray.oy + t * ray.dy};
    return std::isfinite(out.x) && std::isfinite(out.y);
}

bool PickSegmentOf(const ScreenRay& ray, const CubeDomain& d, PickSegment& out) noexcept
{
    // Both cuts go to locals, so out is untouched unless both succeed.
    PlanePoint b{}, t{};
    if (!RayAtHeight(ray, d.z0, b) || !RayAtHeight(ray, d.z1, t))
        return false;
    out = PickSegment{b.x, b.y, t.x, t.y};
    return true;
}

} // namespace Box3D

#include "platform/win/Crt.h"

namespace Box3D {

FaultKind InitialFaultKind(float weight) noexcept
{
    // NaN compares unequal to 0, so it needs the separate isnan test.
    const bool rupture = !(weight != 0.0f) || std::isnan(weight);
    return FaultKind{rupture, rupture ? 0.0f : weight, rupture ? 0.0f : weight};
}

void ChooseRupture(FaultKind& kind, float edited) noexcept
{
    // Choosing the rupture twice must not put the displayed 0 aside over the real weight. An
    // edited 0.7 goes to working, and ChooseFault brings 0.7 back.
    if (kind.rupture)
        return;
    kind.working = edited;
    kind.shown = 0.0f;
    kind.rupture = true;
}

void ChooseFault(FaultKind& kind) noexcept
{
    if (!kind.rupture)
        return;
    kind.shown = kind.working;
    kind.rupture = false;
}

float AcceptedWeight(const FaultKind& kind, float edited) noexcept { return kind.rupture ? 0.0f : edited; }

int FormatPanel(char16_t* buffer, size_t capacity, const FaultQuad& p)
{
    if (!buffer || capacity == 0)
        return 0;
    const int n = Win::CFormatW(buffer, capacity, "(%.2f; %.2f) - (%.2f; %.2f); (%.2f; %.2f) - (%.2f; %.2f)",
                                double(p.a0.x), double(p.a0.y), double(p.b0.x), double(p.b0.y), double(p.a1.x),
                                double(p.a1.y), double(p.b1.x), double(p.b1.y));
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    // A length at or beyond the capacity means the text was cut, so the count becomes what fits
    // before the terminator: 119 for a capacity of 120.
    return size_t(n) < capacity ? n : int(capacity - 1);
}

} // namespace Box3D
