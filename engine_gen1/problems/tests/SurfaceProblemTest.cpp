// The problem object of one surface: its node blocks, the fixed values of
// coefficients outside the window, its rows, the limits it gathers at
// construction, and the checks of the shared tables it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "engine_gen1/problems/SurfaceLimits.h"
#include "engine_gen1/problems/SurfaceProblem.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"

using namespace TSRO;
using namespace surffix;

namespace {

// Coefficient k has the value k + 1.
std::vector<float> Distinct(int32_t n)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        v[size_t(k)] = float(k + 1);
    return v;
}

// A mask over the 5 x 5 nodes of a 3 x 3 cell surface: nodes [r0, r1) x [c0, c1).
AreaLimitRegion Region(float value, int32_t r0, int32_t c0, int32_t r1, int32_t c1)
{
    AreaLimitRegion region;
    region.value = value;
    KVS::AssignRepeated(region.mask, 25, uint8_t(0));
    for (int32_t r = r0; r < r1; ++r)
        for (int32_t c = c0; c < c1; ++c)
            region.mask.items[5 * r + c] = 1;
    return region;
}

struct Regions {
    std::vector<AreaLimitRegion> list;
    ~Regions()
    {
        for (auto& r : list)
            r.Release();
    }
    KVS::ArraySlice<const AreaLimitRegion> Slice() const { return {0, int32_t(list.size()), list.data()}; }
};

} // namespace

// The fault at x = 1.5 cells gives coefficient columns 1 to 3 two sheets.
TEST(SurfaceProblem, BlocksBetweenNodesOfDifferentSheetCounts)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3}, {netfix::PlaneX(S + S / 2, 0, 3 * S)});
    const std::vector<float> coefs = Distinct(f.surface->CoefficientCount());
    SurfaceProblem p(*f.surface, coefs.data(), {0, 0}, {5, 5}, {});
    EXPECT_EQ(p.UnknownCount({2, 0}), 1);
    EXPECT_EQ(p.UnknownCount({2, 1}), 2);
    EXPECT_EQ(p.WindowUnknownCount(), f.surface->CoefficientCount());
    const SheetRef one{2, 0, 0}, two{2, 1, 1};
    p.AddMatrixEntry(two, one, 2.5);
    p.AddMatrixEntry(one, two, 2.5);
    EXPECT_EQ(p.MatrixEntry(one, two), 2.5);
    EXPECT_EQ(p.MatrixEntry(two, one), 2.5);
    EXPECT_EQ(p.MatrixEntry(one, SheetRef{2, 1, 0}), 0.0);
    EXPECT_THROW(p.AddMatrixEntry(SheetRef{2, 0, 1}, one, 1.0), KVS::ERange);
    EXPECT_THROW(p.AddMatrixEntry(one, SheetRef{2, 3, 0}, 1.0), KVS::ERange);
    // A term that is not finite makes the system unsolvable, inside the
    // window and against a fixed value outside it alike; nothing is added.
    EXPECT_THROW(p.AddMatrixEntry(one, two, std::nan("")), SOLV::ECalcImpossible);
    EXPECT_THROW(p.AddMatrixEntry(two, one, -INFINITY), SOLV::ECalcImpossible);
    EXPECT_EQ(p.MatrixEntry(one, two), 2.5);
}

