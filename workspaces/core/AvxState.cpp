#include "workspaces/core/AvxState.h"

#include "platform/win/Cpu.h"

bool IsAvxStateEnabled()
{
    // The state the operating system saves on a switch is XCR0, readable
    // once it announces OSXSAVE; bit 2 is the AVX (upper YMM) state.
    int info[4];
    if (!Win::CpuId(info, 1) || !(info[2] & (1 << 27)))
        return false;
    return (Win::XGetBv(0) & 4u) != 0;
}
