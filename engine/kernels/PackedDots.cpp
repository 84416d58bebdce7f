#include "engine/kernels/PackedDots.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "base/Array.h"
#include "base/Owned.h"
#include "engine/kernels/FrontTiles.h"
#include "engine/kernels/VectorKernels.h"
#include "platform/win/Cpu.h"

namespace {

constexpr uint32_t kAvx2 = 1u << 5;       // CPUID 7.0 EBX
constexpr uint32_t kAvx512F = 1u << 16;   // CPUID 7.0 EBX
constexpr uint64_t kZmmState = 0xe0;      // XCR0: opmask and both halves of the ZMM registers

bool HasLeaf7Bits(uint32_t bits)
{
    int info[4];
    if (!Win::CpuId(info, 0) || static_cast<uint32_t>(info[0]) < 7 || !Win::CpuId(info, 7))
        return false;
    return (static_cast<uint32_t>(info[1]) & bits) == bits;
}

using TileFn = void (*)(const double* const*, int32_t, const double*, int32_t, int32_t, double*, int32_t) noexcept;

struct Choice {
    TileFn negated;
    TileFn add;
    TileFn continued;
};

Choice Choose()
{
    if (IsPackedDotsAvx512())
        return {&NegatedPackedDotsAvx512, &AddPackedDotsAvx512, &ContinueNegatedPackedDotsAvx512};
    return {&NegatedPackedDotsAvx2, &AddPackedDotsAvx2, &ContinueNegatedPackedDotsAvx2};
}

// Chosen once: the processor does not change under a running solver.
const Choice& Chosen()
{
    static const Choice choice = Choose();
    return choice;
}

} // namespace

namespace {

// One number of the kernel's description of cpu0's cache `index` (its
// unit letter, if any, in *unit); -1 when it cannot be read.
long ReadCacheFile(int index, const char* name, char* unit) noexcept
{
    char path[96];
    std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu0/cache/index%d/%s", index, name);
    std::FILE* f = std::fopen(path, "r");
    if (!f)
        return -1;
    long value = -1;
    char after = 0;
    if (std::fscanf(f, "%ld%c", &value, &after) < 1)
        value = -1;
    std::fclose(f);
    if (unit)
        *unit = after;
    return value;
}

// The second-level cache of the first processor in bytes, from the C
// library, else from the kernel's description of the caches (the index
// whose level is 2); 0 when neither tells.
int64_t SecondLevelCacheBytes() noexcept
{
    const long fromLibrary = sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (fromLibrary > 0)
        return fromLibrary;
    for (int index = 0; index < 8; ++index) {
        if (ReadCacheFile(index, "level", nullptr) != 2)
            continue;
        char unit = 0;
        const long size = ReadCacheFile(index, "size", &unit);
        if (size <= 0 || size > (long(1) << 20))
            return 0;
        return int64_t(size) * (unit == 'M' ? 1024 * 1024 : unit == 'K' ? 1024 : 1);
    }
    return 0;
}

} // namespace

int64_t PackedCacheDoubles() noexcept
{
    static const int64_t doubles = PackedCacheDoublesFor(SecondLevelCacheBytes());
    return doubles;
}

bool IsPackedDotsUsable()
{
    static const bool usable = IsFmaUsable() && HasLeaf7Bits(kAvx2);
    return usable;
}

bool IsPackedDotsAvx512()
{
    static const bool avx512 = IsPackedDotsUsable() && HasLeaf7Bits(kAvx512F) && (Win::XGetBv(0) & kZmmState) == kZmmState;
    return avx512;
}

void NegatedPackedDots(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                       int32_t ld) noexcept
{
    Chosen().negated(x, nx, packed, nc, len, out, ld);
}

void AddPackedDots(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len, double* out,
                   int32_t ld) noexcept
{
    Chosen().add(x, nx, packed, nc, len, out, ld);
}

void ContinueNegatedPackedDots(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len,
                               double* out, int32_t ld) noexcept
{
    Chosen().continued(x, nx, packed, nc, len, out, ld);
}

void AddNegatedPackedDotsToRows(const double* const* x, int32_t nx, const double* packed, int32_t nc, int32_t len,
                                double* const* targets, const double* from, int32_t ld) noexcept
{
    AddNegatedPackedDotsToRowsAvx2(x, nx, packed, nc, len, targets, from, ld);
}

namespace {

// A block a thread keeps for its whole life, made on its first use and
// renewed as it grows: from MemAllocAligned (a failed one is EOutOfMemory,
// and a test's refusal reaches it) and held by the family's owner. It
// outlasts every scope a leak check spans, so it is counted out of the live
// blocks while the thread holds it and back in just before it is freed.
template <class T>
class ThreadBlock {
    static_assert(alignof(T) <= 64);

public:
    ThreadBlock() noexcept = default;
    ThreadBlock(const ThreadBlock&) = delete;
    ThreadBlock& operator=(const ThreadBlock&) = delete;
    ~ThreadBlock() { Drop(); }

    T* Get() const noexcept { return block_.Get(); }
    int64_t Count() const noexcept { return block_.Count(); }
    // count items on whole cache lines in place of the old ones; null, the
    // old ones kept, when there is no memory for them.
    T* Renew(int64_t count) noexcept
    {
        try {
            KVS::OwnedAlignedBlock<T> fresh(count, 64, false);
            Drop();
            block_ = std::move(fresh);
            KVS::DisownBlocks(1);
        } catch (const KVS::EOutOfMemory&) {
            return nullptr;
        }
        return block_.Get();
    }

private:
    void Drop() noexcept
    {
        if (block_.Get())
            KVS::AdoptBlocks(1);
        block_.Reset();
    }

    KVS::OwnedAlignedBlock<T> block_;
};

} // namespace

PackedDotScratch* ThreadPackedDotScratch() noexcept
{
    thread_local ThreadBlock<PackedDotScratch> scratch;
    if (PackedDotScratch* made = scratch.Get())
        return made;
    return scratch.Renew(1);
}

double* ThreadPackedColumns(int64_t doubles) noexcept
{
    thread_local ThreadBlock<double> buffer;
    if (doubles <= buffer.Count())
        return buffer.Get();
    // Rounded up to whole cache lines, with room to grow by a quarter.
    return buffer.Renew((doubles + doubles / 4 + 7) / 8 * 8);
}
