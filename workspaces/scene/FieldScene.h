// The OpenGL scene of a field: the window framework's scene with the camera
// that the mouse moves and the "Координатный куб" check box that shows or
// hides the coordinate cube. Every paint reads the field's box; derived
// scenes replace the drawing, the default drawing is the coordinate cube of
// that box.
#pragma once

#include "ui/Buttons.h"
#include "ui/GlScene.h"
#include "workspaces/scene/SceneCamera.h"

struct CellsInfo;

class FieldScene : public KVW::GlScene, private KVW::MouseHandler, private KVW::WheelHandler {
public:
    // data: the field shown (not owned; read on every paint). Sizes and
    // margins as for KVW::GlScene.
    FieldScene(const CellsInfo* data, int16_t width, int16_t height, int16_t left, int16_t right, int16_t top,
               int16_t bottom);
    ~FieldScene() override;

    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;

    // The grid step of the field's box, then Draw.
    void Render(int width, int height) override;
    // Whatever draws consumes the camera's pending pan and honours zoom,
    // vertical scale and show cube; the default draws the coordinate cube.
    virtual void Draw(SceneViewFrame* frame, int width, int height, float tilt, float azimuth, const SceneBox& box,
                      uint64_t cells, float step);

    // The handler of the check box: flips its state, shows it and repaints.
    void ToggleCube();

    KVW::CheckBox& CubeCheckBox() noexcept { return cube_; }
    SceneCamera& Camera() noexcept { return camera_; }
    const SceneCamera& Camera() const noexcept { return camera_; }
    const CellsInfo* Data() const noexcept { return data_; }

private:
    void OnMouse(KVW::Window* window, int x, int y, DWORD keys) override;
    void OnWheel(KVW::Window* window, int x, int y, int delta, UINT keys) override;
    void OnCubeChange(KVW::CheckBox* box) { ToggleCube(); }

    const CellsInfo* data_;
    SceneCamera camera_;
    // Declared after the base: destroyed before the context is torn down.
    KVW::CheckBox cube_;
};
