/*
 * Runs CPUID and XGETBV on x86 and combines them into the answer whether AVX can be used; on other
 * processors the results are false and zeros.
 */
#include "platform/win/Cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Win {

namespace {
constexpr unsigned kOsXsave = 1u << 27; // CPUID.1:ECX
constexpr unsigned kAvx = 1u << 28;     // CPUID.1:ECX
constexpr uint64_t kXcr0SseAvx = 0x6;   // XMM and YMM state
} // namespace

bool CpuId(int info[4], int leaf)
{
    info[0] = info[1] = info[2] = info[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    // The top bit of the leaf selects the basic or the extended range, and each range has its own
    // highest leaf.
    const unsigned highest = static_cast<unsigned>(__get_cpuid_max(static_cast<unsigned>(leaf) & 0x80000000u, nullptr));
    if (static_cast<unsigned>(leaf) > highest)
        return false;
    __cpuid_count(static_cast<unsigned>(leaf), 0u, a, b, c, d);
    info[0] = static_cast<int>(a);
    info[1] = static_cast<int>(b);
    info[2] = static_cast<int>(c);
    info[3] = static_cast<int>(d);
    return true;
#else
    (void)leaf;
    return false;
#endif
}

uint64_t XGetBv(unsigned index)
{
#if defined(__x86_64__) || defined(__i386__)
    int info[4];
    if (!CpuId(info, 1) || !(static_cast<unsigned>(info[2]) & kOsXsave))
        return 0; // the instruction would fault
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
    return (uint64_t{hi} << 32) | lo;
#else
    (void)index;
    return 0;
#endif
}

bool CpuHasAvx()
{
    int info[4];
    if (!CpuId(info, 0) || info[0] < 1)
        return false;
    CpuId(info, 1);
    const auto ecx = static_cast<unsigned>(info[2]);
    if ((ecx & (kOsXsave | kAvx)) != (kOsXsave | kAvx))
        return false;
    // Both state bits must be set: an XCR0 of 0x3 gives 0x2 after masking and so counts as no AVX.
    return (XGetBv(0) & kXcr0SseAvx) == kXcr0SseAvx;
}

} // namespace Win
