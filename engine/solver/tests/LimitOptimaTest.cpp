// The constrained optima of every fit that drives the value-limit active-set
// loop (LimitActiveSetT::Iterate) through the sparse tree solver, frozen from
// the solver as it was when they were recorded: the flat and rifted fields,
// the rifted package, the in-process package level and fault surface, and
// the first-generation subrange field, package level and surface. Each case
// is small, its limits bind, and its optimum is compared value by value;
// however the solver comes to hold and factorise the active rows, it must end
// at the same optimum within the constraint precision (0.001, relative for
// large values), hold its limits, keep as many rows where the fit shows them,
// and fail with the same code where the rows cannot be met.
//
// A case whose golden values are missing fails and prints what it got, with
// every digit, for the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/ThreadPool.h"
#include "engine/field2d/tests/FitTestSupport.h"
#include "engine/package/PackageTreeSolver.h"
#include "engine/package/tests/PackageTestSupport.h"
#include "engine/rift/RiftField2DFit.h"
#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/rift/RiftTreeSolver.h"
#include "engine/rift/tests/RiftFitInput.h"
#include "engine/solver/TreeSolver.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/problems/ApproximateSurface.h"
#include "engine_gen1/problems/PackageLimits.h"
#include "engine_gen1/problems/SubrangeField.h"
#include "engine_gen1/problems/tests/PackageFixtures.h"
#include "engine_gen1/solver/LsqSolver.h"
#include "engine_inproc/faultsurface/FittedFaultSurface.h"
#include "engine_inproc/package/PackageLevel.h"

namespace {

constexpr int32_t kNotShown = -1;

// The constraint precision of every case, and the limits' allowance.
constexpr double kPrecision = 1e-3;

struct Bound {
    double value;
    double limit;
    bool upper;
};

// What one fit gives: its code, the values the case watches, the rows the
// solver still holds at the end where the fit lets the test see them, and
// the limits the optimum must keep.
struct Optimum {
    HRESULT code = S_OK;
    std::vector<double> values;
    int32_t heldRows = kNotShown;
    std::vector<Bound> bounds;
};

std::string Listing(const Optimum& o)
{
    char line[64];
    std::snprintf(line, sizeof line, "code 0x%08X, held rows %d, values {", uint32_t(o.code), o.heldRows);
    std::string s = line;
    for (size_t k = 0; k < o.values.size(); ++k) {
        std::snprintf(line, sizeof line, "%s%.17g", k ? ", " : "", o.values[k]);
        s += line;
    }
    return s + "}";
}

// ---------------------------------------------------------------------------
// Solvers that show their active set

// When the fit deletes the solver, the rows it still held: the size of the
// active set at the optimum.
int32_t gHeldRows = kNotShown;

// Forwards every call to the SSE2 sparse solver of its kind (the AVX one
// rounds differently, and the table must not depend on the processor) and
// counts the added rows it keeps.
template <class Interface, class System, class Row>
class HeldRowsOf : public Interface {
public:
    explicit HeldRowsOf(KVS::Owned<Interface> inner) noexcept : inner_(std::move(inner)) {}
    ~HeldRowsOf() override { gHeldRows = held_; }

