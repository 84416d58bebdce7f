// The rifted 2D field fit from its input record, with the dense reference
// solver behind the rifted solver interface: what the rifts must do to a
// fitted field (nothing outside the window, separate sides, continuity at a
// rift's tip), the limits it must hold, and the records it must refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

#include "engine/solver/TreeSolver.h"
#include "engine/rift/RiftTreeSolver.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/rift/RiftField2DFit.h"
#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/rift/tests/DenseRiftSolver.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/field2d/tests/FitTestSupport.h"
#include "engine/rift/tests/RiftFitInput.h"

namespace {

using FitTest::Rounding;

template <int K, class Real>
void Build(RiftFieldContextT<K, Real>& context, RiftInput<Real>& in,
           const RiftTreeSolverFactories& solvers = kDenseRiftSolvers, int32_t passLimit = kDefaultLimitPassLimit)
{
    ThreadPool pool(1);
    SilentStageProgress progress;
    BuildRiftField2D<K, Real>(context, pool, in.Record(), progress, 0.0, 500.0, solvers, passLimit);
}

template <class Real>
const char* Precision()
{
    return std::is_same_v<Real, float> ? "float" : "double";
}

double Wavy(double x, double y) { return std::sin(0.2 * x) * 3.0 + 0.05 * x * y; }

// Scattered points of f over the window, with distinct weights.
template <class Real>
void Scatter(RiftInput<Real>& in, int count, uint32_t seed, double (*f)(double, double))
{
    std::mt19937 rng(seed);
    const CellPair lo = in.flat.record.windowLow, hi = in.flat.record.windowHigh;
    std::uniform_real_distribution<double> U(lo.col, hi.col), V(lo.row, hi.row), W(0.5, 2.0);
    for (int k = 0; k < count; ++k) {
        double x, y;
        in.flat.World(U(rng), V(rng), x, y);
        in.flat.values.push_back({Real(x), Real(y), Real(f(x, y)), Real(W(rng)), 0});
    }
}

// ---------------------------------------------------------------------------

// A rift that misses the window changes nothing: the coefficients are those
// of the flat fit of the same record (values, normals), with and without
// limits.
template <int K, class Real>
void OutsideRiftGivesTheFlatFit()
{
    SCOPED_TRACE(testing::Message() << "order " << K << " " << Precision<Real>());
    struct Case {
        const char* name;
        double lower, upper;
        bool exact, pointLimits;
        uint8_t cut;
    };
    // An exact point would be a combination of the rows of held
    // coefficients around it, so it comes only without limits.
    const Case cases[] = {
        {"free, one exact point", -FitTest::kInf, FitTest::kInf, true, false, 0},
        {"global bounds", -2.6, 6.5, false, false, 0},
        {"point limits, upper bound, cut", -FitTest::kInf, 6.5, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiftInput<Real> in({-1, 2}, {3, 6});
        Scatter(in, 30, 7, &Wavy);
        in.flat.values[4].exact = c.exact;
        in.flat.record.lowerBound = Real(c.lower);
        in.flat.record.upperBound = Real(c.upper);
        in.flat.record.cutExcess = c.cut;
        in.flat.record.constraintPrecision = Real(1e-4);
        if (c.pointLimits) {
            const auto& p = in.flat.values[2];
            const auto& q = in.flat.values[21];
            in.flat.pointLimits.push_back({p.x, p.y, Real(p.value - 0.2), 1});
            in.flat.pointLimits.push_back({q.x, q.y, Real(q.value + 0.2), 0});
        }
        for (int k = 0; k < 3; ++k) {
            const auto& p = in.flat.values[size_t(11 + 5 * k)];
            in.flat.normals.push_back(
                {p.x, p.y, Real(0.2 - 0.1 * k), Real(-0.3 + 0.25 * k), Real(1), Real(0.7 + 0.2 * k), p.value, Real(0.4), 0});
        }
        in.AddRift({{10.0, -3.0}, {12.0, 8.0}}, 0.7);

        ThreadPool pool(1);
        SilentStageProgress progress;
        SplineField2D<Real> flat;
        FitField2D<K, Real>(flat, pool, in.flat.Record(), {}, progress, 0.0, 500.0, FitTest::kDenseSolvers);
        RiftFieldContextT<K, Real> rifted;
        Build<K, Real>(rifted, in);
        ASSERT_EQ(rifted.coefficients.count, flat.coefficients.rowCount * flat.coefficients.colCount);
        for (int32_t i = 0; i < flat.coefficients.rowCount; ++i)
            for (int32_t j = 0; j < flat.coefficients.colCount; ++j)
                EXPECT_NEAR(double(rifted.coefficients.items[i * flat.coefficients.colCount + j]),
                            double(flat.coefficients.rows[i][j]), Rounding<Real>(3.0) * 50)
                    << i << "," << j;
        SplineField2D<Real>::Destroy(flat);
    }
}

TEST(RiftField2DFit, ARiftOutsideTheWindowGivesTheFlatFit)
{
    OutsideRiftGivesTheFlatFit<3, float>();
    OutsideRiftGivesTheFlatFit<3, double>();
    OutsideRiftGivesTheFlatFit<4, float>();
    OutsideRiftGivesTheFlatFit<4, double>();
}

// Value points on a grid over [0, 5]^2: `below(u)` under v = 2.5, `above(u)`
// over it.
template <class Real, class Below, class Above>
void SidedData(RiftInput<Real>& in, Below below, Above above)
{
    int k = 0;
    for (double u = 0.2; u < 5.0; u += 0.4)
        for (double v = 0.2; v < 5.0; v += 0.4, ++k)
            in.AddValue(u, v, v < 2.5 ? below(u) : above(u), 0.6 + 0.1 * (k % 7));
}

// Coherence 0: each side reproduces its own constant, and data moved on one
// side leave the other as it was.
template <int K, class Real>
void SidesFitTheirOwnData()
{
    SCOPED_TRACE(testing::Message() << "order " << K << " " << Precision<Real>());
    const double tol = Rounding<Real>(3.0) * 50;
    RiftInput<Real> in({0, 0}, {5, 5});
    in.AddRift({{-1.0, 2.5}, {6.0, 2.5}}, 0.0);
    SidedData(in, [](double) { return 1.25; }, [](double) { return -3.5; });
    RiftFieldContextT<K, Real> f;
    Build<K, Real>(f, in);
    for (double u : {0.1, 1.7, 4.9}) {
        EXPECT_NEAR(in.At(f, u, 0.3), 1.25, tol);
        EXPECT_NEAR(in.At(f, u, 2.45), 1.25, tol);
        EXPECT_NEAR(in.At(f, u, 2.55), -3.5, tol);
        EXPECT_NEAR(in.At(f, u, 4.8), -3.5, tol);
    }

    RiftInput<Real> moved({0, 0}, {5, 5});
    moved.AddRift({{-1.0, 2.5}, {6.0, 2.5}}, 0.0);
    SidedData(moved, [](double) { return 1.25; }, [](double u) { return -3.5 + 0.8 * u * u; });
    RiftFieldContextT<K, Real> g;
    Build<K, Real>(g, moved);
    for (double u : {0.1, 1.7, 4.9})
        for (double v : {0.3, 1.2, 2.45})
            EXPECT_NEAR(in.At(g, u, v), in.At(f, u, v), tol) << u << "," << v;
    EXPECT_GT(std::fabs(in.At(g, 4.0, 4.0) - in.At(f, 4.0, 4.0)), 1.0);
}

TEST(RiftField2DFit, SidesOfAnUncoupledRiftFitTheirOwnData)
{
    SidesFitTheirOwnData<3, float>();
    SidesFitTheirOwnData<3, double>();
    SidesFitTheirOwnData<4, float>();
    SidesFitTheirOwnData<4, double>();
}

// The smoothing energy of a constant difference is 0, so a pure throw across
// the rift costs nothing whatever the coherence, while the part of the jump
// that varies along the rift (sides of different slopes) shrinks as the
// coherence grows.
TEST(RiftField2DFit, CoherenceNarrowsTheVaryingPartOfTheJump)
{
    const auto jump = [](RiftInput<double>& in, const RiftFieldContextT<4, double>& f, double u) {
        return in.At(f, u, 2.52) - in.At(f, u, 2.48);
    };
    for (double c : {0.0, 4.0}) {
        RiftInput<double> in({0, 0}, {5, 5});
        in.AddRift({{-1.0, 2.5}, {6.0, 2.5}}, c);
        SidedData(in, [](double) { return 1.0; }, [](double) { return 3.0; });
        RiftFieldContextT<4, double> f;
        Build<4, double>(f, in);
        EXPECT_NEAR(jump(in, f, 1.5), 2.0, 1e-9) << "coherence " << c;
    }
    double last = 0.0;
    for (double c : {0.0, 0.3, 1.0, 3.0, 10.0, 30.0}) {
        RiftInput<double> in({0, 0}, {5, 5});
        in.AddRift({{-1.0, 2.5}, {6.0, 2.5}}, c);
        SidedData(in, [](double u) { return 1.0 + 0.3 * u; }, [](double u) { return 3.0 - 0.4 * u; });
        RiftFieldContextT<4, double> f;
        Build<4, double>(f, in);
        const double varying = std::fabs(jump(in, f, 4.5) - jump(in, f, 0.5));
        // The data's own varying part is 0.7 per unit over 4 units; the
        // smoothing takes a little of it even without coherence.
        if (c == 0.0)
            EXPECT_GT(varying, 0.85 * 0.7 * 4.0);
        else
            EXPECT_LT(varying, last) << "coherence " << c;
        last = varying;
    }
    EXPECT_LT(last, 0.1);
}

// A rift that stops in the middle of a cell does not cut that cell apart:
// around its tip the field is continuous, while further along the rift it
// jumps by nearly the step of the data.
template <int K, class Real>
void ContinuousAroundTheTip()
{
    SCOPED_TRACE(testing::Message() << "order " << K << " " << Precision<Real>());
    RiftInput<Real> in({0, 0}, {5, 5});
    in.AddRift({{-1.0, 2.5}, {1.2, 2.45}, {2.5, 2.5}}, 0.0);
    SidedData(in, [](double) { return 0.0; }, [](double) { return 2.0; });
    RiftFieldContextT<K, Real> f;
    Build<K, Real>(f, in);
    EXPECT_GT(in.At(f, 0.5, 2.52) - in.At(f, 0.5, 2.44), 1.2);
    const int n = 72;
    const double r = 0.2, step = 2.0 * M_PI * r / n;
    double previous = in.At(f, 2.5 + r, 2.5), largest = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double a = 2.0 * M_PI * k / n;
        const double value = in.At(f, 2.5 + r * std::cos(a), 2.5 + r * std::sin(a));
        largest = std::max(largest, std::fabs(value - previous));
        previous = value;
    }
    // A continuous field with slopes of a few units changes by a few steps
    // between neighbouring samples; a jump of the data's size would not.
    EXPECT_LT(largest, 5.0 * step) << "largest change between neighbours " << largest;
}

TEST(RiftField2DFit, AFieldIsContinuousAroundARiftTip)
{
    ContinuousAroundTheTip<3, float>();
    ContinuousAroundTheTip<3, double>();
    ContinuousAroundTheTip<4, float>();
    ContinuousAroundTheTip<4, double>();
}

// Limits on the side of a straight uncoupled rift whose data (3 below,
// -1 above) push against them, on both sides of the constraint precision.
template <int K, class Real>
void LimitsHold()
{
    SCOPED_TRACE(testing::Message() << "order " << K << " " << Precision<Real>());
    const double inf = FitTest::kInf, none = std::nan("");
    struct Case {
        const char* name;
        double lower, upper, eps;
        uint8_t cut;
        double pointUpper, pointLower; // at P (below the rift); NaN: none
        double belowLo, belowHi, aboveLo, aboveHi, atPLo, atPHi;
    };
    const Case cases[] = {
        // 3 exceeds 2.8 by more than eps: held at 2.8 (or within eps of it).
        {"upper held", -inf, 2.8, 0.1, 0, none, none, 2.8, 2.9, -1, -1, none, none},
        // An excess of 0.2 within eps = 0.25 is no violation.
        {"upper within eps", -inf, 2.8, 0.25, 0, none, none, 3, 3, -1, -1, none, none},
        {"upper within eps, cut", -inf, 2.8, 0.25, 1, none, none, 2.8, 2.8, -1, -1, none, none},
        {"lower held", -0.5, inf, 0.1, 0, none, none, 3, 3, -0.6, -0.5, none, none},
        {"equal bounds fix", 5, 5, 0.1, 0, none, none, 5, 5, 5, 5, none, none},
        {"crossed bounds fix at the midpoint", 6, 4, 0.1, 0, none, none, 5, 5, 5, 5, none, none},
        {"point upper", -inf, inf, 1e-3, 0, 2.0, none, none, none, -1, -1, 2.0, 2.0},
        // The coefficients' upper bound implies one of 2 at P, below the
        // point's own lower bound: the point is held at 2 exactly.
        {"implied upper under a point lower", -inf, 2.0, 1e-3, 0, none, 2.5, 1.9, 2.001, -1, -1, 2.0, 2.0},
        // An interval at P (two records at one place) under limits on both
        // sides: its upper side holds P; the implied sides add no rows that
        // would be parallel to the coefficients' and fail the solve.
        {"interval under both limits", -2.0, 2.8, 1e-3, 0, 2.5, 1.0, none, none, -1, -1, 2.5, 2.5},
        {"two records at one place under limits", -2.0, 2.8, 1e-3, 0, 2.5, 2.5, none, none, -1, -1, 2.5, 2.5},
        // The data (3) pull below an interval [3.5, 4]: its lower side holds P.
        {"interval above the data", -inf, inf, 1e-3, 0, 4.0, 3.5, none, none, -1, -1, 3.5, 3.5},
        {"interval above the data under limits", -2.0, 4.5, 1e-3, 0, 4.0, 3.5, none, none, -1, -1, 3.5, 3.5},
    };
    const double r = Rounding<Real>(5.0) * 50;
    const double pu = 2.1, pv = 1.3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiftInput<Real> in({0, 0}, {5, 5});
        in.AddRift({{-1.0, 2.5}, {6.0, 2.5}}, 0.0);
        SidedData(in, [](double) { return 3.0; }, [](double) { return -1.0; });
        in.flat.record.lowerBound = Real(c.lower);
        in.flat.record.upperBound = Real(c.upper);
        in.flat.record.constraintPrecision = Real(c.eps);
        in.flat.record.cutExcess = c.cut;
        double px, py;
        in.flat.World(pu, pv, px, py);
        if (!std::isnan(c.pointUpper))
            in.flat.pointLimits.push_back({Real(px), Real(py), Real(c.pointUpper), 1});
        if (!std::isnan(c.pointLower))
            in.flat.pointLimits.push_back({Real(px), Real(py), Real(c.pointLower), 0});
        RiftFieldContextT<K, Real> f;
        Build<K, Real>(f, in);
        for (double u : {0.3, 2.1, 4.6}) {
            for (double v : {0.3, 1.2, 2.3, 2.7, 3.8, 4.7}) {
                const bool below = v < 2.5;
                const double lo = below ? c.belowLo : c.aboveLo, hi = below ? c.belowHi : c.aboveHi;
                if (std::isnan(lo))
                    continue;
                const double value = in.At(f, u, v);
                EXPECT_GE(value, lo - r) << u << "," << v;
                EXPECT_LE(value, hi + r) << u << "," << v;
            }
        }
        if (!std::isnan(c.atPLo)) {
            EXPECT_GE(in.At(f, pu, pv), c.atPLo - r);
            EXPECT_LE(in.At(f, pu, pv), c.atPHi + r);
        }
    }
}

