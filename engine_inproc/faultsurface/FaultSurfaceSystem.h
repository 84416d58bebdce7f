// The normal equations of one fault-cut surface for the in-process tree
// solver (matrix kind 2): the rift engine's band store over the surface's
// coefficient nodes (a node's unknowns are its coefficient copies), the
// right-hand side (the solution after a solve), the fixed coefficients, the
// groups of equations from the data layers, and the bounds with the state
// of their active set.
//
// Unknown (i, j, c) is copy c of node (i, j); the band numbers the unknowns
// node by node, row-major, which is the surface's coefficient order, so
// unknown n is coefficient n.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/CellPair.h"
#include "base/Owned.h"
#include "engine/rift/RiftBandMatrix.h"
#include "engine/solver/ValueLimits.h"
#include "engine_inproc/deformation/DeformationSystem.h"
#include "engine_inproc/faultsurface/FittedFaultSurface.h"
#include "engine_inproc/solver/InProcessSystems.h"
#include "engine_inproc/solver/InProcessTreeSolver.h"
#include "geometry/ExactContainers3D.h"

namespace InProcess {

// An equality row of a few terms: sum of coefficient x unknown = value.
class SparseEquation final : public InProcessConstraintRow {
public:
    SparseEquation() = default;
    SparseEquation(const SparseEquation&) = delete;
    SparseEquation& operator=(const SparseEquation&) = delete;

    // KVS::EOverflow, KVS::EOutOfMemory.
    void Add(const PieceKey& key, double coefficient);

    bool TouchesWindow(CellPair lo, CellPair hi) const override;
    using InProcessConstraintRow::CollectEntries;
    void CollectEntries(KVS::DynArray<PieceRowEntry>& list, CellPair lo, CellPair hi) const override;
    double Value() const override { return value_; }
    void SetValue(double x) override { value_ = x; }

    int32_t EntryCount() const noexcept { return entries_.count; }
    const PieceRowEntry& Entry(int32_t k) const noexcept { return entries_.items[k]; }

private:
    KVS::OwnedArray<PieceRowEntry> entries_;
    double value_ = 0.0;
};

// A one-sided bound of the surface at a point: its cell, the local copy
// numbers of the cell's nine nodes and their basis weights (both [i 3 + j]
// for node (row + i, col + j)), the bounds (+-infinity: none) and the
// kLimitLower / kLimitUpper / kLimitFree flags.
struct LimitPointRecord {
    int32_t row;
    int32_t col;
    int32_t keys[9];
    double weights[9];
    double upper;
    double lower;
    uint8_t flags;
};

// A limit point as the surface's layers collect it (the data point record
// of a cut cell): its grid cell, the cut cell within that cell's range (0 in
// a plain cell), its fractions in the cell, its bound value and its upper
// flag.
using LimitPoint = KVG::CellDataPoint;

// The record of one limit point: the keys of the cut cell it lies in, the
// basis weights of its fractions, the bound on its side (the other one
// infinite), and the flags of an active bound (none for a value that is
// not finite). KVS::EInternal for a cell outside the surface's window or a
// cut cell outside the cell's range.
void MakeLimitPointRecord(LimitPointRecord& record, const LimitPoint& point, const FaultSurface& surface);

struct DataTermRange {
    // Records [start, end) of a fresh buffer from points start.. in order.
    static void Build(LimitPointRecord* out, int32_t start, int32_t end, const KVG::DynArray48& points,
                      const FaultSurface& surface);
};

class FaultSurfaceSystem final : public PieceGridSystem {
public:
    // Over every coefficient node of the surface. KVS::EInternal for tables
    // that do not match the window, a node numbering that is not the band's,
    // a cut cell whose copies are not its nodes' or whose neighbour is no
    // cut cell; the band's failures.
    explicit FaultSurfaceSystem(const FaultSurface& surface);
    ~FaultSurfaceSystem() = default;
    FaultSurfaceSystem(const FaultSurfaceSystem&) = delete;
    FaultSurfaceSystem& operator=(const FaultSurfaceSystem&) = delete;

    int32_t Order() const override { return 3; }
    int32_t CellUnknownCount(CellPair cell) const override;
    CellPair LowCorner() const override { return band_.Low(); }
    CellPair HighCorner() const override { return band_.High(); }
    double MatrixEntry(const PieceKey& a, const PieceKey& b) const override;
    double Rhs(const PieceKey& a) const override;
    void SetSolution(const PieceKey& a, double x) override;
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

    const FaultSurface& Surface() const noexcept { return surface_; }
    int32_t UnknownCount() const noexcept { return band_.FreeCount(); }
    // The coefficient of a key; KVS::ERange for one the surface lacks.
    int32_t Number(const PieceKey& key) const;
    // The right-hand side; after a solve, the solution.
    double* Values() const noexcept { return band_.Rhs(); }

    // Adds x at (first, second) of the normal matrix (both orders are the
    // caller's). KVS::EInternal for keys further apart than the band.
    void AddEntry(const PieceKey& first, const PieceKey& second, double x);
    void AddRhs(const PieceKey& key, double x);
    // Holds coefficient n at x.
    void Fix(int32_t n, double x);
    const uint8_t* FixedMask() const noexcept { return fixed_.Get(); }

    // Appends an empty group; KVS::EOverflow, KVS::EOutOfMemory.
    int32_t AddGroup();
    // Appends an empty row of the value to group g (which owns it) and,
    // for a weight w neither 0 nor NaN, first its coupling {row, 0, w}; the
    // caller adds the terms. KVS::ERange for a group that does not exist.
    SparseEquation& AddRow(int32_t g, double w, double value);

    // Bounds: one entry per coefficient or empty; flags made with them.
    KVS::OwnedExactArray<double> upper;
    KVS::OwnedExactArray<double> lower;
    KVS::OwnedBlock<uint8_t> flags{};
    KVS::OwnedArray<LimitPointRecord> limitPoints;
    double tolerance = 0.0;
    uint8_t clampAfterSolve = 0;

    // Takes the bound arrays (freed with the system) and makes the flags.
    void SetBounds(KVS::Array<double>& upperBounds, KVS::Array<double>& lowerBounds);
    // Replaces the limit points by the records of the collected points.
    void SetLimitPoints(const KVG::DynArray48& points);

private:
    const FaultSurface& surface_;
    OwnedTable2D<NodeBlockRange> nodes_;
    RiftBandMatrixT<3> band_;
    KVS::OwnedBlock<uint8_t> fixed_{};
    KVS::OwnedRecordArray<ConstraintGroup> groups_;
};

// The value of the surface at a limit point from the current solution.
double LimitPointValue(const FaultSurfaceSystem& system, const LimitPointRecord& point);

// Fixes the coefficients whose bounds meet, tightens the limit points by
// their coefficients' bounds and makes points whose bounds meet equations.
void PrepareFaultSurfaceBounds(FaultSurfaceSystem& system);
// Solves with the bounds (the active-set loop over the second half of the
// progress range when there are any) and stores the solution into values.
void SolveFaultSurfaceSystem(FaultSurfaceSystem& system, InProcessTreeSolver& solver, bool release,
                             StageProgress& progress, double lo, double hi, float* values);

} // namespace InProcess
