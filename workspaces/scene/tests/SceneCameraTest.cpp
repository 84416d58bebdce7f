/*
 * Checks the arithmetic behind the scene's camera against values worked out by hand, with no
 * window or drawing context. Matrix products come first, then the view frame that ComputeViewFrame
 * builds from camera, client size, angles, box, packed cell counts and step. The coordinate cube's
 * line list is checked by colour, count and position, so its order matters here. The last tests
 * take the step from a rectangle and from a field record, which is the step the frame and the cube
 * measure their extents with.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <cmath>

#include "workspaces/core/Field2DModel.h"
#include "workspaces/scene/SceneCamera.h"
#include "workspaces/scene/SceneField.h"
#include "workspaces/scene/ViewGrid.h"

namespace {

TEST(Matrix3, MultipliesRowsByColumnsAlsoInPlace)
{
    // Entries are stored row by row: the first of a × b is 1·9 + 2·6 + 3·3 = 30.
    const Matrix3 a{{1, 2, 3, 4, 5, 6, 7, 8, 9}};
    const Matrix3 b{{9, 8, 7, 6, 5, 4, 3, 2, 1}};
    Matrix3 dst{};
    Matrix3& r = Matrix3::Multiply(a, dst, b);
    EXPECT_EQ(&r, &dst);
    const float ab[9] = {30, 24, 18, 84, 69, 54, 138, 114, 90};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(dst.m[k], ab[k]) << k;
    // The product is not commutative: b × a is another matrix.
    Matrix3 ba = b;
    // The destination is also the left operand, so the product must not read entries it has
    // already overwritten. The first entry is 9·1 + 8·4 + 7·7 = 90.
    Matrix3::Multiply(ba, ba, a);
    const float expected[9] = {90, 114, 138, 54, 69, 84, 18, 24, 30};
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(ba.m[k], expected[k]) << k;
}

// One view with its expected frame. The extents come from cell count times step, while the box
// gives the lower corner and the value range.
struct FrameCase {
    const char* what;
    int width, height;
    float tilt, azimuth;
    SceneBox box;
    int32_t cellsX, cellsY;
    float step;
    float zoom, verticalScale;
    float pan[3];
    // Hand-computed.
    float normal[3];
    float scaleXY, scaleZ, shiftX, shiftY;
};

// Dividing the 45 degree direction (0, -1, 1) by the scales 10, 10 and 5 leaves y and z in the
// ratio -1 to 2, a vector of length root 5. It must stand before kFrames, which is initialised
// from it.
const float kRoot5 = std::sqrt(5.0f);

// In the wide case 20 cells of 0.5 span 10, the aspect of 4 reduces that to 2.5, still more than
// the y extent of 1, and zoom 2 gives 5. The value range 2 times the vertical scale 3 gives 6. In
// the pan case x runs from 2 to 2 + 10 cells, so its middle is 7 and the shift is 1 - 7.
const FrameCase kFrames[] = {
    {"plan view: the wider extent fits, normal straight up", 200, 100, 0, 0, {0, 0, 0, 10, 10, 5}, 10, 10, 1, 1, 1,
     {0, 0, 0}, {0, 0, 1}, 10, 5, -5, -5},
    {"a wide view divides the x extent by the aspect; zoom and vertical scale multiply", 400, 100, 0, 0,
     {0, 0, 1, 10, 1, 3}, 20, 2, 0.5f, 2, 3, {0, 0, 0}, {0, 0, 1}, 5, 6, -5, -0.5f},
    {"tilted a quarter turn the viewer looks along +y", 100, 100, 90, 0, {0, 0, 0, 4, 4, 2}, 4, 4, 1, 1, 1,
     {0, 0, 0}, {0, -1, 0}, 4, 2, -2, -2},
    {"tilt and azimuth a quarter turn each: the viewer looks along +x", 100, 100, 90, 90, {0, 0, 0, 4, 4, 2}, 4, 4,
     1, 1, 1, {0, 0, 0}, {-1, 0, 0}, 4, 2, -2, -2},
    {"tilt 45 with unequal scales leans the normal toward the flatter axis", 100, 100, 45, 0, {0, 0, 0, 10, 10, 5},
     10, 10, 1, 1, 1, {0, 0, 0}, {0, -1 / kRoot5, 2 / kRoot5}, 10, 5, -5, -5},
    {"the pan moves the shift; the box ends at whole cells, not at max x", 100, 100, 0, 0, {2, 4, 0, 12.5f, 9.7f, 1},
     10, 5, 1, 1, 1, {1, 2, 3}, {0, 0, 1}, 10, 1, 1 - 7, 2 - 6.5f},
};

TEST(SceneViewFrame, ScalesNormalAndShiftsMatchHandComputedValues)
{
    for (const FrameCase& c : kFrames) {
        SCOPED_TRACE(c.what);
        SceneCamera camera;
        camera.zoom = c.zoom;
        camera.verticalScale = c.verticalScale;
        for (int k = 0; k < 3; ++k)
            camera.pan[k] = c.pan[k];
        const SceneViewFrame f = ComputeViewFrame(camera, c.width, c.height, c.tilt, c.azimuth, c.box,
                                                  PackSceneCells(c.cellsX, c.cellsY), c.step);
        // Compared by absolute tolerance, because the sine and cosine of a quarter turn leave tiny
        // remainders where zero is expected.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(f.normal[k], c.normal[k], 1e-6f) << "normal " << k;
        EXPECT_FLOAT_EQ(f.scaleXY, c.scaleXY);
        EXPECT_FLOAT_EQ(f.scaleZ, c.scaleZ);
        EXPECT_FLOAT_EQ(f.shiftX, c.shiftX);
        EXPECT_FLOAT_EQ(f.shiftY, c.shiftY);
    }
}

// A client shrunk to nothing along one side is taken as one pixel there:
// the frame stays finite, as the 1-pixel frame.
TEST(SceneViewFrame, AZeroSizedClientGivesAFiniteFrame)
{
    SceneCamera camera;
    const SceneBox box{0, 0, 0, 40, 20, 10};
    for (const auto& size : {std::pair{300, 0}, std::pair{0, 200}, std::pair{0, 0}, std::pair{300, -5}}) {
        const SceneViewFrame f = ComputeViewFrame(camera, size.first, size.second, 30, 45, box, PackSceneCells(4, 2), 10);
        // The reference clamps each side to at least 1, so 300 x -5 must give the same scale as
        // 300 x 1.
        const SceneViewFrame one = ComputeViewFrame(camera, std::max(size.first, 1), std::max(size.second, 1), 30, 45,
                                                    box, PackSceneCells(4, 2), 10);
        EXPECT_TRUE(std::isfinite(f.scaleXY) && f.scaleXY > 0) << size.first << " x " << size.second;
        EXPECT_EQ(f.scaleXY, one.scaleXY);
    }
    // A zero side counts as one pixel in the aspect too, which keeps the division finite: 300 / 1
    // and 1 / 200.
    EXPECT_EQ(ViewAspect(300, 0), 300.0f);
    EXPECT_EQ(ViewAspect(0, 200), 1.0f / 200.0f);
    EXPECT_EQ(ViewAspect(640, 480), 640.0f / 480.0f);
}

TEST(SceneViewFrame, ShiftCentresTheValueRangeToo)
{
    SceneCamera camera;
    camera.pan[2] = 0.5f;
    float shift[3];
    // The values run from -3 to 7 with their middle at 2, so the shift is the pan less 2.
    ViewShift(camera, SceneBox{0, 0, -3, 1, 1, 7}, PackSceneCells(1, 1), 1.0f, shift);
    EXPECT_FLOAT_EQ(shift[2], 0.5f - 2.0f);
}

// Colours are compared exactly, so r, g and b must be the same float values that the line list
// carries.
int CountColor(const std::vector<CubeLine>& lines, float r, float g, float b)
{
    int n = 0;
    for (const CubeLine& l : lines)
        n += l.color[0] == r && l.color[1] == g && l.color[2] == b;
    return n;
}

// The floor has nx + 1 and ny + 1 lines; each wall has the lines of one count and five value
// lines. For 2 x 1 cells that is 3 + 2, 2 + 5 and 3 + 5.
TEST(CoordinateCube, LineFamiliesRunFromZeroToTheCountInclusive)
{
    struct Case {
        int32_t nx, ny;
        int floor, wallX, wallY;
    } cases[] = {
        {2, 1, 3 + 2, 2 + 5, 3 + 5},
        {1, 1, 2 + 2, 2 + 5, 2 + 5},
        {-1, 1, 0 + 2, 2 + 5, 0 + 5}, // a negative count draws none of its families
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << " x " << c.ny);
        SceneCamera camera;
        const auto lines = CoordinateCubeLines(camera, SceneBox{0, 0, 0, 2, 1, 1}, PackSceneCells(c.nx, c.ny), 1.0f);
        EXPECT_EQ(CountColor(lines, 0.5f, 0.5f, 0.5f), c.floor);
        EXPECT_EQ(CountColor(lines, 0.3f, 0.3f, 0.5f), c.wallX);
        EXPECT_EQ(CountColor(lines, 0.3f, 0.5f, 0.3f), c.wallY);
        EXPECT_EQ(CountColor(lines, 1, 1, 0), 3);
        // With the three yellow marker lines the sum must equal the whole list, so a line in
        // another colour would show up here.
        EXPECT_EQ(lines.size(), size_t(c.floor + c.wallX + c.wallY + 3));
    }
}

TEST(CoordinateCube, BoxEndsAtWholeCellsAndTheMarkerStaysPut)
{
    SceneCamera camera;
    // 3 cells of 2 from x = 1 end at 7, not at the box's 8.
    const SceneBox box{1, 0, -1, 8, 4, 3};
    auto lines = CoordinateCubeLines(camera, box, PackSceneCells(3, 2), 2.0f);
    float maxX = -1e9f, maxY = -1e9f;
    for (const CubeLine& l : lines) {
        maxX = std::max({maxX, l.from[0], l.to[0]});
        maxY = std::max({maxY, l.from[1], l.to[1]});
    }
    EXPECT_FLOAT_EQ(maxX, 7.0f);
    EXPECT_FLOAT_EQ(maxY, 4.0f);
    // The floor lines at x_i: 1, 3, 5, 7.
    EXPECT_FLOAT_EQ(lines[1].from[0], 3.0f);
    EXPECT_FLOAT_EQ(lines[3].from[0], 7.0f);
    // The value lines of the walls split the range in quarters.
    const CubeLine& quarter = lines[4 + 3 + 3 + 1];
    // Index 11 passes the 4 + 3 floor lines and the first wall's 3 cell lines, then takes its
    // second value line. A quarter of the range -1 to 3 is 1, so it lies at 0.
    EXPECT_FLOAT_EQ(quarter.from[2], 0.0f);

    // The marker: (xEnd, minY)–C, (minX, yEnd)–C, C–(xEnd, yEnd, maxValue), less the pan.
    camera.pan[0] = 0.5f;
    camera.pan[1] = -1.0f;
    camera.pan[2] = 2.0f;
    // Hiding the cube removes the floor and walls but keeps the marker.
    camera.showCube = false;
    lines = CoordinateCubeLines(camera, box, PackSceneCells(3, 2), 2.0f);
    ASSERT_EQ(lines.size(), 3u);
    // The shared corner C is (7, 4, -1) less the pan (0.5, -1, 2).
    const float c[3] = {6.5f, 5.0f, -3.0f};
    const float from[3][3] = {{6.5f, 1.0f, -3.0f}, {0.5f, 5.0f, -3.0f}, {6.5f, 5.0f, -3.0f}};
    const float to[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {6.5f, 5.0f, 1.0f}};
    for (int s = 0; s < 3; ++s)
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(lines[size_t(s)].from[k], from[s][k]) << s << ' ' << k;
            EXPECT_FLOAT_EQ(lines[size_t(s)].to[k], to[s][k]) << s << ' ' << k;
        }
}

// The step averages the two cell sides: 100 / 50 = 2 and 100 / 25 = 4 give 3. Grid point (0, 0)
// must fall on the rectangle's first corner, also when that is not the origin.
TEST(ViewGrid, StepIsTheMeanCellSideAndCountsBelowOneAreRefused)
{
    struct Case {
        int32_t nx, ny;
        ViewRect rect;
        double step;
    } cases[] = {
        {50, 50, {0, 0, 100, 100}, 2.0},
        {50, 25, {0, 0, 100, 100}, 3.0},
        {4, 2, {10, 20, 18, 22}, 1.5},
    };
    for (const Case& c : cases) {
        GridMetric2DRef m(GridMetric2DFromRect(PackSceneCells(c.nx, c.ny), c.rect, 0.0f));
        EXPECT_DOUBLE_EQ(m->step, c.step);
        double x, y;
        m->GridToWorld(0, 0, x, y);
        EXPECT_DOUBLE_EQ(x, c.rect.x0);
        EXPECT_DOUBLE_EQ(y, c.rect.y0);
    }
    EXPECT_THROW(GridMetric2DFromRect(PackSceneCells(0, 5), ViewRect{0, 0, 1, 1}, 0), GTSR::GRID::EInvalidMetric);
    EXPECT_THROW(GridMetric2DFromRect(PackSceneCells(5, -1), ViewRect{0, 0, 1, 1}, 0), GTSR::GRID::EInvalidMetric);
}

TEST(SceneField, ReadsTheBoxAndStepOfTheField)
{
    // Just the counts are set, so the expected step and upper value rest on the defaults of
    // CellsInfo; changing those defaults changes the numbers below.
    CellsInfo c;
    c.cellsX = 50;
    c.cellsY = 25;
    const SceneField f = SceneFieldOf(c);
    EXPECT_EQ(SceneCellsX(f.cells), 50);
    EXPECT_EQ(SceneCellsY(f.cells), 25);
    EXPECT_FLOAT_EQ(f.step, 3.0f);
    EXPECT_FLOAT_EQ(f.box.maxValue, 100.0f);
    c.cellsY = 0;
    EXPECT_THROW(SceneFieldOf(c), GTSR::GRID::EInvalidMetric);
}

} // namespace
