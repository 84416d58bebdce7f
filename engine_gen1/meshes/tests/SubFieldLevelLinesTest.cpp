// Level lines over the samples of a subrange field: lines of small sample
// grids point by point, saddles, missing samples, the size checks, and the
// closed line of a fitted field.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/Exceptions.h"
#include "engine_gen1/meshes/SubFieldLevelLines.h"

using namespace KVG;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Samples from rows of values; the world map x = j, y = i unless given.
TSRO::SubFieldSamples Samples(const std::vector<std::vector<float>>& rows, float a = 1.0f, float b = 0.0f,
                              float x0 = 0.0f, float y0 = 0.0f, float h = 1.0f)
{
    TSRO::SubFieldSamples s;
    s.a = a, s.b = b, s.x0 = x0, s.y0 = y0, s.h = h;
    // The first row sets the column count, so no later row may be longer. No rows at all give a 0
    // x 0 table.
    s.values = AllocTable2D<float>(int32_t(rows.size()), int32_t(rows.empty() ? 0 : rows[0].size()));
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows[i].size(); ++j)
            s.values.rows[i][j] = rows[i][j];
    return s;
}

// Owns the traced lines and clears them when it goes out of scope, also after a failed ASSERT.
struct Lines {
    KVS::DynArray<Polyline> list;
    explicit Lines(KVS::DynArray<Polyline> l) : list(l) {}
    ~Lines() { PolylineList::Clear(list); }
    std::vector<Point2F> Line(int32_t n) const
    {
        const Polyline& p = list.items[n];
        return std::vector<Point2F>(p.items, p.items + p.count);
    }
};

// Compares point by point, so the start and the direction of a line count too. A wrong length ends
// only this helper, before the loop could read past the shorter list.
void ExpectPoints(const std::vector<Point2F>& got, const std::vector<Point2F>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_FLOAT_EQ(got[k].x, want[k].x) << k;
        EXPECT_FLOAT_EQ(got[k].y, want[k].y) << k;
    }
}

TEST(SubFieldLevelLines, LinesOfSmallGrids)
{
    struct Case {
        const char* what;
        std::vector<std::vector<float>> rows;
        float level;
        std::vector<std::vector<Point2F>> lines;
    };
    // Points are (x, y) = (j, i). Outside the saddles the high samples lie to the left of the
    // line's direction, with x to the right and y up. In the third case the sample equal to the
    // level is high, so the crossing between 0 and 1 falls exactly on x = 1 and the cells between
    // 1 and 2 add nothing. Both saddles expect the same points, so there the direction does not
    // tell which side is high.
    const Case cases[] = {
        {"one high sample inside: closed, first point repeated",
         {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}},
         0.5f,
         {{{1, 0.5f}, {1.5f, 1}, {1, 1.5f}, {0.5f, 1}, {1, 0.5f}}}},
        {"border to border, once",
         {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}},
         0.5f,
         {{{0.5f, 2}, {0.5f, 1}, {0.5f, 0}}}},
        {"a sample at the level is high",
         {{0, 1, 2}, {0, 1, 2}},
         1.0f,
         {{{1, 1}, {1, 0}}}},
        {"saddle, one diagonal high: the halves around (0, 0) and (1, 1)",
         {{1, 0}, {0, 1}},
         0.5f,
         {{{0, 0.5f}, {0.5f, 0.5f}, {0.5f, 0}}, {{0.5f, 1}, {0.5f, 0.5f}, {1, 0.5f}}}},
        {"saddle, the other diagonal high: split the same way",
         {{0, 1}, {1, 0}},
         0.5f,
         {{{0, 0.5f}, {0.5f, 0.5f}, {0.5f, 0}}, {{0.5f, 1}, {0.5f, 0.5f}, {1, 0.5f}}}},
        {"a missing sample beside the high one: the line stops at its cells",
         {{0, 0, 0}, {0, 1, kNaN}, {0, 0, 0}},
         0.5f,
         {{{1, 1.5f}, {0.5f, 1}, {1, 0.5f}}}},
        {"a missing sample elsewhere: the closed line stays",
         {{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, kNaN}},
         0.5f,
         {{{1, 0.5f}, {1.5f, 1}, {1, 1.5f}, {0.5f, 1}, {1, 0.5f}}}},
        {"level above every sample", {{0, 1}, {2, 3}}, 3.5f, {}},
        {"level below every sample", {{0, 1}, {2, 3}}, -0.5f, {}},
        {"one row", {{0, 1, 2}}, 0.5f, {}},
        {"one column", {{0}, {1}, {2}}, 0.5f, {}},
        {"nothing", {}, 0.5f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TSRO::SubFieldSamples s = Samples(c.rows);
        const Lines got(TraceSubFieldLevelLines(s, c.level));
        // Has to stop on a mismatch, because the loop below indexes the expected lines by the
        // traced count.
        ASSERT_EQ(got.list.count, int32_t(c.lines.size()));
        for (int32_t n = 0; n < got.list.count; ++n)
            ExpectPoints(got.Line(n), c.lines[n]);
    }
}

