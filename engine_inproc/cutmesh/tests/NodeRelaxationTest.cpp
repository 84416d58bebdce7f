// The greedy node relaxation against a dense solve of the same equations,
// the trace term's entries, the heap's tie rule, and the refusals: a
// tolerance the stop test can never meet, a free component without a
// diagonal, a system that diverges, sizes and trace segments out of range.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/spline/GridMetric2D.h"
#include "engine_inproc/cutmesh/NodeRelaxation.h"

using namespace InProcess;

namespace {

// NodePoint lays nodes out with this step, and the trace contexts that add terms carry the same
// value, so fine points map back to whole node indices.
constexpr int32_t kH = 7680;  // two sub-cells per cell

// The second weight stays zero in these tests; the other five are the ones a test sets.
RelaxWeights Weights(float anchor, float curl, float div, float traceAnchor, float trace)
{
    return RelaxWeights{anchor, 0.0f, curl, div, traceAnchor, trace};
}

// Fine point of node (row, col) of a window whose first cell is (row0, col0).
KVS::IntPair NodePoint(int32_t row0, int32_t col0, int32_t r, int32_t c)
{
    // The column comes first in the pair although the arguments go row first. With 15360 fine
    // units per cell, NodePoint(3, 7, 2, 3) is (107520 + 23040, 46080 + 15360) = (130560, 61440).
    return KVS::IntPair{kFinePerCell * col0 + c * kH, kFinePerCell * row0 + r * kH};
}

void Fill(NodeRelaxSystem& s, const RelaxWeights& w)
{
    // The bounds stop one short because sub-cell (r, c) lies between nodes r and r + 1, c and c +
    // 1: 5 x 6 nodes have 4 x 5 sub-cells.
    for (int32_t r = 0; r + 1 < s.Rows(); ++r)
        for (int32_t c = 0; c + 1 < s.Cols(); ++c)
            AddSubcellSmoothingStencil(s.Nodes(), r, c, w.curlWeight, w.divWeight);
}

// The free components' equations solved densely (held ones are zero).
std::vector<SubcellShift> DenseSolve(const NodeRelaxSystem& s)
{
    const int32_t rows = s.Rows(), cols = s.Cols();
    // Maps a component to its equation number, u at even and v at odd places; -1 marks a held one.
    // For 3 x 4 nodes with only the border holds, u is free in two columns (6) and v in one row
    // (4), so n ends at 10.
    std::vector<int> index(size_t(rows) * cols * 2, -1);
    int n = 0;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            const RelaxNode& v = s.Nodes().rows[r][c];
            if (!v.fixU)
                index[(size_t(r) * cols + c) * 2] = n++;
            if (!v.fixV)
                index[(size_t(r) * cols + c) * 2 + 1] = n++;
        }
    std::vector<double> A(size_t(n) * n, 0.0), b(n, 0.0);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            for (int e = 0; e < 2; ++e) {
                const int row = index[(size_t(r) * cols + c) * 2 + e];
                // A held component has no equation of its own.
                if (row < 0)
                    continue;
                const RelaxNode& v = s.Nodes().rows[r][c];
                b[row] = e == 0 ? v.rhsU : v.rhsV;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int32_t nr = r + dr, nc = c + dc;
                        // Stencil slots that reach past the table's edge have no node behind them.
                        if (nr < 0 || nc < 0 || nr >= rows || nc >= cols)
                            continue;
                        const MeshCoefficient m = e == 0 ? v.rowU[dr + 1][dc + 1] : v.rowV[dr + 1][dc + 1];
                        const int cu = index[(size_t(nr) * cols + nc) * 2], cv = index[(size_t(nr) * cols + nc) * 2 + 1];
                        // The column of a held neighbour can be left out without touching the
                        // right side, because its value is zero.
                        if (cu >= 0)
                            A[size_t(row) * n + cu] += m.cu;
                        if (cv >= 0)
                            A[size_t(row) * n + cv] += m.cv;
                    }
            }
    // Gaussian elimination with partial pivoting: the largest remaining entry of column k is
    // brought to row k, which keeps the factors f at most 1 in size.
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(A[size_t(i) * n + k]) > std::fabs(A[size_t(p) * n + k]))
                p = i;
        for (int j = 0; j < n; ++j)
            std::swap(A[size_t(k) * n + j], A[size_t(p) * n + j]);
        std::swap(b[k], b[p]);
        for (int i = k + 1; i < n; ++i) {
            const double f = A[size_t(i) * n + k] / A[size_t(k) * n + k];
            // Starting at j = k is enough, since the entries left of the pivot column are not read
            // again.
            for (int j = k; j < n; ++j)
                A[size_t(i) * n + j] -= f * A[size_t(k) * n + j];
            b[i] -= f * b[k];
        }
    }
    // Back substitution runs from the last row up, so the x[j] with j > k are known when row k
    // needs them.
    std::vector<double> x(n, 0.0);
    for (int k = n - 1; k >= 0; --k) {
        double s2 = b[k];
        for (int j = k + 1; j < n; ++j)
            s2 -= A[size_t(k) * n + j] * x[j];
        x[k] = s2 / A[size_t(k) * n + k];
    }
    // Scatters the solution back to the nodes, row by row; held components keep the zero they are
    // filled with.
    std::vector<SubcellShift> out(size_t(rows) * cols, SubcellShift{0.0, 0.0});
    for (size_t k = 0; k < out.size(); ++k) {
        if (index[k * 2] >= 0)
            out[k].du = x[index[k * 2]];
        if (index[k * 2 + 1] >= 0)
            out[k].dv = x[index[k * 2 + 1]];
    }
    return out;
}

