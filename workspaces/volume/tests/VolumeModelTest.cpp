/*
 * Checks the rules of the volume workspace's model, mostly with tables whose rows are each run on
 * a fresh object. The cube's setters either accept an entry and re-derive the dependent cell
 * count, or return false and leave the block as it was; the tests replay entries and compare the
 * whole outcome. Other tables cover the mapping between weight and track bar, the generated levels
 * and colours, the record filled for the solver, and the parsing of point rows. Many rows sit on a
 * limit, a rounding step or a NaN, so changing a bound or a rounding shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/Exceptions.h"
#include "project/TemplateStore.h"
#include "workspaces/volume/Field3dScene.h"
#include "workspaces/volume/VolumeModel.h"

namespace {

using CubeRules::Range;

// One user entry after another on a fresh block, then what the block holds.
struct Entry {
    // The first four kinds take a count from a and ignore b; the Range kinds take a as start and b
    // as end.
    enum Kind { CellsX, CellsY, CellsZ, Multiplier, RangeX, RangeY, RangeZ, RangeValue } kind;
    float a, b; // the count in a, or the pair
    // The return value expected from the setter; a refused entry may be followed by others.
    bool accepted;
};
// The counts and steps are those expected after the last entry; in between only the setters'
// return values are checked.
struct CouplingCase {
    const char* what;
    std::vector<Entry> entries;
    int32_t cellsX, cellsY, cellsZ, multiplier;
    float lateralStep, verticalStep;
};

// Sends one entry to its setter and passes on whether it was accepted.
bool Apply(CubeParams& cube, const Entry& e)
{
    const int32_t n = static_cast<int32_t>(e.a);
    switch (e.kind) {
    case Entry::CellsX: return CubeRules::SetCellsX(cube, n);
    case Entry::CellsY: return CubeRules::SetCellsY(cube, n);
    case Entry::CellsZ: return CubeRules::SetCellsZ(cube, n);
    case Entry::Multiplier: return CubeRules::SetMultiplier(cube, n);
    case Entry::RangeX: return CubeRules::SetRange(cube, Range::X, e.a, e.b);
    case Entry::RangeY: return CubeRules::SetRange(cube, Range::Y, e.a, e.b);
    case Entry::RangeZ: return CubeRules::SetRange(cube, Range::Z, e.a, e.b);
    case Entry::RangeValue: return CubeRules::SetRange(cube, Range::Value, e.a, e.b);
    }
    // Every kind returns above; this only gives a result for a value outside the enum.
    return false;
}

TEST(CubeRules, CountsFollowEachOtherSoTheLateralCellsStaySquare)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The derived lateral count is the other span times the count over the own span, rounded up
    // and held to 1 to 1000. With 100 across X and 30 across Y, 7 cells in Y give 100 * 7 / 30 =
    // 23.3, so 24 in X. The lateral step is then 100 / (24 * 2), while Y's own would be 30 / (7 *
    // 2). An X span of 1 asks for 100 * 25 / 1 = 2500 cells in Y and gets 1000.
    const CouplingCase cases[] = {
        {"defaults", {}, 25, 25, 25, 2, 2.0f, 2.0f},
        {"30 across X", {{Entry::CellsX, 30, 0, true}}, 30, 30, 25, 2, 100.0f / 60.0f, 2.0f},
        {"half as deep: ceil(12.5)",
         {{Entry::RangeY, 0, 50, true}},
         25, 13, 25, 2, 2.0f, 2.0f},
        {"then 20 across Y",
         {{Entry::RangeY, 0, 50, true}, {Entry::CellsY, 20, 0, true}},
         40, 20, 25, 2, 1.25f, 2.0f},
        {"the lateral step comes from X even when Y was typed",
         {{Entry::RangeY, 0, 30, true}, {Entry::CellsY, 7, 0, true}},
         24, 7, 25, 2, 100.0f / 48.0f, 2.0f},
        {"a wider X re-derives Y only",
         {{Entry::CellsX, 10, 0, true}, {Entry::RangeX, -100, 100, true}},
         10, 5, 25, 2, 10.0f, 2.0f},
        {"Z and the multiplier change the steps only",
         {{Entry::CellsZ, 40, 0, true}, {Entry::Multiplier, 5, 0, true}},
         25, 25, 40, 5, 0.8f, 0.5f},
        {"a derived count is bounded by the spin range",
         {{Entry::RangeX, 0, 1, true}},
         25, 1000, 25, 2, 0.02f, 2.0f},
        {"and never below one cell",
         {{Entry::RangeY, 0, 0.001f, true}},
         25, 1, 25, 2, 2.0f, 2.0f},
        {"entries out of range change nothing",
         {{Entry::CellsX, 0, 0, false},
          {Entry::CellsX, 1001, 0, false},
          {Entry::CellsY, -3, 0, false},
          {Entry::CellsZ, 101, 0, false},
          {Entry::CellsZ, 0, 0, false},
          {Entry::Multiplier, 7, 0, false},
          {Entry::Multiplier, 0, 0, false}},
         25, 25, 25, 2, 2.0f, 2.0f},
        {"pairs whose end is not above their start change nothing",
         {{Entry::RangeX, 5, 5, false},
          {Entry::RangeY, 10, -10, false},
          {Entry::RangeZ, nan, 3, false},
          {Entry::RangeValue, 1, 1, false}},
         25, 25, 25, 2, 2.0f, 2.0f},
        {"the highest counts", {{Entry::CellsX, 1000, 0, true}, {Entry::CellsZ, 100, 0, true}, {Entry::Multiplier, 6, 0, true}},
         1000, 1000, 100, 6, 100.0f / 6000.0f, 100.0f / 600.0f},
    };
    for (const CouplingCase& c : cases) {
        // Starts from the defaults: 25 cells over a span of 100 on each axis, multiplier 2, hence
        // a step of 100 / 50 = 2.
        CubeParams cube;
        for (const Entry& e : c.entries)
            EXPECT_EQ(Apply(cube, e), e.accepted) << c.what << ": entry " << e.kind << " " << e.a;
        EXPECT_EQ(cube.cellsX, c.cellsX) << c.what;
        EXPECT_EQ(cube.cellsY, c.cellsY) << c.what;
        EXPECT_EQ(cube.cellsZ, c.cellsZ) << c.what;
        EXPECT_EQ(cube.multiplier, c.multiplier) << c.what;
        EXPECT_FLOAT_EQ(CubeRules::LateralStep(cube), c.lateralStep) << c.what;
        EXPECT_FLOAT_EQ(CubeRules::VerticalStep(cube), c.verticalStep) << c.what;
        // Holds after any sequence of entries, refused ones included; a NaN that had been stored
        // would fail the comparison as well.
        EXPECT_LT(cube.x0, cube.x1);
        EXPECT_LT(cube.y0, cube.y1);
        EXPECT_LT(cube.z0, cube.z1);
        EXPECT_LT(cube.vmin, cube.vmax);
    }
}

TEST(CubeRules, TheValueRangeIsStoredWhenValidAndTheDerivedCountNeverLeavesItsBound)
{
    CubeParams cube;
    EXPECT_TRUE(CubeRules::SetRange(cube, Range::Value, -2.5f, 7.0f));
    EXPECT_EQ(cube.vmin, -2.5f);
    EXPECT_EQ(cube.vmax, 7.0f);
    // The end lies below the start, so the pair stored before has to survive.
    EXPECT_FALSE(CubeRules::SetRange(cube, Range::Value, 8.0f, 7.0f));
    EXPECT_EQ(cube.vmin, -2.5f);

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The fields follow the argument order: the span to derive for, then the count and span of the
    // axis already known.
    struct Case {
        float otherSpan;
        int32_t n;
        float span;
        int32_t derived;
    };
    // 50 * 25 / 100 = 12.5 gives 13, while an exact 999 is not rounded up. 1e9 * 25 is beyond
    // int32 and still ends at 1000, as do infinity and the division by a zero span; NaN ends at 1.
    // In the last row 100 * 1000 / 99.9 is just over 1001 and is cut back to 1000.
    const Case cases[] = {
        {100, 25, 100, 25}, {50, 25, 100, 13}, {1e9f, 25, 1, 1000}, {inf, 3, 1, 1000},
        {nan, 3, 1, 1}, {1, 3, 0, 1000}, {100, 999, 100, 999}, {100, 1000, 99.9f, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CubeRules::DerivedLateralCells(c.otherSpan, c.n, c.span), c.derived)
            << c.otherSpan << " x " << c.n << " / " << c.span;
    // 100 / 25: the value range set above has no part in the cell width.
    EXPECT_FLOAT_EQ(CubeRules::CellWidth(cube), 4.0f);
}

// A range whose counts cannot be taken is refused whole: the box, the
// counts and the other ranges stay as they were.
TEST(CubeRules, ARefusedRangeChangesNothing)
{
    struct Case {
        const char* what;
        int32_t cellsX; // a count the block holds that no grid may have
        Range range;
        float start, end;
        bool accepted;
    } const cases[] = {
        {"X with no cells across X", 0, Range::X, 10, 20, false},
        {"Y with too many cells across X", CubeRules::kMaxLateralCells + 1, Range::Y, -5, 5, false},
        {"X with a count in range", CubeRules::kMaxLateralCells, Range::X, 10, 20, true},
        {"Z does not look at the lateral counts", 0, Range::Z, 1, 2, true},
    };
    for (const Case& c : cases) {
        CubeParams cube;
        // Written directly, because SetCellsX would refuse the counts outside the range.
        cube.cellsX = c.cellsX;
        // Copied after the count is planted, so the comparisons see only what SetRange does.
        const CubeParams before = cube;
        EXPECT_EQ(CubeRules::SetRange(cube, c.range, c.start, c.end), c.accepted) << c.what;
        // The four tables below are indexed by the Range value, so their order X, Y, Z, Value has
        // to match the enum.
        const float* startOf[] = {&cube.x0, &cube.y0, &cube.z0, &cube.vmin};
        const float* endOf[] = {&cube.x1, &cube.y1, &cube.z1, &cube.vmax};
        const float* beforeStart[] = {&before.x0, &before.y0, &before.z0, &before.vmin};
        const float* beforeEnd[] = {&before.x1, &before.y1, &before.z1, &before.vmax};
        for (int k = 0; k < 4; ++k) {
            // Just the named range of an accepted row may differ; the other three are compared
            // with the copy in every row.
            const bool changed = c.accepted && k == static_cast<int>(c.range);
            EXPECT_EQ(*startOf[k], changed ? c.start : *beforeStart[k]) << c.what << ", range " << k;
            EXPECT_EQ(*endOf[k], changed ? c.end : *beforeEnd[k]) << c.what << ", range " << k;
        }
        // A new range never changes the count across X, accepted or not.
        EXPECT_EQ(cube.cellsX, before.cellsX) << c.what;
        if (!c.accepted) {
            // Compared for refused rows only, since an accepted X range derives the count across Y
            // again.
            EXPECT_EQ(cube.cellsY, before.cellsY) << c.what;
        }
    }
}

TEST(VolumeWeight, TrackBarAndWeightMapOntoEachOther)
{
    const double e = std::exp(1.0);
    struct Case {
        float weight;
        int32_t position;
    };
    // The rows fit position = 150 + 50 * sqrt(ln w) for weights from 1 up, and 150 - 50 * sqrt(-ln
    // w) below 1, cut to whole numbers and held to 0 to 300. The weight e gives 150 + 50 = 200,
    // and 8103.08, just under e^9, gives 299. Zero, negative weights and NaN have no usable
    // logarithm and go to 0.
    const Case toPosition[] = {
        {1.0f, 150},
        {2.718282f, 200},
        {0.36788f, 100},
        {0.3678794f, 99}, // 1/e in float lies just below: 99.99999 truncated
        {float(std::exp(0.9999)), 199}, // just short of 200: truncated
        {float(std::exp(-0.9999)), 100}, // toward zero: 100.0025
        {8103.08f, 299},
        {8200.0f, 300},
        {0.0001234f, 0},
        {0.0f, 0},
        {-1.0f, 0},
        {1e30f, 300},
        {std::numeric_limits<float>::infinity(), 300},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : toPosition)
        EXPECT_EQ(VolumeWeight::TrackPosition(c.weight), c.position) << c.weight;

    struct Back {
        int32_t position;
        double weight;
    };
    // The inverse is e to the signed square of (position - 150) / 50: position 160 gives 0.2
    // squared, so e^0.04, and 300 gives e^9.
    const Back toWeight[] = {{150, 1.0}, {200, e}, {100, 1 / e}, {0, std::exp(-9.0)}, {300, std::exp(9.0)},
                             {160, std::exp(0.04)}, {140, std::exp(-0.04)}};
    for (const Back& b : toWeight) {
        const double w = VolumeWeight::OfTrackPosition(b.position);
        // The tolerance is relative because the weights run from about 0.0001 to 8103.
        EXPECT_NEAR(w, b.weight, b.weight * 1e-12) << b.position;
        EXPECT_FALSE(std::fabs(w - b.weight * 1.001) < b.weight * 1e-12) << "the tolerance tells 0.1 % apart";
    }
    // The edit shows six decimals: the round trip through its text lands on 200.
    char text[32];
    // Six decimals round e up to 2.718282; a text rounded down would fall just short of 200 and be
    // truncated to 199.
    std::snprintf(text, sizeof text, "%f", VolumeWeight::OfTrackPosition(200));
    EXPECT_STREQ(text, "2.718282");
    EXPECT_EQ(VolumeWeight::TrackPosition(std::strtof(text, nullptr)), 200);
}

TEST(Levels, EntriesRunFromLowWithTheStartColourToHighWithTheEnd)
{
    // Eleven levels make ten steps, and each colour byte is interpolated by itself and truncated.
    // At level 1 the low byte is 128 + 12.7, cut to 140 = 0x8C, and the middle one 32 + 16 = 0x30.
    const auto levels = Levels::Generate(11, 0.0f, 1.0f, 0x002080, 0x00C0FF);
    ASSERT_EQ(levels.size(), 11u);
    struct Case {
        size_t i;
        float value;
        COLORREF colour;
    };
    const Case cases[] = {{0, 0.0f, 0x002080}, {1, 0.1f, 0x00308C}, {5, 0.5f, 0x0070BF}, {10, 1.0f, 0x00C0FF}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(levels[c.i].value, c.value) << c.i;
        EXPECT_EQ(levels[c.i].colour, c.colour) << c.i;
    }
    // The smallest count allowed: nothing but the two ends, which must be exact.
    const auto two = Levels::Generate(2, -3.0f, 5.0f, 0x010203, 0x0A0B0C);
    EXPECT_EQ(two[0].value, -3.0f);
    EXPECT_EQ(two[0].colour, 0x010203u);
    EXPECT_EQ(two[1].value, 5.0f);
    EXPECT_EQ(two[1].colour, 0x0A0B0Cu);
    // Four steps over a span of 8 give exactly 2 each, so the values can be compared without a
    // tolerance.
    const auto five = Levels::Generate(5, -3.0f, 5.0f, 0, 0);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(five[i].value, -3.0f + 2.0f * float(i));
    // Counts from 2 to 21 are taken; a single level would leave no step between the low and the
    // high value.
    EXPECT_THROW(Levels::Generate(1, 0, 1, 0, 0), KVS::ERange);
    EXPECT_THROW(Levels::Generate(22, 0, 1, 0, 0), KVS::ERange);
    EXPECT_EQ(Levels::Generate(21, 0, 1, 0, 0).size(), 21u);
}

TEST(VolumeColour, FractionIsClampedAndNaNTakesTheLowColour)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v, t;
    };
    // The fraction is (v - 2) / (4 - 2), so 2.5 gives 0.25; the expected values are exact in
    // float.
    const Case cases[] = {{3.0f, 0.5f}, {2.5f, 0.25f}, {1.0f, 0.0f}, {2.0f, 0.0f},
                          {4.0f, 1.0f}, {10.0f, 1.0f}, {nan, 0.0f}};
    for (const Case& c : cases)
        EXPECT_EQ(VolumeColourFraction(c.v, 2.0f, 4.0f), c.t) << c.v;
}

TEST(Field3dInput, TheRecordCarriesTheCubeTheWeightsTheSolverAndOneSetPerLayer)
{
    CubeParams cube;
    // The three counts differ, as do the corners' coordinates, so a mix-up of axes in the record
    // shows.
    cube.cellsX = 7;
    cube.cellsY = 5;
    cube.cellsZ = 3;
    cube.x0 = -1;
    cube.y0 = -2;
    cube.z0 = -3;
    cube.x1 = 6;
    cube.y1 = 8;
    cube.z1 = 9;
    Field3dValueLayer first;
    first.points = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    first.weight = 2.5f;
    first.exact = true;
    // A layer without points must still appear in the record, or the sets would no longer line up
    // with the layers.
    Field3dValueLayer empty;
    empty.weight = 0.75f;
    const std::vector<Field3dValueLayer> layers{first, empty};

    struct Case {
        SolverMethod3D method;
        int32_t kind;
        double residual;
    };
    // The residuals are written as widened floats because the choice holds floats and the record a
    // double; double(1e-3f) is not equal to 1e-3.
    const Case cases[] = {{SolverMethod3D::Factorisation, kSolver3DDirect, 0},
                          {SolverMethod3D::Preconditioned, kSolver3DPreconditioned, double(1e-3f)},
                          {SolverMethod3D::ConjugateGradients, kSolver3DConjugateGradients, double(2e-5f)},
                          {SolverMethod3D::None, kSolver3DNoChoice, 0}};
    for (const Case& c : cases) {
        SolverChoice3D solver;
        solver.method = c.method;
        // Both residuals are set for every method, so the record shows which one the method picks.
        solver.preconditionedResidual = 1e-3f;
        solver.gradientsResidual = 2e-5f;
        // Off for one method and on for the others, so both values of the flag are carried over.
        solver.useAvx = c.method != SolverMethod3D::None;
        FlatField3DInputF r{};
        FillFlatField3DInput(r, cube, TemplateWeights{0, 1.5f, 2.5f, 3.5f}, solver, layers);
        EXPECT_EQ(r.cellCounts.nz, 3);
        EXPECT_EQ(r.cellCounts.ny, 5);
        EXPECT_EQ(r.cellCounts.nx, 7);
        EXPECT_EQ(r.lowCorner.x, -1);
        EXPECT_EQ(r.lowCorner.z, -3);
        EXPECT_EQ(r.highCorner.y, 8);
        EXPECT_EQ(r.angle, 0.0f);
        EXPECT_EQ(r.weights.wg, 1.5f);
        EXPECT_EQ(r.weights.wp, 3.5f);
        EXPECT_EQ(r.useAvx, solver.useAvx ? 1 : 0);
        EXPECT_EQ(r.solver.kind, c.kind);
        // The cell is an untyped pointer; it may be read as a double only for the kinds that have
        // a residual.
        if (SolverKindHasResidual(c.kind)) {
            EXPECT_EQ(*static_cast<double*>(r.solver.cell), c.residual);
        }
        // The direct solver has a cell too, though no residual; only the missing choice leaves it
        // null.
        EXPECT_EQ(r.solver.cell != nullptr, c.kind != kSolver3DNoChoice);
        ASSERT_EQ(r.pointLayers.count, 2);
        ASSERT_EQ(r.pointLayers.items[0].count, 2);
        // Weight and exactness belong to the layer in the input but are repeated on each point of
        // the record.
        const Point3DF& p = r.pointLayers.items[0].items[1];
        EXPECT_EQ(p.x, 5);
        EXPECT_EQ(p.z, 7);
        EXPECT_EQ(p.value, 8);
        EXPECT_EQ(p.weight, 2.5f);
        EXPECT_EQ(p.exact, 1);
        EXPECT_EQ(r.pointLayers.items[1].count, 0);
        EXPECT_EQ(r.pointLayers.items[1].items, nullptr);
        // Releases what the record's members hold, once per filled record; r itself lives on the
        // stack.
        FlatField3DInputF::DestroyMembers(&r);
    }
}

} // namespace

namespace {

TEST(PointRows, FourNumbersARowOrTheLineOfTheFirstRowThatIsNot)
{
    // bad is 0 when all rows are taken, else the number of the first bad line, counted from 1 with
    // blank lines included.
    struct Case {
        const char* text;
        int32_t bad;
        size_t points;
    };
    // Commas, semicolons, tabs and spaces all separate fields, and blank lines are skipped. A
    // number must fill its field, so 4q is refused; so are nan and 1e39, which is above the
    // largest float of about 3.4e38.
    const Case cases[] = {
        {"1, 2, 3, 4\n5;6;7;8\r\n", 0, 2},
        {"\n  \n1.5\t-2.25 3e2 0.125\n\n", 0, 1},
        {"", 0, 0},
        {"1, 2, 3\n", 1, 0},
        {"1, 2, 3, 4\n1, 2, 3, 4, 5\n", 2, 0},
        {"1, 2, 3, 4\n1, 2, x, 4\n", 2, 0},
        {"1, 2, 3, 4\n\n1,2,3,4q\n", 3, 0},
        {"1, 2, 3, nan\n", 1, 0},
        {"1, 2, 3, 1e39\n", 1, 0},
        {"1,5; 2,5; 3,5; 4,5\n", 1, 0}, // decimal commas split into more fields
    };
    for (const Case& c : cases) {
        // Starts with one point: accepted text replaces it, even empty text, which leaves none,
        // while refused text keeps it and adds none of the good rows before the bad one.
        std::vector<Field3dPoint> points{{9, 9, 9, 9}};
        EXPECT_EQ(ParsePointRows(c.text, points), c.bad) << c.text;
        EXPECT_EQ(points.size(), c.bad ? 1u : c.points) << "refused rows leave the points as they were: " << c.text;
    }
    std::vector<Field3dPoint> points;
    // Must succeed before points[0] is read.
    ASSERT_EQ(ParsePointRows("1.5\t-2.25 3e2 0.125", points), 0);
    EXPECT_EQ(points[0].x, 1.5f);
    EXPECT_EQ(points[0].y, -2.25f);
    EXPECT_EQ(points[0].z, 300.0f);
    EXPECT_EQ(points[0].value, 0.125f);
}

} // namespace
