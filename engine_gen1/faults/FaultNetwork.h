// A fault network: fault surfaces cut along one another, as node-indexed
// triangles over one integer node table shared by all faults, with a flag per
// fault and a pair of surface parameters (u across, v up) per node. Built
// once, never changed, shared by counted references; an entry ties a network
// to the grid metric its fine coordinates belong to.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "engine_gen1/faults/FaultRecords.h"
#include "engine_gen1/faults/SourceFaults.h"
#include "engine_gen1/faults/TsroGridMetric.h"
#include "platform/win/WinTypes.h"

namespace KVG {

class FaultNetworkEntry;

struct FaultNodeParam {
    float u;
    float v;
};

// Why the surface parameters of a fault could not be made.
enum class FaultParamFailure : int32_t {
    None = 0,
    // No outline edge has both ends at z <= 0.
    NoBottomChain,
    // No outline edge has both ends at z >= one Z step.
    NoTopChain,
    // No outline edge starts where the bottom or the top chain ends.
    NoSideChain,
    // Outline edges are left over once the four chains are taken.
    OutlineLeft,
    // A parameter system is not positive definite: v (up), u (across).
    SystemVNotPositive,
    SystemUNotPositive,
};

// The parameter stage's refusal of one fault, with its reason; caught by the
// network's construction.
struct EFaultParameters : KVS::EDebug {
    FaultParamFailure reason;
    explicit EFaultParameters(FaultParamFailure r) noexcept : reason(r) {}
};

// What a reader of the surface parameters throws for a network that has
// none: the fault whose parameter stage failed (-1 when none did) and why.
struct ENoFaultParameters : KVS::ERange {
    int32_t fault;
    FaultParamFailure reason;
    ENoFaultParameters(int32_t f, FaultParamFailure r) noexcept : fault(f), reason(r) {}
};

struct FaultNetwork {
    // Holders may live in several workspaces' objects, so the count is atomic
    // like the metric's.
    std::atomic<int64_t> refCount{1};
    KVS::Array<IntPoint3> nodes;
    // One pair per node once every fault's parameter solve has succeeded;
    // empty otherwise.
    KVS::Array<FaultNodeParam> nodeParams;
    KVS::Array<IndexedFault> faults;
    KVS::Array<uint8_t> faultFlags;
    // Why nodeParams is empty: the fault whose parameter stage failed (-1 when
    // none did) and the reason (None when none).
    int32_t paramFailureFault = -1;
    FaultParamFailure paramFailure = FaultParamFailure::None;

    // Whether every node has its parameters.
    bool HasParameters() const noexcept { return nodes.count > 0 && nodeParams.count == nodes.count; }
    // ENoFaultParameters, naming the failed fault, unless HasParameters().
    void RequireParameters() const;

    FaultNetwork() = default;
    FaultNetwork(const FaultNetwork&) = delete;
    FaultNetwork& operator=(const FaultNetwork&) = delete;
    ~FaultNetwork() { Clear(); }
    void Clear() noexcept;

    // The full construction from the input faults: source faults, the cut of
    // each fault by the ones before it, the final pass, then Assemble. The
    // network must be empty. Every failure but the parameter stage's leaves it
    // empty and passes on.
    static void Create(FaultNetwork& network, const TsroGridMetric& metric,
                       const KVS::ArraySlice<const FaultInput>& faults);

    // The stages after the intersection, from the final faults: the shared
    // node table and the faults over it (nodes enter in fault, group and
    // triangle order, vertices V2, V1, V0), the flags, then the surface parameters. The network must be
    // empty. A failure of the parameter stage is recorded in paramFailure*
    // with nodeParams left empty; any other failure leaves the network empty
    // and passes on.
    static void Assemble(FaultNetwork& network, const TsroGridMetric& metric, const TrimmedFault* finalFaults,
                         int32_t faultCount, const uint8_t* flags);

    // The triangles of fault i as coordinates over the network's nodes,
    // grouped by facet (out replaced). KVS::ERange for an index outside the
    // network.
    static void FaultTriangleCoords(const FaultNetworkEntry& entry, SourceFault& out, int32_t i);
    // Per triangle of fault i, the addresses of its three node records.
    static void FaultTriangleRefs(const FaultNetworkEntry& entry, KVS::Array<TriangleRefs<const IntPoint3*>>& out,
                                  int32_t i);

    void AddRef() noexcept { refCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last frees the network (which came from
    // KVS::MakeOwned, as NewFaultNetwork makes it).
    static void Release(FaultNetwork* network) noexcept;
};

// A heap network with one reference; KVS::EOutOfMemory; what Create throws.
FaultNetwork* NewFaultNetwork(const TsroGridMetricHolder& metric, const KVS::ArraySlice<const FaultInput>& faults);

// The parameter stage of one fault: its two smoothing systems over the
// fault's own nodes, v fixed at 0 on the bottom chain and 1 on the top chain,
// u at 0 on the side chain after the bottom and 1 on the one after the top.
// Writes {u, v} of those nodes into params (one slot per network node),
// skipping and then marking nodes whose `assigned` byte is set (null: write
// all). EFaultParameters (a KVS::EDebug) with its reason when the outline is
// not a bottom chain (z <= 0), a top chain (z >= one Z step) and two side
// chains, or a system is not positive definite (v first); KVS::ERange for a
// node index outside the table.
void SolveFaultParameters(const TsroGridMetric& metric, const KVS::Array<IntPoint3>& nodes, const IndexedFault& fault,
                          FaultNodeParam* params, uint8_t* assigned);

// A network on a grid: counted references to both.
class FaultNetworkEntry {
public:
    FaultNetworkEntry() noexcept = default;
    // Takes a reference of each.
    FaultNetworkEntry(FaultNetwork* network, TsroGridMetric* metric) noexcept;
    FaultNetworkEntry(const FaultNetworkEntry& other) noexcept;
    FaultNetworkEntry& operator=(const FaultNetworkEntry&) = delete;
    virtual ~FaultNetworkEntry();

    FaultNetwork* network = nullptr;
    TsroGridMetric* metric = nullptr;
};

namespace FaultNetworkEntryArray {
// Destroys each entry (releasing its network and metric), then the buffer.
void Free(KVS::Array<FaultNetworkEntry>& array) noexcept;
// Copies of slice elements begin..end; the old entries freed first.
void Assign(KVS::Array<FaultNetworkEntry>& array, const KVS::ArraySlice<const FaultNetworkEntry>& entries);
} // namespace FaultNetworkEntryArray

} // namespace KVG
