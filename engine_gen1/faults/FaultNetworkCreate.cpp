/*
 * Turns input faults into a finished network in stages: point rows, source faults, faults cut by
 * their predecessors, final faults, then the assembled tables. The intermediate arrays belong to
 * one local record, so a failure at any stage frees them while the exception unwinds.
 */
#include <new>

#include "engine_gen1/faults/FaultContainers.h"
#include "base/Owned.h"
#include "engine_gen1/faults/FaultNetwork.h"
#include "engine_gen1/faults/NetworkIntersection.h"
#include "engine_gen1/faults/SourceFaults.h"

namespace KVG {

void FaultNetwork::Create(FaultNetwork& network, const TsroGridMetric& metric,
                          const KVS::ArraySlice<const FaultInput>& faults)
{
    network.Clear();
    if (faults.begin < 0 || faults.end < faults.begin)
        throw KVS::ERange();
    const int32_t n = faults.end - faults.begin;
    struct Work {
        KVS::OwnedRecordArray<FaultRows> rows;
        KVS::OwnedListArrayOf<KVS::Array<SourceFault>> sources;
        KVS::OwnedListArrayOf<KVS::Array<TrimmedFault>> trimmed;
        KVS::OwnedListArrayOf<KVS::Array<TrimmedFault>> finals;
        KVS::OwnedExactArray<uint8_t> flags;
    } w;
    KVS::AssignGenerated(
        w.rows, n,
        [&](FaultRows* slot, int32_t i) {
            ::new (static_cast<void*>(slot)) FaultRows{};
            FaultRows::FromInput(*slot, faults.items[faults.begin + i]);
        },
        [](FaultRows& r) noexcept { r.Release(); });
    KVS::AssignGenerated(w.flags, n, [&](uint8_t* slot, int32_t i) { *slot = w.rows.items[i].flag; });
    const KVS::ArraySlice<const FaultRows> rows{0, n, w.rows.items};
    KVS::GroupedListArray::Assign(w.sources, n, [&](SourceFault* slot, int32_t i) {
        ::new (static_cast<void*>(slot)) SourceFault(BuildSourceFault(rows, metric, i));
    });
    // Fault i is cut by the faults before it, whose trimmed forms sit in the
    // slots below it in the buffer being filled.
    KVS::GroupedListArray::Assign(w.trimmed, n, [&](TrimmedFault* slot, int32_t i) {
        ::new (static_cast<void*>(slot)) TrimmedFault{};
        // For i = 2, slot - i is the start of the buffer and the count i exposes slots 0 and 1
        // only, so the slots have to be filled in ascending order.
        IntersectFaultWithNetwork(*slot, i, w.sources.items, n, slot - i, i);
    });
    IntersectFaultNetwork(w.finals, w.sources.items, n, w.trimmed.items, n);
    // Assemble takes one count for the faults and the flags, so a different number of final faults
    // would break their pairing by index.
    if (w.finals.count != n)
        throw KVS::EInternal();
    FaultNetwork::Assemble(network, metric, w.finals.items, n, w.flags.items);
}

FaultNetwork* NewFaultNetwork(const TsroGridMetricHolder& metric, const KVS::ArraySlice<const FaultInput>& faults)
{
    if (!metric)
        throw KVS::EInvalidPtr();
    // The owner frees the network if Create throws; release passes its single reference to the
    // caller.
    KVS::Owned<FaultNetwork> network = KVS::MakeOwned<FaultNetwork>();
    FaultNetwork::Create(*network, *metric, faults);
    return network.release();
}

} // namespace KVG
