/*
 * Checks how layers of value points and normal points become terms of a spline fit: weighted
 * products in the band matrix and right-hand side, and constraint rows for points flagged as
 * exact. The small tests use Field, which owns a system over a few cells, and compare single
 * entries with numbers worked out by hand. The last test feeds the same random layers to
 * AddValuePoints and AddNormalPoints and to EntryByEntry, a plain reference, and wants identical
 * bits. Both sides must therefore take the layers, points and factors in the same order.
 */
#include "engine/field2d/PointEquations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/spline/BasisTable.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A double quadratic field on a grid of angle 0, origin 0 and step h, over
// the cells [lo, hi).
struct Field {
    GridMetric2DRef metric;
    SharedTable2DD coefficients{};
    FieldSystem2D* system = nullptr;
    CellPair lo, hi;
    Field(CellPair l, CellPair h, double step = 1.0, int order = 3)
        : metric(GridMetric2D::CreateD({0.0, 0.0}, step, 0.0)), lo(l), hi(h)
    {
        // A spline of this order has order - 1 more coefficients than cells along an axis: 3 cells
        // at order 3 give 5. They all start at zero.
        coefficients.Init(h.row - l.row + order - 1, h.col - l.col + order - 1, 0.0);
        // The last two arguments span the whole coefficient table, so no coefficient is held fixed
        // in these tests.
        system = new FieldSystem2D(order, KnownCoefficientTable::Of(coefficients), l, h, l,
                                   CellPair{h.row + order - 1, h.col + order - 1});
    }
    // The system was built over the coefficient table, so it is deleted before the table is
    // released.
    ~Field()
    {
        delete system;
        coefficients.Release();
    }
    // wp multiplies the weight of each point. The context carries plain pointers to the metric and
    // the system, so it must not outlive this Field.
    PointLayerContext Context(double wp = 1.0) { return {lo, hi, metric.get(), 1, 1, 1, wp, system}; }
    // Every matrix and rhs value of the system, to see whether anything changed.
    std::vector<double> Snapshot() const
    {
        // Constraint rows are not part of the snapshot, so tests that expect no change at all also
        // look at ConstraintGroupCount. A NaN in the system would make two snapshots unequal,
        // since NaN does not equal itself.
        std::vector<double> all;
        for (const Table2D<double>& t : system->band.offsetGrids)
            for (int32_t i = 0; i < t.rowCount; ++i)
                all.insert(all.end(), t.rows[i], t.rows[i] + t.colCount);
        for (int32_t i = 0; i < system->band.rhs.rowCount; ++i)
            all.insert(all.end(), system->band.rhs.rows[i], system->band.rhs.rows[i] + system->band.rhs.colCount);
        return all;
    }
};

// A view of the vector's own storage: it must not be freed through the KVS heap, and it goes stale
// once the vector is resized or destroyed.
template <class P>
KVS::Array<P> Layer(std::vector<P>& points)
{
    return {points.data(), int32_t(points.size())};
}

TEST(ValuePoints, ACellCentreAddsTheTensorOfItsBasisValues)
{
    Field f({0, 0}, {3, 3});
    // World = grid here: the centre of cell (1, 1).
    std::vector<ValuePointD> points{{1.5, 1.5, 2.0, 1.0, 0}};
    AddValuePoints<3, double>(f.Context(), Layer(points));
    const CellPair centre{2, 2}, before{2, 1};
    // Halfway through a cell the quadratic weights are 1/8, 3/4, 1/8. Cell (1, 1) reaches
    // coefficients 1 to 3 on each axis, so the centre has 3/4 x 3/4 = 9/16, squared 81/256. Its
    // neighbour has 3/4 x 1/8 = 3/32, and 9/16 x 3/32 = 27/512. The right-hand side is 2 x 9/16 =
    // 9/8.
    EXPECT_DOUBLE_EQ(f.system->MatrixEntry(centre, centre), 81.0 / 256.0);
    EXPECT_DOUBLE_EQ(f.system->MatrixEntry(centre, before), 27.0 / 512.0);
    EXPECT_DOUBLE_EQ(f.system->Rhs(centre), 9.0 / 8.0);
    EXPECT_EQ(f.system->ConstraintGroupCount(), 0);
}

