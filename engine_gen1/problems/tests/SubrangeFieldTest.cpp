// The subrange field: its subrange checks, the data terms of its points, the
// fit of a quadratic surface, its limit fields and limit loop, and its
// tessellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/problems/SubrangeField.h"

using namespace TSRO;

namespace {

constexpr int32_t kSide = KVG::kFineCellSide;

KVG::TsroGridMetricHolder Metric(int32_t rows, int32_t cols, float step = 2.0f)
{
    return KVG::TsroGridMetricHolder::Create(KVG::GridCounts{rows, cols}, step, KVG::WorldPoint3F{10.0f, 20.0f, 0.0f},
                                             1.0f, nullptr);
}

// The quadratic that the fits must reproduce, in world units.
double Quadratic(double x, double y)
{
    return 0.03 * (x - 14.0) * (x - 14.0) - 0.02 * (x - 14.0) * (y - 25.0) + 0.05 * (y - 25.0) * (y - 25.0) +
           0.1 * x - 0.3 * y + 4.0;
}

// A layer of points of the quadratic on a lattice of `per` points per cell
// side over the grid's cells [low, high), offset from the cell corners.
SubFieldLayer QuadraticLayer(const KVG::TsroGridMetric& m, CellPair low, CellPair high, int32_t per, bool exact,
                             double (*f)(double, double) = &Quadratic)
{
    std::vector<SubFieldPoint> pts;
    for (int32_t Y = low.row * kSide + kSide / (2 * per); Y < high.row * kSide; Y += kSide / per)
        for (int32_t X = low.col * kSide + kSide / (2 * per); X < high.col * kSide; X += kSide / per)
            pts.push_back(SubFieldPoint{X, Y, float(f(m.ToWorldX(float(X), float(Y)), m.ToWorldY(float(X), float(Y)))),
                                        1.0f});
    SubFieldLayer layer;
    layer.interpolate = exact ? 1 : 0;
    KVS::AssignCopy(layer.points, int32_t(pts.size()), pts.data());
    return layer;
}

struct Layers {
    std::vector<SubFieldLayer> items;
    ~Layers()
    {
        for (SubFieldLayer& l : items)
            l.Release();
    }
};

SubFieldDefinition Definition(const KVG::TsroGridMetricHolder& m, CellPair low, CellPair high, const Layers& layers)
{
    SubFieldDefinition d;
    d.metric = m;
    d.low = low;
    d.high = high;
    d.weights = TsroSurfaceWeights{{0.0f, 0.0f, 1e-4f, 1.0f, 0.0f, 0.0f, 0.0f}};
    d.anisotropy = AnisotropyVector{1.0f, 0.0f};
    d.layers = SubFieldList<SubFieldLayer>{layers.items.data(), int32_t(layers.items.size())};
    return d;
}

float MaxCoefficient(const SubField& f)
{
    float m = -std::numeric_limits<float>::infinity();
    for (int32_t r = 0; r < f.CoefficientRows(); ++r)
        for (int32_t c = 0; c < f.CoefficientCols(); ++c)
            m = std::max(m, f.coefficients.rows[r][c]);
    return m;
}

TEST(SubrangeField, SubrangeMustLieInItsGrid)
{
    const KVG::TsroGridMetricHolder m = Metric(4, 6);
    {
        const SubField one(m, CellPair{1, 2}, CellPair{2, 3}, 0.5f);
        EXPECT_EQ(one.CoefficientRows(), 3);
        EXPECT_EQ(one.CoefficientCols(), 3);
        EXPECT_EQ(one.coefficients.rows[2][1], 0.5f);
        EXPECT_EQ(one.box.minX, 2 * kSide);
        EXPECT_EQ(one.box.maxY, 2 * kSide);
        EXPECT_EQ(one.box.maxZ, KVG::kFineZStep);
        EXPECT_EQ(m->refCount.load(), 2);
    }
    EXPECT_EQ(m->refCount.load(), 1);
    const SubField whole(m, CellPair{0, 0}, CellPair{4, 6}, 0.0f);
    EXPECT_EQ(whole.CoefficientRows(), 6);
    EXPECT_EQ(whole.CoefficientCols(), 8);
    const CellPair bad[][2] = {
        {{0, 0}, {5, 6}}, {{0, 0}, {4, 7}}, {{2, 1}, {2, 3}}, {{1, 3}, {2, 3}}, {{-1, 0}, {2, 3}}, {{3, 4}, {2, 5}},
    };
    for (const auto& b : bad)
        EXPECT_THROW(SubField(m, b[0], b[1], 0.0f), GRID::EInvalidSubrange) << b[0].row << b[0].col << b[1].row;
    EXPECT_EQ(m->refCount.load(), 2);
    EXPECT_THROW(SubField(KVG::TsroGridMetricHolder(), CellPair{0, 0}, CellPair{1, 1}, 0.0f), GRID::EInvalidSubrange);
    EXPECT_THROW(SubField(m, CellPair{0, 0}, CellPair{1, 200000}, 0.0f), KVS::EOverflow);
}

TEST(SubrangeField, PointsAddTheirBasisWeights)
{
    const KVG::TsroGridMetricHolder m = Metric(4, 4);
    const SubField field(m, CellPair{1, 1}, CellPair{3, 3}, 0.0f);
    const TsroSurfaceWeights w{{0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f}};
    // On the box's right border: the last cell at local coordinate 1 along
    // x; a quarter into the first row of cells along y. Then a point just
    // outside the box, which adds nothing.
    const SubFieldPoint pts[] = {{3 * kSide, kSide + kSide / 4, 3.0f, 0.5f}, {3 * kSide + 1, 2 * kSide, 9.0f, 1.0f}};
    SubFieldLayer layer;
    layer.interpolate = 1;
    KVS::AssignCopy(layer.points, 2, pts);
    SubFieldProblem p(field);
    EXPECT_EQ(AddSubFieldLayer(p, field, w, layer), 1);
    const double R[3] = {0.28125, 0.6875, 0.03125}, C[3] = {0.0, 0.5, 0.5};
    const double J2 = 1.0; // (w3 · weight)²
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 3; ++b)
            EXPECT_DOUBLE_EQ(p.Value(CellPair{1 + a, 2 + b}), R[a] * C[b] * J2 * 3.0) << a << b;
    EXPECT_EQ(p.Value(CellPair{1, 1}), 0.0);
    EXPECT_DOUBLE_EQ(p.MatrixEntry(CellRef{2, 3}, CellRef{1, 4}), C[1] * R[1] * R[0] * C[2]);
    EXPECT_DOUBLE_EQ(p.MatrixEntry(CellRef{1, 4}, CellRef{2, 3}), C[1] * R[1] * R[0] * C[2]);
    ASSERT_EQ(p.GroupCount(), 1);
    EXPECT_EQ(p.GroupRowCount(0), 1);
    EXPECT_EQ(p.GroupEntryCount(0), 0);
    EXPECT_EQ(p.GroupRowValue(0, 0), 3.0);

