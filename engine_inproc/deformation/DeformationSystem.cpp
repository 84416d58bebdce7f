/*
 * Turns the smoothing energy of a displacement field into element matrices, adds them cell by cell
 * into a banded system of normal equations, and stores the solved unknowns as floats. A system is
 * created for a cell window, which fixes its unknown table; smoothing, right-hand side terms and
 * dense constraint rows are then added before SolveAndStore. The unknown table is the shared
 * state: the band store, the constraint rows and the final copy all find unknown numbers through
 * it. Fix clears a right-hand side value, so it belongs after the terms that add to it. The
 * solution overwrites the right-hand side, which must be assembled again for a further solve.
 */
#include "engine_inproc/deformation/DeformationSystem.h"

#include <climits>
#include <cmath>
#include <new>

#include "base/Exceptions.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/spline/SmoothingStencil.h"

namespace InProcess {

namespace {

// The one-axis integrals over the cell of the pieces B_p of the order's
// basis: mass B_p B_q, stiffness B_p' B_q' and mixed B_p B_q'.
template <int K>
struct ElementIntegrals {
    double mass[K][K];
    double stiffness[K][K];
    double mixed[K][K];
};

// The two pieces are 1 - t and t, with slopes -1 and 1. Mass is the integral of t^2, 1/3, on the
// diagonal and of t(1 - t), 1/6, off it. In mixed the second index carries the derivative, so
// mixed[0][0] is the integral of (1 - t)(-1), which is -0.5.
ElementIntegrals<2> LinearIntegrals() noexcept
{
    return ElementIntegrals<2>{{{1.0 / 3, 1.0 / 6}, {1.0 / 6, 1.0 / 3}},
                               {{1.0, -1.0}, {-1.0, 1.0}},
                               {{-0.5, 0.5}, {-0.5, 0.5}}};
}

ElementIntegrals<3> QuadraticIntegrals() noexcept
{
    const QuadBasisProducts1D& cell = QuadBasisProducts1D::WholeCell();
    ElementIntegrals<3> out{};
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
            out.mass[p][q] = cell.m00[p][q];
            out.stiffness[p][q] = cell.m11[p][q];
            // Unlike the other two tables, mixed is not symmetric: p is the value and q the
            // derivative, so the two indices must keep this order.
            out.mixed[p][q] = cell.m01[p][q];
        }
    return out;
}

// Every integral over the cell splits into a row factor, indexed by i and i2, and a column factor,
// indexed by j and j2, so the one-axis tables suffice. For K = 2 and entry 0, mm is 1/9 and each
// gradient product is 1/3, which gives uu[0] = A/9 + (B + C)/3 + (B + D)/3. A divides by h, so h
// must not be zero.
template <int K>
void BuildElementMatrices(DeformationElementMatrices<K>& out, const ElementIntegrals<K>& in, const float w[4], float a,
                          float b, float c, double h)
{
    // The products are single precision, as the weights are.
    const double fa = float(a * w[0]);
    const double fb = float(b * w[1]);
    const double fc2 = float(c * w[2]);
    const double fc3 = float(c * w[3]);
    // Only the product of factor and weight is rounded to float. Scaling by h and squaring run in
    // double, so moving h inside the cast would change the results slightly.
    const double A = (fa / h) * (fa / h);
    const double B = fb * fb;
    const double C = (fc3 * h) * (fc3 * h);
    const double D = (fc2 * h) * (fc2 * h);
    const auto& M = in.mass;
    const auto& S = in.stiffness;
    const auto& P = in.mixed;
    constexpr int n = K * K;
    for (int i = 0; i < K; ++i)
        for (int j = 0; j < K; ++j)
            for (int i2 = 0; i2 < K; ++i2)
                for (int j2 = 0; j2 < K; ++j2) {
                    // Index a n + b of the basis pair. For K = 3, (i, j) = (1, 2) is a = 5 and
                    // (i2, j2) = (0, 1) is b = 1, so e = 5 * 9 + 1 = 46.
                    const int e = (i * K + j) * n + (i2 * K + j2);
                    const double mm = M[i][i2] * M[j][j2];
                    // x runs along the columns, so an x derivative falls on the j factor. For u
                    // that term also carries the divergence weight C and the y term the curl
                    // weight D; for v the two change places, since v_y belongs to the divergence
                    // and v_x to the curl.
                    out.uu[e] = A * mm + (B + C) * M[i][i2] * S[j][j2] + (B + D) * S[i][i2] * M[j][j2];
                    out.vv[e] = A * mm + (B + D) * M[i][i2] * S[j][j2] + (B + C) * S[i][i2] * M[j][j2];
                    // These come from the cross terms 2 C u_x v_y and -2 D u_y v_x; the factor 2
                    // is shared between this entry and its mirror in the uv block. v sits on the
                    // first basis, so v_y puts the derivative on i, hence P[i2][i] and not
                    // P[i][i2].
                    out.vu[e] = C * P[j][j2] * P[i2][i] - D * P[j2][j] * P[i][i2];
                }
}

// NaN is treated like 0: such a weight yields neither a constraint entry nor a coupling.
bool Weighs(double w) noexcept
{
    return w != 0.0 && !std::isnan(w);
}

// The cells of [lo, hi) that also lie in [a, b).
struct Overlap {
    CellPair lo;
    CellPair hi;
};

// For disjoint windows lo passes hi on some axis and the callers' loops run zero times, so they
// need no test for emptiness. Clipping to the coefficient window also keeps their table indices in
// range.
Overlap Intersect(CellPair lo, CellPair hi, CellPair a, CellPair b) noexcept
{
    return Overlap{CellPair{std::max(lo.row, a.row), std::max(lo.col, a.col)},
                   CellPair{std::min(hi.row, b.row), std::min(hi.col, b.col)}};
}

RiftBasisKey BasisKey(const PieceKey& k) noexcept
{
    return RiftBasisKey{k.i, k.j, k.c};
}

} // namespace

