/*
 * Builds the smoothing energy of one spline cell as a dense matrix over its N*N coefficients, with
 * the integral of each local function beside it. Integer B-spline pieces are differentiated,
 * multiplied and integrated per axis, over the whole cell from exact fractions or over an interval
 * from cached antiderivatives. The whole-cell stencil turns the anisotropy, and the slope stencil
 * the plane's metric, into a tensor along the grid axes; both pass it with the axis tables to one
 * filling routine. The term weights must be in the output before that call, because the filling
 * reads them there.
 */
#include "engine/spline/SmoothingStencil.h"

#include <array>
#include <cmath>
#include <limits>

#include "engine/spline/EngineExceptions.h"

namespace {

// ---------------------------------------------------------------------------
// The pieces as integer polynomials: piece a of order n is
// sum_k kPieces[a][k] t^k / scale. Every product integral is then a fraction
// with a small integer numerator, which the constant tables round only once.

template <int N>
struct Pieces;

// Quadratic pieces. Row 0 is (1 - t)^2 / 2, the function that fades out in this cell, and row 2 is
// t^2 / 2, the one that starts here.
template <>
struct Pieces<3> {
    static constexpr int64_t kScale = 2;
    // The columns add up to 2, 0, 0, which is kScale times the constant 1: the pieces sum to 1 at
    // every t. An edit to one row has to keep that.
    static constexpr int64_t kCoeffs[3][3] = {{1, -2, 1}, {1, 2, -2}, {0, 0, 1}};
};

template <>
struct Pieces<4> {
    static constexpr int64_t kScale = 6;
    // The columns add up to 6, 0, 0, 0, so the cubic pieces also sum to 1 everywhere in the cell.
    static constexpr int64_t kCoeffs[4][4] = {{1, -3, 3, -1}, {4, 0, -6, 3}, {1, 3, 3, -3}, {0, 0, 0, 1}};
};

// Every power of an antiderivative (1 .. 7) divides this.
constexpr int64_t kCommonDenominator = 420;

// Integer coefficients of the d-th derivative of piece a, still to be divided by kScale. For the
// quadratic piece 0, {1, -2, 1} becomes {-2, 2, 0} for d = 1 and {2, 0, 0} for d = 2.
template <int N>
constexpr std::array<int64_t, N> Derivative(int a, int d)
{
    std::array<int64_t, N> c{};
    for (int k = 0; k < N; ++k)
        c[k] = Pieces<N>::kCoeffs[a][k];
    for (int step = 0; step < d; ++step) {
        // Ascending k makes the in-place update valid: c[k + 1] is read before its own turn to be
        // overwritten.
        for (int k = 0; k + 1 < N; ++k)
            c[k] = c[k + 1] * (k + 1);
        // The degree drops by one per step, so the top coefficient has to be cleared or the old
        // one would stay in the result.
        c[N - 1] = 0;
    }
    return c;
}

// Multiplies two derivatives as polynomials. Two factors of degree N - 1 give degree 2N - 2, hence
// 2N - 1 coefficients, and the result carries kScale twice.
template <int N>
constexpr std::array<int64_t, 2 * N - 1> Product(int a, int da, int b, int db)
{
    const auto x = Derivative<N>(a, da);
    const auto y = Derivative<N>(b, db);
    std::array<int64_t, 2 * N - 1> c{};
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            c[i + j] += x[i] * y[j];
    return c;
}

// The six product kinds in the order of the record's tables.
constexpr int kKinds[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};

// Antiderivative coefficients c_p (p = 1 .. 2N - 1) of every product, and of
// the pieces themselves (p = 1 .. N), as doubles.
template <int N>
struct Antiderivatives {
    static constexpr int kPowers = 2 * N - 1;
    // Entry p - 1 of the last index belongs to t^p. No constant term is stored, since it cancels
    // when the antiderivative is taken between two limits.
    double products[6][N][N][kPowers];
    double pieces[N][N];
};

template <int N>
Antiderivatives<N> MakeAntiderivatives()
{
    Antiderivatives<N> r{};
    const double scale = static_cast<double>(Pieces<N>::kScale);
    for (int kind = 0; kind < 6; ++kind)
        for (int a = 0; a < N; ++a)
            for (int b = 0; b < N; ++b) {
                const auto c = Product<N>(a, kKinds[kind][0], b, kKinds[kind][1]);
                // The coefficient of t^(p - 1) integrates to c / p times t^p. Dividing by scale
                // twice undoes the factor of both pieces; the single pieces further down need it
                // only once.
                for (int p = 1; p <= 2 * N - 1; ++p)
                    r.products[kind][a][b][p - 1] = static_cast<double>(c[p - 1]) / (p * scale * scale);
            }
    for (int a = 0; a < N; ++a)
        for (int p = 1; p <= N; ++p)
            r.pieces[a][p - 1] = static_cast<double>(Pieces<N>::kCoeffs[a][p - 1]) / (p * scale);
    return r;
}

template <int N>
const Antiderivatives<N>& AntiderivativeTable()
{
    // Built on the first call and shared from then on; the language makes this initialisation run
    // once even when several threads arrive together.
    static const Antiderivatives<N> table = MakeAntiderivatives<N>();
    return table;
}

// Gives the table of one product kind as a pointer to its rows, so callers can fill all six in one
// loop. The cases must follow the order of kKinds: kind 3 is {0, 1} there and m01 here.
template <int N>
double (*TableOf(BasisProducts1D<N>& t, int kind))[N]
{
    switch (kind) {
    case 0: return t.m00;
    case 1: return t.m11;
    case 2: return t.m22;
    case 3: return t.m01;
    case 4: return t.m02;
    default: return t.m12;
    }
}

// Sums each integral over [0, 1] in integers and rounds only in the final division. For N = 3 and
// the square of piece 0 the product is {1, -4, 6, -4, 1}; the numerator is 420 - 840 + 840 - 420 +
// 84 = 84, and 84 / (420 * 4) = 1/20.
template <int N>
BasisProducts1D<N> MakeWholeCell()
{
    BasisProducts1D<N> t{};
    const int64_t scale = Pieces<N>::kScale;
    for (int kind = 0; kind < 6; ++kind) {
        double(*table)[N] = TableOf(t, kind);
        for (int a = 0; a < N; ++a)
            for (int b = 0; b < N; ++b) {
                const auto c = Product<N>(a, kKinds[kind][0], b, kKinds[kind][1]);
                int64_t numerator = 0;
                // At t = 1 every power is 1 and at t = 0 every one is 0, so the integral is just
                // the sum of c[p - 1] / p. The division by p leaves no remainder because p never
                // exceeds 7.
                for (int p = 1; p <= 2 * N - 1; ++p)
                    numerator += c[p - 1] * (kCommonDenominator / p);
                table[a][b] = static_cast<double>(numerator) / static_cast<double>(kCommonDenominator * scale * scale);
            }
    }
    for (int a = 0; a < N; ++a) {
        int64_t numerator = 0;
        for (int p = 1; p <= N; ++p)
            numerator += Pieces<N>::kCoeffs[a][p - 1] * (kCommonDenominator / p);
        t.integrals[a] = static_cast<double>(numerator) / static_cast<double>(kCommonDenominator * scale);
    }
    return t;
}

// Evaluates every antiderivative between t0 and t1. Equal limits give zeros, and swapped limits
// flip the sign of every entry. For N = 3 over [0, 0.5] the integral of piece 2 is 0.125 * 1/6 =
// 1/48.
template <int N>
BasisProducts1D<N> Over(double t0, double t1) noexcept
{
    const Antiderivatives<N>& anti = AntiderivativeTable<N>();
    constexpr int kPowers = 2 * N - 1;
    double differences[kPowers];
    double power0 = t0, power1 = t1;
    for (int p = 0; p < kPowers; ++p) {
        // differences[p] holds t1^(p + 1) - t0^(p + 1), matching the shifted index of the
        // antiderivative tables. The powers are advanced after the subtraction, so entry 0 is the
        // plain t1 - t0.
        differences[p] = power1 - power0;
        power0 *= t0;
        power1 *= t1;
    }
    BasisProducts1D<N> t{};
    for (int kind = 0; kind < 6; ++kind) {
        double(*table)[N] = TableOf(t, kind);
        for (int a = 0; a < N; ++a)
            for (int b = 0; b < N; ++b) {
                double sum = 0.0;
                for (int p = 0; p < kPowers; ++p)
                    sum += differences[p] * anti.products[kind][a][b][p];
                table[a][b] = sum;
            }
    }
    for (int a = 0; a < N; ++a) {
        double sum = 0.0;
        for (int p = 0; p < N; ++p)
            sum += differences[p] * anti.pieces[a][p];
        t.integrals[a] = sum;
    }
    return t;
}

// ---------------------------------------------------------------------------
// The stencil

void RefuseNonFinite(double x)
{
    if (!std::isfinite(x))
        throw GTSR::Exeptions::EInvalidParam();
}

} // namespace

