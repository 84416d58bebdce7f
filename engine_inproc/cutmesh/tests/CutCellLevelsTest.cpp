// The cut-cell levels of hand-made neighbour lists and of a built mesh, and
// the refusal of lists that go round in a cycle or name no cut cell.
#include <gtest/gtest.h>

#include <vector>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_inproc/cutmesh/CutCellLevels.h"

using namespace InProcess;

namespace {

// A surface whose cut cells list the given neighbours and nothing else.
struct Listing {
    // Borrows the memory of the two vectors below, so it needs no release, and a copied Listing
    // would still point into the original.
    FaultSurface s{};
    std::vector<std::vector<CutCellNeighbour>> lists;
    std::vector<CutCell> cells;
    explicit Listing(std::vector<std::vector<int32_t>> neighbours)
    {
        for (const auto& l : neighbours) {
            std::vector<CutCellNeighbour> list;
            for (int32_t n : l)
                list.push_back(CutCellNeighbour{n, 0});
            lists.push_back(list);
        }
        // Runs only once lists is complete, because the cells keep raw pointers into its inner
        // vectors; lists must not change afterwards.
        for (auto& l : lists) {
            CutCell c{};
            c.neighbours = KVS::Array<CutCellNeighbour>{l.data(), int32_t(l.size())};
            cells.push_back(c);
        }
        // Taken after the last push_back, since growth would move the cells.
        s.cutCells.items = cells.data();
        s.cutCells.count = int32_t(cells.size());
    }
};

std::vector<int32_t> Levels(const FaultSurface& s)
{
    KVS::OwnedExactArray<int32_t> levels(ComputeCutCellLevels(s));
    return std::vector<int32_t>(levels.items, levels.items + levels.count);
}

} // namespace

// A cut cell that lists nothing has level 1, any other has one more than the highest level it
// lists. In "the largest of several" cell 1 gets 1, cell 2 gets 2, cell 0 gets 3 from cell 2, and
// cell 3 gets 4 from cell 0.
TEST(CutCellLevels, EachCutCellAboveWhatItLists)
{
    struct Case {
        const char* name;
        std::vector<std::vector<int32_t>> neighbours;
        std::vector<int32_t> levels;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"nothing listed", {{}, {}, {}}, {1, 1, 1}},
        {"a pair", {{1}, {}}, {2, 1}},
        // A later cut cell given its level in a sweep counts for the cut
        // cells after it in the same sweep, not for those before.
        {"a chain listed backward, one sweep", {{}, {0}, {1}, {2}}, {1, 2, 3, 4}},
        {"a chain listed forward, one level per sweep", {{1}, {2}, {3}, {}}, {4, 3, 2, 1}},
        {"the largest of several", {{1, 2}, {}, {1}, {0, 2}}, {3, 1, 2, 4}},
        {"a neighbour listed twice", {{1, 1}, {}}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listing l(c.neighbours);
        EXPECT_EQ(Levels(l.s), c.levels);
    }
}

TEST(CutCellLevels, CyclesAndBadIndicesAreRefused)
{
    // A cell listing itself, a pair listing each other, and a ring 1 -> 2 -> 3 -> 1 beside two
    // cells that could be given levels. The last one shows that partial progress does not hide a
    // cycle.
    const std::vector<std::vector<std::vector<int32_t>>> cycles = {
        {{0}},
        {{1}, {0}},
        {{}, {2}, {3}, {1}, {0}},
    };
    for (const auto& c : cycles) {
        Listing l(c);
        EXPECT_THROW(ComputeCutCellLevels(l.s), KVS::EInternal);
    }
    // With two cut cells the valid indices are 0 and 1, so 2 is the first one past the end.
    for (int32_t bad : {-1, 2, INT32_MAX}) {
        Listing l({{bad}, {}});
        EXPECT_THROW(ComputeCutCellLevels(l.s), KVS::ERange) << bad;
    }
    // The one cell is well-formed, which leaves the negative count as the only reason for the
    // refusal.
    Listing negative(std::vector<std::vector<int32_t>>(1));
    negative.s.cutCells.count = -1;
    EXPECT_THROW(ComputeCutCellLevels(negative.s), KVS::ERange);
}

TEST(CutCellLevels, TheStartToEndSideOfAFaultIsHigher)
{
    FaultSegmentList faults{};
    faults.Assign(1, 1, [](FaultSegment* items, KVS::IntPair* groups) {
        items[0] = FaultSegment{0, 38400, 6 * 15360, 38400};
        groups[0] = KVS::IntPair{0, 1};
    });
    FaultSurface s{};
    BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)),
                                 CellPair{0, 0}, CellPair{6, 6}, faults);
    faults.Release();
    const std::vector<int32_t> levels = Levels(s);
    ASSERT_EQ(int32_t(levels.size()), s.cutCells.count);
    for (int32_t x = 0; x < s.cutCells.count; ++x) {
        const CutCell& cut = s.cutCells.items[x];
        // With a single fault no listed cell lists another in turn, so the levels stop at 2. The
        // cells with an entry are those on the right of the fault's direction.
        EXPECT_EQ(levels[x], cut.neighbours.count == 0 ? 1 : 2) << x;
        for (const CutCellNeighbour& n : cut.neighbours)
            EXPECT_GT(levels[x], levels[n.cutCell]);
    }
    FaultSurface::ReleaseShared(s);
}
