// Dense fronts of the sparse tree solver and the small storage types around
// them. A front of order n is a packed lower triangle: row r holds entries
// (r, 0) .. (r, r), zero-padded to a whole vector unit (2 doubles for the SSE2
// build, 4 for the AVX build), rows back to back, the block aligned to the
// unit (16 or 32 bytes), so every row starts on an aligned boundary for the
// vector kernels.
//
// Aligned blocks of 256 KB or more are mapped for themselves, smaller ones
// and plain ones come from KVS::MemAlloc (AllocAlignedDoubles), so a test's
// refusal reaches them; every failed allocation throws KVS::EOutOfMemory and
// leaves the object empty. Each storage type but DoubleRow owns its blocks and frees them when
// it goes, so a node or a solver that holds them needs no cleanup path of its
// own. They are the owners of base/Owned.h's family over this allocator:
// copying is refused by the compiler, a move leaves the source empty
// (engine/solver/tests/AlignedBlocksTest.cpp checks both); their members
// stay public because the kernels and the nodes read them in place.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "engine/spline/Containers.h"
#include "engine/kernels/VectorKernels.h"
#include "engine/solver/SolverBlocking.h"

// ---------------------------------------------------------------------------
// The two builds: pad width, alignment and the kernel set they call.

struct Sse2Build {
    static constexpr int32_t kPad = 2;
    static constexpr size_t kAlign = 16;
    static bool Pivot(double* a, int32_t n) noexcept { return CholeskyPivotSse2(a, n); }
    static bool SignedPivot(double* a, double* s, int32_t n) noexcept { return SignedCholeskyPivotSse2(a, s, n); }
    static void OffDiagonal(double* a, const double* b, int32_t n) noexcept { CholeskyOffDiagonalSse2(a, b, n); }
    static void SignedOffDiagonal(double* a, const double* b, const double* s, int32_t n) noexcept
    {
        SignedCholeskyOffDiagonalSse2(a, b, s, n);
    }
    static double NegDot(const double* a, const double* b, int32_t n) noexcept { return NegatedDotSse2(a, b, n); }
    static double NegSq(const double* a, int32_t n) noexcept { return NegatedSquaredNormSse2(a, n); }
    static void NegDot4(const double* a, const double* const* b, int32_t n, double* out) noexcept
    {
        NegatedDot4Sse2(a, b, n, out);
    }
    static void DivideEliminate(double* a, const double* b, int32_t n) noexcept { DivideAndEliminateSse2(a, b, n); }
    static void SignedDivideEliminate(double* a, const double* b, const double* s, int32_t n) noexcept
    {
        SignedDivideAndEliminateSse2(a, b, s, n);
    }
    static void SubScaled(double* a, const double* b, double x, int32_t n) noexcept { SubtractScaledSse2(a, b, x, n); }
    static void Copy(const double* src, double* dst, int32_t n) noexcept { CopyDoublesSse2(src, dst, n); }
    static void DotTile(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                        double* out) noexcept
    {
        NegatedDotTileSse2(a, ma, b, nb, n, out);
    }
};

struct AvxBuild {
    static constexpr int32_t kPad = 4;
    static constexpr size_t kAlign = 32;
    static bool Pivot(double* a, int32_t n) noexcept { return CholeskyPivotAvx(a, n); }
    static bool SignedPivot(double* a, double* s, int32_t n) noexcept { return SignedCholeskyPivotAvx(a, s, n); }
    static void OffDiagonal(double* a, const double* b, int32_t n) noexcept { CholeskyOffDiagonalAvx(a, b, n); }
    static void SignedOffDiagonal(double* a, const double* b, const double* s, int32_t n) noexcept
    {
        SignedCholeskyOffDiagonalAvx(a, b, s, n);
    }
    static double NegDot(const double* a, const double* b, int32_t n) noexcept { return NegatedDotAvx(a, b, n); }
    static double NegSq(const double* a, int32_t n) noexcept { return NegatedSquaredNormAvx(a, n); }
    static void NegDot4(const double* a, const double* const* b, int32_t n, double* out) noexcept
    {
        NegatedDot4Avx(a, b, n, out);
    }
    static void DivideEliminate(double* a, const double* b, int32_t n) noexcept { DivideAndEliminateAvx(a, b, n); }
    static void SignedDivideEliminate(double* a, const double* b, const double* s, int32_t n) noexcept
    {
        SignedDivideAndEliminateAvx(a, b, s, n);
    }
    static void SubScaled(double* a, const double* b, double x, int32_t n) noexcept { SubtractScaledAvx(a, b, x, n); }
    static void Copy(const double* src, double* dst, int32_t n) noexcept { CopyDoublesAvx(src, dst, n); }
    static void DotTile(const double* const* a, int32_t ma, const double* const* b, int32_t nb, int32_t n,
                        double* out) noexcept
    {
        NegatedDotTileAvx(a, ma, b, nb, n, out);
    }
};