void BuildDeformationElementMatrices3(DeformationElementMatrices<3>& out, const float fitWeights[4], float a, float b,
                                      float c, double h)
{
    BuildElementMatrices(out, QuadraticIntegrals(), fitWeights, a, b, c, h);
}

void BuildDeformationElementMatrices2(DeformationElementMatrices<2>& out, const float fitWeights[4], float a, float b,
                                      float c, double h)
{
    BuildElementMatrices(out, LinearIntegrals(), fitWeights, a, b, c, h);
}

// ---------------------------------------------------------------------------
// DenseEquation and the groups

DenseEquation::DenseEquation(const DeformationFitSystemBase& system, KVS::ArraySlice<const double> weights,
                             double value)
    : unknowns_(system.UnknownTable()), low_(system.LowCorner()), high_(system.HighCorner()),
      weights_(system.UnknownCount()), value_(value)
{
    // The caller's weights cover only the coefficients of the cell window, while weights_ spans
    // the whole coefficient window, so the extra rows and columns at its end keep this 0.
    // unknowns_ refers to the system's own table, so the row must not outlive the system.
    const int32_t n = system.UnknownCount();
    for (int32_t k = 0; k < n; ++k)
        weights_[k] = 0.0;
    // Taken in 64 bits so that the difference cannot overflow. A reversed slice gives a negative
    // count and fails at the first unknown; surplus weights are ignored.
    const int64_t available = int64_t(weights.end) - weights.begin;
    const float* solution = system.Solution();
    int64_t j = 0;
    for (int32_t row = system.CellLow().row; row < system.CellHigh().row; ++row)
        for (int32_t col = system.CellLow().col; col < system.CellHigh().col; ++col) {
            // j counts through the caller's weights and number through the system's unknowns, and
            // they part after the first row. For 2 by 3 cells of order 3 there are 4 by 5
            // coefficients: weight j = 6, the first of the second cell row, goes to unknown 2 * (1
            // * 5 + 0) = 10.
            const NodeBlockRange range = unknowns_.rows[row - low_.row][col - low_.col];
            for (int32_t number = range.first; number < range.end; ++number, ++j) {
                if (j >= available)
                    throw KVS::ERange();
                const double w = weights.items[weights.begin + j];
                if (system.InCoefficientWindow(CellPair{row, col}))
                    weights_[number] = w;
                else
                    value_ -= w * solution[j];
            }
        }
}

