#include <gtest/gtest.h>

#include <pthread.h>

#include <climits>
#include <vector>

#include "engine_gen1/faults/tests/FaultOracle.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "engine_gen1/meshes/ClippedLoops.h"
#include "engine_gen1/meshes/TriangleClipping.h"
#include "geometry/ExactOps.h"

using namespace KVG;
using faultoracle::Q;

namespace {

// (x, y, z) / w.
ExactPoint3 Pt(int64_t x, int64_t y, int64_t z, int64_t w = 1)
{
    return ExactPoint3{Fine224::FromInt64(x), Fine224::FromInt64(y), Fine224::FromInt64(z), Fine192::FromInt64(w)};
}

// A point of the plane z = (x + y) / 2 that the clipped triangle lies in, as
// (x / w, y / w); w must keep z whole over w (x + y even, or w doubled).
ExactPoint3 OnPlane(int64_t x, int64_t y, int64_t w = 1)
{
    if ((x + y) % 2 != 0)
        return Pt(2 * x, 2 * y, x + y, 2 * w);
    return Pt(x, y, (x + y) / 2, w);
}

struct Loop {
    std::vector<ExactPoint3> points;
};

ExactEdgeArray Edges(const std::vector<Loop>& loops)
{
    ExactEdgeArray e;
    for (const Loop& l : loops)
        for (size_t i = 0; i < l.points.size(); ++i)
            e.AppendPoints(l.points[i], l.points[(i + 1) % l.points.size()]);
    return e;
}

// Twice the signed area of the projection on z = 0.
Q TwiceArea(const ExactPoint3& a, const ExactPoint3& b, const ExactPoint3& c)
{
    const auto A = faultoracle::Cartesian(a), B = faultoracle::Cartesian(b), C = faultoracle::Cartesian(c);
    return (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x);
}

Q TwiceLoopArea(const ExactEdgeArray& e)
{
    Q sum(0);
    for (const ExactEdge& x : e) {
        const auto A = faultoracle::Cartesian(x.start), B = faultoracle::Cartesian(x.end);
        sum = sum + (A.x * B.y - B.x * A.y);
    }
    return sum;
}

// Every edge ends where the next one of its loop starts, and each loop, a
// consecutive run, ends where it began.
int32_t CheckClosedRuns(const ExactEdgeArray& e)
{
    int32_t loops = 0;
    int32_t s = 0;
    for (int32_t i = 0; i < e.count; ++i) {
        if (SameExactPoint(e.items[i].end, e.items[s].start)) {
            ++loops;
            s = i + 1;
        } else {
            EXPECT_LT(i + 1, e.count);
            if (i + 1 < e.count) {
                EXPECT_TRUE(SameExactPoint(e.items[i].end, e.items[i + 1].start)) << "edge " << i;
            }
        }
    }
    EXPECT_EQ(s, e.count) << "a loop left open";
    return loops;
}

const IntTriangle3 kT{{0, 0, 0}, {120, 0, 60}, {120, 120, 120}};

} // namespace

