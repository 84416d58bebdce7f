// The fit of one first-generation surface from its data layers, uncut and
// cut by a fault.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/progress/StageProgress.h"
#include "engine_gen1/problems/ApproximateSurface.h"
#include "engine_gen1/problems/SurfacePointData.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"

using namespace TSRO;
using namespace surffix;

namespace {

double At(const TsroSurfaceField& field, double x, double y)
{
    return field.ValueAt(KVG::IntPoint3{Fine(x), Fine(y), Z / 2});
}

// Curvature only: a plane costs nothing, so exact data on a plane is met.
void CurvatureOnly(TsroSurface& s)
{
    s.weights = TsroSurfaceWeights{{1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f}};
}

} // namespace

TEST(ApproximateSurface, UncutSurfaceReproducesAPlane)
{
    SurfaceFixture f({6, 6}, {1, 1}, {5, 5});
    CurvatureOnly(*f.surface);
    const auto plane = [](double x, double y) { return 3.0 + 0.07 * x - 0.04 * y; };
    f.AddValues(Lattice(10, 10, 50, 50, 5), plane);
    SilentStageProgress progress;
    const TsroSurfaceField field = ApproximateSurface(*f.surface, progress, 0, 500);
    ASSERT_EQ(field.coefficients.count, 36);
    EXPECT_EQ(field.relativeShifts.count, 0);
    for (const auto& [x, y] : Lattice(11, 12, 49, 49, 3.7))
        EXPECT_NEAR(At(field, x, y), plane(Snap(x), Snap(y)), 1e-5) << x << " " << y;
}

// An exact layer is met at its points whatever the smoothing says; the same
// points as ordinary data under heavy smoothing are not.
TEST(ApproximateSurface, ExactPointsAreMet)
{
    const std::vector<std::pair<double, double>> at = {{15, 15}, {22, 31}, {30, 30}, {41, 18}, {35, 44}, {20, 40}};
    const auto bumpy = [](double x, double y) { return std::sin(x / 4.0) + std::cos(y / 3.0); };
    for (const bool exact : {true, false}) {
        SurfaceFixture f({6, 6}, {1, 1}, {5, 5});
        f.surface->weights = TsroSurfaceWeights{{1.0f, 50.0f, 50.0f, 1.0f, 0.0f, 0.0f, 0.0f}};
        f.AddValues(at, bumpy, 1.0f, exact);
        SilentStageProgress progress;
        const TsroSurfaceField field = ApproximateSurface(*f.surface, progress, 0, 500);
        double worst = 0.0;
        for (const auto& [x, y] : at)
            worst = std::max(worst, std::fabs(At(field, x, y) - bumpy(x, y)));
        if (exact)
            EXPECT_LT(worst, 1e-5);
        else
            EXPECT_GT(worst, 0.1);
    }
}

// Values of a relative layer are the surface plus the layer's constant.
TEST(ApproximateSurface, RelativeLayerShift)
{
    SurfaceFixture f({5, 5}, {0, 0}, {5, 5});
    CurvatureOnly(*f.surface);
    const auto plane = [](double x, double y) { return 1.0 + 0.03 * x + 0.01 * y; };
    const auto points = Lattice(5, 5, 45, 45, 10);
    f.AddValues(points, plane);
    f.AddRelative(points, [&](double x, double y) { return plane(x, y) + 10.0; }, u"raised");
    f.AddRelative({{100, 100}}, plane, u"outside"); // no point in the window: no shift
    SilentStageProgress progress;
    const TsroSurfaceField field = ApproximateSurface(*f.surface, progress, 0, 500);
    ASSERT_EQ(field.relativeShifts.count, 1);
    EXPECT_EQ(std::u16string(field.relativeShifts[0].name.Text()), u"raised");
    EXPECT_NEAR(field.relativeShifts[0].shift, 10.0, 1e-4);
    EXPECT_NEAR(At(field, 25, 25), plane(25, 25), 1e-4);
}

