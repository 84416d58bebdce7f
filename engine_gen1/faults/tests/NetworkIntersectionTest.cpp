#include <gtest/gtest.h>

#include <pthread.h>

#include <climits>
#include <vector>

#include "base/Owned.h"
#include "engine_gen1/faults/FacetCutting.h"
#include "engine_gen1/faults/FacetRetriangulation.h"
#include "engine_gen1/faults/NetworkIntersection.h"
#include "engine_gen1/faults/SourceFaults.h"
#include "engine_gen1/faults/tests/FaultOracle.h"

using namespace KVG;
using faultoracle::Cartesian;
using faultoracle::Q;
using faultoracle::V3;

namespace {

// A fault as the grid triangulation makes it from a strip of point pairs:
// node (0, k) = (x, y, low(k)), node (1, k) = (x, y, high(k)), two triangles
// (d, b, a), (a, c, d) per cell, grouped into coplanar facets.
struct Column {
    int32_t x, y, low, high;
};

SourceFault Strip(const std::vector<Column>& columns)
{
    std::vector<IntTriangle3> t;
    for (size_t k = 1; k < columns.size(); ++k) {
        const Column &p = columns[k - 1], &q = columns[k];
        const IntPoint3 a{p.x, p.y, p.low}, b{q.x, q.y, q.low}, c{p.x, p.y, p.high}, d{q.x, q.y, q.high};
        t.push_back(IntTriangle3{d, b, a});
        t.push_back(IntTriangle3{a, c, d});
    }
    KVS::OwnedArray<KVS::IntPair> groups(GroupCoplanarTriangles(t.data(), int32_t(t.size())));
    SourceFault f;
    f.Assign(int32_t(t.size()), groups.count, [&](IntTriangle3* items, KVS::IntPair* g) {
        for (size_t i = 0; i < t.size(); ++i)
            items[i] = t[i];
        for (int32_t i = 0; i < groups.count; ++i)
            g[i] = groups.items[i];
    });
    return f;
}

// A wall from (x0, y0) to (x1, y1) in `cells` equal cells, z from 0 to 10000.
SourceFault Wall(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t cells = 2)
{
    std::vector<Column> c;
    for (int32_t k = 0; k <= cells; ++k)
        c.push_back({x0 + (x1 - x0) * k / cells, y0 + (y1 - y0) * k / cells, 0, 10000});
    return Strip(c);
}

struct Network {
    std::vector<SourceFault> sources;
    std::vector<TrimmedFault> trimmed;
    KVS::Array<TrimmedFault> final{};
    ~Network()
    {
        for (SourceFault& f : sources)
            f.Release();
        for (TrimmedFault& f : trimmed)
            f.Release();
        KVS::GroupedListArray::Clear(final);
    }
    int32_t Count() const { return int32_t(sources.size()); }
    // Both passes in the order the network object runs them.
    void Build(BoxRejection rejection = BoxRejection::On)
    {
        for (int32_t i = 0; i < Count(); ++i) {
            TrimmedFault t;
            IntersectFaultWithNetwork(t, i, sources.data(), Count(), trimmed.data(), i, rejection);
            trimmed.push_back(t);
        }
        IntersectFaultNetwork(final, sources.data(), Count(), trimmed.data(), Count(), rejection);
    }
};

struct Loops : FacetLoops {};

bool Same(const ExactPoint3& a, const ExactPoint3& b)
{
    return ExactPoint3::Equals(a, b);
}

// The normal of an integer triangle, and twice the signed area of an exact
// triangle about it (as a rational, from the oracle).
V3 NormalOf(const IntTriangle3& t)
{
    const V3 a = faultoracle::IntV3(t.A.x, t.A.y, t.A.z);
    return faultoracle::Cross(faultoracle::IntV3(t.B.x, t.B.y, t.B.z) - a, faultoracle::IntV3(t.C.x, t.C.y, t.C.z) - a);
}

Q SignedArea(const V3& n, const ExactPoint3& p0, const ExactPoint3& p1, const ExactPoint3& p2)
{
    const V3 a = Cartesian(p0);
    return faultoracle::Dot(faultoracle::Cross(Cartesian(p1) - a, Cartesian(p2) - a), n);
}

Q LoopArea(const V3& n, const FacetLoop& loop)
{
    Q s(0);
    const ExactPoint3& o = loop.items[0].start;
    for (const FlaggedExactEdge& e : loop)
        s = s + SignedArea(n, o, e.start, e.end);
    return s;
}

Q FacetArea(const V3& n, const SourceFault& f, int32_t g)
{
    Q s(0);
    for (int32_t i = f.groups[g].first; i < f.groups[g].second; ++i) {
        const IntTriangle3& t = f.items[i];
        s = s + SignedArea(n, ToExactPoint3(t.A), ToExactPoint3(t.B), ToExactPoint3(t.C));
    }
    return s;
}

template <class Tri>
Q TrianglesArea(const V3& n, const Tri* t, int32_t count)
{
    Q s(0);
    for (int32_t i = 0; i < count; ++i)
        s = s + SignedArea(n, t[i].V0, t[i].V1, t[i].V2);
    return s;
}

void ExpectClosed(const FacetLoop& loop)
{
    ASSERT_GT(loop.count, 0);
    for (int32_t i = 0; i < loop.count; ++i)
        EXPECT_TRUE(Same(loop.items[i].end, loop.items[(i + 1) % loop.count].start)) << "edge " << i;
}

// The number of runs of flagged edges around the loop.
int32_t FlaggedRuns(const FacetLoop& loop)
{
    int32_t n = 0;
    for (int32_t i = 0; i < loop.count; ++i)
        n += loop.items[i].flag != 0 && loop.items[(i + loop.count - 1) % loop.count].flag == 0;
    if (n == 0 && loop.count > 0 && loop.items[0].flag != 0)
        return 1;
    return n;
}

bool SameLoops(const FacetLoops& a, const FacetLoops& b)
{
    if (a.loops.count != b.loops.count || a.facetLoopRanges.count != b.facetLoopRanges.count)
        return false;
    for (int32_t i = 0; i < a.facetLoopRanges.count; ++i) {
        if (a.facetLoopRanges.items[i].first != b.facetLoopRanges.items[i].first ||
            a.facetLoopRanges.items[i].second != b.facetLoopRanges.items[i].second)
            return false;
    }
    for (int32_t l = 0; l < a.loops.count; ++l) {
        const FacetLoop &x = a.loops.items[l], &y = b.loops.items[l];
        if (x.count != y.count)
            return false;
        for (int32_t e = 0; e < x.count; ++e) {
            if (!Same(x.items[e].start, y.items[e].start) || !Same(x.items[e].end, y.items[e].end) ||
                x.items[e].flag != y.items[e].flag)
                return false;
        }
    }
    return true;
}

bool SameFault(const TrimmedFault& a, const TrimmedFault& b)
{
    if (a.itemCount != b.itemCount || a.groupCount != b.groupCount)
        return false;
    for (int32_t g = 0; g < a.groupCount; ++g) {
        if (a.groups[g].first != b.groups[g].first || a.groups[g].second != b.groups[g].second)
            return false;
    }
    for (int32_t i = 0; i < a.itemCount; ++i) {
        if (!Same(a.items[i].V0, b.items[i].V0) || !Same(a.items[i].V1, b.items[i].V1) ||
            !Same(a.items[i].V2, b.items[i].V2))
            return false;
    }
    return true;
}

// A fault bent at its middle column (two facets), a straight wall crossing its
// second facet at x = 600 (not a grid point of the first), and a tilted sheet
// through both, so that triple points split the cut lines.
void BentCrossedNetwork(Network& net, bool withSheet)
{
    net.sources.push_back(Strip({{0, -10000, 0, 10000}, {0, 0, 0, 10000}, {2000, 10000, 0, 10000}}));
    net.sources.push_back(Wall(-4000, 3000, 10000, 3000));
    if (withSheet) {
        // z = 4000 + y / 10 over the whole scene.
        net.sources.push_back(Strip({{-20000, -20000, 2000, 6000}, {0, -20000, 2000, 6000}, {20000, -20000, 2000, 6000}}));
        // Turn the strip's columns into a sheet: pairs span y, not z.
        SourceFault& s = net.sources.back();
        s.Release();
        std::vector<IntTriangle3> t;
        const int32_t xs[] = {-20000, 0, 20000};
        for (int k = 1; k < 3; ++k) {
            const IntPoint3 a{xs[k - 1], -20000, 2000}, b{xs[k], -20000, 2000}, c{xs[k - 1], 20000, 6000},
                d{xs[k], 20000, 6000};
            t.push_back(IntTriangle3{d, b, a});
            t.push_back(IntTriangle3{a, c, d});
        }
        s = SourceFault{};
        s.Assign(4, 1, [&](IntTriangle3* items, KVS::IntPair* g) {
            for (int i = 0; i < 4; ++i)
                items[i] = t[i];
            g[0] = KVS::IntPair{0, 4};
        });
    }
}

} // namespace

