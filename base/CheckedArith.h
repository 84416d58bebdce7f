// Leaf routines that perform one machine operation and report whether its
// true result left the range. They never throw: each writes its result (the
// wrapped value when it did not fit) and returns the flag, and the caller
// decides which exception a raised flag means (KVS::EOverflow for sizes and
// counts, KVG::EFineOverflow in exact geometry). They sit in hot loops of the
// exact kernels, so they are inline and compile to a single operation with
// the flag taken from the processor's overflow or carry result.
//
// CheckedAdd and CheckedMul at the end are the throwing form for sizes and
// counts, where a result out of range is always KVS::EOverflow.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/Exceptions.h"

namespace KVS {

inline bool IncInt32Checked(int32_t* out, int32_t a) noexcept
{
    return __builtin_add_overflow(a, int32_t(1), out);
}

inline bool AddInt32Checked(int32_t* out, int32_t a, int32_t b) noexcept
{
    return __builtin_add_overflow(a, b, out);
}

inline bool SubInt32Checked(int32_t* out, int32_t a, int32_t b) noexcept
{
    return __builtin_sub_overflow(a, b, out);
}

inline bool MulInt32Checked(int32_t* out, int32_t a, int32_t b) noexcept
{
    return __builtin_mul_overflow(a, b, out);
}

inline bool IncUInt32Carry(uint32_t* out, uint32_t a) noexcept
{
    return __builtin_add_overflow(a, uint32_t(1), out);
}

inline bool AddUInt32Carry(uint32_t* out, uint32_t a, uint32_t b) noexcept
{
    return __builtin_add_overflow(a, b, out);
}

inline bool MulUInt32Checked(uint32_t* out, uint32_t a, uint32_t b) noexcept
{
    return __builtin_mul_overflow(a, b, out);
}

inline bool IncUInt64Carry(uint64_t* out, uint64_t a) noexcept
{
    return __builtin_add_overflow(a, uint64_t(1), out);
}

inline bool AddUInt64Carry(uint64_t* out, uint64_t a, uint64_t b) noexcept
{
    return __builtin_add_overflow(a, b, out);
}

inline bool MulUInt64Checked(uint64_t* out, uint64_t a, uint64_t b) noexcept
{
    return __builtin_mul_overflow(a, b, out);
}

inline bool AddInt64Checked(int64_t* out, int64_t a, int64_t b) noexcept
{
    return __builtin_add_overflow(a, b, out);
}

inline bool SubInt64Checked(int64_t* out, int64_t a, int64_t b) noexcept
{
    return __builtin_sub_overflow(a, b, out);
}

inline bool MulInt64Checked(int64_t* out, int64_t a, int64_t b) noexcept
{
    return __builtin_mul_overflow(a, b, out);
}

// Truncating division. The magnitudes are divided as unsigned numbers, so the
// one quotient that does not fit (INT_MIN / -1) comes out as INT_MIN and is
// reported; a zero divisor writes nothing.
inline bool DivInt32Checked(int32_t* out, int32_t a, int32_t b) noexcept
{
    if (b == 0)
        return true;
    const uint32_t ua = a < 0 ? 0u - uint32_t(a) : uint32_t(a);
    const uint32_t ub = b < 0 ? 0u - uint32_t(b) : uint32_t(b);
    const uint32_t q = ua / ub;
    if ((a < 0) != (b < 0)) {
        *out = int32_t(0u - q);
        return false;
    }
    *out = int32_t(q);
    return (q >> 31) != 0;
}

inline int64_t MulInt32Wide(int32_t a, int32_t b) noexcept
{
    return int64_t(a) * int64_t(b);
}

// The exact 96-bit product, written as three little-endian 32-bit halves
// (a 64-bit low word followed by a 32-bit high word).
inline void MulInt64ByInt32Wide(uint32_t* out, int64_t a, int32_t b) noexcept
{
    const __int128 p = __int128(a) * b;
    const uint64_t lo = uint64_t(p);
    const uint32_t hi = uint32_t(uint64_t(p >> 64));
    std::memcpy(out, &lo, sizeof lo);
    out[2] = hi;
}

// The exact 128-bit product as four little-endian halves (low 64-bit word,
// then high 64-bit word).
inline void MulInt64Wide(uint32_t* out, int64_t a, int64_t b) noexcept
{
    const __int128 p = __int128(a) * b;
    const uint64_t lo = uint64_t(p);
    const uint64_t hi = uint64_t(p >> 64);
    std::memcpy(out, &lo, sizeof lo);
    std::memcpy(out + 2, &hi, sizeof hi);
}

// a + b and a * b in the first operand's type (int32_t, int64_t or uint64_t;
// the second operand converts to it); KVS::EOverflow when the true result
// leaves that type.
template <class T>
T CheckedAdd(T a, std::type_identity_t<T> b)
{
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>,
                  "a size or count type");
    T r;
    if (__builtin_add_overflow(a, b, &r))
        throw EOverflow();
    return r;
}

template <class T>
T CheckedMul(T a, std::type_identity_t<T> b)
{
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>,
                  "a size or count type");
    T r;
    if (__builtin_mul_overflow(a, b, &r))
        throw EOverflow();
    return r;
}

} // namespace KVS