TEST(SubFieldLevelLines, PointsAreInWorldUnits)
{
    // Sample (i, j) at x = a·(j·h) + b·(i·h) + x0, y = a·(i·h) − b·(j·h) + y0.
    const TSRO::SubFieldSamples s = Samples({{0, 1}, {0, 1}}, 2.0f, 0.5f, 3.0f, 4.0f, 0.25f);
    const Lines got(TraceSubFieldLevelLines(s, 0.25f));
    ASSERT_EQ(got.list.count, 1);
    // Takes the row first. The crossing at i = 1, j = 0.25 becomes x = 0.125 + 0.125 + 3 = 3.25
    // and y = 0.5 - 0.03125 + 4 = 4.46875.
    const auto world = [&](float i, float j) {
        return Point2F{2.0f * (j * 0.25f) + 0.5f * (i * 0.25f) + 3.0f, 2.0f * (i * 0.25f) - 0.5f * (j * 0.25f) + 4.0f};
    };
    ExpectPoints(got.Line(0), {world(1, 0.25f), world(0, 0.25f)});
}

TEST(SubFieldLevelLines, SizesAreChecked)
{
    TSRO::SubFieldSamples s = Samples({{0, 1}, {0, 1}});
    // Each damaged value is put back before the next one is changed, so that a throw can only come
    // from the one under test.
    s.values.rowCount = -2;
    EXPECT_THROW(TraceSubFieldLevelLines(s, 0.5f), KVS::ERange);
    s.values.rowCount = 2;
    s.values.colCount = -1;
    EXPECT_THROW(TraceSubFieldLevelLines(s, 0.5f), KVS::ERange);
    s.values.colCount = 2;
    float* kept = s.values.rows[1];
    s.values.rows[1] = nullptr;
    EXPECT_THROW(TraceSubFieldLevelLines(s, 0.5f), KVS::ERange);
    s.values.rows[1] = kept;
    TSRO::SubFieldSamples none;
    // Counts that promise rows while the table has none are refused; with a row count of 0 the
    // same table simply gives no lines.
    none.values.rowCount = 3;
    none.values.colCount = 3;
    EXPECT_THROW(TraceSubFieldLevelLines(none, 0.5f), KVS::ERange);
    none.values.rowCount = 0;
    EXPECT_EQ(Lines(TraceSubFieldLevelLines(none, 0.5f)).list.count, 0);
}

TEST(SubFieldLevelLines, FailedAllocationsLeaveNothingBehind)
{
    // A closed line, an open one and a saddle's two halves.
    const TSRO::SubFieldSamples s = Samples({{0, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}});
    int failures = 0;
    // Lets the allocation failure come one step later each round until a run gets through, so that
    // each allocation on the way fails once.
    for (int k = 0;; ++k) {
        const int64_t before = KVS::TestHooks::LiveBlocks();
        KVS::TestHooks::FailAllocationAfter(k);
        bool done = false;
        try {
            const Lines got(TraceSubFieldLevelLines(s, 0.5f));
            // Set before the count is checked, so a wrong count is reported once and the loop
            // still ends.
            done = true;
            EXPECT_EQ(got.list.count, 4);
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
        }
        // Switches the failure off again. By now the lines of a finished run have been freed with
        // the end of the try block, so the block count must be back where it started in both
        // outcomes.
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << k;
        if (done)
            break;
    }
    EXPECT_GT(failures, 4);
}