// The signed pivot of row n of a saddle-point block (B::SignedPivot, row
// factorised as L D L'), refused also when it is lost in the rounding of the
// terms it is formed from: |d| at most kBlockPivotTolerance times
// |a[n]| + sum a[i]^2 over i < n. A singular block (two exact rows that
// contradict or repeat each other) leaves such a rounding residue in place
// of a zero pivot, and solving with it would turn that residue into a field.
// On a refusal the row and the sign row are left as they were. (The
// tolerance and why it is that: SolverBlocking.h.)

template <class B>
bool SignedBlockPivot(double* a, double* s, int32_t n) noexcept
{
    const double diagonal = a[n];
    const double sign = s[n];
    const double scale = std::fabs(diagonal) - B::NegSq(a, n);
    if (B::SignedPivot(a, s, n))
        return true;
    if (a[n] * a[n] > kBlockPivotTolerance * scale)
        return false;
    a[n] = diagonal;
    s[n] = sign;
    return true;
}

// ---------------------------------------------------------------------------
// Sizes (unsigned 64-bit, KVS::EOverflow when they leave the range)

// Doubles of a packed front of order n: the sum over r = 1 .. n of r rounded
// up to the pad width.
uint64_t PackedFrontSizeSse2(uint64_t n);
uint64_t PackedFrontSizeAvx(uint64_t n);
// n rounded up to the pad width.
uint64_t PadRowSse2(uint64_t n);
uint64_t PadRowAvx(uint64_t n);

template <class B>
uint64_t PackedFrontSize(uint64_t n)
{
    return B::kPad == 2 ? PackedFrontSizeSse2(n) : PackedFrontSizeAvx(n);
}
template <class B>
uint64_t PadRow(uint64_t n)
{
    return B::kPad == 2 ? PadRowSse2(n) : PadRowAvx(n);
}

// Start of row r of a packed front (= the front size of order r).
inline uint64_t PackedRowStart(int32_t pad, int32_t r) noexcept
{
    const uint64_t n = uint64_t(r);
    if (pad == 2)
        return ((n + 1) * (n + 1)) >> 1;
    uint64_t s = ((n + 2) * (n + 2)) >> 1;
    return n % 4 == 0 ? s - 2 : s;
}

// ---------------------------------------------------------------------------
// Aligned blocks

// n doubles aligned to `align`, zero-filled; null for n = 0. A block of 256 KB
// or more is mapped for itself and goes back to the system when freed.
double* AllocAlignedZeroed(uint64_t n, size_t align);
// n doubles aligned to `align`, not cleared; null for n = 0.
double* AllocAlignedDoubles(uint64_t n, size_t align);
void AlignedFreeDoubles(double* p) noexcept;

