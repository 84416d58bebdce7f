/*
 * Checks how flat-field input records, whose layers live on the counted KVS heap, pass from a
 * client record to a held one or into an array. A test builds records with MakeRecord, moves them,
 * confirms with ExpectArraysGone that the client lost its arrays, and frees what remains. The
 * fixture compares the live block count before and after, so a leaked block fails a test whose own
 * checks pass. Further tests spoil one number at a time for the input checks and derive a grid
 * metric from a record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "engine/field2d/InputOwnership.h"
#include "engine/field2d/TaskInputChecks.h"
#include "engine/spline/GridMetric2D.h"

namespace {

using KVS::TestHooks::FailAllocationAfter;
using KVS::TestHooks::LiveBlocks;

// The items come from KVS::MemAlloc, so LiveBlocks counts them and whoever ends up with the array
// has to free it. The assignment into raw memory suits only plain structs such as the point and
// triangle types.
template <class T>
KVS::Array<T> Block(int32_t n, const T& value)
{
    auto* items = static_cast<T*>(KVS::MemAlloc(sizeof(T) * size_t(n)));
    for (int32_t i = 0; i < n; ++i)
        items[i] = value;
    return KVS::Array<T>{items, n};
}

template <class T>
void Push(KVS::DynArray<T>& array, const T& value)
{
    KVS::Append(array, value);
}

// A record with every kind of layer, each block on the counted heap.
template <class Record>
Record MakeRecord()
{
    using Real = typename Record::RealType;
    Record r{};
    r.origin.x = 10;
    r.origin.y = 20;
    r.cellStep = 2;
    r.angle = 30;
    r.windowLow = {0, 1};
    r.windowHigh = {4, 5};
    r.weights = {1, 1, 0.5, 1};
    r.anisotropy = {1, 0};
    r.lowerBound = -std::numeric_limits<Real>::infinity();
    r.upperBound = std::numeric_limits<Real>::infinity();
    r.constraintPrecision = Real(0.001);
    r.useAvx = 1;
    // Two value layers of different lengths, so that a move that mishandles the nested arrays
    // shows. Block count so far: one for the outer array and one per layer, three in all.
    Push(r.valueLayers, Block(3, ValuePointT<Real>{1, 2, 3, 1, 0}));
    Push(r.valueLayers, Block(1, ValuePointT<Real>{4, 5, 6, 1, 1}));
    Push(r.normalLayers, Block(2, NormalPointT<Real>{1, 2, 0, 0, 1, 1, 3, 1, 0}));
    Push(r.pointLimitLayers, Block(2, PointLimitT<Real>{1, 1, 5, 1}));
    // The upper bound is 9 and the NaN stands for an absent bound, which the input checks have to
    // accept.
    Push(r.areaLimits, AreaLimitT<Real>{Block(2, AreaTriangleT<Real>{0, 0, 1, 0, 0, 1}), 9,
                                        std::numeric_limits<Real>::quiet_NaN(), 0, 0});
    Push(r.areaIntegrals, AreaIntegralT<Real>{Block(1, AreaTriangleT<Real>{0, 0, 1, 0, 0, 1}), 2, 1});
    return r;
}

template <class Record>
void ExpectArraysGone(const Record& r)
{
    EXPECT_EQ(r.valueLayers.items, nullptr);
    EXPECT_EQ(r.valueLayers.count, 0);
    EXPECT_EQ(r.valueLayers.capacity, 0);
    EXPECT_EQ(r.normalLayers.items, nullptr);
    EXPECT_EQ(r.pointLimitLayers.items, nullptr);
    EXPECT_EQ(r.areaLimits.items, nullptr);
    EXPECT_EQ(r.areaIntegrals.capacity, 0);
}

class InputOwnershipTest : public ::testing::Test {
protected:
    // The failure hook is switched off first, so that an armed one cannot reach the next test.
    // Then every block the test took must have gone back.
    void TearDown() override
    {
        FailAllocationAfter(-1);
        EXPECT_EQ(LiveBlocks(), before_);
    }
    // Set when the fixture is constructed, before the test body allocates anything.
    int64_t before_ = LiveBlocks();
};

TEST_F(InputOwnershipTest, SetterSequenceMovesArraysAndKeepsScalars)
{
    FlatField2DInputD client = MakeRecord<FlatField2DInputD>();
    // Kept to show that the move hands over the same block: a deep copy would have equal contents
    // at another address.
    const auto* layers = client.valueLayers.items;
    FlatField2DInputD* held = nullptr;

    ResetFlatField2DInputD(&held, MoveFlatField2DInputD(&client));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->valueLayers.items, layers);
    EXPECT_EQ(held->valueLayers.count, 2);
    EXPECT_EQ(held->areaLimits[0].upper, 9);
    ExpectArraysGone(client);
    EXPECT_EQ(client.origin.x, 10);
    EXPECT_EQ(client.cellStep, 2);
    EXPECT_EQ(client.windowHigh, (CellPair{4, 5}));
    EXPECT_EQ(client.useAvx, 1);
    FlatField2DInputD::DestroyMembers(&client); // nothing left to free twice

    // A second setter call replaces the held record and frees the old one.
    FlatField2DInputD second = MakeRecord<FlatField2DInputD>();
    ResetFlatField2DInputD(&held, MoveFlatField2DInputD(&second));
    EXPECT_EQ(held->valueLayers.count, 2);
    // Resetting to null frees the held record with its layers; without it the block count in
    // TearDown would be off.
    ResetFlatField2DInputD(&held, nullptr);
    EXPECT_EQ(held, nullptr);
}

TEST_F(InputOwnershipTest, FloatRecordsAndEmptyRecords)
{
    FlatField2DInputF client = MakeRecord<FlatField2DInputF>();
    FlatField2DInputF* held = nullptr;
    ResetFlatField2DInputF(&held, MoveFlatField2DInputF(&client));
    EXPECT_EQ(held->normalLayers[0][1].nz, 1.0f);
    ExpectArraysGone(client);

    // An empty record costs only its record block.
    FlatField2DInputF empty{};
    // A held full record is 12 blocks: the record itself, three for the value layers (outer array
    // and two layers), and two for each of the other four layer kinds, 1 + 3 + 4 x 2.
    const int64_t withHeld = LiveBlocks();
    ResetFlatField2DInputF(&held, MoveFlatField2DInputF(&empty));
    // The old record's 12 blocks went, one record block came.
    EXPECT_EQ(LiveBlocks(), withHeld - 12 + 1);
    ResetFlatField2DInputF(&held, nullptr);
}

TEST_F(InputOwnershipTest, FailedMoveLeavesTheClientRecordWhole)
{
    FlatField2DInputD client = MakeRecord<FlatField2DInputD>();
    // With 0 the very next allocation fails. The move must therefore allocate before it takes any
    // array from the client, or the layers would be lost with the exception.
    FailAllocationAfter(0);
    EXPECT_THROW(MoveFlatField2DInputD(&client), KVS::EOutOfMemory);
    EXPECT_EQ(client.valueLayers.count, 2);
    EXPECT_NE(client.areaIntegrals.items, nullptr);
    // Ownership never passed on, so the test frees the layers itself.
    FlatField2DInputD::DestroyMembers(&client);
    ExpectArraysGone(client);
}

TEST_F(InputOwnershipTest, PropertyArraysMoveRecordsInAndDestroyThemAll)
{
    KVS::DynArray<DeterminedPropertyInputD> properties;
    for (int k = 0; k < 3; ++k) {
        DeterminedPropertyInputD p = MakeRecord<DeterminedPropertyInputD>();
        p.angle = k;
        // Append returns the index of the new record, here k, and empties p, which can then go out
        // of scope without a leak.
        EXPECT_EQ(DeterminedPropertyInputDArray::Append(properties, &p), k);
        ExpectArraysGone(p);
    }
    EXPECT_EQ(properties[2].angle, 2);
    // Fill the array and make its growth fail: the record keeps its arrays.
    while (properties.count < properties.capacity) {
        DeterminedPropertyInputD p = MakeRecord<DeterminedPropertyInputD>();
        DeterminedPropertyInputDArray::Append(properties, &p);
    }
    // The array is full now, so appending has to allocate; with a spare slot the armed failure
    // would not strike.
    DeterminedPropertyInputD late = MakeRecord<DeterminedPropertyInputD>();
    FailAllocationAfter(0);
    EXPECT_THROW(DeterminedPropertyInputDArray::Append(properties, &late), KVS::EOutOfMemory);
    EXPECT_EQ(late.valueLayers.count, 2);
    FlatField2DInputD::DestroyMembers(&late);
    // Frees the layers of the records as well as the array itself; the block count in TearDown
    // would show any that were missed.
    DeterminedPropertyInputDArray::Destroy(properties);
    EXPECT_EQ(properties.items, nullptr);

    KVS::DynArray<DeterminedPropertyInputF> floats;
    DeterminedPropertyInputF f = MakeRecord<DeterminedPropertyInputF>();
    DetAttributeInputArray::Append(floats, &f);
    DetAttributeInputArray::Free(floats);

    KVS::DynArray<StochasticPropertyInputD> stochastic;
    StochasticPropertyInputD s{};
    s.realisationCount = 4;
    Push(s.trendLayers, Block(2, ValuePointD{1, 2, 3, 1, 0}));
    Push(s.conditionLayers, Block(1, ValuePointD{1, 2, 3, 1, 0}));
    StochasticPropertyInputDArray::Append(stochastic, &s);
    // As with the other records, the arrays leave the source and the scalars stay readable in it.
    EXPECT_EQ(s.trendLayers.items, nullptr);
    EXPECT_EQ(s.realisationCount, 4);
    EXPECT_EQ(stochastic[0].conditionLayers.count, 1);
    StochasticPropertyInputDArray::Destroy(stochastic);
}

TEST_F(InputOwnershipTest, InputChecksRefuseNumbersNoFitCanUse)
{
    using D = FlatField2DInputD;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    D good = MakeRecord<D>();
    EXPECT_NO_THROW(CheckFlatField2DInputD(good));
    // Each entry spoils one field of a fresh record, so a case that fails to throw points at one
    // missing check.
    const std::function<void(D&)> refused[] = {
        [&](D& r) { r.origin.x = nan; },
        [&](D& r) { r.angle = inf; },
        [&](D& r) { r.valueLayers[1][0].x = nan; },
        [&](D& r) { r.valueLayers[0][2].weight = inf; },
        [&](D& r) { r.normalLayers[0][0].nz = nan; },
        [&](D& r) { r.pointLimitLayers[0][1].value = nan; },
        [&](D& r) { r.pointLimitLayers[0][1].y = -inf; },
        [&](D& r) { r.areaLimits[0].triangles[1].y3 = nan; },
        [&](D& r) { r.areaIntegrals[0].value = inf; },
        [&](D& r) { r.weights.wd = nan; },
        [&](D& r) { r.anisotropy.y = inf; },
        [&](D& r) { r.lowerBound = nan; },
        [&](D& r) { r.constraintPrecision = -1; },
        [&](D& r) { r.constraintPrecision = nan; },
        [&](D& r) { r.normalLayers[0].count = -1; },
        [&](D& r) { r.areaIntegrals[0].triangles.count = -3; },
    };
    int k = 0;
    for (const auto& spoil : refused) {
        D r = MakeRecord<D>();
        spoil(r);
        EXPECT_THROW(CheckFlatField2DInputD(r), GTSR::Exeptions::EInvalidParam) << "case " << k;
        // The true counts from MakeRecord, 2 and 1, go back before DestroyMembers walks the
        // record, which must not work from a negative count.
        if (r.normalLayers[0].count < 0)
            r.normalLayers[0].count = 2;
        if (r.areaIntegrals[0].triangles.count < 0)
            r.areaIntegrals[0].triangles.count = 1;
        FlatField2DInputD::DestroyMembers(&r);
        ++k;
    }
    // Inert and absent bounds are fine.
    good.pointLimitLayers[0][0].value = -inf;
    good.areaLimits[0].upper = nan;
    good.upperBound = inf;
    EXPECT_NO_THROW(CheckFlatField2DInputD(good));
    FlatField2DInputD::DestroyMembers(&good);

    FlatField2DInputF f = MakeRecord<FlatField2DInputF>();
    // An infinite value in a value layer is refused, unlike the infinite bounds accepted above.
    f.valueLayers[0][0].value = std::numeric_limits<float>::infinity();
    EXPECT_THROW(CheckFlatField2DInputF(f), GTSR::Exeptions::EInvalidParam);
    FlatField2DInputF::DestroyMembers(&f);
}

TEST_F(InputOwnershipTest, MetricOfAnInputRecord)
{
    FlatField2DInputF f{};
    f.origin.x = 1;
    f.origin.y = 2;
    f.cellStep = 0.5f;
    f.angle = 0;
    GridMetric2DRef m(GridMetric2DFromInputF(f));
    // The offsets are the negated origin in cell steps: -1 / 0.5 = -2 and -2 / 0.5 = -4.
    EXPECT_DOUBLE_EQ(m->toGrid[2], -2);
    EXPECT_DOUBLE_EQ(m->toGrid[3], -4);
    FlatField2DInputD d{};
    // A zeroed record has a cell step of 0, which gives no usable metric.
    EXPECT_THROW(GridMetric2DFromInputD(d), GTSR::GRID::EInvalidMetric);
}

} // namespace