// A record with a NaN value or weight is left out, not spread through the
// system.
TEST(ApproximateSurface, PointsWithoutNumbersAreSkipped)
{
    const auto plane = [](double x, double y) { return 2.0 - 0.02 * x + 0.05 * y; };
    const auto points = Lattice(5, 5, 45, 45, 8);
    SilentStageProgress progress;
    SurfaceFixture clean({5, 5}, {0, 0}, {5, 5});
    clean.AddValues(points, plane);
    const TsroSurfaceField expected = ApproximateSurface(*clean.surface, progress, 0, 500);

    SurfaceFixture dirty({5, 5}, {0, 0}, {5, 5});
    dirty.AddValues(points, plane);
    dirty.AddValues({{20, 20}}, [](double, double) { return std::nan(""); });
    dirty.AddValues({{30, 20}}, [](double, double) { return 7.0; }, std::nanf(""));
    const TsroSurfaceField got = ApproximateSurface(*dirty.surface, progress, 0, 500);
    ASSERT_EQ(got.coefficients.count, expected.coefficients.count);
    for (int32_t k = 0; k < got.coefficients.count; ++k)
        EXPECT_EQ(got.coefficients[k], expected.coefficients[k]) << k;
}

// A vertical fault through the middle of column 2 (x = 25 in world units):
// two planes with a jump of 3 between them are each fitted on their own
// side, up to the fault; without the fault the same data is smeared.
TEST(ApproximateSurface, FaultSeparatesTwoSides)
{
    const auto left = [](double x, double y) { return 1.0 + 0.05 * x + 0.01 * y; };
    const auto right = [](double x, double y) { return 4.0 - 0.02 * x + 0.03 * y; };
    const auto data = [&](double x, double y) { return x < 25 ? left(x, y) : right(x, y); };
    std::vector<std::pair<double, double>> points;
    for (const auto& p : Lattice(1, 1, 49, 49, 3))
        if (std::fabs(p.first - 25) > 0.5)
            points.push_back(p);
    for (const bool cut : {true, false}) {
        std::vector<std::vector<netfix::Tri>> faults;
        if (cut)
            faults.push_back(netfix::PlaneX(Fine(25), 0, 5 * S));
        SurfaceFixture f({5, 5}, {0, 0}, {5, 5}, faults);
        CurvatureOnly(*f.surface);
        f.AddValues(points, data);
        SilentStageProgress progress;
        const TsroSurfaceField field = ApproximateSurface(*f.surface, progress, 0, 500);
        double worst = 0.0;
        for (double y = 3; y <= 47; y += 4.4) {
            for (const double x : {2.0, 13.0, 23.0, 24.9}) {
                worst = std::max(worst, std::fabs(At(field, x, y) - left(x, y)));
            }
            for (const double x : {25.1, 27.0, 37.0, 48.0})
                worst = std::max(worst, std::fabs(At(field, x, y) - right(x, y)));
        }
        if (cut) {
            EXPECT_GT(field.coefficients.count, 36);
            EXPECT_LT(worst, 1e-4);
            // The jump itself, on both sides of the fault.
            EXPECT_NEAR(At(field, 25.01, 20) - At(field, 24.99, 20), right(25, 20) - left(25, 20), 1e-3);
        } else {
            EXPECT_EQ(field.coefficients.count, 49);
            EXPECT_GT(worst, 0.5);
        }
    }
}

