// The 2D field scene on a large result: what taking a flat result over costs
// on the worker and on the message loop, the first frame and a rotation
// step of the workspace's scene (relief, fill levels, wireframe, the sticks
// of the points), the old frame that walked the grid in immediate mode, and
// how soon an abort during the taking over is answered. Run it on a display
// (xvfb-run for Mesa's software renderer): the scene draws into an
// offscreen framebuffer of a real OpenGL context, as the program's views do.
//
//   scene_bench [cells per side] [cell ratio] [points]     (default 1000 4 100000)
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

#include <GL/gl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/Array.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/field2d/Field2DResults.h"
#include "workspaces/field2d/Field2DScene.h"
#include "workspaces/scene/CoordinateCube.h"
#include "workspaces/scene/SurfaceArrays.h"
#include "workspaces/scene/SurfaceDrawing.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// A relief of hills over cells × cells cells of side 1 with `ratio` nodes per
// cell side, its normals from the slopes.
void FillOutcome(FlatOutcome& o, int32_t cells, int32_t ratio)
{
    const int32_t n = cells * ratio + 1;
    const float h = 1.0f / static_cast<float>(ratio);
    o.geometry.step = 1.0f;
    o.geometry.cellRatio = ratio;
    o.geometry.high = CellPair{cells, cells};
    auto** rows = static_cast<SurfaceNode**>(KVS::MemAlloc(sizeof(SurfaceNode*) * size_t(n)));
    for (int32_t i = 0; i < n; ++i) {
        rows[i] = static_cast<SurfaceNode*>(KVS::MemAlloc(sizeof(SurfaceNode) * size_t(n)));
        for (int32_t j = 0; j < n; ++j) {
            const float x = j * h, y = i * h, k = 6.2831853f / static_cast<float>(cells) * 3.0f;
            const float z = 50.0f + 20.0f * std::sin(k * x) * std::cos(k * y) + 0.01f * x;
            const float dx = 20.0f * k * std::cos(k * x) * std::cos(k * y) + 0.01f;
            const float dy = -20.0f * k * std::sin(k * x) * std::sin(k * y);
            const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
            rows[i][j] = SurfaceNode{x, y, z, -dx / len, -dy / len, 1.0f / len};
        }
    }
    o.grid = RowTable<SurfaceNode>{rows, n, n};
}

void Model(Field2DModel& m, int32_t cells, int32_t ratio, int32_t points)
{
    auto* layer = new ValuesLayer();
    AssignName(layer->name, "points");
    RandomPoints::Fill(*layer, points, RandomPoints::Box{0, 0, float(cells), float(cells)},
                       RandomPoints::Range{30, 70});
    m.settings.sourceLayers.AppendMove(kValuesKind, layer);
    CellsInfo& c = m.settings.cells;
    c.cellsX = c.cellsY = cells;
    c.cellsMul = ratio;
    c.minX = c.minY = 0.0f;
    c.maxX = c.maxY = static_cast<float>(cells);
    c.minValue = 30.0f;
    c.maxValue = 70.0f;
}

struct Frame {
    int width = 800, height = 600;
    float tilt = 30.0f, azimuth = 0.0f;
};

// One paint of the workspace's scene (Field2DScene::Draw, the cube, the
// relief or its fill levels, the markers of the points), finished by the
// renderer.
double DrawFrame(Field2DScene& scene, const Field2DModel& m, const Frame& f)
{
    const auto start = Clock::now();
    SceneViewFrame frame{};
    const CellsInfo& c = m.settings.cells;
    const SceneBox box{c.minX, c.minY, c.minValue, c.maxX, c.maxY, c.maxValue};
    scene.Draw(&frame, f.width, f.height, f.tilt, f.azimuth, box,
               (uint64_t(uint32_t(c.cellsX)) << 32) | uint32_t(c.cellsY), 1.0f);
    glFinish();
    return Ms(start);
}

// The frame of the drawing before the arrays: the cube and the relief
// walked node by node.
double DrawImmediateFrame(const Field2DModel& m, const Field2DResults& r, const Frame& f)
{
    const auto start = Clock::now();
    SceneCamera camera{};
    SceneViewFrame frame{};
    const CellsInfo& c = m.settings.cells;
    const SceneBox box{c.minX, c.minY, c.minValue, c.maxX, c.maxY, c.maxValue};
    DrawCoordinateCube(camera, &frame, f.width, f.height, f.tilt, f.azimuth, box,
                       (uint64_t(uint32_t(c.cellsX)) << 32) | uint32_t(c.cellsY), 1.0f);
    float front[3], back[3];
    ColourOf(m.decoration.frontFieldColor, front);
    ColourOf(m.decoration.backFieldColor, back);
    DrawGridFaces(r.surface.Grid(), front, back, false, 0, 0);
    glFinish();
    return Ms(start);
}

} // namespace

