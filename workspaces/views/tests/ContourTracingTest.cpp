#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine_gen1/contours/PointDeque.h"
#include "workspaces/views/ContourTracing.h"

namespace {

// A grid of rows x cols vertices at uneven positions (x = 3j + 0.25i,
// y = 2i), with the given values in row order.
struct TestGrid {
    TestGrid(int32_t rows, int32_t cols, std::vector<float> z) : vertices(size_t(rows) * cols), rowPointers(rows)
    {
        for (int32_t i = 0; i < rows; ++i) {
            rowPointers[i] = vertices.data() + size_t(i) * cols;
            for (int32_t j = 0; j < cols; ++j)
                rowPointers[i][j] = SurfaceVertex{3.0f * j + 0.25f * i, 2.0f * i, z[size_t(i) * cols + j], 0, 0, 1};
        }
        grid = VertexGrid{rows ? rowPointers.data() : nullptr, rows, cols};
    }
    const SurfaceVertex& v(int32_t i, int32_t j) const { return rowPointers[i][j]; }

    std::vector<SurfaceVertex> vertices;
    std::vector<SurfaceVertex*> rowPointers;
    VertexGrid grid;
};

// The crossing on the edge between two vertices, worked out in double.
Point2F Expected(const SurfaceVertex& p, const SurfaceVertex& q, double level)
{
    const double t = (level - p.z) / (double(q.z) - p.z);
    return Point2F{float(p.x + t * (q.x - p.x)), float(p.y + t * (q.y - p.y))};
}

void ExpectNear(Point2F got, Point2F want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-5) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5) << what;
}

struct Traced {
    Traced(const TestGrid& g, float level) : lines(TraceIsolines(g.grid, level)) {}
    ~Traced() { PolylineList::Clear(lines); }
    KVS::DynArray<Polyline> lines;
};

TEST(TraceIsolines, NothingToTrace)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int32_t rows, cols;
        std::vector<float> z;
        float level;
    } cases[] = {
        {"below every value", 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.5f},
        {"above every value", 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9.5f},
        {"flat at the level", 2, 3, {4, 4, 4, 4, 4, 4}, 4.0f},
        {"one row", 1, 4, {0, 5, 0, 5}, 2.0f},
        {"one column", 4, 1, {0, 5, 0, 5}, 2.0f},
        {"no vertices", 0, 0, {}, 2.0f},
        {"every cell has a missing value", 2, 2, {0, 5, nan, 5}, 2.0f},
    };
    for (const Case& c : cases) {
        TestGrid g(c.rows, c.cols, c.z);
        Traced t(g, c.level);
        EXPECT_EQ(t.lines.count, 0) << c.name;
    }
}

TEST(TraceIsolines, SingleHighVertexGivesOneClosedRing)
{
    TestGrid g(3, 3, {0.0f, 0.5f, 0.25f, 1.0f, 6.0f, 0.75f, 0.1f, 2.0f, 0.3f});
    const float level = 3.0f;
    Traced t(g, level);
    ASSERT_EQ(t.lines.count, 1);
    const Polyline& ring = t.lines[0];
    ASSERT_EQ(ring.count, 5);
    ExpectNear(ring[0], Expected(g.v(0, 1), g.v(1, 1), level), "top");
    ExpectNear(ring[1], Expected(g.v(1, 1), g.v(1, 2), level), "right");
    ExpectNear(ring[2], Expected(g.v(1, 1), g.v(2, 1), level), "bottom");
    ExpectNear(ring[3], Expected(g.v(1, 0), g.v(1, 1), level), "left");
    EXPECT_EQ(ring[4].x, ring[0].x);
    EXPECT_EQ(ring[4].y, ring[0].y);
}

TEST(TraceIsolines, LevelThroughAVertexCountsItHigh)
{
    TestGrid g(3, 3, {0.0f, 0.5f, 0.25f, 1.0f, 3.0f, 0.75f, 0.1f, 2.0f, 0.3f});
    Traced t(g, 3.0f);
    ASSERT_EQ(t.lines.count, 1);
    ASSERT_EQ(t.lines[0].count, 5);
    for (const Point2F& p : t.lines[0]) {
        EXPECT_EQ(p.x, g.v(1, 1).x);
        EXPECT_EQ(p.y, g.v(1, 1).y);
    }
    // Just above the vertex nothing is high.
    Traced above(g, std::nextafter(3.0f, 4.0f));
    EXPECT_EQ(above.lines.count, 0);
}

TEST(TraceIsolines, StraightContourRunsFromBorderToBorder)
{
    // Values rise with the row: the level 0.5 crosses every upright edge
    // between rows 0 and 1.
    TestGrid g(3, 4, {0.0f, 0.1f, 0.2f, 0.3f, 1.0f, 1.2f, 1.4f, 1.6f, 2.0f, 2.0f, 2.0f, 2.0f});
    Traced t(g, 0.5f);
    ASSERT_EQ(t.lines.count, 1);
    const Polyline& line = t.lines[0];
    ASSERT_EQ(line.count, 4);
    // The backward pass from cell (0, 0) found the left end.
    for (int32_t j = 0; j < 4; ++j)
        ExpectNear(line[j], Expected(g.v(0, j), g.v(1, j), 0.5), "column");
}

