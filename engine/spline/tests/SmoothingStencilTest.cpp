/*
 * Checks the smoothing stencils against the same energy integrated numerically from the spline
 * basis. Draw picks the parameters, Terms turns the raw weights into the factors of the three
 * energy terms, and Jet supplies world derivatives to WholeCellReference and SlopeReference, whose
 * results ExpectMatches compares with the stencil. The stencil functions receive the raw weights
 * and only the references receive the output of Terms, so the normalisation is tested along with
 * the integrals. Further tests compare single entries and the one-dimensional product tables with
 * exact fractions, check that partial cells add up, and list the parameters that must be refused.
 */
#include "engine/spline/SmoothingStencil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/spline/EngineExceptions.h"
#include "engine/spline/tests/SplineReference.h"

namespace {

using SplineReference::Piece;

// ---------------------------------------------------------------------------
// The smoothing energy integrated numerically in world coordinates.
//
// A grid of angle theta (degrees) and step h maps the world to grid coordinates
// by u = (x cos - y sin - x0) / h, v = (x sin + y cos - y0) / h. The local
// function alpha = n i + j of a cell is B_i(v) B_j(u). Its world derivatives
// follow from the chain rule through that affine map; the energy density is
// x^2 f g + y^2 grad f' T grad g + z^2 tr(T H_f) tr(T H_g), integrated over the
// cell's world area (h^2 du dv) and divided by sqrt(l).

struct Grid {
    double angleDegrees;
    double step;
    // p and q are du/dx and du/dy, the first row of the Jacobian. They describe the whole map,
    // since the second row is (-q, p) and the step is 1 / sqrt(p * p + q * q).
    double p() const { return std::cos(angleDegrees * M_PI / 180.0) / step; }
    double q() const { return -std::sin(angleDegrees * M_PI / 180.0) / step; }
    // Rows: d(u, v) / d(x, y).
    void Jacobian(double J[2][2]) const
    {
        const double c = std::cos(angleDegrees * M_PI / 180.0), s = std::sin(angleDegrees * M_PI / 180.0);
        // The origin x0, y0 shifts the map without changing its derivatives, so it appears nowhere
        // in the reference.
        J[0][0] = c / step;  // du/dx
        J[0][1] = -s / step; // du/dy
        J[1][0] = s / step;  // dv/dx
        J[1][1] = c / step;  // dv/dy
    }
};

// World value, gradient and Hessian of the local function (i, j) at local (u, v).
struct WorldJet {
    double f;
    double g[2];
    double H[2][2];
};

// The row index i goes with v and the column index j with u. The last argument of Piece is the
// order of the derivative.
WorldJet Jet(int n, int i, int j, double u, double v, const double J[2][2])
{
    const double Bu = Piece(n, j, u), Bu1 = Piece(n, j, u, 1), Bu2 = Piece(n, j, u, 2);
    const double Bv = Piece(n, i, v), Bv1 = Piece(n, i, v, 1), Bv2 = Piece(n, i, v, 2);
    // Derivatives with respect to (u, v).
    const double du = Bv * Bu1, dv = Bv1 * Bu;
    const double duu = Bv * Bu2, dvv = Bv2 * Bu, duv = Bv1 * Bu1;
    const double grid[2] = {du, dv};
    const double gridH[2][2] = {{duu, duv}, {duv, dvv}};
    WorldJet w{};
    w.f = Bv * Bu;
    for (int a = 0; a < 2; ++a) {
        // Computes J' times the grid gradient: column a of J holds the derivatives of u and v
        // along world axis a.
        w.g[a] = grid[0] * J[0][a] + grid[1] * J[1][a];
        for (int b = 0; b < 2; ++b) {
            // Computes J' H J. There is no term with the gradient because the map is affine and
            // its second derivatives vanish.
            double sum = 0.0;
            for (int r = 0; r < 2; ++r)
                for (int s = 0; s < 2; ++s)
                    sum += gridH[r][s] * J[r][a] * J[s][b];
            w.H[a][b] = sum;
        }
    }
    return w;
}

// Holds n^4 matrix entries, row by row at alpha * F + beta, and n^2 integrals, with alpha = n * i
// + j in both.
struct Reference {
    std::vector<double> matrix;
    std::vector<double> integrals;
};

// The three weights of the energy terms, from a template (ws, wg, wd) and the factors.
void Terms(const double w[3], double scale, double vf, double gf, double cf, double out[3])
{
    // The weights are normalised before the factors apply, so a value factor of 0 drops the first
    // term and leaves the other two as they were. Weights (3, 0, 4) with all factors 1 give 0.6, 0
    // and 0.8. At least one weight must be nonzero, or this divides by zero.
    const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    out[0] = scale * vf * w[0] / norm;
    out[1] = scale * gf * w[1] / norm;
    out[2] = scale * cf * w[2] / norm;
}

// Anisotropic whole cell: T has eigenvalue l along the vector's direction and
// 1 across it.
Reference WholeCellReference(int n, const Grid& grid, const double terms[3], double U, double V)
{
    // The vector must not be zero, since its length is divided by. Its squared length l is the
    // eigenvalue: U = 2, V = 0 gives l = 4, T = diag(4, 1) and half the cell's area as weight.
    // With l = 1, T is the identity.
    const double l = U * U + V * V;
    const double d[2] = {U / std::sqrt(l), V / std::sqrt(l)};
    double T[2][2];
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            T[a][b] = (a == b ? 1.0 : 0.0) + (l - 1.0) * d[a] * d[b];
    double J[2][2];
    grid.Jacobian(J);
    // Five Gauss points integrate polynomials up to degree 9 exactly. The integrand is at most a
    // product of two cubics in u and in v, degree 6 in each, so the reference carries rounding
    // error only.
    const auto rule = SplineReference::GaussLegendre(5);
    const int F = n * n;
    Reference ref{std::vector<double>(F * F, 0.0), std::vector<double>(F, 0.0)};
    const double area = grid.step * grid.step / std::sqrt(l);
    for (size_t a = 0; a < rule.nodes.size(); ++a)
        for (size_t b = 0; b < rule.nodes.size(); ++b) {
            const double u = rule.nodes[a], v = rule.nodes[b];
            const double weight = rule.weights[a] * rule.weights[b] * area;
            // Filled with i outside and j inside, so that the position in the list is alpha = n *
            // i + j, the order of the stencil's entries.
            std::vector<WorldJet> jets;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    jets.push_back(Jet(n, i, j, u, v, J));
            for (int alpha = 0; alpha < F; ++alpha) {
                const WorldJet& x = jets[alpha];
                ref.integrals[alpha] += weight * x.f;
                // This is tr(T H). Both matrices are symmetric, so the off-diagonal product is
                // counted twice.
                const double Lx = T[0][0] * x.H[0][0] + 2 * T[0][1] * x.H[0][1] + T[1][1] * x.H[1][1];
                for (int beta = 0; beta < F; ++beta) {
                    const WorldJet& y = jets[beta];
                    const double Ly = T[0][0] * y.H[0][0] + 2 * T[0][1] * y.H[0][1] + T[1][1] * y.H[1][1];
                    double gradient = 0.0;
                    for (int r = 0; r < 2; ++r)
                        for (int s = 0; s < 2; ++s)
                            gradient += x.g[r] * T[r][s] * y.g[s];
                    // The term factors enter squared, so the sign of a weight has no effect; Draw
                    // does produce negative ones.
                    ref.matrix[alpha * F + beta] += weight * (terms[0] * terms[0] * x.f * y.f +
                                                              terms[1] * terms[1] * gradient +
                                                              terms[2] * terms[2] * Lx * Ly);
                }
            }
        }
    return ref;
}

// Sloped sub-rectangle: the same energy measured on the plane z = A x + B y,
// in an orthonormal frame of the plane (gradient length and Laplacian there),
// with the plane's own area.
Reference SlopeReference(int n, const Grid& grid, const double terms[3], double ua, double ub, double va, double vb,
                         double A, double B)
{
    // Frame: Gram-Schmidt on the tangents (1, 0, A) and (0, 1, B).
    const double tx[3] = {1, 0, A}, ty[3] = {0, 1, B};
    const double nx = std::sqrt(1 + A * A);
    const double e1[3] = {tx[0] / nx, tx[1] / nx, tx[2] / nx};
    // For these tangents the projection is A * B / sqrt(1 + A * A). It vanishes when either slope
    // is zero, and the tangents are then already orthogonal.
    const double proj = ty[0] * e1[0] + ty[1] * e1[1] + ty[2] * e1[2];
    double e2[3] = {ty[0] - proj * e1[0], ty[1] - proj * e1[1], ty[2] - proj * e1[2]};
    const double n2 = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
    for (double& c : e2)
        c /= n2;
    // (sigma, tau) = M (x, y).
    const double M[2][2] = {{e1[0] * tx[0] + e1[1] * tx[1] + e1[2] * tx[2], e1[0] * ty[0] + e1[1] * ty[1] + e1[2] * ty[2]},
                            {e2[0] * tx[0] + e2[1] * tx[1] + e2[2] * tx[2], e2[0] * ty[0] + e2[1] * ty[1] + e2[2] * ty[2]}};
    // The determinant equals sqrt(1 + A * A + B * B), the ratio of area on the plane to area in
    // the world xy plane. A = B = 2 gives 3.
    const double det = M[0][0] * M[1][1] - M[0][1] * M[1][0];
    const double Mi[2][2] = {{M[1][1] / det, -M[0][1] / det}, {-M[1][0] / det, M[0][0] / det}};
    double J[2][2];
    grid.Jacobian(J);
    const auto rule = SplineReference::GaussLegendre(5);
    const int F = n * n;
    Reference ref{std::vector<double>(F * F, 0.0), std::vector<double>(F, 0.0)};
    // The rectangle's share of the cell, (ub - ua) * (vb - va), belongs here because the
    // quadrature weights refer to the unit square.
    const double area = grid.step * grid.step * std::fabs(det) * (ub - ua) * (vb - va);
    for (size_t a = 0; a < rule.nodes.size(); ++a)
        for (size_t b = 0; b < rule.nodes.size(); ++b) {
            // The nodes move into the sub-rectangle, but u and v stay coordinates of the whole
            // cell, so the basis functions are the same as for a full cell.
            const double u = ua + (ub - ua) * rule.nodes[a], v = va + (vb - va) * rule.nodes[b];
            const double weight = rule.weights[a] * rule.weights[b] * area;
            std::vector<double> f, lap, g0, g1;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    const WorldJet w = Jet(n, i, j, u, v, J);
                    // Frame derivatives: grad_st = Mi' grad_xy, H_st = Mi' H Mi.
                    f.push_back(w.f);
                    g0.push_back(Mi[0][0] * w.g[0] + Mi[1][0] * w.g[1]);
                    g1.push_back(Mi[0][1] * w.g[0] + Mi[1][1] * w.g[1]);
                    // The trace of Mi' H Mi is the Laplacian within the plane. Turning the
                    // orthonormal frame leaves it unchanged, as it does the gradient product, so
                    // starting the frame from the x tangent is an arbitrary choice.
                    double trace = 0.0;
                    for (int c = 0; c < 2; ++c)
                        for (int r = 0; r < 2; ++r)
                            for (int s = 0; s < 2; ++s)
                                trace += Mi[r][c] * w.H[r][s] * Mi[s][c];
                    lap.push_back(trace);
                }
            for (int alpha = 0; alpha < F; ++alpha) {
                ref.integrals[alpha] += weight * f[alpha];
                for (int beta = 0; beta < F; ++beta)
                    ref.matrix[alpha * F + beta] +=
                        weight * (terms[0] * terms[0] * f[alpha] * f[beta] +
                                  terms[1] * terms[1] * (g0[alpha] * g0[beta] + g1[alpha] * g1[beta]) +
                                  terms[2] * terms[2] * lap[alpha] * lap[beta]);
            }
        }
    return ref;
}

