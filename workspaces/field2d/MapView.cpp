#include "workspaces/field2d/MapView.h"

#include <algorithm>
#include <cmath>

#include "base/Owned.h"
#include "platform/ui/D2D.h"

namespace {

float Clamp(float v, float lo, float hi) noexcept { return std::min(std::max(v, lo), hi); }

void ClampPan(MapCamera& c, const CellsInfo& cells) noexcept
{
    c.panX = Clamp(c.panX, (cells.minX - cells.maxX) * 0.5f, (cells.maxX - cells.minX) * 0.5f);
    c.panY = Clamp(c.panY, (cells.minY - cells.maxY) * 0.5f, (cells.maxY - cells.minY) * 0.5f);
}

template <class Draw>
void WithBrush(ID2D1RenderTarget* target, D2D1_COLOR_F colour, Draw draw)
{
    ID2D1SolidColorBrush* brush = nullptr;
    if (target->CreateSolidColorBrush(colour, &brush) < 0 || !brush)
        return;
    const KVS::ScopeGuard release([brush] { brush->Release(); });
    draw(brush);
}

} // namespace

float MapScale(const MapCamera& camera, const CellsInfo& cells, int width, int height) noexcept
{
    const float w = cells.maxX - cells.minX, h = cells.maxY - cells.minY;
    if (width <= 0 || height <= 0 || !(w > 0.0f) || !(h > 0.0f))
        return 0.0f;
    return std::min(static_cast<float>(height) / h, static_cast<float>(width) / w) * camera.zoom;
}

void MapToWindow(const MapCamera& c, const CellsInfo& cells, int width, int height, float x, float y, float& wx,
                 float& wy) noexcept
{
    const float s = MapScale(c, cells, width, height);
    const float cx = (cells.minX + cells.maxX) * 0.5f, cy = (cells.minY + cells.maxY) * 0.5f;
    wx = s * (x - c.panX - cx) + static_cast<float>(width) * 0.5f;
    wy = -s * (y - c.panY - cy) + static_cast<float>(height) * 0.5f;
}

void WindowToMap(const MapCamera& c, const CellsInfo& cells, int width, int height, float wx, float wy, float& x,
                 float& y) noexcept
{
    const float s = MapScale(c, cells, width, height);
    const float cx = (cells.minX + cells.maxX) * 0.5f, cy = (cells.minY + cells.maxY) * 0.5f;
    if (s == 0.0f) {
        x = cx + c.panX;
        y = cy + c.panY;
        return;
    }
    x = (wx - static_cast<float>(width) * 0.5f) / s + cx + c.panX;
    y = -(wy - static_cast<float>(height) * 0.5f) / s + cy + c.panY;
}

void MapDrag(MapCamera& c, const CellsInfo& cells, int width, int height, int x, int y) noexcept
{
    const float s = MapScale(c, cells, width, height);
    if (s > 0.0f) {
        c.panX -= static_cast<float>(x - c.lastX) / s;
        c.panY += static_cast<float>(y - c.lastY) / s;
        ClampPan(c, cells);
    }
    c.lastX = x;
    c.lastY = y;
}

void MapWheel(MapCamera& c, const CellsInfo& cells, int width, int height, int delta, int x, int y) noexcept
{
    const float before = MapScale(c, cells, width, height);
    c.zoom = delta > 0 ? std::min(c.zoom * MapCamera::kZoomIn, MapCamera::kMaxZoom)
                       : std::max(c.zoom * MapCamera::kZoomOut, MapCamera::kMinZoom);
    const float after = MapScale(c, cells, width, height);
    if (before > 0.0f && after > 0.0f) {
        // The point under the cursor stays: its offset from the centre is
        // seen at the new scale.
        const float k = 1.0f / before - 1.0f / after;
        c.panX += (static_cast<float>(x) - static_cast<float>(width) * 0.5f) * k;
        c.panY -= (static_cast<float>(y) - static_cast<float>(height) * 0.5f) * k;
    }
    ClampPan(c, cells);
}

namespace {

// The lines at minimum + i·step, 0 <= i <= count, that lie in [from, to],
// thinned as CollectMapPaint says; `line(i, cellLine)` for each.
template <class Line>
void GridLines(float minimum, float step, int64_t count, int32_t mul, float from, float to, float scale, Line&& line)
{
    if (!(step > 0.0f) || count <= 0)
        return;
    const double first = std::ceil((double(from) - minimum) / step), last = std::floor((double(to) - minimum) / step);
    const int64_t lo = int64_t(std::max(0.0, first)), hi = int64_t(std::min(double(count), last));
    if (lo > hi)
        return;
    const double gap = double(step) * scale;
    int64_t stride = 1;
    if (gap < kMinMapLineGap)
        stride = mul * std::max<int64_t>(1, int64_t(std::ceil(kMinMapLineGap / (gap * mul))));
    for (int64_t i = (lo + stride - 1) / stride * stride; i <= hi; i += stride)
        line(i, i % mul == 0);
    // The outline of the grid stays whatever the stride (line 0 always
    // falls on it).
    if (hi == count && count % stride != 0)
        line(count, true);
}

} // namespace

