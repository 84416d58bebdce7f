// The attribute fields of a calculation: the outcome entries checked
// against the slots in use, stored slot by slot, the result the scene draws
// and the colour scale it paints with.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Array.h"
#include "workspaces/field2d/Field2DResults.h"
#include "workspaces/field2d/Field2DScene.h"

namespace {

// Hand-builds calculation outcomes with attribute fields and checks how they are accepted, stored
// and shown. The helpers allocate node and value tables, FillFlat puts them into an outcome, and
// SlotModel sets up the document that outcome belongs to. An outcome first passes FlatOutcomeFits
// and only then goes to StoreFlatResults, which moves its tables into the results of the slots in
// use. The last two tests need no outcome: they choose between results filled directly, and map
// values to colours.
template <class T>
T** Rows(int32_t rows, int32_t cols, T first)
{
    // The pointer table and each row are separate blocks, so 2 rows take three allocations.
    T** r = static_cast<T**>(KVS::MemAlloc(sizeof(T*) * size_t(rows)));
    for (int32_t i = 0; i < rows; ++i) {
        r[i] = static_cast<T*>(KVS::MemAlloc(sizeof(T) * size_t(cols)));
        for (int32_t j = 0; j < cols; ++j)
            r[i][j] = first;
    }
    return r;
}

RowTable<SurfaceNode> Nodes(int32_t rows, int32_t cols)
{
    return RowTable<SurfaceNode>{Rows(rows, cols, SurfaceNode{0, 0, 0, 0, 0, 1}), rows, cols};
}

// Realisation v holds 10·v + i·cols + j at node (i, j).
RowTable3D<float> Variations(int32_t count, int32_t rows, int32_t cols)
{
    // One level more than Rows: a table of realisations, each with its own row table. Three
    // realisations of two rows make 1 + 3 · (1 + 2) = 10 blocks.
    auto*** t = static_cast<float***>(KVS::MemAlloc(sizeof(float**) * size_t(count)));
    for (int32_t v = 0; v < count; ++v) {
        t[v] = Rows(rows, cols, 0.0f);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j)
                t[v][i][j] = float(10 * v + i * cols + j);
    }
    return RowTable3D<float>{t, count, rows, cols};
}

template <class T>
KVS::Array<T> One(T item)
{
    KVS::Array<T> a{};
    KVS::AssignCopy(a, 1, &item);
    return a;
}

// A flat outcome of a 1 × 1-cell field with ratio 1 (2 × 2 nodes), an
// attribute grid of 2 × 3 in the deterministic slot 1 and one of three
// realisations on 2 × 3 in the stochastic slot 2.
void FillFlat(FlatOutcome& o, int32_t valueCols, int32_t stochEntries)
{
    // The field's node counts follow from these numbers: 1 cell · ratio 1 + 1 = 2 nodes a side.
    // The attribute grids are 2 × 3 on purpose, as they have a size of their own.
    o.geometry.step = 1.0f;
    o.geometry.cellRatio = 1;
    o.geometry.high = CellPair{1, 1};
    o.grid = Nodes(2, 2);
    o.detNodes = One(Nodes(2, 3));
    // Only the width of the values follows valueCols; the nodes stay at 3 columns, so any other
    // width makes the two tables disagree.
    o.detValues = One(RowTable<float>{Rows(2, valueCols, 0.75f), 2, valueCols});
    KVS::AssignGenerated(o.stochNodes, stochEntries, [](RowTable<SurfaceNode>* t, int32_t) { *t = Nodes(2, 3); });
    KVS::AssignGenerated(o.stochValues, stochEntries, [](RowTable3D<float>* t, int32_t) { *t = Variations(3, 2, 3); });
}

// Leaves one deterministic and one stochastic slot to be answered, which is why a fitting outcome
// has exactly one entry of each sort.
Field2DModel& SlotModel(Field2DModel& m)
{
    m.settings.cells.cellsX = 1;
    m.settings.cells.cellsY = 1;
    m.detSlots[1].isDeterministic = true;
    m.stochSlots[2].isStochastic = true;
    // A slot flagged both ways was sent as deterministic only.
    m.stochSlots[1].isStochastic = true;
    return m;
}

TEST(AttributeResults, FlatEntriesMustMatchTheSlotsAndTheirGeometry)
{
    Field2DModel model(nullptr);
    SlotModel(model);
    struct Case {
        const char* what;
        int32_t valueCols, stochEntries;
        bool fits;
    } const cases[] = {{"matching", 3, 1, true}, {"values one column short", 2, 1, false},
                       {"no stochastic entry", 3, 0, false}, {"one stochastic entry too many", 3, 2, false}};
    for (const Case& k : cases) {
        FlatOutcome o;
        FillFlat(o, k.valueCols, k.stochEntries);
        EXPECT_EQ(FlatOutcomeFits(o, model), k.fits) << k.what;
    }
}