// The tolerance is relative to the largest entry of the matrix or of the integrals. Entries that
// cancel to nearly zero carry rounding error of that size, so a tolerance relative to the entry
// itself would fail on them.
template <int N>
void ExpectMatches(const SmoothingStencil<N>& s, const Reference& ref, double relative)
{
    constexpr int F = N * N;
    double largest = 0.0, largestIntegral = 0.0;
    for (double x : ref.matrix)
        largest = std::fmax(largest, std::fabs(x));
    for (double x : ref.integrals)
        largestIntegral = std::fmax(largestIntegral, std::fabs(x));
    for (int a = 0; a < F; ++a) {
        for (int b = 0; b < F; ++b)
            ASSERT_NEAR(s.At(a, b), ref.matrix[a * F + b], relative * largest) << "entry " << a << "," << b;
        ASSERT_NEAR(s.basisIntegrals[a], ref.integrals[a], relative * largestIntegral) << "integral " << a;
    }
}

struct RandomSetup {
    Grid grid;
    double weights[3];
    double scale, valueFactor;
    // Unequal, so that a gradient factor read as the curvature one shows.
    double gradientFactor, curvatureFactor;
    double U, V;
};

// The sequence of draws fixes the test data: an added, removed or reordered draw changes every
// setup after it. The isotropic branch draws two numbers fewer, so the flag shifts later trials as
// well.
RandomSetup Draw(std::mt19937& rng, bool isotropic)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    RandomSetup r{};
    r.grid = Grid{360.0 * unit(rng), 0.3 + 4.0 * unit(rng)};
    // About one weight in five is exactly zero, and the others lie in [-0.5, 1.5), so missing
    // terms and negative weights both occur.
    for (double& w : r.weights)
        w = unit(rng) < 0.2 ? 0.0 : 2.0 * unit(rng) - 0.5;
    // Three zero weights have no norm to divide by and are refused by the stencils, so the
    // curvature term is switched on instead.
    if (r.weights[0] == 0 && r.weights[1] == 0 && r.weights[2] == 0)
        r.weights[2] = 1.0;
    r.scale = 0.5 + 1.5 * unit(rng);
    r.valueFactor = unit(rng) < 0.5 ? 0.0 : 1.0;
    r.gradientFactor = 0.25 + unit(rng);
    r.curvatureFactor = 1.5 + unit(rng);
    if (isotropic) {
        // A unit vector makes T the identity and the area factor 1, which is the isotropic energy.
        r.U = 1.0;
        r.V = 0.0;
    } else {
        r.U = 6.0 * unit(rng) - 3.0;
        r.V = 6.0 * unit(rng) - 3.0;
    }
    return r;
}

