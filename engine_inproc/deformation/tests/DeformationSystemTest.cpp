// The element matrices of the displacement energy against a quadrature of
// the energy itself, their hand values, and the fit system's storage, fixed
// unknowns, dense rows and solve.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/Exceptions.h"
#include "engine_inproc/deformation/DeformationSystem.h"

using namespace InProcess;

namespace {

// The order-K basis piece p and its derivative at t.
template <int K>
double Piece(int p, double t)
{
    if constexpr (K == 2)
        return p == 0 ? 1 - t : t;
    else
        return p == 0 ? (1 - t) * (1 - t) / 2 : p == 1 ? (-2 * t * t + 2 * t + 1) / 2 : t * t / 2;
}
template <int K>
double Slope(int p, double t)
{
    if constexpr (K == 2)
        return p == 0 ? -1 : 1;
    else
        return p == 0 ? t - 1 : p == 1 ? 1 - 2 * t : t;
}

// The energy of one cell, A int(u^2 + v^2) + B int|grad|^2 + C int div^2 +
// D int curl^2, by 3-point Gauss quadrature on each axis (exact for these
// polynomials).
template <int K>
double QuadratureEnergy(const double* u, const double* v, double A, double B, double C, double D)
{
    const double g[3] = {0.5 - std::sqrt(0.15), 0.5, 0.5 + std::sqrt(0.15)};
    const double w[3] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
    double e = 0.0;
    for (int qy = 0; qy < 3; ++qy)
        for (int qx = 0; qx < 3; ++qx) {
            double U = 0, V = 0, Ux = 0, Uy = 0, Vx = 0, Vy = 0;
            for (int i = 0; i < K; ++i)
                for (int j = 0; j < K; ++j) {
                    const int a = i * K + j;
                    const double by = Piece<K>(i, g[qy]), bx = Piece<K>(j, g[qx]);
                    const double dy = Slope<K>(i, g[qy]), dx = Slope<K>(j, g[qx]);
                    U += u[a] * by * bx;
                    V += v[a] * by * bx;
                    Ux += u[a] * by * dx;
                    Uy += u[a] * dy * bx;
                    Vx += v[a] * by * dx;
                    Vy += v[a] * dy * bx;
                }
            e += w[qy] * w[qx] *
                 (A * (U * U + V * V) + B * (Ux * Ux + Uy * Uy + Vx * Vx + Vy * Vy) + C * (Ux + Vy) * (Ux + Vy) +
                  D * (Uy - Vx) * (Uy - Vx));
        }
    return e;
}

template <int K>
double FormEnergy(const DeformationElementMatrices<K>& m, const double* u, const double* v)
{
    constexpr int n = K * K;
    double e = 0.0;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            e += u[a] * m.uu[a * n + b] * u[b] + v[a] * m.vv[a * n + b] * v[b] + 2 * v[a] * m.vu[a * n + b] * u[b];
    return e;
}

template <int K>
void Build(DeformationElementMatrices<K>& m, const float w[4], float a, float b, float c, double h)
{
    if constexpr (K == 3)
        BuildDeformationElementMatrices3(m, w, a, b, c, h);
    else
        BuildDeformationElementMatrices2(m, w, a, b, c, h);
}

template <int K>
void ExpectFormIsTheEnergy()
{
    // Distinct weights and factors, so that a swapped curl and divergence,
    // or a lost factor of h, shows.
    const float w[4] = {0.5f, 1.25f, 0.75f, 2.0f};
    const float a = 1.5f, b = 0.8f, c = 3.0f;
    const double h = 0.625;
    DeformationElementMatrices<K> m;
    Build<K>(m, w, a, b, c, h);
    const double fa = float(a * w[0]), fb = float(b * w[1]), fc2 = float(c * w[2]), fc3 = float(c * w[3]);
    const double A = (fa / h) * (fa / h), B = fb * fb, C = (fc3 * h) * (fc3 * h), D = (fc2 * h) * (fc2 * h);
    uint32_t s = 12345;
    for (int trial = 0; trial < 5; ++trial) {
        double u[K * K], v[K * K];
        for (int k = 0; k < K * K; ++k) {
            s = s * 1664525u + 1013904223u;
            u[k] = double(s >> 8) / double(1u << 23) - 1.0;
            s = s * 1664525u + 1013904223u;
            v[k] = double(s >> 8) / double(1u << 23) - 1.0;
        }
        const double expected = QuadratureEnergy<K>(u, v, A, B, C, D);
        EXPECT_NEAR(FormEnergy<K>(m, u, v), expected, 1e-12 * std::abs(expected)) << "order " << K;
    }
}

} // namespace