TEST(TraceIsolines, OpenContourWithCloseEndsStaysOpen)
{
    TestGrid g(3, 3, {0.0f, 5.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.2f, 1.4f});
    Traced t(g, 2.5f);
    ASSERT_EQ(t.lines.count, 1);
    const Polyline& line = t.lines[0];
    ASSERT_EQ(line.count, 3);
    ExpectNear(line[0], Expected(g.v(0, 1), g.v(0, 2), 2.5), "backward end");
    ExpectNear(line[1], Expected(g.v(0, 1), g.v(1, 1), 2.5), "middle");
    ExpectNear(line[2], Expected(g.v(0, 0), g.v(0, 1), 2.5), "forward end");
}

TEST(TraceIsolines, SaddleCellGivesTwoPiecesThroughItsCentre)
{
    // v(0,0) and v(1,1) high; a non-square cell so S is not the midpoint of
    // both diagonals by accident.
    TestGrid g(2, 2, {4.0f, 1.0f, 0.0f, 2.0f});
    const float level = 1.5f;
    Traced t(g, level);
    ASSERT_EQ(t.lines.count, 2);
    // S: the lines v(0,0)-v(1,1) and v(1,0)-v(0,1) cross, by hand in double.
    const SurfaceVertex &A = g.v(0, 0), &B = g.v(0, 1), &D = g.v(1, 0), &E = g.v(1, 1);
    const double d1x = E.x - A.x, d1y = E.y - A.y, d2x = B.x - D.x, d2y = B.y - D.y;
    const double s = ((D.x - A.x) * d2y - (D.y - A.y) * d2x) / (d1x * d2y - d1y * d2x);
    const Point2F S{float(A.x + s * d1x), float(A.y + s * d1y)};
    const Polyline &first = t.lines[0], &second = t.lines[1];
    ASSERT_EQ(first.count, 3);
    ASSERT_EQ(second.count, 3);
    ExpectNear(first[0], Expected(A, D, level), "first: left");
    ExpectNear(first[1], S, "first: S");
    ExpectNear(first[2], Expected(A, B, level), "first: top");
    ExpectNear(second[0], Expected(D, E, level), "second: bottom");
    ExpectNear(second[1], S, "second: S");
    ExpectNear(second[2], Expected(B, E, level), "second: right");
}

TEST(TraceIsolines, ClosedContourThroughASaddleTwice)
{
    // v(1,2) and v(2,1) high: cell (1,1) is a saddle whose halves cut off
    // its low corners, so the two high vertices share one outline.
    std::vector<float> z(16, 0.0f);
    z[1 * 4 + 2] = 3.0f;
    z[2 * 4 + 1] = 5.0f;
    z[1 * 4 + 1] = 0.5f;
    TestGrid g(4, 4, z);
    Traced t(g, 1.0f);
    ASSERT_EQ(t.lines.count, 1);
    const Polyline& ring = t.lines[0];
    ASSERT_EQ(ring.count, 8 + 2 + 1);
    EXPECT_EQ(ring[0].x, ring[10].x);
    EXPECT_EQ(ring[0].y, ring[10].y);
    Point2F S{};
    IntersectLines2D(S, {g.v(1, 1).x, g.v(1, 1).y, g.v(2, 2).x, g.v(2, 2).y},
                     {g.v(2, 1).x, g.v(2, 1).y, g.v(1, 2).x, g.v(1, 2).y});
    int saddleVisits = 0;
    for (int32_t k = 0; k < 10; ++k)
        saddleVisits += ring[k].x == S.x && ring[k].y == S.y;
    EXPECT_EQ(saddleVisits, 2);
}

TEST(TraceIsolines, MissingValuesEndLinesAtTheirCells)
{
    // A vertical line between columns 0 and 1 over five rows; v(2, 1) is
    // missing, so the four cells around it carry no contour.
    for (float missing : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<float> z;
        for (int i = 0; i < 5; ++i)
            z.insert(z.end(), {0.0f, 1.0f + 0.1f * i, 2.0f});
        z[2 * 3 + 1] = missing;
        TestGrid g(5, 3, z);
        Traced t(g, 0.5f);
        ASSERT_EQ(t.lines.count, 2);
        ASSERT_EQ(t.lines[0].count, 2);
        ASSERT_EQ(t.lines[1].count, 2);
        // Each piece leaves its start cell upward first, so it runs bottom to top.
        ExpectNear(t.lines[0][0], Expected(g.v(1, 0), g.v(1, 1), 0.5), "upper piece");
        ExpectNear(t.lines[0][1], Expected(g.v(0, 0), g.v(0, 1), 0.5), "upper piece");
        ExpectNear(t.lines[1][0], Expected(g.v(4, 0), g.v(4, 1), 0.5), "lower piece");
        ExpectNear(t.lines[1][1], Expected(g.v(3, 0), g.v(3, 1), 0.5), "lower piece");
        for (int32_t k = 0; k < 2; ++k)
            for (const Point2F& p : t.lines[k])
                EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
}

TEST(TraceIsolines, FailedAllocationLeavesNothingBehind)
{
    TestGrid g(4, 4, {0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6});
    const int64_t live = KVS::TestHooks::LiveBlocks();
    bool failed = false;
    for (int after = 0; after < 12; ++after) {
        KVS::TestHooks::FailAllocationAfter(after);
        try {
            Traced t(g, 2.5f);
            EXPECT_EQ(t.lines.count, 1);
        } catch (const KVS::EOutOfMemory&) {
            failed = true;
        }
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), live) << after;
    }
    EXPECT_TRUE(failed);
}

} // namespace
