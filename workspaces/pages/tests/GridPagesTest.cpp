// The domain, grid, base and settings pages on their real controls.
#include <QLineEdit>
#include <QToolButton>

#include <string>
#include <vector>

#include "workspaces/pages/GridPages.h"
#include "workspaces/pages/SettingsPages.h"
#include "workspaces/pages/tests/PagesTestSupport.h"

namespace {

using namespace Pages;
using namespace PagesTest;

class GridPages : public RegistryFixture {};

// Both pages work on one settings object and follow each other through its listeners. Cells are
// kept square: a count typed for one axis sets the other, and a changed domain keeps the count
// along x and recomputes the one along y.
TEST_F(GridPages, CellsStaySquareAsTheDomainAndCountsChange)
{
    Field2DSettings settings;
    settings.cells.maxY = 50.0f;
    // 50 units in 25 cells match the 100 units in 50 cells along x: both give cells of side 2.
    // Divided by the multiplier 4 that is the step of 0.5 shown below.
    settings.cells.cellsY = 25;
    {
        DomainPage domain(settings);
        GridParamsPage grid(settings);
        Host host({&domain, KVW::RowBreak(), &grid});
        RunScripted(host, u"Область и сетка", "domain_grid", [&](QWidget*) {
            EXPECT_EQ(Shown(domain.MinX()), "0.000000");
            EXPECT_EQ(Shown(domain.MaxY()), "50.000000");
            EXPECT_EQ(Shown(grid.Step()), "0.500000");
            EXPECT_FALSE(Enabled(grid.Step()));
            EXPECT_TRUE(Checked(grid.Quadratic()));
            // 30 cells over 50 units ask for 30 × 100 / 50 = 60 cells along x.
            Type(grid.CellsY().Edit(), "30");
            EXPECT_EQ(settings.cells.cellsY, 30);
            EXPECT_EQ(settings.cells.cellsX, 60);
            EXPECT_EQ(Shown(grid.CellsX().Edit()), "60");
            Type(grid.CellsX().Edit(), "50");
            EXPECT_EQ(settings.cells.cellsY, 25);
            EXPECT_EQ(Shown(grid.CellsY().Edit()), "25");
            // The count along x stays at 50, so twice the height needs twice the cells along y.
            Type(domain.MaxY(), "100");
            EXPECT_EQ(settings.cells.maxY, 100.0f);
            EXPECT_EQ(settings.cells.cellsX, 50);
            EXPECT_EQ(settings.cells.cellsY, 50);
            EXPECT_EQ(Shown(grid.CellsY().Edit()), "50");
            Type(domain.MaxY(), "33");
            EXPECT_EQ(settings.cells.cellsY, 17); // 16.5 rounds up
            // A minimum equal to its maximum: both invalid, the model keeps its pair.
            Type(domain.MinX(), "100");
            EXPECT_EQ(settings.cells.minX, 10.0f); // "10" was valid on the way
            EXPECT_EQ(settings.cells.maxX, 100.0f);
            EXPECT_TRUE(domain.XPair().InvalidShown());
            Type(domain.MinX(), "0");
            EXPECT_EQ(settings.cells.minX, 0.0f);
            EXPECT_FALSE(domain.XPair().InvalidShown());
            Type(domain.MaxValue(), "-5");
            EXPECT_EQ(settings.cells.maxValue, 100.0f);
            // "2", "20" and "200" are taken as they are typed; 2001 is above the limit of 2000, so
            // 200 remains in the settings while the edit shows the refused text.
            Type(grid.CellsX().Edit(), "2001");
            EXPECT_EQ(settings.cells.cellsX, 200);
            EXPECT_FALSE(grid.CellsX().InRange());
            // Back to 50 cells, so that the multiplier 2 below gives a step of 100 / 50 / 2 = 1.
            Type(grid.CellsX().Edit(), "50");
            // A single keystroke has no valid beginning, so the multiplier stays at 4.
            Type(grid.Multiplier().Edit(), "7");
            EXPECT_EQ(settings.cells.cellsMul, 4);
            Type(grid.Multiplier().Edit(), "2");
            EXPECT_EQ(settings.cells.cellsMul, 2);
            EXPECT_EQ(Shown(grid.Step()), "1.000000");
            Click(grid.Cubic());
            EXPECT_EQ(settings.cells.basePower, 3);
            Click(grid.Quadratic());
            EXPECT_EQ(settings.cells.basePower, 2);
        });
        // The domain replaced as a whole: the pages follow.
        settings.cells.maxX = 200.0f;
        // Writing the fields directly tells nobody; the pages learn of the new domain through this
        // call.
        settings.domainListeners.Notify();
        // The fraction is rounded up and not to the nearest count, so the cells still cover the
        // whole height.
        EXPECT_EQ(settings.cells.cellsY, 9); // 33 × 50 / 200 = 8.25
        EXPECT_EQ(settings.cellsXListeners.Count(), 1);
    }
    // Pages gone, listeners gone: a later change reaches nothing stale.
    EXPECT_EQ(settings.cellsXListeners.Count(), 0);
    EXPECT_EQ(settings.cellsYListeners.Count(), 0);
    EXPECT_EQ(settings.domainListeners.Count(), 0);
    // A listener left behind would be called here on a page that no longer exists.
    SetCellsX(settings, 10);
}

// Typed a keystroke at a time, a value whose grid would leave 1 to 2000 cells
// along an axis, or a text that is no number, never reaches the settings:
// the page marks it and the settings keep what they last took.
TEST_F(GridPages, ValuesOutsideTheirRangeNeverReachTheSettings)
{
    Field2DSettings settings; // 100 × 100 in 50 × 50 cells
    DomainPage domain(settings);
    GridParamsPage grid(settings);
    Host host({&domain, KVW::RowBreak(), &grid});
    RunScripted(host, u"Область и сетка", "domain_grid_refused", [&](QWidget*) {
        // One row of the script: what is typed where, and the state expected afterwards. The rows
        // run in order on the same pages and each starts from what the one before it left, so
        // moving or removing a row changes the numbers of those after it.
        struct Step {
            const char* what;
            KVW::EditBox* edit;
            const char* text;
            // The values the settings hold after the whole text is typed. For a refused text they
            // come from its last accepted beginning: "5000" for the height stops at 50, which
            // gives 2000 × 50 / 200 = 500 cells along y.
            float maxX, maxY;
            int32_t cellsX, cellsY;
            // Whether the minimum and maximum of each axis are marked as invalid. They are judged
            // as a pair, so a bad maximum marks its minimum too.
            bool xRefused, yRefused;
            // What a save would be refused for: the page's captions of the edits.
            const char16_t* domainRefusal;
            // Empty when the page has nothing to refuse. Each page answers for its own edits, so a
            // bad domain leaves the grid's message empty and the other way round.
            const char16_t* gridRefusal;
        } const steps[] = {
            // "1" alone would ask 5000 cells along y.
            {"a box one unit wide", &domain.MaxX(), "1", 100, 100, 50, 50, true, false,
             u"Неверные значения в полях «Х начало области» и «X конец области»: параметры не сохранены.", u""},
            {"no exponents", &domain.MaxX(), "1e40", 100, 100, 50, 50, true, false,
             u"Неверные значения в полях «Х начало области» и «X конец области»: параметры не сохранены.", u""},
            // "2" would ask 2500; "20" and "200" are taken on the way.
            {"a wider box", &domain.MaxX(), "200", 200, 100, 50, 25, false, false, u"", u""},
            {"the most cells along x", &grid.CellsX().Edit(), "2000", 200, 100, 2000, 1000, false, false, u"", u""},
            // "5" and "50" fit; "500" would ask 5000 along y.
            {"a taller box", &domain.MaxY(), "5000", 200, 50, 2000, 500, false, true,
             u"Неверные значения в полях «Y начало области» и «Y конец области»: параметры не сохранены.", u""},
            {"a box in range again", &domain.MaxY(), "40", 200, 40, 2000, 400, false, false, u"", u""},
            // "2", "20" and "200" fit; 2000 along y would ask 10000 along x.
            {"too many along y", &grid.CellsY().Edit(), "2000", 200, 40, 1000, 200, false, false, u"",
             u"Неверное значение в поле «ячеек по вертикали»: параметры не сохранены."},
            {"a count that is no number", &grid.CellsY().Edit(), "30x", 200, 40, 150, 30, false, false, u"",
             u"Неверное значение в поле «ячеек по вертикали»: параметры не сохранены."},
            {"a count in range again", &grid.CellsY().Edit(), "40", 200, 40, 200, 40, false, false, u"", u""},
            {"a multiplier above the spin's range", &grid.Multiplier().Edit(), "9", 200, 40, 200, 40, false, false,
             u"", u"Неверное значение в поле «множитель сетки»: параметры не сохранены."},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            Type(*s.edit, s.text);
            EXPECT_EQ(settings.cells.maxX, s.maxX);
            EXPECT_EQ(settings.cells.maxY, s.maxY);
            EXPECT_EQ(settings.cells.cellsX, s.cellsX);
            EXPECT_EQ(settings.cells.cellsY, s.cellsY);
            EXPECT_EQ(domain.XPair().InvalidShown(), s.xRefused);
            EXPECT_EQ(domain.YPair().InvalidShown(), s.yRefused);
            // No row ends with a refused count along x, so this edit must agree with the settings
            // even when another edit changed the count.
            EXPECT_EQ(Shown(grid.CellsX().Edit()), QString::number(settings.cells.cellsX));
            // The edit being typed into may hold a refused text that differs from the settings, so
            // it is compared only when the typing went elsewhere.
            if (s.edit != &grid.CellsY().Edit()) {
                EXPECT_EQ(Shown(grid.CellsY().Edit()), QString::number(settings.cells.cellsY));
            }
            // The settings look valid even after a refusal, so the pages must report the bad text
            // themselves, or a save would silently store older values.
            EXPECT_EQ(RefusedSaveMessage(domain.Refusal()), s.domainRefusal);
            EXPECT_EQ(RefusedSaveMessage(grid.Refusal()), s.gridRefusal);
        }
    });
}

// The page edits the attribute's own interval and multiplier, while the size of the cells comes
// from the shared settings. The minimum must stay below the maximum, and a value that breaks this
// is not stored.
TEST_F(GridPages, BasePageEditsTheAttributesIntervalAndStep)
{
    Field2DSettings settings;
    AttributeCellsInfo attribute{-1.0f, 2.0f, 2};
    BaseParamsPage page(settings, attribute);
    Host host({&page});
    RunScripted(host, u"Базовые параметры", "base", [&](QWidget*) {
        EXPECT_EQ(Shown(page.Step()), "1.000000"); // 100 / (2 × 50)
        // The step follows the attribute's multiplier at once: 100 / (5 × 50) = 0.4.
        Type(page.Multiplier().Edit(), "5");
        EXPECT_EQ(attribute.cellsMul, 5);
        EXPECT_EQ(Shown(page.Step()), "0.400000");
        Type(page.MaxValue(), "-1");
        // Cleared (0, valid above -1) on the way; -1 itself equals the minimum.
        EXPECT_EQ(attribute.maxValue, 0.0f);
        Type(page.MaxValue(), "7.5");
        EXPECT_EQ(attribute.maxValue, 7.5f);
        Type(page.MinValue(), "8");
        EXPECT_EQ(attribute.minValue, 0.0f); // 8 is above the maximum: the cleared 0 stands
        EXPECT_EQ(attribute.maxValue, 7.5f);
    });
}

// Passed to the page in place of a processor check, so the tests give the same result on every
// machine.
bool NoAvx() { return false; }
bool HasAvx() { return true; }

TEST_F(GridPages, SettingsStartAtTheirDefaultsAndRefuseThreadsOutOfRange)
{
    ConstraintSettingsPage constraints;
    SolverSettingsPage solver(&NoAvx);
    Host host({&constraints, KVW::RowBreak(), &solver});
    RunScripted(host, u"Настройки", "settings", [&](QWidget*) {
        EXPECT_EQ(Shown(constraints.Accuracy()), "0.001000");
        EXPECT_FALSE(Checked(constraints.CutExcess()));
        EXPECT_TRUE(Checked(solver.Sse()));
        EXPECT_FALSE(Enabled(solver.Sse()));
        EXPECT_TRUE(Checked(solver.Avx()));
        EXPECT_FALSE(Enabled(solver.Avx()));
        EXPECT_EQ(Shown(solver.Threads().Edit()), "4");
        // Wide enough for its largest count beside its frame and margins.
        auto* threads = Peer<QLineEdit>(solver.Threads().Edit());
        ASSERT_NE(threads, nullptr);
        EXPECT_GE(threads->width(), threads->fontMetrics().horizontalAdvance(QStringLiteral("12")) + 16)
            << threads->width();
        // Starts with values other than those expected, so a Read that wrote nothing would be
        // noticed.
        SolverSettings read{false, 0};
        EXPECT_TRUE(solver.Read(read));
        // Read takes the check mark as it stands, although the box is disabled.
        EXPECT_TRUE(read.avx);
        EXPECT_EQ(read.threads, 4);
        // "13" begins with a valid "1", yet it is refused: Read judges the text as it stands and
        // does not fall back on an earlier value.
        for (const char* refused : {"13", "0", "-2"}) {
            Type(solver.Threads().Edit(), refused);
            // The 99 shows that a failed Read leaves the caller's thread count untouched.
            SolverSettings kept{false, 99};
            EXPECT_FALSE(solver.Read(kept)) << refused;
            EXPECT_EQ(kept.threads, 99);
        }
        Type(solver.Threads().Edit(), "11");
        QList<QToolButton*> arrows = Peer<QWidget>(solver.Threads().Spin())->findChildren<QToolButton*>();
        ASSERT_EQ(arrows.size(), 2);
        // The first click goes from 11 to 12, and the other two must change nothing.
        for (int i = 0; i < 3; ++i)
            arrows[0]->click(); // the spin stops at 12
        EXPECT_EQ(Shown(solver.Threads().Edit()), "12");
        EXPECT_TRUE(solver.Read(read));
        EXPECT_EQ(read.threads, 12);
        Click(constraints.CutExcess());
        Type(constraints.Accuracy(), "0.05");
        EXPECT_EQ(constraints.Read().accuracy, 0.05f);
        EXPECT_TRUE(constraints.Read().cutExcess);
    });
    SolverSettingsPage withAvx(&HasAvx);
    Host second({&withAvx});
    RunScripted(second, u"Настройки", "settings_avx", [&](QWidget*) {
        EXPECT_TRUE(Enabled(withAvx.Avx()));
        Click(withAvx.Avx());
        // Starts as true, so the false below can only come from the cleared box.
        SolverSettings read{true, 0};
        EXPECT_TRUE(withAvx.Read(read));
        EXPECT_FALSE(read.avx);
    });
}

} // namespace