// The coupling across a fault follows its weight and the fault's flag. It
// acts on the difference of the two sides' coefficient sets (their offset
// costs nothing, their slopes do): a strong coupling pulls the slopes of the
// two sides together and a fault whose flag is set is not coupled.
TEST(ApproximateSurface, FaultCouplingFollowsWeightAndFlag)
{
    const auto data = [](double x, double) { return x < 25 ? 1.0 + 0.1 * x : 9.0 - 0.1 * x; };
    std::vector<std::pair<double, double>> points;
    for (const auto& p : Lattice(1, 1, 49, 49, 3))
        if (std::fabs(p.first - 25) > 0.5)
            points.push_back(p);
    struct Case {
        float w6;
        uint8_t flag;
    };
    const Case cases[] = {{0.0f, 0}, {300.0f, 0}, {300.0f, 1}, {INFINITY, 1}};
    std::vector<std::vector<float>> results;
    std::vector<double> slopeGaps;
    for (const Case& c : cases) {
        SurfaceFixture f({5, 5}, {0, 0}, {5, 5}, {netfix::PlaneX(Fine(25), 0, 5 * S)}, {c.flag});
        f.surface->weights = TsroSurfaceWeights{{1.0f, 0.05f, 1.0f, 1.0f, 0.0f, 0.0f, c.w6}};
        f.AddValues(points, data);
        SilentStageProgress progress;
        const TsroSurfaceField field = ApproximateSurface(*f.surface, progress, 0, 500);
        results.emplace_back(field.coefficients.begin(), field.coefficients.end());
        const double leftSlope = (At(field, 24.9, 25) - At(field, 22.9, 25)) / 2;
        const double rightSlope = (At(field, 27.1, 25) - At(field, 25.1, 25)) / 2;
        slopeGaps.push_back(leftSlope - rightSlope);
    }
    EXPECT_GT(slopeGaps[0], 0.1);
    EXPECT_LT(slopeGaps[1], 0.5 * slopeGaps[0]);
    EXPECT_EQ(results[2], results[0]);
    // A coupling that is never used cannot spoil the fit, whatever its weight.
    EXPECT_EQ(results[3], results[0]);
}

// Weights whose smoothing or coupling energy overflows make no system to
// solve: the fit is refused, never run without that energy. Each case is
// one energy (inside parts, across a fault) at the edge of the float range.
TEST(ApproximateSurface, EnergiesThatOverflowAreRefused)
{
    struct Case {
        const char* name;
        TsroSurfaceWeights weights;
        float curvatureFactor;
        bool refused;
    };
    const Case cases[] = {
        {"large curvature weight and factor", {{1.0f, 0.05f, 30.0f, 1.0f, 0, 0, 1.0f}}, 20.0f, false},
        {"curvature weight times factor overflows", {{1.0f, 0.05f, 1e20f, 1.0f, 0, 0, 1.0f}}, 1e20f, true},
        {"gradient weight is infinite", {{1.0f, INFINITY, 1.0f, 1.0f, 0, 0, 1.0f}}, 1.0f, true},
        {"coupling weight is infinite", {{1.0f, 0.05f, 1.0f, 1.0f, 0, 0, INFINITY}}, 1.0f, true},
        {"coupling weight is NaN", {{1.0f, 0.05f, 1.0f, 1.0f, 0, 0, NAN}}, 1.0f, true},
    };
    for (const Case& c : cases) {
        SurfaceFixture f({5, 5}, {0, 0}, {5, 5}, {netfix::PlaneX(Fine(25), 0, 5 * S)}, {0});
        f.surface->weights = c.weights;
        f.surface->curvatureFactor = c.curvatureFactor;
        f.AddValues(Lattice(1, 1, 49, 49, 6), [](double x, double y) { return 0.1 * x - 0.05 * y; });
        SilentStageProgress progress;
        if (c.refused) {
            EXPECT_THROW(ApproximateSurface(*f.surface, progress, 0, 500), SOLV::ECalcImpossible) << c.name;
        } else {
            const TsroSurfaceField field = ApproximateSurface(*f.surface, progress, 0, 500);
            for (const float v : field.coefficients)
                EXPECT_TRUE(std::isfinite(v)) << c.name;
        }
    }
}