TEST(ValuePoints, CellsAreFoundByFloorAndTheFarEdgeBelongsToTheLastCell)
{
    // A window that starts below zero: v = -0.5 lies in row -1, which a
    // truncation toward zero would put into row 0.
    Field f({-3, -3}, {2, 2});
    // The last member flags the point as exact, which yields a constraint row whose corner shows
    // the cell that was found.
    std::vector<ValuePointD> points{{-2.5, -0.5, 1.0, 1.0, 1}};
    AddValuePoints<3, double>(f.Context(), Layer(points));
    ASSERT_EQ(f.system->ConstraintGroupCount(), 1);
    const QuadPointRow& row = static_cast<const QuadPointRow&>(f.system->ConstraintRowAt(0, 0));
    // floor(-0.5) = -1 is the row and floor(-2.5) = -3 the column. Both fractions are 0.5, so
    // coefficient 4, the middle of the 3 x 3 block, is 3/4 x 3/4.
    EXPECT_EQ(row.corner, (CellPair{-1, -3}));
    EXPECT_DOUBLE_EQ(row.coefficients[4], 0.75 * 0.75);

    // u = cellHi.col is in the last column at fu = 1; a little beyond is out.
    Field g({0, 0}, {2, 2});
    std::vector<ValuePointD> edge{{2.0, 0.5, 1.0, 1.0, 1}, {2.001, 0.5, 1.0, 1.0, 1}};
    AddValuePoints<3, double>(g.Context(), Layer(edge));
    // One row only: the point at 2.0 was kept and the one at 2.001 lies further out than the edge
    // slack allows.
    ASSERT_EQ(g.system->ConstraintRowCount(0), 1);
    const QuadPointRow& last = static_cast<const QuadPointRow&>(g.system->ConstraintRowAt(0, 0));
    EXPECT_EQ(last.corner, (CellPair{0, 1}));
    // fu = 1: the weights along u are 0, 1/2, 1/2.
    EXPECT_DOUBLE_EQ(last.coefficients[3 * 1 + 0], 0.0);
    // Coefficients are stored row by row, 3 * i + j. Row 1 carries the v-weight 3/4, as fv is 0.5.
    EXPECT_DOUBLE_EQ(last.coefficients[3 * 1 + 2], 0.75 * 0.5);
}

TEST(ValuePoints, ExactPointsAddRowsToOneGroupPerLayer)
{
    Field f({0, 0}, {2, 2}, 1.0, 4);
    // No weight on an exact point: only its row. Points outside make nothing.
    std::vector<ValuePointD> a{{0.5, 0.5, 3.0, 0.0, 1}, {1.5, 0.5, 1.0, 1.0, 0}, {1.5, 1.5, 1.0, 2.0, 1}};
    std::vector<ValuePointD> outside{{5.5, 0.5, 3.0, 1.0, 1}};
    std::vector<ValuePointD> b{{0.25, 1.75, -1.0, 1.0, 1}};
    // Taken before any point is added, to prove that an exact point of weight zero leaves the
    // matrix and right-hand side alone.
    const std::vector<double> empty = f.Snapshot();
    std::vector<ValuePointD> onlyRow{a[0]};
    AddValuePoints<4, double>(f.Context(), Layer(onlyRow));
    EXPECT_EQ(f.Snapshot(), empty);
    // The middle point of this layer is not exact and goes into the matrix alone, so the group
    // gets two rows: a[0], then a[2].
    AddValuePoints<4, double>(f.Context(), Layer(a));
    AddValuePoints<4, double>(f.Context(), Layer(outside));
    AddValuePoints<4, double>(f.Context(), Layer(b));
    // Four layers were added but the one outside the window opened no group, so the indices are 0
    // for onlyRow, 1 for a and 2 for b.
    ASSERT_EQ(f.system->ConstraintGroupCount(), 3);
    EXPECT_EQ(f.system->ConstraintRowCount(0), 1);
    EXPECT_EQ(f.system->ConstraintRowCount(1), 2);
    EXPECT_EQ(f.system->ConstraintRowCount(2), 1);
    EXPECT_EQ(f.system->ConstraintRowValue(1, 1), 1.0);
    EXPECT_EQ(f.system->ConstraintRowValue(2, 0), -1.0);
}