// x_w, y_w, z_w. The template weights count only by their ratios; a template
// with no weight at all has no direction to normalise and is refused rather
// than turned into NaN entries.
void SmoothingTermWeights(double out[3], double ws, double wg, double wd, double scale, double valueFactor,
                          double gradientFactor, double curvatureFactor)
{
    // Checked before any arithmetic, so an unusual norm below can only come from squares that
    // underflowed or overflowed, not from a NaN input.
    for (double x : {ws, wg, wd, scale, valueFactor, gradientFactor, curvatureFactor})
        RefuseNonFinite(x);
    double norm = std::sqrt(ws * ws + wg * wg + wd * wd);
    if (!(norm >= std::numeric_limits<double>::min()) || !std::isfinite(norm)) {
        // Squares that left the double range: normalise by the largest first.
        const double largest = std::fmax(std::fabs(ws), std::fmax(std::fabs(wg), std::fabs(wd)));
        // The largest magnitude is zero only if all three weights are, which tells a true zero
        // vector from one whose squares merely vanished.
        if (largest == 0.0)
            throw GTSR::Exeptions::EInvalidParam();
        const double s = ws / largest, g = wg / largest, d = wd / largest;
        // After the division the largest ratio has magnitude 1, so the root lies between 1 and
        // sqrt(3). Weights (1e200, 0, 0) overflow when squared, but here give norm = 1e200 and a
        // first ratio of 1.
        norm = largest * std::sqrt(s * s + g * g + d * d);
    }
    // Weights (3, 4, 0) have norm 5 and, with scale and factors 1, come out as 0.6, 0.8 and 0.
    // Signs survive here but drop out in the stencil, which uses the squares.
    out[0] = scale * valueFactor * ws / norm;
    out[1] = scale * gradientFactor * wg / norm;
    out[2] = scale * curvatureFactor * wd / norm;
}