// ---------------------------------------------------------------------------

TEST(SmoothingStencil, WholeCellMatchesTheIntegratedWorldEnergy)
{
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 12; ++trial) {
        // Trials 0, 4 and 8 are isotropic and the other nine draw a random vector.
        const RandomSetup r = Draw(rng, trial % 4 == 0);
        SCOPED_TRACE("trial " + std::to_string(trial));
        double terms[3];
        Terms(r.weights, r.scale, r.valueFactor, r.gradientFactor, r.curvatureFactor, terms);

        QuadSmoothingStencil quad;
        // The grid goes in as p and q only, while the reference builds the full Jacobian from
        // angle and step.
        SmoothingStencilQuadD(quad, r.weights, r.scale, r.valueFactor, r.gradientFactor, r.curvatureFactor, r.grid.p(),
                              r.grid.q(), r.U, r.V);
        ExpectMatches(quad, WholeCellReference(3, r.grid, terms, r.U, r.V), 1e-10);

        CubicSmoothingStencil cubic;
        SmoothingStencilCubicD(cubic, r.weights, r.scale, r.valueFactor, r.gradientFactor, r.curvatureFactor, r.grid.p(),
                               r.grid.q(), r.U, r.V);
        ExpectMatches(cubic, WholeCellReference(4, r.grid, terms, r.U, r.V), 1e-10);
        // The stencil also keeps the normalised term factors, and these must agree with Terms
        // including their sign, which the squared matrix entries cannot show.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(cubic.termWeights[k], terms[k], 1e-15);
    }
}

