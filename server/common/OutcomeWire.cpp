#include "server/common/OutcomeWire.h"

#include "platform/win/Memory.h"

namespace {

// The block of a piece read to its end, freed, and its pointer in the
// results nulled. The heap keeps the pages of freed blocks resident among
// the blocks still in use (the rows of later tables), so every
// kOutcomeGiveBackBytes freed they are given back to the system at once: the
// heap has joined the neighbouring rows by then, and one trim releases them
// in a few calls. Giving back each row's pages as it goes took a system call
// a row, which made the crossing of a stochastic run's tables three times
// slower than without it.
void GiveUpBlock(OutcomeBuffer& buffer, const OutcomePiece& p) noexcept
{
    KVS::MemFree(const_cast<uint8_t*>(p.at));
    void* const none = nullptr;
    std::memcpy(p.holder, &none, sizeof none);
    buffer.heldBytes -= p.size;
    buffer.freedBytes += p.size;
    if (buffer.freedBytes >= kOutcomeGiveBackBytes) {
        Win::TrimHeap();
        buffer.freedBytes = 0;
    }
}

} // namespace

HRESULT OutcomeBufferRead(OutcomeBuffer& buffer, void* destination, ULONG count, ULONG* read) noexcept
{
    if (!destination && count)
        return STG_E_INVALIDPOINTER;
    auto* to = static_cast<uint8_t*>(destination);
    ULONG n = 0;
    while (n < count && buffer.piece < buffer.pieces.size()) {
        const OutcomePiece& p = buffer.pieces[buffer.piece];
        const uint8_t* from = (p.at ? p.at : buffer.own.data() + p.offset) + buffer.pieceRead;
        const uint64_t left = p.size - buffer.pieceRead;
        const ULONG take = left < count - n ? ULONG(left) : count - n;
        std::memcpy(to + n, from, take);
        n += take;
        buffer.pieceRead += take;
        if (buffer.pieceRead == p.size) {
            if (p.holder)
                GiveUpBlock(buffer, p);
            ++buffer.piece;
            buffer.pieceRead = 0;
        }
    }
    buffer.position += n;
    if (read)
        *read = n;
    return n == count ? S_OK : S_FALSE;
}

void FreeOutcomeBuffer(OutcomeBuffer& buffer) noexcept
{
    if (buffer.results)
        buffer.freeResults(buffer.results);
    buffer = OutcomeBuffer{};
}
