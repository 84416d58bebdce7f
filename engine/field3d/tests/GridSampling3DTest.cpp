/*
 * Checks the samplers that turn a spline field into a table of values or gradients on a refined
 * grid. MakeField builds a small field from a coefficient formula, a sampler fills a RowTable3D,
 * and the table is compared with Evaluate, with central differences or with known sizes. Refused
 * calls run through KVS::GuardedCall and are judged by the code it returns. The tests own what
 * they make: filled tables go to FreeContainer, fields to Destroy.
 */
#include "engine/field3d/GridSampling3D.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/Exceptions.h"
#include "engine/spline/Containers.h"
#include "engine/field3d/tests/Field3DTestSupport.h"

namespace {

using namespace field3dtest;

// Codes expected from GuardedCall: this one for a ratio or field that fails the argument check,
// the next for a grid too large to allocate.
constexpr HRESULT kParam = static_cast<HRESULT>(0x8521000Bu);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x85210004u);

// A field over nz x ny x nx cells whose coefficients are given by `c`; no
// metric (the samplers do not need one).
template <class Real, class C>
SplineField3D<Real> MakeField(int order, int32_t nz, int32_t ny, int32_t nx, C&& c)
{
    // Each axis has order - 1 more coefficients than cells: 2 x 3 x 4 cells at order 3 give 4 x 5
    // x 6 coefficients. The table allocated here goes with the returned field, so the caller must
    // Destroy it.
    SplineField3D<Real> f;
    f.cellHigh = {nz, ny, nx};
    f.countZ = nz + order - 1, f.countY = ny + order - 1, f.countX = nx + order - 1;
    f.coefficients = AllocTable3D<Real>(f.countZ, f.countY, f.countX);
    for (int32_t z = 0; z < f.countZ; ++z)
        for (int32_t y = 0; y < f.countY; ++y)
            for (int32_t x = 0; x < f.countX; ++x)
                f.coefficients[z][y][x] = Real(c(z, y, x));
    return f;
}

// The three indices enter in different ways, so swapped axes or a shifted index change the
// coefficients and show up in the comparison.
double Distinct(int32_t z, int32_t y, int32_t x) { return std::sin(1.3 * z + 0.7 * y * y + 0.31 * x) + 0.1 * x; }

template <int Order>
void ExpectSamplesMatchTheField()
{
    auto field = MakeField<double>(Order, 2, 3, 4, Distinct);
    const int32_t a = 3;
    RowTable3D<double> values;
    RowTable3D<TripleT<double>> gradients;
    SampleField3DValues<Order, double>(field, values, a);
    SampleField3DGradients<Order, double>(field, gradients, a);
    // Each axis has cells * a + 1 nodes, both ends included: 2 * 3 + 1 = 7, 3 * 3 + 1 = 10, 4 * 3
    // + 1 = 13. ASSERT stops on a wrong size before the loops index the tables.
    ASSERT_EQ(values.d0, 7);
    ASSERT_EQ(values.d1, 10);
    ASSERT_EQ(values.d2, 13);
    ASSERT_EQ(gradients.d0, 7);
    ASSERT_EQ(gradients.d1, 10);
    ASSERT_EQ(gradients.d2, 13);
    const double step = 1e-7;
    for (int32_t k = 0; k < values.d0; ++k)
        for (int32_t j = 0; j < values.d1; ++j)
            for (int32_t i = 0; i < values.d2; ++i) {
                // Node i lies at i / a in cell units; i = 12 gives X = 4, the far end of the four
                // cells.
                const double X = double(i) / a, Y = double(j) / a, Z = double(k) / a;
                ASSERT_NEAR(values.tables[k][j][i], Evaluate(field, Order, X, Y, Z), 1e-12) << k << " " << j << " " << i;
                // Central differences, inside the grid.
                const auto slope = [&](double dx, double dy, double dz) {
                    const double fwd = Evaluate(field, Order, X + dx, Y + dy, Z + dz);
                    const double back = Evaluate(field, Order, X - dx, Y - dy, Z - dz);
                    return (fwd - back) / (2 * step);
                };
                const TripleT<double>& g = gradients.tables[k][j][i];
                // End nodes are left out along the tested axis, since a step of 1e-7 would leave
                // the field there. The members a, b and c are the slopes along x, y and z.
                if (i > 0 && i + 1 < values.d2) {
                    EXPECT_NEAR(g.a, slope(step, 0, 0), 1e-5);
                }
                if (j > 0 && j + 1 < values.d1) {
                    EXPECT_NEAR(g.b, slope(0, step, 0), 1e-5);
                }
                if (k > 0 && k + 1 < values.d0) {
                    EXPECT_NEAR(g.c, slope(0, 0, step), 1e-5);
                }
            }
    FreeContainer(values);
    FreeContainer(gradients);
    SplineField3DD::Destroy(field);
}

