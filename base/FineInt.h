// Fine integers: signed two's-complement integers of N 32-bit halves, stored
// little-endian (as N/2 64-bit words followed, for odd N, by one 32-bit word;
// on this platform that is the same memory as N little-endian halves). Exact
// geometry chooses widths so that products never overflow, and checks every
// sum and difference.
//
// The raw routines work on halves through plain pointers, return a flag
// instead of throwing, and never touch the heap: their temporaries live on
// the caller's stack. Routines that need temporaries accept widths up to
// kFineMaxHalves (a product's N + M included); a width of zero or beyond that
// bound is a programming error and throws KVS::ERange before anything is
// written, since a flag would be mistaken for an arithmetic overflow.
// The output may be the same buffer as an operand.
//
// Where a routine takes two widths they are packed in one 64-bit argument,
// N (first operand or destination) in the low 32 bits, M (second operand or
// source) in the high 32 bits; FineSizes(N, M) builds it.
#pragma once

#include <cstdint>

#include "base/Exceptions.h"

namespace KVG {

// Widest operand, result or product the multi-word routines accept
// (5120 bits); the deepest predicates of the 3D geometry stay below it.
constexpr uint32_t kFineMaxHalves = 160;

constexpr uint64_t FineSizes(uint32_t n, uint32_t m) noexcept
{
    return uint64_t(n) | (uint64_t(m) << 32);
}

bool FineAdd(uint32_t* out, const uint32_t* a, const uint32_t* b, uint32_t n);
bool FineSub(uint32_t* out, const uint32_t* a, const uint32_t* b, uint32_t n);
bool Add96Checked(uint32_t* out, const uint32_t* a, const uint32_t* b);
bool Add224Checked(uint32_t* out, const uint32_t* a, const uint32_t* b);
bool Sub96Checked(uint32_t* out, const uint32_t* a, const uint32_t* b);
bool Sub224Checked(uint32_t* out, const uint32_t* a, const uint32_t* b);

// out has n + 1 halves; the product always fits.
void FineMulInt32(uint32_t* out, const uint32_t* a, int32_t b, uint32_t n);
// out has N + M halves; the product always fits.
void FineMulWide(uint32_t* out, const uint32_t* a, const uint32_t* b, uint64_t sizes);
// Truncating quotient in N halves. Flag: b is zero (out untouched), or the
// quotient does not fit (most negative a by -1; the wrapped value is written).
bool FineDiv(uint32_t* out, const uint32_t* a, const uint32_t* b, uint64_t sizes);
// Remainder of the truncating division in N halves, sign of a. Flag: b is zero
// (out untouched).
bool FineMod(uint32_t* out, const uint32_t* a, const uint32_t* b, uint64_t sizes);
// Greatest common divisor of the magnitudes in min(N, M) halves, never
// negative. Flag (out untouched): a or b is zero, or the divisor is
// 2^(32 min(N, M) - 1), which has no non-negative form in that width.
bool FineGcd(uint32_t* out, const uint32_t* a, const uint32_t* b, uint64_t sizes);

// With n = 1 only the low 32 bits of v are stored.
void FineFromInt64(uint32_t* out, int64_t v, uint32_t n);
void FineFromInt32(uint32_t* out, int32_t v, uint32_t n);
// Flag: a is the most negative value (out = a).
bool FineNeg(uint32_t* out, const uint32_t* a, uint32_t n);
// Flag: a is the most negative value (out = a).
bool FineAbs(uint32_t* out, const uint32_t* a, uint32_t n);
// Sign-extends the M-half a to N halves; N < M is rejected with KVS::ERange.
void FineResize(uint32_t* out, const uint32_t* a, uint64_t sizes);

bool FineNotInt32(const uint32_t* a, uint32_t n);
bool FineIsZero(const uint32_t* a, uint32_t n);
bool FineIsNegative(const uint32_t* a, uint32_t n);
bool FineIsPositive(const uint32_t* a, uint32_t n);

[[noreturn]] void ThrowFineOverflow();
// The failure of a flagged division: KVS::EDivisionByZero for a zero divisor,
// otherwise KVG::EFineOverflow.
[[noreturn]] void ThrowFineDivisionFailure(const uint32_t* divisor, uint32_t m);

// The typed value: a plain array of halves, trivially copyable, with no
// padding, so records built from fine integers keep their packed sizes.
template <uint32_t N>
struct FineInt {
    static_assert(N >= 1, "a fine integer has at least one half");
    static constexpr uint32_t kHalves = N;

    uint32_t h[N];

    static FineInt FromInt64(int64_t v)
    {
        FineInt r;
        FineFromInt64(r.h, v, N);
        return r;
    }
    static FineInt FromInt32(int32_t v)
    {
        FineInt r;
        FineFromInt32(r.h, v, N);
        return r;
    }

    bool IsZero() const { return FineIsZero(h, N); }
    bool IsNegative() const { return FineIsNegative(h, N); }
    bool IsPositive() const { return FineIsPositive(h, N); }
    bool NotInt32() const { return FineNotInt32(h, N); }

    // The value itself; only for widths that always fit.
    int64_t ToInt64() const
        requires(N <= 2)
    {
        if constexpr (N == 1)
            return int32_t(h[0]);
        else
            return int64_t(uint64_t(h[0]) | (uint64_t(h[1]) << 32));
    }

