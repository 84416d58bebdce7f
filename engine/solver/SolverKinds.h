// The kinds of system the sparse tree solver reads, each as one set of
// static operations over the system, its constraint rows and their entries.
// The tree, its factorisation and the active set are the same for every
// kind; only the count of unknowns per point (its sheets), the calls that
// read and write the system and the interface the solver answers through
// differ. An unknown is named by its point and its sheet (always 0 in the
// grid kind).
#pragma once

#include <cstdint>
#include <typeinfo>

#include "base/Array.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/solver/ConstraintRow.h"
#include "engine/field2d/FieldSystem2D.h"
#include "engine/solver/SolverInterface.h"

// The flat 2D system: one unknown per coefficient, fixed when masked.
struct GridKind {
    using System = FieldSystem2D;
    using Row = FieldConstraintRow;
    using Entry = KeyValue;
    using Interface = TreeSolver;
    // Points carry one unknown each; no index lists are kept.
    static constexpr bool kSheets = false;

    static int32_t Order(const System& s) { return s.Order(); }
    static CellPair Low(const System& s)
    {
        CellPair c;
        s.LowCorner(&c);
        return c;
    }
    static CellPair High(const System& s)
    {
        CellPair c;
        s.HighCorner(&c);
        return c;
    }
    static int32_t Sheets(const System&, CellPair) noexcept { return 1; }
    static bool IsFixed(const System& s, CellPair p, int32_t) { return s.IsMaskedCell(p); }
    static double Rhs(const System& s, CellPair p, int32_t) { return s.Rhs(p); }
    static double Matrix(const System& s, CellPair p, int32_t, CellPair q, int32_t) { return s.MatrixEntry(p, q); }
    // The band whose Entry gives what Matrix gives, read in place by the
    // assembly with no call per term: when the system's MatrixEntry is the
    // band's own (no derived system reads its terms otherwise) and the band
    // holds every term; null otherwise.
    static const BandMatrix2D* TermsInPlace(const System& s)
    {
        return typeid(s) == typeid(FieldSystem2D) && s.band.TermsHeld() ? &s.band : nullptr;
    }
    static void SetSolution(System& s, CellPair p, int32_t, double x) { s.SetSolution(p, x); }
    // What the nodes still to be assembled read is stored at these points.
    static void KeepTermsOnlyAt(System& s, const CellPair* points, int32_t count)
    {
        if (s.termsReadOnce)
            s.band.KeepTermsOnlyAt(points, count);
    }
    static const Row& RowAt(const System& s, int32_t g, int32_t k) { return s.ConstraintRowAt(g, k); }
    static MatrixEntry CouplingEntry(const System& s, int32_t g, int32_t k)
    {
        MatrixEntry e;
        s.ConstraintEntry(&e, g, k);
        return e;
    }
    static int32_t CouplingEntryCount(const System& s, int32_t g) { return s.ConstraintEntryCount(g); }
    static void SetConstraintValue(System& s, int32_t g, int32_t k, double x) { s.SetConstraintRowValue(g, k, x); }
    static bool Touches(const Row& row, CellPair lo, CellPair hi) { return row.HasCoefficientIn(lo, hi); }
    static void Collect(const Row& row, KVS::DynArray<Entry>& list, CellPair lo, CellPair hi)
    {
        row.CollectCoefficients(list, lo, hi);
    }
    static CellPair EntryPoint(const Entry& e) noexcept { return e.index; }
    static int32_t EntrySheet(const Entry&) noexcept { return 0; }
    static double EntryValue(const Entry& e) noexcept { return e.value; }
};
