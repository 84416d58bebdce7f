/*
 * Checks how AddValuePoints and AddNormalPoints turn data points into equations of a spline field.
 * A test builds a Field, passes a layer of points through its Context and reads the system back: a
 * plain point shows in the matrix and right-hand side, an exact one as rows of a constraint group.
 * The expected coefficients are quadratic B-spline values worked out by hand, so those points sit
 * at cell centres or on an edge, where the values are short fractions. Points are written x first,
 * cells row first.
 */
#include "engine/PointEquations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A double quadratic field on a grid of angle 0, origin 0 and step h, over
// the cells [lo, hi).
struct Field {
    GridMetric2DRef metric;
    SharedTable2DD coefficients{};
    // Owned: made in the constructor and deleted in the destructor, so a Field is built in place
    // and not copied.
    FieldSystem2D* system = nullptr;
    CellPair lo, hi;
    Field(CellPair l, CellPair h, double step = 1.0, int order = 3)
        : metric(GridMetric2D::CreateD({0.0, 0.0}, step, 0.0)), lo(l), hi(h)
    {
        // An axis of n cells carries n + order - 1 basis functions: three cells at order 3 need a
        // 5 x 5 table.
        coefficients.Init(h.row - l.row + order - 1, h.col - l.col + order - 1, 0.0);
        system = new FieldSystem2D(order, KnownCoefficientTable::Of(coefficients), l, h, l,
                                   CellPair{h.row + order - 1, h.col + order - 1});
    }
    ~Field()
    {
        // Undone in reverse order: the system was built from the table, so it goes before the
        // table's memory does.
        delete system;
        coefficients.Release();
    }
    // The context borrows the metric and the system, so it must not outlive this Field. wp is the
    // data weight; a NaN passed here must be refused.
    PointLayerContext Context(double wp = 1.0) { return {lo, hi, metric.get(), 1, 1, 1, wp, system}; }
    // Every matrix and rhs value of the system, to see whether anything changed.
    std::vector<double> Snapshot() const
    {
        // Constraint rows are not gathered, so a layer that adds nothing but rows leaves the
        // snapshot equal.
        std::vector<double> all;
        for (const Table2D<double>& t : system->band.offsetGrids)
            for (int32_t i = 0; i < t.rowCount; ++i)
                all.insert(all.end(), t.rows[i], t.rows[i] + t.colCount);
        for (int32_t i = 0; i < system->band.rhs.rowCount; ++i)
            all.insert(all.end(), system->band.rhs.rows[i], system->band.rhs.rows[i] + system->band.rhs.colCount);
        return all;
    }
};

template <class P>
KVS::Array<P> Layer(std::vector<P>& points)
{
    // Hands over the vector's own buffer, so the vector must stay alive and unchanged in size
    // during the call.
    return {points.data(), int32_t(points.size())};
}

TEST(ValuePoints, ACellCentreAddsTheTensorOfItsBasisValues)
{
    Field f({0, 0}, {3, 3});
    // World = grid here: the centre of cell (1, 1).
    std::vector<ValuePointD> points{{1.5, 1.5, 2.0, 1.0, 0}};
    AddValuePoints<3, double>(f.Context(), Layer(points));
    const CellPair centre{2, 2}, before{2, 1};
    // At t = 1/2 the quadratic weights are 1/8, 3/4, 1/8. The middle function of cell (1, 1) is
    // (2, 2) with value 3/4 * 3/4 = 9/16, squared 81/256. Its neighbour (2, 1) has 3/4 * 1/8 =
    // 3/32, so their product is 27/512. The right-hand side is the point's value 2 times 9/16.
    EXPECT_DOUBLE_EQ(f.system->MatrixEntry(centre, centre), 81.0 / 256.0);
    EXPECT_DOUBLE_EQ(f.system->MatrixEntry(centre, before), 27.0 / 512.0);
    EXPECT_DOUBLE_EQ(f.system->Rhs(centre), 9.0 / 8.0);
    // The last member of the point is 0, so it is fitted and makes no constraint row.
    EXPECT_EQ(f.system->ConstraintGroupCount(), 0);
}

TEST(ValuePoints, CellsAreFoundByFloorAndTheFarEdgeBelongsToTheLastCell)
{
    // A window that starts below zero: v = -0.5 lies in row -1, which a
    // truncation toward zero would put into row 0.
    Field f({-3, -3}, {2, 2});
    std::vector<ValuePointD> points{{-2.5, -0.5, 1.0, 1.0, 1}};
    AddValuePoints<3, double>(f.Context(), Layer(points));
    ASSERT_EQ(f.system->ConstraintGroupCount(), 1);
    // The corner is the cell's own (row, column), and the nine coefficients run row by row from
    // it. Index 4 is the middle one, where both weights are 3/4 because the point is a cell
    // centre.
    const QuadPointRow& row = static_cast<const QuadPointRow&>(f.system->ConstraintRowAt(0, 0));
    EXPECT_EQ(row.corner, (CellPair{-1, -3}));
    EXPECT_DOUBLE_EQ(row.coefficients[4], 0.75 * 0.75);

    // u = cellHi.col is in the last column at fu = 1; a little beyond is out.
    Field g({0, 0}, {2, 2});
    std::vector<ValuePointD> edge{{2.0, 0.5, 1.0, 1.0, 1}, {2.001, 0.5, 1.0, 1.0, 1}};
    AddValuePoints<3, double>(g.Context(), Layer(edge));
    // One row from two points: 2.0 is kept in column 1, while 2.001 is dropped without an error.
    ASSERT_EQ(g.system->ConstraintRowCount(0), 1);
    const QuadPointRow& last = static_cast<const QuadPointRow&>(g.system->ConstraintRowAt(0, 0));
    EXPECT_EQ(last.corner, (CellPair{0, 1}));
    // fu = 1: the weights along u are 0, 1/2, 1/2.
    EXPECT_DOUBLE_EQ(last.coefficients[3 * 1 + 0], 0.0);
    EXPECT_DOUBLE_EQ(last.coefficients[3 * 1 + 2], 0.75 * 0.5);
}