TEST(SmoothingStencil, SlopeScaledMatchesTheEnergyOnTheTangentPlane)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 8; ++trial) {
        // The sloped stencil takes no anisotropy vector, so the setup is drawn isotropic.
        const RandomSetup r = Draw(rng, true);
        SCOPED_TRACE("trial " + std::to_string(trial));
        double terms[3];
        Terms(r.weights, r.scale, r.valueFactor, r.gradientFactor, r.curvatureFactor, terms);
        const double A = 4.0 * unit(rng) - 2.0, B = 4.0 * unit(rng) - 2.0;
        // Picks sub-cell (k, l) of a cell cut into aRow by aCol parts; the remainders keep l and k
        // in range. Trial 5 has aCol = 3, aRow = 2, l = 2 and k = 1, hence u in [2/3, 1] and v in
        // [1/2, 1].
        const int aCol = 1 + trial % 3, aRow = 1 + trial % 2;
        const int l = trial % aCol, k = trial % aRow;
        const double ua = double(l) / aCol, ub = double(l + 1) / aCol;
        const double va = double(k) / aRow, vb = double(k + 1) / aRow;

        QuadSmoothingStencil quad;
        SlopeSmoothingStencil<3, double>(quad, r.weights, r.scale, r.valueFactor, r.gradientFactor, r.curvatureFactor,
                                         ua, ub, va, vb, r.grid.p(), r.grid.q(), A, B);
        ExpectMatches(quad, SlopeReference(3, r.grid, terms, ua, ub, va, vb, A, B), 1e-10);

        CubicSmoothingStencil cubic;
        SlopeSmoothingStencil<4, double>(cubic, r.weights, r.scale, r.valueFactor, r.gradientFactor, r.curvatureFactor,
                                         ua, ub, va, vb, r.grid.p(), r.grid.q(), A, B);
        ExpectMatches(cubic, SlopeReference(4, r.grid, terms, ua, ub, va, vb, A, B), 1e-10);

        // The float twin works the plane's metric out in single precision only.
        const float wf[3] = {float(r.weights[0]), float(r.weights[1]), float(r.weights[2])};
        CubicSmoothingStencil cubicF;
        const float gf = float(r.gradientFactor), cf = float(r.curvatureFactor);
        SlopeSmoothingStencil<4, float>(cubicF, wf, float(r.scale), float(r.valueFactor), gf, cf, ua, ub, va, vb,
                                        r.grid.p(), r.grid.q(), float(A), float(B));
        // The reference is computed in double from the inputs already rounded to float. The 1e-6
        // below then measures the stencil's own single-precision work and not the rounding of its
        // arguments.
        const float Af = float(A), Bf = float(B);
        double termsF[3];
        const double wd[3] = {wf[0], wf[1], wf[2]};
        Terms(wd, float(r.scale), float(r.valueFactor), gf, cf, termsF);
        ExpectMatches(cubicF, SlopeReference(4, r.grid, termsF, ua, ub, va, vb, Af, Bf), 1e-6);
    }
}