    void Solve(System& s, StageProgress& p, double lo, double hi) override { inner_->Solve(s, p, lo, hi); }
    bool AddConstraintRow(System& s, const Row& row) override
    {
        const bool kept = inner_->AddConstraintRow(s, row);
        held_ += kept ? 1 : 0;
        return kept;
    }
    void RemoveConstraintRow(int32_t index) override
    {
        inner_->RemoveConstraintRow(index);
        --held_;
    }
    double ConstraintValue(int32_t index) const override { return inner_->ConstraintValue(index); }
    void Resolve(System& s, StageProgress& p, double lo, double hi) override { inner_->Resolve(s, p, lo, hi); }
    RowMiss FindMissedRow(const System& s, double precision) const override
    {
        return inner_->FindMissedRow(s, precision);
    }
    int32_t TakeBackConflict(double precision, KVS::DynArray<int32_t>& sharing) override
    {
        return inner_->TakeBackConflict(precision, sharing);
    }

protected:
    KVS::Owned<Interface> inner_;
    int32_t held_ = 0;
};

class FlatHeldRows final : public HeldRowsOf<TreeSolver, FieldSystem2D, FieldConstraintRow> {
public:
    using HeldRowsOf::HeldRowsOf;
    void SolveForRhs(Table2D<double>& out, FieldSystem2D& s, const Table2D<double>& rhs, StageProgress& p,
                     double from, double to) override
    {
        inner_->SolveForRhs(out, s, rhs, p, from, to);
    }
};
using RiftHeldRows = HeldRowsOf<RiftTreeSolver, RiftSolveSystem, RiftEquation>;
using PackageHeldRows = HeldRowsOf<PackageTreeSolver, PackageSolveSystem, PackageEquation>;

template <class Interface, class Counter, KVS::Owned<Interface> (*Make)(ThreadPool&, int32_t)>
KVS::Owned<Interface> MakeCounted(ThreadPool& pool, int32_t chunk)
{
    return KVS::MakeOwned<Counter>(Make(pool, chunk));
}

constexpr auto* kFlatMake = &MakeCounted<TreeSolver, FlatHeldRows, &NewTreeSolverSse2>;
constexpr TreeSolverFactories kFlatSolvers{kFlatMake, kFlatMake};
constexpr auto* kRiftMake = &MakeCounted<RiftTreeSolver, RiftHeldRows, &NewRiftTreeSolverSse2>;
constexpr RiftTreeSolverFactories kRiftSolvers{kRiftMake, kRiftMake};
constexpr auto* kPackageMake = &MakeCounted<PackageTreeSolver, PackageHeldRows, &NewPackageTreeSolverSse2>;
constexpr PackageTreeSolverFactories kPackageSolvers{kPackageMake, kPackageMake};

// ---------------------------------------------------------------------------
// The flat and the rifted field (engine/field2d, engine/rift)

// A rectangle of the grid (u along the columns, v along the rows), its sides
// clear of every cell centre; the cells whose centres it holds are the
// area's.
struct GridRect {
    double u0, v0, u1, v1;
    bool HoldsCell(int32_t row, int32_t col) const
    {
        const double u = col + 0.5, v = row + 0.5;
        return u > u0 && u < u1 && v > v0 && v < v1;
    }
};

// An upper limit over the rectangle, as two triangles of world points.
struct AreaOver {
    std::vector<AreaTriangleD> triangles;
    AreaOver(const FitTest::InputBuilder<double>& in, const GridRect& r)
    {
        double x[4], y[4];
        in.World(r.u0, r.v0, x[0], y[0]);
        in.World(r.u1, r.v0, x[1], y[1]);
        in.World(r.u1, r.v1, x[2], y[2]);
        in.World(r.u0, r.v1, x[3], y[3]);
        triangles.push_back({x[0], y[0], x[1], y[1], x[2], y[2]});
        triangles.push_back({x[0], y[0], x[2], y[2], x[3], y[3]});
    }
    AreaLimitD Upper(double value)
    {
        AreaLimitD area{};
        area.triangles = {triangles.data(), int32_t(triangles.size())};
        area.upper = value;
        area.lower = std::nan("");
        return area;
    }
};

// Data on a jittered lattice of two points per cell side over the window,
// with weights that differ from point to point; `skip` leaves points out.
template <class F, class Skip>
void Lattice(FitTest::InputBuilder<double>& in, F&& f, Skip&& skip)
{
    const CellPair lo = in.record.windowLow, hi = in.record.windowHigh;
    for (int32_t a = 0; a < 2 * (hi.row - lo.row); ++a)
        for (int32_t b = 0; b < 2 * (hi.col - lo.col); ++b) {
            const double u = lo.col + (b + 0.5 + 0.3 * std::sin(1.3 * a + 0.7 * b)) / 2;
            const double v = lo.row + (a + 0.5 + 0.3 * std::cos(0.9 * a - 1.1 * b)) / 2;
            if (skip(u, v))
                continue;
            double x, y;
            in.World(u, v, x, y);
            in.values.push_back({x, y, f(u, v), 0.6 + 0.05 * ((7 * a + 3 * b) % 17), 0});
        }
}

// A ridge along the low rows that rises above 3.5 near u = 3 and sinks
// towards the far corner.
double Ridge(double u, double v)
{
    return 1.5 + 1.8 * std::sin(0.55 * u) * std::cos(0.35 * v) + 0.12 * u - 0.05 * v;
}

struct PointLimitAt {
    double u, v, value;
    bool upper;
};

struct FlatCase {
    GridRect area;
    double areaUpper;
    std::vector<PointLimitAt> points;
    // When a number: a data point of this value that must be met, at the
    // first point limit's place.
    double exactAtFirstPoint = std::nan("");
    int32_t passLimit = kDefaultLimitPassLimit;
    SurfaceWeightsT<double> weights{0.02, 0.6, 1.0, 1.3};
};

// Where the flat and the rifted cases read their fields.
const std::vector<std::pair<double, double>> kFlatSamples = {{2.5, 0.5}, {3.5, 1.5}, {5.0, 3.0}, {6.5, 2.5},
                                                             {8.5, 1.5}, {2.5, 6.5}, {7.5, 6.5}, {0.5, 0.5}};

template <int N>
Optimum FitFlat(const FlatCase& c)
{
    FitTest::InputBuilder<double> in({0, 0}, {8, 10});
    in.record.weights = c.weights;
    in.record.constraintPrecision = kPrecision;
    Lattice(in, &Ridge, [](double, double) { return false; });
    if (!std::isnan(c.exactAtFirstPoint)) {
        double x, y;
        in.World(c.points[0].u, c.points[0].v, x, y);
        in.values.push_back({x, y, c.exactAtFirstPoint, 0.9, 1});
    }
    AreaOver area(in, c.area);
    in.areaLimits.push_back(area.Upper(c.areaUpper));
    for (const PointLimitAt& p : c.points) {
        double x, y;
        in.World(p.u, p.v, x, y);
        in.pointLimits.push_back({x, y, p.value, uint8_t(p.upper)});
    }

    Optimum o;
    ThreadPool pool(2);
    SilentStageProgress progress;
    SplineField2DD field;
    gHeldRows = kNotShown;
    o.code = KVS::GuardedCall(
        [&] { FitField2D<N, double>(field, pool, in.Record(), {}, progress, 0, 490, kFlatSolvers, c.passLimit); });
    if (o.code != S_OK)
        return o;
    o.heldRows = gHeldRows;
    const auto at = [&](double u, double v) {
        double x, y;
        in.World(u, v, x, y);
        return EvaluateField2D<N, double>(field, {x, y});
    };
    for (const auto& [u, v] : kFlatSamples)
        o.values.push_back(at(u, v));
    for (const PointLimitAt& p : c.points) {
        o.values.push_back(at(p.u, p.v));
        o.bounds.push_back({at(p.u, p.v), p.value, p.upper});
    }
    // A coefficient is the area's when one of the cells it acts on is.
    const CellPair lo = in.record.windowLow, hi = in.record.windowHigh;
    for (int32_t i = 0; i < field.coefficients.rowCount; ++i)
        for (int32_t j = 0; j < field.coefficients.colCount; ++j) {
            bool inArea = false;
            for (int r = 0; r < N; ++r)
                for (int k = 0; k < N; ++k) {
                    const int32_t ci = lo.row + i - r, cj = lo.col + j - k;
                    inArea |= ci >= lo.row && ci < hi.row && cj >= lo.col && cj < hi.col && c.area.HoldsCell(ci, cj);
                }
            if (inArea)
                o.bounds.push_back({field.coefficients.rows[i][j], c.areaUpper, true});
        }
    SplineField2DD::Destroy(field);
    return o;
}

// The rectangles of the flat cases' areas: one over the ridge's crest, one
// over most of the window, and a smaller one beside point limits. Over the
// first two (the quadratic fit with a weaker gradient term) the loop holds
// the crest too high on its way, a neighbourhood at a time, and must release
// a row again before it settles.
constexpr GridRect kCrestArea{1.2, -0.4, 6.2, 4.3};
constexpr GridRect kWideArea{-0.4, -0.4, 8.2, 5.3};
constexpr GridRect kNarrowArea{1.2, -0.4, 4.2, 2.3};
// Two uppers (one inside the area, stricter than it) and a lower, each
// against the data.
const std::vector<PointLimitAt> kFlatPoints = {{7.3, 1.6, 0.8, true}, {3.1, 1.1, 2.0, true}, {2.3, 6.2, 1.3, false}};

Optimum FlatQuadArea()
{
    FlatCase c{kCrestArea, 2.0, {}};
    c.weights = {0.01, 0.1, 1.0, 1.3};
    return FitFlat<3>(c);
}
Optimum FlatCubicArea() { return FitFlat<4>({kWideArea, 2.6, {}}); }
Optimum FlatQuadPoints() { return FitFlat<3>({kNarrowArea, 2.4, kFlatPoints}); }
Optimum FlatCubicPoints() { return FitFlat<4>({kNarrowArea, 2.4, kFlatPoints}); }
// The loop needs more than its one pass.
Optimum FlatPassCap()
{
    FlatCase c{kCrestArea, 2.0, {}};
    c.passLimit = 1;
    return FitFlat<3>(c);
}
// A point that must be met at 3 where an upper point limit of 1 stands: the
// limit's row, once added, is the exact point's row with another value.
Optimum FlatExactPointAgainstItsLimit()
{
    FlatCase c{kCrestArea, 2.4, {{3.1, 1.1, 1.0, true}}};
    c.exactAtFirstPoint = 3.0;
    return FitFlat<3>(c);
}

// The rift runs from (-1, 3.7) to (9, 4.3) in grid units.
double RiftV(double u) { return 3.7 + 0.06 * (u + 1.0); }

// Below the rift a tilted plane that climbs over 3 towards the high columns,
// above it a gentler wavy one; an area over both sides of the rift's right
// part holds them (releasing rows on the way), and a point the upper side's
// corner.
template <int K>
Optimum FitRifted()
{
    RiftInput<double> in({0, 0}, {8, 8});
    in.flat.record.weights = {0.01, 0.8, 1.0, 1.1};
    in.flat.record.constraintPrecision = kPrecision;
    in.AddRift({{-1.0, RiftV(-1.0)}, {9.0, RiftV(9.0)}}, 0.4);
    Lattice(
        in.flat,
        [](double u, double v) {
            return v < RiftV(u) ? 2.0 + 0.4 * u - 0.1 * v : -0.5 + 0.25 * u + 0.15 * v + 0.3 * std::sin(u);
        },
        [](double u, double v) { return std::fabs(v - RiftV(u)) < 0.1; });
    const GridRect area{2.2, -0.5, 8.5, 5.8};
    AreaOver over(in.flat, area);
    in.flat.areaLimits.push_back(over.Upper(3.0));
    const PointLimitAt point{6.3, 6.1, 1.2, true};
    double px, py;
    in.flat.World(point.u, point.v, px, py);
    in.flat.pointLimits.push_back({px, py, point.value, 1});

    Optimum o;
    ThreadPool pool(2);
    SilentStageProgress progress;
    RiftFieldContextT<K, double> f;
    gHeldRows = kNotShown;
    o.code = KVS::GuardedCall(
        [&] { BuildRiftField2D<K, double>(f, pool, in.Record(), progress, 0.0, 500.0, kRiftSolvers); });
    if (o.code != S_OK)
        return o;
    o.heldRows = gHeldRows;
    const auto at = [&](double u, double v) {
        double x, y;
        in.flat.World(u, v, x, y);
        return double(EvaluateRiftField<K, double>(f, WorldPointOf<double>{x, y}));
    };
    for (const auto& [u, v] :
         std::vector<std::pair<double, double>>{{5.5, 1.5}, {7.5, 0.5}, {1.5, 1.5}, {3.0, 3.0}, {1.5, 6.5},
                                                {4.0, 5.0}, {2.0, 4.6}, {point.u, point.v}})
        o.values.push_back(at(u, v));
    o.bounds.push_back({at(point.u, point.v), point.value, true});
    // At the centre of a cell of the area every coefficient that acts is
    // held, so the field is too.
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c)
            if (area.HoldsCell(r, c))
                o.bounds.push_back({at(c + 0.5, r + 0.5), 3.0, true});
    return o;
}

