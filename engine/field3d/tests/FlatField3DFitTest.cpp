#include "engine/field3d/FlatField3DFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field3d/tests/Field3DTestSupport.h"

namespace {

using namespace field3dtest;

constexpr HRESULT kInvalidParam = static_cast<HRESULT>(0x852102D0u);
const HRESULT kInvalidMetric = KVS::GuardedCall([] { throw GTSR::GRID::EInvalidMetric(); });

template <class F>
HRESULT CodeOf(F&& f)
{
    return KVS::GuardedCall(f);
}

using Input = OwnedInput<FlatField3DInputD>;

// A rotated box of 3 x 4 x 5 cells (z, y, x), horizontal cells of 0.8,
// vertical ones of 0.5, with the given solver and smoothing weights.
void MakeBox(Input& in, SolverOption3D solver, SurfaceWeightsT<double> weights)
{
    SetBox(in.record, 3, 4, 5, 2.0, -1.0, 10.0, 0.8, 0.8, 0.5, 25.0);
    in->weights = weights;
    in->solver = solver;
}

// Points on a lattice of `perCell` points per cell side, faces included,
// valued by f at their world positions; distinct weights.
template <class F>
std::vector<PointSpec<double>> LatticePoints(const GridMetric3D& m, const FlatField3DInputD& r, int perCell, F&& f)
{
    std::vector<PointSpec<double>> points;
    const auto& n = r.cellCounts;
    for (int k = 0; k <= n.nz * perCell; ++k)
        for (int j = 0; j <= n.ny * perCell; ++j)
            for (int i = 0; i <= n.nx * perCell; ++i) {
                double x, y, z;
                GridToWorld(m, double(i) / perCell, double(j) / perCell, double(k) / perCell, x, y, z);
                points.push_back({x, y, z, f(x, y, z), 1.0 + 0.25 * ((i + 2 * j + 3 * k) % 4)});
            }
    return points;
}

// The fitted field at the same lattice, shifted inside the cells, against f.
template <class Real, class F>
double LargestError(const SplineField3D<Real>& field, int order, const FlatField3DInputD& r, F&& f)
{
    double worst = 0;
    const auto& n = r.cellCounts;
    for (int k = 0; k <= 2 * n.nz; ++k)
        for (int j = 0; j <= 2 * n.ny; ++j)
            for (int i = 0; i <= 2 * n.nx; ++i) {
                const double X = 0.37 * i, Y = 0.41 * j, Z = 0.43 * k;
                if (X > n.nx || Y > n.ny || Z > n.nz)
                    continue;
                double x, y, z;
                GridToWorld(*field.metric, X, Y, Z, x, y, z);
                worst = std::max(worst, std::abs(Evaluate(field, order, X, Y, Z) - f(x, y, z)));
            }
    return worst;
}

// A solver the fit runs, with the residual it is given for the quadratic
// and the cubic fit and the error it must then stay within, relative to the
// largest value of the data. The direct (kinds 0 and 3) and the
// preconditioned (kind 2) solvers join the table when they are connected.
struct ConnectedSolver {
    const char* name;
    int32_t kind;
    double residual[2];
    double tolerance[2];
};
// Conjugate gradients alone converge slowly on the cubic system (its outer
// coefficients act weakly on the box) and are stopped sooner.
const ConnectedSolver kConnectedSolvers[] = {
    {"conjugate gradients", kSolver3DConjugateGradients, {1e-20, 1e-14}, {1e-7, 1e-3}},
    {"preconditioned conjugate gradients", kSolver3DPreconditioned, {1e-24, 1e-24}, {1e-7, 1e-7}},
    {"direct", kSolver3DDirect, {0, 0}, {1e-7, 1e-7}},
    {"no choice (direct)", kSolver3DNoChoice, {0, 0}, {1e-7, 1e-7}},
};

// Harmonic polynomials have no curvature energy (the Laplacian is 0), so a
// fit that smooths curvature only must give them back. Centred on the box.
double HarmonicQuadratic(double x, double y, double z)
{
    x -= 4, y -= 1, z -= 10.75;
    return x * x - y * y + 0.5 * x * z - 2 * y + z + 3;
}
double HarmonicCubic(double x, double y, double z)
{
    x -= 4, y -= 1, z -= 10.75;
    return x * x * x - 3 * x * y * y + z * z - y * y + 0.3 * x * y * z + 2 * x - 1;
}

template <int Order>
void ExpectReproduces(double (*f)(double, double, double))
{
    for (const ConnectedSolver& solver : kConnectedSolvers) {
        SCOPED_TRACE(solver.name);
        Input in;
        MakeBox(in, NewSolverOption3D(solver.kind, solver.residual[Order - 3]), {0, 0, 1, 40});
        GridMetric3D* metric = FieldMetric3D<double>(in.record);
        const auto points = LatticePoints(*metric, in.record, 3, f);
        GridMetric3D::Release(metric);
        double largest = 0;
        for (const auto& p : points)
            largest = std::max(largest, std::abs(p.value));
        AddLayer(in.record, points);
        SplineField3DD field;
        ThreadPool pool(2);
        SilentStageProgress progress;
        BuildField3D<Order, double>(field, pool, in.record, progress, 0, 490);
        EXPECT_LT(LargestError(field, Order, in.record, f), solver.tolerance[Order - 3] * largest);
        SplineField3DD::Destroy(field);
    }
}

TEST(FlatField3DFit, WithEnoughPointsAQuadraticFitReproducesAQuadratic)
{
    ExpectReproduces<3>(HarmonicQuadratic);
}

TEST(FlatField3DFit, WithEnoughPointsACubicFitReproducesACubic)
{
    ExpectReproduces<4>(HarmonicCubic);
}

TEST(FlatField3DFit, CurvatureOfTheDataIsSmoothedAway)
{
    // Not harmonic, under the settings of the quadratic test above: the
    // smoothing has a say and the fit departs from the data well beyond that
    // test's tolerance, which is so not met by a weak smoothing.
    Input in;
    MakeBox(in, NewSolverOption3D(kSolver3DConjugateGradients, kConnectedSolvers[0].residual[0]), {0, 0, 1, 40});
    const auto bowl = [](double x, double y, double z) {
        x -= 4, y -= 1, z -= 10.75;
        return x * x + y * y + z * z;
    };
    GridMetric3D* metric = FieldMetric3D<double>(in.record);
    AddLayer(in.record, LatticePoints(*metric, in.record, 3, bowl));
    GridMetric3D::Release(metric);
    SplineField3DD field;
    ThreadPool pool(1);
    SilentStageProgress progress;
    BuildField3D<3, double>(field, pool, in.record, progress, 0, 490);
    EXPECT_GT(LargestError(field, 3, in.record, bowl), 3e2 * kConnectedSolvers[0].tolerance[0] * 16);
    SplineField3DD::Destroy(field);
}

TEST(FlatField3DFit, FloatFieldsHoldTheNearestFloatOfTheDoubleSolution)
{
    // Inputs that floats hold exactly (power-of-two cells, point data
    // rounded to float) give both builders the same system in double.
    OwnedInput<FlatField3DInputF> f;
    Input d;
    SetBox(d.record, 3, 4, 5, 2.0, -1.0, 10.0, 0.5, 0.5, 0.25, 25.0);
    SetBox(f.record, 3, 4, 5, 2.0, -1.0, 10.0, 0.5, 0.5, 0.25, 25.0);
    d->weights = {0.25, 1, 0.5, 1.5};
    f->weights = {0.25f, 1, 0.5f, 1.5f};
    d->solver = NewSolverOption3D(kSolver3DConjugateGradients, 1e-12);
    f->solver = NewSolverOption3D(kSolver3DConjugateGradients, 1e-12);
    GridMetric3D* metric = FieldMetric3D<double>(d.record);
    const auto points = LatticePoints(*metric, d.record, 1, HarmonicQuadratic);
    std::vector<PointSpec<float>> floats;
    std::vector<PointSpec<double>> doubles;
    const double* g = metric->toGrid;
    for (const auto& p : points) {
        const PointSpec<float> q{float(p.x), float(p.y), float(p.z), float(p.value), float(p.weight)};
        // A face point that rounding to float put just outside the box is
        // on the face for the float builder (its inputs carry that
        // rounding) but outside for the double one: left out here.
        const double X = g[0] * q.x + g[1] * q.y + g[2], Y = g[0] * q.y - g[1] * q.x + g[3], Z = g[4] * q.z + g[5];
        if (X < 0 || X > 5 || Y < 0 || Y > 4 || Z < 0 || Z > 3)
            continue;
        floats.push_back(q);
        doubles.push_back({q.x, q.y, q.z, q.value, q.weight});
    }
    GridMetric3D::Release(metric);
    // Most points stay (76 of the 120).
    EXPECT_GT(doubles.size(), points.size() / 2);
    AddLayer(d.record, doubles);
    AddLayer(f.record, floats);
    SplineField3DF ff;
    SplineField3DD fd;
    ThreadPool pool(1);
    SilentStageProgress progress;
    BuildField3D<3, float>(ff, pool, f.record, progress, 0, 490);
    BuildField3D<3, double>(fd, pool, d.record, progress, 0, 490);
    ASSERT_EQ(ff.countZ, 5);
    ASSERT_EQ(ff.countY, 6);
    ASSERT_EQ(ff.countX, 7);
    int32_t differing = 0;
    for (int32_t z = 0; z < ff.countZ; ++z)
        for (int32_t y = 0; y < ff.countY; ++y)
            for (int32_t x = 0; x < ff.countX; ++x)
                differing += ff.coefficients[z][y][x] != float(fd.coefficients[z][y][x]);
    EXPECT_EQ(differing, 0);
    SplineField3DF::Destroy(ff);
    SplineField3DD::Destroy(fd);
}

TEST(FlatField3DFit, OneCellHasOneBlockOfCoefficients)
{
    for (int order : {3, 4}) {
        Input in;
        SetBox(in.record, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0);
        in->weights = {1, 1, 1, 1};
        in->solver = NewSolverOption3D(kSolver3DConjugateGradients, 1e-6);
        SplineField3DD field;
        ThreadPool pool(1);
        SilentStageProgress progress;
        if (order == 3)
            BuildField3D<3, double>(field, pool, in.record, progress, 0, 490);
        else
            BuildField3D<4, double>(field, pool, in.record, progress, 0, 490);
        EXPECT_EQ(field.countZ, order);
        EXPECT_EQ(field.countY, order);
        EXPECT_EQ(field.countX, order);
        EXPECT_EQ(field.cellHigh, (CellTriple{1, 1, 1}));
        SplineField3DD::Destroy(field);
    }
}

TEST(FlatField3DFit, NoPointInTheBoxGivesTheZeroField)
{
    // Without data, and with data only outside the box or of weight 0, the
    // right-hand side is zero: the zero field, not a division by zero.
    const std::vector<std::vector<PointSpec<double>>> cases = {
        {},
        {{-50, 3, 11, 7.0, 1.0}, {2.5, -1.0, 40, 3.0, 2.0}},
        {{3.0, 0.5, 10.5, 7.0, 0.0}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        Input in;
        MakeBox(in, NewSolverOption3D(kSolver3DConjugateGradients, 1e-6), {1, 1, 1, 1});
        AddLayer(in.record, cases[c]);
        SplineField3DD field;
        ThreadPool pool(1);
        SilentStageProgress progress;
        BuildField3D<4, double>(field, pool, in.record, progress, 0, 490);
        ASSERT_NE(field.coefficients, nullptr);
        for (int32_t z = 0; z < field.countZ; ++z)
            for (int32_t y = 0; y < field.countY; ++y)
                for (int32_t x = 0; x < field.countX; ++x)
                    ASSERT_EQ(field.coefficients[z][y][x], 0.0);
        SplineField3DD::Destroy(field);
    }
}

// A point on a face of the box within rounding is on the face; one a
// billionth of a cell out is outside, and adds nothing.
TEST(FlatField3DFit, APointOnAFaceWithinRoundingCounts)
{
    struct Case {
        double X, Y, Z; // grid position, cells
        bool kept;
    };
    const double in = 5e-13, out = 1e-9;
    const Case cases[] = {
        {5 + in, 4 + in, 3 + in, true}, {5 + out, 2.5, 1.5, false},
        {2.5, 4 + in, 1.5, true},       {2.5, 4 + out, 1.5, false},
        {-in, 1.5, -in, true},          {1.5, 2.5, 3 + out, false},
        {1.5, -out, 2.5, false},        {5, 4, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.X << " " << c.Y << " " << c.Z);
        Input box;
        MakeBox(box, NewSolverOption3D(kSolver3DConjugateGradients, 1e-6), {1, 1, 1, 1});
        GridMetric3D* metric = FieldMetric3D<double>(box.record);
        double x, y, z;
        GridToWorld(*metric, c.X, c.Y, c.Z, x, y, z);
        GridMetric3D::Release(metric);
        AddLayer(box.record, std::vector<PointSpec<double>>{{x, y, z, 7.0, 1.5}});
        SplineField3DD field;
        ThreadPool pool(1);
        SilentStageProgress progress;
        BuildField3D<3, double>(field, pool, box.record, progress, 0, 490);
        double largest = 0;
        for (int32_t k = 0; k < field.countZ; ++k)
            for (int32_t j = 0; j < field.countY; ++j)
                for (int32_t i = 0; i < field.countX; ++i)
                    largest = std::max(largest, std::fabs(field.coefficients[k][j][i]));
        if (c.kept)
            EXPECT_GT(largest, 0.1);
        else
            EXPECT_EQ(largest, 0.0);
        SplineField3DD::Destroy(field);
    }
}

// What BuildField3D<3, double> answers for the record `in` leaves, with the
// result left empty on a failure.
HRESULT BuildCode(Input& in)
{
    SplineField3DD field;
    ThreadPool pool(1);
    SilentStageProgress progress;
    const int64_t before = KVS::TestHooks::LiveBlocks();
    const HRESULT hr = CodeOf([&] { BuildField3D<3, double>(field, pool, in.record, progress, 0, 490); });
    if (FAILED(hr)) {
        EXPECT_EQ(field.coefficients, nullptr);
        EXPECT_EQ(field.metric, nullptr);
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << "a failed fit leaves nothing behind";
    }
    SplineField3DD::Destroy(field);
    return hr;
}

TEST(FlatField3DFit, RefusesResidualsNoIterationCanMeet)
{
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double residual;
        HRESULT code;
    } cases[] = {{0.0, kInvalidParam}, {-1e-6, kInvalidParam}, {kNaN, kInvalidParam},
                 {std::numeric_limits<double>::infinity(), kInvalidParam}, {1e-12, S_OK}, {0.5, S_OK}};
    for (int32_t kind : {kSolver3DConjugateGradients, kSolver3DPreconditioned}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " residual " << c.residual);
            Input in;
            MakeBox(in, NewSolverOption3D(kind, c.residual), {1, 1, 1, 1});
            AddLayer(in.record, {{3.0, 0.5, 10.5, 7.0, 1.0}});
            EXPECT_EQ(BuildCode(in), c.code);
        }
    }
}