// Blocks handed to the engine's releaser thread, which gives them back to
// the system (unmaps a mapped block, frees a heap one) while the caller goes
// on: for a whole tree at the end of a solve, whose giving back would hold
// the end of the run up for a good part of a second. Until every block
// handed over is back, a new aligned block waits for them, so a solve that
// follows never holds both trees. Blocks are gathered in a batch and handed
// over together when it is told to or goes; gathering allocates nothing.
class AlignedReleaseBatch {
public:
    AlignedReleaseBatch() noexcept = default;
    AlignedReleaseBatch(const AlignedReleaseBatch&) = delete;
    AlignedReleaseBatch& operator=(const AlignedReleaseBatch&) = delete;
    AlignedReleaseBatch(AlignedReleaseBatch&& other) noexcept
        : first_(std::exchange(other.first_, nullptr)), last_(std::exchange(other.last_, nullptr)),
          count_(std::exchange(other.count_, 0)), mapped_(std::exchange(other.mapped_, 0))
    {
    }
    // Hands this batch over, then gathers the other's blocks.
    AlignedReleaseBatch& operator=(AlignedReleaseBatch&& other) noexcept
    {
        AlignedReleaseBatch(std::move(other)).Swap(*this);
        return *this;
    }
    ~AlignedReleaseBatch() { Hand(); }
    void Swap(AlignedReleaseBatch& other) noexcept
    {
        std::swap(first_, other.first_);
        std::swap(last_, other.last_);
        std::swap(count_, other.count_);
        std::swap(mapped_, other.mapped_);
    }
    // Takes p, a block of AllocAlignedDoubles or AllocAlignedZeroed; nothing
    // for null. The block must not be touched again.
    void Add(double* p) noexcept;
    void Hand() noexcept;

private:
    void* first_ = nullptr;
    void* last_ = nullptr;
    uint64_t count_ = 0;
    uint64_t mapped_ = 0;
};
// Waits until every block handed to the releaser is back with the system.
void WaitForPendingReleases() noexcept;
// The bytes of the mapped blocks held now, which the heap's own counters do
// not see; it waits for the pending releases first, so the figure is the
// settled one.
uint64_t AlignedBlocksMappedBytes() noexcept;
// The bytes of the mapped blocks handed to the releaser and not yet unmapped
// (still in AlignedBlocksMappedBytes); it does not wait.
uint64_t AlignedBlocksPendingBytes() noexcept;

namespace AlignedBlocksForTest {
// While held, the releaser gives nothing back: what is handed over stays
// pending, and whatever waits for it waits.
void HoldReleases(bool held) noexcept;
// Threads waiting for the pending releases now.
int32_t ReleaseWaiters() noexcept;
} // namespace AlignedBlocksForTest

// A front or a coupling block. Move-only: the move leaves the source empty.
struct AlignedRow {
    double* data = nullptr;
    uint64_t count = 0;

    AlignedRow() noexcept = default;
    AlignedRow(const AlignedRow&) = delete;
    AlignedRow& operator=(const AlignedRow&) = delete;
    AlignedRow(AlignedRow&& other) noexcept
        : data(std::exchange(other.data, nullptr)), count(std::exchange(other.count, 0))
    {
    }
    // Frees this block and takes the other's.
    AlignedRow& operator=(AlignedRow&& other) noexcept
    {
        AlignedRow(std::move(other)).Swap(*this);
        return *this;
    }
    ~AlignedRow() { Free(); }

    void Swap(AlignedRow& other) noexcept
    {
        std::swap(data, other.data);
        std::swap(count, other.count);
    }
    // Hands the block (to be given back with AlignedFreeDoubles) to the
    // caller and empties the row.
    double* Release() noexcept
    {
        count = 0;
        return std::exchange(data, nullptr);
    }

    // Frees the old block; then n zeroed doubles (none for n = 0).
    // KVS::EOverflow above 2^61 - 1 doubles, before anything is allocated.
    void Resize(uint64_t n, size_t align);
    void Free() noexcept;
    // Free through the releaser: the block joins the batch.
    void HandTo(AlignedReleaseBatch& batch) noexcept;
};

// One constraint row of a node or one row of the constraint block. `held`
// is kept apart from the storage: a node holds a row when the row reaches its
// subtree, even where the node itself has no unknowns to store it on, so the
// ancestors above such a node still give the row storage. A plain record:
// the AlignedRowArray it lives in moves it bitwise and frees its storage.
struct DoubleRow {
    double* data = nullptr;
    int32_t length = 0;
    uint8_t held = 0;