// Entries are packed while slots are not: entry 0 of the deterministic list belongs to slot 1 and
// entry 0 of the stochastic list to slot 2.
TEST(AttributeResults, StoredPerSlotAndReadPerRealisation)
{
    Field2DModel model(nullptr);
    SlotModel(model);
    Field2DResults results;
    // What a slot held before goes, also when the slot is no longer used.
    SurfaceMeshF before{};
    KVS::Array<float> beforeValues{};
    results.detResults[0].TakeMesh(before, beforeValues);
    FlatOutcome o;
    FillFlat(o, 3, 1);
    ASSERT_TRUE(FlatOutcomeFits(o, model));
    StoreFlatResults(results, model, o);
    EXPECT_EQ(results.detResults[0].GetKind(), ResultRef::kNone) << "an unused slot is emptied";
    EXPECT_EQ(results.stochResults[1].GetKind(), ResultRef::kNone);
    const AttributeResult& det = results.detResults[1];
    const AttributeResult& stoch = results.stochResults[2];
    ASSERT_EQ(det.GetKind(), ResultRef::kGrid);
    EXPECT_FALSE(det.Stochastic());
    EXPECT_EQ(det.VariationCount(), 0);
    // The arguments are realisation, row and column; a deterministic field has no realisations and
    // is read with -1.
    EXPECT_EQ(det.Value(-1, 1, 2), 0.75f);
    ASSERT_EQ(stoch.GetKind(), ResultRef::kGrid);
    EXPECT_EQ(stoch.VariationCount(), 3);
    // 10 · 2 + 1 · 3 + 1 = 24, a value no other node of the three realisations holds, so a
    // mixed-up index would show.
    EXPECT_EQ(stoch.Value(2, 1, 1), 24.0f);
    EXPECT_EQ(stoch.Value(0, 0, 2), 2.0f);
    EXPECT_EQ(o.stochValues[0].tables, nullptr) << "the outcome's tables were taken, not copied";
}

TEST(AttributeResults, TheSceneDrawsTheFirstDrawableResultByKind)
{
    AttributeResult det, stoch;
    EXPECT_EQ(ShownAttribute(det, stoch, 0), nullptr);
    SurfaceMeshF mesh{};
    KVS::Array<float> values{};
    det.TakeMesh(mesh, values);
    RowTable<SurfaceNode> grid = Nodes(2, 2);
    RowTable3D<float> variations = Variations(2, 2, 2);
    // Two realisations make 0 and 1 the valid choices; -1 and 2 below lie just outside them, and
    // the choice then falls back to the mesh.
    stoch.TakeGrid(grid, variations);
    EXPECT_EQ(ShownAttribute(det, stoch, 1), &stoch) << "a grid comes before a mesh";
    EXPECT_EQ(ShownAttribute(det, stoch, -1), &det) << "no realisation chosen";
    EXPECT_EQ(ShownAttribute(det, stoch, 2), &det) << "beyond the realisations";
    EXPECT_FALSE(stoch.Drawable(2));
    EXPECT_TRUE(det.Drawable(-1));
}

TEST(AttributeResults, TheColourScaleIsClampedAtBothEnds)
{
    // A COLORREF keeps red in its lowest byte, so 0x002080 is red 0x80, green 0x20, blue 0.
    // Halfway up the scale red is the mean of 0x80 and 0xFF, which over 255 gives the 510 in the
    // table.
    const COLORREF cMin = 0x002080, cMax = 0x00C0FF;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v, lo, hi;
        float red, green, blue;
    } const cases[] = {
        {-5, 0, 10, 0x80 / 255.0f, 0x20 / 255.0f, 0},   {0, 0, 10, 0x80 / 255.0f, 0x20 / 255.0f, 0},
        {15, 0, 10, 1.0f, 0xC0 / 255.0f, 0},            {nan, 0, 10, 0x80 / 255.0f, 0x20 / 255.0f, 0},
        {5, 0, 10, (0x80 + 0xFF) / 510.0f, (0x20 + 0xC0) / 510.0f, 0},
        {3, 3, 3, 0x80 / 255.0f, 0x20 / 255.0f, 0}, // 0/0 is NaN: the low end
        {4, 3, 3, 1.0f, 0xC0 / 255.0f, 0},         // +infinity: the high end
    };
    for (const Case& k : cases) {
        float c[3];
        AttributeColour(k.v, k.lo, k.hi, cMin, cMax, c);
        EXPECT_NEAR(c[0], k.red, 1e-6f) << k.v << " in " << k.lo << ".." << k.hi;
        EXPECT_NEAR(c[1], k.green, 1e-6f) << k.v;
        EXPECT_NEAR(c[2], k.blue, 1e-6f) << k.v;
    }
}

} // namespace
