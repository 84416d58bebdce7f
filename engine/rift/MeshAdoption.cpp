/*
 * Computes a move for every vertex of a sub-cell grid that draws the two ends of each rift side
 * together while inertia and smoothing resist. AdoptSubcellMesh sets the order: the vertex table
 * is created with its border flags, the chain tips are flagged, and stencils and springs are
 * summed into the two 3 x 3 rows of each vertex. These sums may come in any order, but they and
 * the flags must be complete before SolveMeshAdoption, which first wipes the rows and columns of
 * fixed components. The solver then iterates on four shift tables of the same size and hands over
 * only the final iterate.
 */
#include "engine/rift/MeshAdoption.h"

#include <algorithm>
#include <cmath>

#include "base/Exceptions.h"

namespace {

// The rotation and dilatation matrices times 6 over the corners
// (r, c), (r, c + 1), (r + 1, c), (r + 1, c + 1): rows and columns du0..du3,
// dv0..dv3. Each row is the derivative of the energy of a bilinear move over
// the unit sub-cell, the rotation (du/drow - dv/dcol)^2 and the dilatation
// (du/dcol + dv/drow)^2, with respect to one corner variable.
constexpr double kRotation[8][8] = {
    {4, 2, -4, -2, -3, 3, -3, 3},  {2, 4, -2, -4, -3, 3, -3, 3},  {-4, -2, 4, 2, 3, -3, 3, -3},
    {-2, -4, 2, 4, 3, -3, 3, -3},  {-3, -3, 3, 3, 4, -4, 2, -2},  {3, 3, -3, -3, -4, 4, -2, 2},
    {-3, -3, 3, 3, 2, -2, 4, -4},  {3, 3, -3, -3, -2, 2, -4, 4}};
// In both matrices the four du entries of a row sum to zero, and so do the four dv entries, so
// shifting a whole sub-cell without deforming it meets no resistance. The diagonal 4 is 6 times
// 2/3, where 2/3 is twice the integral of (1 - t)^2 over 0..1.
constexpr double kDilatation[8][8] = {
    {4, -4, 2, -2, 3, 3, -3, -3},  {-4, 4, -2, 2, -3, -3, 3, 3},  {2, -2, 4, -4, 3, 3, -3, -3},
    {-2, 2, -4, 4, -3, -3, 3, 3},  {3, -3, 3, -3, 4, 2, -4, -2},  {3, -3, 3, -3, 2, 4, -2, -4},
    {-3, 3, -3, 3, -4, -2, 4, 2},  {-3, 3, -3, 3, -2, -4, 2, 4}};
// Offsets of corners 0..3 within the sub-cell; their order must match du0..du3 and dv0..dv3 in the
// matrices.
constexpr int32_t kCornerRow[4] = {0, 0, 1, 1};
constexpr int32_t kCornerCol[4] = {0, 1, 0, 1};

// Takes the column before the row, as Fix does, whereas VertexAt takes the row first.
bool SameVertex(int32_t c0, int32_t r0, int32_t c1, int32_t r1) noexcept
{
    return c0 == c1 && r0 == r1;
}

MeshVertex& VertexAt(Table2D<MeshVertex>& table, int32_t row, int32_t col)
{
    if (row < 0 || col < 0 || row >= table.rowCount || col >= table.colCount)
        throw KVS::EInternal();
    return table.rows[row][col];
}

void Fix(Table2D<MeshVertex>& table, int32_t col, int32_t row)
{
    MeshVertex& v = VertexAt(table, row, col);
    v.fixU = 1;
    v.fixV = 1;
}

// The equations with their fixed parts taken out: a fixed component's row
// becomes the identity with a zero right-hand side, and a free row drops the
// columns of fixed neighbours (their value is 0). The matrix stays
// symmetric.
void ConstrainRows(Table2D<MeshVertex>& table, Table2D<SubcellShift>& b)
{
    for (int32_t r = 0; r < table.rowCount; ++r) {
        for (int32_t c = 0; c < table.colCount; ++c) {
            MeshVertex& v = table.rows[r][c];
            // Entry 0 is the du equation and entry 1 the dv equation of this vertex; both are
            // written in place.
            MeshCoefficient(*rows[2])[3][3] = {&v.rowU, &v.rowV};
            const bool fixed[2] = {v.fixU != 0, v.fixV != 0};
            double* rhs[2] = {&b.rows[r][c].du, &b.rows[r][c].dv};
            const double given[2] = {v.rhsU, v.rhsV};
            for (int e = 0; e < 2; ++e) {
                MeshCoefficient(&row)[3][3] = *rows[e];
                if (fixed[e]) {
                    for (auto& line : row)
                        for (MeshCoefficient& m : line)
                            m = MeshCoefficient{0.0, 0.0};
                    (e == 0 ? row[1][1].cu : row[1][1].cv) = 1.0;
                    *rhs[e] = 0.0;
                    continue;
                }
                *rhs[e] = given[e];
                for (int dr = -1; dr <= 1; ++dr) {
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int32_t nr = r + dr, nc = c + dc;
                        // Entries pointing past the border may keep their values, because Multiply
                        // skips the same positions.
                        if (nr < 0 || nc < 0 || nr >= table.rowCount || nc >= table.colCount)
                            continue;
                        const MeshVertex& n = table.rows[nr][nc];
                        // The neighbourhood includes the vertex itself, so a vertex fixed only in
                        // du also loses the du term of its free dv equation.
                        if (n.fixU)
                            row[dr + 1][dc + 1].cu = 0.0;
                        if (n.fixV)
                            row[dr + 1][dc + 1].cv = 0.0;
                    }
                }
            }
        }
    }
}

