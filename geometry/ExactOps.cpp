/*
 * Supplies the conversions, order tests, canonical points and plane tests that the exact 3D code
 * builds on. Integer points and normals are widened to fine vectors first, so products keep full
 * width and differences are checked. PlaneExcessInt measures a point against a plane, while
 * SamePlane compares stored fields and is what PlaneList::AddUnique uses to find repeats.
 */
#include "geometry/ExactOps.h"

namespace KVG {

IntVec3 IntDiff3(const IntPoint3& b, const IntPoint3& a)
{
    return IntVec3{FineInt<1>::FromInt32(FineDiff32(b.x, a.x)), FineInt<1>::FromInt32(FineDiff32(b.y, a.y)),
                   FineInt<1>::FromInt32(FineDiff32(b.z, a.z))};
}

IntVec3 IntVec(const IntPoint3& p)
{
    return ToFineVec3(p);
}

Int64Vec3 IntCross3(const IntVec3& a, const IntVec3& b)
{
    Int64Vec3 r;
    a.Cross(r, b);
    return r;
}

Int64Vec3 NormalVec(const IntNormal3& n)
{
    return ToFineVec3(n);
}

bool Fine192LessEqual(const Fine192& a, const Fine192& b)
{
    return !FineDifference(a, b).IsPositive();
}

bool Fine192GreaterEqual(const Fine192& a, const Fine192& b)
{
    return !FineDifference(a, b).IsNegative();
}

bool Fine288Equal(const FineInt<9>& a, const FineInt<9>& b)
{
    return FineDifference(a, b).IsZero();
}

bool Fine288LessEqual(const FineInt<9>& a, const FineInt<9>& b)
{
    return !FineDifference(a, b).IsPositive();
}

bool Fine288GreaterEqual(const FineInt<9>& a, const FineInt<9>& b)
{
    return !FineDifference(a, b).IsNegative();
}

ExactPoint3 ExactPoint3Make(const Fine224& X, const Fine224& Y, const Fine224& Z, const Fine192& W)
{
    ExactPoint3 p;
    // W is made positive so that equal points get equal fields and plane tests can read the sign
    // directly: (2, 4, 6) / -2 becomes (-2, -4, -6) / 2, then (-1, -2, -3) / 1. W must not be
    // zero, and this is not checked here.
    if (W.IsNegative()) {
        p.Z = FineNegated(Z);
        p.Y = FineNegated(Y);
        p.X = FineNegated(X);
    } else {
        p.X = X;
        p.Y = Y;
        p.Z = Z;
    }
    p.W = FineMagnitude(W);
    p.Reduce();
    return p;
}

ExactPoint3 ExactPoint3FromInt(const IntPoint3& p)
{
    return ExactPoint3{Fine224::FromInt32(p.x), Fine224::FromInt32(p.y), Fine224::FromInt32(p.z),
                       Fine192::FromInt32(1)};
}

bool SameExactPoint(const ExactPoint3& a, const ExactPoint3& b)
{
    // Canonical points are equal exactly when their stored halves are; the
    // identity never fails where a checked difference of values of opposite
    // signs near the top of the width would.
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z && a.W == b.W;
}

Fine96 PlaneExcessInt(const PiecePlane& plane, const IntPoint3& p)
{
    // A 64-bit normal times a 32-bit point gives 96 bits, the width of the offset. Normal (0, 0,
    // 2) with offset 10 and z = 6 gives 12 - 10 = 2, beyond the plane.
    Fine96 dot;
    NormalVec(plane.normal).Dot(dot, IntVec(p));
    return FineDifference(dot, plane.offset);
}

bool SamePlane(const PiecePlane& a, const PiecePlane& b)
{
    return a.normal.nz == b.normal.nz && a.normal.ny == b.normal.ny && a.normal.nx == b.normal.nx &&
           a.offset == b.offset;
}

int32_t PlaneList::AddUnique(const PiecePlane& plane)
{
    // The scan runs from the newest plane back and costs time in proportion to count for a new
    // plane.
    for (int32_t i = count - 1; i >= 0; --i) {
        if (SamePlane(items[i], plane))
            return i;
    }
    return KVS::Append(static_cast<KVS::DynArray<PiecePlane>&>(*this), plane);
}

} // namespace KVG