Optimum RiftQuad() { return FitRifted<3>(); }
Optimum RiftCubic() { return FitRifted<4>(); }

// ---------------------------------------------------------------------------
// The rifted package (engine/package)

// Two surfaces over 5 x 7 cells, a rift across the high columns, whose wavy
// data cross each other in patches all over the window: the gap of 0.25
// between them binds in every patch, and a row is released on the way.
Optimum RiftPackage()
{
    PackageRecord<double> r(5, 7);
    r.AddRift({RiftSegmentT<double>{5.375, -0.5, 5.375, 5.5}}, 1.0);
    SurfaceSpec<double> upper, lower;
    upper.points = SampledPoints<double>(5, 7, [](double x, double y) { return 0.3 * std::sin(1.7 * x + 0.6 * y); });
    upper.prevOffset = 0.1;
    lower.points = SampledPoints<double>(5, 7, [](double x, double y) { return 0.3 * std::cos(1.9 * x - 0.5 * y); });
    lower.nextOffset = 0.15;
    AppendSurface(r.Root(), upper);
    AppendSurface(r.Root(), lower);

    Optimum o;
    PackageNodeT<3, double> result;
    ThreadPool pool(2);
    SilentStageProgress progress;
    gHeldRows = kNotShown;
    o.code = KVS::GuardedCall(
        [&] { BuildRiftPackage<3, double>(result, pool, r.record, progress, 0.0, 500.0, kPackageSolvers); });
    if (o.code != S_OK)
        return o;
    o.heldRows = gHeldRows;
    const auto& A = SurfaceAt(result, 0);
    const auto& B = SurfaceAt(result, 1);
    for (const auto* s : {&A, &B})
        for (const auto& [x, y] :
             std::vector<std::pair<double, double>>{{0.5, 1.5}, {2.0, 3.5}, {3.5, 2.5}, {6.5, 4.5}})
            o.values.push_back(EvaluateRiftField<3, double>(*s, WorldPointOf<double>{x, y}));
    for (int32_t n = 0; n < A.coefficients.count; ++n)
        o.bounds.push_back({A.coefficients.items[n] - B.coefficients.items[n], 0.25, false});
    return o;
}

