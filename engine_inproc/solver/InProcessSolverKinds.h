// The in-process systems as the sparse tree solver of engine/solver reads
// them (the kinds of engine/solver/SolverKinds.h): a cell carries its
// unknowns as the point's sheets. Kind 0 has one sheet per cell, kind 1 one
// per layer (sheet = layer) and kind 2 numbers a cell's unknowns by c; kind 3
// numbers them c-major with a fixed stride of kLayerStride layers, so that a
// row entry's number needs no knowledge of the system (the slots of the
// strides beyond the system's layers are fixed at 0 and never read or
// written). A cell with one unknown per layer, the common case, wastes
// nothing.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/solver/SolverInterface.h"
#include "engine_inproc/solver/InProcessSystems.h"

namespace InProcess {

using GridActiveSet = ActiveSetInterface<GridSystem, InProcessConstraintRow>;
using LayeredGridActiveSet = ActiveSetInterface<LayeredGridSystem, InProcessConstraintRow>;
using PieceActiveSet = ActiveSetInterface<PieceGridSystem, InProcessConstraintRow>;
using LayeredPieceActiveSet = ActiveSetInterface<LayeredPieceGridSystem, InProcessConstraintRow>;

// The operations every kind reads its system and rows with alike.
template <class SystemType, class EntryType>
struct KindCommon {
    using System = SystemType;
    using Row = InProcessConstraintRow;
    using Entry = EntryType;
    using Interface = ActiveSetInterface<System, Row>;

    static int32_t Order(const System& s) { return s.Order(); }
    static CellPair Low(const System& s) { return s.LowCorner(); }
    static CellPair High(const System& s) { return s.HighCorner(); }
    static const Row& RowAt(const System& s, int32_t g, int32_t r) { return s.GetConstraintRow(g, r); }
    static ::MatrixEntry CouplingEntry(const System& s, int32_t g, int32_t e)
    {
        ConstraintCoupling c{};
        s.CouplingEntry(c, g, e);
        return ::MatrixEntry{c.a, c.b, c.value};
    }
    static int32_t CouplingEntryCount(const System& s, int32_t g) { return s.CouplingCount(g); }
    static void SetConstraintValue(System& s, int32_t g, int32_t r, double x) { s.SetConstraintRowValue(g, r, x); }
    static bool Touches(const Row& row, CellPair lo, CellPair hi) { return row.TouchesWindow(lo, hi); }
    static void Collect(const Row& row, KVS::DynArray<Entry>& list, CellPair lo, CellPair hi)
    {
        row.CollectEntries(list, lo, hi);
    }
    static CellPair EntryPoint(const Entry& e) noexcept { return CellPair{e.key.i, e.key.j}; }
    static double EntryValue(const Entry& e) noexcept { return e.coefficient; }
};

// Kind 0. Its one unknown per cell is still a sheet, so that the tree checks
// a row entry's cell against the separator it is asked for.
struct GridSystemKind : KindCommon<GridSystem, GridRowEntry> {
    static constexpr bool kSheets = true;

    static GridKey Key(CellPair p) noexcept { return GridKey{p.row, p.col}; }

    static int32_t Sheets(const System&, CellPair) noexcept { return 1; }
    static bool IsFixed(const System& s, CellPair p, int32_t) { return s.IsFixed(Key(p)); }
    static double Rhs(const System& s, CellPair p, int32_t) { return s.Rhs(Key(p)); }
    static double Matrix(const System& s, CellPair p, int32_t, CellPair q, int32_t)
    {
        return s.MatrixEntry(Key(p), Key(q));
    }
    static void SetSolution(System& s, CellPair p, int32_t, double x) { s.SetSolution(Key(p), x); }
    static int32_t EntrySheet(const Entry&) noexcept { return 0; }
};

// Kind 1: sheet l of a cell is its unknown in layer l.
struct LayeredGridSystemKind : KindCommon<LayeredGridSystem, LayeredGridRowEntry> {
    static constexpr bool kSheets = true;

    static LayeredGridKey Key(CellPair p, int32_t layer) noexcept { return LayeredGridKey{p.row, p.col, layer}; }