TEST(NetworkIntersection, CrossingPlanarFaultsCutEachCrossedFacetIntoTwoClosedLoops)
{
    Network net;
    BentCrossedNetwork(net, false);
    net.Build();
    ASSERT_EQ(net.trimmed.size(), 2u);
    // Fault 0 is whole after the first pass; fault 1 is cut by it.
    Loops cut1;
    CutFaultFacets(cut1, 1, net.sources.data(), 2, net.trimmed.data(), 1);
    ASSERT_EQ(cut1.facetLoopRanges.count, 1);
    ASSERT_EQ(cut1.loops.count, 2);
    const V3 n1 = NormalOf(net.sources[1].items[0]);
    Q total(0);
    for (const FacetLoop& loop : cut1.loops) {
        ExpectClosed(loop);
        // Each side has the cut line (one run of flagged pieces) on its
        // outline.
        EXPECT_EQ(FlaggedRuns(loop), 1);
        EXPECT_GT(LoopArea(n1, loop).Sign(), 0);
        total = total + LoopArea(n1, loop);
    }
    EXPECT_TRUE(total == FacetArea(n1, net.sources[1], 0));
    // The wall crosses the bent fault at x = 600: its west side is 4600 wide,
    // its east side 9400; the first pass keeps the east one.
    const Q whole = FacetArea(n1, net.sources[1], 0);
    const Q west = whole * Q(4600, 14000), east = whole * Q(9400, 14000);
    EXPECT_TRUE(LoopArea(n1, cut1.loops.items[0]) == west || LoopArea(n1, cut1.loops.items[1]) == west);
    EXPECT_TRUE(TrianglesArea(n1, net.trimmed[1].items, net.trimmed[1].itemCount) == east);

    // In the final pass fault 0 is cut too: its first facet keeps one loop,
    // its second (crossed) facet gets two.
    Loops cut0;
    CutFaultFacets(cut0, 0, net.sources.data(), 2, net.trimmed.data(), 2);
    ASSERT_EQ(cut0.facetLoopRanges.count, 2);
    const KVS::IntPair r0 = cut0.facetLoopRanges.items[0], r1 = cut0.facetLoopRanges.items[1];
    EXPECT_EQ(r0.second - r0.first, 1);
    EXPECT_EQ(r1.second - r1.first, 2);
    for (int32_t l = r1.first; l < r1.second; ++l) {
        ExpectClosed(cut0.loops.items[l]);
        EXPECT_EQ(FlaggedRuns(cut0.loops.items[l]), 1);
    }
    EXPECT_EQ(FlaggedRuns(cut0.loops.items[r0.first]), 0);

    // The final faults: fault 1 is its kept east side; fault 0 keeps the side
    // of the cut its trimmed outline runs along, here all of it.
    ASSERT_EQ(net.final.count, 2);
    EXPECT_TRUE(TrianglesArea(n1, net.final.items[1].items, net.final.items[1].itemCount) == east);
    for (int32_t g = 0; g < 2; ++g) {
        const V3 n0 = NormalOf(net.sources[0].items[net.sources[0].groups[g].first]);
        const TrimmedFault& f = net.final.items[0];
        EXPECT_TRUE(TrianglesArea(n0, f.items + f.groups[g].first, f.groups[g].second - f.groups[g].first) ==
                    FacetArea(n0, net.sources[0], g));
    }
}