// Compares z^2 m with the largest of x^2 / m, y^2 and pointWeight^2. Weights (1, 1, 1) with m =
// 100 and pointWeight 0 give 100 against 0.01, 1 and 0, so the stiffness is 100.
double CurvatureStiffness(const double termWeights[3], double m, double pointWeight) noexcept
{
    const double x2 = termWeights[0] * termWeights[0], y2 = termWeights[1] * termWeights[1];
    const double z2 = termWeights[2] * termWeights[2];
    const double others = std::fmax(std::fmax(x2 / m, y2), pointWeight * pointWeight);
    if (!(others > 0.0))
        return 0.0;
    return z2 * m / others;
}

// Inverts CurvatureStiffness for m, so the two must keep the same set of terms.
double LargestResolvableGridScale(const double termWeights[3], double pointWeight) noexcept
{
    // Within the limit while the curvature term stays under the limit's
    // share of the step-free terms, or of the value term, which shrinks as
    // m grows: the union of two ranges that both start at 0.
    const double x2 = termWeights[0] * termWeights[0], y2 = termWeights[1] * termWeights[1];
    const double z2 = termWeights[2] * termWeights[2];
    const double others = std::fmax(y2, pointWeight * pointWeight);
    // Without curvature nothing grows with m, and without any other term CurvatureStiffness
    // returns 0 for every m. Returning here also keeps a zero z2 out of the divisions below.
    if (z2 == 0.0 || (others == 0.0 && x2 == 0.0))
        return std::numeric_limits<double>::infinity();
    // The first bound solves z2 * m = limit * others, the second z2 * m = limit * x2 / m, hence
    // its root. Weights (1, 0, 1) without points give max(0, 1e4) = 1e4; with y = 1 the first
    // bound rises to 1e8 and wins.
    return std::fmax(kCurvatureStiffnessLimit * others / z2, std::sqrt(kCurvatureStiffnessLimit * x2 / z2));
}