TEST(DeformationElementMatrices, TheFormIsTheEnergyOfTheCell)
{
    ExpectFormIsTheEnergy<2>();
    ExpectFormIsTheEnergy<3>();
}

TEST(DeformationElementMatrices, HandValuesOfTheLinearCell)
{
    const float ones[4] = {1, 1, 1, 1};
    DeformationElementMatrices<2> m;
    BuildDeformationElementMatrices2(m, ones, 1, 1, 1, 1.0);
    // Basis 0 = (0, 0), basis 1 = (0, 1); 4 functions.
    EXPECT_DOUBLE_EQ(m.uu[0], 1.0 / 9 + 2.0 / 3 + 2.0 / 3);
    EXPECT_DOUBLE_EQ(m.vu[0 * 4 + 1], -0.5);
    EXPECT_DOUBLE_EQ(m.vu[1 * 4 + 0], 0.5);
}

TEST(DeformationElementMatrices, TermsThatTheFactorsSwitchOff)
{
    const float w[4] = {2.0f, 3.0f, 0.5f, 0.5f};
    DeformationElementMatrices<3> full, noMass, curlDivOnly;
    BuildDeformationElementMatrices3(full, w, 1.0f, 1.0f, 1.0f, 1.0);
    BuildDeformationElementMatrices3(noMass, w, 0.0f, 1.0f, 1.0f, 1.0);
    BuildDeformationElementMatrices3(curlDivOnly, w, 0.0f, 0.0f, 1.0f, 1.0);
    // A constant displacement has only the mass term's energy.
    double u[9], v[9];
    for (int k = 0; k < 9; ++k)
        u[k] = 1.0, v[k] = -2.0;
    EXPECT_GT(FormEnergy<3>(full, u, v), 1.0);
    EXPECT_NEAR(FormEnergy<3>(noMass, u, v), 0.0, 1e-12);
    // u = x has gradient energy and divergence; without the gradient term
    // only the divergence remains: C int 1 = (c w3 h)^2 = 0.25.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            u[i * 3 + j] = j - 0.5, v[i * 3 + j] = 0.0; // the B-spline coefficients of u = x
    EXPECT_NEAR(FormEnergy<3>(curlDivOnly, u, v), 0.25, 1e-12);
    EXPECT_NEAR(FormEnergy<3>(noMass, u, v), 9.0 + 0.25, 1e-12);
    // Equal curl and divergence weights give an antisymmetric vu block.
    for (int a = 0; a < 9; ++a)
        for (int b = 0; b < 9; ++b)
            EXPECT_NEAR(noMass.vu[a * 9 + b], -noMass.vu[b * 9 + a], 1e-15);
}