void CollectMapPaint(const MapCamera& camera, const CellsInfo& c, const std::vector<ContourSet>& contours,
                     bool showGrid, int width, int height, MapPaint& out)
{
    out.grid.clear();
    out.contours.clear();
    const float s = MapScale(camera, c, width, height);
    if (!(s > 0.0f))
        return;
    // The model rectangle the view shows.
    float left = 0, top = 0, right = 0, bottom = 0;
    WindowToMap(camera, c, width, height, 0.0f, 0.0f, left, top);
    WindowToMap(camera, c, width, height, static_cast<float>(width), static_cast<float>(height), right, bottom);
    const float pixel = 1.0f / s;
    if (showGrid) {
        const int32_t mul = c.cellsMul > 0 ? c.cellsMul : 1;
        const int64_t nx = int64_t(c.cellsX) * mul, ny = int64_t(c.cellsY) * mul;
        if (nx > 0 && ny > 0) {
            const float t = (c.maxX - c.minX) / static_cast<float>(nx);
            // Half a pixel beyond the view: a line on its edge is seen.
            const float h = 0.5f * pixel;
            GridLines(c.minX, t, nx, mul, left - h, right + h, s, [&](int64_t i, bool cell) {
                const float x = c.minX + static_cast<float>(i) * t;
                out.grid.push_back({x, c.minY, x, c.maxY, cell ? pixel : 0.5f * pixel});
            });
            GridLines(c.minY, t, ny, mul, bottom - h, top + h, s, [&](int64_t j, bool cell) {
                const float y = c.minY + static_cast<float>(j) * t;
                out.grid.push_back({c.minX, y, c.maxX, y, cell ? pixel : 0.5f * pixel});
            });
        }
    }
    auto outside = [&](float x0, float y0, float x1, float y1) {
        return (x0 < left && x1 < left) || (x0 > right && x1 > right) || (y0 < bottom && y1 < bottom) ||
               (y0 > top && y1 > top);
    };
    for (const ContourSet& set : contours)
        for (const Polyline& line : set.Lines()) {
            if (line.count < 2)
                continue;
            float px = line[0].x, py = line[0].y;
            for (int32_t k = 1; k < line.count; ++k) {
                const float qx = line[k].x, qy = line[k].y;
                const float dx = (qx - px) * s, dy = (qy - py) * s;
                if (dx * dx + dy * dy < 1.0f && k + 1 < line.count)
                    continue;
                if (!outside(px, py, qx, qy))
                    out.contours.push_back({px, py, qx, qy, pixel});
                px = qx;
                py = qy;
            }
        }
}

// ---------------------------------------------------------------------------

MapView::MapView(const CellsInfo& cells, const Field2DResults& results)
    : Direct2DCanvas(KVW::ControlGeometry{-200, -150, 2, 2, 2, 2, true, true}), cells_(cells), results_(results)
{
}

LRESULT MapView::Handle(KVW::Window* window, KVW::Message* m)
{
    switch (m->msg) {
    case WM_NCHITTEST:
        return DefWindowProcW(GetHandle(), m->msg, m->wParam, m->lParam);
    case WM_MOUSEMOVE:
        OnMouseMove(GET_X_LPARAM(m->lParam), GET_Y_LPARAM(m->lParam), static_cast<DWORD>(m->wParam));
        return 0;
    case WM_MOUSEWHEEL:
        OnWheel(GET_X_LPARAM(m->lParam), GET_Y_LPARAM(m->lParam), static_cast<int16_t>(HIWORD(m->wParam)),
                LOWORD(m->wParam));
        return 0;
    default:
        return Direct2DCanvas::Handle(window, m);
    }
}

void MapView::OnMouseMove(int x, int y, DWORD keys)
{
    HWND self = GetHandle();
    if (GetFocus() != self)
        SetFocus(self);
    RECT client{};
    GetClientRect(self, &client);
    if (x < 0 || y < 0 || x >= client.right || y >= client.bottom)
        return;
    if (keys == MK_LBUTTON) {
        MapDrag(camera_, cells_, client.right, client.bottom, x, y);
        Repaint();
    }
    camera_.lastX = x;
    camera_.lastY = y;
}

void MapView::OnWheel(int x, int y, int delta, UINT keys)
{
    if (keys & MK_SHIFT)
        return;
    RECT window{};
    GetWindowRect(GetHandle(), &window);
    MapWheel(camera_, cells_, window.right - window.left, window.bottom - window.top, delta, x - window.left,
             y - window.top);
    InvalidateIfVisible();
}

void MapView::Draw(ID2D1HwndRenderTarget* target)
{
    target->Clear(D2D1_COLOR_F{0.9607844f, 0.9607844f, 0.9607844f, 1.0f});
    const D2D1_SIZE_U size = target->GetPixelSize();
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
    const float s = MapScale(camera_, cells_, width, height);
    if (s <= 0.0f)
        return;
    float dx = 0, dy = 0;
    MapToWindow(camera_, cells_, width, height, 0.0f, 0.0f, dx, dy);
    target->SetTransform(D2D1_MATRIX_3X2_F{s, 0.0f, 0.0f, -s, dx, dy});
    CollectMapPaint(camera_, cells_, results_.contours, showGrid_, width, height, paint_);
    auto draw = [&](const std::vector<MapSegment>& lines, D2D1_COLOR_F colour) {
        if (lines.empty())
            return;
        WithBrush(target, colour, [&](ID2D1Brush* brush) {
            for (const MapSegment& l : lines)
                target->DrawLine({l.x0, l.y0}, {l.x1, l.y1}, brush, l.width);
        });
    };
    draw(paint_.grid, D2D1_COLOR_F{0.6627451f, 0.6627451f, 0.6627451f, 1.0f});
    draw(paint_.contours, D2D1_COLOR_F{0.72156864f, 0.5254902f, 0.043137256f, 1.0f});
}
