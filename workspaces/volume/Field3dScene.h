// The OpenGL scene of the 3D field workspace: the box of the last computed
// value grid with its faces coloured by value, and its level surfaces, all
// of them or one level. The left button turns the box, the wheel zooms.
#pragma once

#include <memory>
#include <vector>

#include "interfaces/OutcomeRecords.h"
#include "ui/Buttons.h"
#include "ui/GlScene.h"
#include "workspaces/scene/SurfaceArrays.h"
#include "workspaces/volume/LevelSurface.h"
#include "workspaces/volume/VolumeModel.h"

// The results of the last successful calculation. The grid they were
// computed on travels with them: the scene and every retrace read that grid,
// never the page's current values.
class Field3dResults {
public:
    Field3dResults() = default;
    ~Field3dResults() { Clear(); }
    Field3dResults(const Field3dResults&) = delete;
    Field3dResults& operator=(const Field3dResults&) = delete;

    // Takes everything of `other` (which is left empty), freeing the old grids and surfaces.
    void TakeFrom(Field3dResults& other) noexcept;
    void Clear() noexcept;
    // Frees the old surfaces; the new ones change hands, with their drawing
    // arrays when there is one per surface (taken as well).
    void TakeSurfaces(KVS::Array<KVS::Array<SurfaceTriangle>>& surfaces) noexcept;
    void TakeSurfaces(KVS::Array<KVS::Array<SurfaceTriangle>>& surfaces, std::vector<SurfaceArrays>& arrays) noexcept;
    // The drawing arrays of the volume and of every surface, made away from
    // the message loop once the grid and the surfaces are there; `aborted`
    // is asked before each piece: false (and none kept) when it said yes.
    template <class Aborted>
    bool PrepareDrawing(Aborted&& aborted);

    bool HasGrid() const noexcept { return values.tables && values.d0 > 0 && values.d1 > 0 && values.d2 > 0; }
    // Views of the grids in the tracer's form.
    Array3D<float> ValueView() const noexcept;
    Array3D<Float3> GradientView() const noexcept;

    CubeParams grid;
    RowTable3D<float> values;
    RowTable3D<TripleT<float>> gradients;
    KVS::Array<KVS::Array<SurfaceTriangle>> surfaces{};
    // What PrepareDrawing made: the faces of the volume (empty until then)
    // and one set per surface (or none). The scene makes what is missing at
    // its first paint.
    SurfaceArrays volumeArrays;
    std::vector<SurfaceArrays> surfaceArrays;
    // Changes whenever the surfaces are replaced or freed, so that what the
    // scene made of them can tell they went.
    uint64_t serial = 0;
};

enum class Field3dMode { Volume, Surfaces, Level };

// What the scene draws and in which colours.
struct Field3dDisplay {
    bool oneSided = false;
    COLORREF colourMin = 0x002080;
    COLORREF colourMax = 0x00C0FF;
    COLORREF backColour = 0x808080;
    Field3dMode mode = Field3dMode::Volume;
    int32_t level = 1; // 1-based, for Field3dMode::Level
    bool showGrid = false;
    std::vector<LevelEntry> levels;
};

// t(v) of the volume colouring: (v - vmin) / (vmax - vmin) within [0, 1], 0 for NaN.
float VolumeColourFraction(float v, float vmin, float vmax) noexcept;

// The six faces of a value grid tables[k][j][i] (k < d0 along z, j < d1
// along y, i < d2 along x) at the nodes x0 + i·step, ..., each quad ordered
// so that its right-hand normal points out of the box and split into two
// flat triangles; an axis of more than kMaxDrawnCellsPerSide cells is drawn
// through every s-th node. Corner (i, j, k) has the origin (k·d1 + j, i),
// where VolumeValue reads its value. Empty for a grid without cells or one
// whose d0·d1 does not fit an origin.
SurfaceArrays VolumeArrays(const RowTable3D<float>& grid, float x0, float y0, float z0, float step);
float VolumeValue(const RowTable3D<float>& grid, int32_t row, int32_t col) noexcept;
// The triangles of one level surface.
SurfaceArrays LevelSurfaceArrays(const KVS::Array<SurfaceTriangle>& surface);