    // An exact layer with no point inside the box gets no group.
    SubFieldLayer outside;
    outside.interpolate = 1;
    KVS::AssignCopy(outside.points, 1, pts + 1);
    SubFieldProblem q(field);
    EXPECT_EQ(AddSubFieldLayer(q, field, w, outside), 0);
    EXPECT_EQ(q.GroupCount(), 0);

    // Counts are checked before any point is read.
    SubFieldLayer broken;
    broken.points.count = 2;
    EXPECT_THROW(AddSubFieldLayer(q, field, w, broken), KVS::ERange);
    broken.points.count = -1;
    EXPECT_THROW(AddSubFieldLayer(q, field, w, broken), KVS::ERange);
    broken.points.count = 0;
    layer.Release();
    outside.Release();
}

TEST(SubrangeField, FitReproducesAQuadraticSurface)
{
    const KVG::TsroGridMetricHolder m = Metric(8, 9);
    const CellPair low{1, 2}, high{6, 8};
    for (const bool exact : {false, true}) {
        Layers layers;
        // Exact points must not outnumber the coefficients, or their rows
        // depend on each other.
        layers.items.push_back(QuadraticLayer(*m, low, high, exact ? 1 : 4, exact));
        if (exact)
            layers.items.push_back(QuadraticLayer(*m, low, high, 4, false));
        // A point without a value and one without a weight among the data
        // change nothing.
        SubFieldLayer& data = layers.items.back();
        data.points.items[3].value = std::numeric_limits<float>::quiet_NaN();
        data.points.items[7].weight = std::numeric_limits<float>::infinity();
        SilentStageProgress progress;
        const SubField f = SubFieldCreate(Definition(m, low, high, layers), progress, 0.0, 500.0);
        const SubFieldSamples s = TessellateSubField(f, 4);
        ASSERT_EQ(s.values.rowCount, 21);
        ASSERT_EQ(s.values.colCount, 25);
        double worst = 0.0, lo = 1e9, hi = -1e9;
        for (int32_t r = 0; r < s.values.rowCount; ++r)
            for (int32_t c = 0; c < s.values.colCount; ++c) {
                const double x = s.a * (c * s.h) + s.b * (r * s.h) + s.x0, y = s.a * (r * s.h) - s.b * (c * s.h) + s.y0;
                const double z = Quadratic(x, y);
                worst = std::max(worst, std::fabs(s.values.rows[r][c] - z));
                lo = std::min(lo, z), hi = std::max(hi, z);
            }
        EXPECT_LT(worst, 1e-5) << exact;
        EXPECT_GT(hi - lo, 1.0); // a surface that varies, so the bound above says something
    }
}

