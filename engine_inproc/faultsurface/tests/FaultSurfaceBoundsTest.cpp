// The limit points of a fault-cut surface: their records made from the data
// point records the layers collect (keys of the cut cell they lie in, basis
// weights, the bound on their side), and the points whose bounds meet after
// the coefficients' bounds tighten them, which become equations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_inproc/faultsurface/FaultSurfaceSystem.h"

using namespace InProcess;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// n x n cells from the origin, cut along x = 2.5 when faulted.
FaultSurface Surface(int32_t n, bool faulted)
{
    FaultSegmentList faults{};
    faults.Assign(faulted ? 1 : 0, 1, [&](FaultSegment* items, KVS::IntPair* groups) {
        if (faulted)
            items[0] = FaultSegment{int32_t(2.5 * 15360), 0, int32_t(2.5 * 15360), n * 15360};
        groups[0] = KVS::IntPair{0, faulted ? 1 : 0};
    });
    FaultSurface s{};
    BuildCutCellMeshFromSegments(s, GridMetric2DRef(GridMetric2D::CreateD(WorldPointD{0.0, 0.0}, 1.0, 0.0)),
                                 CellPair{0, 0}, CellPair{n, n}, faults);
    faults.Release();
    return s;
}

struct Held {
    FaultSurface s;
    ~Held() { FaultSurface::ReleaseShared(s); }
};

struct Points {
    KVS::OwnedArrayOf<KVG::DynArray48> a;
};

KVS::Array<double> Filled(int32_t n, double x)
{
    KVS::Array<double> a{};
    KVS::AssignFilled(a, n, [&](double* items, int32_t count) { std::fill(items, items + count, x); });
    return a;
}

} // namespace

TEST(LimitPointRecords, KeysComeFromTheCutCellThePointNames)
{
    Held h{Surface(5, true)};
    const FaultSurface& s = h.s;
    // Cell (1, 2) is cut in two by the fault; its second cut cell lies right.
    const CutCellRange cuts = s.cells.rows[1][2];
    ASSERT_EQ(cuts.end - cuts.first, 2);
    const CutCell& right = s.cutCells.items[cuts.first + 1];
    LimitPointRecord r{};
    MakeLimitPointRecord(r, LimitPoint{1, 2, 1, 0.75, 0.25, 7.5, 1}, s);
    EXPECT_EQ(r.row, 1);
    EXPECT_EQ(r.col, 2);
    bool someCopy = false;
    for (int k = 0; k < 9; ++k) {
        const NodeRange node = s.nodes.rows[1 + k / 3][2 + k % 3];
        EXPECT_EQ(node.first + r.keys[k], right.coef[k / 3][k % 3]) << k;
        someCopy = someCopy || r.keys[k] > 0;
    }
    EXPECT_TRUE(someCopy) << "the right side takes the second copies";
    // B(t) = (0.5 - t + t^2 / 2, 0.5 + t - t^2, t^2 / 2): rows by fy = 0.25,
    // columns by fx = 0.75.
    const double by[3] = {0.28125, 0.6875, 0.03125}, bx[3] = {0.03125, 0.6875, 0.28125};
    for (int k = 0; k < 9; ++k)
        EXPECT_DOUBLE_EQ(r.weights[k], by[k / 3] * bx[k % 3]) << k;
    EXPECT_EQ(r.upper, 7.5);
    EXPECT_EQ(r.lower, -kInf);
    EXPECT_EQ(r.flags, kLimitFree | kLimitUpper);

    // A lower bound in a plain cell: copy 0 everywhere.
    MakeLimitPointRecord(r, LimitPoint{4, 0, 0, 0.5, 0.5, -2.0, 0}, s);
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(r.keys[k], 0) << k;
    EXPECT_EQ(r.upper, kInf);
    EXPECT_EQ(r.lower, -2.0);
    EXPECT_EQ(r.flags, kLimitFree | kLimitLower);
    // A bound that is no number holds nothing.
    MakeLimitPointRecord(r, LimitPoint{4, 0, 0, 0.5, 0.5, std::nan(""), 1}, s);
    EXPECT_EQ(r.flags, 0);

    // A cut cell beyond the cell's range, one named in a plain cell, a cell
    // outside the window.
    for (const LimitPoint& bad : {LimitPoint{1, 2, 2, 0.5, 0.5, 1.0, 1}, LimitPoint{1, 2, -1, 0.5, 0.5, 1.0, 1},
                                  LimitPoint{4, 0, 1, 0.5, 0.5, 1.0, 1}, LimitPoint{5, 0, 0, 0.5, 0.5, 1.0, 1}})
        EXPECT_THROW(MakeLimitPointRecord(r, bad, s), KVS::EInternal) << bad.row << " " << bad.piece;

    // The range builder writes only its range, in order.
    Points points;
    points.a.Emplace(0, 0, 0, 0.5, 0.5, 1.0, 0);
    points.a.Emplace(1, 2, 1, 0.75, 0.25, 7.5, 1);
    points.a.Emplace(2, 2, 0, 0.5, 0.5, 3.0, 0);
    LimitPointRecord out[3]{};
    out[0].row = out[2].row = -9;
    DataTermRange::Build(out, 1, 2, points.a, s);
    EXPECT_EQ(out[0].row, -9);
    EXPECT_EQ(out[2].row, -9);
    EXPECT_EQ(out[1].row, 1);
    EXPECT_EQ(out[1].upper, 7.5);
    EXPECT_THROW(DataTermRange::Build(out, 2, 4, points.a, s), KVS::ERange);
}