TEST(RiftField2DFit, LimitsHoldOnTheirSideOfTheRift)
{
    LimitsHold<3, float>();
    LimitsHold<3, double>();
    LimitsHold<4, float>();
    LimitsHold<4, double>();
}

// ---------------------------------------------------------------------------
// Refused records, failures, and the solver the build makes

int gSse2Made = 0, gAvxMade = 0;
KVS::Owned<RiftTreeSolver> CountedSse2(ThreadPool&, int32_t)
{
    ++gSse2Made;
    return KVS::MakeOwned<DenseRiftSolver>();
}
KVS::Owned<RiftTreeSolver> CountedAvx(ThreadPool&, int32_t)
{
    ++gAvxMade;
    return KVS::MakeOwned<DenseRiftSolver>();
}
constexpr RiftTreeSolverFactories kCountedSolvers{&CountedSse2, &CountedAvx};

// A small valid record: one rift across, data on both sides.
RiftInput<double> SmallRecord()
{
    RiftInput<double> in({0, 0}, {4, 4});
    in.AddRift({{-1.0, 1.7}, {2.0, 2.2}, {5.0, 1.9}}, 0.5);
    for (double u = 0.2; u < 4.0; u += 0.5)
        for (double v = 0.2; v < 4.0; v += 0.5)
            in.AddValue(u, v, v < 2.0 ? 1.0 + 0.2 * u : -2.0 + 0.1 * v);
    return in;
}

