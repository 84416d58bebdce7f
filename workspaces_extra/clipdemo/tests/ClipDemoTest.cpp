// The clipping demonstration's model: the cell integrals, the curve, the
// exact clipping against one triangle, the chaining of the snapped pieces,
// and the whole build, whose fitted gradient points from the path nodes
// towards the curve.
#include <gtest/gtest.h>

#include <cmath>

#include "base/Exceptions.h"
#include "workspaces_extra/clipdemo/ClipDemoModel.h"

using namespace ClipDemo;

namespace {

TEST(ClipDemoIntegrals, MatchTheQuadraticBasis)
{
    const CellIntegrals& t = QuadraticIntegrals();
    const double m[3][3] = {{1.0 / 20, 13.0 / 120, 1.0 / 120}, {13.0 / 120, 9.0 / 20, 13.0 / 120}, {1.0 / 120, 13.0 / 120, 1.0 / 20}};
    const double k[3][3] = {{1.0 / 3, -1.0 / 6, -1.0 / 6}, {-1.0 / 6, 1.0 / 3, -1.0 / 6}, {-1.0 / 6, -1.0 / 6, 1.0 / 3}};
    const double s[3][3] = {{1, -2, 1}, {-2, 4, -2}, {1, -2, 1}};
    // C = int B_a B_b'' = (int B_a) b''; G = int B_a' B_b'' = (int B_a') b''.
    const double integral[3] = {1.0 / 6, 2.0 / 3, 1.0 / 6}, slope[3] = {-0.5, 0.0, 0.5}, second[3] = {1, -2, 1};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            EXPECT_NEAR(t.M[a][b], m[a][b], 1e-15) << a << b;
            EXPECT_NEAR(t.K[a][b], k[a][b], 1e-15) << a << b;
            EXPECT_NEAR(t.S[a][b], s[a][b], 1e-15) << a << b;
            EXPECT_NEAR(t.C[a][b], integral[a] * second[b], 1e-15) << a << b;
            EXPECT_NEAR(t.G[a][b], slope[a] * second[b], 1e-15) << a << b;
        }
}

TEST(DemoCurve, EndsOnItsDoubledPointsAndFindsItsNearestPoint)
{
    DemoCurve curve;
    DemoCurve::Create(curve, Point2{10.6, 3.4}, Point2{3.6, 18.0}, Point2{14.0, 14.0});
    ASSERT_EQ(curve.SpanCount(), 3);
    const Point2 start = curve.At(0.0), end = curve.At(3.0), joint = curve.At(1.0);
    EXPECT_NEAR(start.x, 10.6, 1e-12);
    EXPECT_NEAR(start.y, 3.4, 1e-12);
    EXPECT_NEAR(end.x, 14.0, 1e-12);
    EXPECT_NEAR(end.y, 14.0, 1e-12);
    // s = 1 is the end of span 0, which is the start of span 1.
    EXPECT_NEAR(joint.x, curve.OnSpan(1, 0.0).x, 1e-12);
    EXPECT_NEAR(joint.y, curve.OnSpan(1, 0.0).y, 1e-12);

    // A point off the curve: the nearest point is closer than any sample
    // of it, and the vector to it is near-normal to the curve.
    const Point2 q{8.0, 12.0};
    const Point2 c = curve.NearestPoint(q, 10);
    const double d = std::hypot(c.x - q.x, c.y - q.y);
    for (int k = 0; k <= 300; ++k) {
        const Point2 p = curve.At(k * 0.01);
        EXPECT_GE(std::hypot(p.x - q.x, p.y - q.y), d - 1e-3) << k;
    }
    // A point on a chord's end comes back as itself.
    const Point2 on = curve.OnSpan(2, 0.3);
    const Point2 back = curve.NearestPoint(on, 10);
    EXPECT_NEAR(back.x, on.x, 1e-12);
    EXPECT_NEAR(back.y, on.y, 1e-12);

    EXPECT_THROW(curve.ResizePoints(-1), KVS::ERange);
    curve.ResizePoints(0);
    EXPECT_EQ(curve.PointCount(), 0);
    EXPECT_EQ(curve.SpanCount(), 0);
}

