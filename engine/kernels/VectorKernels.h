// The loops the sparse solvers spend their time in, in two sets of identical
// meaning: SSE2 (two doubles per step, rows on 16-byte boundaries) and AVX
// (four per step, rows on 32-byte boundaries). Both accept any n >= 0. A
// solver uses one set throughout; the two may differ in the last bits of a
// sum because their partial sums are grouped differently.
//
// a, b, s are rows; s holds signs +1.0 / -1.0; position n of a row is the
// element a step computes. Pivots return true on failure (the row, and the
// sign row, are then left as they were). No kernel allocates or throws.
#pragma once

#include <cstdint>

// True when the processor has AVX and the operating system saves its
// registers (CPUID leaf 1 OSXSAVE and AVX, XCR0 bits 1 and 2). Keeps no state.
bool IsAvxUsable();
// The decision from the raw register values: the highest CPUID leaf, leaf 1's
// ECX and XCR0 (the last read only when the first two allow it).
bool IsAvxUsableFrom(uint32_t maxLeaf, uint32_t leaf1Ecx, uint64_t xcr0) noexcept;
// The fit's choice of solver: AVX only when usable and the input asks.
inline bool UseAvxKernels(uint8_t useAvx) { return useAvx != 0 && IsAvxUsable(); }

#define TESSARO_VECTOR_KERNEL_SET(Suffix)                                                           \
    bool CholeskyPivot##Suffix(double* a, int32_t n) noexcept;                                      \
    bool SignedCholeskyPivot##Suffix(double* a, double* s, int32_t n) noexcept;                     \
    bool CholeskyPivotShifted##Suffix(double* a, double x, int32_t n) noexcept;                     \
    void CholeskyOffDiagonal##Suffix(double* a, const double* b, int32_t n) noexcept;               \
    void SignedCholeskyOffDiagonal##Suffix(double* a, const double* b, const double* s, int32_t n) noexcept; \
    double NegatedSquaredNorm##Suffix(const double* a, int32_t n) noexcept;                         \
    double NegatedDot##Suffix(const double* a, const double* b, int32_t n) noexcept;                \
    void MaxRowNorm##Suffix(double* p, const double* a, int32_t n) noexcept;                        \
    void DivideAndEliminate##Suffix(double* a, const double* b, int32_t n) noexcept;                \
    void SignedDivideAndEliminate##Suffix(double* a, const double* b, const double* s, int32_t n) noexcept; \
    void SubtractScaled##Suffix(double* a, const double* b, double x, int32_t n) noexcept;          \
    void SignedSubtractScaled##Suffix(double* a, const double* b, const double* s, double x, int32_t n) noexcept; \
    void CopyDoubles##Suffix(const double* src, double* dst, int32_t n) noexcept;                   \
    void ZeroDoubles##Suffix(double* a, int32_t n) noexcept;

TESSARO_VECTOR_KERNEL_SET(Sse2)
TESSARO_VECTOR_KERNEL_SET(Avx)
#undef TESSARO_VECTOR_KERNEL_SET

// Register-blocked dots: out[k] = NegatedDot(a, b[k], n) for k = 0..3, each
// the same sum, grouped the same way, as the single kernel gives; a is read
// once for the four.
void NegatedDot4Sse2(const double* a, const double* const* b, int32_t n, double* out) noexcept;
void NegatedDot4Avx(const double* a, const double* const* b, int32_t n, double* out) noexcept;

// Tiles of dots for the Schur updates of the fronts: out[i * 4 + j] =
// -(a[i] . b[j]) over n elements, for i < ma and j < nb, ma from 1 to
// kTileRows and nb from 1 to kTileColumns (any other shape leaves out
// alone). Every entry is the same sum whatever the shape of the tile it is
// formed in, so callers may cut their dots into tiles freely; it is not
// grouped as NegatedDot groups it. The AVX tile uses fused multiply-adds
// where the processor has them (IsFmaUsable), plain AVX otherwise.
constexpr int32_t kTileRows = 3;
constexpr int32_t kTileColumns = 4;
void NegatedDotTileSse2(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                        double* out) noexcept;
void NegatedDotTileAvx(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                       double* out) noexcept;
// The two AVX tiles themselves, for tests that check both where they can.
void NegatedDotTileAvxPlain(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                            double* out) noexcept;
void NegatedDotTileFma(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                       double* out) noexcept;
// True when AVX is usable (IsAvxUsable) and the processor has FMA (CPUID
// leaf 1, ECX bit 12).
bool IsFmaUsable();

// -sum a[i]^2 s[i] (AVX set only).
double NegatedWeightedSquaredNormAvx(const double* a, const double* s, int32_t n) noexcept;

// One set as a table, for a solver that picks its set once.
struct VectorKernelSet {
    bool (*choleskyPivot)(double*, int32_t) noexcept;
    bool (*signedCholeskyPivot)(double*, double*, int32_t) noexcept;
    bool (*choleskyPivotShifted)(double*, double, int32_t) noexcept;
    void (*choleskyOffDiagonal)(double*, const double*, int32_t) noexcept;
    void (*signedCholeskyOffDiagonal)(double*, const double*, const double*, int32_t) noexcept;
    double (*negatedSquaredNorm)(const double*, int32_t) noexcept;
    double (*negatedDot)(const double*, const double*, int32_t) noexcept;
    void (*maxRowNorm)(double*, const double*, int32_t) noexcept;
    void (*divideAndEliminate)(double*, const double*, int32_t) noexcept;
    void (*signedDivideAndEliminate)(double*, const double*, const double*, int32_t) noexcept;
    void (*subtractScaled)(double*, const double*, double, int32_t) noexcept;
    void (*signedSubtractScaled)(double*, const double*, const double*, double, int32_t) noexcept;
    void (*copyDoubles)(const double*, double*, int32_t) noexcept;
    // Doubles per alignment unit of a stored row (2 or 4).
    int32_t rowPadding;
};

const VectorKernelSet& Sse2KernelSet() noexcept;
const VectorKernelSet& AvxKernelSet() noexcept;