template <class Edit>
HRESULT BuildCode(Edit edit, RiftFieldContextT<3, double>& f)
{
    RiftInput<double> in = SmallRecord();
    const RiftField2DInputD& record = in.Record();
    RiftField2DInputD copy = record;
    edit(in, copy);
    ThreadPool pool(1);
    SilentStageProgress progress;
    return KVS::GuardedCall(
        [&] { BuildRiftField2D<3, double>(f, pool, copy, progress, 0.0, 500.0, kCountedSolvers); });
}

TEST(RiftField2DFit, RefusedRecordsLeaveAnEmptyContext)
{
    using Edit = void (*)(RiftInput<double>&, RiftField2DInputD&);
    const double nan = std::nan("");
    static double sNan = nan;
    struct Case {
        const char* name;
        Edit edit;
        HRESULT code;
    };
    const HRESULT invalid = GTSR::Exeptions::EInvalidParam().code;
    const Case cases[] = {
        {"fewer coherence weights than rifts", [](RiftInput<double>&, RiftField2DInputD& r) { r.coherenceWeights.count = 0; },
         KVS::EParam().code},
        {"NaN rift coordinate", [](RiftInput<double>& in, RiftField2DInputD&) { in.lines[0][1].by = sNan; }, invalid},
        {"negative rift count", [](RiftInput<double>&, RiftField2DInputD& r) { r.rifts.count = -1; }, invalid},
        {"rift line without segments block", [](RiftInput<double>& in, RiftField2DInputD&) { in.arrays[0].items = nullptr; },
         invalid},
        {"infinite coherence", [](RiftInput<double>& in, RiftField2DInputD&) { in.coherence[0] = FitTest::kInf; },
         invalid},
        {"NaN value", [](RiftInput<double>& in, RiftField2DInputD&) { in.flat.values[3].value = sNan; }, invalid},
        {"NaN bound", [](RiftInput<double>&, RiftField2DInputD& r) { r.upperBound = sNan; }, invalid},
        {"reversed window", [](RiftInput<double>&, RiftField2DInputD& r) { r.windowHigh.col = r.windowLow.col; },
         invalid},
        {"crossing rifts",
         [](RiftInput<double>& in, RiftField2DInputD& r) {
             in.AddRift({{1.0, -1.0}, {1.5, 5.0}}, 0.0);
             r = in.Record();
         },
         KVS::EInternal().code},
        {"window beyond the fine range",
         [](RiftInput<double>&, RiftField2DInputD& r) { r.windowHigh.col = 200000; }, KVS::EOverflow().code},
    };
    for (const Case& c : cases) {
        RiftFieldContextT<3, double> f;
        gSse2Made = 0;
        EXPECT_EQ(BuildCode(c.edit, f), c.code) << c.name;
        EXPECT_EQ(f.coefficients.count, 0) << c.name;
        EXPECT_EQ(f.geometry.entries, nullptr) << c.name;
        EXPECT_EQ(gSse2Made, 0) << c.name;
    }
    RiftFieldContextT<3, double> f;
    EXPECT_EQ(BuildCode([](RiftInput<double>&, RiftField2DInputD&) {}, f), S_OK);
    EXPECT_GT(f.coefficients.count, 49);
}

