// The projective grid's settings arithmetic and the geometry its view
// draws: the counts that follow the extent, the frame of the quadrilateral
// and its inverse, the grid lines through the frame, the view direction.
#include <gtest/gtest.h>

#include <cmath>

#include "workspaces_extra/projgrid/ProjGridModel.h"

using namespace ProjGrid;

namespace {

TEST(ProjGridDomain, CountsFollowTheExtentRoundedUp)
{
    ProjGridDomain d;
    EXPECT_FLOAT_EQ(d.ColumnStep(), 1.0f); // 100 / (2 * 50)
    d.upperRight = Corner{100.0f, 35.0f};
    ASSERT_TRUE(d.SetColumns(10));
    EXPECT_EQ(d.columns, 10);
    EXPECT_EQ(d.rows, 4); // 3.5 rounded up
    EXPECT_FLOAT_EQ(d.ColumnStep(), 5.0f);
    EXPECT_FLOAT_EQ(d.RowStep(), 35.0f / 8.0f);
    ASSERT_TRUE(d.SetRows(7));
    EXPECT_EQ(d.rows, 7);
    EXPECT_EQ(d.columns, 20); // exactly 20, not rounded up
    EXPECT_FALSE(d.SetColumns(0));
    EXPECT_FALSE(d.SetRows(-3));
    // An empty extent leaves the counts as they were.
    d.upperRight.x = d.lowerLeft.x;
    EXPECT_FALSE(d.SetRows(5));
    EXPECT_EQ(d.rows, 7);
    EXPECT_EQ(d.columns, 20);
}

TEST(ProjGridDomain, SnappingPutsTheOtherCornersOnTheRectangle)
{
    ProjGridDomain d;
    d.lowerLeft = Corner{-5.0f, 2.0f};
    d.upperRight = Corner{40.0f, 70.0f};
    d.upperLeft = Corner{3.0f, 90.0f};
    d.lowerRight = Corner{55.0f, -8.0f};
    d.SnapToRectangle();
    EXPECT_EQ(d.upperLeft.x, -5.0f);
    EXPECT_EQ(d.upperLeft.y, 70.0f);
    EXPECT_EQ(d.lowerRight.x, 40.0f);
    EXPECT_EQ(d.lowerRight.y, 2.0f);
}

ProjGridDomain Quadrilateral()
{
    ProjGridDomain d;
    d.columns = 8;
    d.rows = 5;
    d.lowerLeft = Corner{10.0f, 20.0f};
    d.upperLeft = Corner{0.0f, 90.0f};
    d.upperRight = Corner{120.0f, 110.0f};
    d.lowerRight = Corner{95.0f, 5.0f};
    return d;
}

TEST(ProjGridFrame, CornersMapToCornersAndTheInverseComesBack)
{
    const ProjGridDomain d = Quadrilateral();
    const QuadFrame frame = d.Frame();
    struct Case {
        double i, j;
        Corner corner;
    };
    for (const Case& c : {Case{0, 0, d.lowerLeft}, Case{0, 5, d.upperLeft}, Case{8, 5, d.upperRight},
                          Case{8, 0, d.lowerRight}}) {
        const FramePoint p = frame.Map(c.i, c.j);
        EXPECT_NEAR(p.x, c.corner.x, 1e-12) << c.i << ' ' << c.j;
        EXPECT_NEAR(p.y, c.corner.y, 1e-12) << c.i << ' ' << c.j;
    }
    // The middle is the mean of the corners (bilinear, not projective).
    const FramePoint mid = frame.Map(4, 2.5);
    EXPECT_NEAR(mid.x, (10.0 + 0.0 + 120.0 + 95.0) / 4, 1e-12);
    EXPECT_NEAR(mid.y, (20.0 + 90.0 + 110.0 + 5.0) / 4, 1e-12);
    for (double i : {0.0, 1.5, 4.0, 7.25, 8.0})
        for (double j : {0.0, 0.5, 2.0, 4.75, 5.0}) {
            const FramePoint back = frame.InverseMap(frame.Map(i, j));
            EXPECT_NEAR(back.x, i, 1e-9) << i << ' ' << j;
            EXPECT_NEAR(back.y, j, 1e-9) << i << ' ' << j;
        }
}

TEST(ProjGridLines, RowLinesThenColumnLinesThroughTheFrame)
{
    const ProjGridDomain square;
    const std::vector<GridSegment> lines = GridLines(square);
    ASSERT_EQ(lines.size(), 51u + 51u);
    EXPECT_NEAR(lines[0].from.x, 0.0, 1e-9);
    EXPECT_NEAR(lines[0].to.x, 100.0, 1e-9);
    EXPECT_NEAR(lines[50].from.y, 100.0, 1e-9);
    EXPECT_NEAR(lines[51 + 10].from.x, 20.0, 1e-9);
    EXPECT_NEAR(lines[51 + 10].to.y, 100.0, 1e-9);

    const ProjGridDomain d = Quadrilateral();
    const std::vector<GridSegment> quad = GridLines(d);
    ASSERT_EQ(quad.size(), 6u + 9u);
    // The first row line runs along the lower edge, the last column line
    // along the right edge.
    EXPECT_NEAR(quad[0].from.x, 10.0, 1e-9);
    EXPECT_NEAR(quad[0].to.x, 95.0, 1e-9);
    EXPECT_NEAR(quad[0].to.y, 5.0, 1e-9);
    EXPECT_NEAR(quad.back().from.x, 95.0, 1e-9);
    EXPECT_NEAR(quad.back().to.x, 120.0, 1e-9);
    EXPECT_NEAR(quad.back().to.y, 110.0, 1e-9);
    // Row line 2 starts two fifths up the left edge.
    EXPECT_NEAR(quad[2].from.x, 10.0 - 0.4 * 10.0, 1e-9);
    EXPECT_NEAR(quad[2].from.y, 20.0 + 0.4 * 70.0, 1e-9);

    const GridBox box = BoxOf(d);
    EXPECT_EQ(box.minX, 0.0f);
    EXPECT_EQ(box.maxX, 120.0f);
    EXPECT_EQ(box.minY, 5.0f);
    EXPECT_EQ(box.maxY, 110.0f);
    EXPECT_EQ(box.minZ, 0.0f);
    EXPECT_EQ(box.maxZ, 100.0f);
}

TEST(ProjGridView, LooksDownWithoutTiltAndAlongYWhenTilted)
{
    float v[3];
    ViewDirection(0.0f, 30.0f, 0.01f, 0.02f, v);
    EXPECT_NEAR(v[0], 0.0f, 1e-6f);
    EXPECT_NEAR(v[1], 0.0f, 1e-6f);
    EXPECT_NEAR(v[2], 1.0f, 1e-6f);
    ViewDirection(-90.0f, 0.0f, 0.01f, 0.02f, v);
    EXPECT_NEAR(v[0], 0.0f, 1e-6f);
    EXPECT_NEAR(v[1], 1.0f, 1e-6f);
    EXPECT_NEAR(v[2], 0.0f, 1e-6f);
    // Half tilted: the z scale twice the xy one tips the direction towards z.
    ViewDirection(-45.0f, 90.0f, 0.01f, 0.02f, v);
    EXPECT_NEAR(v[0], 1.0f / std::sqrt(5.0f), 1e-6f);
    EXPECT_NEAR(v[1], 0.0f, 1e-6f);
    EXPECT_NEAR(v[2], 2.0f / std::sqrt(5.0f), 1e-6f);
}

} // namespace
