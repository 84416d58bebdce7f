// The realisation chooser of the view page: which realisation a new result
// shows, and which numbers choose one.
#include <gtest/gtest.h>

#include "workspaces/stochastic/StochViewPage.h"

namespace {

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

    page.ChooseRealisation(5);
    EXPECT_EQ(page.Scene().Current(), 4);
    for (int32_t ignored : {0, 7, -1})
        page.ChooseRealisation(ignored);
    EXPECT_EQ(page.Scene().Current(), 4);
    ASSERT_NE(page.Scene().CurrentRealisation(), nullptr);
    EXPECT_EQ(page.Scene().CurrentRealisation()->rows[0][0].z, 4.0f);

    Realisations three = MakeRealisations(3);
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

} // namespace