bool DenseEquation::TouchesWindow(CellPair lo, CellPair hi) const
{
    const Overlap o = Intersect(lo, hi, low_, high_);
    for (int32_t row = o.lo.row; row < o.hi.row; ++row)
        for (int32_t col = o.lo.col; col < o.hi.col; ++col) {
            const NodeBlockRange range = unknowns_.rows[row - low_.row][col - low_.col];
            for (int32_t number = range.first; number < range.end; ++number)
                if (Weighs(weights_[number]))
                    return true;
        }
    return false;
}

// Entries carry keys instead of unknown numbers: the component is the offset within the
// coefficient's block, the reverse of what Number computes. They are appended behind whatever the
// list already holds.
void DenseEquation::CollectEntries(KVS::DynArray<PieceRowEntry>& list, CellPair lo, CellPair hi) const
{
    const Overlap o = Intersect(lo, hi, low_, high_);
    for (int32_t row = o.lo.row; row < o.hi.row; ++row)
        for (int32_t col = o.lo.col; col < o.hi.col; ++col) {
            const NodeBlockRange range = unknowns_.rows[row - low_.row][col - low_.col];
            for (int32_t number = range.first; number < range.end; ++number)
                if (Weighs(weights_[number]))
                    KVS::Append(list, PieceRowEntry{PieceKey{row, col, number - range.first}, weights_[number]});
        }
}

void ConstraintGroup::Destroy() noexcept
{
    // The rows were built by placement new in blocks from MemAlloc, so each is destroyed by hand
    // before its block is freed; a plain delete would not match that allocation.
    for (int32_t r = rows.count; r-- > 0;) {
        rows.items[r]->~InProcessConstraintRow();
        KVS::MemFree(rows.items[r]);
    }
    KVS::DynArrayClear(rows);
    KVS::DynArrayClear(couplings);
}

int32_t ConstraintGroup::AppendDenseEquation(const DeformationFitSystemBase& system,
                                             KVS::ArraySlice<const double> weights, double value)
{
    if (rows.count == INT32_MAX)
        throw KVS::EOverflow();
    // Until the append succeeds, block owns the memory and destroyRow the object in it. destroyRow
    // is declared later and so acts first, which ends the row before its memory goes. If the
    // constructor itself throws, only block has work to do.
    auto block = KVS::OwnedBlock<void>::Adopt(KVS::MemAlloc(sizeof(DenseEquation)));
    DenseEquation* row = new (block.Get()) DenseEquation(system, weights, value);
    KVS::ScopeGuard destroyRow([row] { row->~DenseEquation(); });
    const int32_t index = KVS::Append(rows, static_cast<InProcessConstraintRow*>(row));
    // The array owns the row from here. Both guards must let go, or the array would keep a pointer
    // to a destroyed row.
    destroyRow.Dismiss();
    block.Release();
    return index;
}

// ---------------------------------------------------------------------------
// The systems

DeformationFitSystemBase::DeformationFitSystemBase(CellPair cellLow, CellPair cellHigh, int32_t order)
    : cellLow_(cellLow), cellHigh_(cellHigh)
{
    // Cell r touches coefficients r to r + order - 1, so the coefficients end order - 1 past the
    // cells. For order 3, cells [0, 4) give coefficients [0, 6). The sums are 64-bit so that the
    // limits can be tested before narrowing.
    const int64_t rowEnd = int64_t(cellHigh.row) + order - 1;
    const int64_t colEnd = int64_t(cellHigh.col) + order - 1;
    if (cellHigh.row < cellLow.row || cellHigh.col < cellLow.col)
        throw KVS::ERange();
    if (rowEnd > INT32_MAX || colEnd > INT32_MAX)
        throw KVS::EOverflow();
    coefLow_ = cellLow;
    coefHigh_ = CellPair{int32_t(rowEnd), int32_t(colEnd)};
    const int64_t rows = rowEnd - cellLow.row;
    const int64_t cols = colEnd - cellLow.col;
    // The first two tests keep rows and cols below 2^31, so the product in the third stays below
    // 2^63 and cannot overflow int64.
    if (rows > INT32_MAX || cols > INT32_MAX || 2 * rows * cols > INT32_MAX)
        throw KVS::EOverflow();
    unknownCount_ = int32_t(2 * rows * cols);
    OwnedTable2D<NodeBlockRange> table(AllocTable2D<NodeBlockRange>(int32_t(rows), int32_t(cols)), int32_t(rows),
                                       int32_t(cols));
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            // With 5 columns, the coefficient one row and two columns from the corner has q = 7
            // and owns unknowns 14 and 15.
            const int32_t q = int32_t(r * cols + c);
            table.rows[r][c] = NodeBlockRange{2 * q, 2 * q + 2};
        }
    KVS::OwnedBlock<float> solution(unknownCount_);
    for (int32_t k = 0; k < unknownCount_; ++k)
        solution[k] = 0.0f;
    unknowns_.Swap(table);
    solution_.Swap(solution);
}