TEST(ClipDemoPolyline, StopsShortOfTheCurvesEnd)
{
    DemoCurve curve;
    DemoCurve::Create(curve, Point2{10.6, 3.4}, Point2{3.6, 18.0}, Point2{14.0, 14.0});
    const std::vector<IntPoint2> line = SamplePolyline(curve);
    ASSERT_EQ(line.size(), 30u);
    EXPECT_EQ(line.front(), (IntPoint2{1356, 435})); // 10.6 * 128 = 1356.8, 3.4 * 128 = 435.2
    const Point2 last = curve.At(2.9);
    EXPECT_EQ(line.back(), (IntPoint2{int32_t(last.x * 128), int32_t(last.y * 128)}));
    EXPECT_NE(line.back(), (IntPoint2{14 * 128, 14 * 128}));
}

TEST(ClipDemoClip, PiecesOfOneTriangle)
{
    // Lower-right triangle of a cell 0..128 split along its main diagonal.
    const IntPoint2 tri[3] = {{128, 0}, {0, 0}, {128, 128}};
    struct Case {
        const char* what;
        std::vector<IntPoint2> line;
        std::vector<PathPiece> pieces;
    };
    const Case cases[] = {
        // y = 0 at (92, 0), nearest (128, 0); y = x at about (65.7, 65.7),
        // nearest (128, 128); x = 128 is met before the segment starts.
        {"across the bottom edge and the diagonal", {{100, -20}, {60, 80}}, {{{128, 0}, {128, 128}}}},
        {"the same segment reversed", {{60, 80}, {100, -20}}, {{{128, 128}, {128, 0}}}},
        // y = 0, x = 128 and y = x all within the segment.
        {"across all three edge lines", {{-100, -50}, {300, 50}}, {}},
        // x = 128 at (128, 123) and y = x at (124, 124): both nearest (128, 128).
        {"both crossings on one corner", {{140, 120}, {100, 130}}, {}},
        // y = x is met exactly at the segment's end: not a strict crossing.
        {"a crossing at the end", {{140, 120}, {80, 80}}, {}},
        {"one crossing", {{100, -20}, {100, 50}}, {}},
        // The first segment: y = x at (62.5, 62.5), nearest (0, 0), then
        // y = 0 at about (90.9, 0), nearest (128, 0); the second as above.
        {"two segments", {{0, 200}, {100, -20}, {60, 80}}, {{{0, 0}, {128, 0}}, {{128, 0}, {128, 128}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClipToTriangle(tri, c.line), c.pieces) << c.what;
    }
}

TEST(ClipDemoChain, GrowsAtBothEndsAndDropsStrays)
{
    const IntPoint2 a{0, 0}, b{128, 0}, c{256, 0}, d{256, 128}, z{1024, 1024}, w{1152, 1024};
    std::vector<PathPiece> pieces = {{b, c}, {z, w}, {a, b}, {c, d}};
    ChainPieces(pieces);
    // {b, c}; {a, b} joins at the front; {c, d} at the back; {z, w} is dropped.
    const std::vector<PathPiece> expected = {{a, b}, {b, c}, {c, d}};
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(ChainNodes(pieces), (std::vector<IntPoint2>{a, b, c, d}));
    std::vector<PathPiece> none;
    ChainPieces(none);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(ChainNodes(none).empty());
}

TEST(ClipDemoModel, TheChainIsConnectedAndTheGradientPointsToTheCurve)
{
    DemoModel model;
    model.Build();
    ASSERT_EQ(model.randomPoints.size(), 30u);
    for (const IntPoint2& p : model.randomPoints) {
        EXPECT_GE(p.x, 0);
        EXPECT_LT(p.x, 2000);
        EXPECT_GE(p.y, 0);
        EXPECT_LT(p.y, 2000);
    }
    // The polyline's segments are about a cell long, so most of them cross
    // all three edge lines of a triangle and give nothing. A cell keeps the
    // split along its main diagonal only when the other split gives fewer
    // pieces: ten pieces survive, in cell order, and the first four make
    // the chain (the last two join each other but not it).
    const std::vector<IntPoint2> line = SamplePolyline(model.curve);
    const std::vector<PathPiece> snapped = SnapToCells(line);
    const PathPiece twice{{768, 1664}, {768, 1792}};
    const std::vector<PathPiece> chain = {
        {{1280, 640}, {1152, 768}}, {{1152, 768}, {1152, 896}}, {{1152, 896}, {1152, 1024}}, {{1152, 1024}, {1024, 1024}}};
    std::vector<PathPiece> all = chain;
    all.insert(all.end(), {{{1024, 1280}, {896, 1280}}, {{768, 1536}, {768, 1664}}, twice, twice,
                           {{1152, 2048}, {1280, 2048}}, {{1280, 2048}, {1280, 1920}}});
    EXPECT_EQ(snapped, all);
    ASSERT_EQ(model.path, chain);

    int nodes = 0, towards = 0;
    for (int k = 0; k < kNodes; ++k)
        for (int m = 0; m < kNodes; ++m) {
            const Point2 v = model.nodeVectors[k][m];
            if (v.x == 0.0 && v.y == 0.0)
                continue;
            ++nodes;
            EXPECT_LT(std::hypot(v.x, v.y), 1.0) << k << ' ' << m; // a snapped node lies within a cell of the curve
            const Point2 g = model.field.GradientAt(m, k);
            towards += g.x * v.x + g.y * v.y > 0.0;
        }
    EXPECT_EQ(nodes, 5); // the chain's five nodes, each off the curve
    EXPECT_EQ(towards, nodes);

    for (int r = 0; r < kCoefficients; ++r)
        for (int c = 0; c < kCoefficients; ++c)
            if (r < 2 || c < 2 || r >= 20 || c >= 20) {
                EXPECT_EQ(model.field.coef[r][c], 0.0) << r << ' ' << c;
            }
}

TEST(ClipDemoModel, NoNodesLeaveTheFieldZero)
{
    NodeVectors none = {};
    DemoField field;
    field.coef[5][5] = 1.0;
    FitField(none, {{100, 200}, {1500, 900}}, field);
    for (int r = 0; r < kCoefficients; ++r)
        for (int c = 0; c < kCoefficients; ++c)
            EXPECT_EQ(field.coef[r][c], 0.0);
}

} // namespace

namespace {

// A node on the last grid lines enters the fit at t = 1 of cell 19, whose
// functions of rows and columns 20 and 21 stand on the window's last ones:
// the fit moves the coefficients next to it, while the field drawn there,
// which has zero outer rings, keeps no slope across the line.
TEST(ClipDemoModel, ANodeOnTheLastGridLineIsFittedAtTheCellsEnd)
{
    NodeVectors vectors = {};
    vectors[20][3] = Point2{0.5, -0.5};
    DemoField field;
    FitField(vectors, {}, field);
    EXPECT_GT(std::fabs(field.coef[19][4]), 1e-3);
    EXPECT_GT(std::fabs(field.coef[19][5]), 1e-3);
    EXPECT_EQ(field.GradientAt(3.0, 20.0).y, 0.0);
    // Along the line the field follows the vector's x part: its slope
    // there comes from the coefficients of row 19 alone.
    const Point2 near = field.GradientAt(3.0, 19.5), far = field.GradientAt(15.0, 5.0);
    EXPECT_GT(near.x, 0.0);
    EXPECT_LT(std::hypot(far.x, far.y), 0.5 * std::hypot(near.x, near.y));
}

} // namespace
