// Taking a flat result over in two steps: what the worker prepares is what
// storing alone made, an abort stops the preparation with nothing prepared,
// and the scene draws from arrays made once however often it is redrawn;
// the steps of the preparation shared out to several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "base/Array.h"
#include "workspaces/field2d/Field2DResults.h"
#include "workspaces/field2d/Field2DScene.h"

namespace {

// 4 × 3 cells of side 1 at ratio 1: 4 rows of 5 nodes, z = x + 2·y·y.
void FillOutcome(FlatOutcome& o)
{
    // One node more than cells each way at ratio 1: 3 cells high give 4 rows, 4 cells wide give 5
    // columns. The pair in `high` is row first, then column.
    const int32_t rows = 4, cols = 5;
    o.geometry.step = 1.0f;
    o.geometry.cellRatio = 1;
    o.geometry.high = CellPair{3, 4};
    auto** r = static_cast<SurfaceNode**>(KVS::MemAlloc(sizeof(SurfaceNode*) * rows));
    for (int32_t i = 0; i < rows; ++i) {
        r[i] = static_cast<SurfaceNode*>(KVS::MemAlloc(sizeof(SurfaceNode) * cols));
        for (int32_t j = 0; j < cols; ++j)
            r[i][j] = SurfaceNode{float(j), float(i), float(j + 2 * i * i), 0.0f, 0.1f * i, 1.0f};
    }
    o.grid = RowTable<SurfaceNode>{r, rows, cols};
}

// Matches FillOutcome and has to change with it: z runs from 0 at node (0, 0) to 4 + 2 · 3 · 3 =
// 22 at node (3, 4).
void Document(Field2DModel& m)
{
    CellsInfo& c = m.settings.cells;
    c.cellsX = 4;
    c.cellsY = 3;
    c.cellsMul = 1;
    c.maxX = 4;
    c.maxY = 3;
    c.minValue = 0;
    c.maxValue = 22;
}

size_t PointCount(const std::vector<ContourSet>& sets)
{
    size_t n = 0;
    for (const ContourSet& s : sets)
        for (const Polyline& line : s.Lines())
            n += size_t(line.count);
    return n;
}

TEST(ResultTakeOver, APreparedOutcomeIsStoredAsTheUnpreparedOneWithoutMakingAnythingAgain)
{
    // Each outcome has a document of its own, because storing creates the fill levels in the
    // model. With a shared one the second store would start from the levels of the first.
    Field2DModel plainModel(nullptr), preparedModel(nullptr);
    Document(plainModel);
    Document(preparedModel);
    FlatOutcome plain, prepared;
    FillOutcome(plain);
    FillOutcome(prepared);
    ASSERT_TRUE(FlatOutcomeFits(prepared, preparedModel));
    ASSERT_TRUE(PrepareFlatResults(prepared, preparedModel, [] { return false; }));
    EXPECT_TRUE(prepared.prepared);
    EXPECT_EQ(preparedModel.decoration.fillLevels.count, 0) << "the worker only reads the document";
    // Ten levels give eleven contour sets: one per lower bound and one for the last upper bound.
    ASSERT_EQ(prepared.contourLevels.size(), 10u) << "traced at the levels the store will make";

    Field2DResults a, b;
    StoreFlatResults(a, plainModel, plain);
    StoreFlatResults(b, preparedModel, prepared);
    ASSERT_EQ(a.contours.size(), 11u);
    ASSERT_EQ(b.contours.size(), 11u);
    EXPECT_GT(PointCount(a.contours), 20u);
    EXPECT_EQ(PointCount(a.contours), PointCount(b.contours));
    for (size_t s = 0; s < a.contours.size(); ++s)
        ASSERT_EQ(a.contours[s].Lines().count, b.contours[s].Lines().count) << s;

    // Arrays() makes the arrays when there are none yet, so both calls have to come before the
    // counts are compared.
    const SurfaceArrays& made = a.surface.Arrays();
    const SurfaceArrays& taken = b.surface.Arrays();
    EXPECT_EQ(a.surface.ArrayBuilds(), 1) << "unprepared: made at the first use";
    EXPECT_EQ(b.surface.ArrayBuilds(), 0) << "prepared: handed over";
    ASSERT_EQ(made.vertices.size(), 20u);
    ASSERT_EQ(taken.vertices.size(), 20u);
    // Vertices are stored row by row: node (2, 3) has index 2 · 5 + 3 = 13 and z = 3 + 2 · 2 · 2 =
    // 11.
    EXPECT_EQ(taken.vertices[13].z, 3.0f + 8.0f) << "node (2, 3)";
    EXPECT_EQ(made.vertices[13].z, taken.vertices[13].z);
    EXPECT_EQ(made.front, taken.front);
    EXPECT_EQ(made.back, taken.back);
    a.surface.Arrays();
    EXPECT_EQ(a.surface.ArrayBuilds(), 1) << "made once";

    // A new result drops what the old one had made.
    const uint64_t before = b.surface.Serial();
    FlatOutcome next;
    FillOutcome(next);
    // `next` was not prepared, so the count starts again at 0 and becomes 1 only when the arrays
    // are asked for.
    StoreFlatResults(b, preparedModel, next);
    EXPECT_NE(b.surface.Serial(), before);
    EXPECT_EQ(b.surface.ArrayBuilds(), 0);
    b.surface.Arrays();
    EXPECT_EQ(b.surface.ArrayBuilds(), 1);
}

TEST(ResultTakeOver, AnAbortAtAnyStepLeavesTheOutcomeUnpreparedAndWhole)
{
    Field2DModel model(nullptr);
    Document(model);
    // Asked once before the arrays and once before each of the 11 contour sets.
    const int steps = 12;
    // Tries an abort at every ask; the last round waits for a 13th ask that never comes and so
    // runs to the end.
    for (int stop = 1; stop <= steps + 1; ++stop) {
        FlatOutcome o;
        FillOutcome(o);
        int asked = 0;
        // Says yes on one ask only. Code that went on asking would hear no again, and `asked`
        // would grow past `stop`.
        const bool done = PrepareFlatResults(o, model, [&] { return ++asked == stop; });
        EXPECT_EQ(done, stop > steps) << stop;
        EXPECT_EQ(o.prepared, stop > steps) << stop;
        EXPECT_EQ(asked, std::min(stop, steps)) << "it stops at the first yes";
        ASSERT_NE(o.grid.rows, nullptr) << "the outcome keeps its field";
        EXPECT_EQ(o.grid.rows[3][4].z, 22.0f);
    }
}

// The asks come before the steps, so a yes at the seventh leaves six steps run, numbers 0 to 5. A
// step that throws must bring its exception back to the calling thread, where the test catches it.
TEST(ResultTakeOver, PreparationStepsRunOnceEachUntilAnAbortOrAFailure)
{
    struct Case {
        const char* what;
        unsigned threads;
        int stopAt;    // the ask answered yes; 0: none
        int throwsAt;  // the step that throws; -1: none
        bool done;
        int ran;       // steps run, counted when there is no failure
    };
    const Case cases[] = {
        {"all of them, four threads", 4, 0, -1, true, 20},
        {"all of them, one thread", 1, 0, -1, true, 20},
        {"the seventh ask says yes", 4, 7, -1, false, 6},
        {"the first ask says yes", 3, 1, -1, false, 0},
        {"step 5 throws", 4, 0, 5, false, -1},
    };
    for (const Case& c : cases) {
        // Atomic because steps may run on different threads. `asked` is a plain int, so the asks
        // must not overlap each other.
        std::atomic<int> runs[20] = {};
        int asked = 0;
        bool done = false, threw = false;
        try {
            done = RunPreparationSteps(
                20, c.threads,
                [&](size_t k) {
                    runs[k].fetch_add(1);
                    if (int(k) == c.throwsAt)
                        throw std::runtime_error("step");
                },
                [&] { return ++asked == c.stopAt; });
        } catch (const std::runtime_error&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throwsAt >= 0) << c.what;
        EXPECT_EQ(done, c.done) << c.what;
        int ran = 0;
        for (std::atomic<int>& r : runs) {
            EXPECT_LE(r.load(), 1) << c.what << ": a step ran twice";
            ran += r.load();
        }
        if (c.ran >= 0) {
            EXPECT_EQ(ran, c.ran) << c.what;
            EXPECT_EQ(asked, c.stopAt > 0 ? c.stopAt : 20) << c.what << ": asked once a step, none after a yes";
        } else {
            // How many other steps ran before the failure depends on the threads' timing, so only
            // the failing step and the upper limit of asks are certain.
            EXPECT_EQ(runs[5].load(), 1) << c.what;
            EXPECT_LE(asked, 20) << c.what;
        }
        // Steps are handed out in order, so after a yes at ask 7 everything from step 6 on must be
        // untouched. Without an abort the loop starts at 20 and checks nothing.
        for (int k = c.stopAt > 0 ? c.stopAt - 1 : 20; k < 20; ++k)
            EXPECT_EQ(runs[k].load(), 0) << c.what << ": step " << k << " after the abort";
    }
}

TEST(ResultTakeOver, RedrawingTheSceneTurnedOrWithItsLevelsMakesNoArraysAgain)
{
    Field2DModel model(nullptr);
    Document(model);
    Field2DResults results;
    FlatOutcome o;
    FillOutcome(o);
    StoreFlatResults(results, model, o);
    Field2DScene scene(model, results);
    const SceneBox box{0, 0, 0, 4, 3, 22};
    // Without a current context the drawing's OpenGL calls do nothing.
    for (float azimuth : {0.0f, 10.0f, 20.0f}) {
        SceneViewFrame frame{};
        // The packed number holds the document's cell counts, 4 in the upper 32 bits and 3 in the
        // lower.
        scene.Draw(&frame, 200, 150, 30.0f, azimuth, box, (uint64_t(4) << 32) | 3, 1.0f);
    }
    scene.Switches().showFillLevels = true;
    scene.Switches().showWireframe = true;
    for (float tilt : {20.0f, 40.0f}) {
        SceneViewFrame frame{};
        scene.Draw(&frame, 200, 150, tilt, 0.0f, box, (uint64_t(4) << 32) | 3, 1.0f);
    }
    // Five draws, three turned and two with levels and wireframe on, share the arrays made by the
    // first.
    EXPECT_EQ(results.surface.ArrayBuilds(), 1);
}

} // namespace