// Largest absolute difference over both components. The flat vector is indexed with the table's
// column count, so both must describe the same window.
double MaxDifference(const Table2D<SubcellShift>& got, const std::vector<SubcellShift>& want)
{
    double m = 0.0;
    for (int32_t r = 0; r < got.rowCount; ++r)
        for (int32_t c = 0; c < got.colCount; ++c) {
            const SubcellShift w = want[size_t(r) * got.colCount + c];
            m = std::max({m, std::fabs(got.rows[r][c].du - w.du), std::fabs(got.rows[r][c].dv - w.dv)});
        }
    return m;
}

} // namespace

TEST(NodeRelaxation, StartsWithTheAnchorAndTheBorderHolds)
{
    NodeRelaxSystem s(3, 4, 2.5);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 4; ++c) {
            const RelaxNode& v = s.Nodes().rows[r][c];
            EXPECT_EQ(v.rowU[1][1].cu, 2.5);
            EXPECT_EQ(v.rowV[1][1].cv, 2.5);
            EXPECT_EQ(v.rowU[1][1].cv, 0.0);
            // The side columns hold u and the end rows hold v, so a border node can still slide
            // along its side, while a corner is held in both.
            EXPECT_EQ(v.fixU, c == 0 || c == 3 ? 1 : 0) << r << ' ' << c;
            EXPECT_EQ(v.fixV, r == 0 || r == 2 ? 1 : 0) << r << ' ' << c;
        }
}

TEST(NodeRelaxation, WithoutTracesEveryMoveIsZero)
{
    NodeRelaxSystem s(4, 5, 1.0);
    Fill(s, Weights(1.0f, 0.5f, 0.25f, 0.0f, 0.0f));
    OwnedTable2D<SubcellShift> out;
    // With zero right sides the zero move solves the system exactly, so even this tiny tolerance
    // is met and the results are compared with EXPECT_EQ.
    s.Relax(out, 1e-30);
    ASSERT_EQ(out.rowCount, 4);
    ASSERT_EQ(out.colCount, 5);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 5; ++c) {
            EXPECT_EQ(out.rows[r][c].du, 0.0);
            EXPECT_EQ(out.rows[r][c].dv, 0.0);
        }
}