// An island cut off by a closed rift with no data in it has a free level,
// coherence or not; the build refuses it before any solver is made.
TEST(RiftField2DFit, AnIslandWithoutDataIsRefused)
{
    for (double coherence : {0.0, 0.5}) {
        for (bool dataInside : {false, true}) {
            SCOPED_TRACE(testing::Message() << "coherence " << coherence << (dataInside ? ", data inside" : ""));
            RiftInput<double> in({0, 0}, {4, 4});
            in.AddRift({{1.5, 1.5}, {2.5, 1.5}, {2.5, 2.5}, {1.5, 2.5}, {1.5, 1.5}}, coherence);
            for (double u = 0.1; u < 4; u += 0.3)
                for (double v = 0.1; v < 4; v += 0.3)
                    if (u < 1.4 || u > 2.6 || v < 1.4 || v > 2.6)
                        in.AddValue(u, v, 1.0 + 0.1 * u);
            if (dataInside)
                in.AddValue(2.1, 1.9, 4.5, 0.3);
            RiftFieldContextT<3, double> f;
            ThreadPool pool(1);
            SilentStageProgress progress;
            gSse2Made = 0;
            const HRESULT code = KVS::GuardedCall(
                [&] { BuildRiftField2D<3, double>(f, pool, in.Record(), progress, 0.0, 500.0, kCountedSolvers); });
            if (dataInside) {
                // Only the point moves the island's level, so it meets it.
                ASSERT_EQ(code, S_OK);
                EXPECT_NEAR(in.At(f, 2.1, 1.9), 4.5, 1e-9);
            } else {
                EXPECT_EQ(code, GTSR::Exeptions::ECalcImpossible().code);
                EXPECT_EQ(gSse2Made, 0);
                EXPECT_EQ(f.coefficients.count, 0);
            }
        }
    }
}