// A round bowl with its lowest value 2 at (18, 28). The line of level L is a circle of radius
// sqrt((L - 2) / 0.08): 2.5 for level 2.5 and 5 for level 4.
double Bowl(double x, double y) { return 0.08 * ((x - 18.0) * (x - 18.0) + (y - 28.0) * (y - 28.0)) + 2.0; }

TEST(SubFieldLevelLines, FittedFieldGivesClosedLines)
{
    using namespace TSRO;
    const TsroGridMetricHolder m =
        TsroGridMetricHolder::Create(GridCounts{8, 8}, 2.0f, WorldPoint3F{10.0f, 20.0f, 0.0f}, 1.0f, nullptr);
    std::vector<SubFieldPoint> pts;
    constexpr int32_t side = kFineCellSide, step = side / 3;
    // About three points a cell in each direction, starting half a step in so that none lies on
    // the grid's border.
    for (int32_t Y = step / 2; Y < 8 * side; Y += step)
        for (int32_t X = step / 2; X < 8 * side; X += step)
            pts.push_back(SubFieldPoint{X, Y, float(Bowl(m->ToWorldX(float(X), float(Y)), m->ToWorldY(float(X), float(Y)))),
                                        1.0f});
    SubFieldLayer layer;
    KVS::AssignCopy(layer.points, int32_t(pts.size()), pts.data());
    SubFieldDefinition d;
    d.metric = m;
    d.low = CellPair{0, 0};
    d.high = CellPair{8, 8};
    d.weights = TsroSurfaceWeights{{0.0f, 0.0f, 1e-4f, 1.0f, 0.0f, 0.0f, 0.0f}};
    d.anisotropy = AnisotropyVector{1.0f, 0.0f};
    // Refers to the local layer, which must keep its points until the field has been created; they
    // are released right after that.
    d.layers = SubFieldList<SubFieldLayer>{&layer, 1};
    SilentStageProgress progress;
    const SubField f = SubFieldCreate(d, progress, 0.0, 1.0);
    layer.Release();
    const SubFieldSamples s = TessellateSubField(f, 4);

    for (const float level : {2.5f, 4.0f, 6.0f}) {
        const Lines got(TraceSubFieldLevelLines(s, level));
        ASSERT_EQ(got.list.count, 1) << level;
        const std::vector<Point2F> line = got.Line(0);
        ASSERT_GT(line.size(), 12u);
        // Exact equality on purpose: a closed line repeats its first point, it does not merely
        // come near it.
        EXPECT_EQ(line.front().x, line.back().x);
        EXPECT_EQ(line.front().y, line.back().y);
        for (const Point2F& p : line)
            EXPECT_NEAR(Bowl(p.x, p.y), level, 0.02) << level << " " << p.x << " " << p.y;
    }
    // The field lies between 2 and about 12.3.
    for (const float level : {1.5f, 16.0f})
        EXPECT_EQ(Lines(TraceSubFieldLevelLines(s, level)).list.count, 0) << level;
    // Above the rim's lowest point the level line is cut by the border.
    const Lines open(TraceSubFieldLevelLines(s, 10.0f));
    // The circle of level 10 has radius 10, while the square reaches 8 to its sides and about 11.3
    // to its corners, so only arcs near the corners remain. Their exact number is left open.
    ASSERT_GE(open.list.count, 1);
    for (int32_t n = 0; n < open.list.count; ++n) {
        const std::vector<Point2F> line = open.Line(n);
        EXPECT_FALSE(line.front().x == line.back().x && line.front().y == line.back().y);
    }
}

} // namespace