TEST(NodeRelaxation, OneTraceSegmentDrawsItsEndsTogetherAndTheRestFollows)
{
    const RelaxWeights w = Weights(0.2f, 1.0f, 0.5f, 0.1f, 4.0f);
    NodeRelaxSystem s(5, 6, w.anchor);
    Fill(s, w);
    // Cells from (3, 7): node (2, 2) -> node (2, 3) in fine units.
    const TraceTermContext context{3, 7, kH, &s, w.traceWeight, &w};
    // A copy, not a reference: Fill has already written to these slots, so the checks below need
    // the old values to isolate what the segment adds.
    const RelaxNode before = s.Nodes().rows[2][2];
    AddTraceSegmentTerm(context, NodePoint(3, 7, 2, 2), NodePoint(3, 7, 2, 3));
    const RelaxNode& start = s.Nodes().rows[2][2];
    const RelaxNode& end = s.Nodes().rows[2][3];
    // Twice the trace weight 4 times the segment's direction, +1 in u and 0 in v. Taken alone, the
    // term asks for 8 du(start) - 8 du(end) = 8, that is, for closing the whole one-step gap.
    EXPECT_DOUBLE_EQ(start.rhsU, 8.0);
    EXPECT_DOUBLE_EQ(end.rhsU, -8.0);
    EXPECT_EQ(start.rhsV, 0.0);
    // The weight is a float, so the expected sum must widen 0.1f; the double 0.1 differs by about
    // 1.5e-9, too much for EXPECT_DOUBLE_EQ.
    EXPECT_DOUBLE_EQ(start.rowU[1][1].cu, before.rowU[1][1].cu + 8.0 + double(0.1f));
    EXPECT_DOUBLE_EQ(start.rowU[1][2].cu, before.rowU[1][2].cu - 8.0);
    // The coupling goes into v as well, though the segment has no extent there: the two ends are
    // tied in both components.
    EXPECT_DOUBLE_EQ(start.rowV[1][2].cv, before.rowV[1][2].cv - 8.0);
    const std::vector<SubcellShift> exact = DenseSolve(s);

    OwnedTable2D<SubcellShift> tight;
    s.Relax(tight, 1e-24);
    EXPECT_LT(MaxDifference(tight, exact), 1e-9);
    // Both ends move toward each other along the segment; v stays at rest
    // on the symmetric row; a neighbour follows its end.
    EXPECT_GT(tight.rows[2][2].du, 0.1);
    EXPECT_LT(tight.rows[2][3].du, -0.1);
    // Columns 2 and 3 are the middle pair of six, so the window mirrors onto itself and the two
    // moves must be opposite.
    EXPECT_NEAR(tight.rows[2][2].du, -tight.rows[2][3].du, 1e-9);
    EXPECT_GT(tight.rows[1][2].du, 0.0);
    EXPECT_GT(tight.rows[2][1].du, 0.0);

    // A loose tolerance stops early, and farther from the solution.
    OwnedTable2D<SubcellShift> loose;
    s.Relax(loose, 1e-2);
    // The lower bound shows that the tolerance really governs the stop; a solver that ignored it
    // would land on the exact solution.
    EXPECT_GT(MaxDifference(loose, exact), 1e-6);
    EXPECT_LT(MaxDifference(loose, exact), 1.0);
}

TEST(NodeRelaxation, AHeldNodeNeverMoves)
{
    const RelaxWeights w = Weights(0.2f, 1.0f, 0.5f, 0.1f, 4.0f);
    NodeRelaxSystem s(5, 6, w.anchor);
    Fill(s, w);
    const TraceTermContext context{0, 0, kH, &s, w.traceWeight, &w};
    AddTraceSegmentTerm(context, NodePoint(0, 0, 2, 2), NodePoint(0, 0, 2, 3));
    AddTraceSegmentTerm(context, NodePoint(0, 0, 2, 3), NodePoint(0, 0, 3, 3));
    // The held node is the corner shared by both segments, so the other ends must do all the
    // moving: (2, 2) along u and (3, 3) back along v.
    s.HoldNode(2, 3);
    OwnedTable2D<SubcellShift> out;
    s.Relax(out, 1e-24);
    EXPECT_EQ(out.rows[2][3].du, 0.0);
    EXPECT_EQ(out.rows[2][3].dv, 0.0);
    EXPECT_GT(out.rows[2][2].du, 0.1);
    EXPECT_LT(out.rows[3][3].dv, -0.1);
    EXPECT_LT(MaxDifference(out, DenseSolve(s)), 1e-9);
    // With five rows, row 5 is the first one out of range.
    EXPECT_THROW(s.HoldNode(5, 0), KVS::EInternal);
}