    // Identity of the stored halves (no arithmetic, cannot overflow).
    bool operator==(const FineInt&) const = default;
};

template <uint32_t N>
struct FineVec2 {
    FineInt<N> x;
    FineInt<N> y;
};

using Fine64 = FineInt<2>;
using Fine96 = FineInt<3>;
using Fine128 = FineInt<4>;
using Fine192 = FineInt<6>;
using Fine224 = FineInt<7>;
using Fine256 = FineInt<8>;
using Fine320 = FineInt<10>;

// Throwing forms for any width, for the typed code built on fine integers.

template <uint32_t N>
FineInt<N> FineSum(const FineInt<N>& a, const FineInt<N>& b)
{
    FineInt<N> r;
    if (FineAdd(r.h, a.h, b.h, N))
        ThrowFineOverflow();
    return r;
}

template <uint32_t N>
FineInt<N> FineDifference(const FineInt<N>& a, const FineInt<N>& b)
{
    FineInt<N> r;
    if (FineSub(r.h, a.h, b.h, N))
        ThrowFineOverflow();
    return r;
}

template <uint32_t N>
FineInt<N> FineNegated(const FineInt<N>& a)
{
    FineInt<N> r;
    if (FineNeg(r.h, a.h, N))
        ThrowFineOverflow();
    return r;
}

template <uint32_t N>
FineInt<N> FineMagnitude(const FineInt<N>& a)
{
    FineInt<N> r;
    if (FineAbs(r.h, a.h, N))
        ThrowFineOverflow();
    return r;
}

template <uint32_t N, uint32_t M>
FineInt<N + M> FineProduct(const FineInt<N>& a, const FineInt<M>& b)
{
    static_assert(N + M <= kFineMaxHalves, "product wider than the multi-word routines accept");
    FineInt<N + M> r;
    FineMulWide(r.h, a.h, b.h, FineSizes(N, M));
    return r;
}

template <uint32_t N>
FineInt<N + 1> FineProductInt32(const FineInt<N>& a, int32_t b)
{
    static_assert(N + 1 <= kFineMaxHalves, "product wider than the multi-word routines accept");
    FineInt<N + 1> r;
    FineMulInt32(r.h, a.h, b, N);
    return r;
}

template <uint32_t N, uint32_t M>
FineInt<N> FineQuotient(const FineInt<N>& a, const FineInt<M>& b)
{
    static_assert(N <= kFineMaxHalves && M <= kFineMaxHalves, "operand wider than the division accepts");
    FineInt<N> r;
    if (FineDiv(r.h, a.h, b.h, FineSizes(N, M)))
        ThrowFineDivisionFailure(b.h, M);
    return r;
}

template <uint32_t N, uint32_t M>
FineInt<N> FineRemainder(const FineInt<N>& a, const FineInt<M>& b)
{
    static_assert(N <= kFineMaxHalves && M <= kFineMaxHalves, "operand wider than the division accepts");
    FineInt<N> r;
    if (FineMod(r.h, a.h, b.h, FineSizes(N, M)))
        ThrowFineDivisionFailure(b.h, M);
    return r;
}

template <uint32_t N, uint32_t M>
FineInt<(N < M ? N : M)> FineCommonDivisor(const FineInt<N>& a, const FineInt<M>& b)
{
    static_assert(N <= kFineMaxHalves && M <= kFineMaxHalves, "operand wider than the division accepts");
    FineInt<(N < M ? N : M)> r;
    if (FineGcd(r.h, a.h, b.h, FineSizes(N, M))) {
        if (FineIsZero(a.h, N) || FineIsZero(b.h, M))
            throw KVS::EDivisionByZero();
        ThrowFineOverflow();
    }
    return r;
}

template <uint32_t N, uint32_t M>
FineInt<N> FineWidened(const FineInt<M>& a)
{
    static_assert(N >= M, "widening cannot narrow");
    FineInt<N> r;
    FineResize(r.h, a.h, FineSizes(N, M));
    return r;
}

// a < b by the sign of the checked difference; KVG::EFineOverflow when the
// difference leaves the width.
template <uint32_t N>
bool FineLess(const FineInt<N>& a, const FineInt<N>& b)
{
    return FineDifference(a, b).IsNegative();
}

// a = b by the checked difference being zero; KVG::EFineOverflow when the
// difference leaves the width (even though the values then differ).
template <uint32_t N>
bool FineEqual(const FineInt<N>& a, const FineInt<N>& b)
{
    return FineDifference(a, b).IsZero();
}

// Per-width forms used by the exact geometry. Each writes its destination only
// when it succeeds.
void Fine192Add(Fine192& out, const Fine192& a, const Fine192& b);
void Fine256Add(Fine256& out, const Fine256& a, const Fine256& b);
bool Fine320Less(const Fine320& a, const Fine320& b);
bool Fine224Equal(const Fine224& a, const Fine224& b);
void Fine224DivBy192(Fine224& out, const Fine224& a, const Fine192& b);
void Fine64Abs(Fine64& out, const Fine64& a);

// Homogeneous exact 3D point (X/W, Y/W, Z/W).
struct ExactPoint3 {
    Fine224 X;
    Fine224 Y;
    Fine224 Z;
    Fine192 W;

    // Componentwise identity as stored, by checked differences: the same
    // point written with another W compares unequal. KVG::EFineOverflow when
    // a difference overflows.
    static bool Equals(const ExactPoint3& a, const ExactPoint3& b);
    // Brings the point to lowest terms in place (ReduceHomogeneous,
    // base/FineReduce.h).
    void Reduce();
};

} // namespace KVG