TEST(SubrangeField, AFitThatNoDataPointReachesIsRefused)
{
    // The smoothing has no value term: without data every plane is as good
    // as zero, so the fit is refused as a system the solver cannot solve,
    // before anything is solved, and the field keeps its coefficients.
    const KVG::TsroGridMetricHolder m = Metric(6, 6);
    const CellPair low{1, 1}, high{4, 5};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<SubFieldPoint> points;
        float w3;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"no layer at all", {}, 1.0f, true},
        {"points outside the subrange", {{0, 0, 1.0f, 1.0f}, {6 * kSide, 3 * kSide, 2.0f, 1.0f}}, 1.0f, true},
        {"points without a number", {{2 * kSide, 2 * kSide, nan, 1.0f}, {3 * kSide, 2 * kSide, 1.0f, nan}}, 1.0f,
         true},
        {"points of no weight", {{2 * kSide, 2 * kSide, 1.0f, 0.0f}, {3 * kSide, 3 * kSide, 1.0f, 2.0f}}, 0.0f, true},
        {"points that count", {{2 * kSide, 2 * kSide, 1.0f, 0.5f}, {3 * kSide, 2 * kSide, 3.0f, 1.0f},
                               {2 * kSide + kSide / 2, 3 * kSide, 2.0f, 1.0f}, {4 * kSide, 4 * kSide, -1.0f, 2.0f}},
         1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layers layers;
        if (!c.points.empty()) {
            layers.items.emplace_back();
            KVS::AssignCopy(layers.items.back().points, int32_t(c.points.size()), c.points.data());
        }
        SubFieldDefinition d = Definition(m, low, high, layers);
        d.weights.w[1] = 1.0f;
        d.weights.w[3] = c.w3;
        SubField field(m, low, high, 0.5f);
        SilentStageProgress progress;
        if (c.refused) {
            EXPECT_THROW(FitSubField(field, d, progress, 0.0, 1.0), SOLV::ECalcImpossible);
            for (int32_t r = 0; r < field.CoefficientRows(); ++r)
                for (int32_t k = 0; k < field.CoefficientCols(); ++k)
                    EXPECT_EQ(field.coefficients.rows[r][k], 0.5f);
        } else {
            FitSubField(field, d, progress, 0.0, 1.0);
            EXPECT_GT(MaxCoefficient(field), 0.5f);
        }
    }
}

// Limit fields over part of the subrange: constant coefficient tables.
SubField Constant(const KVG::TsroGridMetricHolder& m, CellPair low, CellPair high, float v)
{
    return SubField(m, low, high, v);
}