// The AVX solver only when asked for and usable; the SSE2 one otherwise.
TEST(RiftField2DFit, TheSolverFollowsTheAvxFlag)
{
    for (uint8_t flag : {uint8_t(0), uint8_t(1)}) {
        RiftInput<double> in = SmallRecord();
        in.flat.record.useAvx = flag;
        gSse2Made = gAvxMade = 0;
        RiftFieldContextT<3, double> f;
        Build<3, double>(f, in, kCountedSolvers);
        const bool avx = UseAvxKernels(flag);
        EXPECT_EQ(gAvxMade, avx ? 1 : 0) << int(flag);
        EXPECT_EQ(gSse2Made, avx ? 0 : 1) << int(flag);
    }
    RiftInput<double> in = SmallRecord();
    RiftFieldContextT<3, double> f;
    EXPECT_THROW((Build<3, double>(f, in, RiftTreeSolverFactories{nullptr, nullptr})), KVS::EInvalidPtr);
    EXPECT_EQ(f.coefficients.count, 0);
}

// A progress item that asks to stop at its first report.
class StoppingProgress final : public StageProgress {
public:
    bool IsDue() override { return true; }
    bool Report(double) override { return true; }
    uint32_t Interval() override { return 0; }
};

// A limit loop that needs more passes than allowed, and a stop request,
// fail with their codes and leave the context empty.
TEST(RiftField2DFit, PassLimitAndStopFailCleanly)
{
    RiftInput<double> in({0, 0}, {5, 5});
    in.AddRift({{-1.0, 2.5}, {6.0, 2.5}}, 0.0);
    SidedData(in, [](double u) { return 3.0 + 0.3 * u; }, [](double) { return -1.0; });
    in.flat.record.upperBound = 2.8;
    in.flat.record.constraintPrecision = 1e-6;
    RiftFieldContextT<3, double> f;
    EXPECT_THROW((Build<3, double>(f, in, kDenseRiftSolvers, 1)), GTSR::Exeptions::ECalcImpossible);
    EXPECT_EQ(f.coefficients.count, 0);
    Build<3, double>(f, in, kDenseRiftSolvers);
    EXPECT_GT(f.coefficients.count, 0);

    ThreadPool pool(1);
    StoppingProgress stop;
    EXPECT_THROW((BuildRiftField2D<3, double>(f, pool, in.Record(), stop, 0.0, 500.0, kDenseRiftSolvers)),
                 GTSR::Exeptions::EAborted);
    EXPECT_EQ(f.coefficients.count, 0);
    EXPECT_EQ(f.geometry.entries, nullptr);
}

