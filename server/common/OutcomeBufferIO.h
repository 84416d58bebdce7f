// The whole-outcome side of the outcome wire, shared by the outcome kinds:
// an outcome's buffer is its head (the kind's scalars, possibly none) and
// then every container in the order ForEachOutcomeContainer gives.
//
// Head: AddSize(WireSize&, const Data&), Write(OutcomeWriter&, const Data&)
// and Read(BufferedStreamReader&, Data&) of the scalars before the
// containers.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"
#include "interfaces/OutcomeRecords.h"
#include "server/common/OutcomeWire.h"
#include "platform/win/Memory.h"

template <class Data, class Head>
uint64_t OutcomeBufferSize(const Data& d, const Head& head)
{
    WireSize size;
    head.AddSize(size, d);
    ForEachOutcomeContainer(d, [&size](const auto& container) { AddOutcomeSize(size, container); });
    return size.total;
}

// Sizes the buffer, allocates it and moves every container into it, each
// freed as soon as its bytes are in. An outcome is serialized once: a buffer
// that already holds bytes is KVS::EInternal. A failure (size, allocation)
// leaves the results and the buffer as they were.
template <class Data, class Head>
void SerializeOutcomeData(Data& d, OutcomeBuffer& buffer, const Head& head)
{
    if (buffer.bytes)
        throw KVS::EInternal();
    const uint64_t size = OutcomeBufferSize(d, head);
    if (size > SIZE_MAX)
        throw KVS::EOutOfMemory();
    auto* bytes = static_cast<uint8_t*>(KVS::MemAlloc(size_t(size)));
    Win::PrepareForWriting(bytes, size_t(size));
    buffer.bytes = bytes;
    buffer.size = size;
    OutcomeWriter writer(buffer);
    head.Write(writer, d);
    ForEachOutcomeContainer(d, [&writer](auto& container) {
        WriteOutcome(writer, container);
        FreeContainer(container);
    });
}

// Rebuilds the results; `target` is changed only when every field has been
// read (its old contents are then destroyed); a failure destroys everything
// read. What follows the last field is not read.
template <class Data, class Head, class Destroy>
void ReadOutcomeData(BufferedStreamReader& reader, Data& target, const Head& head, const Destroy& destroy)
{
    Data d{};
    KVS::ScopeGuard undo([&] { destroy(d); });
    head.Read(reader, d);
    ForEachOutcomeContainer(d, [&reader](auto& container) { ReadOutcome(reader, container); });
    undo.Dismiss();
    destroy(target);
    target = d;
}

// The head of a buffer that has none.
struct NoOutcomeHead {
    template <class Data>
    void AddSize(WireSize&, const Data&) const noexcept
    {
    }
    template <class Data>
    void Write(OutcomeWriter&, const Data&) const noexcept
    {
    }
    template <class Data>
    void Read(BufferedStreamReader&, Data&) const noexcept
    {
    }
};