TEST(PointLayers, NumbersNoFitCanUseAreRefusedBeforeAnythingIsAdded)
{
    Field f({0, 0}, {2, 2});
    const std::vector<double> before = f.Snapshot();
    for (double bad : {kNaN, kInf, -kInf}) {
        for (int field = 0; field < 4; ++field) {
            // The bad number goes into the second point while the first is fine. Code that added
            // points as it checked them would already have changed the system by the time it
            // threw. Fields 0 to 3 are x, y, value and weight.
            std::vector<ValuePointD> points{{0.5, 0.5, 1.0, 1.0, 1}, {1.5, 1.5, 1.0, 1.0, 1}};
            (&points[1].x)[field] = bad;
            EXPECT_THROW((AddValuePoints<3, double>(f.Context(), Layer(points))), GTSR::Exeptions::EInvalidParam);
        }
        for (int field = 0; field < 8; ++field) {
            // The eight numbers before the flag are spoiled in turn. The first point is exact, so
            // a constraint group opened too early would show in the count below.
            std::vector<NormalPointD> points{{0.5, 0.5, 0, 0, 1, 1, 1, 1, 1}, {1.5, 1.5, 0, 0, 1, 1, 1, 1, 0}};
            (&points[1].x)[field] = bad;
            EXPECT_THROW((AddNormalPoints<3, double>(f.Context(), Layer(points))), GTSR::Exeptions::EInvalidParam);
        }
    }
    // A float slope that overflows, a broken layer, an unusable data weight.
    std::vector<NormalPointF> steep{{0.5f, 0.5f, 1e30f, 0.0f, 1e-30f, 1, 1, 1, 0}};
    SharedTable2DF known{};
    known.Init(4, 4, 0.0f);
    // Two cells at order 3 need 2 + 3 - 1 = 4 coefficients per axis, hence the 4 x 4 table.
    FieldSystem2D fs(3, KnownCoefficientTable::Of(known), {0, 0}, {2, 2}, {0, 0}, {4, 4});
    PointLayerContext fc{{0, 0}, {2, 2}, f.metric.get(), 1, 1, 1, 1, &fs};
    EXPECT_THROW((AddNormalPoints<3, float>(fc, {steep.data(), 1})), GTSR::Exeptions::EInvalidParam);
    // A null array with a positive count and a negative count are both refused before any point is
    // read.
    EXPECT_THROW((AddValuePoints<3, double>(f.Context(), KVS::Array<ValuePointD>{nullptr, 3})), GTSR::Exeptions::EInvalidParam);
    EXPECT_THROW((AddValuePoints<3, double>(f.Context(), KVS::Array<ValuePointD>{nullptr, -1})), GTSR::Exeptions::EInvalidParam);
    std::vector<ValuePointD> fine{{0.5, 0.5, 1.0, 1.0, 0}};
    EXPECT_THROW((AddValuePoints<3, double>(f.Context(kNaN), Layer(fine))), GTSR::Exeptions::EInvalidParam);
    // Compared after all the refusals together, so a trace left by any of the calls on f shows
    // here.
    EXPECT_EQ(f.Snapshot(), before);
    EXPECT_EQ(f.system->ConstraintGroupCount(), 0);
    known.Release();
}