namespace {

// The grid's squared inverse step p^2 + q^2, refused when the pair cannot come
// from a valid metric.
double GridScale(double p, double q)
{
    RefuseNonFinite(p);
    RefuseNonFinite(q);
    const double m = p * p + q * q;
    // Finite p and q can still have squares that underflow to 0 or overflow; m is later a divisor,
    // so both cases are refused.
    if (!(m > 0.0) || !std::isfinite(m))
        throw GTSR::Exeptions::EInvalidParam();
    return m;
}

// The tensor along the grid axes: C along v (rows), D along u (columns), E mixed.
struct AxisTensor {
    double C, D, E;
};

// Projects the world tensor T on the gradients of the grid coordinates, (p, q) for u and (-q, p)
// for v: D = grad u' T grad u, C = grad v' T grad v, E = grad u' T grad v. The identity tensor
// gives C = D = p^2 + q^2 and E = 0.
AxisTensor ToGridAxes(double T11, double T12, double T22, double p, double q)
{
    return AxisTensor{T11 * q * q - 2.0 * T12 * p * q + T22 * p * p, T11 * p * p + 2.0 * T12 * p * q + T22 * q * q,
                      p * q * (T22 - T11) + (p * p - q * q) * T12};
}

// rowTables act on the row offsets (i, k'), columnTables on the column offsets
// (j, l'). Every entry is written out in full; the form is symmetric by
// construction, not by copying.
template <int N>
void FillStencil(SmoothingStencil<N>& out, const BasisProducts1D<N>& rowTables, const BasisProducts1D<N>& columnTables,
                 const AxisTensor& t, double k)
{
    const auto& v = rowTables;
    const auto& u = columnTables;
    const double xw2 = out.termWeights[0] * out.termWeights[0];
    const double yw2 = out.termWeights[1] * out.termWeights[1];
    const double zw2 = out.termWeights[2] * out.termWeights[2];
    const double C = t.C, D = t.D, E = t.E;
    constexpr int kF = N * N;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            for (int kr = 0; kr < N; ++kr)
                for (int lc = 0; lc < N; ++lc) {
                    // The local functions are products N_i(v) N_j(u), so each area integral splits
                    // into a row table entry times a column table entry.
                    const double value = v.m00[i][kr] * u.m00[j][lc];
                    // The mixed tables are not symmetric: m01[a][b] has the derivative on b.
                    // Swapping the indices moves it to the other factor, so v.m01[kr][i] *
                    // u.m01[j][lc] is the v derivative of the first function times the u
                    // derivative of the second.
                    const double gradient = C * v.m11[i][kr] * u.m00[j][lc] + D * v.m00[i][kr] * u.m11[j][lc] +
                                            E * (v.m01[i][kr] * u.m01[lc][j] + v.m01[kr][i] * u.m01[j][lc]);
                    // Expands the product of C f_vv + D f_uu + 2 E f_uv for the two functions. The
                    // 2 E of each side makes the 4 E^2 of the pure mixed term, while every cross
                    // term appears in both orders, which keeps the matrix symmetric.
                    const double curvature =
                        C * C * v.m22[i][kr] * u.m00[j][lc] + D * D * v.m00[i][kr] * u.m22[j][lc] +
                        4.0 * E * E * v.m11[i][kr] * u.m11[j][lc] +
                        C * D * (v.m02[kr][i] * u.m02[j][lc] + v.m02[i][kr] * u.m02[lc][j]) +
                        2.0 * C * E * (v.m12[kr][i] * u.m01[j][lc] + v.m12[i][kr] * u.m01[lc][j]) +
                        2.0 * D * E * (v.m01[i][kr] * u.m12[lc][j] + v.m01[kr][i] * u.m12[j][lc]);
                    // k converts the integral over cell coordinates to an area integral, including
                    // any factor in front of the energy; basisIntegrals takes the same k so that
                    // both stay in proportion.
                    out.matrix[(N * i + j) * kF + (N * kr + lc)] = k * (xw2 * value + yw2 * gradient + zw2 * curvature);
                }
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            out.basisIntegrals[N * i + j] = k * v.integrals[i] * u.integrals[j];
}

} // namespace