TEST(FlatField3DFit, RefusesSolverOptionsItCannotUse)
{
    // A residual kind without its cell, and kinds outside 0 .. 3.
    for (int32_t kind : {kSolver3DConjugateGradients, kSolver3DPreconditioned}) {
        Input in;
        MakeBox(in, SolverOption3D{kind, nullptr}, {1, 1, 1, 1});
        EXPECT_EQ(BuildCode(in), kInvalidParam) << kind;
    }
    for (int32_t kind : {4, -1, 1000}) {
        Input in;
        MakeBox(in, SolverOption3D{kind, nullptr}, {1, 1, 1, 1});
        EXPECT_EQ(BuildCode(in), kInvalidParam) << kind;
    }
}

TEST(FlatField3DFit, RefusesAllZeroSmoothingWeightsAndBadNumbers)
{
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        void (*spoil)(FlatField3DInputD&);
        HRESULT code;
    } cases[] = {
        {"all-zero weights", [](FlatField3DInputD& r) { r.weights = {0, 0, 0, 1}; }, kInvalidParam},
        {"one weight left", [](FlatField3DInputD& r) { r.weights = {0, 0, 1e-3, 1}; }, S_OK},
        {"NaN corner", [](FlatField3DInputD& r) { r.highCorner.y = std::numeric_limits<double>::quiet_NaN(); },
         kInvalidParam},
        {"infinite angle", [](FlatField3DInputD& r) { r.angle = std::numeric_limits<double>::infinity(); },
         kInvalidParam},
        {"NaN point weight factor", [](FlatField3DInputD& r) { r.weights.wp = std::numeric_limits<double>::quiet_NaN(); },
         kInvalidParam},
        {"NaN point value", [](FlatField3DInputD& r) { r.pointLayers.items[0].items[0].value = std::numeric_limits<double>::quiet_NaN(); },
         kInvalidParam},
        {"negative point count", [](FlatField3DInputD& r) { r.pointLayers.items[0].count = -1; }, kInvalidParam},
        {"no cells along y", [](FlatField3DInputD& r) { r.cellCounts.ny = 0; }, kInvalidMetric},
        {"a flat box", [](FlatField3DInputD& r) { r.highCorner.z = r.lowCorner.z; }, kInvalidMetric},
        {"an inverted box", [](FlatField3DInputD& r) { std::swap(r.lowCorner.x, r.highCorner.x); }, kInvalidMetric},
    };
    (void)kNaN;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Input in;
        MakeBox(in, NewSolverOption3D(kSolver3DConjugateGradients, 1e-6), {1, 1, 1, 1});
        AddLayer(in.record, {{3.0, 0.5, 10.5, 7.0, 1.0}});
        const int32_t count = in->pointLayers.items[0].count;
        c.spoil(in.record);
        EXPECT_EQ(BuildCode(in), c.code);
        in->pointLayers.items[0].count = count;
    }
}

