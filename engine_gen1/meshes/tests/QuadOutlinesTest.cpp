#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "engine_gen1/meshes/QuadOutlines.h"

using namespace KVG;

namespace
{

constexpr QuadLink kBorder{INT_MAX, INT_MAX};

// A w × h block of unit quads on a (w + 1) × (h + 1) lattice of corner
// numbers (row-major), without the quads in `holes`; sides towards a missing
// quad or the block's edge face the border, except the block's left edge,
// which faces `leftLink` (its second value plus the quad count when it is not
// INT_MAX).
std::vector<MeshQuad> Block(int32_t w, int32_t h, std::set<int32_t> holes = {}, QuadLink left = kBorder)
{
    std::vector<int32_t> number(size_t(w * h), INT_MAX);
    int32_t Q = 0;
    for (int32_t i = 0; i < w * h; ++i)
        if (!holes.count(i))
            number[size_t(i)] = Q++;
    if (left.second != INT_MAX)
        left.second += Q;
    std::vector<MeshQuad> quads(static_cast<size_t>(Q));
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            const int32_t n = number[size_t(r * w + c)];
            if (n == INT_MAX)
                continue;
            MeshQuad& q = quads[size_t(n)];
            const int32_t ll = r * (w + 1) + c;
            q.corners[0] = ll;
            q.corners[1] = ll + 1;
            q.corners[2] = ll + w + 2;
            q.corners[3] = ll + w + 1;
            auto link = [&](int32_t rr, int32_t cc, QuadLink outside) {
                if (rr < 0 || rr >= h || cc < 0 || cc >= w)
                    return outside;
                const int32_t m = number[size_t(rr * w + cc)];
                return m == INT_MAX ? kBorder : QuadLink{m, m};
            };
            q.links[0] = link(r - 1, c, kBorder);
            q.links[1] = link(r, c + 1, kBorder);
            q.links[2] = link(r + 1, c, kBorder);
            q.links[3] = link(r, c - 1, left);
        }
    return quads;
}

struct Outline {
    QuadOutline o;
    explicit Outline(const std::vector<MeshQuad>& q) { TraceCellRegionOutline(o, q.data(), int32_t(q.size())); }
    ~Outline() { o.Clear(); }
};

// Every loop (runs grouped by consecutive ranges) is closed and each run's
// edges are contiguous; returns the loops as edge ranges.
std::vector<std::pair<int32_t, int32_t>> Loops(const QuadOutline& o)
{
    std::vector<std::pair<int32_t, int32_t>> loops;
    int32_t begin = 0;
    for (int32_t r = 0; r < o.groupCount; ++r) {
        EXPECT_LT(o.groups[r].firstEdge, o.groups[r].endEdge);
        const int32_t end = o.groups[r].endEdge;
        if (o.items[end - 1].second == o.items[begin].first) {
            loops.push_back({begin, end});
            begin = end;
        }
        if (r + 1 < o.groupCount) {
            EXPECT_EQ(o.groups[r + 1].firstEdge, end);
        }
    }
    EXPECT_EQ(begin, o.itemCount);
    for (auto [b, e] : loops)
        for (int32_t i = b; i + 1 < e; ++i)
            EXPECT_EQ(o.items[i].second, o.items[i + 1].first) << "edge " << i;
    return loops;
}

} // namespace

TEST(QuadOutlines, OneQuadOneLoopOneRun)
{
    std::vector<MeshQuad> q(1);
    q[0] = MeshQuad{{10, 11, 12, 13}, {kBorder, kBorder, kBorder, kBorder}};
    Outline out(q);
    ASSERT_EQ(out.o.itemCount, 4);
    const KVS::IntPair want[4] = {{10, 11}, {11, 12}, {12, 13}, {13, 10}};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out.o.items[i].first, want[i].first);
        EXPECT_EQ(out.o.items[i].second, want[i].second);
    }
    ASSERT_EQ(out.o.groupCount, 1);
    const OutlineRun r = out.o.groups[0];
    EXPECT_EQ(r.linkA, INT_MAX);
    EXPECT_EQ(r.linkB, INT_MAX);
    EXPECT_EQ(r.firstEdge, 0);
    EXPECT_EQ(r.endEdge, 4);
}

// Blocks, a fault along one side and a hole: the loop and run counts, and
// each loop's orientation (the quads' own, counter-clockwise: its signed area
// on the corner lattice is positive for the outer loop and negative for a
// hole's).
TEST(QuadOutlines, BlocksFaultsAndHoles)
{
    struct Case {
        const char* name;
        int32_t w, h;
        std::set<int32_t> holes;
        QuadLink left;
        int32_t edges, loops, runs;
    };
    const Case cases[] = {
        {"2x2", 2, 2, {}, kBorder, 8, 1, 1},
        {"3x2 on fault 5", 3, 2, {}, {INT_MAX, 5}, 10, 1, 2},
        {"3x3 with a hole", 3, 3, {4}, kBorder, 16, 2, 2},
        {"4x1", 4, 1, {}, kBorder, 10, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MeshQuad> quads = Block(c.w, c.h, c.holes, c.left);
        Outline out(quads);
        EXPECT_EQ(out.o.itemCount, c.edges);
        EXPECT_EQ(out.o.groupCount, c.runs);
        const auto loops = Loops(out.o);
        ASSERT_EQ(int32_t(loops.size()), c.loops);
        for (size_t k = 0; k < loops.size(); ++k) {
            int64_t area = 0;
            for (int32_t i = loops[k].first; i < loops[k].second; ++i) {
                const int32_t a = out.o.items[i].first, b = out.o.items[i].second;
                const int64_t ax = a % (c.w + 1), ay = a / (c.w + 1), bx = b % (c.w + 1), by = b / (c.w + 1);
                area += ax * by - bx * ay;
            }
            EXPECT_EQ(area > 0, k == 0) << "loop " << k;
        }
        if (c.left.second != INT_MAX) {
            // One run faces the border, one fault 5 along the left column's
            // corners only.
            int32_t faultRuns = 0;
            for (int32_t r = 0; r < out.o.groupCount; ++r) {
                const OutlineRun run = out.o.groups[r];
                if (run.linkB == INT_MAX)
                    continue;
                ++faultRuns;
                EXPECT_EQ(run.linkA, INT_MAX);
                EXPECT_EQ(run.linkB, 5);
                EXPECT_EQ(run.endEdge - run.firstEdge, c.h);
                for (int32_t e = run.firstEdge; e < run.endEdge; ++e)
                    EXPECT_EQ(out.o.items[e].first % (c.w + 1), 0);
            }
            EXPECT_EQ(faultRuns, 1);
        }
    }
}

TEST(QuadOutlines, EmptyNegativeAndInconsistent)
{
    {
        Outline out({});
        EXPECT_EQ(out.o.itemCount, 0);
        EXPECT_EQ(out.o.groupCount, 0);
        EXPECT_EQ(out.o.items, nullptr);
    }
    QuadOutline o;
    EXPECT_THROW(TraceCellRegionOutline(o, nullptr, -1), KVS::ERange);
    // A quad whose inner side points at a quad that does not point back: the
    // walk round the corner finds no outline side.
    std::vector<MeshQuad> q = Block(2, 1);
    q[1].links[3] = kBorder;
    q[0].links[1] = QuadLink{0, 0};
    const int64_t live = KVS::TestHooks::LiveBlocks();
    EXPECT_THROW(TraceCellRegionOutline(o, q.data(), 2), KVS::EInternal);
    EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live);
    EXPECT_EQ(o.itemCount, 0);
}