// Entry (4, 4) pairs the middle function i = j = 1 with itself, so it follows from the
// one-dimensional products 9/20, 1/3, 4 and -4/3. The gradient term is 2 * 1/3 * 9/20 = 0.3. The
// curvature term is 2 * 4 * 9/20 + 2 * (4/3)^2 = 322/45. The value term is (9/20)^2 = 81/400.
TEST(SmoothingStencil, EntriesOfTheUnitIsotropicQuadraticCell)
{
    struct Case {
        double weights[3];
        double centre;
    };
    const Case cases[] = {{{0, 1, 0}, 0.3}, {{0, 0, 1}, 322.0 / 45.0}, {{1, 0, 0}, 81.0 / 400.0}};
    for (const Case& c : cases) {
        QuadSmoothingStencil s;
        SmoothingStencilQuadD(s, c.weights, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0, 1.0, 0.0);
        EXPECT_NEAR(s.At(4, 4), c.centre, 1e-14 * c.centre);
        // These weights and the other arguments are exact in float, so the float version must give
        // bit-identical entries. The fourth element is not one of the three weights and must not
        // influence the result.
        const float wf[4] = {float(c.weights[0]), float(c.weights[1]), float(c.weights[2]), 0.5f};
        QuadSmoothingStencil f;
        SmoothingStencilQuadF(f, wf, 1.0f, 1.0f, 1.0f, 1.0f, 1.0, 0.0, 1.0f, 0.0f);
        for (int k = 0; k < 81; ++k)
            EXPECT_EQ(f.matrix[k], s.matrix[k]);
    }
}

