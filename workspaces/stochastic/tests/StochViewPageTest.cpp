// The realisation chooser of the view page: which realisation a new result
// shows, and which numbers choose one; the drawing arrays of the
// realisations made once per result before the page takes them.
#include <gtest/gtest.h>

#include "workspaces/stochastic/StochTaskInput.h"
#include "workspaces/stochastic/StochViewPage.h"

namespace {

// Makes n tables of 2 x 2 nodes, one cell each, with z set to the table's index, so that a single
// node tells a test which realisation it is looking at.
Realisations MakeRealisations(int32_t n)
{
    Realisations r{};
    KVS::AssignGenerated(r, n, [](RowTable<SurfaceNodeT<float>>* slot, int32_t k) {
        RowTable<SurfaceNodeT<float>> t{};
        t.rows = static_cast<SurfaceNodeT<float>**>(KVS::MemAlloc(sizeof(void*) * 2));
        for (int32_t i = 0; i < 2; ++i) {
            t.rows[i] = static_cast<SurfaceNodeT<float>*>(KVS::MemAlloc(sizeof(SurfaceNodeT<float>) * 2));
            for (int32_t j = 0; j < 2; ++j)
                t.rows[i][j] = SurfaceNodeT<float>{float(j), float(i), float(k), 0, 0, 1};
        }
        t.rowCount = t.colCount = 2;
        *slot = t;
    });
    return r;
}

TEST(StochViewPage, ANewResultShowsTheSameRealisationWhileItExistsElseTheLast)
{
    StochModel model(nullptr);
    StochViewPage page(model);
    EXPECT_EQ(page.Scene().Current(), -1) << "nothing before the first run";
    EXPECT_EQ(page.Scene().CurrentRealisation(), nullptr);

    Realisations six = MakeRealisations(6);
    page.TakeRealisations(six);
    EXPECT_EQ(six.count, 0) << "taken over";
    EXPECT_EQ(page.Scene().Current(), 0) << "the first after the first run";

    // The numbers chosen start from 1 and Current from 0, so 5 picks index 4. With six
    // realisations, 0, 7 and -1 lie outside 1 to 6 and leave the choice alone.
    page.ChooseRealisation(5);
    EXPECT_EQ(page.Scene().Current(), 4);
    for (int32_t ignored : {0, 7, -1})
        page.ChooseRealisation(ignored);
    EXPECT_EQ(page.Scene().Current(), 4);
    ASSERT_NE(page.Scene().CurrentRealisation(), nullptr);
    // Realisation k has z = k, so 4 shows that the table itself, and not just the index, is the
    // chosen one.
    EXPECT_EQ(page.Scene().CurrentRealisation()->rows[0][0].z, 4.0f);

    Realisations three = MakeRealisations(3);
    // Index 4 does not exist among three, so the choice drops to the last, 2. The five that follow
    // contain index 2 and keep it; the earlier 4 is not restored.
    page.TakeRealisations(three);
    EXPECT_EQ(page.Scene().Current(), 2) << "beyond the smaller count: the last";
    Realisations five = MakeRealisations(5);
    page.TakeRealisations(five);
    EXPECT_EQ(page.Scene().Current(), 2) << "still valid: kept";
    EXPECT_EQ(page.Shown().count, 5);
}

TEST(StochViewPage, SurfaceAndLevelsAreNeverOnTogether)
{
    StochModel model(nullptr);
    StochViewPage page(model);
    // Held as a reference, so the checks after each toggle read the scene's current flags.
    const StochSceneFlags& f = page.Scene().Flags();
    EXPECT_TRUE(f.realisationSurface);
    EXPECT_FALSE(f.realisationLevels);
    page.ToggleSurfaceOrLevels();
    EXPECT_FALSE(f.realisationSurface);
    EXPECT_TRUE(f.realisationLevels);
    page.ToggleSurfaceOrLevels();
    EXPECT_TRUE(f.realisationSurface);
    EXPECT_FALSE(f.realisationLevels);
}

// Every realisation drawn, each twice, with the surface and with the levels.
void DrawEvery(StochViewPage& page, int32_t count)
{
    StochSceneFlags& f = page.Scene().Flags();
    for (int32_t number = 1; number <= count; ++number) {
        page.ChooseRealisation(number);
        for (bool levels : {false, true}) {
            // Both flags are written on every pass, because setting one directly does not clear
            // the other as ToggleSurfaceOrLevels does.
            f.realisationSurface = !levels;
            f.realisationLevels = levels;
            SceneViewFrame frame{};
            // Without a current context the drawing's OpenGL calls do nothing.
            page.Scene().Draw(&frame, 200, 150, 30.0f, 10.0f * float(number), SceneBox{0, 0, 0, 1, 1, 5},
                              (uint64_t(1) << 32) | 1, 1.0f);
        }
    }
}

TEST(StochViewPage, PreparedArraysAreTakenWithTheRealisationsAndNoPaintMakesThemAgain)
{
    StochModel model(nullptr);
    StochViewPage page(model);
    StochOutcome o;
    o.realisations = MakeRealisations(4);
    ASSERT_TRUE(PrepareStochArrays(o, [] { return false; }));
    ASSERT_EQ(o.arrays.size(), 4u);
    EXPECT_EQ(o.arrays[2].vertices[0].z, 2.0f) << "realisation k's arrays are made of realisation k";
    // Four nodes bound a single cell, hence a single face.
    EXPECT_EQ(o.arrays[3].FaceCount(), 1u);
    page.TakeRealisations(o.realisations, o.arrays);
    EXPECT_TRUE(o.arrays.empty()) << "taken over";
    DrawEvery(page, 4);
    // Eight draws and no array made, since the scene uses the ones handed over.
    EXPECT_EQ(page.Scene().ArrayBuilds(), 0);

    // Unprepared realisations, and prepared arrays that are not one per
    // realisation, leave the scene to make each once.
    Realisations plain = MakeRealisations(3);
    page.TakeRealisations(plain);
    DrawEvery(page, 3);
    // Six draws but three builds: the surface and the level drawing of a realisation share what
    // was made for it.
    EXPECT_EQ(page.Scene().ArrayBuilds(), 3);
    DrawEvery(page, 3);
    EXPECT_EQ(page.Scene().ArrayBuilds(), 3) << "each once";
    StochOutcome odd;
    odd.realisations = MakeRealisations(3);
    ASSERT_TRUE(PrepareStochArrays(odd, [] { return false; }));
    // Two arrays are left for three realisations. The set is passed over whole, so three builds
    // follow and not one; the count belongs to the current result, or it would stand at 6.
    odd.arrays.pop_back();
    page.TakeRealisations(odd.realisations, odd.arrays);
    DrawEvery(page, 3);
    EXPECT_EQ(page.Scene().ArrayBuilds(), 3);
}

TEST(StochViewPage, AnAbortBeforeAnyRealisationLeavesNoArrays)
{
    // The callback says yes on call number stop. At 2 the first realisation has already been let
    // through, and still no arrays may remain; 4 is never reached, as three realisations ask three
    // times, so that run completes.
    for (int stop = 1; stop <= 4; ++stop) {
        StochOutcome o;
        o.realisations = MakeRealisations(3);
        int asked = 0;
        const bool done = PrepareStochArrays(o, [&] { return ++asked == stop; });
        EXPECT_EQ(done, stop > 3) << stop;
        EXPECT_EQ(asked, std::min(stop, 3)) << "asked before each realisation, and no more after a yes";
        EXPECT_EQ(o.arrays.size(), done ? 3u : 0u) << stop;
        EXPECT_EQ(o.realisations.count, 3) << "the realisations stay";
    }
}

} // namespace