TEST(SubrangeField, LimitFieldsHoldTheirBound)
{
    const KVG::TsroGridMetricHolder m = Metric(8, 8);
    const CellPair low{0, 0}, high{8, 8};
    Layers layers;
    // A bowl whose rim rises well above 5 and whose floor dips below 3.
    layers.items.push_back(QuadraticLayer(*m, low, high, 3, false, [](double x, double y) {
        return 0.08 * ((x - 18.0) * (x - 18.0) + (y - 28.0) * (y - 28.0)) + 2.0;
    }));
    SilentStageProgress progress;
    SubFieldDefinition d = Definition(m, low, high, layers);
    const SubField free = SubFieldCreate(d, progress, 0.0, 1.0);

    const SubField upper = Constant(m, CellPair{0, 0}, CellPair{8, 5}, 5.0f);
    // Two overlapping lower limits: over their overlap the larger one holds.
    const SubField lower[] = {Constant(m, CellPair{2, 2}, CellPair{6, 6}, 2.5f),
                              Constant(m, CellPair{3, 3}, CellPair{5, 5}, 3.0f)};
    d.upperLimits = SubFieldList<SubField>{&upper, 1};
    d.lowerLimits = SubFieldList<SubField>{lower, 2};
    const SubField held = SubFieldCreate(d, progress, 0.0, 1.0);

    int32_t upperBroken = 0, lowerBroken = 0;
    for (int32_t r = 0; r < 10; ++r)
        for (int32_t c = 0; c < 10; ++c) {
            const float x = free.coefficients.rows[r][c], y = held.coefficients.rows[r][c];
            if (c < 7) {
                upperBroken += x > 5.001f;
                EXPECT_LE(y, 5.001f) << r << " " << c;
            }
            const bool inner = r >= 3 && r < 7 && c >= 3 && c < 7;
            const bool outer = r >= 2 && r < 8 && c >= 2 && c < 8;
            if (inner) {
                lowerBroken += x < 2.999f;
                EXPECT_GE(y, 2.999f) << r << " " << c;
            } else if (outer) {
                EXPECT_GE(y, 2.499f) << r << " " << c;
            }
        }
    // Both limits bind in the free fit, so the fit above had work to do.
    EXPECT_GT(upperBroken, 3);
    EXPECT_GT(lowerBroken, 3);
    // Outside the upper limit's table the rim is free to rise.
    EXPECT_GT(MaxCoefficient(held), 6.0f);
}

TEST(SubrangeField, SetLimitsMergesAndFixes)
{
    const KVG::TsroGridMetricHolder m = Metric(6, 6);
    const SubField field(m, CellPair{1, 1}, CellPair{4, 4}, 0.0f); // window [1, 6) x [1, 6)
    const SubField upper[] = {Constant(m, CellPair{0, 0}, CellPair{2, 2}, 1.0f),  // [0, 4)²
                              Constant(m, CellPair{0, 0}, CellPair{1, 1}, 0.75f)}; // [0, 3)²
    const SubField lower[] = {Constant(m, CellPair{1, 1}, CellPair{2, 2}, 2.0f),  // [1, 4)²
                              Constant(m, CellPair{2, 2}, CellPair{3, 3}, 2.5f),  // [2, 5)²
                              Constant(m, CellPair{4, 4}, CellPair{6, 6}, 0.25f)}; // [4, 8)²
    SubFieldProblem p(field);
    p.SetLimits(SubFieldList<SubField>{upper, 2}, -0.0, SubFieldList<SubField>{lower, 3}, 0.0);
    struct Case {
        int32_t r, c; // relative to the window's low corner (1, 1)
        double upper, lower;
        uint8_t flags;
        bool fixed;
        double value;
    };
    constexpr double N = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, 0, 0.75, 2.0, 3, true, 1.375}, // both upper, one lower: crossed, fixed midway
        {2, 2, 1.0, 2.5, 3, true, 1.75},   // the larger lower limit of two
        {1, 3, N, 2.5, 5, false, 0.0},
        {3, 3, N, 2.5, 5, false, 0.0},     // 2.5 and 0.25 overlap: 2.5
        {4, 4, N, 0.25, 5, false, 0.0},
        {2, 0, 1.0, 2.0, 3, true, 1.5},
        {4, 0, N, N, 0, false, 0.0},
    };
    for (const Case& k : cases) {
        const CellPair a{1 + k.r, 1 + k.c};
        EXPECT_EQ(p.BoundFlags(k.r, k.c), k.flags) << k.r << k.c;
        if (std::isnan(k.upper))
            EXPECT_TRUE(std::isnan(p.UpperBound(k.r, k.c)));
        else
            EXPECT_EQ(p.UpperBound(k.r, k.c), k.upper) << k.r << k.c;
        if (std::isnan(k.lower))
            EXPECT_TRUE(std::isnan(p.LowerBound(k.r, k.c)));
        else
            EXPECT_EQ(p.LowerBound(k.r, k.c), k.lower) << k.r << k.c;
        EXPECT_EQ(p.IsFixed(CellRef{a.row, a.col}), k.fixed) << k.r << k.c;
        EXPECT_EQ(p.Value(a), k.value) << k.r << k.c;
    }
    // A fixed position is never watched, so never offered as a row.
    EXPECT_TRUE(std::isnan(p.UpperExcess(0, 0)));
    EXPECT_TRUE(std::isnan(p.LowerExcess(0, 0)));
    EXPECT_THROW(p.BoundFlags(5, 0), KVS::ERange);
    EXPECT_THROW(p.BoundFlags(0, -1), KVS::ERange);

    // A limit field whose table does not match its subrange is refused.
    SubField broken = Constant(m, CellPair{0, 0}, CellPair{1, 1}, 1.0f);
    broken.high = CellPair{2, 2};
    EXPECT_THROW(p.SetLimits(SubFieldList<SubField>{&broken, 1}, 0.0, {}, 0.0), KVS::ERange);
    EXPECT_THROW(p.SetLimits(SubFieldList<SubField>{nullptr, 1}, 0.0, {}, 0.0), KVS::ERange);
    EXPECT_THROW(p.SetLimits({}, 0.0, SubFieldList<SubField>{lower, -1}, 0.0), KVS::ERange);
}