TEST(NodeRelaxation, ToleranceTheStopTestCannotMeetIsRefused)
{
    NodeRelaxSystem s(3, 3, 1.0);
    OwnedTable2D<SubcellShift> out;
    // -0.0 compares equal to zero, and a NaN fails any comparison, so both must be refused along
    // with the negative values.
    for (double t : {0.0, -1.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                     -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(s.Relax(out, t), KVS::EParam) << t;
        EXPECT_EQ(out.rows, nullptr);
    }
    // The smallest positive double is accepted here because nothing pulls on the nodes: there is
    // no pending change to bring below it.
    EXPECT_NO_THROW(s.Relax(out, std::numeric_limits<double>::denorm_min()));
}

TEST(NodeRelaxation, FreeComponentWithoutDiagonalIsRefused)
{
    // No anchor and no elastic weight: the free centre has nothing on its
    // diagonal, its pending change is not a number.
    NodeRelaxSystem bare(3, 3, 0.0);
    OwnedTable2D<SubcellShift> out;
    EXPECT_THROW(bare.Relax(out, 1e-6), KVS::EParam);
    bare.HoldNode(1, 1);
    EXPECT_THROW(bare.Relax(out, 1e-6), KVS::EParam);  // u of (0, 1) is still free
    // Only border nodes: nothing is free, nothing is refused.
    NodeRelaxSystem border(2, 2, 0.0);
    EXPECT_NO_THROW(border.Relax(out, 1e-6));
    // The elastic terms alone give the diagonal.
    NodeRelaxSystem elastic(3, 3, 0.0);
    Fill(elastic, Weights(0.0f, 1.0f, 1.0f, 0.0f, 0.0f));
    EXPECT_NO_THROW(elastic.Relax(out, 1e-6));
}

TEST(NodeRelaxation, DivergingSystemFailsInsteadOfRunningForEver)
{
    // Two free u components coupled more strongly than their diagonals: the
    // system is not positive definite and the updates grow without bound.
    NodeRelaxSystem s(3, 4, 1.0);
    // These references stay valid across the Relax calls, so the test can change the coupling in
    // place and solve the same system again.
    RelaxNode& a = s.Nodes().rows[1][1];
    RelaxNode& b = s.Nodes().rows[1][2];
    a.rowU[1][2].cu = 3.0;
    b.rowU[1][0].cu = 3.0;
    a.rhsU = 1.0;
    OwnedTable2D<SubcellShift> out;
    // Solving for the two in turn gives u(1,1) = 1, u(1,2) = -3, then 10 and -30: each round
    // multiplies the changes by 9.
    EXPECT_THROW(s.Relax(out, 1e-12), GTSR::Exeptions::ECalcImpossible);
    EXPECT_EQ(out.rows, nullptr);
    // The same pair coupled below its diagonals converges.
    a.rowU[1][2].cu = 0.5;
    b.rowU[1][0].cu = 0.5;
    // With 0.5 the changes shrink by a factor of 4 per round, toward u(1,1) = 4/3 and u(1,2) =
    // -2/3.
    s.Relax(out, 1e-24);
    EXPECT_LT(MaxDifference(out, DenseSolve(s)), 1e-9);
}

TEST(NodeRelaxation, ToleranceBelowWhatDoublesResolveEndsAtTheStepCap)
{
    const RelaxWeights w = Weights(0.2f, 1.0f, 0.5f, 0.1f, 4.0f);
    NodeRelaxSystem s(5, 6, w.anchor);
    Fill(s, w);
    const TraceTermContext context{0, 0, kH, &s, w.traceWeight, &w};
    AddTraceSegmentTerm(context, NodePoint(0, 0, 2, 2), NodePoint(0, 0, 2, 3));
    OwnedTable2D<SubcellShift> out;
    // The pending changes settle at rounding level, far above this.
    EXPECT_THROW(s.Relax(out, std::numeric_limits<double>::denorm_min()), GTSR::Exeptions::ECalcImpossible);
    EXPECT_EQ(out.rows, nullptr);
    // The same system still solves after the failed call, so a Relax that gives up does not spoil
    // it.
    EXPECT_NO_THROW(s.Relax(out, 1e-28));
}

TEST(NodeRelaxation, TraceSegmentsBetweenNodesThatAreNotNeighboursAreRefused)
{
    const RelaxWeights w = Weights(1.0f, 0.0f, 0.0f, 0.5f, 1.0f);
    NodeRelaxSystem s(4, 4, 1.0);
    const TraceTermContext context{0, 0, kH, &s, 1.0, &w};
    // Refused in turn: a segment of no length, a diagonal, a step of two nodes, and an end in
    // column 4 of a window whose last column is 3.
    EXPECT_THROW(AddTraceSegmentTerm(context, NodePoint(0, 0, 1, 1), NodePoint(0, 0, 1, 1)), KVS::EInternal);
    EXPECT_THROW(AddTraceSegmentTerm(context, NodePoint(0, 0, 1, 1), NodePoint(0, 0, 2, 2)), KVS::EInternal);
    EXPECT_THROW(AddTraceSegmentTerm(context, NodePoint(0, 0, 1, 1), NodePoint(0, 0, 1, 3)), KVS::EInternal);
    EXPECT_THROW(AddTraceSegmentTerm(context, NodePoint(0, 0, 3, 3), NodePoint(0, 0, 3, 4)), KVS::EInternal);
    EXPECT_NO_THROW(AddTraceSegmentTerm(context, NodePoint(0, 0, 3, 2), NodePoint(0, 0, 3, 3)));
    // Anchor 1, twice the trace weight 1, and the trace anchor 0.5, which a float holds exactly.
    // Row 3 is the last row, so border nodes take trace terms too.
    EXPECT_DOUBLE_EQ(s.Nodes().rows[3][2].rowU[1][1].cu, 1.0 + 2.0 + 0.5);
    EXPECT_DOUBLE_EQ(s.Nodes().rows[3][2].rowU[1][2].cu, -2.0);
    EXPECT_DOUBLE_EQ(s.Nodes().rows[3][3].rowV[1][0].cv, -2.0);
    // A zero step cannot turn fine points into node indices, so it is refused as a parameter
    // before any node is looked up.
    const TraceTermContext flat{0, 0, 0, &s, 1.0, &w};
    EXPECT_THROW(AddTraceSegmentTerm(flat, NodePoint(0, 0, 1, 1), NodePoint(0, 0, 1, 2)), KVS::EParam);
}

TEST(NodeRelaxation, SizesAreChecked)
{
    EXPECT_THROW(NodeRelaxSystem(-1, 3, 1.0), KVS::ERange);
    EXPECT_THROW(NodeRelaxSystem(3, -1, 1.0), KVS::ERange);
    // 65536 * 32768 is 2^31, one more than an int32_t can hold, although both sizes are valid by
    // themselves.
    EXPECT_THROW(NodeRelaxSystem(65536, 32768, 1.0), KVS::EOverflow);
    NodeRelaxSystem empty(0, 5, 1.0);
    OwnedTable2D<SubcellShift> out;
    empty.Relax(out, 1.0);
    EXPECT_EQ(out.rowCount, 0);
}

TEST(NodeRelaxation, HeapTiesMoveTheRightChildUp)
{
    OwnedTable2D<double> priority(AllocTable2DFilled<double>(1, 3, 0.0), 1, 3);
    OwnedTable2D<int32_t> pos(AllocTable2DFilled<int32_t>(1, 3, 0), 1, 3);
    RelaxHeap heap(priority, pos);
    heap.Reserve(3);
    // Takes slot 0, so the real entries start at slot 1 and the children of slot i are 2i and 2i +
    // 1. The pair (1, 3) lies outside the 1 x 3 table and cannot be mistaken for a node.
    heap.PushPlaceholder(KVS::IntPair{1, 3});
    priority.rows[0][0] = 1.0;
    for (int32_t c = 0; c < 3; ++c)
        heap.Push(0, c);
    ASSERT_EQ(heap.Top().second, 0);
    // The heap reads priorities from this table when it sifts, so a changed value takes effect
    // only once its slot is sifted.
    priority.rows[0][1] = 5.0;
    priority.rows[0][2] = 5.0;
    heap.SiftDown(1);
    EXPECT_EQ(heap.Top().second, 2);
    // Column 2 came up from slot 3 and column 0 took its place; column 1 stayed in slot 2. The pos
    // table must follow these swaps.
    EXPECT_EQ(pos.rows[0][2], 1);
    EXPECT_EQ(pos.rows[0][0], 3);
    EXPECT_EQ(pos.rows[0][1], 2);
    // Sift up moves only past a strictly lower parent.
    priority.rows[0][1] = 5.0;
    heap.SiftUp(2);
    EXPECT_EQ(heap.Top().second, 2);
    priority.rows[0][1] = 6.0;
    heap.SiftUp(2);
    EXPECT_EQ(heap.Top().second, 1);
}