TEST(DeformationFitSystem, NumbersStoresAndReadsTheBand)
{
    DeformationFitSystem<3> s(CellPair{0, 0}, CellPair{2, 3});
    EXPECT_EQ(s.Order(), 3);
    EXPECT_EQ(s.LowCorner(), (CellPair{0, 0}));
    EXPECT_EQ(s.HighCorner(), (CellPair{4, 5}));
    EXPECT_EQ(s.UnknownCount(), 2 * 4 * 5);
    EXPECT_EQ(s.Number(PieceKey{1, 2, kDisplacementV}), 2 * (1 * 5 + 2) + 1);
    EXPECT_EQ(s.CellUnknownCount(CellPair{3, 4}), 2);
    EXPECT_THROW(s.Number(PieceKey{4, 0, 0}), KVS::ERange);
    EXPECT_THROW(s.Number(PieceKey{0, 0, 2}), KVS::ERange);

    // Both orders of a pair are added, as the assembly does; the entry
    // stored at the later coefficient is the one read, from either side.
    const PieceKey p{1, 1, kDisplacementU}, q{2, 3, kDisplacementV};
    s.AddEntry(p, q, 1.5);
    s.AddEntry(q, p, 4.0);
    EXPECT_EQ(s.MatrixEntry(p, q), 4.0);
    EXPECT_EQ(s.MatrixEntry(q, p), 4.0);
    EXPECT_EQ(s.MatrixEntry(PieceKey{0, 0, 0}, PieceKey{3, 0, 0}), 0.0); // beyond the band
    s.AddEntry(PieceKey{-1, 0, 0}, p, 9.0);                              // first key outside: nothing
    s.AddRhs(PieceKey{1, 1, 0}, 2.5);
    s.AddRhs(PieceKey{9, 9, 0}, 1.0);
    EXPECT_EQ(s.Rhs(PieceKey{1, 1, 0}), 2.5);

    EXPECT_FALSE(s.IsFixed(p));
    s.Fix(p);
    EXPECT_TRUE(s.IsFixed(p));
    EXPECT_FALSE(s.IsFixed(PieceKey{1, 1, kDisplacementV}));
    EXPECT_EQ(s.Rhs(p), 0.0);
}

TEST(DeformationFitSystem, SolvesOnceAndStoresFloats)
{
    // A diagonal system over one linear cell: 2 x 2 coefficients, 8 unknowns,
    // x_n = rhs_n / (n + 1).
    LinearRiftFieldSystem s(CellPair{0, 0}, CellPair{1, 1});
    ASSERT_EQ(s.UnknownCount(), 8);
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 2; ++c)
            for (int32_t k = 0; k < 2; ++k) {
                const PieceKey key{r, c, k};
                const int32_t n = s.Number(key);
                s.AddEntry(key, key, n + 1.0);
                s.AddRhs(key, 3.0 * (n + 1) + 0.1);
            }
    s.Fix(PieceKey{1, 0, kDisplacementU});
    InProcessTreeSolver solver;
    SilentStageProgress silent;
    SolveAndStore(s, solver, silent, 0.0, 1.0, true);
    for (int32_t n = 0; n < 8; ++n) {
        const double expected = n == s.Number(PieceKey{1, 0, kDisplacementU}) ? 0.0 : 3.0 + 0.1 / (n + 1);
        EXPECT_FLOAT_EQ(s.Solution()[n], float(expected)) << n;
    }
}

