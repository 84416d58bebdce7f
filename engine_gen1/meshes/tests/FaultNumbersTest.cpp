#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "engine_gen1/faults/tests/NetworkFixtures.h"
#include "engine_gen1/meshes/MeshExactOps.h"

using namespace KVG;
using namespace netfix;

// Two networks on one grid, faults in columns 0 and 2 in the first and in
// column 1 in the second: every link across a fault names it by one number,
// counted over the entries in order, and that number leads back to the
// entry and the fault within it.
TEST(FaultNumbers, LinksAndNetworksAgree)
{
    const TsroGridMetricHolder metric = Metric({1, 3});
    Network first(*metric, {PlaneX(S / 2, 0, S), PlaneX(2 * S + S / 2, 0, S)});
    Network second(*metric, {PlaneX(S + S / 2, 0, S)});
    const FaultNetworkEntry entries[2] = {FaultNetworkEntry(first.net, metric.get()),
                                          FaultNetworkEntry(second.net, metric.get())};
    FaultCellIncidence inc;
    BuildFaultCellIncidence(inc, *metric, KVS::ArraySlice<const FaultNetworkEntry>{0, 2, entries});

    const int32_t faultOfColumn[3] = {0, 2, 1};
    std::set<int32_t> seen;
    for (int32_t col = 0; col < 3; ++col) {
        const KVS::IntPair pieces = inc.CellPieceRange(0, col);
        for (int32_t p = pieces.first; p < pieces.second; ++p) {
            const KVS::IntPair g = inc.pieceLinks.groups[p];
            for (int32_t k = g.first; k < g.second; ++k) {
                const int32_t f = CrossedFault(inc.pieceCount, inc.pieceLinks.items[k]);
                if (f == INT_MAX)
                    continue;
                EXPECT_EQ(f, faultOfColumn[col]) << "column " << col;
                seen.insert(f);
            }
        }
    }
    EXPECT_EQ(seen, (std::set<int32_t>{0, 1, 2}));

    const FaultRef refs[3] = {FaultOfNumber(inc.entries, 0), FaultOfNumber(inc.entries, 1),
                              FaultOfNumber(inc.entries, 2)};
    EXPECT_EQ(refs[0].entry, 0);
    EXPECT_EQ(refs[0].fault, 0);
    EXPECT_EQ(refs[1].entry, 0);
    EXPECT_EQ(refs[1].fault, 1);
    EXPECT_EQ(refs[2].entry, 1);
    EXPECT_EQ(refs[2].fault, 0);
    EXPECT_THROW(FaultOfNumber(inc.entries, 3), KVS::ERange);
    EXPECT_THROW(FaultOfNumber(inc.entries, -1), KVS::ERange);

    // The fault a number names lies in the column whose links carry it.
    for (int32_t col = 0; col < 3; ++col) {
        const FaultRef r = FaultOfNumber(inc.entries, faultOfColumn[col]);
        SourceFault tris;
        FaultNetwork::FaultTriangleCoords(inc.entries.items[r.entry], tris, r.fault);
        ASSERT_GT(tris.itemCount, 0);
        for (int32_t t = 0; t < tris.itemCount; ++t)
            EXPECT_EQ(tris.items[t].A.x, col * S + S / 2);
        tris.Clear();
    }

    // The layout of a fault: one triangle per fault triangle, its corners the
    // surface parameters of the triangle's nodes.
    ASSERT_GT(first.net->nodeParams.count, 0) << int(first.net->paramFailure);
    for (int32_t i = 0; i < 2; ++i) {
        KVS::Array<LayoutTriangle> layout;
        FaultLayoutTriangles(entries[0], layout, i);
        const IndexedFault& fault = first.net->faults.items[i];
        ASSERT_EQ(layout.count, fault.itemCount);
        for (int32_t t = 0; t < layout.count; ++t) {
            const FaultNodeParam& p0 = first.net->nodeParams.items[fault.items[t].a];
            const FaultNodeParam& p2 = first.net->nodeParams.items[fault.items[t].c];
            EXPECT_EQ(layout.items[t].L0.u, p0.u);
            EXPECT_EQ(layout.items[t].L0.v, p0.v);
            EXPECT_EQ(layout.items[t].L2.u, p2.u);
            EXPECT_EQ(layout.items[t].L2.v, p2.v);
        }
        KVS::DynArrayClear(layout);
    }
    KVS::Array<LayoutTriangle> none;
    EXPECT_THROW(FaultLayoutTriangles(entries[0], none, 2), KVS::ERange);
}

// A network whose second fault has no bottom chain has no layout for any
// fault: the refusal names that fault and the reason.
TEST(FaultNumbers, LayoutOfANetworkWithoutParametersNamesTheFailedFault)
{
    const TsroGridMetricHolder metric = Metric({1, 3});
    std::vector<Tri> raised = PlaneX(2 * S + S / 2, 0, S);
    for (Tri& t : raised)
        for (IntPoint3* p : {&t.a, &t.b, &t.c})
            if (p->z == 0)
                p->z = 100;
    Network net(*metric, {PlaneX(S / 2, 0, S), raised});
    ASSERT_EQ(net.net->paramFailureFault, 1);
    const FaultNetworkEntry entry(net.net, metric.get());
    for (int32_t i = 0; i < 2; ++i) {
        KVS::Array<LayoutTriangle> layout;
        try {
            FaultLayoutTriangles(entry, layout, i);
            ADD_FAILURE() << "a layout without parameters";
        } catch (const ENoFaultParameters& e) {
            EXPECT_EQ(e.fault, 1);
            EXPECT_EQ(e.reason, FaultParamFailure::NoBottomChain);
        }
        EXPECT_EQ(layout.count, 0);
    }
}