// The comparisons are exact. Each fraction is a single division of exactly represented integers,
// which IEEE arithmetic rounds to the nearest double, so a table entry off by one last bit fails.
TEST(SmoothingStencil, WholeCellTablesAreTheNearestDoublesOfTheirFractions)
{
    const auto& q = QuadBasisProducts1D::WholeCell();
    const double integrals[3] = {1.0 / 6, 2.0 / 3, 1.0 / 6};
    const double m00[3][3] = {{1.0 / 20, 13.0 / 120, 1.0 / 120}, {13.0 / 120, 9.0 / 20, 13.0 / 120}, {1.0 / 120, 13.0 / 120, 1.0 / 20}};
    const double m11[3][3] = {{1.0 / 3, -1.0 / 6, -1.0 / 6}, {-1.0 / 6, 1.0 / 3, -1.0 / 6}, {-1.0 / 6, -1.0 / 6, 1.0 / 3}};
    const double m22[3][3] = {{1, -2, 1}, {-2, 4, -2}, {1, -2, 1}};
    // The first index is the plain function and the second the differentiated one, so the table is
    // not symmetric: [0][1] is 1/12 but [1][0] is -1/3. Each row sums to zero because the
    // derivatives of functions that sum to one cancel. In m12 likewise the second index has the
    // higher derivative.
    const double m01[3][3] = {{-1.0 / 8, 1.0 / 12, 1.0 / 24}, {-1.0 / 3, 0, 1.0 / 3}, {-1.0 / 24, -1.0 / 12, 1.0 / 8}};
    const double m02[3][3] = {{1.0 / 6, -1.0 / 3, 1.0 / 6}, {2.0 / 3, -4.0 / 3, 2.0 / 3}, {1.0 / 6, -1.0 / 3, 1.0 / 6}};
    const double m12[3][3] = {{-0.5, 1, -0.5}, {0, 0, 0}, {0.5, -1, 0.5}};
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(q.integrals[a], integrals[a]);
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(q.m00[a][b], m00[a][b]) << a << b;
            EXPECT_EQ(q.m11[a][b], m11[a][b]) << a << b;
            EXPECT_EQ(q.m22[a][b], m22[a][b]) << a << b;
            EXPECT_EQ(q.m01[a][b], m01[a][b]) << a << b;
            EXPECT_EQ(q.m02[a][b], m02[a][b]) << a << b;
            EXPECT_EQ(q.m12[a][b], m12[a][b]) << a << b;
        }
    }
    const auto& c = CubicBasisProducts1D::WholeCell();
    const double cubicIntegrals[4] = {1.0 / 24, 11.0 / 24, 11.0 / 24, 1.0 / 24};
    // Only the first row is checked for the cubic. It sums to 1/24, the integral of the first
    // function, because the four functions sum to one.
    const double cubicM00[4] = {1.0 / 252, 43.0 / 1680, 1.0 / 84, 1.0 / 5040};
    for (int a = 0; a < 4; ++a) {
        EXPECT_EQ(c.integrals[a], cubicIntegrals[a]);
        EXPECT_EQ(c.m00[0][a], cubicM00[a]);
    }
    EXPECT_EQ(c.m11[1][1], 17.0 / 60);
}