// ---------------------------------------------------------------------------
// The in-process package level and fault surface (engine_inproc)

InProcess::FaultSurface CutCells(int32_t n, const std::vector<InProcess::FaultSegment>& segments)
{
    InProcess::FaultSegmentList faults{};
    faults.Assign(int32_t(segments.size()), 1, [&](InProcess::FaultSegment* items, KVS::IntPair* groups) {
        std::copy(segments.begin(), segments.end(), items);
        groups[0] = KVS::IntPair{0, int32_t(segments.size())};
    });
    InProcess::FaultSurface s{};
    InProcess::BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)),
                                            CellPair{0, 0}, CellPair{n, n}, faults);
    faults.Release();
    return s;
}

// The surface of coefficients c at (u, v) of a cell no fault comes near.
double PlainCellValue(const InProcess::FaultSurface& s, const float* c, double u, double v)
{
    const int32_t row = int32_t(std::floor(v)) - s.window.lower.row, col = int32_t(std::floor(u)) - s.window.lower.col;
    EXPECT_EQ(s.cells.rows[row][col].first, s.cells.rows[row][col].end) << "a cut cell at " << u << ", " << v;
    double bu[3], bv[3];
    BSplineWeights::QuadValues(u - std::floor(u), bu);
    BSplineWeights::QuadValues(v - std::floor(v), bv);
    double z = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            z += bv[i] * bu[j] * c[s.nodes.rows[row + i][col + j].first];
    return z;
}

