// The pages of a field stand before its document is read from a project
// file, as in a workspace opened from one: what they show, and what their
// edits compute, must be the document that is then saved.
#include <string>

#include "project/ProjectFile.h"
#include "project/TemplateStore.h"
#include "workspaces/pages/GridPages.h"
#include "workspaces/pages/RiftPages.h"
#include "workspaces/pages/SurfacePanels.h"
#include "workspaces/pages/tests/PagesTestSupport.h"

namespace {

using namespace Pages;
using namespace PagesTest;

// Checks that pages bound to a model before a project is loaded into it follow the loaded values
// and write their edits back to the same model. One project is saved with known values, loaded
// under pages that already exist, edited through their controls and saved to a second file. A
// fresh model then reads that file, so the final checks see only what was really written. Both
// files lie in the fixture's temporary folder and vanish with it.
class ReopenedProject : public RegistryFixture {
protected:
    std::u16string File(const char* name) const { return (dir_ / name).u16string(); }
    // Borrows the string's buffer, so the string must outlive the call that uses the pointer; the
    // test keeps both paths as named locals.
    static const WCHAR* Wide(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }
};

// The order is the point: model, then pages, then load. With the load first, a page that copied
// its values when built would still pass.
TEST_F(ReopenedProject, PagesBuiltBeforeTheLoadShowAndEditWhatIsSaved)
{
    TemplateStore store;
    const std::u16string first = File("first.tsro"), second = File("second.tsro");
    {
        // A box of 200 × 400 with square cells, and no value left at its default.
        Field2DModel saved(&store);
        CellsInfo& c = saved.settings.cells;
        c.minX = 10.0f, c.maxX = 210.0f, c.minY = -50.0f, c.maxY = 350.0f, c.minValue = 5.0f, c.maxValue = 55.0f;
        c.cellsX = 40, c.cellsY = 80, c.cellsMul = 3, c.basePower = 3;
        saved.settings.surface.wDivGrad = 2.5f;
        RiftSettings& r = saved.settings.rifts;
        r.use = true, r.smoothK = 7.5f, r.calcEps = 0.002f, r.smoothP = 3.0f, r.smoothS = 0.25f;
        // Saving answers with an error text, and an empty one means success. The block then ends,
        // so these values survive only in the file.
        ASSERT_STREQ(SaveFieldProject(saved, Wide(first), 1, 0, store).Text(), "");
    }

    Field2DModel model(&store);
    DomainPage domain(model.settings);
    GridParamsPage grid(model.settings);
    AnisotropyPage surface(u"Параметры поверхности", model.settings.surface);
    RiftsPage rifts(model.settings.rifts);
    // The pages hold on to the model's settings, so the load has to fill that same object.
    LoadFieldProject(model, Wide(first), store);
    ASSERT_STREQ(model.errorText.Text(), "");

    Host host({&domain, KVW::RowBreak(), &grid, KVW::RowBreak(), &surface, KVW::RowBreak(), &rifts});
    QString shownCellsX, shownCellsY;
    RunScripted(host, u"Открытый проект", "reopened", [&](QWidget*) {
        // What was read.
        EXPECT_EQ(Shown(domain.MinX()), "10.000000");
        EXPECT_EQ(Shown(domain.MaxY()), "350.000000");
        EXPECT_EQ(Shown(domain.MaxValue()), "55.000000");
        EXPECT_EQ(Shown(grid.CellsX().Edit()), "40");
        EXPECT_EQ(Shown(grid.CellsY().Edit()), "80");
        EXPECT_EQ(Shown(grid.Multiplier().Edit()), "3");
        EXPECT_EQ(Shown(grid.Step()), "1.666667"); // 200 / (40 × 3)
        EXPECT_TRUE(Checked(grid.Cubic()));
        EXPECT_FALSE(Checked(grid.Quadratic()));
        EXPECT_EQ(Shown(surface.Weight().Edit()), "2.500000");
        // The text and the thumb show one weight, and both must have moved from the default to
        // 2.5.
        EXPECT_EQ(Position(surface.Weight().Track()), TrackPosFromWeight(2.5f));
        EXPECT_TRUE(Checked(rifts.Mesh().UseCheck()));
        // The mesh edits are live only while the check is on, so the loaded flag must reach their
        // enabled state as well as the box.
        EXPECT_TRUE(Enabled(rifts.Mesh().SmoothK()));
        EXPECT_EQ(Shown(rifts.Mesh().SmoothK()), "7.500000");
        EXPECT_EQ(Shown(rifts.Mesh().SmoothS()), "0.250000");

        // Every page edited; the counts follow the box and each other.
        Type(grid.CellsX().Edit(), "100");
        // Square cells on a 200 × 400 box: 100 × 400 / 200 = 200. The checks follow the typing at
        // once, with no event loop turn between.
        EXPECT_EQ(Shown(grid.CellsY().Edit()), "200");
        // The multiplier is still 3 here: 200 / (100 × 3).
        EXPECT_EQ(Shown(grid.Step()), "0.666667");
        // The lower bound is -50, so the height becomes 300 and not 250.
        Type(domain.MaxY(), "250");
        EXPECT_EQ(Shown(grid.CellsY().Edit()), "150"); // 300 × 100 / 200
        Type(grid.Multiplier().Edit(), "2");
        // 200 / (100 × 2); the multiplier refines the step without changing the counts.
        EXPECT_EQ(Shown(grid.Step()), "1.000000");
        Click(grid.Quadratic());
        Type(surface.Weight().Edit(), "0.75");
        Type(rifts.Mesh().SmoothK(), "3.25");
        // Read while the window is still up, to compare the displayed text itself with the file
        // later.
        shownCellsX = Shown(grid.CellsX().Edit());
        shownCellsY = Shown(grid.CellsY().Edit());
    });
    ASSERT_STREQ(SaveFieldProject(model, Wide(second), 1, 0, store).Text(), "");

    Field2DModel read(&store);
    LoadFieldProject(read, Wide(second), store);
    ASSERT_STREQ(read.errorText.Text(), "");
    const CellsInfo& c = read.settings.cells;
    EXPECT_EQ(QString::number(c.cellsX), shownCellsX);
    EXPECT_EQ(QString::number(c.cellsY), shownCellsY);
    EXPECT_EQ(c.cellsX, 100);
    EXPECT_EQ(c.cellsY, 150);
    EXPECT_EQ(c.cellsMul, 2);
    EXPECT_EQ(c.basePower, 2);
    // Never edited: values that were only loaded must pass through the second save as well.
    EXPECT_EQ(c.minX, 10.0f);
    EXPECT_EQ(c.maxY, 250.0f);
    EXPECT_EQ(c.maxValue, 55.0f);
    EXPECT_EQ(read.settings.surface.wDivGrad, 0.75f);
    EXPECT_TRUE(read.settings.rifts.use);
    EXPECT_EQ(read.settings.rifts.smoothK, 3.25f);
    EXPECT_EQ(read.settings.rifts.smoothS, 0.25f);
}

} // namespace