TEST(SmoothingStencil, PartialTablesAddUpToTheWholeCell)
{
    const auto whole = CubicBasisProducts1D::CubicOver(0.0, 1.0);
    const auto lower = CubicBasisProducts1D::CubicOver(0.0, 0.375);
    const auto upper = CubicBasisProducts1D::CubicOver(0.375, 1.0);
    const auto& exact = CubicBasisProducts1D::WholeCell();
    // The products are walked as one run of doubles. This relies on integrals being the first
    // member and on the type holding nothing but doubles, so a member of another type would upset
    // the loop.
    const double* w = &whole.integrals[0];
    const double* lo = &lower.integrals[0];
    const double* up = &upper.integrals[0];
    const double* ex = &exact.integrals[0];
    for (size_t k = 0; k < sizeof(whole) / sizeof(double); ++k) {
        EXPECT_NEAR(lo[k] + up[k], w[k], 1e-14) << k;
        EXPECT_NEAR(w[k], ex[k], 1e-14) << k;
    }

    // Slope (0, 0) over the whole cell is the isotropic whole-cell stencil.
    const double weights[3] = {0.3, 1.0, 2.0};
    QuadSmoothingStencil flat, sloped;
    // p = 0.6 and q = -0.8 describe a rotated grid of step 1, so both stencils also go through the
    // rotation.
    SmoothingStencilQuadD(flat, weights, 1.0, 1.0, 1.0, 1.0, 0.6, -0.8, 1.0, 0.0);
    SlopeSmoothingStencil<3, double>(sloped, weights, 1.0, 1.0, 1.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.6, -0.8, 0.0, 0.0);
    for (int k = 0; k < 81; ++k)
        EXPECT_NEAR(sloped.matrix[k], flat.matrix[k], 1e-13) << k;
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(sloped.basisIntegrals[k], flat.basisIntegrals[k], 1e-15) << k;
}

// With a squared length of exactly 1, T is the identity whatever the direction. These vectors have
// components 0 and 1 or -1, so no rounding enters the length and the matrices must match bit for
// bit.
TEST(SmoothingStencil, AnisotropyOfUnitLengthTakesTheIsotropicPathExactly)
{
    const double weights[3] = {0.5, 1.0, 1.5};
    CubicSmoothingStencil reference, other;
    SmoothingStencilCubicD(reference, weights, 1.0, 1.0, 1.0, 1.0, 0.3, 0.4, 1.0, 0.0);
    for (auto [U, V] : {std::pair{0.0, 1.0}, std::pair{-1.0, 0.0}}) {
        SmoothingStencilCubicD(other, weights, 1.0, 1.0, 1.0, 1.0, 0.3, 0.4, U, V);
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(other.matrix[k], reference.matrix[k]) << k;
    }
    // Only the weights' ratios count, however large or small they are.
    for (double factor : {1e-300, 7.0, 1e300}) {
        const double scaled[3] = {weights[0] * factor, weights[1] * factor, weights[2] * factor};
        SmoothingStencilCubicD(other, scaled, 1.0, 1.0, 1.0, 1.0, 0.3, 0.4, 1.0, 0.0);
        for (int k = 0; k < 256; ++k)
            ASSERT_NEAR(other.matrix[k], reference.matrix[k], 1e-13 * std::fabs(reference.matrix[k])) << k;
    }
}