TEST(NetworkIntersection, RetriangulatedFacetsKeepEveryLoopEdgeAndEmptyCircles)
{
    Network net;
    BentCrossedNetwork(net, true);
    net.Build();
    for (int32_t a = 0; a < net.Count(); ++a) {
        Loops cut;
        CutFaultFacets(cut, a, net.sources.data(), net.Count(), net.trimmed.data(), net.Count());
        const SourceFault& f = net.sources[a];
        for (int32_t g = 0; g < f.groupCount; ++g) {
            SCOPED_TRACE(testing::Message() << "fault " << a << " facet " << g);
            const KVS::IntPair range = cut.facetLoopRanges.items[g];
            KVS::Array<ExactTriangle> tri{};
            RetriangulateFacet(tri, KVS::ArraySlice<const IntTriangle3>{f.groups[g].first, f.groups[g].second, f.items},
                               cut.loops, range);
            const V3 n = NormalOf(f.items[f.groups[g].first]);
            // Every triangle turns about the facet normal and together they
            // cover the facet exactly.
            for (const ExactTriangle& t : tri)
                EXPECT_GT(SignedArea(n, t.V0, t.V1, t.V2).Sign(), 0);
            EXPECT_TRUE(TrianglesArea(n, tri.items, tri.count) == FacetArea(n, f, g));
            // Every loop edge is a triangle edge in its direction with its flag.
            const auto edgeOf = [&](const ExactPoint3& s, const ExactPoint3& e, int32_t& which) {
                for (int32_t i = 0; i < tri.count; ++i) {
                    const ExactPoint3* v[3] = {&tri.items[i].V0, &tri.items[i].V1, &tri.items[i].V2};
                    for (int k = 0; k < 3; ++k) {
                        if (Same(*v[k], s) && Same(*v[(k + 1) % 3], e)) {
                            which = k;
                            return i;
                        }
                    }
                }
                return -1;
            };
            for (int32_t l = range.first; l < range.second; ++l) {
                for (const FlaggedExactEdge& e : cut.loops.items[l]) {
                    int32_t k = 0;
                    const int32_t i = edgeOf(e.start, e.end, k);
                    ASSERT_GE(i, 0);
                    EXPECT_EQ(tri.items[i].edgeFlag[k], e.flag);
                }
            }
            // Across every edge that is no loop edge, the far vertex of the
            // neighbour lies outside or on the triangle's circumcircle.
            for (int32_t i = 0; i < tri.count; ++i) {
                const ExactTriangle& t = tri.items[i];
                const V3 p[3] = {Cartesian(t.V0), Cartesian(t.V1), Cartesian(t.V2)};
                const V3 o = faultoracle::Circumcentre(p[0], p[1], p[2]);
                const Q r2 = faultoracle::Dot(p[0] - o, p[0] - o);
                const ExactPoint3* v[3] = {&t.V0, &t.V1, &t.V2};
                for (int k = 0; k < 3; ++k) {
                    int32_t kn = 0;
                    const int32_t nb = edgeOf(*v[(k + 1) % 3], *v[k], kn);
                    if (nb < 0 || t.edgeFlag[k] != 0)
                        continue;
                    bool constrained = false;
                    for (int32_t l = range.first; l < range.second && !constrained; ++l) {
                        for (const FlaggedExactEdge& e : cut.loops.items[l]) {
                            if ((Same(e.start, *v[k]) && Same(e.end, *v[(k + 1) % 3])) ||
                                (Same(e.end, *v[k]) && Same(e.start, *v[(k + 1) % 3])))
                                constrained = true;
                        }
                    }
                    if (constrained)
                        continue;
                    const ExactTriangle& u = tri.items[nb];
                    const ExactPoint3& far = kn == 0 ? u.V2 : kn == 1 ? u.V0 : u.V1;
                    const V3 q = Cartesian(far);
                    EXPECT_FALSE(faultoracle::Dot(q - o, q - o) < r2) << "triangle " << i << " edge " << k;
                }
            }
            KVS::DynArrayClear(tri);
        }
    }
}

