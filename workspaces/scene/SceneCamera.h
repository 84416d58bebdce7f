// The camera of the OpenGL field scenes and the maths of their view: the
// scales that fit the field's box into the view, the model-space normal that
// faces the viewer, and the lines of the coordinate cube.
#pragma once

#include <cstdint>
#include <vector>

// What the mouse has done to a scene's view; lives as long as the scene.
struct SceneCamera {
    int32_t pendingPanX = 0; // pixels gathered since the last draw
    int32_t pendingPanY = 0;
    float azimuth = 0.0f; // degrees about the vertical axis
    float tilt = 0.0f;    // degrees about the screen's horizontal axis
    float pan[3] = {0.0f, 0.0f, 0.0f}; // accumulated shift of the model, model units
    float zoom = 1.0f;          // divisor of the horizontal scale
    float verticalScale = 1.0f; // divisor of the vertical scale
    bool showCube = true;
    int32_t lastMouseX = 0;
    int32_t lastMouseY = 0;
};

// What a draw passes on to the rest of the drawing.
struct SceneViewFrame {
    float normal[3]; // model-space unit normal whose image faces the viewer
    float scaleXY;
    float scaleZ;
    float shiftX;
    float shiftY;
};

// minX, minY, minValue, maxX, maxY, maxValue.
struct SceneBox {
    float minX, minY, minValue, maxX, maxY, maxValue;
};

// 3 × 3, row-major.
struct Matrix3 {
    float m[9];

    // dst = a × b; returns dst. dst may be a or b.
    static Matrix3& Multiply(const Matrix3& a, Matrix3& dst, const Matrix3& b) noexcept;
};

// The cell counts packed as the views pass them: x high, y low.
inline uint64_t PackSceneCells(int32_t cellsX, int32_t cellsY) noexcept
{
    return uint64_t(uint32_t(cellsY)) | (uint64_t(uint32_t(cellsX)) << 32);
}
inline int32_t SceneCellsX(uint64_t cells) noexcept { return int32_t(uint32_t(cells >> 32)); }
inline int32_t SceneCellsY(uint64_t cells) noexcept { return int32_t(uint32_t(cells)); }

// The view of a draw of width × height pixels before the pending pan is
// consumed: scales, normal, and the shifts for the camera's present pan.
// Width over height of the client, each taken as at least one pixel: a
// window shrunk to nothing along one side gives a finite aspect.
float ViewAspect(int width, int height) noexcept;

SceneViewFrame ComputeViewFrame(const SceneCamera& camera, int width, int height, float tilt, float azimuth,
                                const SceneBox& box, uint64_t cells, float step) noexcept;

// The model translation (x, y, value) of the view: the pan less the middle
// of the box, which spans whole cells from its minimum corner.
void ViewShift(const SceneCamera& camera, const SceneBox& box, uint64_t cells, float step, float shift[3]) noexcept;

// One coloured line of the coordinate cube.
struct CubeLine {
    float color[3];
    float from[3];
    float to[3];
};

// The walls of the box (only when the camera shows the cube) and then the
// three segments of the corner marker, in drawing order. The box spans whole
// cells: to minX + cellsX·step and minY + cellsY·step.
std::vector<CubeLine> CoordinateCubeLines(const SceneCamera& camera, const SceneBox& box, uint64_t cells, float step);