// The rows of a pass against the rule read straight: a violated position
// gets a row when its excess (the upper bound's, then the lower one's, each
// taken only when larger and beyond the tolerance) is the first largest,
// row by row, of the (2 kRadius + 1)² square around it. Values on a coarse
// grid make equal excesses common, so the order that decides between them
// is tested too; some bounds are not watched, both kinds apply.
TEST(SubrangeField, APassChoosesTheRowsTheNeighbourRuleGivesWithEqualExcesses)
{
    const KVG::TsroGridMetricHolder m = Metric(26, 26);
    const SubField field(m, CellPair{0, 0}, CellPair{24, 24}, 0.0f);
    const SubField upper = Constant(m, CellPair{0, 0}, CellPair{24, 24}, 1.0f);
    const SubField lower = Constant(m, CellPair{0, 0}, CellPair{24, 24}, -1.0f);
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        SubFieldProblem p(field);
        p.SetLimits(SubFieldList<SubField>{&upper, 1}, 0.25, SubFieldList<SubField>{&lower, 1}, 0.25);
        const int32_t rows = p.Rows(), cols = p.Cols(), R = SubFieldProblem::kRadius;
        std::mt19937 rng(seed);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c) {
                p.SetSolution(CellRef{p.Low().row + r, p.Low().col + c}, 0.25 * double(int32_t(rng() % 13) - 6));
                if (rng() % 9 == 0)
                    p.Unwatch(r * cols + c);
            }
        KVS::OwnedArray<double> excess;
        KVS::OwnedArray<uint8_t> isUpper;
        p.FormExcesses(excess, isUpper);
        int chosen = 0, ties = 0, uppers = 0;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c) {
                if (!p.LowerViolated(r, c) && !p.UpperViolated(r, c))
                    continue;
                double worst = SubFieldProblem::kTolerance;
                int32_t wr = -1, wc = -1, equal = 0;
                bool up = false;
                for (int32_t nr = std::max(r - R, 0); nr < std::min(r + R + 1, rows); ++nr)
                    for (int32_t nc = std::max(c - R, 0); nc < std::min(c + R + 1, cols); ++nc) {
                        const double u = p.UpperExcess(nr, nc), l = p.LowerExcess(nr, nc);
                        const double e = std::max(u > worst ? u : -1.0, l > worst ? l : -1.0);
                        equal += (u == worst || l == worst) && !(e > worst) ? 1 : 0;
                        if (u > worst)
                            worst = u, wr = nr, wc = nc, up = true, equal = 0;
                        if (l > worst)
                            worst = l, wr = nr, wc = nc, up = false, equal = 0;
                    }
                const bool wins = wr == r && wc == c;
                ties += equal > 0 ? 1 : 0;
                chosen += wins ? 1 : 0;
                EXPECT_EQ(p.FirstLargestInSquare(excess.items, r, c), wins) << r << ", " << c;
                if (wins) {
                    EXPECT_EQ(isUpper.items[r * cols + c] != 0, up) << r << ", " << c;
                    uppers += up ? 1 : 0;
                }
            }
        EXPECT_GE(chosen, 4);
        EXPECT_GT(uppers, 0);
        EXPECT_LT(uppers, chosen);
        EXPECT_GE(ties, 3);
    }
}