// Points at the centres of half cells over [0, n]^2, of distinct weights.
template <class F>
std::vector<InProcess::DepthValuePoint> HalfCellPoints(int32_t n, F&& f)
{
    std::vector<InProcess::DepthValuePoint> out;
    for (int a = 0; a < 2 * n; ++a)
        for (int b = 0; b < 2 * n; ++b) {
            const float x = 0.25f + 0.5f * float(b), y = 0.25f + 0.5f * float(a);
            out.push_back({x, y, 0.5f, float(f(x, y)), 0.8f + 0.03f * float((5 * a + 3 * b) % 11), 0});
        }
    return out;
}

// Two surfaces of a plain 6 x 6 level whose data cross near x = 3.9: the
// later one must stay 0.2 + 0.2 above the earlier one, which binds beyond
// x = 3.
Optimum InProcessPackageLevel()
{
    InProcess::FaultSurface level = CutCells(6, {});
    std::vector<InProcess::DepthValuePoint> data[2] = {
        HalfCellPoints(6, [](double x, double y) { return 0.2 + 0.25 * (x - 3.0) + 0.04 * y; }),
        HalfCellPoints(6, [](double x, double y) { return 0.6 - 0.2 * (x - 3.0) + 0.1 * std::sin(y); })};
    KVS::Array<InProcess::DepthValuePoint> layers[2] = {{data[0].data(), int32_t(data[0].size())},
                                                        {data[1].data(), int32_t(data[1].size())}};
    InProcess::PackageSurfaceSpec surfaces[2] = {{.weight = 1.0f, .offsetNext = 0.2f},
                                                 {.weight = 1.3f, .offsetPrev = 0.2f}};
    surfaces[0].layers = {&layers[0], 1};
    surfaces[1].layers = {&layers[1], 1};
    InProcess::PackageMemberSpec members[2] = {{InProcess::kPackageSurface, &surfaces[0]},
                                               {InProcess::kPackageSurface, &surfaces[1]}};
    InProcess::SurfacePackageSpec spec{};
    spec.weights[0] = 0.01f;
    spec.weights[1] = 0.0f;
    spec.weights[2] = 1.0f;
    spec.weights[3] = 1.0f;
    spec.limitTolerance = float(kPrecision);
    spec.useAvx = 0;
    spec.members = {members, 2};

    Optimum o;
    const int32_t P = level.coefficientCount;
    std::vector<float> c[2] = {std::vector<float>(size_t(P), 0.0f), std::vector<float>(size_t(P), 0.0f)};
    float* rows[2] = {c[0].data(), c[1].data()};
    SilentStageProgress progress;
    o.code = KVS::GuardedCall([&] {
        const KVS::Array<InProcess::PackageMemberResult> none{};
        const InProcess::PackageLevelSimilarity sim =
            InProcess::BuildPackageLevelSimilarity(spec, InProcess::PackageLevelStack{&none, 1});
        InProcess::SolveSurfacePackageLevel(level, sim, rows, {}, spec, {}, {}, progress);
    });
    if (o.code == S_OK) {
        for (const auto& [u, v] :
             std::vector<std::pair<double, double>>{{0.3, 2.6}, {4.6, 1.4}, {5.7, 5.2}, {2.2, 4.8}})
            for (int k = 0; k < 2; ++k)
                o.values.push_back(PlainCellValue(level, c[k].data(), u, v));
        for (int32_t q = 0; q < P; ++q)
            o.bounds.push_back({double(c[1][size_t(q)]) - c[0][size_t(q)], 0.4, false});
    }
    InProcess::FaultSurface::ReleaseShared(level);
    return o;
}