TEST(NormalPoints, TheTargetIsTheWorldSlopeAlongBothGridAxes)
{
    const double h = 2.0;
    struct Case {
        double nx, ny, nz;
        double tu, tv;
    };
    // (-1, 0, 1): slope 1 along x, which is u at angle 0: h per cell step.
    const Case cases[] = {{0, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {-1, 0, 1, h, 0}, {0, 2, -1, 0, 2 * h}};
    // A normal (nx, ny, nz) stands for the slopes -nx/nz and -ny/nz, so (0, 2, -1) gives 2 along y
    // and 2h per cell step. The two cases with nz = 0 have no finite slope and expect targets of
    // zero.
    for (const Case& c : cases) {
        Field f({0, 0}, {2, 2}, h);
        // With a step of 2, world (1, 3) is grid (0.5, 1.5), in the cell of row 1 and column 0.
        std::vector<NormalPointD> points{{1.0, 3.0, c.nx, c.ny, c.nz, 1.0, 0.0, 0.0, 1}};
        AddNormalPoints<3, double>(f.Context(), Layer(points));
        // An exact normal point makes two rows, the slope along u first and the slope along v
        // second.
        ASSERT_EQ(f.system->ConstraintRowCount(0), 2);
        EXPECT_DOUBLE_EQ(f.system->ConstraintRowValue(0, 0), c.tu);
        EXPECT_DOUBLE_EQ(f.system->ConstraintRowValue(0, 1), c.tv);
        // Grid point (0.5, 1.5): the v-slopes of row 0 are (t - 1) = -1/2
        // times the u-values (1/8, 3/4, 1/8).
        const QuadPointRow& dv = static_cast<const QuadPointRow&>(f.system->ConstraintRowAt(0, 1));
        EXPECT_EQ(dv.corner, (CellPair{1, 0}));
        EXPECT_DOUBLE_EQ(dv.coefficients[1], -0.5 * 0.75);
    }
}

// The terms of the point layers entry by entry, as AddMatrixEntry and
// AddRhsEntry take them, point after point: the careful path, with every
// window and fixed-coefficient test, that the direct block path must match.
template <int N>
struct EntryByEntry {
    // Locate fills these for one point: the cell, the tensor values, and the slopes along u and v
    // per cell step. Entry N * i + j belongs to row i and column j of the cell's block.
    CellPair cell;
    double phi[N * N], phiU[N * N], phiV[N * N];

    // Returns false for a point outside the window and then leaves the tables unfilled, so callers
    // must skip that point. A point beyond the edge by no more than the slack still counts.
    bool Locate(const PointLayerContext& c, double x, double y, double slack)
    {
        double u, v, fu, fv;
        if (!c.metric->WorldToWindow(x, y, c.cellLo, c.cellHi, slack, u, v) ||
            !LocateInWindow(u, v, c.cellLo, c.cellHi, cell, fu, fv))
            return false;
        double nu[N], nv[N], du[N], dv[N];
        BSplineWeights::Values<N>(fu, nu);
        BSplineWeights::Values<N>(fv, nv);
        BSplineWeights::Slopes<N>(fu, du);
        BSplineWeights::Slopes<N>(fv, dv);
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j) {
                phi[N * i + j] = nv[i] * nu[j];
                phiU[N * i + j] = nv[i] * du[j];
                phiV[N * i + j] = dv[i] * nu[j];
            }
        }
        return true;
    }
    // Turns a block index into the place of its coefficient: for N = 3, a = 5 is one row down and
    // two columns right of the cell's corner.
    CellPair At(int a) const { return CellPair{cell.row + a / N, cell.col + a % N}; }

    template <class Real>
    static void Values(const PointLayerContext& c, const std::vector<ValuePointT<Real>>& points)
    {
        for (const ValuePointT<Real>& point : points) {
            EntryByEntry f;
            if (!f.Locate(c, double(point.x), double(point.y), kEdgeSlack<Real>))
                continue;
            // The weight enters squared, as in the normal equations of least squares. The point's
            // numbers are widened to double before any product, since a float product would round
            // differently from the code under test.
            const double w = c.wp * double(point.weight), kw = w * w, value = double(point.value);
            for (int a = 0; a < N * N; ++a) {
                // The matrix is symmetric, so each pair of coefficients is entered once, with b no
                // greater than a.
                for (int b = 0; b <= a; ++b)
                    AddMatrixEntry<N, Real>(c.system->band, f.At(a), f.At(b), kw * f.phi[a] * f.phi[b]);
                AddRhsEntry(c.system->band, f.At(a), kw * value * f.phi[a]);
            }
        }
    }
    template <class Real>
    static void Normals(const PointLayerContext& c, const std::vector<NormalPointT<Real>>& points)
    {
        // These entries of toWorld already carry the step: at angle 0, ta is h and tb is 0. Slopes
        // turned with them come out per cell step, like phiU and phiV.
        const double ta = c.metric->toWorld[0], tb = c.metric->toWorld[1], h = c.metric->step;
        for (const NormalPointT<Real>& point : points) {
            EntryByEntry f;
            if (!f.Locate(c, double(point.x), double(point.y), kEdgeSlack<Real>))
                continue;
            // Divided in Real, not in double, because the rounding of a float slope has to match
            // bit for bit. There is no test for nz = 0 here; the comparison draws nz from 0.5
            // upwards.
            const Real A = -point.nx / point.nz, B = -point.ny / point.nz;
            const double tu = double(A) * ta - double(B) * tb, tv = double(A) * tb + double(B) * ta;
            const double wv = c.wp * double(point.valueWeight), wg = c.wp * double(point.normalWeight);
            // Dividing by h * h makes the normal weight act on world slopes. With h = 2 an error
            // of 1 per cell step is a world slope error of 1/2, whose square is 1/4.
            const double kv = wv * wv, kg = wg * wg / (h * h), value = double(point.value);
            for (int i = 0; i < N * N; ++i) {
                for (int j = 0; j <= i; ++j)
                    AddMatrixEntry<N, Real>(c.system->band, f.At(i), f.At(j),
                                            kv * f.phi[i] * f.phi[j] +
                                                kg * (f.phiU[i] * f.phiU[j] + f.phiV[i] * f.phiV[j]));
                AddRhsEntry(c.system->band, f.At(i), kv * value * f.phi[i] + kg * (f.phiU[i] * tu + f.phiV[i] * tv));
            }
        }
    }
};

