// The parts a fit ties across a fault: one pair per contact, taken from the
// piece in front of the fault, whether the fault cuts cells or runs along
// their sides; and the energy those pairs put into a surface problem,
// checked against the contacts read off the geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/Owned.h"
#include "engine_gen1/meshes/CellPartStencils.h"
#include "engine_gen1/problems/ApproximateSurface.h"
#include "engine_gen1/problems/FaultPartPairs.h"
#include "engine_gen1/problems/SurfacePointData.h"
#include "engine_gen1/problems/tests/SurfaceFixtures.h"

using namespace TSRO;
using namespace surffix;

namespace {

// The horizontal rectangle y = Y from (x0, Y) to (x1, Y), normal -y.
std::vector<netfix::Tri> PlaneY(int32_t Y, int32_t x0, int32_t x1)
{
    return {netfix::Tri{{x0, Y, 0}, {x1, Y, 0}, {x1, Y, Z}}, netfix::Tri{{x0, Y, 0}, {x1, Y, Z}, {x0, Y, Z}}};
}

// A fault on a 4 x 5 grid and where its contacts lie: `rows` x `cols`
// contacts, the one at (r, c) (counted from `first`) between the part
// holding the point `front` + (c, r) cells and the one holding `behind` +
// (c, r) cells.
struct Contacts {
    const char* name;
    std::vector<netfix::Tri> fault;
    int32_t rows, cols;
    KVG::IntPoint2 front, behind; // fine units, in the first contact's cells
};

int32_t PartAt(const TsroSurfacePart& s, int32_t x, int32_t y)
{
    return LocateSurfacePoint(s, KVG::IntPoint3{x, y, Z / 2}).part;
}

const Contacts kContacts[] = {
    // x = 2.5: each of the 4 cells of column 2 cut in two.
    {"inside the cells of a column",
     netfix::PlaneX(2 * S + S / 2, 0, 4 * S),
     4,
     1,
     {2 * S + S / 2 + 700, S / 3},
     {2 * S + S / 2 - 700, S / 3}},
    // x = 2: no cell cut, columns 1 and 2 meet across it.
    {"on a column side", netfix::PlaneX(2 * S, 0, 4 * S), 4, 1, {2 * S + S / 2, S / 3}, {S + S / 2, S / 3}},
    // y = 3: rows 2 and 3 meet across it, normal -y (row 2 in front).
    {"on a row side", PlaneY(3 * S, 0, 5 * S), 1, 5, {S / 4, 2 * S + S / 2}, {S / 4, 3 * S + S / 2}},
};

} // namespace

TEST(FaultPartPairs, EachContactOnceFromThePieceInFront)
{
    for (const Contacts& c : kContacts) {
        SCOPED_TRACE(c.name);
        SurfaceFixture f({4, 5}, {0, 0}, {4, 5}, {c.fault});
        const TsroSurfacePart& s = *f.surface;
        KVS::OwnedArray<FaultPartPair> pairs;
        CollectCoupledPartPairs(pairs, s, s.cellLow, s.cellHigh);
        ASSERT_EQ(pairs.count, c.rows * c.cols);
        int32_t n = 0;
        for (int32_t r = 0; r < c.rows; ++r)
            for (int32_t k = 0; k < c.cols; ++k, ++n) {
                const FaultPartPair& p = pairs.items[n];
                EXPECT_EQ(p.first, PartAt(s, c.front.x + k * S, c.front.y + r * S)) << n;
                EXPECT_EQ(p.second, PartAt(s, c.behind.x + k * S, c.behind.y + r * S)) << n;
                const SurfacePointLocation a = LocateSurfacePoint(s, {c.front.x + k * S, c.front.y + r * S, Z / 2});
                const SurfacePointLocation b = LocateSurfacePoint(s, {c.behind.x + k * S, c.behind.y + r * S, Z / 2});
                EXPECT_TRUE(p.firstCell == a.cell) << n;
                EXPECT_TRUE(p.secondCell == b.cell) << n;
            }
        const bool sameCells = c.front.x / S == c.behind.x / S && c.front.y / S == c.behind.y / S;
        EXPECT_EQ(CouplingReach(pairs), sameCells ? 2 : 3);

        // A fault whose flag is set is not tied, nor the cells outside the
        // window asked for (one row of the cells in front).
        SurfaceFixture flagged({4, 5}, {0, 0}, {4, 5}, {c.fault}, {1});
        CollectCoupledPartPairs(pairs, *flagged.surface, flagged.surface->cellLow, flagged.surface->cellHigh);
        EXPECT_EQ(pairs.count, 0);
        const int32_t row = c.front.y / S;
        CollectCoupledPartPairs(pairs, s, CellPair{row, 0}, CellPair{row + 1, 5});
        EXPECT_EQ(pairs.count, c.cols);
    }
}