// A right-hand term that is not finite is refused like a matrix term, not
// dropped with its point's matrix terms left in; a row outside the window
// takes nothing either way.
TEST(SurfaceProblem, ARightHandTermThatIsNotFiniteIsRefused)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    const std::vector<float> coefs = Distinct(25);
    SurfaceProblem p(*f.surface, coefs.data(), {1, 1}, {4, 4}, {});
    const SheetRef in{2, 3, 0}, out{0, 1, 0};
    p.AddRightHandSide(in, 1.25);
    p.AddRightHandSide(in, -0.5);
    EXPECT_EQ(p.RightHandSide(in), 0.75);
    struct Case {
        double v;
        bool refused;
    };
    const Case cases[] = {{std::nan(""), true}, {INFINITY, true}, {-INFINITY, true}, {2.375, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        const double before = p.RightHandSide(in);
        if (c.refused) {
            EXPECT_THROW(p.AddRightHandSide(in, c.v), SOLV::ECalcImpossible);
            EXPECT_EQ(p.RightHandSide(in), before);
        } else {
            p.AddRightHandSide(in, c.v);
            EXPECT_EQ(p.RightHandSide(in), before + c.v);
        }
        p.AddRightHandSide(out, c.v); // outside the window: never enters
    }
    EXPECT_EQ(p.RightHandSide(SheetRef{1, 1, 0}), 0.0);
}

// Nodes [1, 4) of the 5 x 5 are solved; the others keep their values.
TEST(SurfaceProblem, CoefficientsOutsideTheWindowAreFixedValues)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    const std::vector<float> coefs = Distinct(25);
    SurfaceProblem p(*f.surface, coefs.data(), {1, 1}, {4, 4}, {});
    EXPECT_EQ(p.WindowUnknownCount(), 9);
    p.AddMatrixEntry(SheetRef{2, 2, 0}, SheetRef{0, 0, 0}, 3.0); // column outside: to the right-hand side
    p.AddMatrixEntry(SheetRef{0, 1, 0}, SheetRef{1, 1, 0}, 5.0); // row outside: nothing
    EXPECT_EQ(p.RightHandSide(SheetRef{2, 2, 0}), -3.0 * coefs[0]);
    EXPECT_THROW(p.AddMatrixEntry(SheetRef{2, 2, 0}, SheetRef{0, 0, 0}, INFINITY), SOLV::ECalcImpossible);
    EXPECT_EQ(p.RightHandSide(SheetRef{2, 2, 0}), -3.0 * coefs[0]);
    p.AddMatrixEntry(SheetRef{0, 1, 0}, SheetRef{1, 1, 0}, NAN); // row outside: never enters
    EXPECT_EQ(p.RightHandSide(SheetRef{1, 1, 0}), 0.0);
    EXPECT_EQ(p.MatrixEntry(SheetRef{1, 1, 0}, SheetRef{1, 1, 0}), 0.0);
    EXPECT_THROW(p.RightHandSide(SheetRef{0, 0, 0}), KVS::ERange);

    const int32_t sheets[9] = {};
    const double w[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Cell (3, 3) with the window [4, 4) .. of the nodes 3..5: take a window
    // that leaves the whole stencil of cell (0, 0) outside.
    SurfaceProblem q(*f.surface, coefs.data(), {3, 3}, {5, 5}, {});
    const StencilRow outside(q, CellPair{0, 0}, sheets, w, 2.0, 100.0);
    double fixedPart = 0.0;
    for (int32_t k = 0; k < 9; ++k)
        fixedPart += 2.0 * w[k] * coefs[size_t(5 * (k / 3) + k % 3)];
    EXPECT_EQ(outside.Value(), 100.0 - fixedPart);
    EXPECT_FALSE(outside.TouchesWindow({0, 0}, {5, 5}));
    const StencilRow partly(q, CellPair{2, 2}, sheets, w, 1.0, 0.0);
    KVS::OwnedArray<RowEntry> entries;
    partly.AppendEntries(entries, {0, 0}, {5, 5});
    ASSERT_EQ(entries.count, 4); // nodes (3, 3), (3, 4), (4, 3), (4, 4)
    EXPECT_EQ(entries.items[0].i, 3);
    EXPECT_EQ(entries.items[0].j, 3);
    EXPECT_EQ(entries.items[0].value, w[4]);
    EXPECT_EQ(entries.items[3].value, w[8]);
}