    // Frees the old storage; n > 0: n zeroed aligned doubles. KVS::ERange
    // for n < 0.
    void Reset(int32_t n, size_t align);
    void Free() noexcept;
};

// The rows' table (from KVS::MemAlloc) and every row's storage. Move-only.
struct AlignedRowArray {
    DoubleRow* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    AlignedRowArray() noexcept = default;
    AlignedRowArray(const AlignedRowArray&) = delete;
    AlignedRowArray& operator=(const AlignedRowArray&) = delete;
    AlignedRowArray(AlignedRowArray&& other) noexcept
        : items(std::exchange(other.items, nullptr)), count(std::exchange(other.count, 0)),
          capacity(std::exchange(other.capacity, 0))
    {
    }
    AlignedRowArray& operator=(AlignedRowArray&& other) noexcept
    {
        AlignedRowArray(std::move(other)).Swap(*this);
        return *this;
    }
    ~AlignedRowArray() { Free(); }
    void Swap(AlignedRowArray& other) noexcept
    {
        std::swap(items, other.items);
        std::swap(count, other.count);
        std::swap(capacity, other.capacity);
    }

    int32_t AppendEmpty();
    // Capacity at least n (KVS::ERange for n < 0).
    void Reserve(int32_t n);
    // Frees entry i and moves the later ones down. KVS::ERange outside.
    void Erase(int32_t i);
    // Frees every row; the table is kept.
    void Clear() noexcept;
    void Free() noexcept;
};

// A growable aligned vector of doubles. Move-only.
struct AlignedDoubleArray {
    double* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    AlignedDoubleArray() noexcept = default;
    AlignedDoubleArray(const AlignedDoubleArray&) = delete;
    AlignedDoubleArray& operator=(const AlignedDoubleArray&) = delete;
    AlignedDoubleArray(AlignedDoubleArray&& other) noexcept
        : items(std::exchange(other.items, nullptr)), count(std::exchange(other.count, 0)),
          capacity(std::exchange(other.capacity, 0))
    {
    }
    AlignedDoubleArray& operator=(AlignedDoubleArray&& other) noexcept
    {
        AlignedDoubleArray(std::move(other)).Swap(*this);
        return *this;
    }
    ~AlignedDoubleArray() { Free(); }
    void Swap(AlignedDoubleArray& other) noexcept
    {
        std::swap(items, other.items);
        std::swap(count, other.count);
        std::swap(capacity, other.capacity);
    }

    int32_t Append(double value, size_t align);
    // Empties the array with room for exactly n: the block is kept when the
    // capacity already equals n.
    void ResetCapacity(int32_t n, size_t align);
    // Drops the last element; KVS::ERange when empty.
    void DropLast();
    void Free() noexcept;
};

// rows x length aligned rows (a node's right-hand sides and solutions).
// Move-only.
struct AlignedRowSet {
    double** rows = nullptr;
    int32_t rowCount = 0;
    int32_t length = 0;

    AlignedRowSet() noexcept = default;
    AlignedRowSet(const AlignedRowSet&) = delete;
    AlignedRowSet& operator=(const AlignedRowSet&) = delete;
    AlignedRowSet(AlignedRowSet&& other) noexcept
        : rows(std::exchange(other.rows, nullptr)), rowCount(std::exchange(other.rowCount, 0)),
          length(std::exchange(other.length, 0))
    {
    }
    AlignedRowSet& operator=(AlignedRowSet&& other) noexcept
    {
        AlignedRowSet(std::move(other)).Swap(*this);
        return *this;
    }
    ~AlignedRowSet() { Free(); }
    void Swap(AlignedRowSet& other) noexcept
    {
        std::swap(rows, other.rows);
        std::swap(rowCount, other.rowCount);
        std::swap(length, other.length);
    }

    // Frees everything; when both are positive, rows x length doubles (zeroed
    // when asked). KVS::ERange for a negative argument.
    void Reset(int32_t rows, int32_t length, size_t align, bool zeroed);
    void Free() noexcept;
};