TEST(FlatField3DFit, TheGridCoversTheWholeBoxWhenItsCellsAreNotSquare)
{
    // Cells of 2 along x and 1 along y: the mean step, 1.5, would end the
    // grid at x = 6 and leave out the points beyond; the covering step is 2
    // along both axes.
    Input in;
    SetBox(in.record, 2, 4, 4, 0, 0, 0, 2.0, 1.0, 1.0, 0);
    in->weights = {1, 1, 1, 1};
    in->solver = NewSolverOption3D(kSolver3DConjugateGradients, 1e-12);
    EXPECT_EQ(CoveringHorizontalStep<double>(in.record), 2.0);
    AddLayer(in.record, {{7.5, 0.5, 1.0, 4.0, 1.0}});
    SplineField3DD field;
    ThreadPool pool(1);
    SilentStageProgress progress;
    BuildField3D<3, double>(field, pool, in.record, progress, 0, 490);
    EXPECT_EQ(field.metric->horizontalStep, 2.0);
    EXPECT_EQ(field.metric->verticalStep, 1.0);
    // The point near the far x face pulls the field up there.
    EXPECT_GT(Evaluate(field, 3, 3.75, 0.5, 1.0), 1.0);
    SplineField3DD::Destroy(field);

    // Square cells keep their size.
    SetBox(in.record, 2, 4, 4, 0, 0, 0, 1.25, 1.25, 1.0, 0);
    EXPECT_EQ(CoveringHorizontalStep<double>(in.record), 1.25);
}

} // namespace

