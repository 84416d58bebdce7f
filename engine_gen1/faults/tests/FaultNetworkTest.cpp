#include <gtest/gtest.h>

#include "base/Owned.h"
#include "engine_gen1/faults/FaultNetwork.h"
#include "engine_gen1/faults/tests/NetworkFixtures.h"

using namespace KVG;
using namespace netfix;

namespace {

int32_t NodeOf(const FaultNetwork& net, IntPoint3 p)
{
    for (int32_t i = 0; i < net.nodes.count; ++i)
        if (net.nodes[i] == p)
            return i;
    ADD_FAILURE() << "no node " << p.x << " " << p.y << " " << p.z;
    return 0;
}

void ExpectParams(const FaultNetwork& net, IntPoint3 p, float u, float v)
{
    ASSERT_EQ(net.nodeParams.count, net.nodes.count);
    const FaultNodeParam q = net.nodeParams[NodeOf(net, p)];
    EXPECT_NEAR(q.u, u, 1e-5) << p.x << " " << p.y << " " << p.z;
    EXPECT_NEAR(q.v, v, 1e-5) << p.x << " " << p.y << " " << p.z;
}

// A fan over the rectangle's outline p0 -> p1 -> p2 -> p3 around m.
std::vector<Tri> Fan(IntPoint3 m, IntPoint3 p0, IntPoint3 p1, IntPoint3 p2, IntPoint3 p3)
{
    return {Tri{m, p0, p1}, Tri{m, p1, p2}, Tri{m, p2, p3}, Tri{m, p3, p0}};
}

} // namespace

// The strip of two pairs, first points at z = 0, second at one Z step: every
// node lies on a chain, u = 0 on the first pair, 1 on the second.
TEST(FaultNetwork, SingleStripGetsCornerParameters)
{
    const TsroGridMetricHolder metric = Metric({1, 3});
    const IntPoint3 a{0, 0, 0}, b{2 * S, 0, 0}, c{0, 0, Z}, d{2 * S, 0, Z};
    Network n(*metric, {{Tri{d, b, a}, Tri{a, c, d}}}, {5});
    const FaultNetwork& net = *n.net;
    EXPECT_EQ(net.paramFailureFault, -1);
    // Nodes enter as V2, V1, V0 of the first triangle that uses them.
    ASSERT_EQ(net.nodes.count, 4);
    EXPECT_EQ(net.nodes[0], a);
    EXPECT_EQ(net.nodes[1], b);
    EXPECT_EQ(net.nodes[2], d);
    EXPECT_EQ(net.nodes[3], c);
    ASSERT_EQ(net.faultFlags.count, 1);
    EXPECT_EQ(net.faultFlags[0], 5);
    ExpectParams(net, a, 0, 0);
    ExpectParams(net, c, 0, 1);
    ExpectParams(net, b, 1, 0);
    ExpectParams(net, d, 1, 1);
}

// Two faults meeting along an edge, each with a node inside: each is solved
// on its own nodes, so the inner nodes take the linear parameters of their
// plane, and a shared node keeps the first fault's pair.
TEST(FaultNetwork, SeveralFaultsSolvedEachOnItsOwnNodes)
{
    const TsroGridMetricHolder metric = Metric({2, 3});
    const IntPoint3 a0{0, 0, 0}, a1{2 * S, 0, 0}, a2{2 * S, 0, Z}, a3{0, 0, Z};
    const IntPoint3 b1{2 * S, 2 * S, 0}, b2{2 * S, 2 * S, Z};
    const IntPoint3 m{S / 2, 0, Z / 3}, m2{2 * S, 3 * S / 2, Z / 2};
    Network n(*metric, {Fan(m, a2, a1, a0, a3), Fan(m2, b2, b1, a1, a2)}, {7, 3});
    const FaultNetwork& net = *n.net;
    ASSERT_EQ(net.paramFailureFault, -1);
    EXPECT_EQ(net.paramFailure, FaultParamFailure::None);
    EXPECT_TRUE(net.HasParameters());
    EXPECT_EQ(net.nodes.count, 8);
    ASSERT_EQ(net.faultFlags.count, 2);
    EXPECT_EQ(net.faultFlags[0], 7);
    EXPECT_EQ(net.faultFlags[1], 3);
    ExpectParams(net, m, 0.25f, 1.0f / 3);
    ExpectParams(net, a0, 0, 0);
    ExpectParams(net, a3, 0, 1);
    // a1 and a2 start the second fault's u (0) but keep the first's (1).
    ExpectParams(net, a1, 1, 0);
    ExpectParams(net, a2, 1, 1);
    ExpectParams(net, m2, 0.75f, 0.5f);
    ExpectParams(net, b1, 1, 0);
    ExpectParams(net, b2, 1, 1);
}

