/*
 * Follows a stochastic model into the record a run takes, and checks the sizing around that run.
 * AssembleStochTaskInput fills a FlatProcess2DInputF from the model's grid, weights and layers;
 * the refusal test then passes that record and the model to the memory estimate. StochOutcomeFits
 * compares an outcome's shape with the model, and the byte counters are held against tables and
 * drawing arrays of known size. The small builders make layers, node tables and variation arrays
 * of a chosen shape.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/process/ProcessMemory.h"
#include "engine/spline/EngineExceptions.h"
#include "project/TemplateStore.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/stochastic/StochTaskInput.h"

namespace {

// Builds a layer on the heap from {x, y, value} triples, with ids running 1, 2, 3 in list order.
// The raw pointer comes back without an owner, so the tests hand it straight to AppendMove. Each
// inner vector must hold three values, as they are indexed unchecked.
template <class Layer>
Layer* MakeLayer(std::vector<std::vector<float>> points, float weight, bool interpolate)
{
    auto* layer = new Layer();
    int32_t id = 1;
    for (const auto& p : points) {
        VariationPoint v{id++, p[0], p[1], KVS::Array<float>{}, p[2]};
        VariationPoints::Append(layer->points, v);
    }
    layer->defWeight = weight;
    layer->interpolate = interpolate;
    return layer;
}

// Frees the record's members on leaving scope, also when an ASSERT ends the test early. r starts
// value-initialised, so the destructor finds defined members even after assembling threw.
struct Record {
    FlatProcess2DInputF r{};
    ~Record() { FlatProcess2DInputF::DestroyMembers(&r); }
};

void ExpectPoint(const ValuePointF& p, float x, float y, float value, float weight, uint8_t exact)
{
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.value, value);
    EXPECT_EQ(p.weight, weight);
    EXPECT_EQ(p.exact, exact);
}

TEST(StochTaskInput, TheDefaultModelWithoutLayersComputesWithTheGridStepWeights)
{
    TemplateStore templates;
    StochModel model(&templates);
    Record rec;
    AssembleStochTaskInput(rec.r, model, false);
    const FlatProcess2DInputF& r = rec.r;
    EXPECT_EQ(r.origin.x, 0.0f);
    EXPECT_EQ(r.origin.y, 0.0f);
    EXPECT_EQ(r.cellStep, 2.0f);
    EXPECT_EQ(r.angle, 0.0f);
    EXPECT_EQ(r.trendLayers.count, 0);
    EXPECT_EQ(r.conditionLayers.count, 0);
    EXPECT_EQ(r.windowLow.row, 0);
    EXPECT_EQ(r.windowLow.col, 0);
    EXPECT_EQ(r.windowHigh.row, 50);
    EXPECT_EQ(r.windowHigh.col, 50);
    EXPECT_FLOAT_EQ(r.weights.ws, 0.0625f);
    EXPECT_EQ(r.weights.wg, 1.0f);
    EXPECT_EQ(r.weights.wd, 2.0f);
    EXPECT_EQ(r.weights.wp, 4.0f);
    EXPECT_EQ(r.anisotropy.x, 0.0f);
    EXPECT_EQ(r.anisotropy.y, 1.0f);
    EXPECT_EQ(r.realisationCount, 100);
    EXPECT_EQ(r.sigmaFactor, 1.0f);
    EXPECT_EQ(r.useAvx, 0);
}

// From the model to the record: grid, window order, template weights with
// both factors, the anisotropy, and the two kinds of layers in list order
// with an empty layer keeping its place.
TEST(StochTaskInput, AModelBecomesItsRecordFieldByField)
{
    TemplateStore templates;
    // The first template is a decoy: nines in the weights would mean that the store's first entry
    // was taken and not the one the model names.
    templates.Append(u"первый", TemplateWeights{9, 9, 9, 9});
    templates.Append(u"свой", TemplateWeights{3, 5, 7, 11});
    StochModel model(&templates);
    CellsInfo& c = model.settings.cells;
    // 80 units over 40 cells and 60 units over 30 cells both give the step 2. The counts differ,
    // so swapped rows and columns would show in the window.
    c.cellsX = 40;
    c.cellsY = 30;
    c.minX = 10;
    c.maxX = 90;
    c.minY = -6;
    c.maxY = 54;
    model.dependence.templateName = KVS::SharedString(u"свой");
    model.dependence.wStohastic = 0.5f; // trend factor b
    model.dependence.wDivGrad = 2.0f;   // curvature factor d
    model.dependence.varCount = 7;
    model.anisotropyAngle = 90;
    model.anisotropyPower = 0.5f;
    StochasticLayerList& layers = model.layers;
    // The kinds alternate, so each output list has to pick its own kind and keep the order:
    // positions 1 and 3 become trend layers 0 and 1, positions 0 and 2 condition layers 0 and 1.
    layers.AppendMove(kModelValuesKind, MakeLayer<ModelValuesLayer>({{1, 2, 3}, {4, 5, 6}}, 0.25f, true));
    layers.AppendMove(kApproxValuesKind, MakeLayer<ApproxValuesLayer>({{7, 8, 9}}, 1.5f, false));
    layers.AppendMove(kModelValuesKind, MakeLayer<ModelValuesLayer>({}, 1.0f, false));
    layers.AppendMove(kApproxValuesKind, MakeLayer<ApproxValuesLayer>({{10, 11, 12}, {13, 14, 15}, {16, 17, 18}},
                                                                      3.0f, true));

    Record rec;
    AssembleStochTaskInput(rec.r, model, true);
    const FlatProcess2DInputF& r = rec.r;
    EXPECT_EQ(r.origin.x, 10.0f);
    EXPECT_EQ(r.origin.y, -6.0f);
    EXPECT_EQ(r.cellStep, 2.0f);
    EXPECT_EQ(r.windowHigh.row, 30) << "cells along y first";
    EXPECT_EQ(r.windowHigh.col, 40);
    // The named template is 3, 5, 7, 11 and the factors are 0.5 and 2: 3 * 0.5 = 1.5 and 7 * 2 =
    // 14, while 5 and 11 pass unscaled.
    EXPECT_EQ(r.weights.ws, 1.5f);
    EXPECT_EQ(r.weights.wg, 5.0f);
    EXPECT_EQ(r.weights.wd, 14.0f);
    EXPECT_EQ(r.weights.wp, 11.0f);
    // Power 0.5 at 90 degrees gives a vector of that length along x. The y part has a tolerance
    // because a right angle in floating point can leave a tiny remainder.
    EXPECT_FLOAT_EQ(r.anisotropy.x, 0.5f);
    EXPECT_NEAR(r.anisotropy.y, 0.0f, 1e-6f);
    EXPECT_EQ(r.realisationCount, 7);
    EXPECT_EQ(r.useAvx, 1);

    ASSERT_EQ(r.trendLayers.count, 2) << "the reference layers";
    ASSERT_EQ(r.trendLayers.items[0].count, 1);
    ExpectPoint(r.trendLayers.items[0].items[0], 7, 8, 9, 1.5f, 0);
    ASSERT_EQ(r.trendLayers.items[1].count, 3);
    ExpectPoint(r.trendLayers.items[1].items[2], 16, 17, 18, 3.0f, 1);
    ASSERT_EQ(r.conditionLayers.count, 2) << "the model layers";
    ASSERT_EQ(r.conditionLayers.items[0].count, 2);
    ExpectPoint(r.conditionLayers.items[0].items[1], 4, 5, 6, 0.25f, 1);
    EXPECT_EQ(r.conditionLayers.items[1].count, 0) << "an empty layer keeps its place";
}

TEST(StochTaskInput, AStepThatIsNotPositiveBuildsNothing)
{
    TemplateStore templates;
    StochModel model(&templates);
    model.layers.AppendMove(kModelValuesKind, MakeLayer<ModelValuesLayer>({{1, 2, 3}}, 1, false));
    // minX keeps its default, seen as origin 0 in the first test, so the widths are 0 and -10 and
    // over 50 cells the steps are 0 and -0.2: one case for zero and one for negative.
    for (float maxX : {0.0f, -10.0f}) {
        model.settings.cells.maxX = maxX;
        Record rec;
        EXPECT_THROW(AssembleStochTaskInput(rec.r, model, false), GTSR::GRID::EInvalidMetric);
        // The model does hold a layer with a point, so a count of 0 shows that the throw left no
        // layers in the record.
        EXPECT_EQ(rec.r.conditionLayers.count, 0);
    }
}

// ---------------------------------------------------------------------------

RowTable<SurfaceNodeT<float>> Grid(int32_t rows, int32_t cols)
{
    // One block holds the row pointers and each row is a block of its own. The node values are not
    // set here, as the fit check is about shape; a test that reads nodes must fill them.
    RowTable<SurfaceNodeT<float>> t{};
    t.rows = static_cast<SurfaceNodeT<float>**>(KVS::MemAlloc(sizeof(void*) * size_t(rows)));
    for (int32_t i = 0; i < rows; ++i)
        t.rows[i] = static_cast<SurfaceNodeT<float>*>(KVS::MemAlloc(sizeof(SurfaceNodeT<float>) * size_t(cols)));
    t.rowCount = rows;
    t.colCount = cols;
    return t;
}

template <class T>
KVS::Array<T> ArrayOf(int32_t n, T fill)
{
    KVS::Array<T> a{};
    KVS::AssignGenerated(a, n, [&](T* slot, int32_t) { new (slot) T(fill); });
    return a;
}

// The nesting is layer, point, value: layers[l][p] is the number of values in the row of point p.
// {{2, 1}} makes one layer of two points, with rows of 2 and 1 values.
KVS::Array<KVS::Array<KVS::Array<float>>> Variations(std::vector<std::vector<int32_t>> layers)
{
    KVS::Array<KVS::Array<KVS::Array<float>>> v{};
    KVS::AssignGenerated(v, int32_t(layers.size()), [&](KVS::Array<KVS::Array<float>>* slot, int32_t l) {
        *slot = {};
        KVS::AssignGenerated(*slot, int32_t(layers[l].size()), [&](KVS::Array<float>* row, int32_t p) {
            *row = ArrayOf<float>(layers[l][p], 1.5f);
        });
    });
    return v;
}

// The model: 3 x 2 cells at ratio 2 (5 rows of 7 nodes), 2 realisations, a
// reference layer of 2 points and a model layer of 1.
struct Fixture {
    TemplateStore templates;
    // Must stay below templates: members are built in declaration order and destroyed in reverse,
    // so the store whose address the model takes outlives it.
    StochModel model{&templates};
    Fixture()
    {
        model.settings.cells.cellsX = 3;
        model.settings.cells.cellsY = 2;
        model.settings.cells.cellsMul = 2;
        model.dependence.varCount = 2;
        model.layers.AppendMove(kApproxValuesKind, MakeLayer<ApproxValuesLayer>({{1, 1, 1}, {2, 2, 2}}, 1, false));
        model.layers.AppendMove(kModelValuesKind, MakeLayer<ModelValuesLayer>({{3, 3, 3}}, 1, false));
    }
};

TEST(StochOutcomeFits, OnlyAnOutcomeOfTheModelsShapeIsUsed)
{
    struct Case {
        const char* what;
        int32_t realisations, rows, cols;
        std::vector<std::vector<int32_t>> reference, model;
        bool fits;
    };
    // Each misfit departs from the first case in one respect. A fitting grid has 2 * 2 + 1 = 5
    // rows and 3 * 2 + 1 = 7 columns; 3 rows are the 2 cells without the ratio. A variation row
    // holds one value per realisation, here 2.
    const Case cases[] = {
        {"the model's shape", 2, 5, 7, {{2, 2}}, {{2}}, true},
        {"one realisation short", 1, 5, 7, {{2, 2}}, {{2}}, false},
        {"rows of the unrefined grid", 2, 3, 7, {{2, 2}}, {{2}}, false},
        {"columns and rows swapped", 2, 7, 5, {{2, 2}}, {{2}}, false},
        {"a point without its row", 2, 5, 7, {{2}}, {{2}}, false},
        {"a row one value short", 2, 5, 7, {{2, 1}}, {{2}}, false},
        {"a layer too many", 2, 5, 7, {{2, 2}}, {{2}, {2}}, false},
        {"the model layers missing", 2, 5, 7, {{2, 2}}, {}, false},
    };
    for (const Case& c : cases) {
        Fixture f;
        StochOutcome o;
        KVS::AssignGenerated(o.realisations, c.realisations,
                             [&](RowTable<SurfaceNodeT<float>>* slot, int32_t) { *slot = Grid(c.rows, c.cols); });
        o.referenceVariations = Variations(c.reference);
        o.modelVariations = Variations(c.model);
        EXPECT_EQ(StochOutcomeFits(o, f.model), c.fits) << c.what;
    }
}

} // namespace

namespace {

// A refusal's size as the box shows it, in gigabytes.
std::u16string Gigabytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / double(uint64_t(1) << 30));
    return std::u16string(text, text + std::strlen(text)) + u" ГБ";
}

} // namespace

// What the machine cannot hold is refused with what takes the memory and
// what to reduce; the same run with the estimate's bytes is not, nor is one
// whose many points all lie outside the domain (they condition nothing).
TEST(StochTaskInput, ARunTheMachineCannotHoldIsRefusedWithWhatTakesIt)
{
    struct Case {
        const char* name;
        int32_t cells, realisations, points;
        float pointsFrom; // the points' box starts here, 100 wide
        const char16_t* what; // null: fits in 16 GiB
        const char16_t* advice;
    };
    // With grid multiplier 4, 500 cells make 2001 nodes a side, so one realisation takes 2001 *
    // 2001 * 24 = 96096024 bytes. 200 of them need about 17.9 GiB and exceed the 16, while 100
    // need about 9 and fit. The two cases of 100000 points differ in their box alone: 0 to 100
    // lies in the domain, 200 to 300 beyond it.
    const Case cases[] = {
        {"100000 model points", 50, 100, 100000, 0, u"модельные точки в области (100000)",
         u"Уменьшите число модельных точек."},
        {"500 x 500 cells with 200 realisations", 500, 200, 20, 0,
         u"реализации (200) на сетке 500 × 500 ячеек с множителем сетки 4",
         u"Уменьшите число ячеек, реализаций или множитель сетки."},
        // The tables are held once between the server and the program, 9 GiB,
        // and the program draws them from 1.4 GiB of arrays.
        {"500 x 500 cells with 100 realisations", 500, 100, 20, 0, nullptr, nullptr},
        {"100000 model points outside the domain", 50, 100, 100000, 200, nullptr, nullptr},
        {"the defaults with 2000 model points", 50, 100, 2000, 0, nullptr, nullptr},
    };
    const uint64_t usable = uint64_t(16) << 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateStore templates;
        StochModel model(&templates);
        model.settings.cells.cellsX = model.settings.cells.cellsY = c.cells;
        model.dependence.varCount = c.realisations;
        auto* layer = new ModelValuesLayer();
        RandomPoints::Fill(*layer, c.points, RandomPoints::Box{c.pointsFrom, c.pointsFrom, c.pointsFrom + 100, c.pointsFrom + 100},
                           RandomPoints::Range{10, 90});
        model.layers.AppendMove(kModelValuesKind, layer);
        Record rec;
        AssembleStochTaskInput(rec.r, model, false);
        const ProcessMemoryEstimate e = EstimateProcessRun<float>(rec.r, 3, 4);
        // Two moments compete for the peak: the run itself, and the time when its outputs are held
        // together with the drawing arrays. The refusal has to go by the larger of them.
        const uint64_t need = std::max(e.Fit(), e.outputs + StochDrawingBytes(model));
        if (!c.what) {
            EXPECT_LT(need, usable);
            EXPECT_EQ(StochMemoryRefusal(rec.r, model, usable), u"");
            continue;
        }
        EXPECT_GT(need, usable);
        EXPECT_EQ(StochMemoryRefusal(rec.r, model, usable),
                  u"Вычисление невозможно: " + std::u16string(c.what) + u" требуют не менее " + Gigabytes(need) +
                      u" памяти, а доступно 16.0 ГБ. " + c.advice);
        // The limit itself is allowed: usable memory equal to need passes, and one byte less is
        // refused.
        EXPECT_EQ(StochMemoryRefusal(rec.r, model, need), u"");
        EXPECT_NE(StochMemoryRefusal(rec.r, model, need - 1), u"");
    }
}

// The earlier realisations' tables, row pointers included, as the workspace
// takes them from what a new run may use; a size past 64 bits saturates.
TEST(StochTaskInput, TheEarlierRealisationsHoldTheirTables)
{
    // The row pointers are null, so the size has to come from the counts without touching a row.
    RowTable<SurfaceNodeT<float>> tables[3] = {{nullptr, 3, 5}, {nullptr, 2, 4}, {nullptr, 0, 7}};
    // 24 + 360 = 384 for the first table and 16 + 192 = 208 for the second; the third has columns
    // but no rows and adds nothing.
    EXPECT_EQ(StochRealisationBytes({tables, 3}), (3 * 8 + 3 * 5 * 24) + (2 * 8 + 2 * 4 * 24) + 0u);
    EXPECT_EQ(StochRealisationBytes({tables, 1}), 3 * 8 + 3 * 5 * 24u);
    EXPECT_EQ(StochRealisationBytes({}), 0u);
    // INT32_MAX squared times 24 is about 1.1e20, beyond the 1.8e19 that 64 bits hold. The 1 x 1
    // table after it would add 32 bytes, so the sum must stay at the maximum and not wrap round to
    // a small number.
    RowTable<SurfaceNodeT<float>> huge[2] = {{nullptr, INT32_MAX, INT32_MAX}, {nullptr, 1, 1}};
    EXPECT_EQ(StochRealisationBytes({huge, 2}), UINT64_MAX);
}

// The drawing arrays a run's realisations will take, counted from the
// model, are what PrepareStochArrays makes of tables of that shape: a grid
// drawn whole, and one past 400 cells drawn through every other column.
TEST(StochTaskInput, TheDrawingArraysAreCountedBeforeTheRun)
{
    struct Case {
        int32_t cellsX, cellsY, ratio, realisations;
    };
    // The grids have 7 x 9, 241 x 601 and 2 x 2 nodes. The second is 600 cells across and so is
    // drawn thinned; the last is the smallest grid that has a cell.
    for (const Case& c : {Case{4, 3, 2, 3}, Case{150, 60, 4, 2}, Case{1, 1, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.cellsX) + " x " + std::to_string(c.cellsY));
        StochModel model(nullptr);
        model.settings.cells.cellsX = c.cellsX;
        model.settings.cells.cellsY = c.cellsY;
        model.settings.cells.cellsMul = c.ratio;
        model.dependence.varCount = c.realisations;
        const int32_t rows = c.cellsY * c.ratio + 1, cols = c.cellsX * c.ratio + 1;
        StochOutcome o;
        o.realisations = {static_cast<RowTable<SurfaceNodeT<float>>*>(
                              KVS::MemAllocArray(size_t(c.realisations), sizeof(RowTable<SurfaceNodeT<float>>))),
                          c.realisations};
        for (int32_t k = 0; k < c.realisations; ++k) {
            RowTable<SurfaceNodeT<float>>& t = o.realisations.items[k];
            t = {static_cast<SurfaceNodeT<float>**>(KVS::MemAllocArray(size_t(rows), sizeof(void*))), rows, cols};
            for (int32_t i = 0; i < rows; ++i) {
                t.rows[i] = static_cast<SurfaceNodeT<float>*>(KVS::MemAllocArray(size_t(cols), sizeof(SurfaceNodeT<float>)));
                // The nodes need real values here, unlike in the shape test, because
                // PrepareStochArrays makes its arrays from them.
                for (int32_t j = 0; j < cols; ++j)
                    t.rows[i][j] = {float(j), float(i), float(k + i - j), 0, 0, 1};
            }
        }
        ASSERT_TRUE(PrepareStochArrays(o, [] { return false; }));
        EXPECT_GT(StochArraysBytes(o.arrays), 0u);
        EXPECT_EQ(StochDrawingBytes(model), StochArraysBytes(o.arrays));
        // The casts keep the products in 64 bits. For 150 x 60 cells at ratio 4 with 2
        // realisations: 2 * (241 * 8 + 241 * 601 * 24) = 6956224.
        EXPECT_EQ(StochRealisationBytes(o.realisations),
                  uint64_t(c.realisations) * (uint64_t(rows) * 8 + uint64_t(rows) * cols * 24));
    }
    StochModel none(nullptr);
    none.dependence.varCount = 0;
    EXPECT_EQ(StochDrawingBytes(none), 0u);
}
