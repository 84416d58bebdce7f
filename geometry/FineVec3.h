// Fixed-width exact 3D vector algebra on fine integers. A product of an N-half
// and an M-half value is kept on N + M halves and can never overflow; a sum or
// difference keeps its operands' width and is checked (KVG::EFineOverflow).
// Callers pick widths so that the checks never fire on coordinates of the fine
// grid: the checks are a safety net, not a control path.
//
// Every operation takes its operands by reference, writes a destination the
// caller provides and returns it; the destination is written only once the
// whole result is known, so it may alias an operand. Nothing allocates.
#pragma once

#include <cstdint>

#include "base/FineInt.h"
#include "base/FineKernels.h"

namespace KVG {

template <uint32_t N>
struct FineVec3 {
    FineInt<N> x;
    FineInt<N> y;
    FineInt<N> z;

    bool operator==(const FineVec3&) const = default;

    static FineVec3 FromInt64(int64_t x, int64_t y, int64_t z)
    {
        return FineVec3{FineInt<N>::FromInt64(x), FineInt<N>::FromInt64(y), FineInt<N>::FromInt64(z)};
    }

    // (s·x, s·y, s·z); the component is the first factor.
    template <uint32_t M>
    FineVec3<N + M>& Scale(FineVec3<N + M>& out, const FineInt<M>& s) const
    {
        FineVec3<N + M> r{FineProduct(x, s), FineProduct(y, s), FineProduct(z, s)};
        out = r;
        return out;
    }

    // The same product with the destination first and the vector second.
    template <uint32_t K, uint32_t M>
        requires(K + M == N)
    static FineVec3& Scale(FineVec3& out, const FineVec3<K>& v, const FineInt<M>& s)
    {
        return v.Scale(out, s);
    }

    // this × b; z is formed first, then y, then x.
    template <uint32_t M>
    FineVec3<N + M>& Cross(FineVec3<N + M>& out, const FineVec3<M>& b) const
    {
        FineVec3<N + M> r;
        r.z = FineDifference(FineProduct(x, b.y), FineProduct(y, b.x));
        r.y = FineDifference(FineProduct(z, b.x), FineProduct(x, b.z));
        r.x = FineDifference(FineProduct(y, b.z), FineProduct(z, b.y));
        out = r;
        return out;
    }

    // (x·b.x + y·b.y) + z·b.z: the first partial sum is checked on its own.
    template <uint32_t M>
    FineInt<N + M>& Dot(FineInt<N + M>& out, const FineVec3<M>& b) const
    {
        const FineInt<N + M> pz = FineProduct(z, b.z);
        const FineInt<N + M> py = FineProduct(y, b.y);
        const FineInt<N + M> px = FineProduct(x, b.x);
        out = FineSum(FineSum(px, py), pz);
        return out;
    }

    // (x² + y²) + z².
    FineInt<2 * N>& LengthSquared(FineInt<2 * N>& out) const { return Dot(out, *this); }

    // Componentwise checked sums and differences, z first, then y, then x.
    FineVec3& Add(FineVec3& out, const FineVec3& b) const
    {
        FineVec3 r;
        r.z = FineSum(z, b.z);
        r.y = FineSum(y, b.y);
        r.x = FineSum(x, b.x);
        out = r;
        return out;
    }
    FineVec3& Sub(FineVec3& out, const FineVec3& b) const
    {
        FineVec3 r;
        r.z = FineDifference(z, b.z);
        r.y = FineDifference(y, b.y);
        r.x = FineDifference(x, b.x);
        out = r;
        return out;
    }