TEST(SubrangeField, CrossedLimitsFixTheFitMidway)
{
    const KVG::TsroGridMetricHolder m = Metric(5, 5);
    const CellPair low{0, 0}, high{5, 5};
    Layers layers;
    layers.items.push_back(QuadraticLayer(*m, low, high, 3, false));
    SubFieldDefinition d = Definition(m, low, high, layers);
    const SubField upper = Constant(m, CellPair{1, 1}, CellPair{2, 2}, 1.0f);
    const SubField lower = Constant(m, CellPair{1, 1}, CellPair{2, 2}, 2.0f);
    d.upperLimits = SubFieldList<SubField>{&upper, 1};
    d.lowerLimits = SubFieldList<SubField>{&lower, 1};
    SilentStageProgress progress;
    const SubField f = SubFieldCreate(d, progress, 0.0, 1.0);
    for (int32_t r = 1; r < 4; ++r)
        for (int32_t c = 1; c < 4; ++c)
            EXPECT_EQ(f.coefficients.rows[r][c], 1.5f) << r << c;
    EXPECT_NE(f.coefficients.rows[0][0], 1.5f);
}

// Asks to stop once the progress passes `after`.
class StopAfter final : public StageProgress {
public:
    explicit StopAfter(double after) : after_(after) {}
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        highest = std::max(highest, position);
        return position > after_;
    }
    uint32_t Interval() override { return 0; }
    double highest = -1.0;

private:
    double after_;
};

TEST(SubrangeField, LimitLoopFailuresLeaveTheField)
{
    const KVG::TsroGridMetricHolder m = Metric(8, 8);
    const CellPair low{0, 0}, high{8, 8};
    Layers layers;
    layers.items.push_back(QuadraticLayer(*m, low, high, 3, false, [](double x, double y) {
        return 0.08 * ((x - 18.0) * (x - 18.0) + (y - 28.0) * (y - 28.0)) + 2.0;
    }));
    SubFieldDefinition d = Definition(m, low, high, layers);
    const SubField upper = Constant(m, low, high, 4.0f);
    d.upperLimits = SubFieldList<SubField>{&upper, 1};

    SubField f(m, low, high, 7.0f);
    SilentStageProgress silent;
    // The loop needs more than one pass: a cap of 1 is a failure, not a
    // field that breaks its limit.
    EXPECT_THROW(FitSubField(f, d, silent, 0.0, 1.0, 1), GTSR::Exeptions::ECalcImpossible);
    EXPECT_EQ(f.coefficients.rows[3][4], 7.0f);
    EXPECT_NO_THROW(FitSubField(f, d, silent, 0.0, 1.0));
    EXPECT_LE(MaxCoefficient(f), 4.001f);

    // The solve runs to the middle of the range undisturbed; a stop asked
    // for in the limit loop is honoured there.
    SubField g(m, low, high, 7.0f);
    StopAfter stop(250.0);
    EXPECT_THROW(FitSubField(g, d, stop, 0.0, 500.0), GTSR::Exeptions::EAborted);
    EXPECT_GT(stop.highest, 250.0);
    EXPECT_EQ(g.coefficients.rows[3][4], 7.0f);

    SubFieldDefinition dangling = d;
    dangling.layers.items = nullptr;
    EXPECT_THROW(FitSubField(g, dangling, silent, 0.0, 1.0), KVS::ERange);
    dangling = d;
    dangling.lowerLimits.count = -2;
    EXPECT_THROW(FitSubField(g, dangling, silent, 0.0, 1.0), KVS::ERange);
}

