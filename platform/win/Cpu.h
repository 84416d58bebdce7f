// Processor feature tests behind the choice between the AVX and SSE2 kernels.
#pragma once

#include <cstdint>

namespace Win {

// CPUID with the given leaf (sub-leaf 0): info = {eax, ebx, ecx, edx}. Returns
// false (and zeros) on a processor without CPUID.
bool CpuId(int info[4], int leaf);
// XGETBV: the extended control register `index` (0 is XCR0). Only valid when
// CPUID leaf 1 reports OSXSAVE; 0 otherwise.
uint64_t XGetBv(unsigned index);
// True when the processor has AVX and the operating system saves the YMM
// registers (OSXSAVE, and XCR0 with the SSE and AVX state bits).
bool CpuHasAvx();

} // namespace Win