TEST(NetworkIntersection, BoxRejectionChangesNoLoopAndNoFault)
{
    Network with, without;
    BentCrossedNetwork(with, true);
    BentCrossedNetwork(without, true);
    // A fourth fault far from the others and a wall ending inside the sheet's
    // reach, so that boxes both meet and miss.
    for (Network* n : {&with, &without}) {
        n->sources.push_back(Wall(30000, 30000, 40000, 35000));
        n->sources.push_back(Strip({{-3000, -6000, 1000, 7000}, {1000, -2000, 3000, 9000}, {5000, 1000, 0, 8000}}));
    }
    with.Build(BoxRejection::On);
    without.Build(BoxRejection::Off);
    int32_t cutLoops = 0;
    for (int32_t a = 0; a < with.Count(); ++a) {
        for (int32_t n : {a, with.Count()}) {
            Loops on, off;
            CutFaultFacets(on, a, with.sources.data(), with.Count(), with.trimmed.data(), n, BoxRejection::On);
            CutFaultFacets(off, a, with.sources.data(), with.Count(), with.trimmed.data(), n, BoxRejection::Off);
            EXPECT_TRUE(SameLoops(on, off)) << "fault " << a << " cut by " << n;
            for (const FacetLoop& loop : on.loops)
                cutLoops += FlaggedRuns(loop) > 0;
        }
        EXPECT_TRUE(SameFault(with.trimmed[a], without.trimmed[a])) << a;
        EXPECT_TRUE(SameFault(with.final.items[a], without.final.items[a])) << a;
    }
    EXPECT_GT(cutLoops, 10);

    // A trimmed triangle without area holds every point for the exact
    // tests, wherever its box lies, so rejection must not pass it over.
    const ExactPoint3 far[3] = {ToExactPoint3(IntPoint3{90000, 90000, 0}), ToExactPoint3(IntPoint3{91000, 90000, 0}),
                                ToExactPoint3(IntPoint3{92000, 90000, 0})};
    TrimmedFault flat;
    flat.Assign(1, 1, [&](PlainExactTriangle* items, KVS::IntPair* g) {
        items[0] = PlainExactTriangle{far[0], far[1], far[2]};
        g[0] = KVS::IntPair{0, 1};
    });
    Loops on, off;
    CutFaultFacets(on, 1, with.sources.data(), 2, &flat, 1, BoxRejection::On);
    CutFaultFacets(off, 1, with.sources.data(), 2, &flat, 1, BoxRejection::Off);
    EXPECT_TRUE(SameLoops(on, off));
    EXPECT_EQ(on.loops.count, 2);
    flat.Release();
}