// A failure at any allocation of a build with rifts, an exact point, bounds
// and a point bound leaves an empty context and no block behind.
TEST(RiftField2DFit, AFailureAtAnyAllocationLeavesNothingBehind)
{
    RiftInput<float> in({0, 0}, {4, 4});
    in.AddRift({{-1.0, 1.7}, {2.0, 2.2}, {5.0, 1.9}}, 0.5);
    in.AddRift({{2.5, 4.5}, {2.6, 3.0}}, 0.0);
    for (double u = 0.2; u < 4.0; u += 0.5)
        for (double v = 0.2; v < 4.0; v += 0.5)
            in.AddValue(u, v, v < 2.0 ? 1.0 + 0.2 * u : -2.0 + 0.1 * v);
    in.flat.values[5].exact = 1;
    in.flat.record.upperBound = 0.9f;
    double px, py;
    in.flat.World(3.1, 3.3, px, py);
    in.flat.pointLimits.push_back({float(px), float(py), -1.9f, 0});
    const RiftField2DInputF& record = in.Record();
    ThreadPool pool(1);
    SilentStageProgress progress;
    bool completed = false;
    int failures = 0;
    for (int n = 0; !completed && n < 5000; ++n) {
        RiftFieldContextT<3, float> f;
        const int64_t before = KVS::TestHooks::LiveBlocks();
        KVS::TestHooks::FailAllocationAfter(n);
        try {
            BuildRiftField2D<3, float>(f, pool, record, progress, 0.0, 500.0, kDenseRiftSolvers);
            completed = true;
            KVS::TestHooks::FailAllocationAfter(-1);
            f.Destroy();
        } catch (const KVS::EOutOfMemory&) {
            ++failures;
            EXPECT_EQ(f.coefficients.count, 0) << n;
            EXPECT_EQ(f.geometry.entries, nullptr) << n;
        }
        EXPECT_EQ(KVS::TestHooks::LiveBlocks(), before) << n;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failures, 20);
}