template <int N, class Real>
void CellSmoothingStencil(SmoothingStencil<N>& out, const Real* weights, Real scale, Real valueFactor,
                          Real gradientFactor, Real curvatureFactor, double p, double q, Real anisotropyU,
                          Real anisotropyV)
{
    SmoothingTermWeights(out.termWeights, weights[0], weights[1], weights[2], scale, valueFactor, gradientFactor,
                curvatureFactor);
    const double m = GridScale(p, q);
    const double U = anisotropyU, V = anisotropyV;
    RefuseNonFinite(U);
    RefuseNonFinite(V);
    const double l = U * U + V * V;
    AxisTensor t;
    double k;
    // Squared length 1 makes T the identity, whose form along the grid axes is m, m, 0 without
    // further work. A length that rounds to a neighbour of 1 takes the last branch and gives the
    // same stencil within rounding.
    if (l == 1.0) {
        t = AxisTensor{m, m, 0.0};
        k = 1.0 / m;
    } else if (!(l > 0.0)) {
        // A squared length of 0 has no direction and would be a divisor below.
        throw GTSR::Exeptions::EInvalidParam();
    } else {
        if (!std::isfinite(l))
            throw GTSR::Exeptions::EInvalidParam();
        // Eigenvalue l along the anisotropy direction, 1 across it.
        const double T11 = U * U + V * V / l;
        const double T22 = V * V + U * U / l;
        const double T12 = U * V * (l - 1.0) / l;
        t = ToGridAxes(T11, T12, T22, p, q);
        k = 1.0 / (std::sqrt(l) * m);
    }
    // Both axes run over the full [0, 1], so one table serves rows and columns.
    const BasisProducts1D<N>& cell = BasisProducts1D<N>::WholeCell();
    FillStencil(out, cell, cell, t, k);
}

// The plane's first fundamental form, inverted: float inputs get it in single
// precision, double inputs in double.
namespace {

// Inverts [[1 + A^2, A B], [A B, 1 + B^2]], whose determinant is G; rootG is the plane's area per
// unit of ground area. A slope of A = 1, B = 0 gives T11 = 0.5, T22 = 1 and rootG = sqrt(2).
template <class Real>
void SlopeMetric(Real A, Real B, double& T11, double& T12, double& T22, double& rootG)
{
    RefuseNonFinite(A);
    RefuseNonFinite(B);
    const Real one = 1;
    const Real G = one + A * A + B * B;
    if (!std::isfinite(G))
        throw GTSR::Exeptions::EInvalidParam();
    // The casts round each result to Real even where the platform evaluates float expressions in a
    // wider type.
    T11 = static_cast<Real>((one + B * B) / G);
    T12 = static_cast<Real>(-A * B / G);
    T22 = static_cast<Real>((one + A * A) / G);
    rootG = static_cast<Real>(std::sqrt(G));
}

} // namespace

