// The kernel bodies shared by the SSE2 and the AVX translation units. Each
// unit includes this once with its own primitives (sums and row updates
// written with its own instructions). Everything here has internal linkage on
// purpose: the two units are compiled with different instruction sets, and a
// shared inline definition could let the linker hand the AVX copy to SSE2
// callers.
#pragma once

#include <cmath>
#include <cstdint>

namespace {

// Ops: NegDot(a, b, n), NegDotSigned(a, b, s, n), NegSq(a, n),
// NegSqSigned(a, s, n), SubScaled(a, b, x, n), SubScaledSigned(a, b, s, x, n),
// Copy(src, dst, n), Zero(a, n); kMultiplySignFirst for the signed
// off-diagonal step.
template <class Ops>
struct KernelBodies {
    // Finishes the diagonal element of a row whose elements 0 to n - 1 are already final. For a =
    // {3, 4, 50} and n = 2, d = 50 - 25 = 25 and a[2] becomes 5. With n = 0 the sum is empty and d
    // is a[0] itself.
    static bool CholeskyPivot(double* a, int32_t n) noexcept
    {
        const double d = a[n] + Ops::NegSq(a, n);
        // Written as a negated comparison so that NaN fails too; d <= 0 would let it through to
        // the square root.
        if (!(d > 0))
            return true;
        a[n] = std::sqrt(d);
        return false;
    }

    // Factors a diagonal that may be negative by storing the root of its magnitude and keeping the
    // sign apart, so that a[n] * a[n] * s[n] gives back d up to rounding. For a = {1, 2, 1}, s =
    // {1, 1} and n = 2, d = 1 - 5 = -4, which stores a[2] = 2 and s[2] = -1. Signs 0 to n - 1 must
    // be set by earlier pivots, since the sum reads them.
    static bool SignedCholeskyPivot(double* a, double* s, int32_t n) noexcept
    {
        const double d = a[n] + Ops::NegSqSigned(a, s, n);
        if (d > 0) {
            a[n] = std::sqrt(d);
            s[n] = 1.0;
            return false;
        }
        // NaN fails this comparison as it failed the one above, and so reaches the failure return
        // together with zero.
        if (d < 0) {
            a[n] = std::sqrt(-d);
            s[n] = -1.0;
            return false;
        }
        return true; // zero or NaN
    }

    // CholeskyPivot with x added to the diagonal. For a = {3, 4, 20}, x = 30 and n = 2, d = (-25 +
    // 30) + 20 = 25 and a[2] becomes 5.
    static bool CholeskyPivotShifted(double* a, double x, int32_t n) noexcept
    {
        // The shift joins the negated sum before a[n] does; another order could round differently
        // and change the last bits of the pivot.
        const double d = (Ops::NegSq(a, n) + x) + a[n];
        if (!(d > 0))
            return true;
        a[n] = std::sqrt(d);
        return false;
    }

    // Computes element n of row a against row b, whose pivot b[n] must already be done: the
    // division needs it nonzero, and a successful pivot leaves it positive. Elements of a below n
    // must be final, so a row is filled with n rising. For a = {2, 11}, b = {3, 5} and n = 1, a[1]
    // = (11 - 6) / 5 = 1.
    static void CholeskyOffDiagonal(double* a, const double* b, int32_t n) noexcept
    {
        a[n] = (a[n] + Ops::NegDot(a, b, n)) / b[n];
    }

    // As CholeskyOffDiagonal, with each product weighted by its sign and the quotient by s[n],
    // which the pivot of row b must have set. Since a sign is its own inverse, multiplying by it
    // stands for dividing by it: t = 6, b[n] = 2 and s[n] = -1 give -3.
    static void SignedCholeskyOffDiagonal(double* a, const double* b, const double* s, int32_t n) noexcept
    {
        const double t = a[n] + Ops::NegDotSigned(a, b, s, n);
        if constexpr (Ops::kMultiplySignFirst)
            a[n] = t * s[n] / b[n];
        else
            a[n] = t / b[n] * s[n];
    }

    // Raises *p to the Euclidean norm of the first n elements if that is larger, so *p must hold a
    // starting value. A row {3, 4} with n = 2 turns 4 into 5 and leaves 6 as it is.
    static void MaxRowNorm(double* p, const double* a, int32_t n) noexcept
    {
        // The sum comes back negated, so the sign is turned before the root.
        const double r = std::sqrt(-Ops::NegSq(a, n));
        // A NaN norm compares false and leaves *p unchanged.
        if (r > *p)
            *p = r;
    }

