// The whole construction of a network from its input faults, through the
// intersection driver.
#include <gtest/gtest.h>

#include "engine_gen1/faults/FaultNetwork.h"

using namespace KVG;

namespace {

// Step 10 and a Z step of 128, whose inverse is exact, so world z 128 is the
// top of the grid in fine units.
TsroGridMetricHolder Metric()
{
    return TsroGridMetricHolder::Create({3, 3}, 10.0f, {0, 0, 0}, 128.0f, nullptr);
}

struct Released {
    FaultNetwork* net;
    ~Released() { FaultNetwork::Release(net); }
};

} // namespace

TEST(NewFaultNetwork, SingleStripThroughTheDriver)
{
    const TsroGridMetricHolder metric = Metric();
    const FaultPointPair pairs[2] = {{{0, 0, 0}, {0, 0, 128}}, {{20, 0, 0}, {20, 0, 128}}};
    const FaultInput input{pairs, 2, 9};
    Released r{NewFaultNetwork(metric, KVS::ArraySlice<const FaultInput>{0, 1, &input})};
    const FaultNetwork& net = *r.net;
    EXPECT_EQ(net.refCount.load(), 1);
    ASSERT_EQ(net.faults.count, 1);
    EXPECT_EQ(net.faults[0].itemCount, 2);
    ASSERT_EQ(net.faultFlags.count, 1);
    EXPECT_EQ(net.faultFlags[0], 9);
    ASSERT_EQ(net.nodes.count, 4);
    ASSERT_EQ(net.paramFailureFault, -1);
    ASSERT_EQ(net.nodeParams.count, 4);
    for (int32_t i = 0; i < 4; ++i) {
        const IntPoint3 p = net.nodes[i];
        const bool firstPair = p.x == 0;
        const bool top = p.z == kFineZStep;
        ASSERT_TRUE(p.z == 0 || top) << p.z;
        EXPECT_NEAR(net.nodeParams[i].u, firstPair ? 0.0f : 1.0f, 1e-6);
        EXPECT_NEAR(net.nodeParams[i].v, top ? 1.0f : 0.0f, 1e-6);
    }
}

// Two vertical faults crossing: the second keeps its larger side of the
// first, and both get a parameter pair for every node, inside [0, 1].
TEST(NewFaultNetwork, CrossingFaultsGetParameters)
{
    const TsroGridMetricHolder metric = Metric();
    const FaultPointPair a[2] = {{{15, 0, 0}, {15, 0, 128}}, {{15, 30, 0}, {15, 30, 128}}};
    const FaultPointPair b[2] = {{{5, 15, 0}, {5, 15, 128}}, {{30, 15, 0}, {30, 15, 128}}};
    const FaultInput inputs[2] = {{a, 2, 1}, {b, 2, 2}};
    Released r{NewFaultNetwork(metric, KVS::ArraySlice<const FaultInput>{0, 2, inputs})};
    const FaultNetwork& net = *r.net;
    ASSERT_EQ(net.faults.count, 2);
    ASSERT_EQ(net.paramFailureFault, -1) << int(net.paramFailure);
    ASSERT_EQ(net.nodeParams.count, net.nodes.count);
    for (int32_t i = 0; i < net.nodes.count; ++i) {
        EXPECT_GE(net.nodeParams[i].u, -1e-6f);
        EXPECT_LE(net.nodeParams[i].u, 1 + 1e-6f);
        EXPECT_GE(net.nodeParams[i].v, -1e-6f);
        EXPECT_LE(net.nodeParams[i].v, 1 + 1e-6f);
        // The second fault kept x >= 15 (fine 23040 and more).
        if (net.nodes[i].y == 15 * kFineCellSide / 10) {
            EXPECT_GE(net.nodes[i].x, 15 * kFineCellSide / 10);
        }
    }
}

// Every allocation of the whole construction failing in turn: each failure
// is reported as out of memory with every block of the partial work freed,
// and the first run that gets through builds the same network as one that
// never failed.
TEST(NewFaultNetwork, AllocationFailuresAnywhereLeaveNothingBehind)
{
    const TsroGridMetricHolder metric = Metric();
    const FaultPointPair a[2] = {{{15, 0, 0}, {15, 0, 128}}, {{15, 30, 0}, {15, 30, 128}}};
    const FaultPointPair b[2] = {{{5, 15, 0}, {5, 15, 128}}, {{30, 15, 0}, {30, 15, 128}}};
    const FaultInput inputs[2] = {{a, 2, 1}, {b, 2, 2}};
    const KVS::ArraySlice<const FaultInput> slice{0, 2, inputs};
    const Released reference{NewFaultNetwork(metric, slice)};
    int failures = 0;
    for (int k = 0;; ++k) {
        const int64_t before = KVS::TestHooks::LiveBlocks();
        KVS::TestHooks::FailAllocationAfter(k);
        FaultNetwork* made = nullptr;
        try {
            made = NewFaultNetwork(metric, slice);
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
        }
        KVS::TestHooks::FailAllocationAfter(-1);
        if (!made) {
            ASSERT_EQ(KVS::TestHooks::LiveBlocks(), before) << "failing allocation " << k;
            continue;
        }
        const Released r{made};
        ASSERT_EQ(made->faults.count, reference.net->faults.count);
        ASSERT_EQ(made->nodes.count, reference.net->nodes.count);
        for (int32_t i = 0; i < made->nodes.count; ++i) {
            EXPECT_EQ(made->nodes[i].x, reference.net->nodes[i].x) << i;
            EXPECT_EQ(made->nodes[i].y, reference.net->nodes[i].y) << i;
            EXPECT_EQ(made->nodes[i].z, reference.net->nodes[i].z) << i;
        }
        EXPECT_EQ(made->nodeParams.count, reference.net->nodeParams.count);
        break;
    }
    EXPECT_GT(failures, 50);
}