// Sets q = A p straight from the stencils, for a table already passed through ConstrainRows. A
// fixed component copies p, which is what its identity row would give. p and q must be different
// tables, since p's neighbours are still read after earlier entries of q are written.
void Multiply(const Table2D<MeshVertex>& table, const Table2D<SubcellShift>& p, Table2D<SubcellShift>& q) noexcept
{
    for (int32_t r = 0; r < table.rowCount; ++r) {
        for (int32_t c = 0; c < table.colCount; ++c) {
            const MeshVertex& v = table.rows[r][c];
            double su = 0.0, sv = 0.0;
            for (int dr = -1; dr <= 1; ++dr) {
                const int32_t nr = r + dr;
                if (nr < 0 || nr >= table.rowCount)
                    continue;
                for (int dc = -1; dc <= 1; ++dc) {
                    const int32_t nc = c + dc;
                    if (nc < 0 || nc >= table.colCount)
                        continue;
                    const SubcellShift& x = p.rows[nr][nc];
                    su += v.rowU[dr + 1][dc + 1].cu * x.du + v.rowU[dr + 1][dc + 1].cv * x.dv;
                    sv += v.rowV[dr + 1][dc + 1].cu * x.du + v.rowV[dr + 1][dc + 1].cv * x.dv;
                }
            }
            q.rows[r][c] = SubcellShift{v.fixU ? p.rows[r][c].du : su, v.fixV ? p.rows[r][c].dv : sv};
        }
    }
}

double Dot(const Table2D<SubcellShift>& a, const Table2D<SubcellShift>& b) noexcept
{
    double s = 0.0;
    for (int32_t r = 0; r < a.rowCount; ++r)
        for (int32_t c = 0; c < a.colCount; ++c)
            s += a.rows[r][c].du * b.rows[r][c].du + a.rows[r][c].dv * b.rows[r][c].dv;
    return s;
}

// y += alpha x
void AddScaled(Table2D<SubcellShift>& y, double alpha, const Table2D<SubcellShift>& x) noexcept
{
    for (int32_t r = 0; r < y.rowCount; ++r) {
        for (int32_t c = 0; c < y.colCount; ++c) {
            y.rows[r][c].du += alpha * x.rows[r][c].du;
            y.rows[r][c].dv += alpha * x.rows[r][c].dv;
        }
    }
}

// p = r + beta p
void Redirect(Table2D<SubcellShift>& p, const Table2D<SubcellShift>& r, double beta) noexcept
{
    for (int32_t i = 0; i < p.rowCount; ++i) {
        for (int32_t c = 0; c < p.colCount; ++c) {
            p.rows[i][c].du = r.rows[i][c].du + beta * p.rows[i][c].du;
            p.rows[i][c].dv = r.rows[i][c].dv + beta * p.rows[i][c].dv;
        }
    }
}

void ZeroedShifts(OwnedTable2D<SubcellShift>& t, int32_t rows, int32_t cols)
{
    AssignFilledTable(t, rows, cols, SubcellShift{0.0, 0.0});
}

} // namespace

