// The rifted 2D system as the sparse tree solver reads it: a node of the
// window carries NodeBlockCount unknowns (its sheets, possibly none), each
// fixed or free by IsFixed. Only the abstract view of the rift engine is
// used, so the solver needs its headers and none of its code.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/solver/SolverInterface.h"
#include "engine/rift/RiftFieldSystem.h"
#include "engine/rift/RiftLayerStencils.h"

struct RiftKind {
    using System = RiftSolveSystem;
    using Row = RiftEquation;
    using Entry = RiftStencilEntry;
    using Interface = RiftTreeSolver;
    // Points carry any number of unknowns; separators keep index lists.
    static constexpr bool kSheets = true;

    static int32_t Order(const System& s) { return s.Order(); }
    static CellPair Low(const System& s) { return s.LowCorner(); }
    static CellPair High(const System& s) { return s.HighCorner(); }
    static int32_t Sheets(const System& s, CellPair p) { return s.NodeBlockCount(p); }
    static bool IsFixed(const System& s, CellPair p, int32_t b) { return s.IsFixed(RiftBasisKey{p.row, p.col, b}); }
    static double Rhs(const System& s, CellPair p, int32_t b) { return s.Rhs(RiftBasisKey{p.row, p.col, b}); }
    static double Matrix(const System& s, CellPair p, int32_t a, CellPair q, int32_t b)
    {
        return s.MatrixEntry(RiftBasisKey{p.row, p.col, a}, RiftBasisKey{q.row, q.col, b});
    }
    static void SetSolution(System& s, CellPair p, int32_t b, double x)
    {
        s.SetSolution(RiftBasisKey{p.row, p.col, b}, x);
    }
    static const Row& RowAt(const System& s, int32_t g, int32_t k) { return s.ConstraintRowAt(g, k); }
    static MatrixEntry CouplingEntry(const System& s, int32_t g, int32_t k) { return s.CouplingEntry(g, k); }
    static int32_t CouplingEntryCount(const System& s, int32_t g) { return s.CouplingEntryCount(g); }
    static void SetConstraintValue(System& s, int32_t g, int32_t k, double x) { s.SetConstraintValue(g, k, x); }
    static bool Touches(const Row& row, CellPair lo, CellPair hi) { return row.TouchesWindow(lo, hi); }
    static void Collect(const Row& row, KVS::DynArray<Entry>& list, CellPair lo, CellPair hi)
    {
        row.CollectEntries(list, lo, hi);
    }
    static CellPair EntryPoint(const Entry& e) noexcept { return CellPair{e.row, e.col}; }
    static int32_t EntrySheet(const Entry& e) noexcept { return e.block; }
    static double EntryValue(const Entry& e) noexcept { return e.coefficient; }
};