// On a flat plane (A = B = 0) the metric is the identity and the factor 1 / m, so stencils of
// sub-rectangles that tile a cell add up to the isotropic whole-cell stencil within rounding.
template <int N, class Real>
void SlopeSmoothingStencil(SmoothingStencil<N>& out, const Real* weights, Real scale, Real valueFactor,
                           Real gradientFactor, Real curvatureFactor, double ua, double ub, double va, double vb,
                           double p, double q, Real slopeA, Real slopeB)
{
    BasisProducts1D<N> columnTables, rowTables;
    // The branch must be resolved at compile time: the tables of the other order have a different
    // type and could not be assigned.
    if constexpr (N == 3) {
        columnTables = BasisProducts1D<3>::QuadraticOver(ua, ub);
        rowTables = BasisProducts1D<3>::QuadraticOver(va, vb);
    } else {
        columnTables = BasisProducts1D<4>::CubicOver(ua, ub);
        rowTables = BasisProducts1D<4>::CubicOver(va, vb);
    }
    SmoothingTermWeights(out.termWeights, weights[0], weights[1], weights[2], scale, valueFactor, gradientFactor,
                curvatureFactor);
    const double m = GridScale(p, q);
    double T11, T12, T22, rootG;
    SlopeMetric<Real>(slopeA, slopeB, T11, T12, T22, rootG);
    FillStencil(out, rowTables, columnTables, ToGridAxes(T11, T12, T22, p, q), rootG / m);
}

template <int N>
const BasisProducts1D<N>& BasisProducts1D<N>::WholeCell() noexcept
{
    static const BasisProducts1D<N> table = MakeWholeCell<N>();
    return table;
}

// Member templates rather than explicit specialisations, and Over<N> in both:
// clang 14 takes no explicit specialisation of a constrained member, and its
// explicit instantiations below instantiate both members whatever N is.
template <int N>
BasisProducts1D<N> BasisProducts1D<N>::QuadraticOver(double t0, double t1) noexcept
    requires(N == 3)
{
    return Over<N>(t0, t1);
}

template <int N>
BasisProducts1D<N> BasisProducts1D<N>::CubicOver(double t0, double t1) noexcept
    requires(N == 4)
{
    return Over<N>(t0, t1);
}

// The member definitions are in this source file, so users of the header link against these two
// instantiations.
template struct BasisProducts1D<3>;
template struct BasisProducts1D<4>;

// These eight cover both orders in float and double for each stencil function. Another combination
// would compile against the header but find no definition when linking.
template void CellSmoothingStencil<3, float>(QuadSmoothingStencil&, const float*, float, float, float, float, double,
                                            double, float, float);
template void CellSmoothingStencil<3, double>(QuadSmoothingStencil&, const double*, double, double, double, double,
                                             double, double, double, double);
template void CellSmoothingStencil<4, float>(CubicSmoothingStencil&, const float*, float, float, float, float, double,
                                            double, float, float);
template void CellSmoothingStencil<4, double>(CubicSmoothingStencil&, const double*, double, double, double, double,
                                             double, double, double, double);
template void SlopeSmoothingStencil<3, float>(QuadSmoothingStencil&, const float*, float, float, float, float, double,
                                             double, double, double, double, double, float, float);
template void SlopeSmoothingStencil<3, double>(QuadSmoothingStencil&, const double*, double, double, double, double,
                                              double, double, double, double, double, double, double, double);
template void SlopeSmoothingStencil<4, float>(CubicSmoothingStencil&, const float*, float, float, float, float, double,
                                             double, double, double, double, double, float, float);
template void SlopeSmoothingStencil<4, double>(CubicSmoothingStencil&, const double*, double, double, double, double,
                                              double, double, double, double, double, double, double, double);