TEST(NetworkIntersection, ANetworkOfOneFaultKeepsItWhole)
{
    Network net;
    net.sources.push_back(Strip({{0, 0, 0, 10000}, {5000, 0, 0, 10000}, {9000, 4000, 1000, 9000}, {9000, 9000, 0, 12000}}));
    const SourceFault& f = net.sources[0];
    ASSERT_EQ(f.groupCount, 3);
    net.Build();
    for (const TrimmedFault* t : {&net.trimmed[0], &net.final.items[0]}) {
        ASSERT_EQ(t->groupCount, f.groupCount);
        for (int32_t g = 0; g < f.groupCount; ++g) {
            const V3 n = NormalOf(f.items[f.groups[g].first]);
            EXPECT_TRUE(TrianglesArea(n, t->items + t->groups[g].first, t->groups[g].second - t->groups[g].first) ==
                        FacetArea(n, f, g));
        }
    }
    // No other fault, no flag: the first pass keeps every triangle.
    EXPECT_EQ(net.trimmed[0].groups[f.groupCount - 1].second, net.trimmed[0].itemCount);
}

TEST(NetworkIntersection, EqualPiecesKeepTheOneFoundFirst)
{
    // A wall cut exactly in half by the wall before it.
    Network net;
    net.sources.push_back(Wall(0, -10000, 0, 10000));
    net.sources.push_back(Wall(-7000, 0, 7000, 0));
    net.Build();
    // The kept half is the one holding the first flagged triangle of the
    // re-triangulated fault.
    Loops cut;
    CutFaultFacets(cut, 1, net.sources.data(), 2, net.trimmed.data(), 1);
    SimplifyFacetLoops(&cut, 1, 0);
    KVS::Array<ExactTriangle> tri{};
    const SourceFault& f = net.sources[1];
    RetriangulateFacet(tri, KVS::ArraySlice<const IntTriangle3>{0, f.itemCount, f.items}, cut.loops,
                       cut.facetLoopRanges.items[0]);
    int32_t first = 0;
    while (first < tri.count && !(tri.items[first].edgeFlag[0] | tri.items[first].edgeFlag[1] |
                                  tri.items[first].edgeFlag[2]))
        ++first;
    ASSERT_LT(first, tri.count);
    const ExactTriangle& t = tri.items[first];
    const bool east = Q(0) < Cartesian(t.V0).x + Cartesian(t.V1).x + Cartesian(t.V2).x;
    const TrimmedFault& kept = net.trimmed[1];
    ASSERT_GT(kept.itemCount, 0);
    for (int32_t i = 0; i < kept.itemCount; ++i) {
        const Q sum = Cartesian(kept.items[i].V0).x + Cartesian(kept.items[i].V1).x + Cartesian(kept.items[i].V2).x;
        EXPECT_EQ(east, Q(0) < sum) << i;
    }
    const V3 n = NormalOf(f.items[0]);
    EXPECT_TRUE(TrianglesArea(n, kept.items, kept.itemCount) * Q(2) == FacetArea(n, f, 0));
    KVS::DynArrayClear(tri);
}

