// The small exact operations the 3D kernels share: integer edge vectors and
// their cross products, order tests of 192- and 288-bit values, canonical
// exact points, the side of a plane for a homogeneous point, and the plane
// list that keeps distinct plane records. Products are formed at the full
// width of their operands; every sum and difference is checked and throws
// KVG::EFineOverflow when it leaves its width.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/FineKernels.h"
#include "geometry/FineVec3.h"

namespace KVG {

using Fine160 = FineInt<5>;

// b - a as an int32 vector; a coordinate difference that does not fit 32 bits
// throws KVG::EFineOverflow instead of wrapping.
IntVec3 IntDiff3(const IntPoint3& b, const IntPoint3& a);
IntVec3 IntVec(const IntPoint3& p);
// a × b of int32 vectors with int64 components (z, then y, then x).
Int64Vec3 IntCross3(const IntVec3& a, const IntVec3& b);
Int64Vec3 NormalVec(const IntNormal3& n);

// Order tests by the sign of the checked difference a - b.
bool Fine192LessEqual(const Fine192& a, const Fine192& b);
bool Fine192GreaterEqual(const Fine192& a, const Fine192& b);
bool Fine288Equal(const FineInt<9>& a, const FineInt<9>& b);
bool Fine288LessEqual(const FineInt<9>& a, const FineInt<9>& b);
bool Fine288GreaterEqual(const FineInt<9>& a, const FineInt<9>& b);

// The canonical point of (X, Y, Z) / W for a non-zero W: the numerators
// negated (Z, then Y, then X) when W < 0, W made |W|, then lowest terms.
// The member the kernels name ExactPoint3::Make; ExactPoint3 itself belongs
// to the base library.
ExactPoint3 ExactPoint3Make(const Fine224& X, const Fine224& Y, const Fine224& Z, const Fine192& W);
// (x, y, z, 1).
ExactPoint3 ExactPoint3FromInt(const IntPoint3& p);
inline FineVec3<7> Numerators(const ExactPoint3& p) { return FineVec3<7>{p.X, p.Y, p.Z}; }
// Componentwise identity as stored (X, Y, Z, then W); never fails.
bool SameExactPoint(const ExactPoint3& a, const ExactPoint3& b);

// A closed half-space n·p <= offset with an outward normal n.
struct PiecePlane {
    Fine96 offset;
    IntNormal3 normal;
};

// n·X - d·W for a homogeneous point (X / W) with N-half numerators: the
// sign of its distance beyond the plane, times the sign of W. The dot product
// is (x + y) + z, then the difference, all checked at 2 + N halves.
template <uint32_t N, uint32_t WN>
    requires(3 + WN == 2 + N)
FineInt<2 + N> PlaneExcess(const PiecePlane& plane, const FineVec3<N>& X, const FineInt<WN>& W)
{
    const Int64Vec3 n = NormalVec(plane.normal);
    FineInt<2 + N> dot;
    n.Dot(dot, X);
    return FineDifference(dot, FineProduct(plane.offset, W));
}

// The point X / W is inside the closed half-space: n·X <= d·W for W > 0,
// n·X >= d·W for W < 0 (W = 0 is never asked).
template <uint32_t N, uint32_t WN>
bool PlaneHolds(const PiecePlane& plane, const FineVec3<N>& X, const FineInt<WN>& W, bool wNegative)
{
    const auto v = PlaneExcess(plane, X, W);
    return wNegative ? !v.IsNegative() : !v.IsPositive();
}

// n·p - d for an integer point, at 96 bits.
Fine96 PlaneExcessInt(const PiecePlane& plane, const IntPoint3& p);

// The same plane: equal normal and offset, field by field (a multiple of a
// plane is another plane).
bool SamePlane(const PiecePlane& a, const PiecePlane& b);

// A growable list of pairwise different plane records.
struct PlaneList : KVS::DynArray<PiecePlane> {
    // The index of the last equal record, or of the appended plane.
    int32_t AddUnique(const PiecePlane& plane);
};

// Owns a DynArray for the length of one routine and frees it on every path.
template <class A>
struct ScopedArray {
    A a{};
    ScopedArray() = default;
    ScopedArray(const ScopedArray&) = delete;
    ScopedArray& operator=(const ScopedArray&) = delete;
    ~ScopedArray() { KVS::MemFree(a.items); }
};

} // namespace KVG
