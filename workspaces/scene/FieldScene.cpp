/*
 * Connects mouse input to the camera and the camera to the drawing. Handlers only change camera
 * values and invalidate the window; the next Render reads the grid afresh and passes tilt and
 * azimuth on to the virtual Draw. Rotation and zoom take effect as absolute values, while a pan
 * gathers in pixels until a draw consumes it.
 */
#include "workspaces/scene/FieldScene.h"

#include <GL/gl.h>

#include "base/Exceptions.h"
#include "workspaces/scene/CoordinateCube.h"
#include "workspaces/scene/SceneField.h"

namespace {

constexpr float kDegreesPerPixel = 0.125f;

} // namespace

FieldScene::FieldScene(const CellsInfo* data, int16_t width, int16_t height, int16_t left, int16_t right,
                       int16_t top, int16_t bottom)
    : GlScene(width, height, left, right, top, bottom), data_(data),
      cube_(true, u"Координатный куб", KVW::CheckBoxPreset::Toggle60x24)
{
    cube_.SetChangeHandler(KVS::Closure::CreateMember(this, &FieldScene::OnCubeChange));
}

FieldScene::~FieldScene() = default;

LRESULT FieldScene::Handle(KVW::Window* window, KVW::Message* m)
{
    switch (m->msg) {
    case WM_MOUSEMOVE:
        return MouseHandler::Dispatch(this, this, m);
    case WM_MOUSEWHEEL:
        return WheelHandler::Dispatch(this, this, m);
    default:
        return GlScene::Handle(window, m);
    }
}

void FieldScene::Render(int width, int height)
{
    if (!data_)
        KVS::ThrowInternalError();
    SceneField f{};
    if (!TrySceneFieldOf(*data_, f)) {
        // A box the grid cannot be laid over shows an empty scene rather
        // than failing every paint of the window.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return;
    }
    SceneViewFrame frame{};
    Draw(&frame, width, height, camera_.tilt, camera_.azimuth, f.box, f.cells, f.step);
}

void FieldScene::Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
                      uint64_t cells, float step)
{
    DrawCoordinateCube(camera_, frame, width, height, tilt, azimuth, box, cells, step);
}

void FieldScene::ToggleCube()
{
    // The box holds the state: it is flipped first, then its mark and the camera's flag are copied
    // from it.
    cube_.SetState(!cube_.State());
    cube_.SetCheck(cube_.State());
    camera_.showCube = cube_.State();
    InvalidateIfVisible();
}

void FieldScene::OnMouse(KVW::Window* window, int x, int y, DWORD keys)
{
    // Windows sends wheel messages to the window with the focus, so the scene takes it as soon as
    // the mouse moves over it.
    HWND self = GetHandle();
    if (GetFocus() != self)
        SetFocus(self);
    RECT client{};
    GetClientRect(self, &client);
    // Leaving here keeps the last position, so the next move inside is measured from the last
    // point inside.
    if (x < 0 || y < 0 || x >= client.right || y >= client.bottom)
        return;
    // The keys must match exactly: the left button together with Shift or Ctrl does nothing. A
    // drag of 80 pixels turns the view by 80 * 0.125 = 10 degrees.
    if (keys == MK_LBUTTON) {
        camera_.azimuth += static_cast<float>(x - camera_.lastMouseX) * kDegreesPerPixel;
        camera_.tilt += static_cast<float>(camera_.lastMouseY - y) * kDegreesPerPixel;
        InvalidateIfVisible();
    } else if (keys == MK_SHIFT) {
        // Added up, because several moves may arrive before one paint. The y difference is
        // reversed since window y grows downwards and OpenGL's upwards.
        camera_.pendingPanX += x - camera_.lastMouseX;
        camera_.pendingPanY += camera_.lastMouseY - y;
        InvalidateIfVisible();
    }
    // Updated on moves without keys too, so a drag starts where the button went down and the view
    // does not jump.
    camera_.lastMouseX = x;
    camera_.lastMouseY = y;
}

void FieldScene::OnWheel(KVW::Window* window, int x, int y, int delta, UINT keys)
{
    // Only the sign of delta counts. The factors are reciprocal, so one notch up and one down
    // cancel, apart from rounding.
    const double factor = delta > 0 ? 1.2 : 1.0 / 1.2;
    float& value = (keys & MK_SHIFT) ? camera_.verticalScale : camera_.zoom;
    value = static_cast<float>(static_cast<double>(value) * factor);
    InvalidateIfVisible();
}