TEST(NetworkIntersection, CountsOutOfOrderAndDegenerateFacetsAreInternalErrors)
{
    Network net;
    BentCrossedNetwork(net, false);
    net.Build();
    const SourceFault* s = net.sources.data();
    const TrimmedFault* t = net.trimmed.data();
    struct Case {
        int32_t index, sources, trimmed;
    } cases[] = {
        {1, 1, 2},   // more trimmed faults than source faults
        {2, 2, 1},   // the index beyond the trimmed faults
        {2, 2, 2},   // the index beyond the source faults
        {-1, 2, 0},  // a negative index
        {0, 2, -1},  // a negative count
    };
    for (const Case& c : cases) {
        Loops loops;
        EXPECT_THROW(CutFaultFacets(loops, c.index, s, c.sources, t, c.trimmed), KVS::EInternal) << c.index;
        TrimmedFault r;
        EXPECT_THROW(IntersectFaultWithNetwork(r, c.index, s, c.sources, t, c.trimmed), KVS::EInternal);
        EXPECT_EQ(r.itemCount, 0);
    }
    KVS::Array<TrimmedFault> all{};
    // The final pass needs a trimmed version of every fault.
    EXPECT_THROW(IntersectFaultNetwork(all, s, 2, t, 1), KVS::EInternal);
    EXPECT_THROW(IntersectFaultNetwork(all, s, 2, t, 3), KVS::EInternal);
    EXPECT_EQ(all.count, 0);
    // A trimmed version that no loop edge follows leaves no seed.
    TrimmedFault swapped[2] = {t[1], t[0]};
    EXPECT_THROW(IntersectFaultNetwork(all, s, 2, swapped, 2), KVS::EInternal);
    // A fault without triangles.
    SourceFault none[2] = {SourceFault{}, s[1]};
    TrimmedFault noneTrimmed[2] = {TrimmedFault{}, t[1]};
    EXPECT_THROW(IntersectFaultNetwork(all, none, 2, noneTrimmed, 2), KVS::EInternal);
    EXPECT_EQ(all.count, 0);

    // A facet whose first triangle has no area traces no loop.
    Network flat;
    flat.sources.push_back(Strip({{0, 0, 0, 10000}, {0, 0, 0, 10000}, {5000, 0, 0, 10000}}));
    TrimmedFault r;
    EXPECT_THROW(IntersectFaultWithNetwork(r, 0, flat.sources.data(), 1, nullptr, 0), KVS::EInternal);
    KVS::Array<ExactTriangle> tri{};
    KVS::DynArray<FacetLoop> noLoops{};
    const SourceFault& d = flat.sources[0];
    EXPECT_THROW(RetriangulateFacet(tri, KVS::ArraySlice<const IntTriangle3>{0, d.itemCount, d.items}, noLoops,
                                    KVS::IntPair{0, 0}),
                 KVS::EInternal);
    EXPECT_THROW(RetriangulateFacet(tri, KVS::ArraySlice<const IntTriangle3>{0, d.itemCount, d.items}, noLoops,
                                    KVS::IntPair{0, 1}),
                 KVS::ERange);
}