TEST(NormalizeLoops, ChainsMergesSplitsAndCancels)
{
    // A square in scrambled order comes back chained.
    {
        ExactEdgeArray e;
        e.AppendPoints(Pt(4, 4, 0), Pt(0, 4, 0));
        e.AppendPoints(Pt(0, 0, 0), Pt(4, 0, 0));
        e.AppendPoints(Pt(0, 4, 0), Pt(0, 0, 0));
        e.AppendPoints(Pt(4, 0, 0), Pt(4, 4, 0));
        NormalizeLoops(e);
        EXPECT_EQ(e.count, 4);
        EXPECT_EQ(CheckClosedRuns(e), 1);
        EXPECT_TRUE(TwiceLoopArea(e) == Q(32));
        e.Clear();
    }
    // A side split in two collinear edges, one of them over another weight,
    // and a pair of reverse edges hanging off a corner.
    {
        ExactEdgeArray e;
        e.AppendPoints(Pt(0, 0, 0), Pt(4, 0, 0, 2));
        e.AppendPoints(Pt(4, 0, 0, 2), Pt(4, 0, 0));
        e.AppendPoints(Pt(4, 0, 0), Pt(4, 4, 0));
        e.AppendPoints(Pt(4, 4, 0), Pt(7, 9, 0));
        e.AppendPoints(Pt(7, 9, 0), Pt(4, 4, 0));
        e.AppendPoints(Pt(4, 4, 0), Pt(0, 4, 0));
        e.AppendPoints(Pt(0, 4, 0), Pt(0, 0, 0));
        NormalizeLoops(e);
        EXPECT_EQ(e.count, 4);
        EXPECT_EQ(CheckClosedRuns(e), 1);
        EXPECT_TRUE(TwiceLoopArea(e) == Q(32));
        e.Clear();
    }
    // A second square against the first one's side: that side is split at
    // its corners, the shared piece cancels, one loop is left.
    {
        ExactEdgeArray e = Edges({Loop{{Pt(0, 0, 0), Pt(4, 0, 0), Pt(4, 4, 0), Pt(0, 4, 0)}},
                                  Loop{{Pt(4, 1, 0), Pt(8, 1, 0), Pt(8, 3, 0), Pt(4, 3, 0)}}});
        NormalizeLoops(e);
        EXPECT_EQ(CheckClosedRuns(e), 1);
        EXPECT_EQ(e.count, 8);
        EXPECT_TRUE(TwiceLoopArea(e) == Q(48));
        e.Clear();
    }
    // Two separate loops stay two.
    {
        ExactEdgeArray e = Edges({Loop{{Pt(0, 0, 0), Pt(4, 0, 0), Pt(4, 4, 0)}},
                                  Loop{{Pt(10, 0, 0), Pt(14, 0, 0), Pt(14, 4, 0)}}});
        std::swap(e.items[1], e.items[4]);
        NormalizeLoops(e);
        EXPECT_EQ(CheckClosedRuns(e), 2);
        EXPECT_EQ(e.count, 6);
        e.Clear();
    }
    // An open chain is refused.
    {
        ExactEdgeArray e;
        e.AppendPoints(Pt(0, 0, 0), Pt(4, 0, 0));
        e.AppendPoints(Pt(4, 0, 0), Pt(4, 4, 0));
        e.AppendPoints(Pt(4, 4, 0), Pt(1, 3, 0));
        EXPECT_THROW(NormalizeLoops(e), KVS::EInternal);
        e.Clear();
    }
}