bool DeformationFitSystemBase::InCoefficientWindow(CellPair p) const noexcept
{
    return InsideWindow(p, coefLow_, coefHigh_);
}

int32_t DeformationFitSystemBase::Number(const PieceKey& key) const
{
    if (!InCoefficientWindow(CellPair{key.i, key.j}) || key.c < 0 || key.c > 1)
        throw KVS::ERange();
    return unknowns_.rows[key.i - coefLow_.row][key.j - coefLow_.col].first + key.c;
}

int32_t DeformationFitSystemBase::CellUnknownCount(CellPair cell) const
{
    if (!InCoefficientWindow(cell))
        throw KVS::ERange();
    const NodeBlockRange range = unknowns_.rows[cell.row - coefLow_.row][cell.col - coefLow_.col];
    return range.end - range.first;
}

// Without a mask nothing is fixed and the key is not examined. Once a mask exists, Number throws
// KVS::ERange for a key outside the window.
bool DeformationFitSystemBase::IsFixed(const PieceKey& a) const
{
    return fixed_.Get() && fixed_[Number(a)] != 0;
}

void DeformationFitSystemBase::Fix(const PieceKey& key)
{
    if (!InCoefficientWindow(CellPair{key.i, key.j}))
        return;
    const int32_t number = Number(key);
    if (!fixed_.Get()) {
        // The mask is filled before it is swapped in, so a failed allocation leaves the system
        // without a mask, as it was.
        KVS::OwnedBlock<uint8_t> mask(unknownCount_);
        for (int32_t k = 0; k < unknownCount_; ++k)
            mask[k] = 0;
        fixed_.Swap(mask);
    }
    fixed_[number] = 1;
    // The value is cleared once, here. AddRhs does not consult the mask, so a term added to this
    // key later would make it nonzero again.
    RhsValues()[number] = 0.0;
}

int32_t DeformationFitSystemBase::AddConstraintGroup()
{
    return KVS::Append(groups_, ConstraintGroup{});
}

ConstraintGroup& DeformationFitSystemBase::Group(int32_t g) const
{
    if (g < 0 || g >= groups_.count)
        throw KVS::ERange();
    return groups_.items[g];
}

// The base constructor runs first, and the band store depends on that: it is handed the finished
// unknown table and the solution's buffer, neither of which is replaced afterwards.
template <int K>
DeformationFitSystem<K>::DeformationFitSystem(CellPair cellLow, CellPair cellHigh)
    : DeformationFitSystemBase(cellLow, cellHigh, K),
      band_(unknowns_, KVS::ArraySlice<const float>{0, unknownCount_, solution_.Get()}, coefLow_, cellHigh_,
            coefLow_, coefHigh_)
{
}

// A cell covers K coefficients along each axis. For K = 3, rows 4 and 6 meet in cell 4 and are
// looked up, while rows 4 and 7 give 0 without asking the band store.
template <int K>
double DeformationFitSystem<K>::MatrixEntry(const PieceKey& a, const PieceKey& b) const
{
    // Coefficients K or more apart share no cell.
    if (a.i - b.i >= K || b.i - a.i >= K || a.j - b.j >= K || b.j - a.j >= K)
        return 0.0;
    return band_.Entry(BasisKey(a), BasisKey(b));
}

template <int K>
double DeformationFitSystem<K>::Rhs(const PieceKey& a) const
{
    return band_.Rhs()[Number(a)];
}

template <int K>
void DeformationFitSystem<K>::SetSolution(const PieceKey& a, double x)
{
    // From here on Rhs returns the solved value for this key; the assembled one is lost.
    band_.Rhs()[Number(a)] = x;
}

