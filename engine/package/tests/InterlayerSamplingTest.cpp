/*
 * Checks how an interlayer between two fitted surfaces is sampled into a table of slabs and
 * sub-cells. A small package is built with the dense solver, optionally cut by a rift, and its
 * interlayer is sampled; the vertices are compared with the fitted surfaces and the face marks
 * with a separately computed cut. A last test feeds the open quadratic basis a hand-made row
 * table, with no package involved.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/package/InterlayerSampling.h"
#include "engine/package/tests/PackageTestSupport.h"
#include "engine/rift/RiftFieldEvaluation.h"
#include "engine/rift/SubCellGrid.h"

namespace {

// top, interlayer, bottom over rows x cols cells, optionally cut by a rift.
template <int K = 3, class Real = float>
struct Layered {
    PackageRecord<Real> r;
    PackageNodeT<K, Real> result;

    enum Rift { kNoRift, kAlongAColumn, kAlongARow };
    Layered(int32_t rows, int32_t cols, bool rift) : Layered(rows, cols, rift ? kAlongAColumn : kNoRift) {}
    Layered(int32_t rows, int32_t cols, Rift rift) : r(rows, cols)
    {
        // The segment runs from y = -0.5 to 2.5, past both edges of a two-row window, so it parts
        // the window completely.
        if (rift == kAlongAColumn)
            r.AddRift({RiftSegmentT<Real>{Real(1.375), Real(-0.5), Real(1.375), Real(2.5)}}, Real(0));
        if (rift == kAlongARow)
            r.AddRift({RiftSegmentT<Real>{Real(-0.5), Real(1.375), Real(3.5), Real(1.375)}}, Real(0));
        SurfaceSpec<Real> top, bottom;
        // These formulas only shape the fit; the tests compare samples with the fitted surfaces,
        // so the fit need not reproduce them.
        top.points = SampledPoints<Real>(rows, cols, [](double x, double y) { return 3.0 + 0.5 * x - 0.25 * y; });
        bottom.points = SampledPoints<Real>(rows, cols, [](double x, double y) { return x * y - 1.0; });
        AppendSurface(r.Root(), top);
        AppendInterlayer(r.Root());
        AppendSurface(r.Root(), bottom);
        BuildWithDense<K, Real>(result, r.record);
    }
    const PackageInterlayerResultT<K, Real>& Layer() const
    {
        // The cast relies on the order of the appends in the constructor: top is member 0, the
        // interlayer 1, bottom 2.
        return *static_cast<const PackageInterlayerResultT<K, Real>*>(result.members.items[1].result);
    }
};

template <int K, class Real>
double At(const PackageSurfaceResultT<K, Real>& s, const Real* vertex)
{
    return double(EvaluateRiftField<K, Real>(s, WorldPointOf<Real>{vertex[0], vertex[1]}));
}

const MeshAdoptionParameters<float> kAdoption{{1, 1, 1, 1, 1, 1}};

template <int K, class Real>
void RunsFromAfterToBefore(double tolerance)
{
    Layered<K, Real> s(2, 3, false);
    const auto& before = SurfaceAt(s.result, 0);
    const auto& after = SurfaceAt(s.result, 2);
    InterlayerCellTable<Real> table;
    SampleInterlayer<K, Real>(s.Layer(), table, 4, 2, MeshAdoptionParameters<Real>{{1, 1, 1, 1, 1, 1}}, Real(1e-6));
    ASSERT_EQ(table.levels, 4);
    ASSERT_EQ(table.rows, 4);
    ASSERT_EQ(table.cols, 6);
    for (int32_t p = 0; p < table.rows; ++p) {
        for (int32_t q = 0; q < table.cols; ++q) {
            const InterlayerCellRecord<Real>& bottom = table.At(0, p, q);
            const InterlayerCellRecord<Real>& middle = table.At(2, p, q);
            const InterlayerCellRecord<Real>& top = table.At(3, p, q);
            // Vertices 0 to 3 form a slab's lower face and 4 to 7 its upper one. Slab 0 therefore
            // starts on the surface after, and slab 3, the last of four, ends on the surface
            // before.
            for (int n = 0; n < 4; ++n) {
                EXPECT_NEAR(bottom.vertices[n][2], At(after, bottom.vertices[n]), tolerance);
                EXPECT_NEAR(top.vertices[4 + n][2], At(before, top.vertices[4 + n]), tolerance);
                // Slab 2 of 4 starts at 2/4 of the way up, so its lower face lies at the mean of
                // the two surfaces.
                EXPECT_NEAR(middle.vertices[n][2],
                            0.5 * (At(after, middle.vertices[n]) + At(before, middle.vertices[n])), tolerance);
            }
            // Vertex 1 is one sub-cell along the first axis (y) from vertex 0.
            EXPECT_NEAR(bottom.vertices[1][1] - bottom.vertices[0][1], 0.5, 1e-6);
            EXPECT_NEAR(bottom.vertices[3][0] - bottom.vertices[0][0], 0.5, 1e-6);
            // Without a rift no sub-cell is cut, so no face may be marked.
            for (uint8_t m : bottom.marks)
                EXPECT_EQ(m, 0);
        }
    }
    // Consecutive slabs share their vertices exactly.
    EXPECT_EQ(table.At(1, 2, 3).vertices[0][2], table.At(0, 2, 3).vertices[5][2]);
}

TEST(InterlayerSampling, RunsFromTheSurfaceAfterToTheSurfaceBefore)
{
    RunsFromAfterToBefore<3, float>(1e-4);
    RunsFromAfterToBefore<4, double>(1e-10);
}

TEST(InterlayerSampling, CoversEverySubCellOnceAcrossARift)
{
    Layered<> s(2, 3, true);
    struct Case {
        int32_t L, a;
    };
    // One case divides the cells finely, the other leaves them whole; the rift must show in both.
    for (const Case c : {Case{4, 4}, Case{1, 1}}) {
        InterlayerCellTable<float> table;
        SampleInterlayerQuadF(s.Layer(), table, c.L, c.a, kAdoption, 1e-6f);
        EXPECT_EQ(table.levels, c.L);
        EXPECT_EQ(table.rows, 2 * c.a);
        EXPECT_EQ(table.cols, 3 * c.a);
        int32_t flagged = 0;
        // This rift runs along y, so its pieces part across x, and the marks to look for are those
        // of faces 1 and 4, the two that look along x.
        for (int32_t p = 0; p < table.rows; ++p)
            for (int32_t q = 0; q < table.cols; ++q)
                flagged += table.At(0, p, q).marks[1] + table.At(0, p, q).marks[4];
        EXPECT_GT(flagged, 0) << c.a;
    }
    InterlayerCellTable<float> table;
    // No slabs at all and a division of 7 are refused with different errors, and neither failure
    // leaves records in the table.
    EXPECT_THROW(SampleInterlayerQuadF(s.Layer(), table, 0, 2, kAdoption, 1e-6f), KVS::ERange);
    EXPECT_THROW(SampleInterlayerQuadF(s.Layer(), table, 4, 7, kAdoption, 1e-6f), KVS::EInternal);
    EXPECT_EQ(table.records.Get(), nullptr);
}

// A rift along a row (y = 1.375, in sub-cell row 5 of quarter cells): every
// slab of every sub-cell carries the side flags of its cut piece in the
// record's face order; only the two rows beside the rift have any, one face
// each, the faces that look at each other.
TEST(InterlayerSampling, FaceMarksAreTheSidesOfTheCutPieces)
{
    using L = Layered<>;
    L s(2, 3, L::kAlongARow);
    const int32_t a = 4;
    InterlayerCellTable<float> table;
    SampleInterlayerQuadF(s.Layer(), table, 3, a, kAdoption, 1e-6f);
    // The reference cut uses the same division a as the sampling; otherwise p and q would name
    // different sub-cells in the two tables.
    SubcellCut cut;
    CutCellPieces<3, float>(s.Layer().context, a, cut);
    ASSERT_EQ(table.rows, 8);
    ASSERT_EQ(table.cols, 12);
    for (int32_t p = 0; p < table.rows; ++p) {
        for (int32_t q = 0; q < table.cols; ++q) {
            const SubcellSides& sides = cut.sides.At(p, q);
            // Reorders the cut's sides into the record's faces: sides 0, 3, 1, 2 go to faces 1, 2,
            // 3, 4. Faces 0 and 5 look toward the neighbouring slabs or the bounding surfaces,
            // which a rift does not part, so they stay 0.
            const uint8_t expected[6] = {0, sides.side[0], sides.side[3], sides.side[1], sides.side[2], 0};
            int32_t marked = 0;
            for (int32_t l = 0; l < table.levels; ++l) {
                const InterlayerCellRecord<float>& r = table.At(l, p, q);
                for (int n = 0; n < 6; ++n)
                    EXPECT_EQ(r.marks[n], expected[n]) << "slab " << l << " sub-cell " << p << "," << q << " face " << n;
                for (int n = 0; n < 6; ++n)
                    marked += r.marks[n] != 0;
                // The rift's pieces part along y = 1.5: the face toward +y
                // (3) of row 5 and the face toward -y (2) of row 6.
                if (p == 5 || p == 6) {
                    EXPECT_NE(r.marks[p == 5 ? 3 : 2], 0) << "slab " << l << " sub-cell " << p << "," << q;
                }
            }
            // The count runs over the whole column of slabs: one face in each of 3 slabs gives 3
            // beside the rift.
            EXPECT_EQ(marked, p == 5 || p == 6 ? table.levels : 0) << "sub-cell " << p << "," << q;
        }
    }
}

TEST(InterlayerSampling, OpenQuadraticWeightsOverMoreRows)
{
    // Five rows valued r + 10 e at entry e, read through reversed indices.
    SharedRowTable<double>* rows = SharedRowTable<double>::Create(5, 9);
    for (int32_t r = 0; r < 5; ++r)
        for (int32_t e = 0; e < 9; ++e)
            rows->Row(r)[e] = r + 10.0 * e;
    int32_t index[9];
    for (int e = 0; e < 9; ++e)
        index[e] = 8 - e;
    // Knots 0, 0, 0, 1, 2, 3, 3, 3 scaled to t: the first, an interior and
    // the last interval, and both ends.
    struct Case {
        // expected0 is the weighted mean of the row numbers, since entry 0 of row r holds r. At t
        // = 0.2 the knot position is 0.6, rows 0, 1, 2 weigh 0.16, 0.66, 0.18, and the mean is
        // 0.66 + 2 x 0.18 = 1.02. At t = 0.5 rows 1, 2, 3 weigh 0.125, 0.75, 0.125, which gives 2.
        double t, expected0;
    } cases[] = {{0.0, 0.0}, {0.2, 0.66 + 2 * 0.18}, {1.0 / 3.0, 1.5}, {0.5, 0.75 * 2 + 0.125 * 4}, {1.0, 4.0}};
    for (const Case& c : cases) {
        double out[9];
        EvaluateOpenQuadraticBasis<double, 3>(*rows, out, index, c.t);
        // The indices are reversed, so entry 0 of the rows arrives in out[8].
        EXPECT_NEAR(out[8], c.expected0, 1e-12) << c.t;
        // Entry 8 lies 80 above entry 0 in each row, so the difference is exactly 80 only if the
        // weights sum to one.
        EXPECT_NEAR(out[0] - out[8], 80.0, 1e-12);
    }
    SharedRowTable<double>::Release(rows);
}

} // namespace
