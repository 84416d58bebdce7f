/*
 * Draws the calculated package in the 3D view and ties the check boxes beside it to what is shown.
 * The scene only refers to the results and the decoration, which the page shares with its options.
 * It uses the drawing arrays prepared with the results, or builds them on first use and caches
 * them, as it does the bands of the fill levels. Follow compares the results' serial before each
 * use of the caches and empties them when the lists have been replaced.
 */
#include "workspaces/package/PackageScene.h"

#include <GL/gl.h>

#include <algorithm>

#include "workspaces/display/ReliefDisplay.h"
#include "workspaces/scene/CoordinateCube.h"
#include "workspaces/scene/SceneField.h"
#include "workspaces/scene/SurfaceDrawing.h"
#include "workspaces/shell/WorkspaceShell.h"

namespace Package {

namespace {

constexpr float kChannel = 1.0f / 255.0f;
constexpr Rgba kGrey = {0.3f, 0.3f, 0.3f, 1.0f};
constexpr Rgba kDarkRed = {0.54f, 0.0f, 0.0f, 1.0f};

void ColourOf(COLORREF c, Rgba& out) noexcept
{
    // A COLORREF keeps red in its lowest byte: 0x00336699 becomes 0.6, 0.4, 0.2. Alpha is set to
    // 1, which makes DrawSides draw the side.
    out[0] = static_cast<float>(c & 0xFF) * kChannel;
    out[1] = static_cast<float>((c >> 8) & 0xFF) * kChannel;
    out[2] = static_cast<float>((c >> 16) & 0xFF) * kChannel;
    out[3] = 1.0f;
}

// The sides whose alpha is 1.
void DrawSides(const SurfaceArrays& a, const std::vector<uint32_t>& frontFaces, const std::vector<uint32_t>& backFaces,
               const Rgba& front, const Rgba& back)
{
    // A shared empty list stands in for a side that is not drawn, so both branches of the choice
    // below are lvalues and no face list is copied. The test for 1 is exact: an alpha of 0.5 hides
    // the side instead of blending it.
    static const std::vector<uint32_t> none;
    const float f[3] = {front[0], front[1], front[2]}, b[3] = {back[0], back[1], back[2]};
    DrawSurfaceFaces(a, front[3] == 1.0f ? frontFaces : none, back[3] == 1.0f ? backFaces : none, f, b);
}

} // namespace

void DrawTwoSidedQuad(const float (&p0)[3], const float (&p1)[3], const float (&p2)[3], const float (&p3)[3],
                      const Rgba& front, const Rgba& back)
{
    // The quad takes the same split as the faces of the volumes. It belongs to no cell, so its
    // origins are all zero.
    SurfaceArrays a;
    const float p[4][3] = {{p0[0], p0[1], p0[2]}, {p1[0], p1[1], p1[2]}, {p2[0], p2[1], p2[2]}, {p3[0], p3[1], p3[2]}};
    const int32_t origin[4] = {0, 0, 0, 0};
    AppendSplitQuad(a, p, origin, origin);
    DrawSides(a, a.front, a.back, front, back);
}

void DrawInterlayerVolume(const InterlayerArrays& v, const Rgba& front, const Rgba& back)
{
    // Only the caps take the caller's colours; the walls have fixed ones, so a rift stands out
    // whatever the user picks.
    DrawSides(v.caps, v.caps.front, v.caps.back, front, back);
    DrawSides(v.walls, v.walls.front, v.walls.back, kGrey, kGrey);
    DrawSides(v.riftWalls, v.riftWalls.front, v.riftWalls.back, kDarkRed, kGrey);
}

void DrawInterlayerVolume(const CellGrid& grid, const Rgba& front, const Rgba& back)
{
    // Builds the arrays anew on each call; the scene itself draws from its cached ones.
    DrawInterlayerVolume(InterlayerVolumeArrays(grid), front, back);
}

// ---------------------------------------------------------------------------
// PackageScene

PackageScene::PackageScene(const CellsInfo& cells, FieldDecoration& decoration, const PackageResults& results)
    : FieldScene(&cells, -60, -60, 2, 2, 2, 2), cells_(cells), decoration_(decoration), results_(results)
{
}

PackageScene::~PackageScene()
{
    // The scene owns the tool. It is unlinked first so that the scene does not keep a pointer to a
    // deleted child.
    if (tool_) {
        Unlink(tool_);
        delete tool_;
    }
}

void PackageScene::Repaint() { InvalidateIfVisible(); }

void PackageScene::Follow()
{
    const size_t m = static_cast<size_t>(results_.meshes.count), g = static_cast<size_t>(results_.grids.count);
    // The sizes are compared as well because the lists are public and the accessors below index
    // the caches by them.
    if (arraysOf_ == results_.Serial() && meshes_.size() == m && grids_.size() == g)
        return;
    // Clearing before resizing matters: a resize alone would keep the old arrays in the slots that
    // survive. The new slots are empty and are filled when first asked for.
    meshes_.clear();
    meshes_.resize(m);
    grids_.clear();
    grids_.resize(g);
    bands_.clear();
    bands_.resize(m);
    arraysOf_ = results_.Serial();
    arrayBuilds_ = 0;
}

const SurfaceArrays& PackageScene::MeshArraysOf(int32_t k)
{
    Follow();
    // Arrays made by PrepareDrawing are used in place when there is one for each mesh; otherwise
    // this mesh's are built once and kept. The index must be within the current list.
    if (results_.meshArrays.size() == meshes_.size())
        return results_.meshArrays[static_cast<size_t>(k)];
    std::unique_ptr<SurfaceArrays>& a = meshes_[static_cast<size_t>(k)];
    if (!a) {
        a = std::make_unique<SurfaceArrays>(MeshArrays(results_.meshes.items[k]));
        ++arrayBuilds_;
    }
    return *a;
}

const InterlayerArrays& PackageScene::GridArraysOf(int32_t k)
{
    Follow();
    // The same choice as for the meshes, made separately: one kind may come prepared while the
    // other is built here.
    if (results_.gridArrays.size() == grids_.size())
        return results_.gridArrays[static_cast<size_t>(k)];
    std::unique_ptr<InterlayerArrays>& a = grids_[static_cast<size_t>(k)];
    if (!a) {
        a = std::make_unique<InterlayerArrays>(InterlayerVolumeArrays(results_.grids.items[k]));
        ++arrayBuilds_;
    }
    return *a;
}

const SurfaceBand& PackageScene::Band(int32_t k, float from, float to)
{
    // This call comes first because it runs Follow, which gives bands_ its slot for mesh k.
    const SurfaceArrays& a = MeshArraysOf(k);
    std::vector<SurfaceBand>& bands = bands_[static_cast<size_t>(k)];
    for (const SurfaceBand& b : bands)
        if (b.from == from && b.to == to)
            return b;
    // Levels that are no longer in the document do not pile up.
    if (bands.size() > static_cast<size_t>(std::max(decoration_.fillLevels.count, 0)) + 1)
        bands.clear();
    // The returned reference lasts only until the next call for the same mesh, which may grow or
    // clear the list. With 3 fill levels the list is cleared when a new band is wanted and 5 are
    // already stored.
    bands.push_back(SurfaceBandOf(a, from, to));
    return bands.back();
}

void PackageScene::Render(int width, int height)
{
    // While a tool is active it takes over the whole picture.
    if (tool_) {
        tool_->Render(width, height);
        return;
    }
    // The box is that of the grid the results were computed on; the grid of the pages is used only
    // while there are no results.
    const SceneField f = SceneFieldOf(results_.Empty() ? cells_ : results_.cells);
    SceneViewFrame frame{};
    Draw(&frame, width, height, Camera().tilt, Camera().azimuth, f.box, f.cells, f.step);
}

void PackageScene::Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
                        uint64_t cells, float step)
{
    DrawCoordinateCube(Camera(), frame, width, height, tilt, azimuth, box, cells, step);
    Rgba front, back;
    ColourOf(decoration_.frontFieldColor, front);
    ColourOf(decoration_.backFieldColor, back);
    const int32_t meshes = results_.meshes.count, grids = results_.grids.count;
    if (showSurface) {
        // When there are grids, the surfaces appear as the caps of the volumes and the meshes are
        // not drawn. The fill levels below use the meshes in either case.
        if (grids > 0) {
            for (int32_t g = 0; g < grids; ++g)
                DrawInterlayerVolume(GridArraysOf(g), front, back);
        } else {
            for (int32_t m = 0; m < meshes; ++m) {
                const SurfaceArrays& a = MeshArraysOf(m);
                DrawSides(a, a.front, a.back, front, back);
            }
        }
    }
    if (showLevels && meshes > 0) {
        const float b[3] = {back[0], back[1], back[2]};
        DrawFillLevels(decoration_.fillLevels.items, decoration_.fillLevels.count, b,
                       [&](float from, float to, std::vector<BandFaces>& out) {
                           // Each mesh keeps its own band list, so fetching the band of one mesh
                           // leaves the pointers already gathered from the others intact.
                           for (int32_t m = 0; m < meshes; ++m) {
                               const SurfaceArrays& a = MeshArraysOf(m);
                               const SurfaceBand& band = Band(m, from, to);
                               out.push_back({&a, &band.front, &band.back});
                           }
                       });
    }
}