// A 6 x 6 surface cut by a fault along x = 3.5 with a jump of 2.5 across it,
// every coefficient at most 5 (an inverted area without triangles holds
// every cell) and a lower point on the plain column that lifts the surface.
Optimum InProcessFaultSurface()
{
    constexpr float kFaultX = 3.5f;
    std::vector<InProcess::DepthValuePoint> data = HalfCellPoints(6, [](double x, double y) {
        return x < kFaultX ? 0.5 * x + 0.25 * y + 1.0 + 0.1 * std::sin(2.0 * y) : 0.4 * x + 0.3 * y + 3.5;
    });
    std::erase_if(data, [](const InProcess::DepthValuePoint& p) { return std::fabs(p.x - kFaultX) < 0.1f; });
    const InProcess::DepthLimitPoint lift{0.6f, 1.3f, 0.5f, 2.6f, 0};
    KVS::Array<InProcess::DepthValuePoint> values{data.data(), int32_t(data.size())};
    KVS::Array<InProcess::DepthLimitPoint> limits{const_cast<InProcess::DepthLimitPoint*>(&lift), 1};
    InProcess::LimitArea area{};
    area.upper = 5.0f;
    area.lower = std::nanf("");
    area.invertUpper = 1;
    const float faultWeights[1] = {0.5f};
    InProcess::FaultSurfaceInput input{};
    input.weights[0] = 0.0f;
    input.weights[1] = 0.0f;
    input.weights[2] = 1.0f;
    input.weights[3] = 1.0f;
    input.smoothFactor = 1.0f;
    input.limitTolerance = float(kPrecision);
    input.clampAfterSolve = 0;
    input.valueLayers = {&values, 1};
    input.limitPointLayers = {&limits, 1};
    input.limitAreas = {&area, 1};
    input.faultWeights = {const_cast<float*>(faultWeights), 1};

    Optimum o;
    InProcess::FaultSurface cut =
        CutCells(6, {InProcess::FaultSegment{int32_t(kFaultX * 15360), 0, int32_t(kFaultX * 15360), 6 * 15360}});
    InProcess::FittedFaultSurface fitted{};
    SilentStageProgress progress;
    o.code = KVS::GuardedCall([&] { fitted = InProcess::FitFaultSurface(cut, input, progress, 0.0, 1.0); });
    if (o.code != S_OK)
        return o;
    const float* c = fitted.values.items;
    const int32_t n = fitted.values.count;
    // Coefficients on both sides of the fault, free and held; the cut
    // cells' copies of the nodes are numbered after the 8 x 8 nodes.
    for (int32_t k : {1, 6, 13, 22, 41, 52, 70, 85})
        o.values.push_back(k < n ? c[k] : std::nan(""));
    const double lifted = PlainCellValue(fitted, c, lift.x, lift.y);
    o.values.push_back(lifted);
    o.bounds.push_back({lifted, lift.value, false});
    for (int32_t k = 0; k < n; ++k)
        o.bounds.push_back({c[k], 5.0, true});
    InProcess::FittedFaultSurface::ReleaseShared(fitted);
    return o;
}

// ---------------------------------------------------------------------------
// The first generation (engine_gen1/problems)

// A bowl over 8 x 8 cells of step 2 whose rim rises above 5; an upper limit
// field of 5 over the first five columns of cells holds its side of the rim.
Optimum Gen1SubrangeField()
{
    constexpr int32_t side = KVG::kFineCellSide;
    const KVG::TsroGridMetricHolder m = KVG::TsroGridMetricHolder::Create(
        KVG::GridCounts{8, 8}, 2.0f, KVG::WorldPoint3F{10.0f, 20.0f, 0.0f}, 1.0f, nullptr);
    const CellPair low{0, 0}, high{8, 8};
    std::vector<TSRO::SubFieldPoint> points;
    int32_t n = 0;
    for (int32_t Y = side / 6; Y < high.row * side; Y += side / 3)
        for (int32_t X = side / 6; X < high.col * side; X += side / 3, ++n) {
            const double x = m->ToWorldX(float(X), float(Y)), y = m->ToWorldY(float(X), float(Y));
            const double z = 0.08 * (x - 17.3) * (x - 17.3) + 0.06 * (y - 28.6) * (y - 28.6) + 0.02 * x + 2.0;
            points.push_back({X, Y, float(z), 0.7f + 0.05f * float(n % 9)});
        }
    TSRO::SubFieldLayer layer;
    layer.interpolate = 0;
    KVS::AssignCopy(layer.points, int32_t(points.size()), points.data());
    TSRO::SubFieldDefinition d;
    d.metric = m;
    d.low = low;
    d.high = high;
    d.weights = TSRO::TsroSurfaceWeights{{0.0f, 0.0f, 1e-4f, 1.0f, 0.0f, 0.0f, 0.0f}};
    d.anisotropy = TSRO::AnisotropyVector{1.0f, 0.0f};
    d.layers = {&layer, 1};
    const TSRO::SubField upper(m, CellPair{0, 0}, CellPair{8, 5}, 5.0f);
    d.upperLimits = {&upper, 1};

    Optimum o;
    SilentStageProgress progress;
    o.code = KVS::GuardedCall([&] {
        const TSRO::SubField f = TSRO::SubFieldCreate(d, progress, 0.0, 1.0);
        for (const auto& [r, c] : std::vector<std::pair<int, int>>{
                 {0, 0}, {2, 3}, {5, 6}, {9, 2}, {1, 8}, {6, 9}, {9, 9}, {4, 7}})
            o.values.push_back(f.coefficients.rows[r][c]);
        // The limit field's coefficients are those of its five columns of
        // cells: the first seven columns of the field.
        for (int32_t r = 0; r < f.CoefficientRows(); ++r)
            for (int32_t c = 0; c < 7; ++c)
                o.bounds.push_back({f.coefficients.rows[r][c], 5.0, true});
    });
    layer.Release();
    return o;
}