// The view of the 3D field: an OpenGL window showing the box of a grid from
// a direction the left button turns and at a zoom the wheel changes, with
// its frame and, when "Координатный куб" is checked, its grid lines. The
// scene draws the field into it.
class Field3dView : public KVW::GlScene, private KVW::MouseHandler, private KVW::WheelHandler {
public:
    // cube: the page's current block; showGrid: the flag the check box sets.
    Field3dView(const CubeParams& cube, bool& showGrid);
    ~Field3dView() override;

    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    // InvalidateRect without erase when the window is visible.
    void Repaint();
    void OnGridClicked(KVW::CheckBox* box);

    KVW::CheckBox& GridCheckBox() noexcept { return gridBox_; }
    float Tilt() const noexcept { return tilt_; }
    float Turn() const noexcept { return turn_; }
    float Zoom() const noexcept { return zoom_; }
    void SetView(float tilt, float turn) noexcept
    {
        tilt_ = tilt;
        turn_ = turn;
    }

protected:
    // The projection, the light and the frame of `cube` (with its grid lines
    // when they are shown), from the view's direction and zoom.
    void DrawFrame(int width, int height, const CubeParams& cube);

    const CubeParams& cube_;

private:
    void OnMouse(KVW::Window* window, int x, int y, DWORD keys) override;
    void OnWheel(KVW::Window* window, int x, int y, int delta, UINT keys) override;

    bool& showGrid_;
    float tilt_ = 0.0f;
    float turn_ = 0.0f;
    float zoom_ = 1.0f;
    int lastX_ = 0;
    int lastY_ = 0;
    KVW::CheckBox gridBox_;
};

// The scene: the view with the faces of the box coloured by value, or the
// level surfaces, all of them or one level.
class Field3dScene : public Field3dView {
public:
    Field3dScene(const CubeParams& cube, const Field3dResults& results, Field3dDisplay& display);
    ~Field3dScene() override;

    void Render(int width, int height) override;
    // The grid the scene draws: that of the results when there are any (the
    // volume is coloured over the page's current value range).
    const CubeParams& ShownCube() const noexcept;

    // How many drawing arrays (the volume's, a level surface's) the scene
    // had to make itself since the results last changed: none when they
    // came prepared.
    int32_t ArrayBuilds() const noexcept { return arrayBuilds_; }

private:
    // What the scene keeps of the results goes when they changed.
    void Follow();
    // The arrays of surface s (which exists): the prepared ones, else made
    // at its first paint.
    const SurfaceArrays& SurfaceArraysOf(int32_t s);
    const SurfaceArrays& Volume();
    // The colours of the volume's vertices over the range and colours now shown.
    const std::vector<float>& VolumeColours(const SurfaceArrays& volume, const CubeParams& cube);

    const Field3dResults& results_;
    Field3dDisplay& display_;
    uint64_t arraysOf_ = 0;
    std::vector<std::unique_ptr<SurfaceArrays>> arrays_;
    std::unique_ptr<SurfaceArrays> volume_;
    struct Colours {
        bool made = false;
        float vmin = 0, vmax = 0;
        COLORREF lo = 0, hi = 0;
        std::vector<float> rgb;
    } colours_;
    int32_t arrayBuilds_ = 0;
};

// ---------------------------------------------------------------------------

template <class Aborted>
bool Field3dResults::PrepareDrawing(Aborted&& aborted)
{
    volumeArrays = SurfaceArrays{};
    surfaceArrays.clear();
    if (aborted())
        return false;
    const float step = 1.0f / static_cast<float>(grid.multiplier > 0 ? grid.multiplier : 1);
    SurfaceArrays volume = HasGrid() ? VolumeArrays(values, grid.x0, grid.y0, grid.z0, step) : SurfaceArrays{};
    std::vector<SurfaceArrays> made;
    made.reserve(static_cast<size_t>(surfaces.count > 0 ? surfaces.count : 0));
    for (int32_t s = 0; s < surfaces.count; ++s) {
        if (aborted())
            return false;
        made.push_back(LevelSurfaceArrays(surfaces.items[s]));
    }
    volumeArrays = std::move(volume);
    surfaceArrays = std::move(made);
    return true;
}
