#include "workspaces/field2d/MapView.h"

#include <algorithm>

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
    const float pixel = 1.0f / s;
    const CellsInfo& c = cells_;
    if (showGrid_) {
        WithBrush(target, D2D1_COLOR_F{0.6627451f, 0.6627451f, 0.6627451f, 1.0f}, [&](ID2D1Brush* brush) {
            const int32_t mul = c.cellsMul > 0 ? c.cellsMul : 1;
            const int64_t nx = int64_t(c.cellsX) * mul, ny = int64_t(c.cellsY) * mul;
            if (nx <= 0 || ny <= 0)
                return;
            const float t = (c.maxX - c.minX) / static_cast<float>(nx);
            for (int64_t i = 0; i <= nx; ++i) {
                const float x = c.minX + static_cast<float>(i) * t;
                target->DrawLine({x, c.minY}, {x, c.maxY}, brush, i % mul == 0 ? pixel : 0.5f * pixel);
            }
            for (int64_t j = 0; j <= ny; ++j) {
                const float y = c.minY + static_cast<float>(j) * t;
                target->DrawLine({c.minX, y}, {c.maxX, y}, brush, j % mul == 0 ? pixel : 0.5f * pixel);
            }
        });
    }
    WithBrush(target, D2D1_COLOR_F{0.72156864f, 0.5254902f, 0.043137256f, 1.0f}, [&](ID2D1Brush* brush) {
        for (const ContourSet& set : results_.contours)
            for (const Polyline& line : set.Lines())
                for (int32_t k = 1; k < line.count; ++k)
                    target->DrawLine({line[k - 1].x, line[k - 1].y}, {line[k].x, line[k].y}, brush, pixel);
    });
}