namespace {

// The fit of one set of data given in cell units on a box of 2 x 3 x 3 cubic
// cells of side h with smoothing weights w (ws, wg, wd, wp): the points sit
// at the same grid positions with the same values in [0, 1] whatever the
// step; the code of the fit (S_OK with the field).
template <int Order>
HRESULT FitCubeCells(double h, SurfaceWeightsT<double> w, SplineField3DD& field)
{
    Input in;
    SetBox(in.record, 2, 3, 3, 5.0 * h, -2.0 * h, 3.0 * h, h, h, h, 0.0);
    in->weights = w;
    in->solver = NewSolverOption3D(kSolver3DDirect, 0);
    GridMetric3D* metric = FieldMetric3D<double>(in.record);
    std::vector<PointSpec<double>> points;
    // Inside the box: a point on its faces could round to either side.
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 6; ++i) {
                const double X = 0.25 + 0.5 * i, Y = 0.25 + 0.5 * j, Z = 0.25 + 0.5 * k;
                double x, y, z;
                GridToWorld(*metric, X, Y, Z, x, y, z);
                points.push_back({x, y, z, 0.5 + 0.4 * std::sin(1.3 * X - 0.7 * Y * Z), 1.0});
            }
    GridMetric3D::Release(metric);
    AddLayer(in.record, points);
    ThreadPool pool(1);
    SilentStageProgress progress;
    return CodeOf([&] { BuildField3D<Order, double>(field, pool, in.record, progress, 0, 490); });
}

} // namespace

