// A package level as the sparse tree solver reads it: a window site carries
// PointUnknownCount blocks of one unknown per level surface. The point's
// unknowns are numbered block-major with a fixed stride of kLayerStride
// layers, so that an entry's number needs no knowledge of the level: the
// last block holds only the level's surfaces and the slots of the blocks
// before it beyond the level's surfaces are fixed at 0 and never read or
// written. A site with one block, the common case, wastes nothing.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/spline/EngineExceptions.h"
#include "engine/package/PackageSolverInterface.h"

struct PackageKind {
    using System = PackageSolveSystem;
    using Row = PackageEquation;
    using Entry = PackageRowEntry;
    using Interface = PackageTreeSolver;
    static constexpr bool kSheets = true;
    // More than the surfaces a level may hold (the engine refuses 32).
    static constexpr int32_t kLayerStride = 32;

    static int32_t Order(const System& s) { return s.Order(); }
    static CellPair Low(const System& s) { return s.LowCorner(); }
    static CellPair High(const System& s) { return s.HighCorner(); }
    // KVS::EInternal for a level the stride cannot hold.
    static int32_t Sheets(const System& s, CellPair p)
    {
        const int32_t layers = s.UnknownsPerPoint(), blocks = s.PointUnknownCount(p);
        if (layers < 1 || layers > kLayerStride)
            throw KVS::EInternal();
        return blocks > 0 ? (blocks - 1) * kLayerStride + layers : blocks;
    }
    static bool Exists(const System& s, int32_t b) { return b % kLayerStride < s.UnknownsPerPoint(); }
    static PackageUnknown Unknown(CellPair p, int32_t b) noexcept
    {
        return PackageUnknown{p.row, p.col, b / kLayerStride, b % kLayerStride};
    }
    // Only unknowns that stand for themselves are solved for; a level that
    // books one surface under another is refused.
    static bool IsFixed(const System& s, CellPair p, int32_t b)
    {
        if (!Exists(s, b))
            return true;
        const PackageUnknown u = Unknown(p, b);
        if (s.RepresentativeLayer(u) != u.layer || s.LayerShift(u) != 0.0)
            throw KVS::EInternal();
        return s.IsFixed(u);
    }
    static double Rhs(const System& s, CellPair p, int32_t b) { return Exists(s, b) ? s.Rhs(Unknown(p, b)) : 0.0; }
    static double Matrix(const System& s, CellPair p, int32_t a, CellPair q, int32_t b)
    {
        return Exists(s, a) && Exists(s, b) ? s.MatrixEntry(Unknown(p, a), Unknown(q, b)) : 0.0;
    }
    static void SetSolution(System& s, CellPair p, int32_t b, double x)
    {
        if (Exists(s, b))
            s.SetSolution(Unknown(p, b), x);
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
    static CellPair EntryPoint(const Entry& e) noexcept { return CellPair{e.unknown.i, e.unknown.j}; }
    // An out-of-range layer gives a number off the point's unknowns or into
    // another block, which the solver's range check or the caller's own
    // guarantee of existing layers rules out.
    static int32_t EntrySheet(const Entry& e) noexcept
    {
        return e.unknown.layer >= 0 && e.unknown.layer < kLayerStride ? e.unknown.sheet * kLayerStride + e.unknown.layer
                                                                       : -1;
    }
    static double EntryValue(const Entry& e) noexcept { return e.coefficient; }
};
