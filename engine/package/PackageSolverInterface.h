// What the package engine asks of the direct sparse solver: the normal
// equations of one package level, whose unknowns are the coefficient blocks
// of every surface of the level, read through PackageSolveSystem, and the
// rows the limit passes add and remove. The solver reads the system and
// writes the solution back on the thread that called it.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine/solver/BandMatrix2D.h"
#include "engine/spline/GridMetric2D.h"
#include "engine/solver/SolverInterface.h"
#include "engine/progress/StageProgress.h"

class ThreadPool;

// One unknown of a level: block `sheet` of coefficient site (i, j) of level
// surface `layer`.
struct PackageUnknown {
    int32_t i;
    int32_t j;
    int32_t sheet;
    int32_t layer;
};

inline bool operator==(const PackageUnknown& a, const PackageUnknown& b) noexcept
{
    return a.i == b.i && a.j == b.j && a.sheet == b.sheet && a.layer == b.layer;
}

// One term of a row as the solver collects it.
struct PackageRowEntry {
    PackageUnknown unknown;
    double coefficient;
};

// A linear row over the unknowns of a level: sum of coefficient x unknown
// equals (exact rows) or is at least (limit rows) the value. Terms outside
// the unknown window are folded into the value when a row is made.
class PackageEquation {
public:
    virtual ~PackageEquation() = default;

    // Some term has its site in [lo, hi) and a coefficient neither 0 nor NaN.
    virtual bool TouchesWindow(CellPair lo, CellPair hi) const = 0;
    // Appends those terms in term order.
    virtual void CollectEntries(KVS::DynArray<PackageRowEntry>& sink, CellPair lo, CellPair hi) const = 0;
    virtual double Value() const = 0;
    virtual void SetValue(double x) = 0;

    static bool IsNonZero(double c) noexcept { return c < 0.0 || c > 0.0; }
};

// What the solver reads of a package level. Unknowns passed in lie in the
// window and name existing blocks and layers, as the solver guarantees.
class PackageSolveSystem {
public:
    virtual int32_t Order() const = 0;
    // The surfaces of the level: unknowns per block of a site.
    virtual int32_t UnknownsPerPoint() const = 0;
    // The blocks of a window site.
    virtual int32_t PointUnknownCount(CellPair site) const = 0;
    virtual CellPair LowCorner() const = 0;
    virtual CellPair HighCorner() const = 0; // exclusive
    // Symmetric: (a, b) and (b, a) read one stored value.
    virtual double MatrixEntry(const PackageUnknown& a, const PackageUnknown& b) const = 0;
    virtual double Rhs(const PackageUnknown& a) const = 0;
    virtual void SetSolution(const PackageUnknown& a, double x) = 0;
    virtual int32_t ConstraintGroupCount() const = 0;
    virtual int32_t ConstraintRowCount(int32_t g) const = 0;
    virtual int32_t CouplingEntryCount(int32_t g) const = 0;
    virtual PackageEquation& ConstraintRowAt(int32_t g, int32_t r) const = 0;
    virtual ::MatrixEntry CouplingEntry(int32_t g, int32_t e) const = 0;
    virtual double ConstraintRowValue(int32_t g, int32_t r) const = 0;
    virtual void SetConstraintValue(int32_t g, int32_t r, double x) = 0;

    // The unknown map of the front assembly: the layer under which an
    // unknown's couplings are booked, the constant by which its value differs
    // from the one solved for, and whether it is fixed (its value then being
    // its Rhs).
    virtual int32_t RepresentativeLayer(const PackageUnknown& a) const = 0;
    virtual double LayerShift(const PackageUnknown& a) const = 0;
    virtual bool IsFixed(const PackageUnknown& a) const = 0;

protected:
    ~PackageSolveSystem() = default;
};

// The sparse solver of a package level (engine/package/PackageTreeSolver.h):
// the operations and contracts of every kind's solver (ActiveSetInterface,
// engine/SolverInterface.h); AddConstraintRow is false (nothing kept) for a
// row with no free unknown inside the window.
class PackageTreeSolver : public ActiveSetInterface<PackageSolveSystem, PackageEquation> {};

using PackageTreeSolverFactory = SolverFactories<PackageTreeSolver>::Factory;
using PackageTreeSolverFactories = SolverFactories<PackageTreeSolver>;