template <int K>
void DeformationFitSystem<K>::AddEntry(const PieceKey& first, const PieceKey& second, double x)
{
    AddRiftMatrixEntry<K, float>(band_, BasisKey(first), BasisKey(second), x);
}

template <int K>
void DeformationFitSystem<K>::AddRhs(const PieceKey& key, double x)
{
    // The window is tested first because Number would throw for a key outside it.
    if (InCoefficientWindow(CellPair{key.i, key.j}))
        band_.Rhs()[Number(key)] += x;
}

// The member definitions live here and not in the header, so only these two orders can be linked.
template class DeformationFitSystem<2>;
template class DeformationFitSystem<3>;

// Basis (i, j) of cell (row, col) is coefficient (row + i, col + j), so neighbouring cells add
// into the same entries, and passing a cell twice counts its energy twice. The range must stay
// within the system's cell window: a cell just past its end pairs a coefficient inside the window
// with one outside, for which AddEntry throws.
template <int K>
void AddDeformationSmoothing(DeformationFitSystem<K>& system, const DeformationElementMatrices<K>& e, CellPair lo,
                             CellPair hi)
{
    constexpr int n = K * K;
    for (int32_t row = lo.row; row < hi.row; ++row)
        for (int32_t col = lo.col; col < hi.col; ++col)
            for (int i = 0; i < K; ++i)
                for (int j = 0; j < K; ++j)
                    for (int i2 = 0; i2 < K; ++i2)
                        for (int j2 = 0; j2 < K; ++j2) {
                            const int a = i * K + j, b = i2 * K + j2;
                            const PieceKey au{row + i, col + j, kDisplacementU}, av{row + i, col + j, kDisplacementV};
                            const PieceKey bu{row + i2, col + j2, kDisplacementU},
                                bv{row + i2, col + j2, kDisplacementV};
                            system.AddEntry(au, bu, e.uu[a * n + b]);
                            system.AddEntry(av, bu, e.vu[a * n + b]);
                            // u of a with v of b is what vu holds at [b][a]:
                            // the solver reads one side of every pair, so
                            // both sides must hold the energy's own entry,
                            // or the matrix it sees is no longer the energy's
                            // (and, with the curl and divergence weighted
                            // alike, not even positive).
                            system.AddEntry(au, bv, e.vu[b * n + a]);
                            system.AddEntry(av, bv, e.vv[a * n + b]);
                        }
}

template void AddDeformationSmoothing<2>(DeformationFitSystem<2>&, const DeformationElementMatrices<2>&, CellPair,
                                         CellPair);
template void AddDeformationSmoothing<3>(DeformationFitSystem<3>&, const DeformationElementMatrices<3>&, CellPair,
                                         CellPair);

void SolveAndStore(DeformationFitSystemBase& system, InProcessTreeSolver& solver, StageProgress& progress, double lo,
                   double hi, bool)
{
    // The result is read back from the right-hand side and narrowed to float below. If the solver
    // throws, that copy does not run.
    solver.PieceSolve().SolveOnce(system, progress, lo, hi);
    const double* rhs = system.RhsValues();
    float* solution = system.Solution();
    const Table2D<NodeBlockRange>& table = system.UnknownTable();
    for (int32_t r = 0; r < table.rowCount; ++r)
        for (int32_t c = 0; c < table.colCount; ++c)
            for (int32_t number = table.rows[r][c].first; number < table.rows[r][c].end; ++number)
                solution[number] = float(rhs[number]);
}

void AddDenseEquation(DeformationFitSystemBase& system, int32_t g, KVS::ArraySlice<const double> weights, double x,
                      double value)
{
    ConstraintGroup& group = system.Group(g);
    const bool coupled = Weighs(x);
    // The coupling goes in first, under the index the new row is about to get: in a group of 2
    // rows it is {2, 0, x}, and the row then lands at index 2. If the row cannot be made, undo
    // drops the coupling again, so that none names a missing row.
    if (coupled)
        KVS::Append(group.couplings, ConstraintCoupling{group.rows.count, 0, x});
    KVS::ScopeGuard undo([&] {
        if (coupled)
            --group.couplings.count;
    });
    group.AppendDenseEquation(system, weights, value);
    undo.Dismiss();
}

} // namespace InProcess