namespace {

// A vertical fault along the segment from a to b (fine x, y), over the
// whole Z range.
std::vector<netfix::Tri> FaultAlong(KVG::IntPoint2 a, KVG::IntPoint2 b)
{
    return {netfix::Tri{{a.x, a.y, 0}, {b.x, b.y, 0}, {b.x, b.y, Z}},
            netfix::Tri{{a.x, a.y, 0}, {b.x, b.y, Z}, {a.x, a.y, Z}}};
}

// Where a fault lies on the 12 x 14 grid, and the two sides' planes: each
// side rises away from the fault at its own slope, the sides meet with a
// jump of 3 at the fault.
struct FaultPlacement {
    const char* name;
    KVG::IntPoint2 a, b; // fine units
    double SignedDistance(double x, double y) const
    {
        const double ax = a.x * 10.0 / S, ay = a.y * 10.0 / S, bx = b.x * 10.0 / S, by = b.y * 10.0 / S;
        const double len = std::hypot(bx - ax, by - ay);
        return ((x - ax) * (by - ay) - (y - ay) * (bx - ax)) / len;
    }
    double Data(double x, double y) const
    {
        const double d = SignedDistance(x, y);
        return d < 0 ? 1.0 + 0.1 * d + 0.002 * x : 4.0 - 0.1 * d + 0.002 * x;
    }
};

const FaultPlacement kPlacements[] = {
    {"on a column side", {7 * S, 0}, {7 * S, 12 * S}},
    {"on a row side", {0, 6 * S}, {14 * S, 6 * S}},
    {"through nodes", {S, 0}, {13 * S, 12 * S}},
    {"3 fine units inside a cell", {7 * S + 3, 0}, {7 * S + 3, 12 * S}},
    {"through the middle of a cell", {7 * S + S / 2, 0}, {7 * S + S / 2, 12 * S}},
};

// The difference of the slopes across the fault, towards the fault's
// normal, averaged over three places along it.
double SlopeGap(const TsroSurfaceField& field, const FaultPlacement& p)
{
    const double ax = p.a.x * 10.0 / S, ay = p.a.y * 10.0 / S, bx = p.b.x * 10.0 / S, by = p.b.y * 10.0 / S;
    const double len = std::hypot(bx - ax, by - ay);
    const double nx = (by - ay) / len, ny = -(bx - ax) / len;
    double gap = 0.0;
    for (const double t : {0.3, 0.5, 0.7}) {
        const double fx = ax + t * (bx - ax), fy = ay + t * (by - ay);
        const auto v = [&](double d) { return At(field, fx + d * nx, fy + d * ny); };
        gap += (v(-0.1) - v(-2.1)) / 2 - (v(2.1) - v(0.1)) / 2;
    }
    return gap / 3;
}

} // namespace

// A fault on a column side or a row side touches no cell inside: every
// contact across it joins parts of two neighbouring cells, which the
// coupling ties each on its own cell. Wherever the fault lies (on a side,
// through nodes, just inside a cell, through its middle) the growing weight
// pulls the slopes of the two sides at the fault together by comparable
// amounts. (Much stronger weights part the cases: the tie of two
// neighbouring cells evens out the shapes of the whole patches one cell
// apart, not the slopes at the fault.)
TEST(ApproximateSurface, FaultCouplingTiesTheSidesWhereverTheFaultLies)
{
    const float weights[] = {0.0f, 1.0f, 3.0f, 10.0f};
    for (const FaultPlacement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        std::vector<double> gaps;
        std::vector<std::vector<float>> results;
        for (const float w6 : weights) {
            SurfaceFixture f({12, 14}, {0, 0}, {12, 14}, {FaultAlong(p.a, p.b)});
            f.surface->weights = TsroSurfaceWeights{{1.0f, 0.05f, 1.0f, 1.0f, 0.0f, 0.0f, w6}};
            std::vector<std::pair<double, double>> points;
            for (const auto& q : Lattice(1, 1, 139, 119, 3))
                if (std::fabs(p.SignedDistance(q.first, q.second)) > 0.5)
                    points.push_back(q);
            f.AddValues(points, [&](double x, double y) { return p.Data(x, y); });
            SilentStageProgress progress;
            const TsroSurfaceField field = ApproximateSurface(*f.surface, progress, 0, 500);
            gaps.push_back(SlopeGap(field, p));
            results.emplace_back(field.coefficients.begin(), field.coefficients.end());
        }
        // Uncoupled, each side keeps the slope of its data (0.1 and -0.1).
        EXPECT_NEAR(gaps[0], 0.2, 0.01);
        double moved = 0.0;
        for (size_t k = 0; k < results[0].size(); ++k)
            moved = std::max(moved, double(std::fabs(results[1][k] - results[0][k])));
        EXPECT_GT(moved, 1e-4);
        EXPECT_GT(gaps[1] / gaps[0], 0.9);
        EXPECT_LT(gaps[1] / gaps[0], 0.995);
        EXPECT_GT(gaps[2] / gaps[0], 0.6);
        EXPECT_LT(gaps[2] / gaps[0], 0.95);
        EXPECT_LT(std::fabs(gaps[3] / gaps[0]), 0.45);
    }
}