// The energy the coupling adds, x' A x for coefficients x that differ
// everywhere, against the sum over the contacts of (xP - xQ)' E (xP - xQ),
// each part's nine coefficients those of its own cell: once per contact,
// not once from each side.
TEST(FaultPartPairs, CouplingEnergyCountsEachContactOnce)
{
    double E[81];
    SmoothingElementMatrix(E, TsroSurfaceWeights{{0.0f, 0.7f, 1.3f, 1.0f, 0.0f, 0.0f, 0.0f}}, 2.0f, 0.0f, 1.0f, 10.0f,
                           AnisotropyVector{1.0f, 0.0f});
    for (const Contacts& c : kContacts) {
        SCOPED_TRACE(c.name);
        SurfaceFixture f({4, 5}, {0, 0}, {4, 5}, {c.fault});
        const TsroSurfacePart& s = *f.surface;
        KVS::OwnedArray<FaultPartPair> pairs;
        CollectCoupledPartPairs(pairs, s, s.cellLow, s.cellHigh);
        std::vector<float> coefs(size_t(s.CoefficientCount()), 0.0f);
        SurfaceProblem problem(s, coefs.data(), s.NodeLow(), s.NodeHigh(), {}, CouplingReach(pairs));
        AddFaultCoupling(problem, s, pairs, E);

        const auto X = [](int32_t id) { return std::sin(1.3 * id + 0.4) + 0.01 * id; };
        std::vector<SheetRef> unknowns;
        for (int32_t i = s.NodeLow().row; i < s.NodeHigh().row; ++i)
            for (int32_t j = s.NodeLow().col; j < s.NodeHigh().col; ++j)
                for (int32_t k = 0; k < problem.UnknownCount(CellPair{i, j}); ++k)
                    unknowns.push_back(SheetRef{i, j, k});
        double got = 0.0;
        for (const SheetRef& u : unknowns)
            for (const SheetRef& v : unknowns)
                got += problem.MatrixEntry(u, v) * X(problem.FlatId(u)) * X(problem.FlatId(v));

        double expected = 0.0;
        for (int32_t r = 0; r < c.rows; ++r)
            for (int32_t k = 0; k < c.cols; ++k) {
                const int32_t* P = KVG::PartStencil(*s.pieces, PartAt(s, c.front.x + k * S, c.front.y + r * S));
                const int32_t* Q = KVG::PartStencil(*s.pieces, PartAt(s, c.behind.x + k * S, c.behind.y + r * S));
                for (int32_t a = 0; a < 9; ++a)
                    for (int32_t b = 0; b < 9; ++b)
                        expected += (X(P[a]) - X(Q[a])) * E[9 * a + b] * (X(P[b]) - X(Q[b]));
            }
        EXPECT_GT(expected, 1.0);
        EXPECT_NEAR(got, expected, 1e-9 * expected);
    }
}

// A pair of neighbouring cells couples nodes three apart: a problem of the
// narrow band refuses the term rather than drop it.
TEST(FaultPartPairs, ATermBeyondTheBandIsRefused)
{
    SurfaceFixture f({4, 5}, {0, 0}, {4, 5}, {netfix::PlaneX(2 * S, 0, 4 * S)});
    const TsroSurfacePart& s = *f.surface;
    KVS::OwnedArray<FaultPartPair> pairs;
    CollectCoupledPartPairs(pairs, s, s.cellLow, s.cellHigh);
    ASSERT_EQ(CouplingReach(pairs), 3);
    std::vector<float> coefs(size_t(s.CoefficientCount()), 0.0f);
    double E[81];
    SmoothingElementMatrix(E, TsroSurfaceWeights{{0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f}}, 1.0f, 0.0f, 1.0f, 10.0f,
                           AnisotropyVector{1.0f, 0.0f});
    SurfaceProblem narrow(s, coefs.data(), s.NodeLow(), s.NodeHigh(), {}, 2);
    EXPECT_EQ(narrow.Order(), 3);
    EXPECT_THROW(AddFaultCoupling(narrow, s, pairs, E), KVS::ERange);
    SurfaceProblem wide(s, coefs.data(), s.NodeLow(), s.NodeHigh(), {}, 3);
    EXPECT_EQ(wide.Order(), 4);
    EXPECT_NO_THROW(AddFaultCoupling(wide, s, pairs, E));
    EXPECT_THROW(SurfaceProblem(s, coefs.data(), s.NodeLow(), s.NodeHigh(), {}, 4), KVS::ERange);
}
