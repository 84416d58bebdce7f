// The smoothing energy of a deformation fit as per-cell element matrices,
// the systems into which the fits assemble their normal equations for the
// in-process tree solver (matrix kind 2), the solve that stores their
// solution as floats, and the dense constraint row a surface adds to a
// system's constraint groups.
//
// The energy of a displacement (u, v) over one cell in grid units (the unit
// square, x along the columns, y along the rows) is
//   A int(u^2 + v^2) + B int(u_x^2 + u_y^2 + v_x^2 + v_y^2)
//   + C int(u_x + v_y)^2 + D int(u_y - v_x)^2
// with A = (a w0 / h)^2, B = (b w1)^2, C = (c w3 h)^2, D = (c w2 h)^2: w0
// weighs the displacement, w1 the gradient, w2 the curl and w3 the
// divergence; the products of the factors with the weights are formed in
// single precision.
//
// A system numbers the unknowns of its coefficient window two per
// coefficient, row-major, u before v; its band store and entry operation are
// those of the rift engine (RiftBandMatrixT, AddRiftMatrixEntry), over an
// unknown table of {2q, 2q + 2} per coefficient q.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Owned.h"
#include "engine/rift/RiftBandMatrix.h"
#include "engine/progress/StageProgress.h"
#include "engine/spline/BasisTable.h"
#include "engine/spline/Containers.h"
#include "engine_inproc/solver/InProcessSystems.h"
#include "engine_inproc/solver/InProcessTreeSolver.h"

namespace InProcess {

// The K weights of a displacement at cell-local t: the quadratic B-spline's
// for order 3, the linear hat's for order 2.
template <int K>
void DeformationBasis(double t, double out[K]) noexcept
{
    static_assert(K == 2 || K == 3);
    if constexpr (K == 3) {
        BSplineWeights::QuadValues(t, out);
    } else {
        out[0] = 1 - t;
        out[1] = t;
    }
}

// Basis function (i, j) of a cell (row offset i, column offset j in [0, K))
// has index i K + j; entry [a][b] of a block couples basis a with basis b.
// vu[a][b] couples v of basis a with u of basis b.
template <int K>
struct DeformationElementMatrices {
    static_assert(K == 2 || K == 3);
    static constexpr int kFunctions = K * K;
    double uu[kFunctions * kFunctions];
    double vu[kFunctions * kFunctions];
    double vv[kFunctions * kFunctions];
};

void BuildDeformationElementMatrices3(DeformationElementMatrices<3>& out, const float fitWeights[4], float a, float b,
                                      float c, double h);
void BuildDeformationElementMatrices2(DeformationElementMatrices<2>& out, const float fitWeights[4], float a, float b,
                                      float c, double h);

// Unknown c of coefficient (row, col): c 0 is u, 1 is v.
constexpr int32_t kDisplacementU = 0;
constexpr int32_t kDisplacementV = 1;

class DeformationFitSystemBase;

// An equality row over every unknown of a system. The weights are the
// system's numbering; coefficients outside the coefficient window move
// their known part to the value when the row is made.
class DenseEquation final : public InProcessConstraintRow {
public:
    // weights: one per unknown of the coefficients of the system's cell
    // window, visited rows then columns, each coefficient's unknowns in
    // order. KVS::ERange for a slice shorter than that; KVS::EOutOfMemory.
    DenseEquation(const DeformationFitSystemBase& system, KVS::ArraySlice<const double> weights, double value);

    bool TouchesWindow(CellPair lo, CellPair hi) const override;
    using InProcessConstraintRow::CollectEntries;
    void CollectEntries(KVS::DynArray<PieceRowEntry>& list, CellPair lo, CellPair hi) const override;
    double Value() const override { return value_; }
    void SetValue(double x) override { value_ = x; }

    double Weight(int32_t number) const noexcept { return weights_[number]; }

private:
    const Table2D<NodeBlockRange>& unknowns_;
    CellPair low_;
    CellPair high_;
    KVS::OwnedBlock<double> weights_;
    double value_;
};

// The rows of one group, owned, and the couplings of its constraint block.
struct ConstraintGroup {
    KVS::DynArray<InProcessConstraintRow*> rows{};
    KVS::DynArray<ConstraintCoupling> couplings{};

    // Deletes the rows and frees both arrays; the group is empty afterwards.
    void Destroy() noexcept;
    static void DestroyMembers(ConstraintGroup* group) noexcept { group->Destroy(); }
    // Appends a new DenseEquation; KVS::EOverflow at INT_MAX rows,
    // KVS::EOutOfMemory (nothing is kept then).
    int32_t AppendDenseEquation(const DeformationFitSystemBase& system, KVS::ArraySlice<const double> weights,
                                double value);
};

// What both orders share: the windows, the unknown table, the float
// solution, the right-hand side (the solution after a solve), the fixed mask
// and the constraint groups.
class DeformationFitSystemBase : public PieceGridSystem {
public:
    DeformationFitSystemBase(const DeformationFitSystemBase&) = delete;
    DeformationFitSystemBase& operator=(const DeformationFitSystemBase&) = delete;

