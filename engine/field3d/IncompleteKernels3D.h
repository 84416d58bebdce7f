// The arithmetic of the 3D block incomplete Cholesky factorisation: four
// dense block kernels (factorise a pivot block, solve an off-diagonal block,
// update a diagonal block, update an off-diagonal block) and the three face
// steps that apply them to a node's face blocks and its neighbours' blocks.
//
// The drop rule makes the factorisation incomplete: an update whose bound
// (the product of the largest row norms of its two factor blocks) is at most
// the drop tolerance is not formed; the bound goes to the diagonal shift of
// both tiles that it would have coupled, and every pivot of a tile's
// diagonal block is raised by that shift. A tolerance of 0 drops only exact
// zeros and gives the complete block factor.
//
// B is the build (Sse2Build or AvxBuild): rows are padded to B::kPad doubles
// and fill-in blocks aligned to B::kAlign bytes. Packed diagonal blocks keep
// row i at PackedRowStart(B::kPad, i).
#pragma once

#include <cstdint>

#include "engine/solver/PackedFront.h"
#include "engine/field3d/EliminationTree3D.h"

// The drop tolerance and the fixed-point scale the dropped bounds are summed
// in. Every dropped bound is at most the tolerance, so a scale of 2^64 per
// tolerance keeps each one exact to 64 bits and lets 2^64 of them be summed.
struct DropRule3D {
    double tolerance = 0.0;
    double quantaPerUnit = 1.0;

    explicit DropRule3D(double dropTolerance) noexcept;
    // The exact sum held by a tile, as a double.
    double Shift(const SeparatorTile& tile) const noexcept;
    // Adds a dropped bound to the tile's sum under the tile's lock.
    void AddToShift(SeparatorTile& tile, double bound) const noexcept;
};

// Cholesky factorisation of a packed block of order n in place, every pivot
// raised by shift. GTSR::Exeptions::ECalcImpossible for a pivot that is not
// positive (NaN included).
template <class B>
void FactorDiagonalBlock(double* block, double shift, int32_t n);

// L(r, c) = A(r, c) L(c, c)^-T for a block of n rows over a pivot block of
// order count, in place. Returns the largest row norm; 0 for an absent
// (null) block, which stays absent.
template <class B>
double SolveOffDiagonalBlock(double* block, const double* pivot, int32_t count, int32_t n) noexcept;

// target (packed, order n) -= L L^T, L of n rows of a columns with largest
// row norm x; dropped onto the tile's shift when x^2 is at most the
// tolerance.
template <class B>
void UpdateDiagonalBlock(double* target, SeparatorTile& tile, const double* l, double x, int32_t a, int32_t n,
                         const DropRule3D& rule) noexcept;

// One factor block of an update: rows of a columns, its largest row norm
// and the tile its rows belong to.
struct UpdateFactor3D {
    const double* rows;
    double norm;
    SeparatorTile* tile;
    int32_t rowCount;
};

// target -= L2 L1^T over a columns: target rows are L2's tile, its columns
// L1's. A dropped update goes to both tiles' shifts; a kept one allocates an
// absent target (fill-in, rows2 rows of Pad(rows1) doubles).
// KVS::EOutOfMemory, KVS::EOverflow.
template <class B>
void UpdateBlock(AlignedRow& target, int32_t a, const UpdateFactor3D& l1, const UpdateFactor3D& l2,
                 const DropRule3D& rule);

// The face steps of row r >= T (covered tile r - T of face f) of column c.
// The diagonal item's step: solve the face block (r, c) and update (r, c + 1).
template <class B>
void SolveFaceRow(TreeNode3D& node, int32_t c, int32_t r, TileFaceCoupling& f, const DropRule3D& rule);
// The update item's step: the face blocks (r, c + 2 ..), the neighbour's
// blocks between this covered tile and the earlier ones, and its diagonal.
template <class B>
void UpdateFaceRow(TreeNode3D& node, int32_t c, int32_t r, TileFaceCoupling& f, const DropRule3D& rule);
// The couplings between the covered tiles of faces first and second, into
// target, the face of first's (deeper) neighbour toward second's.
template <class B>
void UpdateFacePair(TreeNode3D& node, int32_t c, int32_t r, TileFaceCoupling& first, TileFaceCoupling& target,
                    TileFaceCoupling& second, const DropRule3D& rule);

// The vector kernels that the builds of the 2D solvers do not wrap.
template <class B>
struct ShiftedKernels;
template <>
struct ShiftedKernels<Sse2Build> {
    static bool PivotShifted(double* a, double x, int32_t n) noexcept { return CholeskyPivotShiftedSse2(a, x, n); }
    static void MaxNorm(double* p, const double* a, int32_t n) noexcept { MaxRowNormSse2(p, a, n); }
};
template <>
struct ShiftedKernels<AvxBuild> {
    static bool PivotShifted(double* a, double x, int32_t n) noexcept { return CholeskyPivotShiftedAvx(a, x, n); }
    static void MaxNorm(double* p, const double* a, int32_t n) noexcept { MaxRowNormAvx(p, a, n); }
};