// On cubic cells of side h with weights (0, 1, w, 1) the curvature term
// weighs w^2 / ((1 + w^2) h) times the points: beyond 1e8 the fit is
// refused with the flat fit's error instead of solved into rounding noise.
// Within it the fit is the fit at step 1 with weights (0, sqrt(h), w /
// sqrt(h)), the points weighted to make up for the other normalisation.
TEST(FlatField3DFit, TheSameInCellUnitsOrRefusedWhereTheCurvatureDrownsTheData)
{
    struct Case {
        double h, w;
        bool refused;
        double tolerance;
    };
    const Case cases[] = {
        {1.0, 1.0, false, 1e-12},
        {1e-12, 1e-9, false, 1e-8}, // stiffness 1e-6
        {1e-12, std::sqrt(0.9e-4 / (1 - 0.9e-4)), false, 2e-6}, // 0.9e8
        {1e-12, std::sqrt(1.1e-4 / (1 - 1.1e-4)), true, 0},     // 1.1e8
        {1e-12, 1.0, true, 0},
        {1e-150, 1.0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.h << " curvature weight " << c.w);
        SplineField3DD field;
        const HRESULT code = FitCubeCells<3>(c.h, {0.0, 1.0, c.w, 1.0}, field);
        if (c.refused) {
            EXPECT_EQ(code, kInvalidParam);
            continue;
        }
        ASSERT_EQ(code, S_OK);
        const double wg = std::sqrt(c.h), wd = c.w / std::sqrt(c.h);
        const double wp = std::sqrt((1 + c.w * c.w) / (wg * wg + wd * wd));
        SplineField3DD reference;
        ASSERT_EQ(FitCubeCells<3>(1.0, {0.0, wg, wd, wp}, reference), S_OK);
        double worst = 0;
        for (int32_t z = 0; z < field.countZ; ++z)
            for (int32_t y = 0; y < field.countY; ++y)
                for (int32_t x = 0; x < field.countX; ++x)
                    worst = std::max(worst, std::abs(field.coefficients[z][y][x] - reference.coefficients[z][y][x]));
        EXPECT_LT(worst, c.tolerance);
        SplineField3DD::Destroy(field);
        SplineField3DD::Destroy(reference);
    }
}