void CreateMeshVertexTable(OwnedTable2D<MeshVertex>& table, int32_t vertexRows, int32_t vertexCols, double S)
{
    table.Reset();
    if (vertexRows < 0 || vertexCols < 0)
        throw KVS::ERange();
    MeshVertex blank{};
    blank.rowU[1][1].cu = S;
    blank.rowV[1][1].cv = S;
    OwnedTable2D<MeshVertex> fresh;
    AssignFilledTable(fresh, vertexRows, vertexCols, blank);
    // The border loops below would index row or column -1 of an empty table.
    if (vertexRows == 0 || vertexCols == 0) {
        table.Swap(fresh);
        return;
    }
    // A corner gets both flags and cannot move; any other border vertex can still slide along its
    // border.
    for (int32_t r = 0; r < vertexRows; ++r) {
        fresh.rows[r][0].fixU = 1;
        fresh.rows[r][vertexCols - 1].fixU = 1;
    }
    for (int32_t c = 0; c < vertexCols; ++c) {
        fresh.rows[0][c].fixV = 1;
        fresh.rows[vertexRows - 1][c].fixV = 1;
    }
    table.Swap(fresh);
}

// A tip is the start of a side that runs straight back over its predecessor. For the two sides
// (0,0) -> (1,0) -> (0,0), given as (col, row), the first-against-last test fixes (0,0) and the
// loop fixes (1,0), so both ends of the line are held.
void FixChainTips(Table2D<MeshVertex>& table, const RiftSideChains& chains)
{
    for (const RiftChainRange& chain : chains.chains) {
        if (chain.end <= chain.first || chain.first < 0 || chain.end > chains.sides.count)
            throw KVS::EInternal();
        const RiftSide& first = chains.sides.items[chain.first];
        const RiftSide& last = chains.sides.items[chain.end - 1];
        if (!SameVertex(first.col0, first.row0, last.col1, last.row1))
            throw KVS::EInternal();
        if (SameVertex(first.col1, first.row1, last.col0, last.row0))
            Fix(table, first.col0, first.row0);
        for (int32_t m = chain.first + 1; m < chain.end; ++m) {
            const RiftSide& s = chains.sides.items[m];
            const RiftSide& before = chains.sides.items[m - 1];
            if (SameVertex(s.col1, s.row1, before.col0, before.row0))
                Fix(table, s.col0, s.row0);
        }
    }
}

void AddSubcellSmoothingStencil(Table2D<MeshVertex>& table, int32_t r, int32_t c, double rho, double delta)
{
    for (int eq = 0; eq < 8; ++eq) {
        const int ce = eq % 4;
        MeshVertex& v = VertexAt(table, r + kCornerRow[ce], c + kCornerCol[ce]);
        MeshCoefficient(&row)[3][3] = eq < 4 ? v.rowU : v.rowV;
        for (int var = 0; var < 8; ++var) {
            const int cv = var % 4;
            // The column corner is addressed relative to the equation's corner. For eq = 5 (dv of
            // corner 1) and var = 2 (du of corner 2) this is rowV[2][0].cu, which gains -3/6 rho +
            // 3/6 delta.
            MeshCoefficient& m = row[kCornerRow[cv] - kCornerRow[ce] + 1][kCornerCol[cv] - kCornerCol[ce] + 1];
            const double add = (rho / 6.0) * kRotation[eq][var] + (delta / 6.0) * kDilatation[eq][var];
            (var < 4 ? m.cu : m.cv) += add;
        }
    }
}

// Using the lattice step itself as the offset makes the spring pull both ends to one point. The
// opposite side B -> A adds exactly the same terms, so a pair of vertices joined in both
// directions gets double weight.
void AddRiftSideSpring(Table2D<MeshVertex>& table, const RiftSide& side, double k, double P)
{
    const int32_t dc = side.col1 - side.col0, dr = side.row1 - side.row0;
    if (std::abs(dc) + std::abs(dr) != 1)
        throw KVS::EInternal();
    AddVertexSpring(table, side.row0, side.col0, side.row1, side.col1, double(dc), double(dr), k, P);
}