TEST(SmoothingStencil, UnusableParametersAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double weights[3];
        double U, V;
        double slopeA;
    };
    // The row with 1e200 has finite inputs, but its squared length, 1e400, is past the double
    // range.
    const Case cases[] = {
        {"zero anisotropy", {1, 1, 1}, 0.0, 0.0, 0.0},
        {"all weights zero", {0, 0, 0}, 1.0, 0.0, 0.0},
        {"NaN weight", {1, nan, 1}, 1.0, 0.0, 0.0},
        {"infinite weight", {inf, 1, 1}, 1.0, 0.0, 0.0},
        {"NaN anisotropy", {1, 1, 1}, nan, 0.0, 0.0},
        {"infinite anisotropy", {1, 1, 1}, 2.0, inf, 0.0},
        {"anisotropy ratio past the double range", {1, 1, 1}, 1e200, 0.0, 0.0},
        {"NaN slope", {1, 1, 1}, 1.0, 0.0, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A NaN slope marks the row meant for the sloped stencil alone. The whole-cell functions
        // take no slope and would find nothing to refuse in it.
        const bool slopeCase = std::isnan(c.slopeA);
        const bool wholeCellCase = !slopeCase;
        // U == 1.0 marks the rows whose fault lies in the weights. An added anisotropy row needs
        // another U, or the sloped stencil, which never sees U and V, would be expected to throw
        // on good input.
        const bool weightCase = c.U == 1.0 && !slopeCase;
        QuadSmoothingStencil q;
        CubicSmoothingStencil s;
        if (wholeCellCase) {
            EXPECT_THROW(SmoothingStencilQuadD(q, c.weights, 1, 1, 1, 1, 1.0, 0.0, c.U, c.V), GTSR::Exeptions::EInvalidParam);
            EXPECT_THROW(SmoothingStencilCubicD(s, c.weights, 1, 1, 1, 1, 1.0, 0.0, c.U, c.V), GTSR::Exeptions::EInvalidParam);
        }
        if (weightCase || slopeCase) {
            EXPECT_THROW((SlopeSmoothingStencil<4, double>(s, c.weights, 1, 1, 1, 1, 0, 1, 0, 1, 1.0, 0.0, c.slopeA, 0.0)),
                         GTSR::Exeptions::EInvalidParam);
            // NaN, infinity and zero survive the conversion to float, so the same rows serve the
            // float version.
            const float wf[3] = {float(c.weights[0]), float(c.weights[1]), float(c.weights[2])};
            EXPECT_THROW((SlopeSmoothingStencil<3, float>(q, wf, 1, 1, 1, 1, 0, 1, 0, 1, 1.0, 0.0, float(c.slopeA), 0.0f)),
                         GTSR::Exeptions::EInvalidParam);
        }
    }
    const float zero[3] = {0, 0, 0};
    QuadSmoothingStencil q;
    EXPECT_THROW(SmoothingStencilQuadF(q, zero, 1, 1, 1, 1, 1.0, 0.0, 1.0f, 0.0f), GTSR::Exeptions::EInvalidParam);
    // A slope whose metric leaves the float range cannot be measured in single precision.
    const float ones[3] = {1, 1, 1};
    // 1e20 itself fits in a float, but its square, 1e40, exceeds the largest float, about 3.4e38.
    EXPECT_THROW((SlopeSmoothingStencil<3, float>(q, ones, 1, 1, 1, 1, 0, 1, 0, 1, 1.0, 0.0, 1e20f, 0.0f)),
                 GTSR::Exeptions::EInvalidParam);
}

} // namespace
