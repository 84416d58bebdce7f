#include "server/common/OutcomeWire.h"

HRESULT OutcomeBufferRead(OutcomeBuffer& buffer, void* destination, ULONG count, ULONG* read) noexcept
{
    if (!destination && count)
        return STG_E_INVALIDPOINTER;
    const uint64_t left = buffer.position < buffer.size ? buffer.size - buffer.position : 0;
    const ULONG n = left < count ? ULONG(left) : count;
    if (n > 0)
        std::memcpy(destination, buffer.bytes + buffer.position, n);
    buffer.position += n;
    if (read)
        *read = n;
    return n == count ? S_OK : S_FALSE;
}

void FreeOutcomeBuffer(OutcomeBuffer& buffer) noexcept
{
    KVS::MemFree(buffer.bytes);
    buffer = OutcomeBuffer{};
}