// Adds the derivatives of k (uB - uA + deltaU)^2 and its dv counterpart, plus P on each end's own
// component. With k = 1, S = 1, P = 0, deltaU = 1 and nothing else, 3 uA - 2 uB = 2 and its mirror
// give uA = 0.4 and uB = -0.4, so the distance shrinks from 1 to 0.2.
void AddVertexSpring(Table2D<MeshVertex>& table, int32_t row0, int32_t col0, int32_t row1, int32_t col1,
                     double deltaU, double deltaV, double k, double P)
{
    // Both ends are looked up before anything is added, so an end outside the table throws with
    // the table unchanged.
    MeshVertex& A = VertexAt(table, row0, col0);
    MeshVertex& B = VertexAt(table, row1, col1);
    const double k2 = 2.0 * k;
    for (MeshVertex* v : {&A, &B}) {
        v->rowU[1][1].cu += k2 + P;
        v->rowV[1][1].cv += k2 + P;
    }
    A.rhsU += k2 * deltaU;
    A.rhsV += k2 * deltaV;
    B.rhsU -= k2 * deltaU;
    B.rhsV -= k2 * deltaV;
    const int64_t dc = int64_t(col1) - col0, dr = int64_t(row1) - row0;
    if (std::abs(dc) + std::abs(dr) != 1)
        throw KVS::EInternal();
    // B sees A at the opposite offset, hence 1 - dr and 1 - dc. For dc = 1, A's entry is [1][2]
    // and B's is [1][0]; the equal pair keeps the matrix symmetric, as conjugate gradients
    // require.
    A.rowU[dr + 1][dc + 1].cu -= k2;
    A.rowV[dr + 1][dc + 1].cv -= k2;
    B.rowU[1 - dr][1 - dc].cu -= k2;
    B.rowV[1 - dr][1 - dc].cv -= k2;
}

void SolveMeshAdoption(Table2D<MeshVertex>& table, double tolerance, OwnedTable2D<SubcellShift>& out,
                       const AdoptionProgress& progress)
{
    out.Reset();
    const int32_t rows = table.rowCount, cols = table.colCount;
    OwnedTable2D<SubcellShift> x, r, p, q;
    ZeroedShifts(x, rows, cols);
    ZeroedShifts(r, rows, cols);
    ZeroedShifts(p, rows, cols);
    ZeroedShifts(q, rows, cols);
    // The iterate starts at zero, so the first residual is the right-hand side itself. Fixed
    // components start at zero in r and p and stay zero through every step.
    ConstrainRows(table, r);
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t c = 0; c < cols; ++c)
            p.rows[i][c] = r.rows[i][c];
    const double gamma0 = Dot(r, r);
    double gamma = gamma0;
    const int64_t unknowns = 2 * int64_t(rows) * cols;
    // A 3 x 3 table has 18 unknowns and gets the minimum of 100 steps; a 10 x 10 table has 200 and
    // gets up to 800.
    const int64_t cap = std::max<int64_t>(100, 4 * unknowns);
    for (int64_t it = 0; gamma0 > 0.0 && gamma > tolerance * gamma0 && it < cap; ++it) {
        Multiply(table, p, q);
        const double pq = Dot(p, q);
        // Written as a negation so that a NaN also ends the loop; the iterate so far is kept.
        if (!(pq > 0.0))
            break;  // no descent left (a breakdown at rounding level)
        const double alpha = gamma / pq;
        AddScaled(x, alpha, p);
        AddScaled(r, -alpha, q);
        const double next = Dot(r, r);
        // Must run after the residual update, because the new direction is the new residual plus a
        // share of the old direction.
        Redirect(p, r, next / gamma);
        gamma = next;
        if (progress.sink) {
            // The residual's fall on a log scale toward the requested one.
            const double goal = tolerance > 0.0 ? -std::log(tolerance) : 1.0;
            // With tolerance 1e-6, a residual ratio of 1e-3 gives a share of one half.
            const double done = gamma > 0.0 ? -std::log(gamma / gamma0) : goal;
            const double share = std::clamp(goal > 0.0 ? done / goal : 1.0, 0.0, 1.0);
            ReportOrStop(*progress.sink, ProgressPoint(progress.from, progress.to, share));
        }
    }
    out.Swap(x);
}

void AdoptSubcellMesh(const Table2D<SubcellSides>& flags, const double parameters[6], double tolerance,
                      OwnedTable2D<SubcellShift>& out, const AdoptionProgress& progress)
{
    out.Reset();
    if (flags.rowCount < 0 || flags.colCount < 0)
        throw KVS::ERange();
    // With S > 0 and the other weights not negative the matrix is positive definite, which the
    // solver relies on. parameters[1] is not read.
    const double S = parameters[0], rho = parameters[2], delta = parameters[3], P = parameters[4],
                 k = parameters[5];
    OwnedTable2D<MeshVertex> table;
    CreateMeshVertexTable(table, flags.rowCount + 1, flags.colCount + 1, S);
    RiftSideChains chains;
    TraceRiftSides(flags, chains);
    FixChainTips(table, chains);
    for (int32_t r = 0; r < flags.rowCount; ++r)
        for (int32_t c = 0; c < flags.colCount; ++c)
            AddSubcellSmoothingStencil(table, r, c, rho, delta);
    for (const RiftSide& side : chains.sides)
        AddRiftSideSpring(table, side, k, P);
    SolveMeshAdoption(table, tolerance, out, progress);
}