// Two layers of a 4 x 4 cell level drawn towards planes that cross along
// x = 20, which must end gapNext + gapPrevious = 5 apart; the final push is
// off, so the loop's rows alone hold them.
Optimum Gen1PackageLevel()
{
    surffix::SurfaceFixture f({4, 4}, {0, 0}, {4, 4});
    pkgfix::Level l(f, 2);
    l.gapNext = {2.0f, 0.0f};
    l.gapPrevious = {0.0f, 3.0f};
    TSRO::PackageProblem p(l.Setup(1e-6, 0));
    pkgfix::Fill(p, *f.surface, [](int32_t m, double i, double j) {
        const double x = 10.0 * j - 10.0;
        return m == 0 ? 30.0 + (x - 20.0) / 2 + 0.4 * i : 30.0 - (x - 20.0) / 2 + 0.25 * i * i / 4;
    });
    TSRO::LsqSolver solver;
    SilentStageProgress progress;
    Optimum o;
    o.code = KVS::GuardedCall([&] { TSRO::SolveAndStore(p, solver, true, progress, 0, 1); });
    if (o.code != S_OK)
        return o;
    o.heldRows = p.limits.activeItems.count;
    const int32_t count = f.surface->CoefficientCount();
    for (int32_t id : {0, count / 5, 2 * count / 5, 3 * count / 5, count - 1})
        for (int m = 0; m < 2; ++m)
            o.values.push_back(l.coefficients[size_t(m)][size_t(id)]);
    for (int32_t id = 0; id < count; ++id)
        o.bounds.push_back({double(l.coefficients[1][size_t(id)]) - l.coefficients[0][size_t(id)], 5.0, false});
    return o;
}

// A bump of height 5 off the middle of a 6 x 6 cell surface, two data
// layers of their own weights, an upper area of 2 over the window and a
// lower limit point on the flank; no clamp after the solve.
Optimum Gen1Surface()
{
    surffix::SurfaceFixture f({6, 6}, {0, 0}, {6, 6});
    f.surface->clampAfterSolve = 0;
    const auto bump = [](double x, double y) {
        const double dx = x - 27.0, dy = y - 33.0;
        return 5.0 * std::exp(-(dx * dx + 1.4 * dy * dy) / 120.0) + 0.01 * x;
    };
    f.AddValues(surffix::Lattice(2, 2, 58, 58, 4), bump, 0.8f);
    f.AddValues(surffix::Lattice(4, 4, 56, 56, 8), bump, 1.3f);
    f.AddArea(0, 0, 60, 60, 2.0f, true);
    KVG::GridPointLayer layer;
    KVS::AssignRepeated(layer.points, 1,
                        KVG::GridFlagPoint{surffix::Fine(12), surffix::Fine(47), surffix::Z / 2, 1.5f, 0});
    KVS::Append(f.surface->limitPointLayers, layer);

    Optimum o;
    SilentStageProgress progress;
    o.code = KVS::GuardedCall([&] {
        const TSRO::TsroSurfaceField field = TSRO::ApproximateSurface(*f.surface, progress, 0, 500);
        const auto at = [&](double x, double y) {
            return field.ValueAt(KVG::IntPoint3{surffix::Fine(x), surffix::Fine(y), surffix::Z / 2});
        };
        for (const auto& [x, y] : std::vector<std::pair<double, double>>{
                 {27, 33}, {33, 27}, {50, 10}, {10, 10}, {45, 45}, {30, 15}, {20, 40}, {12, 47}})
            o.values.push_back(at(x, y));
        o.bounds.push_back({at(12, 47), 1.5, false});
        for (const float c : field.coefficients)
            o.bounds.push_back({c, 2.0, true});
    });
    return o;
}

// ---------------------------------------------------------------------------
// The table

struct LimitCase {
    const char* name;
    Optimum (*run)();
    HRESULT code;
    int32_t heldRows;
    std::vector<double> values;
};

const HRESULT kImpossible = GTSR::Exeptions::ECalcImpossible().code;