TEST(DenseEquation, WeightsEntriesAndCouplings)
{
    DeformationFitSystem<2> s(CellPair{0, 0}, CellPair{1, 2});
    // The cell window's coefficients {0, 0}, {0, 1}: 4 unknowns visited.
    const double zeros[4] = {0, 0, 0, 0};
    const double some[4] = {0, 2.0, std::nan(""), -1.0};
    const int32_t g = s.AddConstraintGroup();
    AddDenseEquation(s, g, KVS::ArraySlice<const double>{0, 4, zeros}, 0.0, 1.0);
    EXPECT_EQ(s.CouplingCount(g), 0);
    AddDenseEquation(s, g, KVS::ArraySlice<const double>{0, 4, some}, 0.75, 5.0);
    ASSERT_EQ(s.ConstraintRowCount(g), 2);
    ASSERT_EQ(s.CouplingCount(g), 1);
    ConstraintCoupling c{};
    s.CouplingEntry(c, g, 0);
    EXPECT_EQ(c.a, 1);
    EXPECT_EQ(c.b, 0);
    EXPECT_EQ(c.value, 0.75);
    AddDenseEquation(s, g, KVS::ArraySlice<const double>{0, 4, some}, std::nan(""), 5.0);
    EXPECT_EQ(s.CouplingCount(g), 1);

    const InProcess::InProcessConstraintRow& empty = s.GetConstraintRow(g, 0);
    const InProcess::InProcessConstraintRow& row = s.GetConstraintRow(g, 1);
    KVS::OwnedArray<PieceRowEntry> entries;
    EXPECT_FALSE(empty.TouchesWindow(CellPair{0, 0}, CellPair{2, 3}));
    empty.CollectEntries(entries, CellPair{0, 0}, CellPair{2, 3});
    EXPECT_EQ(entries.count, 0);
    EXPECT_TRUE(row.TouchesWindow(CellPair{0, 0}, CellPair{1, 1}));  // v of {0, 0}
    EXPECT_TRUE(row.TouchesWindow(CellPair{0, 1}, CellPair{1, 2}));  // v of {0, 1}
    EXPECT_FALSE(row.TouchesWindow(CellPair{1, 0}, CellPair{2, 3})); // nothing on row 1
    row.CollectEntries(entries, CellPair{0, 0}, CellPair{2, 3});
    ASSERT_EQ(entries.count, 2);
    EXPECT_EQ(entries.items[0].key.j, 0);
    EXPECT_EQ(entries.items[0].key.c, kDisplacementV);
    EXPECT_EQ(entries.items[0].coefficient, 2.0);
    EXPECT_EQ(entries.items[1].key.j, 1);
    EXPECT_EQ(entries.items[1].key.c, kDisplacementV);
    EXPECT_EQ(entries.items[1].coefficient, -1.0);
    EXPECT_EQ(row.Value(), 5.0);
    EXPECT_THROW(AddDenseEquation(s, g, KVS::ArraySlice<const double>{0, 3, some}, 0.0, 0.0), KVS::ERange);
    EXPECT_THROW(AddDenseEquation(s, 7, KVS::ArraySlice<const double>{0, 4, some}, 0.0, 0.0), KVS::ERange);
}

namespace {

// x' A x from the matrix the solver reads, against the sum of the cells'
// energies by quadrature, for a random displacement.
template <int K>
void ExpectAssembledEnergy()
{
    const float w[4] = {0.0f, 1.0f, 1.0f, 1.0f}; // curl and divergence alike
    const float c = 2.5f;
    const double h = 1.5;
    DeformationElementMatrices<K> m;
    Build<K>(m, w, 0.0f, 1.0f, c, h);
    const CellPair lo{0, 0}, hi{3, 4};
    DeformationFitSystem<K> s(lo, hi);
    AddDeformationSmoothing(s, m, lo, hi);
    const int32_t rows = s.CoefficientRows(), cols = s.CoefficientCols();
    std::vector<double> x(size_t(s.UnknownCount()));
    uint32_t r = 777;
    for (double& v : x) {
        r = r * 1664525u + 1013904223u;
        v = double(r >> 8) / double(1u << 23) - 1.0;
    }
    auto value = [&](int32_t i, int32_t j, int32_t c) { return x[size_t(s.Number(PieceKey{i, j, c}))]; };
    double form = 0.0;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            for (int32_t ci = 0; ci < 2; ++ci)
                for (int32_t k = 0; k < rows; ++k)
                    for (int32_t l = 0; l < cols; ++l)
                        for (int32_t cl = 0; cl < 2; ++cl)
                            form += value(i, j, ci) * s.MatrixEntry(PieceKey{i, j, ci}, PieceKey{k, l, cl}) *
                                    value(k, l, cl);
    const double C = double(float(c * w[3])) * h, D = double(float(c * w[2])) * h;
    double energy = 0.0;
    for (int32_t row = lo.row; row < hi.row; ++row)
        for (int32_t col = lo.col; col < hi.col; ++col) {
            double u[K * K], v[K * K];
            for (int i = 0; i < K; ++i)
                for (int j = 0; j < K; ++j) {
                    u[i * K + j] = value(row + i, col + j, kDisplacementU);
                    v[i * K + j] = value(row + i, col + j, kDisplacementV);
                }
            energy += QuadratureEnergy<K>(u, v, 0.0, 1.0, C * C, D * D);
        }
    EXPECT_NEAR(form, energy, 1e-10 * energy) << "order " << K;
}

} // namespace