// ---------------------------------------------------------------------------
// PackageViewOptions

PackageViewOptions::PackageViewOptions(PackageScene& scene, const CellsInfo& cells, FieldDecoration& decoration)
    : GroupBox(u"Модель", 2, 2, 2, 2, 3, {&wireframe_, &surface_, &levels_, &design_, &export_}), scene_(scene),
      cells_(cells), decoration_(decoration),
      wireframe_(scene.showWireframe, u"Каркас", KVW::Sized(80, 12, 2), WS_DISABLED),
      surface_(scene.showSurface, u"Поверхность", KVW::Sized(80, 24, 2)),
      levels_(scene.showLevels, u"Уровни поверхности", KVW::Sized(80, 24, 2)),
      design_(u"Оформление", KVW::Sized(80, 12, 2)), export_(u"Экспорт", KVW::Sized(80, 24, 2), false, true)
{
    // Each handler changes the box and the scene's flag together, since the scene draws from its
    // flags and not from the boxes.
    wireframe_.SetChangeHandler(KVS::Closure::CreateMember(this, &PackageViewOptions::OnWireframe));
    surface_.SetChangeHandler(KVS::Closure::CreateMember(this, &PackageViewOptions::OnSurface));
    levels_.SetChangeHandler(KVS::Closure::CreateMember(this, &PackageViewOptions::OnLevels));
    design_.SetClickHandler(KVS::Closure::CreateMember(this, &PackageViewOptions::OnDesign));
}