// Positions the build reports through its solver.
class RecordingProgress final : public StageProgress {
public:
    std::vector<double> positions;
    bool IsDue() override { return true; }
    bool Report(double position) override
    {
        positions.push_back(position);
        return false;
    }
    uint32_t Interval() override { return 0; }
};

// Without limits one solve takes the whole range; with them the first solve
// takes its first half and the limit loop the second.
TEST(RiftField2DFit, TheSolveAndTheLimitLoopShareTheRange)
{
    for (bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "limited" : "free");
        RiftInput<double> in = SmallRecord();
        if (limited)
            in.flat.record.upperBound = 0.9;
        RiftFieldContextT<3, double> f;
        ThreadPool pool(1);
        RecordingProgress progress;
        BuildRiftField2D<3, double>(f, pool, in.Record(), progress, 100.0, 300.0, kDenseRiftSolvers);
        ASSERT_GE(progress.positions.size(), 2u);
        EXPECT_EQ(progress.positions[0], 100.0);
        EXPECT_EQ(progress.positions[1], limited ? 200.0 : 300.0);
        if (limited) {
            EXPECT_GT(progress.positions.size(), 2u) << "the bound should need rows";
            for (size_t k = 2; k < progress.positions.size(); ++k) {
                EXPECT_GE(progress.positions[k], 200.0);
                EXPECT_LE(progress.positions[k], 300.0);
            }
        } else {
            EXPECT_EQ(progress.positions.size(), 2u);
        }
    }
}

// The sparse rift solver gives the dense reference's fit through the
// builder: a bent rift, a rift ending inside the window, an exact point;
// free and with limits that need rows.
template <int K>
void SparseMatchesDense(const RiftTreeSolverFactories& sparse)
{
    for (int pass = 0; pass < 2; ++pass) {
        RiftInput<double> in({-2, -1}, {7, 8});
        Scatter(in, 80, 21, &Wavy);
        in.flat.values[7].exact = 1;
        // The rifts in grid coordinates of the window [-1, 8) x [-2, 7).
        in.AddRift({{-2.0, 1.3}, {2.2, 2.1}, {5.1, 0.4}, {9.0, 0.9}}, 0.6);
        in.AddRift({{3.3, 7.5}, {3.9, 3.6}}, 0.0);
        if (pass == 1) {
            in.flat.record.lowerBound = -2.0;
            in.flat.record.upperBound = 2.0;
            in.flat.values[7].exact = 0;
        }
        RiftFieldContextT<K, double> dense, tree;
        Build<K, double>(dense, in);
        Build<K, double>(tree, in, sparse);
        ASSERT_EQ(dense.coefficients.count, tree.coefficients.count);
        double worst = 0;
        for (int32_t k = 0; k < dense.coefficients.count; ++k)
            worst = std::max(worst, std::fabs(dense.coefficients.items[k] - tree.coefficients.items[k]));
        EXPECT_LT(worst, 1e-8) << "order " << K << (pass ? " with limits" : " free");
    }
}