// Two systems over a tall window of cells, with a band window that is the
// whole coefficient table or one that leaves a ring of fixed coefficients
// (distinct known values) around it; the tall window makes the layer's
// points go a strip of rows at a time.
template <int N, class Real>
void CompareWithEntryByEntry(bool fixedRing)
{
    SCOPED_TRACE(testing::Message() << "order " << N << (sizeof(Real) == 4 ? " float" : " double")
                                    << (fixedRing ? ", fixed ring" : ", whole table"));
    // The table end follows the cells: 402 x 7 coefficients at order 3 and 403 x 8 at order 4.
    const CellPair cellLo{0, 0}, cellHi{400, 5}, tableHi{cellHi.row + N - 1, cellHi.col + N - 1};
    // With the ring, the outermost coefficient on each side stays out of the band window. At order
    // 3 that leaves rows 1 to 400 and columns 1 to 5 free.
    const CellPair windowLo = fixedRing ? CellPair{1, 1} : cellLo;
    const CellPair windowHi = fixedRing ? CellPair{tableHi.row - 1, tableHi.col - 1} : tableHi;
    const double h = 0.5;
    GridMetric2DRef metric(GridMetric2D::CreateD({0.0, 0.0}, h, 0.0));
    SharedTable2D<Real> known{};
    known.Init(tableHi.row, tableHi.col, Real(0));
    for (int32_t i = 0; i < tableHi.row; ++i)
        for (int32_t j = 0; j < tableHi.col; ++j)
            known.rows[i][j] = Real(0.1 + 0.01 * i - 0.03 * j);
    FieldSystem2D direct(N, KnownCoefficientTable::Of(known), cellLo, cellHi, cellLo, tableHi);
    FieldSystem2D reference(N, KnownCoefficientTable::Of(known), cellLo, cellHi, cellLo, tableHi);
    // The constructors above were given the whole table as window; the bands are set up again here
    // with the window under test, by the routine for the order. Both systems must get the same
    // one.
    if constexpr (N == 3) {
        BandMatrix2D::InitQuad(direct.band, KnownCoefficientTable::Of(known), cellLo, tableHi, windowLo, windowHi);
        BandMatrix2D::InitQuad(reference.band, KnownCoefficientTable::Of(known), cellLo, tableHi, windowLo, windowHi);
    } else {
        BandMatrix2D::InitCubic(direct.band, KnownCoefficientTable::Of(known), cellLo, tableHi, windowLo, windowHi);
        BandMatrix2D::InitCubic(reference.band, KnownCoefficientTable::Of(known), cellLo, tableHi, windowLo, windowHi);
    }

    // A constant seed, so that a failure comes back on the next run. All distributions draw from
    // this one generator, so adding or moving a draw changes every later point.
    std::mt19937 random(29);
    std::uniform_real_distribution<double> u(0.0, cellHi.col), v(0.0, cellHi.row), value(-5.0, 5.0),
        weight(0.2, 2.0), slope(-0.7, 0.7), nz(0.5, 1.5);
    std::vector<ValuePointT<Real>> values;
    // On the window's edges and corners, on strip-sized steps of rows, then
    // scattered; a few outside.
    for (double b : {0.0, 0.5, 1.0 * cellHi.col})
        for (double a : {0.0, 1.0, 104.5, 105.0, 233.7, 234.0, 1.0 * cellHi.row})
            values.push_back({Real(b * h), Real(a * h), Real(value(random)), Real(weight(random)), 0});
    values.push_back({Real(-0.1), Real(3.0), Real(1), Real(1), 0});
    values.push_back({Real(cellHi.col * h + 0.01), Real(3.0), Real(1), Real(1), 0});
    // One point in 50 is exact, k = 0 included, which makes 60 of the 3000.
    for (int k = 0; k < 3000; ++k)
        values.push_back({Real(u(random) * h), Real(v(random) * h), Real(value(random)), Real(weight(random)),
                          uint8_t(k % 50 == 0)});
    std::vector<NormalPointT<Real>> normals;
    for (int k = 0; k < 800; ++k)
        normals.push_back({Real(u(random) * h), Real(v(random) * h), Real(slope(random)), Real(slope(random)),
                           Real(nz(random)), Real(weight(random)), Real(value(random)), Real(weight(random)),
                           uint8_t(k % 40 == 0)});

    // The two contexts differ only in their system. A data weight of 0.7 has no exact binary form,
    // so a product taken in another order is likely to round differently and be noticed.
    const PointLayerContext d{cellLo, cellHi, metric.get(), 1, 1, 1, 0.7, &direct};
    const PointLayerContext r{cellLo, cellHi, metric.get(), 1, 1, 1, 0.7, &reference};
    // Floating-point sums depend on their order, so the reference below also takes the values
    // first and the normals second.
    AddValuePoints<N, Real>(d, Layer(values));
    AddNormalPoints<N, Real>(d, Layer(normals));
    EntryByEntry<N>::Values(r, values);
    EntryByEntry<N>::Normals(r, normals);

    // Bit for bit: every cell gets the same terms in the same order.
    auto same = [](const Table2D<double>& a, const Table2D<double>& b) {
        // Shapes are compared before any memory is read, then one row at a time through the row
        // pointers. memcmp is stricter than ==: it tells 0.0 from -0.0.
        if (a.rowCount != b.rowCount || a.colCount != b.colCount)
            return false;
        for (int32_t i = 0; i < a.rowCount; ++i)
            if (std::memcmp(a.rows[i], b.rows[i], size_t(a.colCount) * sizeof(double)) != 0)
                return false;
        return true;
    };
    for (int s = 0; s < BandMatrix2D::AllocatedPlaces(N); ++s)
        EXPECT_TRUE(same(direct.band.offsetGrids[s], reference.band.offsetGrids[s])) << "place " << s;
    EXPECT_TRUE(same(direct.band.rhs, reference.band.rhs));
    // Something reached both the fixed ring's neighbours and the interior.
    const CellPair corner = windowLo, middle{200, 3};
    // Two bands left empty would also compare equal, so these entries must be nonzero for the
    // comparison to mean anything.
    EXPECT_NE(direct.band.RhsAt(corner), 0.0);
    EXPECT_NE(direct.band.Entry(middle, CellPair{middle.row - 1, middle.col + 1}), 0.0);
    // The exact points' rows, one group per layer.
    ASSERT_EQ(direct.ConstraintGroupCount(), 2);
    EXPECT_EQ(direct.ConstraintRowCount(0), 3000 / 50);
    // Of the 800 normals one in 40 is exact, 20 points, each with a row along u and one along v:
    // 40 rows.
    EXPECT_EQ(direct.ConstraintRowCount(1), 2 * 800 / 40);
    known.Release();
}

TEST(PointLayers, DirectBlocksGiveTheSameBandAsEntryByEntryToTheLastBit)
{
    // Eight runs: both orders and both number types, with and without the fixed ring, as the fixed
    // coefficients take a path of their own.
    for (bool ring : {false, true}) {
        CompareWithEntryByEntry<3, float>(ring);
        CompareWithEntryByEntry<3, double>(ring);
        CompareWithEntryByEntry<4, float>(ring);
        CompareWithEntryByEntry<4, double>(ring);
    }
}

} // namespace