int main(int argc, char** argv)
{
    const int32_t cells = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int32_t ratio = argc > 2 ? std::atoi(argv[2]) : 4;
    const int32_t points = argc > 3 ? std::atoi(argv[3]) : 100000;
    if (cells < 1 || cells > 4000 || ratio < 1 || ratio > 8 || points < 0 || points > 10000000) {
        std::fprintf(stderr, "cells 1..4000, ratio 1..8, points 0..10^7\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QSurfaceFormat format;
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setDepthBufferSize(24);
    QOpenGLContext context;
    context.setFormat(format);
    QOffscreenSurface surface;
    if (!context.create()) {
        std::fprintf(stderr, "no OpenGL context\n");
        return 1;
    }
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface)) {
        std::fprintf(stderr, "the context cannot be made current\n");
        return 1;
    }
    Frame f;
    QOpenGLFramebufferObject target(f.width, f.height, QOpenGLFramebufferObject::Depth);
    target.bind();
    glViewport(0, 0, f.width, f.height);
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    const int32_t nodes = cells * ratio + 1;
    std::printf("grid: %d x %d cells, ratio %d: %d x %d nodes, drawn through %zu x %zu\n", cells, cells, ratio,
                nodes, nodes, DrawnGridLines(nodes, kMaxDrawnCellsPerSide).size(),
                DrawnGridLines(nodes, kMaxDrawnCellsPerSide).size());

    Field2DModel model(nullptr);
    Model(model, cells, ratio, points);

    // The old taking over: everything on the message loop (the contours;
    // the old paint walked the grid afterwards, measured below).
    {
        Field2DModel old(nullptr);
        Model(old, cells, ratio, 0);
        FlatOutcome o;
        FillOutcome(o, cells, ratio);
        Field2DResults r;
        const auto t = Clock::now();
        StoreFlatResults(r, old, o);
        std::printf("unprepared store on the message loop (contours):   %8.1f ms\n", Ms(t));
    }

    FlatOutcome o;
    FillOutcome(o, cells, ratio);
    auto t = Clock::now();
    PrepareFlatResults(o, model, [] { return false; });
    std::printf("prepare on the worker (arrays, contours):           %8.1f ms\n", Ms(t));
    Field2DResults results;
    t = Clock::now();
    StoreFlatResults(results, model, o);
    std::printf("prepared store on the message loop:                 %8.1f ms\n", Ms(t));

    Field2DScene scene(model, results);
    std::printf("first frame:                                        %8.1f ms\n", DrawFrame(scene, model, f));
    auto rotate = [&](const char* what) {
        double worst = 0, sum = 0;
        const int steps = 10;
        for (int k = 1; k <= steps; ++k) {
            f.azimuth += 4.0f;
            const double ms = DrawFrame(scene, model, f);
            worst = std::max(worst, ms);
            sum += ms;
        }
        std::printf("%s, rotation step, mean of %d (worst):%*s%8.1f ms (%.1f)\n", what, steps,
                    int(17 - std::strlen(what)), "", sum / steps, worst);
    };
    rotate("relief");
    scene.Switches().showSurface = false;
    scene.Switches().showFillLevels = true;
    std::printf("fill levels, first frame (bands made):              %8.1f ms\n", DrawFrame(scene, model, f));
    rotate("fill levels");
    scene.Switches().showWireframe = true;
    rotate("levels + wire");
    std::printf("array builds by the paints:                         %8d\n", results.surface.ArrayBuilds());
    if (std::getenv("SCENE_BENCH_IMMEDIATE"))
        std::printf("old immediate-mode frame of the relief:             %8.1f ms\n",
                    DrawImmediateFrame(model, results, f));

    // An abort during the taking over: the worker stops at its next step.
    FlatOutcome late;
    FillOutcome(late, cells, ratio);
    std::atomic<bool> abort{false};
    Clock::time_point raised{};
    std::thread worker([&] { PrepareFlatResults(late, model, [&] { return abort.load(); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    raised = Clock::now();
    abort = true;
    worker.join();
    std::printf("abort during the preparation answered after:       %8.1f ms (prepared: %s)\n", Ms(raised),
                late.prepared ? "yes" : "no");
    target.release();
    context.doneCurrent();
    return 0;
}