    // The solver checks the layer count before it builds a tree.
    static int32_t Sheets(const System& s, CellPair) { return s.LayerCount(); }
    static int32_t SheetLayer(const System&, CellPair, int32_t l) noexcept { return l; }
    static bool IsFixed(const System& s, CellPair p, int32_t l) { return s.IsFixed(Key(p, l)); }
    static double Rhs(const System& s, CellPair p, int32_t l) { return s.Rhs(Key(p, l)); }
    static double Matrix(const System& s, CellPair p, int32_t a, CellPair q, int32_t b)
    {
        return s.MatrixEntry(Key(p, a), Key(q, b));
    }
    static void SetSolution(System& s, CellPair p, int32_t l, double x) { s.SetSolution(Key(p, l), x); }
    // A negative layer is refused by the tree's range check.
    static int32_t EntrySheet(const Entry& e) noexcept { return e.key.layer; }
};

struct PieceGridKind : KindCommon<PieceGridSystem, PieceRowEntry> {
    static constexpr bool kSheets = true;

    static PieceKey Key(CellPair p, int32_t c) noexcept { return PieceKey{p.row, p.col, c}; }

    static int32_t Sheets(const System& s, CellPair p) { return s.CellUnknownCount(p); }
    static bool IsFixed(const System& s, CellPair p, int32_t c) { return s.IsFixed(Key(p, c)); }
    static double Rhs(const System& s, CellPair p, int32_t c) { return s.Rhs(Key(p, c)); }
    static double Matrix(const System& s, CellPair p, int32_t a, CellPair q, int32_t b)
    {
        return s.MatrixEntry(Key(p, a), Key(q, b));
    }
    static void SetSolution(System& s, CellPair p, int32_t c, double x) { s.SetSolution(Key(p, c), x); }
    static int32_t EntrySheet(const Entry& e) noexcept { return e.key.c; }
};

struct LayeredPieceGridKind : KindCommon<LayeredPieceGridSystem, LayeredPieceRowEntry> {
    static constexpr bool kSheets = true;
    static constexpr int32_t kLayerStride = 32;

    static LayeredPieceKey Key(CellPair p, int32_t b) noexcept
    {
        return LayeredPieceKey{p.row, p.col, b / kLayerStride, b % kLayerStride};
    }
    static bool Exists(const System& s, int32_t b) { return b % kLayerStride < s.LayerCount(); }

    // The solver checks the layer count before it builds a tree.
    static int32_t Sheets(const System& s, CellPair p)
    {
        const int32_t pieces = s.CellUnknownCount(p);
        return pieces > 0 ? (pieces - 1) * kLayerStride + s.LayerCount() : pieces;
    }
    // Every key stands for itself here (LayerOf its own layer, no
    // reference value): the solver reads a system whose keys share or are
    // shifted through a view that makes them so (SharedLayerView.h).
    static bool IsFixed(const System& s, CellPair p, int32_t b)
    {
        return !Exists(s, b) || s.IsFixed(Key(p, b));
    }
    static double Rhs(const System& s, CellPair p, int32_t b)
    {
        if (!Exists(s, b))
            return 0.0;
        const LayeredPieceKey key = Key(p, b);
        return s.IsFixed(key) ? s.FixedValue(key) : s.Rhs(key);
    }
    static double Matrix(const System& s, CellPair p, int32_t a, CellPair q, int32_t b)
    {
        return Exists(s, a) && Exists(s, b) ? s.MatrixEntry(Key(p, a), Key(q, b)) : 0.0;
    }
    static void SetSolution(System& s, CellPair p, int32_t b, double x)
    {
        if (Exists(s, b))
            s.SetSolution(Key(p, b), x);
    }
    // A layer or piece outside the strides gives -1, which the solver's
    // range check refuses.
    static int32_t EntrySheet(const Entry& e) noexcept
    {
        const LayeredPieceKey& k = e.key;
        if (k.layer < 0 || k.layer >= kLayerStride || k.c < 0 || k.c > (INT32_MAX - k.layer) / kLayerStride)
            return -1;
        return k.c * kLayerStride + k.layer;
    }
};

} // namespace InProcess
