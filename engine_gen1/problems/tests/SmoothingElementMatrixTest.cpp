/*
 * Checks the 9×9 matrix that SmoothingElementMatrix writes for one square cell of side d, where a
 * field is spanned by products of three quadratic pieces per axis. One reference integrates the
 * energy numerically in double, so its agreement covers value, gradient and curvature terms for
 * straight and oblique vectors. Other cases compare against exact fraction tables, or test
 * properties such as symmetry and a zero response to constants. The last case pins down which
 * vectors are refused and that the output stays untouched then.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/Exceptions.h"
#include "engine_gen1/problems/SmoothingElementMatrix.h"

using namespace TSRO;

namespace {

// The quadratic pieces and their derivatives, written out on their own.
double B(int i, double t)
{
    // For t in [0, 1] the three pieces sum to 1: t = 0.5 gives 0.125, 0.75 and 0.125. The
    // constant-field check further down relies on this.
    return i == 0 ? 0.5 * (1 - t) * (1 - t) : i == 1 ? 0.5 + t - t * t : 0.5 * t * t;
}
double B1(int i, double t)
{
    return i == 0 ? t - 1 : i == 1 ? 1 - 2 * t : t;
}
double B2(int i, double)
{
    return i == 1 ? -2.0 : 1.0;
}

// The energy integrated by Gauss-Legendre quadrature in world axes: the cell
// [0, d]², x = t·d along the columns, y = s·d along the rows, the metric
// I + (h - 1)·e·eᵀ for the unit direction e of v, the area divided by |v|.
std::vector<double> Quadrature(double P0, double P1, double P2, double d, double vx, double vy)
{
    const double h = vx * vx + vy * vy;
    const double ex = vx / std::sqrt(h), ey = vy / std::sqrt(h);
    // The metric stretches by h along e and by 1 across it. For v = (1.2, -1.6), h is 4 and e is
    // (0.6, -0.8), giving about Axx = 2.08, Ayy = 2.92 and Axy = -1.44.
    const double Axx = 1 + (h - 1) * ex * ex, Ayy = 1 + (h - 1) * ey * ey, Axy = (h - 1) * ex * ey;
    // Four points integrate polynomials up to degree 7 exactly. The products here reach degree 4
    // per axis, so only rounding error remains, which is what permits the 1e-12 tolerance.
    const double g[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526};
    const double gw[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538};
    std::vector<double> m(81, 0.0);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            const double s = 0.5 * (g[a] + 1), t = 0.5 * (g[b] + 1);
            // The 0.25 is one half per axis, from mapping [-1, 1] to [0, 1]. The weights of all 16
            // points therefore add up to d² / |v|.
            const double w = 0.25 * gw[a] * gw[b] * d * d / std::sqrt(h);
            double val[9], fx[9], fy[9], lap[9];
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q) {
                    // p counts along y and q along x, so the index runs through x first.
                    const int r = 3 * p + q;
                    val[r] = B(p, s) * B(q, t);
                    fy[r] = B1(p, s) * B(q, t) / d;
                    fx[r] = B(p, s) * B1(q, t) / d;
                    const double fyy = B2(p, s) * B(q, t) / (d * d);
                    const double fxx = B(p, s) * B2(q, t) / (d * d);
                    const double fxy = B1(p, s) * B1(q, t) / (d * d);
                    // The mixed derivative counts twice because the metric is symmetric.
                    lap[r] = Axx * fxx + 2 * Axy * fxy + Ayy * fyy;
                }
            for (int r = 0; r < 9; ++r)
                for (int c = 0; c < 9; ++c) {
                    const double grad = Axx * fx[r] * fx[c] + Ayy * fy[r] * fy[c] +
                                        Axy * (fx[r] * fy[c] + fy[r] * fx[c]);
                    m[9 * r + c] +=
                        w * (P0 * P0 * val[r] * val[c] + P1 * P1 * grad + P2 * P2 * lap[r] * lap[c]);
                }
        }
    return m;
}

std::vector<double> Matrix(const TsroSurfaceWeights& w, float a, float b, float c, float d, AnisotropyVector v)
{
    // The -1 filler exposes entries left unwritten or added to instead of overwritten.
    std::vector<double> m(81, -1.0);
    EXPECT_EQ(SmoothingElementMatrix(m.data(), w, a, b, c, d, v), m.data());
    return m;
}

void ExpectClose(const std::vector<double>& got, const std::vector<double>& want, double relative)
{
    // Errors are measured against the largest expected entry, since entries that nearly cancel
    // would make a per-entry relative bound too strict. A relative of 0 demands exact equality.
    double scale = 0;
    for (double x : want)
        scale = std::fmax(scale, std::fabs(x));
    for (int i = 0; i < 81; ++i)
        EXPECT_NEAR(got[i], want[i], relative * scale) << "entry " << i;
}

} // namespace

// Every term against the quadrature, isotropic and stretched, with the three
// factors of the callers.
TEST(SmoothingElementMatrix, MatchesQuadrature)
{
    struct Case {
        float w0, w1, w2, a, b, c, d, vx, vy;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f},   // value term alone
        {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 2.5f, 0.0f, 1.0f},   // gradient, isotropic
        {0.0f, 0.0f, 3.0f, 1.0f, 0.0f, 1.0f, 0.5f, 1.0f, 0.0f},   // curvature, isotropic
        {0.7f, 1.3f, 2.0f, 1.0f, 0.01f, 1.0f, 10.0f, 2.0f, 0.0f}, // stretched along x
        {0.7f, 1.3f, 2.0f, 0.4f, 0.5f, 2.0f, 3.0f, 1.2f, -1.6f},  // oblique
        {0.0f, 0.5f, 4.0f, 2.0f, 0.0f, 0.25f, 7.0f, 0.3f, 0.2f},  // shorter than 1
    };
    for (const Case& k : cases) {
        // The four trailing weights are nonzero so that a matrix depending on them would miss the
        // reference.
        const TsroSurfaceWeights w{{k.w0, k.w1, k.w2, 9.0f, 9.0f, 9.0f, 9.0f}};
        // Each product is rounded to float in this order, because a float rounding error of about
        // 6e-8 would already break the 1e-12 bound. The oblique case gives about P0 = 0.14, P1 =
        // 0.52 and P2 = 1.6.
        const double P0 = float(float(k.b * k.w0) * k.a), P1 = float(k.a * k.w1), P2 = float(float(k.c * k.w2) * k.a);
        SCOPED_TRACE(testing::Message() << "v = (" << k.vx << ", " << k.vy << "), d = " << k.d);
        ExpectClose(Matrix(w, k.a, k.b, k.c, k.d, {k.vx, k.vy}), Quadrature(P0, P1, P2, k.d, k.vx, k.vy), 1e-12);
    }
}

// The squared Laplacian of the unit cell from the tables' exact fractions.
TEST(SmoothingElementMatrix, UnitCellCurvatureIsTheSquaredLaplacian)
{
    const double T00[3][3] = {{1 / 20., 13 / 120., 1 / 120.}, {13 / 120., 9 / 20., 13 / 120.}, {1 / 120., 13 / 120., 1 / 20.}};
    const double T22[3][3] = {{1, -2, 1}, {-2, 4, -2}, {1, -2, 1}};
    const double T02[3][3] = {{1 / 6., -1 / 3., 1 / 6.}, {2 / 3., -4 / 3., 2 / 3.}, {1 / 6., -1 / 3., 1 / 6.}};
    const float d = 4.0f;
    // With the curvature weight equal to d, the factor d² · d² / d⁴ is 1, so the unit-cell tables
    // apply unscaled. The value weight 5 drops out because b is 0.
    const TsroSurfaceWeights w{{5.0f, 0.0f, d, 0, 0, 0, 0}};
    for (AnisotropyVector v : {AnisotropyVector{1, 0}, AnisotropyVector{0, 1}, AnisotropyVector{0, -1}}) {
        const std::vector<double> m = Matrix(w, 1.0f, 0.0f, 1.0f, d, v);
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                for (int pp = 0; pp < 3; ++pp)
                    for (int qq = 0; qq < 3; ++qq) {
                        // T02 takes the value piece first and the second derivative second, hence
                        // the swapped indices in the cross terms. Entry 0 is 1/20 + 1/20 + 1/36 +
                        // 1/36 = 7/45.
                        const double want = T22[p][pp] * T00[q][qq] + T00[p][pp] * T22[q][qq] +
                                            T02[pp][p] * T02[q][qq] + T02[p][pp] * T02[qq][q];
                        EXPECT_NEAR(m[9 * (3 * p + q) + 3 * pp + qq], want, 1e-15);
                    }
    }
}

// Any unit vector is isotropic; v = (2, 0) weighs derivatives along x four
// times, under the area factor d²/2.
TEST(SmoothingElementMatrix, AnisotropyScalesDerivativesAlongTheVector)
{
    const TsroSurfaceWeights w{{0.3f, 1.7f, 2.2f, 0, 0, 0, 0}};
    const std::vector<double> iso = Matrix(w, 1.0f, 0.5f, 1.0f, 2.0f, {1, 0});
    ExpectClose(Matrix(w, 1.0f, 0.5f, 1.0f, 2.0f, {0, 1}), iso, 0.0);
    // 0.6f and 0.8f are rounded, so the length is only nearly 1 and exact equality can't be asked.
    ExpectClose(Matrix(w, 1.0f, 0.5f, 1.0f, 2.0f, {0.6f, 0.8f}), iso, 1e-7);

    const TsroSurfaceWeights g{{0.0f, 1.0f, 0.0f, 0, 0, 0, 0}};
    const std::vector<double> gx = Matrix(g, 1.0f, 0.0f, 0.0f, 1.0f, {2, 0});
    const double T00[3][3] = {{1 / 20., 13 / 120., 1 / 120.}, {13 / 120., 9 / 20., 13 / 120.}, {1 / 120., 13 / 120., 1 / 20.}};
    const double T11[3][3] = {{1 / 3., -1 / 6., -1 / 6.}, {-1 / 6., 1 / 3., -1 / 6.}, {-1 / 6., -1 / 6., 1 / 3.}};
    // The factor 4 belongs to the q tables, as q runs along x. Entry 0 is 0.5 · (1/60 + 4/60) =
    // 1/24.
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q)
            for (int pp = 0; pp < 3; ++pp)
                for (int qq = 0; qq < 3; ++qq)
                    EXPECT_NEAR(gx[9 * (3 * p + q) + 3 * pp + qq],
                                0.5 * (T11[p][pp] * T00[q][qq] + 4.0 * T00[p][pp] * T11[q][qq]), 1e-15);
}

TEST(SmoothingElementMatrix, SymmetricAndSingularWithoutTheValueTerm)
{
    const TsroSurfaceWeights w{{1.0f, 0.9f, 1.4f, 0, 0, 0, 0}};
    for (float b : {0.0f, 0.01f}) {
        const std::vector<double> m = Matrix(w, 1.0f, b, 1.0f, 3.0f, {1.5f, 0.7f});
        // The pieces sum to 1, so adding all 81 entries gives the energy of a constant, which only
        // the value term feels. For b = 0.01 that is 1e-4 · 9 / |v|, about 5.4e-4.
        double constant = 0;  // the energy of the field 1
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 9; ++c) {
                // The tiny addend keeps the tolerance above zero for an entry that is exactly 0.
                EXPECT_NEAR(m[9 * r + c], m[9 * c + r], 1e-14 * std::fabs(m[9 * r + c]) + 1e-300);
                constant += m[9 * r + c];
            }
        if (b == 0.0f)
            EXPECT_NEAR(constant, 0.0, 1e-12);
        else
            EXPECT_GT(constant, 1e-6);
    }
}

TEST(SmoothingElementMatrix, RefusesAVectorWithoutLength)
{
    const TsroSurfaceWeights w{{1, 1, 1, 0, 0, 0, 0}};
    std::vector<double> m(81, -1.0);
    EXPECT_THROW(SmoothingElementMatrix(m.data(), w, 1, 1, 1, 1, {0.0f, 0.0f}), KVS::EParam);
    EXPECT_THROW(SmoothingElementMatrix(m.data(), w, 1, 1, 1, 1, {NAN, 1.0f}), KVS::EParam);
    EXPECT_THROW(SmoothingElementMatrix(m.data(), w, 1, 1, 1, 1, {INFINITY, 0.0f}), KVS::EParam);
    // The refusal must come before the first write, so the filler survives all three calls.
    for (double x : m)
        EXPECT_EQ(x, -1.0);
    // A short vector still has a matrix.
    EXPECT_NO_THROW(SmoothingElementMatrix(m.data(), w, 1, 1, 1, 1, {1e-3f, 0.0f}));
}