namespace {

// The rifted outputs cut cells into sub-cells of an even number of fine
// units: the ratio must divide 7680.
TEST(RiftedRatio, OnlyDivisorsOf7680AreTaken)
{
    // 7680 is 2^9 × 3 × 5. So 5 and 6 fit, 7 does not, and 9 fails because there is just one
    // factor of 3. 15360 is a multiple and not a divisor; zero and negative ratios are refused as
    // well.
    struct Case {
        int32_t ratio;
        bool taken;
    } const cases[] = {{1, true},  {5, true},    {6, true},  {7, false},     {9, false},
                       {0, false}, {-2, false}, {7680, true}, {15360, false}, {3840, true}};
    // A null result means the ratio is accepted; otherwise the result is the text of the refusal.
    for (const Case& k : cases)
        EXPECT_EQ(Pages::RiftedRatioRefusal(k.ratio) == nullptr, k.taken) << k.ratio;
    // Ties the spin's upper limit to the divisors: since 7 is refused, raising kMaxMultiplier to 7
    // or more would fail here.
    for (int32_t ratio = 1; ratio <= Pages::GridParamsPage::kMaxMultiplier; ++ratio)
        EXPECT_EQ(Pages::RiftedRatioRefusal(ratio), nullptr) << "every ratio the page lets one type fits";

    // The refusal suggests only ratios the multiplier's spin can take, and
    // ratios that fit.
    const std::u16string text = Pages::RiftedRatioRefusal(7);
    std::vector<int32_t> suggested;
    // Collects each run of digits as one number. The header has no step because both branches move
    // i themselves.
    for (size_t i = 0; i < text.size();) {
        if (text[i] < u'0' || text[i] > u'9') {
            ++i;
            continue;
        }
        // Builds the number digit by digit, so "12" becomes 1 and then 1 × 10 + 2.
        int32_t n = 0;
        for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
            n = n * 10 + (text[i] - u'0');
        suggested.push_back(n);
    }
    // The message may contain these two numbers and no other digits, so it cannot repeat the
    // refused ratio or mention 7680 without failing here.
    EXPECT_EQ(suggested, (std::vector<int32_t>{1, Pages::GridParamsPage::kMaxMultiplier}));
    for (int32_t n : suggested)
        EXPECT_EQ(Pages::RiftedRatioRefusal(n), nullptr) << n;
}

} // namespace