void PackageViewOptions::OnWireframe(KVW::CheckBox* box)
{
    ShowCheck(wireframe_, !wireframe_.State());
    // The flag is read back from the box, so the two agree after the flip.
    scene_.showWireframe = wireframe_.State();
    scene_.Repaint();
}

void PackageViewOptions::OnSurface(KVW::CheckBox*)
{
    // Surface and levels behave as a pair of radio buttons: a click on the one that is on changes
    // nothing, and switching one on switches the other off.
    if (scene_.showSurface)
        return;
    ShowCheck(surface_, true);
    scene_.showSurface = true;
    if (scene_.showLevels) {
        ShowCheck(levels_, false);
        scene_.showLevels = false;
    }
    scene_.Repaint();
}

void PackageViewOptions::OnLevels(KVW::CheckBox*)
{
    if (scene_.showLevels)
        return;
    // The mirror of OnSurface: the surface goes off before the levels come on, and a single
    // repaint shows both changes.
    if (scene_.showSurface) {
        ShowCheck(surface_, false);
        scene_.showSurface = false;
    }
    ShowCheck(levels_, true);
    scene_.showLevels = true;
    scene_.Repaint();
}

void PackageViewOptions::OnDesign(KVW::Dialog* owner)
{
    const float range[2] = {cells_.minValue, cells_.maxValue};
    // The dialog works on the decoration the scene draws from, so a repaint is all that is needed
    // when it reports a change. Bands of changed levels are cut anew because their limits no
    // longer match the cached ones.
    if (ReliefDisplayDialog::Open(owner, u"Параметры отображения поверхности",
                                  ReliefDisplayDialog::Arrangement::kPageRow, range, decoration_))
        scene_.Repaint();
}

// ---------------------------------------------------------------------------
// PackageScenePage

PackageScenePage::PackageScenePage(const CellsInfo& cells, FieldDecoration& decoration)
    : TableLayout(2, 2, 2, 2, 9, {&sceneGroup_, &options_, &filler_, KVW::RowBreak(), &scene_}),
      scene_(cells, decoration, results_), sceneGroup_(u"Сцена", 2, 2, 2, 2, 3, {&scene_.CubeCheckBox()}),
      options_(scene_, cells, decoration)
{
}

// Nothing is freed by hand: the results release their meshes and grids, and the scene its tool, in
// their own destructors.
PackageScenePage::~PackageScenePage() = default;

} // namespace Package