TEST(DeformationFitSystem, TheAssembledMatrixIsTheEnergyOfTheWindow)
{
    ExpectAssembledEnergy<2>();
    ExpectAssembledEnergy<3>();
}

namespace {

// Every entry the solver reads against the Hessian of the window's energy,
// the sum of the cells' energies by quadrature, taken by differences (exact
// for a quadratic): the energy of x is x' A x, so A[p][q] is half the mixed
// second difference of the energy at unit displacements of p and q. The
// curl and divergence weighted apart, so that an entry of vu taken at
// [a][b] where [b][a] belongs shows.
template <int K>
void ExpectAssembledHessian()
{
    const float w[4] = {0.0f, 1.0f, 0.75f, 2.0f};
    const float c = 2.5f;
    const double h = 1.5;
    DeformationElementMatrices<K> m;
    Build<K>(m, w, 0.0f, 1.0f, c, h);
    const CellPair lo{0, 0}, hi{2, 3};
    DeformationFitSystem<K> s(lo, hi);
    AddDeformationSmoothing(s, m, lo, hi);
    const double C = double(float(c * w[3])) * h, D = double(float(c * w[2])) * h;
    std::vector<double> x(size_t(s.UnknownCount()), 0.0);
    auto energy = [&] {
        double e = 0.0;
        for (int32_t row = lo.row; row < hi.row; ++row)
            for (int32_t col = lo.col; col < hi.col; ++col) {
                double u[K * K], v[K * K];
                for (int i = 0; i < K; ++i)
                    for (int j = 0; j < K; ++j) {
                        u[i * K + j] = x[size_t(s.Number(PieceKey{row + i, col + j, kDisplacementU}))];
                        v[i * K + j] = x[size_t(s.Number(PieceKey{row + i, col + j, kDisplacementV}))];
                    }
                e += QuadratureEnergy<K>(u, v, 0.0, 1.0, C * C, D * D);
            }
        return e;
    };
    std::vector<PieceKey> keys;
    for (int32_t i = 0; i < s.CoefficientRows(); ++i)
        for (int32_t j = 0; j < s.CoefficientCols(); ++j)
            for (int32_t comp : {kDisplacementU, kDisplacementV})
                keys.push_back(PieceKey{i, j, comp});
    std::vector<double> single(keys.size());
    for (size_t p = 0; p < keys.size(); ++p) {
        x[size_t(s.Number(keys[p]))] = 1.0;
        single[p] = energy();
        x[size_t(s.Number(keys[p]))] = 0.0;
    }
    int32_t coupled = 0;
    for (size_t p = 0; p < keys.size(); ++p)
        for (size_t q = 0; q < keys.size(); ++q) {
            double hessian = single[p];
            if (p != q) {
                x[size_t(s.Number(keys[p]))] = 1.0;
                x[size_t(s.Number(keys[q]))] = 1.0;
                hessian = (energy() - single[p] - single[q]) / 2;
                x[size_t(s.Number(keys[p]))] = 0.0;
                x[size_t(s.Number(keys[q]))] = 0.0;
            }
            const double entry = s.MatrixEntry(keys[p], keys[q]);
            EXPECT_NEAR(entry, hessian, 1e-9 * (1.0 + std::abs(hessian)))
                << "order " << K << ": " << keys[p].i << "," << keys[p].j << "," << keys[p].c << " with "
                << keys[q].i << "," << keys[q].j << "," << keys[q].c;
            coupled += keys[p].c != keys[q].c && std::abs(hessian) > 1e-3;
        }
    // The u-v couplings are there to be told apart.
    EXPECT_GT(coupled, 20) << "order " << K;
}

} // namespace

TEST(DeformationFitSystem, TheAssembledMatrixIsTheHessianOfTheEnergyWithCurlAndDivergenceApart)
{
    ExpectAssembledHessian<2>();
    ExpectAssembledHessian<3>();
}
