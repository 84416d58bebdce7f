/*
 * Works out how a field's box is fitted into the view and which lines frame it, without OpenGL
 * calls or state of its own. ComputeViewFrame derives the scales and the normal from camera and
 * box, and takes its x and y shifts from ViewShift. CoordinateCubeLines uses the same whole-cell
 * extent, minimum corner plus cells times step, so walls and centring agree; a change to that rule
 * has to be made in all three functions.
 */
#include "workspaces/scene/SceneCamera.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/Exceptions.h"

namespace {

constexpr float kRadiansPerDegree = 0.017453294f;

// t-th of n + 1 evenly spaced values from a to b, in the float arithmetic the
// walls have always been drawn with.
float Between(float a, float b, int32_t i, int32_t n) noexcept
{
    // A side without cells gets its one line at the minimum, and no division by zero. Otherwise i
    // = 1 of n = 4 between 10 and 20 gives f = 0.25 and the value 12.5.
    if (n <= 0)
        return a;
    const float f = static_cast<float>(i) * (1.0f / static_cast<float>(n));
    return (1.0f - f) * a + f * b;
}

} // namespace

Matrix3& Matrix3::Multiply(const Matrix3& a, Matrix3& dst, const Matrix3& b) noexcept
{
    // The product is built aside because ComputeViewFrame passes one matrix as both operand and
    // destination; writing straight into dst would overwrite elements still to be read.
    float r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = a.m[i * 3 + 0] * b.m[0 * 3 + j] + a.m[i * 3 + 1] * b.m[1 * 3 + j] +
                           a.m[i * 3 + 2] * b.m[2 * 3 + j];
    std::copy(r, r + 9, dst.m);
    return dst;
}

void ViewShift(const SceneCamera& camera, const SceneBox& box, uint64_t cells, float step, float shift[3]) noexcept
{
    const float xEnd = box.minX + static_cast<float>(SceneCellsX(cells)) * step;
    const float yEnd = box.minY + static_cast<float>(SceneCellsY(cells)) * step;
    // From minX 0, 10 cells of step 2 end at 20 and have their middle at 10, so a pan of 3 gives a
    // shift of -7.
    shift[0] = camera.pan[0] - (box.minX + xEnd) / 2.0f;
    shift[1] = camera.pan[1] - (box.minY + yEnd) / 2.0f;
    shift[2] = camera.pan[2] - (box.minValue + box.maxValue) / 2.0f;
}

float ViewAspect(int width, int height) noexcept
{
    return static_cast<float>(std::max(width, 1)) / static_cast<float>(std::max(height, 1));
}

SceneViewFrame ComputeViewFrame(const SceneCamera& camera, int width, int height, float tilt, float azimuth,
                                const SceneBox& box, uint64_t cells, float step) noexcept
{
    SceneViewFrame frame{};
    const float aspect = ViewAspect(width, height);
    const float w = static_cast<float>(SceneCellsX(cells)) * step;
    const float h = static_cast<float>(SceneCellsY(cells)) * step;
    // The larger demand decides, so both sides fit: a 300 × 100 box in a 400 × 200 view has aspect
    // 2 and gives max(150, 100) = 150 at zoom 1.
    frame.scaleXY = std::max(w / aspect, h) * camera.zoom;
    frame.scaleZ = (box.maxValue - box.minValue) * camera.verticalScale;

    const float alpha = tilt * -kRadiansPerDegree;
    const float beta = azimuth * kRadiansPerDegree;
    const float sa = std::sin(alpha), ca = std::cos(alpha);
    const float sb = std::sin(beta), cb = std::cos(beta);
    const Matrix3 rx{{1, 0, 0, 0, ca, -sa, 0, sa, ca}};
    const Matrix3 rz{{cb, -sb, 0, sb, cb, 0, 0, 0, 1}};
    const Matrix3 s{{1.0f / frame.scaleXY, 0, 0, 0, 1.0f / frame.scaleXY, 0, 0, 0, 1.0f / frame.scaleZ}};
    Matrix3 m;
    Matrix3::Multiply(rx, m, rz);
    Matrix3::Multiply(m, m, s);
    // The third row of rotation times scale is the model-space normal of the screen plane; the
    // scales change its length, hence the division. At tilt 0 it is (0, 0, 1) whatever the
    // azimuth.
    const float length = std::sqrt(m.m[6] * m.m[6] + m.m[7] * m.m[7] + m.m[8] * m.m[8]);
    for (int k = 0; k < 3; ++k)
        frame.normal[k] = m.m[6 + k] / length;

    float shift[3];
    ViewShift(camera, box, cells, step, shift);
    frame.shiftX = shift[0];
    frame.shiftY = shift[1];
    return frame;
}

