// Where a corner that the relaxation carried across a fault comes back to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine_gen1/meshes/PartLattice.h"
#include "engine_gen1/meshes/tests/SurfaceFixtures.h"

using namespace KVG;
using namespace meshfix;

namespace
{

// The ways back read only the sub-cell side: 2 x 2 sub-cells a cell, so a
// 64th of a sub-cell is 15360 / 2 / 64 = 120 fine units.
struct WayLattice final : PartLattice {
    explicit WayLattice(const SurfaceFieldView& v) : PartLattice(v, 2, 1, 1) {}
    void PartCoefficients(int32_t, int32_t, double coef[9]) const override { std::fill(coef, coef + 9, 0.0); }
};

using WayPoint = PartLattice::WayPoint;

// A fault as the half-plane nx x + ny y > c, with a sliver [lo, hi] of x
// across it as well when lo < hi.
struct Fault {
    double nx, ny, c, sliverLo = 0.0, sliverHi = 0.0;
    bool Across(const WayPoint& p) const
    {
        return nx * p.x + ny * p.y > c || (p.x > sliverLo && p.x < sliverHi);
    }
};

struct WayCase {
    const char* name;
    Fault fault;
    std::vector<WayPoint> starts;
    WayPoint end;
    int32_t used;        // the start the way runs from, -1 for none
    double fromFault;    // how far before the crossing the corner comes back, along the way
};

} // namespace

TEST(PartLattice, ACornerCarriedAcrossAFaultComesBackInsideItsOwnSide)
{
    Field f({3, 3});
    const WayLattice lattice(f.View());
    ASSERT_EQ(lattice.U, 7680);
    const WayCase cases[] = {
        {"straight at the fault", {1, 0, 12000}, {{10000, 5000, 0}}, {14000, 5000, 0}, 0, 120},
        {"inclined way and fault, the depth along", {1, 0.25, 13000}, {{10000, 4000, 0}}, {14000, 7000, 1000}, 0, 120},
        {"the first start lies across: the second one", {1, 0, 12000},
         {{13000, 5000, 0}, {11000, 6000, 40}}, {14000, 5000, 400}, 1, 120},
        {"a start nearer the fault than 120: the start itself", {1, 0, 12000},
         {{11950, 5000, 10}}, {14000, 5000, 30}, 0, 50},
        {"the drawn point lies in a sliver across: the last point before the fault",
         {1, 0, 12000, 11870, 11890}, {{10000, 5000, 0}}, {14000, 5000, 0}, 0, 0},
        {"the end on its own side", {1, 0, 12000}, {{10000, 5000, 0}}, {11500, 5000, 0}, -1, 0},
        {"no start on its own side", {1, 0, 12000}, {{12500, 5000, 0}, {13000, 4000, 0}}, {14000, 5000, 0}, -1, 0},
    };
    for (const WayCase& w : cases) {
        SCOPED_TRACE(w.name);
        const auto across = [&](const WayPoint& p) { return w.fault.Across(p); };
        const double untouched = std::numeric_limits<double>::quiet_NaN();
        WayPoint back{untouched, untouched, untouched};
        const bool moved =
            lattice.BackOnOwnSide(w.starts.data(), int32_t(w.starts.size()), w.end, across, back);
        if (w.used < 0) {
            EXPECT_FALSE(moved);
            EXPECT_TRUE(std::isnan(back.x) && std::isnan(back.y) && std::isnan(back.depth));
            continue;
        }
        ASSERT_TRUE(moved);
        EXPECT_FALSE(across(back));
        const WayPoint& o = w.starts[size_t(w.used)];
        const double dx = w.end.x - o.x, dy = w.end.y - o.y, length = std::hypot(dx, dy);
        // On the way from the start used, the depth carried along.
        const double t = ((back.x - o.x) * dx + (back.y - o.y) * dy) / (length * length);
        EXPECT_NEAR((back.x - o.x) * dy - (back.y - o.y) * dx, 0.0, 1e-6 * length);
        EXPECT_NEAR(back.depth, o.depth + t * (w.end.depth - o.depth), 1e-9 * std::max(1.0, w.end.depth));
        // Where the way meets the fault's half-plane.
        const Fault& F = w.fault;
        const double crossing = (F.c - F.nx * o.x - F.ny * o.y) / (F.nx * dx + F.ny * dy) * length;
        const double before = crossing - t * length;
        if (w.fromFault == 120) {
            // The bisection ends within a fine unit of the fault.
            EXPECT_GE(before, 120.0);
            EXPECT_LE(before, 121.0);
        } else {
            EXPECT_GE(before, w.fromFault);
            EXPECT_LE(before, w.fromFault + 1.0);
        }
        if (w.fromFault == 50) {
            EXPECT_EQ(back.x, o.x);
            EXPECT_EQ(back.y, o.y);
            EXPECT_EQ(back.depth, o.depth);
        }
    }
}