TEST(ValuePoints, ExactPointsAddRowsToOneGroupPerLayer)
{
    Field f({0, 0}, {2, 2}, 1.0, 4);
    // No weight on an exact point: only its row. Points outside make nothing.
    std::vector<ValuePointD> a{{0.5, 0.5, 3.0, 0.0, 1}, {1.5, 0.5, 1.0, 1.0, 0}, {1.5, 1.5, 1.0, 2.0, 1}};
    std::vector<ValuePointD> outside{{5.5, 0.5, 3.0, 1.0, 1}};
    std::vector<ValuePointD> b{{0.25, 1.75, -1.0, 1.0, 1}};
    const std::vector<double> empty = f.Snapshot();
    // A weight of 0 on an exact point leaves the matrix and right-hand side as they were, yet the
    // call still opens group 0 with its row.
    std::vector<ValuePointD> onlyRow{a[0]};
    AddValuePoints<4, double>(f.Context(), Layer(onlyRow));
    EXPECT_EQ(f.Snapshot(), empty);
    AddValuePoints<4, double>(f.Context(), Layer(a));
    AddValuePoints<4, double>(f.Context(), Layer(outside));
    AddValuePoints<4, double>(f.Context(), Layer(b));
    // Four calls give three groups, since the layer outside the window opens none. In layer a the
    // middle point is not exact, so row 1 of group 1 comes from its third point, with value 1.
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
            // The bad number goes into the second point. The first is valid and exact, so checking
            // and adding point by point would already have left a row behind when the throw came.
            std::vector<ValuePointD> points{{0.5, 0.5, 1.0, 1.0, 1}, {1.5, 1.5, 1.0, 1.0, 1}};
            (&points[1].x)[field] = bad;
            EXPECT_THROW((AddValuePoints<3, double>(f.Context(), Layer(points))), GTSR::Exeptions::EInvalidParam);
        }
        // The index steps through the eight doubles from x on, so these members must stay
        // consecutive and of one type; the flag after them is not touched.
        for (int field = 0; field < 8; ++field) {
            std::vector<NormalPointD> points{{0.5, 0.5, 0, 0, 1, 1, 1, 1, 1}, {1.5, 1.5, 0, 0, 1, 1, 1, 1, 0}};
            (&points[1].x)[field] = bad;
            EXPECT_THROW((AddNormalPoints<3, double>(f.Context(), Layer(points))), GTSR::Exeptions::EInvalidParam);
        }
    }
    // A float slope that overflows, a broken layer, an unusable data weight.
    std::vector<NormalPointF> steep{{0.5f, 0.5f, 1e30f, 0.0f, 1e-30f, 1, 1, 1, 0}};
    SharedTable2DF known{};
    known.Init(4, 4, 0.0f);
    FieldSystem2D fs(3, KnownCoefficientTable::Of(known), {0, 0}, {2, 2}, {0, 0}, {4, 4});
    PointLayerContext fc{{0, 0}, {2, 2}, f.metric.get(), 1, 1, 1, 1, &fs};
    EXPECT_THROW((AddNormalPoints<3, float>(fc, {steep.data(), 1})), GTSR::Exeptions::EInvalidParam);
    EXPECT_THROW((AddValuePoints<3, double>(f.Context(), KVS::Array<ValuePointD>{nullptr, 3})), GTSR::Exeptions::EInvalidParam);
    EXPECT_THROW((AddValuePoints<3, double>(f.Context(), KVS::Array<ValuePointD>{nullptr, -1})), GTSR::Exeptions::EInvalidParam);
    std::vector<ValuePointD> fine{{0.5, 0.5, 1.0, 1.0, 0}};
    EXPECT_THROW((AddValuePoints<3, double>(f.Context(kNaN), Layer(fine))), GTSR::Exeptions::EInvalidParam);
    // Compared once after the whole series of refused calls on f, so a trace left by one of them
    // would show here.
    EXPECT_EQ(f.Snapshot(), before);
    EXPECT_EQ(f.system->ConstraintGroupCount(), 0);
    known.Release();
}

TEST(NormalPoints, TheTargetIsTheWorldSlopeAlongBothGridAxes)
{
    const double h = 2.0;
    // The target is -nx / nz (or -ny / nz) times h: for (0, 2, -1) that is 2 * 2 = 4 along v. A
    // normal with nz = 0 gives no slope, and the expected target is 0.
    struct Case {
        double nx, ny, nz;
        double tu, tv;
    };
    // (-1, 0, 1): slope 1 along x, which is u at angle 0: h per cell step.
    const Case cases[] = {{0, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {-1, 0, 1, h, 0}, {0, 2, -1, 0, 2 * h}};
    for (const Case& c : cases) {
        Field f({0, 0}, {2, 2}, h);
        std::vector<NormalPointD> points{{1.0, 3.0, c.nx, c.ny, c.nz, 1.0, 0.0, 0.0, 1}};
        AddNormalPoints<3, double>(f.Context(), Layer(points));
        // One exact normal makes two rows, the u-slope first and the v-slope second.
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

} // namespace