std::vector<CubeLine> CoordinateCubeLines(const SceneCamera& camera, const SceneBox& box, uint64_t cells, float step)
{
    const int32_t nx = SceneCellsX(cells);
    const int32_t ny = SceneCellsY(cells);
    const float xEnd = box.minX + static_cast<float>(nx) * step;
    const float yEnd = box.minY + static_cast<float>(ny) * step;
    const float z0 = box.minValue, z1 = box.maxValue;
    // Grid lines number one more than the cells, and each wall has five levels: a shown cube of 10
    // × 5 cells gives 44 lines, to which the marker adds 3.
    std::vector<CubeLine> lines;
    try {
        auto add = [&](const float (&c)[3], float x0, float y0, float zA, float x1, float y1, float zB) {
            lines.push_back(CubeLine{{c[0], c[1], c[2]}, {x0, y0, zA}, {x1, y1, zB}});
        };
        if (camera.showCube) {
            const float floor[3] = {0.5f, 0.5f, 0.5f};
            for (int32_t i = 0; i <= nx; ++i) {
                const float x = Between(box.minX, xEnd, i, nx);
                add(floor, x, box.minY, z0, x, yEnd, z0);
            }
            for (int32_t j = 0; j <= ny; ++j) {
                const float y = Between(box.minY, yEnd, j, ny);
                add(floor, box.minX, y, z0, xEnd, y, z0);
            }
            const float wallX[3] = {0.3f, 0.3f, 0.5f};
            for (int32_t j = 0; j <= ny; ++j) {
                const float y = Between(box.minY, yEnd, j, ny);
                add(wallX, xEnd, y, z0, xEnd, y, z1);
            }
            for (int k = 0; k <= 4; ++k) {
                // The levels lie at quarters of the value range: 0, 25, 50, 75 and 100 for a range
                // from 0 to 100.
                const float z = (1.0f - 0.25f * static_cast<float>(k)) * z0 + 0.25f * static_cast<float>(k) * z1;
                add(wallX, xEnd, box.minY, z, xEnd, yEnd, z);
            }
            const float wallY[3] = {0.3f, 0.5f, 0.3f};
            for (int32_t i = 0; i <= nx; ++i) {
                const float x = Between(box.minX, xEnd, i, nx);
                add(wallY, x, yEnd, z0, x, yEnd, z1);
            }
            for (int k = 0; k <= 4; ++k) {
                const float z = (1.0f - 0.25f * static_cast<float>(k)) * z0 + 0.25f * static_cast<float>(k) * z1;
                add(wallY, box.minX, yEnd, z, xEnd, yEnd, z);
            }
        }
        // The marker is drawn less the pan, so it stays where the corner
        // lies unpanned and shows how far the model has moved.
        const float yellow[3] = {1.0f, 1.0f, 0.0f};
        const float px = camera.pan[0], py = camera.pan[1], pz = camera.pan[2];
        const float cx = xEnd - px, cy = yEnd - py, cz = z0 - pz;
        add(yellow, xEnd - px, box.minY - py, z0 - pz, cx, cy, cz);
        add(yellow, box.minX - px, yEnd - py, z0 - pz, cx, cy, cz);
        add(yellow, cx, cy, cz, xEnd - px, yEnd - py, z1 - pz);
    } catch (const std::bad_alloc&) {
        throw KVS::EOutOfMemory();
    }
    return lines;
}