TEST(RiftField2DFit, TheSparseSolverGivesTheDenseFit)
{
    const RiftTreeSolverFactories sse2Only{kRiftTreeSolverFactories.sse2, kRiftTreeSolverFactories.sse2};
    SparseMatchesDense<3>(sse2Only);
    SparseMatchesDense<4>(sse2Only);
    if (IsAvxUsable()) {
        const RiftTreeSolverFactories avxOnly{kRiftTreeSolverFactories.avx, kRiftTreeSolverFactories.avx};
        SparseMatchesDense<3>(avxOnly);
        SparseMatchesDense<4>(avxOnly);
    }
}

} // namespace

namespace {

// One set of data given in cell units on a grid of step h, a coupled rift
// across it: the points sit at the same grid positions with the same values
// in [0, 1] whatever the step, the origin moves with it.
template <int K>
HRESULT FitRiftInCellUnits(double h, const SurfaceWeightsT<double>& weights, RiftFieldContextT<K, double>& f,
                           RiftInput<double>& in)
{
    in.flat.record.origin = {10.0 * h, -4.0 * h};
    in.flat.record.cellStep = h;
    in.flat.record.weights = weights;
    in.AddRift({{-1.0, 2.5}, {3.0, 2.6}}, 1.0);
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> U(0.0, 5.0);
    for (int k = 0; k < 40; ++k) {
        const double u = U(rng), v = U(rng);
        in.AddValue(u, v, 0.5 + 0.4 * std::sin(0.9 * u - 0.5 * v));
    }
    return KVS::GuardedCall([&] { Build<K, double>(f, in); });
}

} // namespace

// In cell units the step enters only through the curvature term, as in the
// flat fit: a rifted fit at step h with curvature weight w is the fit at
// step 1 with weight w / h, the points weighted to make up for the other
// normalisation. It is that fit wherever the fit resolves its data, and
// refused with the flat fit's error where the curvature would drown them
// (stiffness w^2 / ((1 + w^2) h^2) beyond 1e8), where the solver would
// otherwise meet a pivot lost in rounding.
TEST(RiftField2DFit, TheSameInCellUnitsWhateverTheStepOrRefused)
{
    struct Case {
        double h, w;
        bool refused;
        double tolerance;
    };
    const Case cases[] = {
        {1e-12, 1e-9, false, 1e-8}, // stiffness 1e6
        {1e-12, 1.0, true, 0},
        {1e-6, std::sqrt(0.9e-4 / (1 - 0.9e-4)), false, 2e-6}, // 0.9e8, within the limit
        {1e-6, std::sqrt(1.1e-4 / (1 - 1.1e-4)), true, 0},     // 1.1e8, beyond it
        {1e-150, 1.0, true, 0},
        {1.0, 1.0, false, 1e-12},
        {1e150, 1.0, false, 1e-12},
    };
    const HRESULT invalidParam = KVS::GuardedCall([] { throw GTSR::Exeptions::EInvalidParam(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.h << " curvature weight " << c.w);
        RiftInput<double> in({0, 0}, {5, 5});
        RiftFieldContextT<4, double> f;
        const HRESULT code = FitRiftInCellUnits<4>(c.h, {0.0, 1.0, c.w, 1.0}, f, in);
        if (c.refused) {
            EXPECT_EQ(code, invalidParam);
            continue;
        }
        ASSERT_EQ(code, S_OK);
        const double wd = c.w / c.h, lambda = (1.0 + c.w * c.w) / (1.0 + wd * wd);
        RiftInput<double> ref({0, 0}, {5, 5});
        RiftFieldContextT<4, double> g;
        ASSERT_EQ(FitRiftInCellUnits<4>(1.0, {0.0, 1.0, wd, std::sqrt(lambda)}, g, ref), S_OK);
        double worst = 0;
        for (double u = 0.1; u < 5; u += 0.7)
            for (double v = 0.1; v < 5; v += 0.7)
                worst = std::max(worst, std::fabs(in.At(f, u, v) - ref.At(g, u, v)));
        EXPECT_LT(worst, c.tolerance);
    }
}
