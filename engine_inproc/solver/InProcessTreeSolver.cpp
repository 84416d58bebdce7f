/*
 * Solves the in-process systems of kinds 0 to 3 with the tree solver, in an SSE2 and an AVX build.
 * Solve checks the system's shape and passes the system to Base; for kind 3 it first decides
 * whether the tree can read the system directly or has to go through a SharedLayerView. That
 * choice stays in shared_ and steers AddConstraintRow, Resolve and FindMissedRow until the next
 * Solve, so Solve has to come before them. SolveUnconstrained runs the same Solve over a view that
 * hides the constraint groups and the fixed unknowns.
 */
#include "engine_inproc/solver/InProcessTreeSolver.h"

#include <new>
#include <type_traits>

#include "base/Exceptions.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/solver/TreeSolverOf.h"
#include "engine/spline/EngineExceptions.h"

TESSARO_TREE_SOLVER_OF_KIND(InProcess::GridSystemKind)
TESSARO_TREE_SOLVER_OF_KIND(InProcess::LayeredGridSystemKind)
TESSARO_TREE_SOLVER_OF_KIND(InProcess::PieceGridKind)
TESSARO_TREE_SOLVER_OF_KIND(InProcess::LayeredPieceGridKind)

namespace InProcess {

// The four defaults have bodies instead of being pure, so that a row class can be concrete with
// the one overload of its kind; a solver of another kind that asks the row for entries ends here.
void InProcessConstraintRow::CollectEntries(KVS::DynArray<GridRowEntry>&, CellPair, CellPair) const
{
    throw KVS::EInternal();
}

void InProcessConstraintRow::CollectEntries(KVS::DynArray<LayeredGridRowEntry>&, CellPair, CellPair) const
{
    throw KVS::EInternal();
}

void InProcessConstraintRow::CollectEntries(KVS::DynArray<PieceRowEntry>&, CellPair, CellPair) const
{
    throw KVS::EInternal();
}

void InProcessConstraintRow::CollectEntries(KVS::DynArray<LayeredPieceRowEntry>&, CellPair, CellPair) const
{
    throw KVS::EInternal();
}

namespace {

// The system as the unconstrained solve sees it: no constraint groups and
// every unknown free; the rest is the system's.
template <class System, class Key>
class UnconstrainedViewOf : public System {
public:
    explicit UnconstrainedViewOf(System& s) noexcept : s_(s) {}

    int32_t Order() const override { return s_.Order(); }
    CellPair LowCorner() const override { return s_.LowCorner(); }
    CellPair HighCorner() const override { return s_.HighCorner(); }
    double MatrixEntry(const Key& a, const Key& b) const override { return s_.MatrixEntry(a, b); }
    double Rhs(const Key& a) const override { return s_.Rhs(a); }
    void SetSolution(const Key& a, double x) override { s_.SetSolution(a, x); }
    int32_t ConstraintGroupCount() const override { return 0; }
    // With a group count of 0 no group index is valid, so a call to any of the row and coupling
    // accessors is a logic error and throws.
    int32_t ConstraintRowCount(int32_t) const override { throw KVS::EInternal(); }
    int32_t CouplingCount(int32_t) const override { throw KVS::EInternal(); }
    InProcessConstraintRow& GetConstraintRow(int32_t, int32_t) const override { throw KVS::EInternal(); }
    void CouplingEntry(ConstraintCoupling&, int32_t, int32_t) const override { throw KVS::EInternal(); }
    double ConstraintRowValue(int32_t, int32_t) const override { throw KVS::EInternal(); }
    void SetConstraintRowValue(int32_t, int32_t, double) override { throw KVS::EInternal(); }
    bool IsFixed(const Key&) const override { return false; }

protected:
    System& s_;
};

class UnconstrainedLayeredGridView final : public UnconstrainedViewOf<LayeredGridSystem, LayeredGridKey> {
public:
    using UnconstrainedViewOf::UnconstrainedViewOf;

    int32_t LayerCount() const override { return s_.LayerCount(); }
};

class UnconstrainedPieceView final : public UnconstrainedViewOf<PieceGridSystem, PieceKey> {
public:
    using UnconstrainedViewOf::UnconstrainedViewOf;

    int32_t CellUnknownCount(CellPair cell) const override { return s_.CellUnknownCount(cell); }
};

class UnconstrainedLayeredPieceView final : public UnconstrainedViewOf<LayeredPieceGridSystem, LayeredPieceKey> {
public:
    using UnconstrainedViewOf::UnconstrainedViewOf;

