// The smoothing energy of one cell as a quadratic form in the coefficients that
// act on it.
//
// A field minimises (1/sqrt(l)) * integral of [x_w^2 f^2 + y_w^2 grad(f)' T grad(f)
// + z_w^2 tr(T Hess(f))^2] dA besides its data misfit. All cells of a grid are
// congruent, so the fit computes this form once and adds it per cell; the
// slope-scaled variant measures the same energy over a sub-rectangle of a cell
// in the tangent plane of a sloped relief and is recomputed per sub-rectangle.
//
// Everything is exact: closed-form integrals of products of the B-spline pieces,
// no quadrature, no allocation.
//
// Local numbering inside a cell of order n: function alpha = n*i + j is the
// coefficient (row + i, column + j), i along the grid's row axis v, j along u.
#pragma once

#include <cstdint>

// One-axis integral tables of the n pieces N_a of a cell (N_0 the piece of the
// basis function whose support ends with the cell) over an interval of [0, 1].
template <int N>
struct BasisProducts1D {
    static_assert(N == 3 || N == 4);
    double integrals[N];  // integral of N_a
    double m00[N][N];     // N_a   * N_b
    double m11[N][N];     // N_a'  * N_b'
    double m22[N][N];     // N_a'' * N_b''
    double m01[N][N];     // N_a   * N_b'
    double m02[N][N];     // N_a   * N_b''
    double m12[N][N];     // N_a'  * N_b''

    // The whole cell [0, 1]: each entry the double nearest to its exact fraction.
    static const BasisProducts1D& WholeCell() noexcept;

    // Exact integrals over [t0, t1] from the stored antiderivative coefficients.
    static BasisProducts1D QuadraticOver(double t0, double t1) noexcept
        requires(N == 3);
    static BasisProducts1D CubicOver(double t0, double t1) noexcept
        requires(N == 4);
};

using QuadBasisProducts1D = BasisProducts1D<3>;
using CubicBasisProducts1D = BasisProducts1D<4>;

// The three term weights x_w, y_w, z_w of a stencil: scale * factor * w / |w|
// for (ws, wg, wd) normalised to unit length. All three zero, or any input
// not finite, throws GTSR::Exeptions::EInvalidParam.
void SmoothingTermWeights(double out[3], double ws, double wg, double wd, double scale, double valueFactor,
                          double gradientFactor, double curvatureFactor);

// In cell units a whole-cell stencil weighs the value term x_w^2 h^2, the
// gradient term y_w^2 and the curvature term z_w^2 / h^2 (h the cell step,
// m = 1/h^2). A curvature term that outweighs every step-free term of a fit
// (the gradient term and the points, whose terms weigh pointWeight^2) leaves
// those lost in its rounding: the harmonic part of the field, which the
// curvature does not see, then comes out of rounding noise instead of the
// data. The stiffness is the curvature term over the largest of the others,
// 0 when there is no other term to lose; termWeights as SmoothingTermWeights
// writes them.
double CurvatureStiffness(const double termWeights[3], double m, double pointWeight) noexcept;

// The stiffness beyond which a fit in double precision no longer resolves its
// data: its harmonic part carries a relative error of about 1e-14 times the
// stiffness, 1e-6 at this limit.
constexpr double kCurvatureStiffnessLimit = 1e8;

// The largest m = 1/h^2 at which the stiffness stays within the limit; +inf
// when no step makes it exceed it.
double LargestResolvableGridScale(const double termWeights[3], double pointWeight) noexcept;

template <int N>
struct SmoothingStencil {
    static_assert(N == 3 || N == 4);
    static constexpr int kOrder = N;
    static constexpr int kFunctions = N * N;

    double termWeights[3];                     // x_w, y_w, z_w
    double matrix[kFunctions * kFunctions];    // S[alpha][beta], symmetric, row-major
    double basisIntegrals[kFunctions];         // integral of each local function, same factor as the matrix

    double At(int alpha, int beta) const noexcept { return matrix[alpha * kFunctions + beta]; }
};

using QuadSmoothingStencil = SmoothingStencil<3>;
using CubicSmoothingStencil = SmoothingStencil<4>;

// Whole-cell stencils.
//   weights: ws, wg, wd of the template (a fourth weight may follow and is not
//            read); they count only by their ratios. All three zero throws
//            GTSR::Exeptions::EInvalidParam, as does any weight, factor or
//            anisotropy component that is not a finite number.
//   scale, valueFactor, gradientFactor, curvatureFactor: x_w = scale*valueFactor*ws/|w|, ...
//   p, q: the toGrid pair of the grid metric (u = p x + q y + r, v = -q x + p y + s).
//   anisotropyU, anisotropyV: direction of the stretch, squared length its ratio
//            (exactly 1 is isotropic; a zero vector throws EInvalidParam).
// On a throw the output is left partly written.
template <int Order, class Real>
void CellSmoothingStencil(SmoothingStencil<Order>& out, const Real* weights, Real scale, Real valueFactor,
                          Real gradientFactor, Real curvatureFactor, double p, double q, Real anisotropyU,
                          Real anisotropyV);

inline constexpr auto& SmoothingStencilQuadF = CellSmoothingStencil<3, float>;
inline constexpr auto& SmoothingStencilQuadD = CellSmoothingStencil<3, double>;
inline constexpr auto& SmoothingStencilCubicF = CellSmoothingStencil<4, float>;
inline constexpr auto& SmoothingStencilCubicD = CellSmoothingStencil<4, double>;

// Slope-scaled stencils of the sub-rectangle [ua, ub] x [va, vb] of a cell (local
// cell coordinates), measured on the plane z = A x + B y. The float variants work
// out the plane's metric in single precision. Failures as for the whole cell
// (the anisotropy is not used here).
template <int Order, class Real>
void SlopeSmoothingStencil(SmoothingStencil<Order>& out, const Real* weights, Real scale, Real valueFactor,
                           Real gradientFactor, Real curvatureFactor, double ua, double ub, double va, double vb,
                           double p, double q, Real slopeA, Real slopeB);