// A fault whose outline is not a bottom, a top and two side chains: the
// network keeps its nodes and faults, and says which fault failed and why;
// a reader of the parameters hears the same.
TEST(FaultNetwork, ParameterFailureIsReported)
{
    const TsroGridMetricHolder metric = Metric({1, 3});
    const IntPoint3 a{0, 0, 0}, b{2 * S, 0, 0}, c{0, 0, Z}, d{2 * S, 0, Z};
    const std::vector<Tri> good{Tri{d, b, a}, Tri{a, c, d}};
    // Raised off z = 0, lowered off the top, and two strips in one fault.
    const IntPoint3 ra{0, S, 100}, rb{2 * S, S, 100}, rc{0, S, Z}, rd{2 * S, S, Z};
    const IntPoint3 la{0, S, 0}, lb{2 * S, S, 0}, lc{0, S, Z - 1}, ld{2 * S, S, Z - 1};
    const IntPoint3 sa{0, S, 0}, sb{2 * S, S, 0}, sc{0, S, Z}, sd{2 * S, S, Z};
    const std::vector<Tri> raised{Tri{rd, rb, ra}, Tri{ra, rc, rd}};
    const std::vector<Tri> lowered{Tri{ld, lb, la}, Tri{la, lc, ld}};
    const std::vector<Tri> twoStrips{Tri{d, b, a}, Tri{a, c, d}, Tri{sd, sb, sa}, Tri{sa, sc, sd}};
    struct Case {
        const std::vector<Tri>* bad;
        bool goodFirst;
        int32_t failing;
        FaultParamFailure reason;
    };
    for (const Case k : {Case{&raised, false, 0, FaultParamFailure::NoBottomChain},
                         Case{&raised, true, 1, FaultParamFailure::NoBottomChain},
                         Case{&lowered, true, 1, FaultParamFailure::NoTopChain},
                         Case{&twoStrips, false, 0, FaultParamFailure::OutlineLeft}}) {
        SCOPED_TRACE(int(k.reason));
        Network n(*metric, k.goodFirst ? std::initializer_list<std::vector<Tri>>{good, *k.bad}
                                       : std::initializer_list<std::vector<Tri>>{*k.bad});
        const FaultNetwork& net = *n.net;
        EXPECT_EQ(net.paramFailureFault, k.failing);
        EXPECT_EQ(net.paramFailure, k.reason);
        EXPECT_EQ(net.nodeParams.count, 0);
        EXPECT_FALSE(net.HasParameters());
        EXPECT_EQ(net.faults.count, k.goodFirst ? 2 : 1);
        try {
            net.RequireParameters();
            ADD_FAILURE() << "no failure";
        } catch (const ENoFaultParameters& e) {
            EXPECT_EQ(e.fault, k.failing);
            EXPECT_EQ(e.reason, k.reason);
            EXPECT_EQ(e.code, KVS::ERange().code);
        }
    }
}

TEST(FaultNetwork, EntriesCountTheirReferencesAndAnswerForTheirFaults)
{
    const TsroGridMetricHolder metric = Metric({1, 3});
    const IntPoint3 a{0, 0, 0}, b{2 * S, 0, 0}, c{0, 0, Z}, d{2 * S, 0, Z};
    Network n(*metric, {{Tri{d, b, a}, Tri{a, c, d}}});
    {
        FaultNetworkEntry e(n.net, metric.get());
        EXPECT_EQ(n.net->refCount.load(), 2);
        EXPECT_EQ(metric->refCount.load(), 2);
        {
            const FaultNetworkEntry copy(e);
            EXPECT_EQ(n.net->refCount.load(), 3);
            EXPECT_EQ(metric->refCount.load(), 3);
        }
        SourceFault coords;
        FaultNetwork::FaultTriangleCoords(e, coords, 0);
        ASSERT_EQ(coords.itemCount, 2);
        ASSERT_EQ(coords.groupCount, 1);
        EXPECT_EQ(coords.items[0].A, d);
        EXPECT_EQ(coords.items[1].B, c);
        EXPECT_THROW(FaultNetwork::FaultTriangleCoords(e, coords, 1), KVS::ERange);
        coords.Clear();
        KVS::OwnedExactArray<TriangleRefs<const IntPoint3*>> refs;
        FaultNetwork::FaultTriangleRefs(e, refs, 0);
        ASSERT_EQ(refs.count, 2);
        EXPECT_EQ(refs[0].r[2], &n.net->nodes[0]);
        EXPECT_THROW(FaultNetwork::FaultTriangleRefs(e, refs, -1), KVS::ERange);
    }
    EXPECT_EQ(n.net->refCount.load(), 1);
    EXPECT_EQ(metric->refCount.load(), 1);
}

// Any allocation of the assembly may fail: the failure passes on and the
// network is left empty, with nothing allocated behind.
TEST(FaultNetwork, AllocationFailuresLeaveTheNetworkEmpty)
{
    const TsroGridMetricHolder metric = Metric({2, 3});
    const IntPoint3 a0{0, 0, 0}, a1{2 * S, 0, 0}, a2{2 * S, 0, Z}, a3{0, 0, Z};
    const IntPoint3 b1{2 * S, 2 * S, 0}, b2{2 * S, 2 * S, Z};
    TrimmedFault faults[2] = {MakeTrimmed({Fan({S / 2, 0, Z / 3}, a2, a1, a0, a3)}),
                              MakeTrimmed({Fan({2 * S, S, Z / 2}, b2, b1, a1, a2)})};
    const uint8_t flags[2] = {1, 2};
    int failures = 0;
    for (int k = 0;; ++k) {
        FaultNetwork net;
        const int64_t before = KVS::TestHooks::LiveBlocks();
        KVS::TestHooks::FailAllocationAfter(k);
        bool done = false;
        try {
            FaultNetwork::Assemble(net, *metric, faults, 2, flags);
            done = true;
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
            EXPECT_EQ(net.nodes.count, 0);
            EXPECT_EQ(net.faults.count, 0);
            EXPECT_EQ(net.nodeParams.count, 0);
            EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << k;
        }
        KVS::TestHooks::FailAllocationAfter(-1);
        if (done) {
            EXPECT_EQ(net.nodeParams.count, 8);
            break;
        }
    }
    EXPECT_GT(failures, 10);
    for (TrimmedFault& f : faults)
        f.Clear();
}