    int32_t LayerCount() const override { return s_.LayerCount(); }
    int32_t CellUnknownCount(CellPair cell) const override { return s_.CellUnknownCount(cell); }
    // Every key is its own unknown, unshifted.
    int32_t LayerOf(const LayeredPieceKey& a) const override { return a.layer; }
    double ReferenceValue(const LayeredPieceKey&) const override { return 0.0; }
    // Unreachable as long as IsFixed answers false: WriteFixedValues and LayeredPieceGridKind::Rhs
    // both ask IsFixed before they read a fixed value.
    double FixedValue(const LayeredPieceKey&) const override { throw KVS::EInternal(); }
};

// Declared without a body, so a kind that has no specialization fails to compile where its Type is
// named.
template <class Kind>
struct UnconstrainedView;
template <>
struct UnconstrainedView<LayeredGridSystemKind> {
    using Type = UnconstrainedLayeredGridView;
};
template <>
struct UnconstrainedView<PieceGridKind> {
    using Type = UnconstrainedPieceView;
};
template <>
struct UnconstrainedView<LayeredPieceGridKind> {
    using Type = UnconstrainedLayeredPieceView;
};

template <class System>
void CheckShape(const System& system)
{
    // Cells k or more apart do not couple, so order 1 would leave no coupling between cells at
    // all; 2 is the smallest order accepted.
    if (system.Order() < 2)
        throw GTSR::Exeptions::EInvalidParam();
    if constexpr (std::is_same_v<System, LayeredGridSystem>) {
        if (system.LayerCount() < 1)
            throw GTSR::Exeptions::EInvalidParam();
    }
    if constexpr (std::is_same_v<System, LayeredPieceGridSystem>) {
        const int32_t layers = system.LayerCount();
        // Above the stride the numbering is no longer unique: layer 32 of piece 0 would get number
        // 0 * 32 + 32 = 32, which Key reads back as piece 1, layer 0.
        if (layers < 1 || layers > LayeredPieceGridKind::kLayerStride)
            throw GTSR::Exeptions::EInvalidParam();
    }
}

// Kind 3 hands the fixed keys their values too; kinds 0 to 2 keep them as
// the system has them.
template <class System>
void WriteFixedValues(System&)
{
}

// Overload resolution prefers this non-template only when the argument's static type is
// LayeredPieceGridSystem itself. A derived static type would pick the empty template above, so
// callers pass the interface reference.
void WriteFixedValues(LayeredPieceGridSystem& system)
{
    const CellPair lo = system.LowCorner(), hi = system.HighCorner();
    // The window is half-open, and an empty window or a cell without unknowns writes nothing.
    for (int32_t layer = 0; layer < system.LayerCount(); ++layer)
        for (int32_t i = lo.row; i < hi.row; ++i)
            for (int32_t j = lo.col; j < hi.col; ++j)
                for (int32_t c = 0, n = system.CellUnknownCount(CellPair{i, j}); c < n; ++c) {
                    const LayeredPieceKey key{i, j, c, layer};
                    if (system.IsFixed(key))
                        system.SetSolution(key, system.FixedValue(key));
                }
}

// Kind 3 read directly: the tree numbers a cell's unknowns with a fixed
// stride of layers, so an entry on a layer the system lacks but below the
// stride would land on a slot held fixed at 0 and vanish from its row. It is
// refused as the tree refuses any other entry it has no unknown for.
void RefuseMissingLayers(const InProcessConstraintRow& row, const LayeredPieceGridSystem& system)
{
    KVS::OwnedArray<LayeredPieceRowEntry> entries;
    row.CollectEntries(entries, system.LowCorner(), system.HighCorner());
    const int32_t layers = system.LayerCount();
    for (int32_t n = 0; n < entries.count; ++n) {
        const int32_t layer = entries.items[n].key.layer;
        // Example with 3 layers and a cell of two pieces: Sheets gives 1 * 32 + 3 = 35, and an
        // entry on piece 0, layer 5 gets number 5. That is within 35, so a range check on the
        // number lets it pass, yet 5 % 32 is not below 3 and Exists denies it. Only the layer
        // itself shows the error.
        if (layer < 0 || layer >= layers)
            throw KVS::ERange();
    }
}

void RefuseMissingLayers(const LayeredPieceGridSystem& system)
{
    for (int32_t g = 0, groups = system.ConstraintGroupCount(); g < groups; ++g)
        for (int32_t r = 0, rows = system.ConstraintRowCount(g); r < rows; ++r)
            RefuseMissingLayers(system.GetConstraintRow(g, r), system);
}

} // namespace

template <class B, class Kind>
InProcessKindSolver<B, Kind>::InProcessKindSolver() : Base(kSolverFrontChunk)
{
}

template <class B, class Kind>
void InProcessKindSolver<B, Kind>::Solve(System& system, StageProgress& progress, double lo, double hi)
{
    CheckShape(system);
    if constexpr (kLayerTable) {
        // A solver can be used for several solves. A view left from an earlier system would
        // otherwise still catch the later calls, even when this system is read directly.
        shared_.reset();
        if (!SharedLayerView::KeysStandForThemselves(system)) {
            shared_.reset(new (std::nothrow) SharedLayerView);
            if (!shared_)
                throw KVS::EOutOfMemory();
            shared_->Build(system);
            // Base gets the view in place of the system, and this path ends with WriteAll; neither
            // RefuseMissingLayers nor WriteFixedValues runs on it.
            Base::Solve(*shared_, progress, lo, hi);
            shared_->WriteAll();
            return;
        }
        RefuseMissingLayers(system);
    }
    Base::Solve(system, progress, lo, hi);
    // Runs after the tree's solve, so that for kind 3 the fixed values are the last ones written
    // to their keys.
    WriteFixedValues(system);
}

template <class B, class Kind>
bool InProcessKindSolver<B, Kind>::AddConstraintRow(System& system, const InProcessConstraintRow& row)
{
    if constexpr (kLayerTable) {
        if (shared_) {
            // The caller passes the system anew with each call, so the kept view is bound to it
            // before anything is read through it.
            shared_->Rebind(system);
            // The value is converted along with the entries because a key may differ from its
            // unknown by a constant: if a key is its unknown plus 3 and has coefficient 2, a row
            // value of 10 leaves 4 for the unknown's term.
            const SharedLayerRow through(row, *shared_, shared_->RowValue(row, row.Value()));
            return Base::AddConstraintRow(*shared_, through);
        }
        RefuseMissingLayers(row, system);
    }
    return Base::AddConstraintRow(system, row);
}

template <class B, class Kind>
void InProcessKindSolver<B, Kind>::Resolve(System& system, StageProgress& progress, double lo, double hi)
{
    // Neither the shape nor the choice of path is examined again; both stand from the last Solve.
    if constexpr (kLayerTable) {
        if (shared_) {
            shared_->Rebind(system);
            Base::Resolve(*shared_, progress, lo, hi);
            shared_->WriteAll();
            return;
        }
    }
    Base::Resolve(system, progress, lo, hi);
    WriteFixedValues(system);
}

template <class B, class Kind>
double InProcessKindSolver<B, Kind>::ConstraintValue(int32_t index) const
{
    // Valid indices run from 0 to AddedRowCount() - 1; with no row added every index throws.
    if (index < 0 || index >= this->AddedRowCount())
        throw KVS::ERange();
    return Base::ConstraintValue(index);
}

template <class B, class Kind>
RowMiss InProcessKindSolver<B, Kind>::FindMissedRow(const System& system, double precision) const
{
    // With a shared view the system argument is not used: the rows are checked through the view as
    // the last Solve, AddConstraintRow or Resolve bound it.
    if constexpr (kLayerTable)
        if (shared_)
            return Base::FindMissedRow(*shared_, precision);
    return Base::FindMissedRow(system, precision);
}

template <class B, class Kind>
void InProcessKindSolver<B, Kind>::SolveUnconstrained(System& system)
{
    // Kind 0 has no UnconstrainedView, so the branch must be discarded at compile time; for that
    // kind the call does nothing.
    if constexpr (!std::is_same_v<Kind, GridSystemKind>) {
        typename UnconstrainedView<Kind>::Type view(system);
        SilentStageProgress silent;
        // The view only has to live through this call, and the solutions reach the system through
        // its SetSolution. Like any Solve, this one replaces the state of an earlier solve,
        // shared_ included.
        Solve(view, silent, 0.0, 1.0);
    }
}

// The member bodies are in a source file, so each pair of build and kind used elsewhere has to be
// instantiated here. A new kind needs both builds in this list, its macro line above and, unless
// excluded in SolveUnconstrained, an UnconstrainedView.
template class InProcessKindSolver<Sse2Build, GridSystemKind>;
template class InProcessKindSolver<Sse2Build, LayeredGridSystemKind>;
template class InProcessKindSolver<AvxBuild, GridSystemKind>;
template class InProcessKindSolver<AvxBuild, LayeredGridSystemKind>;
template class InProcessKindSolver<Sse2Build, PieceGridKind>;
template class InProcessKindSolver<Sse2Build, LayeredPieceGridKind>;
template class InProcessKindSolver<AvxBuild, PieceGridKind>;
template class InProcessKindSolver<AvxBuild, LayeredPieceGridKind>;

// Asking for AVX is only a wish: avx_ becomes true when the machine can use it as well, and the
// check is skipped when AVX is not asked for.
InProcessTreeSolver::InProcessTreeSolver(bool avx) : avx_(avx && IsAvxUsable()) {}

} // namespace InProcess