// Cell (1, 1) of a plain 3 x 3 window; at fractions (0.5, 0.5) the nine
// weights are products of (1/8, 3/4, 1/8), exact in binary, so the bounds
// they sum to are exact too.
TEST(LimitPointRecords, PointsWhoseBoundsMeetBecomeEquationsAtTheirMidpoint)
{
    const double w1[3] = {0.125, 0.75, 0.125};
    struct Case {
        const char* name;
        double upper, lower;   // the point's own bounds (+-inf: none)
        double coefficientLower; // every coefficient's lower bound (-inf: none)
        bool fixCentre;        // the centre node's coefficient fixed at 5
        bool equation;
        double value;
    };
    const Case cases[] = {
        {"crossing", 2.0, 3.0, -kInf, false, true, 2.5},
        {"touching", 3.0, 3.0, -kInf, false, true, 3.0},
        {"apart", 3.0 + 1e-9, 3.0, -kInf, false, false, 0.0},
        // An upper point under coefficients bounded below by 4: its lower
        // becomes 4, and its upper is raised to meet it.
        {"raised to the coefficients' bound", 2.0, -kInf, 4.0, false, true, 4.0},
        {"above the coefficients' bound", 4.5, -kInf, 4.0, false, false, 0.0},
        // A fixed coefficient leaves the row and moves its share to the value.
        {"with a fixed coefficient", 2.0, 3.0, -kInf, true, true, 2.5 - 0.75 * 0.75 * 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held h{Surface(3, false)};
        FaultSurfaceSystem system(h.s);
        const int32_t n = system.UnknownCount();
        ASSERT_EQ(n, 25);
        const int32_t centre = system.Number(PieceKey{2, 2, 0});
        if (c.coefficientLower > -kInf || c.fixCentre) {
            KVS::Array<double> lower = Filled(n, c.coefficientLower);
            KVS::Array<double> upper = Filled(n, kInf);
            if (c.fixCentre)
                lower.items[centre] = upper.items[centre] = 5.0;
            system.SetBounds(upper, lower);
        }
        LimitPointRecord r{};
        MakeLimitPointRecord(r, LimitPoint{1, 1, 0, 0.5, 0.5, c.upper, 1}, h.s);
        r.lower = c.lower;
        if (c.lower > -kInf)
            r.flags |= kLimitLower;
        KVS::Append(system.limitPoints, r);

        PrepareFaultSurfaceBounds(system);
        const LimitPointRecord& p = system.limitPoints.items[0];
        if (!c.equation) {
            EXPECT_EQ(system.ConstraintGroupCount(), 0);
            EXPECT_TRUE(p.flags & kLimitFree);
            continue;
        }
        EXPECT_FALSE(p.flags & kLimitFree) << "an equation leaves the bound handling";
        ASSERT_EQ(system.ConstraintGroupCount(), 1);
        ASSERT_EQ(system.ConstraintRowCount(0), 1);
        EXPECT_EQ(system.CouplingCount(0), 0) << "held exactly";
        const auto& row = dynamic_cast<const SparseEquation&>(system.GetConstraintRow(0, 0));
        EXPECT_DOUBLE_EQ(row.Value(), c.value);
        ASSERT_EQ(row.EntryCount(), c.fixCentre ? 8 : 9);
        for (int32_t e = 0; e < row.EntryCount(); ++e) {
            const PieceRowEntry& t = row.Entry(e);
            EXPECT_FALSE(c.fixCentre && t.key.i == 2 && t.key.j == 2);
            EXPECT_DOUBLE_EQ(t.coefficient, w1[t.key.i - 1] * w1[t.key.j - 1]) << t.key.i << " " << t.key.j;
        }
    }
}
