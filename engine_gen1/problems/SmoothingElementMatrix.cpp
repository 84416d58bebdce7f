/*
 * Builds the matrix from products of one-axis integral tables, so no numerical integration runs
 * here. After the anisotropy check, a vector of squared length exactly 1 takes a short set of
 * formulas, while other lengths go through a full metric with mixed derivatives. Both paths read
 * the same shared tables, fill the caller's array and keep nothing between calls.
 */
#include "engine_gen1/problems/SmoothingElementMatrix.h"

#include <cmath>

#include "base/Exceptions.h"
#include "engine/spline/SmoothingStencil.h"

namespace TSRO {

namespace {

// The one-axis integrals of the quadratic pieces over a whole cell; the
// second-generation stencils read the same tables.
struct Tables {
    const double (&T00)[3][3];
    const double (&T11)[3][3];
    const double (&T22)[3][3];
    const double (&T01)[3][3];
    const double (&T02)[3][3];
    const double (&T12)[3][3];
};

Tables CellTables()
{
    const QuadBasisProducts1D& b = QuadBasisProducts1D::WholeCell();
    return Tables{b.m00, b.m11, b.m22, b.m01, b.m02, b.m12};
}

} // namespace

double* SmoothingElementMatrix(double out[81], const TsroSurfaceWeights& weights, float a, float b, float c, float d,
                               AnisotropyVector v)
{
    const double vx = v.vx, vy = v.vy;
    const double h = vx * vx + vy * vy;
    // The negated comparison also refuses a NaN length. Finite float components cannot overflow
    // when squared in double, so the second test catches infinite ones.
    if (!(h > 0.0) || !std::isfinite(h))
        throw KVS::EParam();

    // The term weights are float products, as the surfaces store them.
    const float f0 = (b * weights.w[0]) * a;
    const float f1 = a * weights.w[1];
    const float f2 = (c * weights.w[2]) * a;
    const double P0 = f0, P1 = f1, P2 = f2;
    const double D = d;
    const Tables t = CellTables();

    // With h = 1 the general formulas reduce to this: Dyy = Dxx = 1/d², Dxy = 0 and J = d², which
    // scales the three terms by d², 1 and 1/d².
    if (h == 1.0) {
        const double k0 = (P0 * D) * (P0 * D), k1 = P1 * P1, k2 = (P2 / D) * (P2 / D);
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                for (int pp = 0; pp < 3; ++pp)
                    for (int qq = 0; qq < 3; ++qq) {
                        const double M0 = t.T00[p][pp] * t.T00[q][qq];
                        const double M1 = t.T11[p][pp] * t.T00[q][qq] + t.T00[p][pp] * t.T11[q][qq];
                        const double M2 = t.T22[p][pp] * t.T00[q][qq] + t.T00[p][pp] * t.T22[q][qq] +
                                          t.T02[pp][p] * t.T02[q][qq] + t.T02[p][pp] * t.T02[qq][q];
                        out[9 * (3 * p + q) + 3 * pp + qq] = k0 * M0 + k1 * M1 + k2 * M2;
                    }
        return out;
    }

    const double d2 = D * D;
    // For v = (2, 0), h is 4, so Dxx = 4/d², Dyy = 1/d², Dxy = 0 and J = d²/2. J is one over the
    // square root of Dxx·Dyy − Dxy².
    const double Dyy = (vx * vx / h + vy * vy) / d2;
    const double Dxx = (vy * vy / h + vx * vx) / d2;
    const double Dxy = vx * vy * (1.0 - 1.0 / h) / d2;
    const double J = d2 / std::sqrt(h);
    const double k0 = P0 * P0, k1 = P1 * P1, k2 = P2 * P2;
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q)
            for (int pp = 0; pp < 3; ++pp)
                for (int qq = 0; qq < 3; ++qq) {
                    const double M0 = t.T00[p][pp] * t.T00[q][qq];
                    const double M1 = Dyy * t.T11[p][pp] * t.T00[q][qq] + Dxx * t.T00[p][pp] * t.T11[q][qq] +
                                      Dxy * (t.T01[pp][p] * t.T01[q][qq] + t.T01[p][pp] * t.T01[qq][q]);
                    // Expanded square of Dyy·∂ss + 2·Dxy·∂st + Dxx·∂tt. Each cross product is
                    // paired with the one that swaps row and column function; dropping either
                    // would make the matrix unsymmetric.
                    const double M2 =
                        Dyy * Dyy * t.T22[p][pp] * t.T00[q][qq] + Dxx * Dxx * t.T00[p][pp] * t.T22[q][qq] +
                        4.0 * Dxy * Dxy * t.T11[p][pp] * t.T11[q][qq] +
                        Dyy * Dxx * (t.T02[p][pp] * t.T02[qq][q] + t.T02[q][qq] * t.T02[pp][p]) +
                        2.0 * Dyy * Dxy * (t.T01[qq][q] * t.T12[p][pp] + t.T01[q][qq] * t.T12[pp][p]) +
                        2.0 * Dxx * Dxy * (t.T01[pp][p] * t.T12[q][qq] + t.T01[p][pp] * t.T12[qq][q]);
                    out[9 * (3 * p + q) + 3 * pp + qq] = J * (k0 * M0 + k1 * M1 + k2 * M2);
                }
    return out;
}

} // namespace TSRO