TEST(ClippedLoops, SplitAtPointAndFindAcross)
{
    ExactEdgeArray loops = Edges({Loop{{Pt(0, 0, 0), Pt(4, 0, 0), Pt(4, 4, 0)}}});
    SplitLoopsAtPoint(loops, Pt(4, 2, 0));
    ASSERT_EQ(loops.count, 4);
    EXPECT_TRUE(SameExactPoint(loops.items[1].end, Pt(4, 2, 0)));
    EXPECT_TRUE(SameExactPoint(loops.items[2].start, Pt(4, 2, 0)));
    SplitLoopsAtPoint(loops, Pt(4, 2, 0));  // already a loop point
    SplitLoopsAtPoint(loops, Pt(9, 9, 0));  // off the loops
    EXPECT_EQ(loops.count, 4);
    EXPECT_EQ(CheckClosedRuns(loops), 1);
    loops.Clear();

    const ClippedCellTriangle tris[] = {{{{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}, {}}, {{{5, 5, 0}, {0, 5, 0}, {0, 0, 0}}, {}}};
    const KVS::ArraySlice<const ClippedCellTriangle> all{0, 2, tris};
    // The diagonal: 0 runs it (5, 5) → (0, 0), 1 the other way.
    EXPECT_EQ(FindTriangleByReversedSide(all, {5, 5, 0}, {0, 0, 0}), 1);
    EXPECT_EQ(FindTriangleByReversedSide(all, {0, 0, 0}, {5, 5, 0}), 0);
    EXPECT_EQ(FindTriangleByReversedSide(all, {5, 0, 0}, {0, 0, 0}), 0);
    EXPECT_EQ(FindTriangleByReversedSide(all, {0, 0, 0}, {5, 0, 0}), INT_MAX);
    EXPECT_EQ(FindTriangleByReversedSide({1, 2, tris}, {0, 0, 0}, {5, 5, 0}), INT_MAX);
    EXPECT_EQ(FindTriangleByReversedSide({1, 1, tris}, {0, 0, 0}, {5, 5, 0}), INT_MAX);
}

namespace {

// Cells (0, 0) and (0, 1) of one row, one part each, on an uncut field whose
// coefficient (i, j) is number 4·i + j; `fault` gives the second cell numbers
// of its own, so nothing continues into it.
struct TwoCells {
    FaultCellPieces pieces;
    KVS::Array<ClippedCellTriangle> parts[2];

    explicit TwoCells(bool fault)
    {
        pieces.cellParts = AllocTable2D<KVS::IntPair>(1, 2);
        pieces.cellParts.rows[0][0] = {0, 1};
        pieces.cellParts.rows[0][1] = {1, 2};
        pieces.partCoefficients.Assign(18, 2, [&](int32_t* items, KVS::IntPair* groups) {
            for (int32_t p = 0; p < 2; ++p) {
                groups[p] = {9 * p, 9 * p + 9};
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        items[9 * p + 3 * r + c] = 4 * r + c + p + (fault && p == 1 ? 100 : 0);
            }
        });
    }
    ~TwoCells()
    {
        ClippedCellTriangleArray::Free(parts[0]);
        ClippedCellTriangleArray::Free(parts[1]);
    }
    void Add(int32_t part, const IntTriangle3& t, const std::vector<Loop>& loops)
    {
        ClippedCellTriangle c{t, {}};
        c.loops = Edges(loops);
        KVS::DynArray<ClippedCellTriangle> grown{parts[part].items, parts[part].count, parts[part].count};
        KVS::Append(grown, c);
        parts[part] = KVS::Array<ClippedCellTriangle>{grown.items, grown.count};
    }
    SidePointContext Context(int32_t part, int32_t col1 = 2) const
    {
        return SidePointContext{const_cast<KVS::Array<ClippedCellTriangle>*>(parts), &pieces, 0, 0, 1, col1, 0, part,
                                part};
    }
};

constexpr int32_t S = 15360;
const IntPoint3 kLower{S, 0, 0}, kUpper{S, S, 0};

} // namespace

TEST(ShareSidePoints, PointsGoToTheTriangleAcrossOnly)
{
    // The first cell's triangle has its right side on x = S with a loop point at
    // its middle; the second cell's triangle has that side reversed.
    const Loop left{{Pt(0, 0, 0), Pt(S, 0, 0), Pt(S, S / 2, 0), Pt(S, S, 0)}};
    const Loop right{{Pt(S, 0, 0), Pt(2 * S, 0, 0), Pt(S, S, 0)}};
    {
        TwoCells cells(false);
        cells.Add(0, {{0, 0, 0}, kLower, kUpper}, {left});
        cells.Add(1, {kLower, {2 * S, 0, 0}, kUpper}, {right});
        ShareSidePoints(cells.Context(0), 0, kLower, kUpper);
        const ExactEdgeArray& got = cells.parts[1].items[0].loops;
        ASSERT_EQ(got.count, 4);
        EXPECT_EQ(CheckClosedRuns(got), 1);
        EXPECT_TRUE(SameExactPoint(got.items[3].start, Pt(S, S / 2, 0)));
        // Again: the point is there already.
        ShareSidePoints(cells.Context(0), 0, kLower, kUpper);
        EXPECT_EQ(cells.parts[1].items[0].loops.count, 4);
        // The lower side holds no inner loop point; the other loops are kept.
        ShareSidePoints(cells.Context(0), 0, {0, 0, 0}, kLower);
        EXPECT_EQ(cells.parts[0].items[0].loops.count, 4);
    }
    // A fault along the side, or the side on the window's border: nothing.
    for (bool fault : {true, false}) {
        TwoCells cells(fault);
        cells.Add(0, {{0, 0, 0}, kLower, kUpper}, {left});
        cells.Add(1, {kLower, {2 * S, 0, 0}, kUpper}, {right});
        ShareSidePoints(cells.Context(0, fault ? 2 : 1), 0, kLower, kUpper);
        EXPECT_EQ(cells.parts[1].items[0].loops.count, 3);
    }
}

TEST(ShareSidePoints, SharedInsideThePartAndRefusedOffTheCellBoundary)
{
    // Two triangles of one part across the cell's diagonal.
    TwoCells cells(false);
    const Loop lower{{Pt(0, 0, 0), Pt(S, 0, 0), Pt(S, S, 0), Pt(S / 2, S / 2, 0)}};
    const Loop upper{{Pt(S, S, 0), Pt(0, S, 0), Pt(0, 0, 0)}};
    cells.Add(0, {{0, 0, 0}, kLower, kUpper}, {lower});
    cells.Add(0, {kUpper, {0, S, 0}, {0, 0, 0}}, {upper});
    ShareSidePoints(cells.Context(0), 0, kUpper, {0, 0, 0});
    EXPECT_EQ(cells.parts[0].items[1].loops.count, 4);

    // A side inside the cell that no triangle of the part shares.
    TwoCells lone(false);
    lone.Add(0, {{0, 0, 0}, kLower, kUpper}, {lower});
    EXPECT_THROW(ShareSidePoints(lone.Context(0), 0, kUpper, {0, 0, 0}), KVS::EInternal);
    // A triangle that is its own neighbour across the side.
    TwoCells flat(false);
    flat.Add(0, {{0, 0, 0}, kUpper, {0, 0, 0}}, {lower});
    EXPECT_THROW(ShareSidePoints(flat.Context(0), 0, kUpper, {0, 0, 0}), KVS::EInternal);
}

namespace {

Q TwiceFacetArea(const KVS::Array<ExactFacet>& facets)
{
    Q sum(0);
    for (const ExactFacet& f : facets) {
        const Q a = TwiceArea(f.V0, f.V1, f.V2);
        EXPECT_GT(a.Sign(), 0) << "a facet without area or turned over";
        sum = sum + a;
    }
    return sum;
}

} // namespace

// The kept triangles cover exactly the region inside the loops: their areas
// add up to the loops' area, every one of them positive.
TEST(ClipTriangleByLoops, AreasOfTheKeptTrianglesAreTheLoopAreas)
{
    struct Case {
        const char* name;
        std::vector<Loop> loops;
        int32_t facets;  // 0: not checked
    };
    const ExactPoint3 A = OnPlane(0, 0), B = OnPlane(120, 0), C = OnPlane(120, 120);
    const std::vector<Case> cases = {
        {"own outline", {Loop{{A, B, C}}}, 1},
        {"outline with a point on a side", {Loop{{A, OnPlane(60, 0), B, C}}}, 2},
        {"left of x = 60", {Loop{{A, OnPlane(60, 0), OnPlane(60, 60)}}}, 1},
        {"right of x = 60", {Loop{{OnPlane(60, 0), B, C, OnPlane(60, 60)}}}, 0},
        {"left of x = 100/3", {Loop{{A, OnPlane(100, 0, 3), OnPlane(100, 100, 3)}}}, 1},
        {"a sliver across the triangle", {Loop{{OnPlane(20, 5), OnPlane(110, 10), OnPlane(110, 100), OnPlane(30, 25)}}}, 0},
        {"a ring around a hole",
         {Loop{{A, B, C}}, Loop{{OnPlane(60, 20), OnPlane(80, 50), OnPlane(100, 30)}}},
         0},
        {"two pieces",
         {Loop{{OnPlane(10, 2), OnPlane(50, 2), OnPlane(50, 40)}}, Loop{{OnPlane(70, 10), OnPlane(119, 3), OnPlane(119, 60)}}},
         0},
        {"a fan of points on one line",
         {Loop{{OnPlane(10, 0), OnPlane(30, 0), OnPlane(50, 0), OnPlane(70, 0), OnPlane(90, 0), OnPlane(90, 80),
                OnPlane(40, 30)}}},
         0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ExactEdgeArray loops = Edges(k.loops);
        const Q want = TwiceLoopArea(loops);
        ASSERT_GT(want.Sign(), 0);
        KVS::Array<ExactFacet> out;
        ClipTriangleByLoops(out, kT, {0, loops.count, loops.items});
        EXPECT_TRUE(TwiceFacetArea(out) == want);
        if (k.facets) {
            EXPECT_EQ(out.count, k.facets);
        }
        // Every loop edge is a side of exactly one kept triangle.
        for (const ExactEdge& e : loops) {
            int32_t sides = 0;
            for (const ExactFacet& f : out) {
                const ExactPoint3* v[3] = {&f.V0, &f.V1, &f.V2};
                for (int s = 0; s < 3; ++s)
                    sides += SameExactPoint(*v[s], e.start) && SameExactPoint(*v[(s + 1) % 3], e.end);
            }
            EXPECT_EQ(sides, 1);
        }
        KVS::DynArrayClear(out);
        loops.Clear();
    }
}

TEST(ClipTriangleByLoops, NoLoopsNoFacets)
{
    KVS::Array<ExactFacet> out;
    ExactEdge none[1];
    ClipTriangleByLoops(out, kT, {0, 0, none});
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(out.items, nullptr);
}

TEST(ClipTriangleByLoops, RotationAndFloodSteps)
{
    const ExactPoint3 a = Pt(0, 0, 0), b = Pt(1, 0, 0), c = Pt(0, 1, 0);
    const ExactTriangle t(a, b, c, 1, 2, 3);
    const ExactTriangle r0 = RotateTriangleToSide(t, {b, c});
    EXPECT_TRUE(SameExactPoint(r0.V0, a));
    const ExactTriangle r1 = RotateTriangleToSide(t, {c, a});
    EXPECT_TRUE(SameExactPoint(r1.V0, b));
    EXPECT_EQ(r1.edgeFlag[0], 2);
    EXPECT_EQ(r1.edgeFlag[1], 3);
    EXPECT_EQ(r1.edgeFlag[2], 1);
    const ExactTriangle r2 = RotateTriangleToSide(t, {a, b});
    EXPECT_TRUE(SameExactPoint(r2.V0, c));
    EXPECT_EQ(r2.edgeFlag[1], 1);
    EXPECT_THROW(RotateTriangleToSide(t, {b, a}), KVS::EInternal);

    EXPECT_THROW(RotateTriangleToSide(t, {a, c}), KVS::EInternal);
}

namespace {

struct FloodRun {
    const ExactTriangleArray* triangles;
    uint8_t* marks;
    int32_t count;
};

void* RunFlood(void* arg)
{
    FloodRun* run = static_cast<FloodRun*>(arg);
    run->count = FloodUnflagged(*run->triangles, run->marks, 0);
    return nullptr;
}

} // namespace

// A strip of squares, each two triangles, bounded by flags along its length:
// one flood from its first triangle marks the whole strip and nothing of a
// second strip beside it, on a thread whose stack holds far fewer frames
// than the strip has triangles.
TEST(ClipTriangleByLoops, FloodMarksAWholeRegionOnASmallStack)
{
    const int32_t squares = 600;
    ExactTriangleArray strip;
    for (int32_t y : {0, 5}) {
        for (int32_t k = 0; k < squares; ++k) {
            const ExactPoint3 p0 = Pt(k, y, 0), p1 = Pt(k + 1, y, 0), q0 = Pt(k, y + 1, 0), q1 = Pt(k + 1, y + 1, 0);
            strip.AppendBuilt(p0, p1, q0, 1, 0, 0);
            strip.AppendBuilt(p1, q1, q0, 0, 1, 0);
        }
    }
    std::vector<uint8_t> marks(strip.count, 0);
    FloodRun run{&strip, marks.data(), 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, RunFlood, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.count, 2 * squares);
    for (int32_t i = 0; i < strip.count; ++i)
        EXPECT_EQ(marks[i], i < 2 * squares ? 1 : 0) << i;
    strip.Clear();
}
