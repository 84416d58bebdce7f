// The assembled rifted system solved densely in the test (the tree solver
// does not take the rift kind yet) and the field evaluated: what the rifts
// and their coherence must do to a fitted field.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/rift/RiftPointKernels.h"
#include "engine/rift/tests/RiftTestSupport.h"

using rifttest::LineSlice;
using rifttest::Lines;
using rifttest::UnitMetric;

namespace {

const CellPair kLo{0, 0}, kHi{5, 5};

// Cholesky of the system's matrix over every key; the solution goes into
// the context's store.
template <int K>
void SolveInto(RiftFieldSystemT<K, double>& system, RiftFieldContextT<K, double>& f)
{
    std::vector<RiftBasisKey> keys;
    for (int i = system.LowCorner().row; i < system.HighCorner().row; ++i)
        for (int j = system.LowCorner().col; j < system.HighCorner().col; ++j)
            for (int b = 0; b < system.NodeBlockCount(CellPair{i, j}); ++b)
                keys.push_back(RiftBasisKey{i, j, b});
    const size_t n = keys.size();
    std::vector<double> L(n * n, 0.0), x(n);
    for (size_t p = 0; p < n; ++p) {
        x[p] = system.Rhs(keys[p]);
        for (size_t q = 0; q <= p; ++q) {
            const bool near = std::abs(keys[p].row - keys[q].row) < K && std::abs(keys[p].col - keys[q].col) < K;
            L[p * n + q] = near ? system.MatrixEntry(keys[p], keys[q]) : 0.0;
        }
    }
    ASSERT_TRUE(rifttest::CholeskyFactor(L, n)) << "singular";
    rifttest::CholeskySolve(L, n, x);
    for (size_t p = 0; p < n; ++p)
        f.coefficients.items[f.CoefficientIndex(keys[p])] = x[p];
}

// Value points on a 0.4 grid: value `below` under v = 2.5, `above` over it.
std::vector<ValuePointD> SidedData(double below, double above)
{
    std::vector<ValuePointD> points;
    for (double u = 0.2; u < 5.0; u += 0.4)
        for (double v = 0.2; v < 5.0; v += 0.4)
            points.push_back(ValuePointD{u, v, v < 2.5 ? below : above, 1.0, 0});
    return points;
}

template <int K>
void Fit(RiftFieldContextT<K, double>& f, const Lines& rifts, const std::vector<ValuePointD>& points,
         double coherence)
{
    LineSlice slice(rifts);
    RiftFieldContextT<K, double>::FromRifts(f, UnitMetric(), slice.Slice(), kLo, kHi, 0.0);
    RiftFieldSystemT<K, double> system(f);
    SmoothingStencil<K> S;
    const double weights[3] = {0.0, 1.0, 0.3};
    CellSmoothingStencil<K, double>(S, weights, 0.05, 0.0, 1.0, 1.0, 1.0, 0.0, 1.0, 0.0);
    std::vector<double> squares(rifts.size(), coherence * coherence);
    const KVS::Array<double> w{squares.data(), int32_t(squares.size())};
    AddRiftSmoothingTerms<K, double>(system, S);
    AddRiftCoherenceTerms<K, double>(system, S, w);
    AddRiftValueLayer<K, double>(system, 1.0, {const_cast<ValuePointD*>(points.data()), int32_t(points.size())});
    const int32_t free = CountFreeRegions<K, double>(system, w);
    ASSERT_EQ(free, 0);
    SolveInto<K>(system, f);
}

double At(const RiftFieldContextT<3, double>& f, double u, double v)
{
    return EvaluateRiftField<3, double>(f, WorldPointD{u, v});
}

const Lines kAcross{{{-1.0, 2.5, 6.0, 2.5}}};

} // namespace