    int32_t CellUnknownCount(CellPair cell) const override;
    CellPair LowCorner() const override { return coefLow_; }
    CellPair HighCorner() const override { return coefHigh_; }
    int32_t ConstraintGroupCount() const override { return groups_.count; }
    int32_t ConstraintRowCount(int32_t g) const override { return groups_.items[g].rows.count; }
    int32_t CouplingCount(int32_t g) const override { return groups_.items[g].couplings.count; }
    InProcessConstraintRow& GetConstraintRow(int32_t g, int32_t r) const override { return *groups_.items[g].rows.items[r]; }
    void CouplingEntry(ConstraintCoupling& out, int32_t g, int32_t e) const override
    {
        out = groups_.items[g].couplings.items[e];
    }
    double ConstraintRowValue(int32_t g, int32_t r) const override { return GetConstraintRow(g, r).Value(); }
    void SetConstraintRowValue(int32_t g, int32_t r, double x) override { GetConstraintRow(g, r).SetValue(x); }
    bool IsFixed(const PieceKey& a) const override;

    CellPair CellLow() const noexcept { return cellLow_; }
    CellPair CellHigh() const noexcept { return cellHigh_; }
    int32_t CoefficientRows() const noexcept { return coefHigh_.row - coefLow_.row; }
    int32_t CoefficientCols() const noexcept { return coefHigh_.col - coefLow_.col; }
    int32_t UnknownCount() const noexcept { return unknownCount_; }
    const Table2D<NodeBlockRange>& UnknownTable() const noexcept { return unknowns_; }
    // The unknown's number; KVS::ERange for a key the window lacks.
    int32_t Number(const PieceKey& key) const;
    bool InCoefficientWindow(CellPair p) const noexcept;

    // The float solution, one per unknown (zero at creation).
    float* Solution() const noexcept { return solution_.Get(); }
    // The right-hand side, one per unknown; after a solve, the solution.
    virtual double* RhsValues() const noexcept = 0;

    // Marks the unknown fixed (the mask is made zeroed on first need) and
    // sets its right-hand side to 0; keys outside the window are ignored.
    void Fix(const PieceKey& key);
    // Appends an empty group and returns its index; KVS::EOverflow,
    // KVS::EOutOfMemory.
    int32_t AddConstraintGroup();
    ConstraintGroup& Group(int32_t g) const;

protected:
    // The cells [cellLow, cellHigh); the coefficients run K - 1 further.
    // KVS::ERange for a reversed window, KVS::EOverflow for one whose
    // unknowns int32 does not count, KVS::EOutOfMemory.
    DeformationFitSystemBase(CellPair cellLow, CellPair cellHigh, int32_t order);
    ~DeformationFitSystemBase() = default;

    CellPair cellLow_;
    CellPair cellHigh_;
    CellPair coefLow_;
    CellPair coefHigh_;
    int32_t unknownCount_ = 0;
    OwnedTable2D<NodeBlockRange> unknowns_;
    KVS::OwnedBlock<float> solution_;
    KVS::OwnedBlock<uint8_t> fixed_;
    KVS::OwnedRecordArray<ConstraintGroup> groups_;
};

// The order-K fit system: K = 3 for the quadratic fit, K = 2
// (LinearRiftFieldSystem) for the linear one.
template <int K>
class DeformationFitSystem final : public DeformationFitSystemBase {
public:
    DeformationFitSystem(CellPair cellLow, CellPair cellHigh);

    int32_t Order() const override { return K; }
    double MatrixEntry(const PieceKey& a, const PieceKey& b) const override;
    double Rhs(const PieceKey& a) const override;
    void SetSolution(const PieceKey& a, double x) override;
    double* RhsValues() const noexcept override { return band_.Rhs(); }

    // Adds x at (first key, second key): nothing for a first key outside the
    // coefficient window; a second key outside it throws KVS::ERange (the
    // system knows no values beyond its window).
    void AddEntry(const PieceKey& first, const PieceKey& second, double x);
    // Adds x to the right-hand side of a key; keys outside the window are
    // skipped.
    void AddRhs(const PieceKey& key, double x);

    const RiftBandMatrixT<K>& Band() const noexcept { return band_; }

private:
    RiftBandMatrixT<K> band_;
};

using LinearRiftFieldSystem = DeformationFitSystem<2>;

// The element matrices of every cell of [lo, hi), rows then columns, each
// ordered pair of the cell's basis functions in turn.
template <int K>
void AddDeformationSmoothing(DeformationFitSystem<K>& system, const DeformationElementMatrices<K>& element,
                             CellPair lo, CellPair hi);

// Solves the system once with the solver's kind-2 SolveOnce over the
// progress range [lo, hi] and stores every unknown's value as a float into
// the system's solution. The solver's failures pass on (EAborted from a
// progress item that asks to stop).
void SolveAndStore(DeformationFitSystemBase& system, InProcessTreeSolver& solver, StageProgress& progress, double lo,
                   double hi, bool flag);

// When x is neither 0 nor NaN, first appends the coupling {the group's row
// count, 0, x} to group g; then appends a DenseEquation of the weights and
// the value. KVS::ERange for a group the system lacks.
void AddDenseEquation(DeformationFitSystemBase& system, int32_t g, KVS::ArraySlice<const double> weights, double x,
                      double value);

} // namespace InProcess