// Where areas overlap the tighter bound holds on each side; points at one
// place of one part merge into one item with both bounds.
TEST(SurfaceProblem, LimitsGatheredAtConstruction)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    const std::vector<float> coefs(25, 0.0f);
    Regions upper, lower;
    upper.list = {Region(5, 0, 0, 3, 3), Region(3, 1, 1, 4, 4)};
    lower.list = {Region(-5, 2, 2, 5, 5), Region(-3, 1, 1, 3, 3)};
    const std::vector<LimitPointRecord> up = {{{1, 1}, 4, 0.25, 0.5, 4.0f}, {{1, 1}, 4, 0.25, 0.5, 5.0f},
                                              {{2, 0}, 6, 0.5, 0.5, 9.0f}};
    const std::vector<LimitPointRecord> down = {{{1, 1}, 4, 0.25, 0.5, 1.0f}, {{1, 1}, 4, 0.25, 0.5, 2.0f}};
    SurfaceLimitSources sources;
    sources.upperAreas = upper.Slice();
    sources.lowerAreas = lower.Slice();
    sources.upperPoints = {0, int32_t(up.size()), up.data()};
    sources.lowerPoints = {0, int32_t(down.size()), down.data()};
    sources.upperMargin = -0.5; // margins are distances
    SurfaceProblem p(*f.surface, coefs.data(), {0, 0}, {5, 5}, sources);
    EXPECT_EQ(p.upperMargin, 0.5);
    const auto id = [](int32_t r, int32_t c) { return 5 * r + c; };
    EXPECT_EQ(p.upper.items[id(0, 0)], 5.0);
    EXPECT_EQ(p.upper.items[id(1, 2)], 3.0);
    EXPECT_EQ(p.upper.items[id(3, 3)], 3.0);
    EXPECT_EQ(p.lower.items[id(2, 2)], -3.0); // the larger of -5 and -3
    EXPECT_EQ(p.lower.items[id(1, 1)], -3.0);
    EXPECT_EQ(p.lower.items[id(4, 4)], -5.0);
    EXPECT_EQ(p.flags.items[id(0, 0)], 6);
    EXPECT_EQ(p.flags.items[id(2, 2)], 7);
    EXPECT_EQ(p.flags.items[id(4, 4)], 5);
    EXPECT_EQ(p.flags.items[id(4, 0)], 0);

    ASSERT_EQ(p.limitItems.count, 2);
    const LimitItem& both = p.limitItems.items[0];
    EXPECT_EQ(both.flags, 7);
    EXPECT_EQ(both.upper, 4.0);
    EXPECT_EQ(both.lower, 2.0);
    EXPECT_EQ(both.cell.row, 1);
    EXPECT_EQ(both.cell.col, 1);
    // B(0.5) = (1/8, 3/4, 1/8) along y, B(0.25) = (9/32, 11/16, 1/32) along x.
    EXPECT_EQ(both.weights[0], 0.125 * 9 / 32);
    EXPECT_EQ(both.weights[4], 0.75 * 11 / 16);
    EXPECT_EQ(both.weights[8], 0.125 / 32);
    EXPECT_EQ(p.limitItems.items[1].flags, 6);
    EXPECT_EQ(p.limitItems.items[1].upper, 9.0);
}

// Limits that leave no room fix their coefficient before the solve; until
// then nothing is fixed.
TEST(SurfaceProblem, CollapsedLimitsFixTheirCoefficient)
{
    struct Case {
        double lower, upper, lowerMargin, upperMargin, fixed;
    };
    const Case cases[] = {{2, 1, 0, 0, 1.5}, {1, 2, 0.4, 0.8, 2 - 0.8 / 1.2}};
    for (const Case& c : cases) {
        SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
        const std::vector<float> coefs(25, 0.0f);
        Regions upper, lower;
        upper.list = {Region(float(c.upper), 1, 1, 2, 2), Region(9, 3, 3, 4, 4)};
        lower.list = {Region(float(c.lower), 1, 1, 2, 2), Region(-9, 3, 3, 4, 4)};
        SurfaceLimitSources sources;
        sources.upperAreas = upper.Slice();
        sources.lowerAreas = lower.Slice();
        sources.upperMargin = c.upperMargin;
        sources.lowerMargin = c.lowerMargin;
        SurfaceProblem p(*f.surface, coefs.data(), {0, 0}, {5, 5}, sources);
        for (int32_t k = 0; k < 25; ++k)
            EXPECT_FALSE(p.IsFixed(SheetRef{k / 5, k % 5, 0}));
        PrepareLimits(p);
        for (int32_t k = 0; k < 25; ++k)
            EXPECT_EQ(p.IsFixed(SheetRef{k / 5, k % 5, 0}), k == 6) << k;
        EXPECT_NEAR(p.RightHandSide(SheetRef{1, 1, 0}), c.fixed, 1e-15);
        EXPECT_EQ(p.flags.items[6], 3); // settled: never tested
        EXPECT_EQ(p.flags.items[18], 7);
    }
}