const LimitCase kCases[] = {
    {"FlatQuadraticArea", &FlatQuadArea, S_OK, 29,
     {2, 2, 2, 1.679511323, 0.9080613639, 0.344767763, 3.032818538, 1.974284879}},
    {"FlatCubicArea", &FlatCubicArea, S_OK, 28,
     {2.599959454, 2.599914876, 2.313581499, 1.675883436, 0.9313407289, 0.3555577449, 2.957733483, 2.147191234}},
    {"FlatQuadraticPointsAndArea", &FlatQuadPoints, S_OK, 17,
     {2.341838803, 1.895222757, 2.263081802, 1.674804688, 0.9068780534, 1.159939006, 3.026003979, 2.197371799, 0.8, 2,
      1.3}},
    {"FlatCubicPointsAndArea", &FlatCubicPoints, S_OK, 27,
     {2.187341799, 2.187341799, 2.270088242, 1.636688731, 0.8799912881, 0.9276884374, 3.02463378, 2.123085431, 0.8, 2,
      1.3}},
    {"RiftedQuadraticAreaAndPoint", &RiftQuad, S_OK, 43,
     {3, 3, 2.452299439, 2.860356816, 1.12219893, 1.061885006, 0.9251275251, 1.2}},
    {"RiftedCubicAreaAndPoint", &RiftCubic, S_OK, 59,
     {3, 3, 2.456359706, 2.900454998, 1.115824004, 1.054368236, 0.9312239672, 1.2}},
    {"RiftPackageCrossingSurfaces", &RiftPackage, S_OK, 76,
     {0.423871016, -0.03745806811, 0.3675780856, 0.2242346265, 0.173871016, -0.2884800774, 0.1175780856,
      -0.1899166977}},
    {"InProcessPackageLevelGaps", &InProcessPackageLevel, S_OK, kNotShown,
     {-0.3629516257, 1.182557813, 0.3053068264, 0.7053068361, 0.3205253833, 0.7205253636, 0.1698692713, 0.7115096465}},
    {"InProcessFaultSurfaceBounds", &InProcessFaultSurface, S_OK, kNotShown,
     {0.3043713272, 5, 2.041832924, 3.464630604, 3.563854694, 4.134017467, 5, 4.801027775, 2.599999879}},
    {"FirstGenerationSubrangeUpperLimit", &Gen1SubrangeField, S_OK, kNotShown,
     {5, 5, 3.495635748, 5, 9.938176155, 10.48898602, 15.05990601, 5.135973454}},
    {"FirstGenerationPackageThickness", &Gen1PackageLevel, S_OK, 18,
     {15.00004482, 44.99995804, 20.40019035, 40.06233978, 25.79977608, 35.25023651, 28.3812561, 33.3812561, 29.28124619,
      34.28124619}},
    {"FirstGenerationSurfaceLimits", &Gen1Surface, S_OK, kNotShown,
     {1.968786697, 1.864320899, 0.5061313361, 0.1011609528, 0.5862894133, 0.5319744032, 1.888744444, 1.500000007}},
    {"FlatLoopBeyondItsPassCap", &FlatPassCap, kImpossible, kNotShown, {}},
    {"FlatExactPointAgainstItsLimit", &FlatExactPointAgainstItsLimit, kImpossible, kNotShown, {}},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LimitOptima : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitOptima, MatchTheFrozenOptimum)
{
    const LimitCase& c = GetParam();
    const Optimum got = c.run();
    SCOPED_TRACE(Listing(got));
    ASSERT_EQ(uint32_t(got.code), uint32_t(c.code));
    if (c.code != S_OK)
        return;

    // The limits hold within the precision (and the rounding of a float
    // result), and some of them bind: otherwise the case says nothing about
    // the active rows.
    ASSERT_FALSE(got.bounds.empty());
    int32_t binding = 0;
    for (size_t k = 0; k < got.bounds.size(); ++k) {
        const Bound& b = got.bounds[k];
        const double slack = kPrecision + 1e-6 * std::max(1.0, std::fabs(b.limit));
        if (b.upper)
            EXPECT_LE(b.value, b.limit + slack) << "bound " << k;
        else
            EXPECT_GE(b.value, b.limit - slack) << "bound " << k;
        binding += std::fabs(b.value - b.limit) <= slack;
    }
    EXPECT_GT(binding, 0) << "no limit binds";

    ASSERT_FALSE(c.values.empty()) << "no frozen values for this case yet";
    ASSERT_EQ(got.values.size(), c.values.size());
    for (size_t k = 0; k < c.values.size(); ++k)
        EXPECT_NEAR(got.values[k], c.values[k], kPrecision * std::max(1.0, std::fabs(c.values[k]))) << "value " << k;
    EXPECT_EQ(got.heldRows, c.heldRows);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LimitOptima, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

} // namespace