    FineVec3& Add96(FineVec3& out, const FineVec3& b) const
        requires(N == 3)
    {
        return Add(out, b);
    }
    FineVec3& Add128(FineVec3& out, const FineVec3& b) const
        requires(N == 4)
    {
        return Add(out, b);
    }
    FineVec3& Add160(FineVec3& out, const FineVec3& b) const
        requires(N == 5)
    {
        return Add(out, b);
    }
    FineVec3& Add224(FineVec3& out, const FineVec3& b) const
        requires(N == 7)
    {
        return Add(out, b);
    }
    // Sign extension of every component to M halves (z, then y, then x).
    template <uint32_t M>
    FineVec3<M> Widened() const
    {
        FineVec3<M> r;
        r.z = FineWidened<M>(z);
        r.y = FineWidened<M>(y);
        r.x = FineWidened<M>(x);
        return r;
    }
    // The 128-bit to 224-bit widening of the contact points.
    FineVec3<7>& Widen(FineVec3<7>& out) const
        requires(N == 4)
    {
        out = Widened<7>();
        return out;
    }
    FineVec3& Sub128(FineVec3& out, const FineVec3& b) const
        requires(N == 4)
    {
        return Sub(out, b);
    }
    FineVec3& Sub160(FineVec3& out, const FineVec3& b) const
        requires(N == 5)
    {
        return Sub(out, b);
    }
};

using IntVec3 = FineVec3<1>;
using Int64Vec3 = FineVec3<2>;

// An integer point as an int32 vector; an integer normal as an int64 vector.
inline IntVec3 ToFineVec3(const IntPoint3& p)
{
    return IntVec3{FineInt<1>::FromInt32(p.x), FineInt<1>::FromInt32(p.y), FineInt<1>::FromInt32(p.z)};
}
inline Int64Vec3 ToFineVec3(const IntNormal3& n)
{
    return Int64Vec3::FromInt64(n.nx, n.ny, n.nz);
}

// Scalar products at the widths the exact predicates chain through (bits in
// the names, halves in the types). None can fail.
template <uint32_t N, uint32_t M>
FineInt<N + M>& FineMulInto(FineInt<N + M>& out, const FineInt<N>& a, const FineInt<M>& b)
{
    out = FineProduct(a, b);
    return out;
}

inline FineInt<45>& Fine832MulBy608(FineInt<45>& o, const FineInt<26>& a, const FineInt<19>& b) { return FineMulInto(o, a, b); }
inline FineInt<52>& Fine832Mul(FineInt<52>& o, const FineInt<26>& a, const FineInt<26>& b) { return FineMulInto(o, a, b); }
inline FineInt<39>& Fine832MulBy416(FineInt<39>& o, const FineInt<26>& a, const FineInt<13>& b) { return FineMulInto(o, a, b); }
inline FineInt<38>& Fine1024MulBy192(FineInt<38>& o, const FineInt<32>& a, const FineInt<6>& b) { return FineMulInto(o, a, b); }
inline FineInt<58>& Fine1024MulBy832(FineInt<58>& o, const FineInt<32>& a, const FineInt<26>& b) { return FineMulInto(o, a, b); }
inline FineInt<76>& Fine1216Mul(FineInt<76>& o, const FineInt<38>& a, const FineInt<38>& b) { return FineMulInto(o, a, b); }
inline FineInt<65>& Fine1248MulBy832(FineInt<65>& o, const FineInt<39>& a, const FineInt<26>& b) { return FineMulInto(o, a, b); }
inline FineInt<58>& Fine1664MulBy192(FineInt<58>& o, const FineInt<52>& a, const FineInt<6>& b) { return FineMulInto(o, a, b); }
inline FineInt<64>& Fine1856MulBy192(FineInt<64>& o, const FineInt<58>& a, const FineInt<6>& b) { return FineMulInto(o, a, b); }
inline FineInt<77>& Fine2080MulBy384(FineInt<77>& o, const FineInt<65>& a, const FineInt<12>& b) { return FineMulInto(o, a, b); }
inline FineInt<83>& Fine2464MulBy192(FineInt<83>& o, const FineInt<77>& a, const FineInt<6>& b) { return FineMulInto(o, a, b); }
inline FineInt<153>& Fine2464MulBy2432(FineInt<153>& o, const FineInt<77>& a, const FineInt<76>& b) { return FineMulInto(o, a, b); }
inline FineInt<89>& Fine2656MulBy192(FineInt<89>& o, const FineInt<83>& a, const FineInt<6>& b) { return FineMulInto(o, a, b); }
inline FineInt<39>& Fine416MulBy832(FineInt<39>& o, const FineInt<13>& a, const FineInt<26>& b) { return FineMulInto(o, a, b); }
inline FineInt<89>& Fine416MulBy2432(FineInt<89>& o, const FineInt<13>& a, const FineInt<76>& b) { return FineMulInto(o, a, b); }
inline FineInt<102>& Fine416MulBy2848(FineInt<102>& o, const FineInt<13>& a, const FineInt<89>& b) { return FineMulInto(o, a, b); }

// Checked sums and differences at one width; KVG::EFineOverflow on signed
// overflow, the destination then untouched.
template <uint32_t N>
FineInt<N>& FineAddInto(FineInt<N>& out, const FineInt<N>& a, const FineInt<N>& b)
{
    out = FineSum(a, b);
    return out;
}
template <uint32_t N>
FineInt<N>& FineSubInto(FineInt<N>& out, const FineInt<N>& a, const FineInt<N>& b)
{
    out = FineDifference(a, b);
    return out;
}

inline Fine64& Fine64Add(Fine64& o, const Fine64& a, const Fine64& b) { return FineAddInto(o, a, b); }
inline Fine128& Fine128Add(Fine128& o, const Fine128& a, const Fine128& b) { return FineAddInto(o, a, b); }
inline FineInt<9>& Fine288Add(FineInt<9>& o, const FineInt<9>& a, const FineInt<9>& b) { return FineAddInto(o, a, b); }
inline FineInt<12>& Fine384Add(FineInt<12>& o, const FineInt<12>& a, const FineInt<12>& b) { return FineAddInto(o, a, b); }
inline FineInt<26>& Fine832Add(FineInt<26>& o, const FineInt<26>& a, const FineInt<26>& b) { return FineAddInto(o, a, b); }
inline FineInt<28>& Fine896Add(FineInt<28>& o, const FineInt<28>& a, const FineInt<28>& b) { return FineAddInto(o, a, b); }
inline FineInt<39>& Fine1248Add(FineInt<39>& o, const FineInt<39>& a, const FineInt<39>& b) { return FineAddInto(o, a, b); }
inline FineInt<45>& Fine1440Add(FineInt<45>& o, const FineInt<45>& a, const FineInt<45>& b) { return FineAddInto(o, a, b); }
inline FineInt<52>& Fine1664Add(FineInt<52>& o, const FineInt<52>& a, const FineInt<52>& b) { return FineAddInto(o, a, b); }
inline FineInt<58>& Fine1856Add(FineInt<58>& o, const FineInt<58>& a, const FineInt<58>& b) { return FineAddInto(o, a, b); }
inline FineInt<76>& Fine2432Add(FineInt<76>& o, const FineInt<76>& a, const FineInt<76>& b) { return FineAddInto(o, a, b); }
inline FineInt<77>& Fine2464Add(FineInt<77>& o, const FineInt<77>& a, const FineInt<77>& b) { return FineAddInto(o, a, b); }
inline FineInt<102>& Fine3264Add(FineInt<102>& o, const FineInt<102>& a, const FineInt<102>& b) { return FineAddInto(o, a, b); }
inline FineInt<13>& Fine416Sub(FineInt<13>& o, const FineInt<13>& a, const FineInt<13>& b) { return FineSubInto(o, a, b); }
inline FineInt<19>& Fine608Sub(FineInt<19>& o, const FineInt<19>& a, const FineInt<19>& b) { return FineSubInto(o, a, b); }
inline FineInt<26>& Fine832Sub(FineInt<26>& o, const FineInt<26>& a, const FineInt<26>& b) { return FineSubInto(o, a, b); }
inline FineInt<32>& Fine1024Sub(FineInt<32>& o, const FineInt<32>& a, const FineInt<32>& b) { return FineSubInto(o, a, b); }
inline FineInt<89>& Fine2848Sub(FineInt<89>& o, const FineInt<89>& a, const FineInt<89>& b) { return FineSubInto(o, a, b); }

// Equality by a checked difference: a difference that leaves the width
// throws even though the values then differ. Callers compare only values of
// one construction, where that cannot happen.
bool Fine128Equal(const Fine128& a, const Fine128& b);
bool Fine4896Equal(const FineInt<153>& a, const FineInt<153>& b);
// a > b by the sign of the checked difference.
bool Fine128Greater(const Fine128& a, const Fine128& b);
// |a|; KVG::EFineOverflow for the most negative value.
Fine128& Fine128Abs(Fine128& out, const Fine128& a);
Fine192& Fine192Abs(Fine192& out, const Fine192& a);

} // namespace KVG