// Every index read from the shared tables is checked before use.
TEST(SurfaceProblem, InconsistentTablesAreRefused)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3}, {netfix::PlaneX(S + S / 2, 0, 3 * S)});
    KVG::FaultCellPieces& pieces = *f.pieces;
    const auto make = [&](CellPair low, CellPair high) { TsroSurfacePart part(low, high, f.incidence, f.pieces, f.metric); };
    EXPECT_NO_THROW(make({0, 0}, {3, 3}));
    EXPECT_THROW(make({0, 0}, {2, 3}), KVS::EInternal); // tables of another window
    EXPECT_THROW(make({0, 0}, {4, 3}), KVS::EInternal); // beyond the grid
    EXPECT_THROW(make({1, 0}, {0, 3}), KVS::ERange);
    struct Corruption {
        int32_t* at;
        int32_t value;
    };
    const Corruption corruptions[] = {
        {&pieces.partCoefficients.items[0], pieces.virtualCount},  // a number past the coefficients
        {&pieces.partCoefficients.items[4], pieces.partCoefficients.items[0]}, // a number of another node
        {&pieces.coefficientIds.rows[1][1].second, pieces.coefficientIds.rows[1][1].second + 1},
        {&pieces.cellParts.rows[1][1].second, pieces.cellParts.rows[1][1].second + 1},
        {&pieces.partPieces.items[0], f.incidence->pieceCount},
    };
    for (const Corruption& c : corruptions) {
        const int32_t kept = *c.at;
        *c.at = c.value;
        EXPECT_THROW(make({0, 0}, {3, 3}), KVS::EInternal) << (&c - corruptions);
        *c.at = kept;
    }
    const std::vector<float> coefs(size_t(f.surface->CoefficientCount()), 0.0f);
    EXPECT_THROW(SurfaceProblem(*f.surface, coefs.data(), {0, 0}, {6, 5}, {}), KVS::ERange);
}

// Copies of a surface on several threads share its parts; every reference
// taken is given back.
TEST(SurfaceProblem, SharedPartsAreCountedAcrossThreads)
{
    SurfaceFixture f({3, 3}, {0, 0}, {3, 3});
    const int64_t pieces = f.pieces->refCount.load(), incidence = f.incidence->refCount.load(),
                  metric = f.metric->refCount.load();
    std::atomic<int32_t> start{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            ++start;
            while (start.load() < 4) {
            }
            for (int32_t n = 0; n < 20000; ++n) {
                TsroSurfacePart copy(*f.surface);
                TsroSurfacePart another(copy);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(f.pieces->refCount.load(), pieces);
    EXPECT_EQ(f.incidence->refCount.load(), incidence);
    EXPECT_EQ(f.metric->refCount.load(), metric);
    {
        const TsroSurfaceField field(*f.surface, 2.5f);
        EXPECT_EQ(f.pieces->refCount.load(), pieces + 1);
        ASSERT_EQ(field.coefficients.count, 25);
        EXPECT_EQ(field.coefficients[24], 2.5f);
    }
    EXPECT_EQ(f.pieces->refCount.load(), pieces);
}