TEST(NetworkIntersection, LoopSimplificationMergesOnlyFreeCollinearRunsOfOneFlag)
{
    const auto P = [](int32_t x, int32_t y) { return ToExactPoint3(IntPoint3{x, y, 0}); };
    struct Edge {
        int32_t x0, y0, x1, y1;
        uint8_t flag;
    };
    const auto loopOf = [&](std::initializer_list<Edge> edges) {
        FacetLoop l{};
        for (const Edge& e : edges)
            AsEdgeArray(l).AppendPoints(P(e.x0, e.y0), P(e.x1, e.y1), e.flag);
        return l;
    };
    struct Case {
        std::vector<std::vector<Edge>> loops;
        std::vector<int32_t> counts;  // edges left in each loop
    };
    const std::vector<Case> cases = {
        // A square with its sides split: all merged, the wrap-around one too.
        {{{{0, 0, 2, 0, 0}, {2, 0, 4, 0, 0}, {4, 0, 4, 4, 0}, {4, 4, 0, 4, 0}, {0, 4, 0, 2, 0}, {0, 2, 0, 0, 0}}},
         {4}},
        // Different flags on the split bottom side: kept apart.
        {{{{0, 0, 2, 0, 1}, {2, 0, 4, 0, 0}, {4, 0, 4, 4, 0}, {4, 4, 0, 4, 0}, {0, 4, 0, 0, 0}}}, {5}},
        // A second loop leaves the junction (2, 0) upwards: not free.
        {{{{0, 0, 2, 0, 0}, {2, 0, 4, 0, 0}, {4, 0, 4, 4, 0}, {4, 4, 0, 4, 0}, {0, 4, 0, 0, 0}},
          {{2, 0, 2, 2, 1}, {2, 2, 3, 2, 1}, {3, 2, 2, 0, 1}}},
         {5, 3}},
        // ... but one leaving along the line does not block the merge.
        {{{{0, 0, 2, 0, 0}, {2, 0, 4, 0, 0}, {4, 0, 4, 4, 0}, {4, 4, 0, 4, 0}, {0, 4, 0, 0, 0}},
          {{2, 0, 3, 0, 1}, {3, 0, 3, 1, 1}, {3, 1, 2, 0, 1}}},
         {4, 3}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        Loops f;
        for (const auto& edges : cases[c].loops) {
            FacetLoop l{};
            for (const Edge& e : edges)
                AsEdgeArray(l).AppendPoints(P(e.x0, e.y0), P(e.x1, e.y1), e.flag);
            KVS::AppendMove(f.loops, l);
        }
        SimplifyFacetLoops(&f, 1, 0);
        for (size_t l = 0; l < cases[c].counts.size(); ++l) {
            EXPECT_EQ(f.loops.items[l].count, cases[c].counts[l]) << "case " << c << " loop " << l;
            ExpectClosed(f.loops.items[l]);
        }
    }
    // The junction test reads the loops of every fault it is given.
    Loops two[2];
    {
        FacetLoop a = loopOf({{0, 0, 2, 0, 0}, {2, 0, 4, 0, 0}, {4, 0, 2, 3, 0}, {2, 3, 0, 0, 0}});
        FacetLoop b = loopOf({{2, 0, 2, 5, 1}});
        KVS::AppendMove(two[0].loops, a);
        KVS::AppendMove(two[1].loops, b);
    }
    SimplifyFacetLoops(two, 2, 0);
    EXPECT_EQ(two[0].loops.items[0].count, 4);
    SimplifyFacetLoops(two, 1, 0);
    EXPECT_EQ(two[0].loops.items[0].count, 3);
    EXPECT_THROW(SimplifyFacetLoops(two, 2, 2), KVS::ERange);
}

namespace {

// A strip of n triangles in a row, each sharing an edge with the next, in
// list order from the far end so that every neighbour is found late.
FlaggedFault DeepStrip(int32_t n, int32_t flaggedAt)
{
    FlaggedFault f;
    f.Assign(n, 1, [&](ExactTriangle* items, KVS::IntPair* g) {
        for (int32_t i = 0; i < n; ++i) {
            const int32_t k = n - 1 - i;
            const int32_t x = k / 2;
            const auto P = [](int32_t px, int32_t py) { return ToExactPoint3(IntPoint3{px, py, 0}); };
            // Even k: (x,0) (x+1,0) (x,1); odd k: (x+1,0) (x+1,1) (x,1).
            items[i] = k % 2 == 0 ? ExactTriangle(P(x, 0), P(x + 1, 0), P(x, 1), 0, 0, 0)
                                  : ExactTriangle(P(x + 1, 0), P(x + 1, 1), P(x, 1), 0, 0, 0);
            if (k == flaggedAt)
                items[i].edgeFlag[2] = 1;  // its edge towards the triangle before it
        }
        g[0] = KVS::IntPair{0, n};
    });
    return f;
}

} // namespace

TEST(NetworkIntersection, LabellingADeepStripNeedsNoDeepRecursion)
{
    // 1500 triangles in a chain: a recursive spread would nest 1500 calls,
    // far beyond a 32 KiB thread stack.
    struct Run {
        int32_t n = 1500;
        int32_t labelled = -1;
        double measure = -1;
    } run;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 32 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      Run& r = *static_cast<Run*>(arg);
                      FlaggedFault f = DeepStrip(r.n, -1);
                      KVS::Array<int32_t> labels{};
                      KVS::AssignRepeated(labels, r.n, INT32_MAX);
                      r.measure = LabelComponentArea(labels, f, r.n - 1, 7);
                      r.labelled = 0;
                      for (int32_t l : labels)
                          r.labelled += l == 7;
                      KVS::DynArrayClear(labels);
                      f.Clear();
                      return nullptr;
                  },
                  &run),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.labelled, run.n);
    EXPECT_EQ(run.measure, double(run.n));

    // A flagged edge stops the spread: the triangles before it stay apart.
    FlaggedFault f = DeepStrip(10, 6);
    KVS::Array<int32_t> labels{};
    KVS::AssignRepeated(labels, 10, INT32_MAX);
    LabelComponent(labels, f, 0, 3);  // list position 0 is strip triangle 9
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(labels.items[i], i <= 3 ? 3 : INT32_MAX) << i;
    // Labelled triangles are not entered again, and the seed is relabelled.
    EXPECT_EQ(LabelComponentArea(labels, f, 9, 4), 6.0);
    EXPECT_EQ(labels.items[9], 4);
    EXPECT_EQ(labels.items[0], 3);
    EXPECT_THROW(LabelComponent(labels, f, 10, 0), KVS::ERange);
    KVS::DynArrayClear(labels);
    f.Clear();
}
