// The flat map of a 2D field: the computation grid (cell lines and the finer
// lines of the output cells) and the contour lines of the last result, in
// model coordinates with y upwards. A left drag pans, the wheel zooms
// towards the cursor, "Сетка" shows or hides the grid. A paint draws only
// what can be told apart on the screen: the grid lines in the view no
// closer than a couple of pixels, the contour lines through points a pixel
// apart, so that a fine grid costs no more than a coarse one.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/Canvas.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/field2d/Field2DResults.h"

// Pan, zoom and the last mouse position of a map; the maths of its view.
struct MapCamera {
    static constexpr float kZoomIn = 1.2f;
    static constexpr float kZoomOut = 0.8333333f;
    static constexpr float kMaxZoom = 1000.0f;
    static constexpr float kMinZoom = 0.00001f;

    float panX = 0.0f;
    float panY = 0.0f;
    float zoom = 1.0f;
    int32_t lastX = 0;
    int32_t lastY = 0;
};

// Pixels per model unit for a width × height view of the rectangle; 0 for
// an empty view or rectangle.
float MapScale(const MapCamera& camera, const CellsInfo& cells, int width, int height) noexcept;
// The window point of the model point (x, y).
void MapToWindow(const MapCamera& camera, const CellsInfo& cells, int width, int height, float x, float y,
                 float& wx, float& wy) noexcept;
// The model point under the window point (wx, wy).
void WindowToMap(const MapCamera& camera, const CellsInfo& cells, int width, int height, float wx, float wy,
                 float& x, float& y) noexcept;
// A drag step to (x, y) with the left button alone: the map follows the
// mouse and its centre stays inside the rectangle.
void MapDrag(MapCamera& camera, const CellsInfo& cells, int width, int height, int x, int y) noexcept;
// One wheel step at the window point (x, y): forward (delta > 0) zooms in
// by 1.2 up to 1000, backward out by 1/1.2 down to 0.00001, keeping the
// model point under the cursor where it is (then the pan limits apply).
void MapWheel(MapCamera& camera, const CellsInfo& cells, int width, int height, int delta, int x, int y) noexcept;

// Grid lines closer than this many pixels are thinned out.
constexpr float kMinMapLineGap = 2.0f;

// One line of a paint in model coordinates, its width in pixels.
struct MapSegment {
    float x0, y0, x1, y1;
    float width;
};
struct MapPaint {
    std::vector<MapSegment> grid;
    std::vector<MapSegment> contours;
};
// What a width × height view shows. The grid: the lines of the output cells
// (half a pixel wide; every cellsMul-th, the cell lines, a pixel wide) that
// cross the view; when they come closer than kMinMapLineGap pixels only the
// cell lines, and when those do too every k-th cell line, k the smallest
// that keeps them apart, with the two outer lines always. The contours:
// each line through its first point, every point at least a pixel from the
// last one drawn, and its last point; segments wholly to one side of the
// view are left out. Empty for a view without a scale.
void CollectMapPaint(const MapCamera& camera, const CellsInfo& cells, const std::vector<ContourSet>& contours,
                     bool showGrid, int width, int height, MapPaint& out);

class MapView : public KVW::Direct2DCanvas {
public:
    MapView(const CellsInfo& cells, const Field2DResults& results);
    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    void Draw(ID2D1HwndRenderTarget* target) override;

    MapCamera& Camera() noexcept { return camera_; }
    bool ShowGrid() const noexcept { return showGrid_; }
    void SetShowGrid(bool show) noexcept { showGrid_ = show; }

private:
    void OnMouseMove(int x, int y, DWORD keys);
    void OnWheel(int x, int y, int delta, UINT keys);

    const CellsInfo& cells_;
    const Field2DResults& results_;
    MapCamera camera_;
    bool showGrid_ = true;
    MapPaint paint_; // kept between paints for its storage
};
