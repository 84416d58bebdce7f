#include "server/common/OutcomeWire.h"

namespace {

// The block of a piece read to its end, given back: its whole pages first
// (the heap would keep them resident among blocks still in use, the rows of
// later tables), then the block, and its pointer in the results is nulled.
void GiveUpBlock(OutcomeBuffer& buffer, const OutcomePiece& p) noexcept
{
    void* const block = const_cast<uint8_t*>(p.at);
    Win::DiscardPages(block, size_t(p.size));
    KVS::MemFree(block);
    void* const none = nullptr;
    std::memcpy(p.holder, &none, sizeof none);
    buffer.heldBytes -= p.size;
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
