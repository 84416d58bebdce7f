// The whole-outcome side of the outcome wire, shared by the outcome kinds:
// an outcome's buffer is its head (the kind's scalars, possibly none) and
// then every container in the order ForEachOutcomeContainer gives.
//
// Head: AddSize(WireSize&, const Data&), Write(OutcomeWriter&, const Data&)
// and Read(BufferedStreamReader&, Data&) of the scalars before the
// containers.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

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

// Sizes the buffer and moves every container into it: the buffer's pieces
// point into the containers' blocks, which the buffer frees with itself, and
// the result fields are left empty. An outcome is serialized once: a buffer
// that already holds an outcome is KVS::EInternal. A failure (size,
// allocation) leaves the results and the buffer as they were.
template <class Data, class Head>
void SerializeOutcomeData(Data& d, OutcomeBuffer& buffer, const Head& head)
{
    static_assert(std::is_trivially_copyable_v<Data>);
    if (buffer.results)
        throw KVS::EInternal();
    OutcomeBuffer made;
    made.size = OutcomeBufferSize(d, head);
    auto write = [&head](OutcomeWriter& writer, Data& from) {
        head.Write(writer, from);
        ForEachOutcomeContainer(from, [&writer](auto& container) { WriteOutcome(writer, container); });
    };
    OutcomeWriter counted(made, true);
    write(counted, d);
    if (counted.Position() != made.size)
        throw KVS::EInternal();
    auto* results = static_cast<Data*>(KVS::MemAlloc(sizeof(Data)));
    KVS::ScopeGuard drop([results] { KVS::MemFree(results); });
    try {
        made.pieces.reserve(counted.Pieces());
        made.own.reserve(size_t(counted.OwnBytes()));
        // Megabytes when the rows are short (a 3D grid's): filled at once.
        Win::PrepareForWriting(made.own.data(), made.own.capacity());
    } catch (const std::bad_alloc&) {
        throw KVS::EOutOfMemory();
    }
    // The pieces are written from the record the buffer keeps, so that the
    // pointers they free and null once read are its own; until the end the
    // caller's record still holds everything.
    std::memcpy(static_cast<void*>(results), &d, sizeof(Data));
    OutcomeWriter writer(made, false);
    write(writer, *results);
    drop.Dismiss();
    made.results = results;
    made.freeResults = [](void* p) noexcept {
        ForEachOutcomeContainer(*static_cast<Data*>(p), [](auto& container) { FreeContainer(container); });
        KVS::MemFree(p);
    };
    ForEachOutcomeContainer(d, [](auto& container) { container = std::decay_t<decltype(container)>{}; });
    buffer = std::move(made);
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