    // One step of back substitution: solves for unknown n, then removes its share from the
    // elements below. For a = {7, 6}, b = {2, 3} and n = 1, x = 2 and a becomes {3, 2}. Steps must
    // run with n falling, because a[n] is only ready once all higher unknowns have been eliminated
    // from it. b[n] must be nonzero.
    static void DivideAndEliminate(double* a, const double* b, int32_t n) noexcept
    {
        const double x = a[n] / b[n];
        a[n] = x;
        // Touches elements 0 to n - 1 only, so the solution just stored in a[n] survives.
        Ops::SubScaled(a, b, x, n);
    }

    // The signed form of the same step. With a = {7, 6}, b = {2, 3}, s = {1, -1} and n = 1, x = 6
    // * -1 / 3 = -2, and a[0] becomes 7 - (-2 * 2 * 1) = 11.
    static void SignedDivideAndEliminate(double* a, const double* b, const double* s, int32_t n) noexcept
    {
        // The sign is applied before the division in both sets; kMultiplySignFirst has no say
        // here.
        const double x = a[n] * s[n] / b[n];
        a[n] = x;
        Ops::SubScaledSigned(a, b, s, x, n);
    }
};

} // namespace

// Defines the public kernels of one set from its primitives.
#define TESSARO_DEFINE_KERNEL_SET(Suffix, Ops)                                                                   \
    bool CholeskyPivot##Suffix(double* a, int32_t n) noexcept { return KernelBodies<Ops>::CholeskyPivot(a, n); } \
    bool SignedCholeskyPivot##Suffix(double* a, double* s, int32_t n) noexcept                                  \
    {                                                                                                            \
        return KernelBodies<Ops>::SignedCholeskyPivot(a, s, n);                                                  \
    }                                                                                                            \
    bool CholeskyPivotShifted##Suffix(double* a, double x, int32_t n) noexcept                                  \
    {                                                                                                            \
        return KernelBodies<Ops>::CholeskyPivotShifted(a, x, n);                                                 \
    }                                                                                                            \
    void CholeskyOffDiagonal##Suffix(double* a, const double* b, int32_t n) noexcept                            \
    {                                                                                                            \
        KernelBodies<Ops>::CholeskyOffDiagonal(a, b, n);                                                         \
    }                                                                                                            \
    void SignedCholeskyOffDiagonal##Suffix(double* a, const double* b, const double* s, int32_t n) noexcept     \
    {                                                                                                            \
        KernelBodies<Ops>::SignedCholeskyOffDiagonal(a, b, s, n);                                                \
    }                                                                                                            \
    double NegatedSquaredNorm##Suffix(const double* a, int32_t n) noexcept { return Ops::NegSq(a, n); }         \
    double NegatedDot##Suffix(const double* a, const double* b, int32_t n) noexcept                             \
    {                                                                                                            \
        return Ops::NegDot(a, b, n);                                                                             \
    }                                                                                                            \
    void MaxRowNorm##Suffix(double* p, const double* a, int32_t n) noexcept                                     \
    {                                                                                                            \
        KernelBodies<Ops>::MaxRowNorm(p, a, n);                                                                  \
    }                                                                                                            \
    void DivideAndEliminate##Suffix(double* a, const double* b, int32_t n) noexcept                             \
    {                                                                                                            \
        KernelBodies<Ops>::DivideAndEliminate(a, b, n);                                                          \
    }                                                                                                            \
    void SignedDivideAndEliminate##Suffix(double* a, const double* b, const double* s, int32_t n) noexcept      \
    {                                                                                                            \
        KernelBodies<Ops>::SignedDivideAndEliminate(a, b, s, n);                                                 \
    }                                                                                                            \
    void SubtractScaled##Suffix(double* a, const double* b, double x, int32_t n) noexcept                       \
    {                                                                                                            \
        Ops::SubScaled(a, b, x, n);                                                                              \
    }                                                                                                            \
    void SignedSubtractScaled##Suffix(double* a, const double* b, const double* s, double x, int32_t n) noexcept \
    {                                                                                                            \
        Ops::SubScaledSigned(a, b, s, x, n);                                                                     \
    }                                                                                                            \
    void CopyDoubles##Suffix(const double* src, double* dst, int32_t n) noexcept { Ops::Copy(src, dst, n); }    \
    void ZeroDoubles##Suffix(double* a, int32_t n) noexcept { Ops::Zero(a, n); }