TEST(SubrangeField, TessellationSamplesTheSpline)
{
    const KVG::TsroGridMetricHolder m = Metric(4, 4, 3.0f);
    SubField f(m, CellPair{2, 1}, CellPair{3, 2}, 0.0f);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            f.coefficients.rows[r][c] = float(1 << (3 * r + c));
    const SubFieldSamples s = TessellateSubField(f, 2);
    ASSERT_EQ(s.values.rowCount, 3);
    ASSERT_EQ(s.values.colCount, 3);
    // Corner (0, 0): the four coefficients nearest it, a quarter each; the
    // middle: weights (1/8, 3/4, 1/8) each way.
    EXPECT_EQ(s.values.rows[0][0], 0.25f * (1 + 2 + 8 + 16));
    EXPECT_EQ(s.values.rows[2][2], 0.25f * (16 + 32 + 128 + 256));
    EXPECT_EQ(s.values.rows[0][2], 0.25f * (2 + 4 + 16 + 32));
    double mid = 0.0;
    const double w[3] = {0.125, 0.75, 0.125};
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            mid += w[r] * w[c] * double(1 << (3 * r + c));
    EXPECT_FLOAT_EQ(s.values.rows[1][1], float(mid));
    EXPECT_FLOAT_EQ(s.a, 3.0f / 15360.0f);
    EXPECT_EQ(s.b, 0.0f);
    EXPECT_FLOAT_EQ(s.x0, 10.0f + 3.0f);
    EXPECT_FLOAT_EQ(s.y0, 20.0f + 6.0f);
    EXPECT_EQ(s.h, 7680.0f);

    for (int32_t a : {1, 3, 4, 5, 6}) {
        const SubFieldSamples t = TessellateSubField(f, a);
        EXPECT_EQ(t.values.rowCount, a + 1);
        EXPECT_EQ(t.h, float(15360 / a));
    }
    for (int32_t a : {7, 0, -2})
        EXPECT_THROW(TessellateSubField(f, a), KVS::EInternal) << a;
}

} // namespace

namespace {

TEST(SubrangeField, FailedAllocationsLeaveNothingBehind)
{
    const KVG::TsroGridMetricHolder m = Metric(4, 4);
    const CellPair low{0, 0}, high{3, 4};
    Layers layers;
    // One exact point, away from the limits, which fix the coefficients of
    // cell (0, 0) between crossed bounds and hold those of cell (1, 0) below
    // the data by rows.
    layers.items.push_back(QuadraticLayer(*m, CellPair{2, 3}, CellPair{3, 4}, 1, true));
    layers.items.push_back(QuadraticLayer(*m, low, high, 3, false));
    SubFieldDefinition d = Definition(m, low, high, layers);
    const SubField upper[] = {Constant(m, CellPair{0, 0}, CellPair{1, 1}, 3.0f),
                              Constant(m, CellPair{1, 0}, CellPair{2, 1}, -1.0f)};
    const SubField lower[] = {Constant(m, CellPair{0, 0}, CellPair{1, 1}, 4.5f),
                              Constant(m, CellPair{0, 0}, CellPair{1, 1}, 4.0f)};
    d.upperLimits = SubFieldList<SubField>{upper, 2};
    d.lowerLimits = SubFieldList<SubField>{lower, 2};
    SilentStageProgress progress;
    int failures = 0;
    for (int k = 0;; ++k) {
        const int64_t before = KVS::TestHooks::LiveBlocks();
        KVS::TestHooks::FailAllocationAfter(k);
        bool done = false;
        try {
            const SubField f = SubFieldCreate(d, progress, 0.0, 1.0);
            const SubFieldSamples s = TessellateSubField(f, 3);
            done = true;
            EXPECT_EQ(s.values.rowCount, 10);
            EXPECT_EQ(f.coefficients.rows[0][0], 3.75f); // (3 + 4.5) / 2
            EXPECT_EQ(f.coefficients.rows[1][1], 1.75f); // the smaller upper limit, -1
            EXPECT_LE(f.coefficients.rows[3][1], -0.999f);
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
        }
        KVS::TestHooks::FailAllocationAfter(-1);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << k;
        if (done)
            break;
    }
    EXPECT_GT(failures, 10);
}

} // namespace