// Coherence 0: each side fits its own constant, and data moved on one side
// leave the other as it was.
TEST(RiftFieldSolve, SidesOfAnUncoupledRiftFitTheirOwnData)
{
    RiftFieldContextT<3, double> f;
    Fit<3>(f, kAcross, SidedData(1.0, 3.0), 0.0);
    for (double u : {0.1, 1.7, 4.9}) {
        EXPECT_NEAR(At(f, u, 0.3), 1.0, 1e-9);
        EXPECT_NEAR(At(f, u, 2.45), 1.0, 1e-9);
        EXPECT_NEAR(At(f, u, 2.55), 3.0, 1e-9);
        EXPECT_NEAR(At(f, u, 4.8), 3.0, 1e-9);
    }
    std::vector<ValuePointD> moved = SidedData(1.0, 3.0);
    for (ValuePointD& p : moved) {
        if (p.y > 2.5)
            p.value = 3.0 + 0.5 * p.x * p.y;
    }
    RiftFieldContextT<3, double> g;
    Fit<3>(g, kAcross, moved, 0.0);
    for (double u : {0.1, 1.7, 4.9})
        for (double v : {0.3, 1.2, 2.45})
            EXPECT_NEAR(At(g, u, v), At(f, u, v), 1e-9);
    EXPECT_GT(std::fabs(At(g, 4.0, 4.0) - At(f, 4.0, 4.0)), 1.0);
}

// Coherence ties the shapes of the two sides, not their levels: the
// smoothing energy of a constant difference is 0, so a pure throw across the
// rift stays whatever the coherence, while the part of the jump that varies
// along the rift (sides of different slopes) shrinks as coherence grows.
TEST(RiftFieldSolve, CoherenceNarrowsTheVaryingPartOfTheJump)
{
    const auto jump = [](const RiftFieldContextT<3, double>& f, double u) {
        return At(f, u, 2.52) - At(f, u, 2.48);
    };
    for (double c : {0.0, 3.0}) {
        RiftFieldContextT<3, double> f;
        Fit<3>(f, kAcross, SidedData(1.0, 3.0), c);
        EXPECT_NEAR(jump(f, 1.5), 2.0, 1e-9) << "coherence " << c;
    }
    std::vector<ValuePointD> slopes = SidedData(0.0, 0.0);
    for (ValuePointD& p : slopes)
        p.value = p.y < 2.5 ? 1.0 + 0.3 * p.x : 3.0 - 0.4 * p.x;
    double last = 0.0;
    for (double c : {0.0, 0.3, 1.0, 3.0, 10.0, 30.0}) {
        RiftFieldContextT<3, double> f;
        Fit<3>(f, kAcross, slopes, c);
        const double varying = std::fabs(jump(f, 4.5) - jump(f, 0.5));
        if (c == 0.0) {
            EXPECT_NEAR(varying, 0.7 * 4.0, 0.05);
        } else {
            EXPECT_LT(varying, last) << "coherence " << c;
        }
        last = varying;
    }
    EXPECT_LT(last, 0.5 * 0.7 * 4.0);
}

// Around the tip of a rift that ends inside the window the field has no
// jump: neighbouring samples on a small circle stay close, while the same
// circle around a point of the rift sees the jump.
TEST(RiftFieldSolve, FieldIsContinuousAroundARiftTip)
{
    RiftFieldContextT<3, double> f;
    Fit<3>(f, Lines{{{-1.0, 2.5, 2.5, 2.5}}}, SidedData(1.0, 3.0), 0.0);
    const auto largestStep = [&](double cu, double cv) {
        double prev = At(f, cu + 0.1, cv), most = 0.0;
        for (int k = 1; k <= 360; ++k) {
            const double a = k * M_PI / 180.0;
            const double z = At(f, cu + 0.1 * std::cos(a), cv + 0.1 * std::sin(a));
            most = std::max(most, std::fabs(z - prev));
            prev = z;
        }
        return most;
    };
    EXPECT_LT(largestStep(2.5, 2.5), 0.05);
    EXPECT_GT(largestStep(1.0, 2.5), 0.5);
}