TEST(GridSampling3D, ValuesAndGradientsAreTheFieldsAtTheRefinedNodes)
{
    ExpectSamplesMatchTheField<3>();
    ExpectSamplesMatchTheField<4>();
}

TEST(GridSampling3D, TheGradientOfAFieldLinearAlongXIsTheSameEverywhere)
{
    // Coefficients rising by 1 along x give f = X + constant.
    auto field = MakeField<float>(4, 2, 2, 3, [](int32_t, int32_t, int32_t x) { return 0.5 + x; });
    RowTable3D<TripleT<float>> g;
    SampleField3DGradientsCubic(field, g, 2);
    for (int32_t k = 0; k < g.d0; ++k)
        for (int32_t j = 0; j < g.d1; ++j)
            for (int32_t i = 0; i < g.d2; ++i) {
                // The spline weights sum to 1 at each point, so coefficients that are equal along
                // y and z give zero slopes there.
                EXPECT_FLOAT_EQ(g.tables[k][j][i].a, 1.0f);
                EXPECT_NEAR(g.tables[k][j][i].b, 0.0f, 1e-6);
                EXPECT_NEAR(g.tables[k][j][i].c, 0.0f, 1e-6);
            }
    FreeContainer(g);
    SplineField3DF::Destroy(field);
}

TEST(GridSampling3D, GridDimensionsFollowTheRatio)
{
    auto field = MakeField<double>(4, 4, 5, 6, Distinct);
    const struct {
        int32_t a;
        int32_t d0, d1, d2;
    } cases[] = {{1, 5, 6, 7}, {2, 9, 11, 13}, {5, 21, 26, 31}};
    for (const auto& c : cases) {
        RowTable3D<double> v;
        SampleField3DValuesCubicD(field, v, c.a);
        EXPECT_EQ(v.d0, c.d0);
        EXPECT_EQ(v.d1, c.d1);
        EXPECT_EQ(v.d2, c.d2);
        FreeContainer(v);
    }
    SplineField3DD::Destroy(field);
}

TEST(GridSampling3D, RefusesRatiosThatDoNotDivideTheFineCell)
{
    auto field = MakeField<double>(3, 1, 1, 1, Distinct);
    // 0 and -2 are not positive, 7 does not divide 15360, and 15361 is one past the largest ratio
    // accepted.
    for (int32_t a : {0, -2, 7, 15361}) {
        RowTable3D<double> v;
        // A table held before is freed, and stays empty on the refusal.
        v.tables = AllocTable3D<double>(1, 1, 1);
        v.d0 = v.d1 = v.d2 = 1;
        EXPECT_EQ(KVS::GuardedCall([&] { SampleField3DValuesQuadD(field, v, a); }), kParam) << a;
        EXPECT_EQ(v.tables, nullptr);
        EXPECT_EQ(v.d0, 0);
        RowTable3D<TripleT<double>> g;
        EXPECT_EQ(KVS::GuardedCall([&] { SampleField3DGradientsQuadD(field, g, a); }), kParam) << a;
    }
    // The largest ratio passes the check: what stops it is the size of its
    // grid, refused before anything is allocated.
    RowTable3D<double> huge;
    // One cell at this ratio gives 15361 nodes per axis, about 3.6e12 doubles or 29 TB.
    EXPECT_EQ(KVS::GuardedCall([&] { SampleField3DValuesQuadD(field, huge, 15360); }), kOutOfMemory);
    EXPECT_EQ(huge.tables, nullptr);
    // A field whose table does not match its cells.
    field.countX = 2;
    // One cell at order 3 needs 1 + 3 - 1 = 3 coefficients along x, so a count of 2 is refused
    // although the ratio is valid.
    RowTable3D<double> v;
    EXPECT_EQ(KVS::GuardedCall([&] { SampleField3DValuesQuadD(field, v, 2); }), kParam);
    // The true count goes back first, so that Destroy gets the field as it was allocated.
    field.countX = 3;
    SplineField3DD::Destroy(field);
}

} // namespace
