/*
 * Measures, writes and reads the stream form of a rifted package record, whose root package is a
 * tree of members. Sizing, writing and reading are three parallel walks over the same fields, so a
 * field added or moved in one must change in the other two. A member goes out as its kind followed
 * by a payload that depends on the kind, and a nested package sends each walk back into itself.
 * Reading also has to manage ownership: each level holds what it has read until it is complete and
 * only then passes it up, so a failure at any depth unwinds without leaks.
 */
#include "server/package/PackageTaskWire.h"

#include <cstring>
#include <type_traits>

#include "base/Owned.h"
#include "server/common/TaskWireBlocks.h"

namespace {

using namespace TaskWireBlocks;

// Lets the entry points take the whole record as their parameter while the helpers below are
// written in terms of its real type.
template <class Record>
using RealOf = typename Record::RealType;

// ---------------------------------------------------------------------------
// Surfaces

template <class Real>
void AddSurfaceSize(WireSize& size, const PackageSurfaceInputT<Real>& s)
{
    AddLayerListSize(size, s.valueLayers);
    AddLayerListSize(size, s.normalLayers);
    AddLayerListSize(size, s.pointLimitLayers);
    AddAreasSize(size, s.areaLimits);
    AddAreasSize(size, s.areaIntegrals);
    // Five reals, namely three weights and two offsets, plus the two one-byte disagreement flags:
    // 22 bytes for floats, 42 for doubles.
    size.Add(5 * sizeof(Real) + 2);
    AddBlocksSize<SimilarityLinkT<Real>>(size, s.similarityLinks);
}

// The stream carries no field tags, so the order here is the format and ReadSurface must follow it
// exactly, including the LowerFirst order of the areas.
template <class Real>
void WriteSurface(ISequentialStream* stream, const PackageSurfaceInputT<Real>& s)
{
    WriteLayerList(stream, s.valueLayers);
    WriteLayerList(stream, s.normalLayers);
    WriteLayerList(stream, s.pointLimitLayers);
    WriteAreas(stream, s.areaLimits, AreaLimitOrder::LowerFirst);
    WriteAreas(stream, s.areaIntegrals, AreaLimitOrder::LowerFirst);
    StreamWriteScalar<Real>(stream, s.prevSimilarityWeight);
    StreamWriteScalar<Real>(stream, s.independenceWeight);
    StreamWriteScalar<Real>(stream, s.nextSimilarityWeight);
    StreamWriteScalar<uint8_t>(stream, s.prevDisagreement);
    StreamWriteScalar<uint8_t>(stream, s.nextDisagreement);
    StreamWriteScalar<Real>(stream, s.prevOffset);
    StreamWriteScalar<Real>(stream, s.nextOffset);
    WriteBlocks<SimilarityLinkT<Real>>(stream, s.similarityLinks);
}

// A zeroed heap record of its own; freed as a surface member when any part
// of it fails.
template <class Real>
PackageSurfaceInputT<Real>* ReadSurface(ISequentialStream* stream)
{
    // Zeroed so that the guard, if it runs halfway through, finds the lists not yet read empty.
    auto* s = static_cast<PackageSurfaceInputT<Real>*>(KVS::MemAllocZeroed(1, sizeof(PackageSurfaceInputT<Real>)));
    // Dressed up as a member so that a partial surface is freed by the same code as a finished
    // one.
    PackageMemberInput owner{kPackageMemberSurface, s};
    KVS::ScopeGuard read([&owner] { FreePackageMember<Real>(owner); });
    ReadLayerList(stream, s->valueLayers);
    ReadLayerList(stream, s->normalLayers);
    ReadLayerList(stream, s->pointLimitLayers);
    ReadAreas(stream, s->areaLimits, AreaLimitOrder::LowerFirst);
    ReadAreas(stream, s->areaIntegrals, AreaLimitOrder::LowerFirst);
    s->prevSimilarityWeight = StreamReadReal<Real>(stream);
    s->independenceWeight = StreamReadReal<Real>(stream);
    s->nextSimilarityWeight = StreamReadReal<Real>(stream);
    s->prevDisagreement = StreamReadBool(stream);
    s->nextDisagreement = StreamReadBool(stream);
    s->prevOffset = StreamReadReal<Real>(stream);
    s->nextOffset = StreamReadReal<Real>(stream);
    ReadBlocks(stream, s->similarityLinks);
    // From here the caller owns the surface; without this the guard would free what is being
    // returned.
    read.Dismiss();
    return s;
}

// ---------------------------------------------------------------------------
// Packages

template <class Real>
void AddPackageSize(WireSize& size, const PackageInputT<Real>& p)
{
    // That is 9 * 4 + 6 = 42 bytes for floats and 9 * 8 + 6 = 78 for doubles, before any member.
    size.Add(9 * sizeof(Real) + 2 + 4); // scalars, flags, member count
    // Comes before the loop, which would otherwise walk a negative count or missing items.
    CheckHeldBlock(p.members.items, p.members.count);
    for (const PackageMemberInput& m : p.members) {
        // The kind is counted for every member. Empty ones and those of an unlisted kind add
        // nothing more, which matches what WritePackage sends.
        size.Add(4);
        // The kinds that carry a payload are dereferenced below, so a missing one has to be
        // refused first.
        if (m.kind == kPackageMemberSurface || m.kind == kPackageMemberInterlayer || m.kind == kPackageMemberNested)
            CheckHeldBlock(m.payload, 1);
        if (m.kind == kPackageMemberSurface)
            AddSurfaceSize(size, *static_cast<const PackageSurfaceInputT<Real>*>(m.payload));
        else if (m.kind == kPackageMemberInterlayer)
            size.Add(4);
        else if (m.kind == kPackageMemberNested)
            AddPackageSize(size, *static_cast<const PackageInputT<Real>*>(m.payload));
    }
}

template <class Real>
void WritePackage(ISequentialStream* stream, const PackageInputT<Real>& p)
{
    // The order of this array is the order on the wire; ReadPackage names the same nine fields one
    // by one.
    const Real reals[9] = {p.weights.ws,   p.weights.wg,   p.weights.wd, p.weights.wp,       p.anisotropy.x,
                           p.anisotropy.y, p.lowerBound,   p.upperBound, p.constraintPrecision};
    for (Real r : reals)
        StreamWriteScalar<Real>(stream, r);
    StreamWriteScalar<uint8_t>(stream, p.cutExcess);
    StreamWriteScalar<uint8_t>(stream, p.useAvx);
    // Checked before the count goes out, so that a negative count is never written.
    CheckHeldBlock(p.members.items, p.members.count);
    StreamWriteScalar<int32_t>(stream, p.members.count);
    for (const PackageMemberInput& m : p.members) {
        StreamWriteScalar<int32_t>(stream, m.kind);
        if (m.kind == kPackageMemberSurface || m.kind == kPackageMemberInterlayer || m.kind == kPackageMemberNested)
            CheckHeldBlock(m.payload, 1);
        if (m.kind == kPackageMemberSurface)
            WriteSurface(stream, *static_cast<const PackageSurfaceInputT<Real>*>(m.payload));
        else if (m.kind == kPackageMemberInterlayer)
            StreamWriteScalar<int32_t>(stream, *static_cast<const int32_t*>(m.payload));
        else if (m.kind == kPackageMemberNested)
            WritePackage(stream, *static_cast<const PackageInputT<Real>*>(m.payload));
    }
}

// Declared ahead because ReadMember and ReadPackage call each other.
template <class Real>
void ReadPackage(ISequentialStream* stream, PackageInputT<Real>& p, int32_t depth);

// Fills one slot. The kind is stored with a null payload first, and the payload is attached only
// once complete, so a failure in between leaves no dangling pointer in the slot.
template <class Real>
void ReadMember(ISequentialStream* stream, PackageMemberInput* slot, int32_t depth)
{
    *slot = PackageMemberInput{StreamReadInt32(stream), nullptr};
    switch (slot->kind) {
    case kPackageMemberEmpty:
        return;
    case kPackageMemberSurface:
        slot->payload = ReadSurface<Real>(stream);
        return;
    case kPackageMemberInterlayer: {
        // Read before the cell is allocated, so a short stream leaves no cell to free.
        const int32_t value = StreamReadInt32(stream);
        auto* cell = static_cast<int32_t*>(KVS::MemAlloc(sizeof(int32_t)));
        *cell = value;
        slot->payload = cell;
        return;
    }
    case kPackageMemberNested: {
        // The root is read at depth 0 and its nested packages at depth 1. A package at depth 255
        // may still hold one at 256, but a nested member inside that one is refused before
        // anything is allocated for it.
        if (depth >= kPackageWireDepthLimit)
            throw KVS::ERange();
        // Frees the block if the read below throws. The block alone is enough, because ReadPackage
        // sets the members as its last step and a failed package therefore has none.
        auto nested = KVS::OwnedBlock<PackageInputT<Real>>::Adopt(
            static_cast<PackageInputT<Real>*>(KVS::MemAllocZeroed(1, sizeof(PackageInputT<Real>))));
        ReadPackage(stream, *nested.Get(), depth + 1);
        slot->payload = nested.Release();
        return;
    }
    default:
        // An unknown kind cannot be skipped, since the stream gives no length for a payload.
        throw KVS::EInternal();
    }
}

// The members are set only when all of them have arrived.
template <class Real>
void ReadPackage(ISequentialStream* stream, PackageInputT<Real>& p, int32_t depth)
{
    p.weights.ws = StreamReadReal<Real>(stream);
    p.weights.wg = StreamReadReal<Real>(stream);
    p.weights.wd = StreamReadReal<Real>(stream);
    p.weights.wp = StreamReadReal<Real>(stream);
    p.anisotropy.x = StreamReadReal<Real>(stream);
    p.anisotropy.y = StreamReadReal<Real>(stream);
    p.lowerBound = StreamReadReal<Real>(stream);
    p.upperBound = StreamReadReal<Real>(stream);
    p.constraintPrecision = StreamReadReal<Real>(stream);
    p.cutExcess = StreamReadBool(stream);
    p.useAvx = StreamReadBool(stream);
    const int32_t count = StreamReadInt32(stream);
    // The second callable frees a member with everything below it, for use when a later one fails.
    PackageMemberInput* items = ReadElementArray<PackageMemberInput>(
        count, [stream, depth](PackageMemberInput* slot) { ReadMember<Real>(stream, slot, depth); },
        [](PackageMemberInput& m) { FreePackageMember<Real>(m); });
    p.members = KVS::DynArray<PackageMemberInput>{items, count, count};
}

} // namespace

template <class Record>
void AddRiftPackageInputSize(WireSize& size, const Record& r)
{
    using Real = RealOf<Record>;
    // Four reals and the two cells of the first window at 8 bytes each: 32 bytes for floats, 48
    // for doubles. The second window adds its 16 further down.
    size.Add(4 * sizeof(Real) + 16);
    AddLayerListSize(size, r.rifts);
    AddPackageSize(size, r.rootPackage);
    size.Add(16);
    AddBlocksSize<Real>(size, r.coherenceWeights);
}

// Fixes the order that ReadRiftPackageInput relies on; the second window and the coherence weights
// come after the whole package tree.
template <class Record>
void WriteRiftPackageInput(ISequentialStream* stream, const Record& r)
{
    using Real = RealOf<Record>;
    StreamWriteScalar<Real>(stream, r.origin.x);
    StreamWriteScalar<Real>(stream, r.origin.y);
    StreamWriteScalar<Real>(stream, r.cellStep);
    StreamWriteScalar<Real>(stream, r.angle);
    WriteCell(stream, r.windowLow);
    WriteCell(stream, r.windowHigh);
    WriteLayerList(stream, r.rifts);
    WritePackage(stream, r.rootPackage);
    WriteCell(stream, r.secondWindowLow);
    WriteCell(stream, r.secondWindowHigh);
    WriteBlocks<Real>(stream, r.coherenceWeights);
}

template <class Record>
void ReadRiftPackageInput(ISequentialStream* stream, Record& r)
{
    using Real = RealOf<Record>;
    // Everything is gathered in this zeroed local, so the caller's record stays untouched until
    // the last field has arrived.
    Record read{};
    read.origin.x = StreamReadReal<Real>(stream);
    read.origin.y = StreamReadReal<Real>(stream);
    read.cellStep = StreamReadReal<Real>(stream);
    read.angle = StreamReadReal<Real>(stream);
    read.windowLow = ReadCell(stream);
    read.windowHigh = ReadCell(stream);
    ReadLayerList(stream, read.rifts);
    // Set once the rifts, the first owning part, are in. Members not yet read are still zero when
    // DestroyMembers meets them.
    KVS::ScopeGuard undo([&read] { Record::DestroyMembers(&read); });
    ReadPackage(stream, read.rootPackage, 0);
    read.secondWindowLow = ReadCell(stream);
    read.secondWindowHigh = ReadCell(stream);
    ReadBlocks(stream, read.coherenceWeights);
    // The assignment below copies pointers only, so the guard has to let go first or both records
    // would claim the same blocks. The old contents of r are overwritten, not freed.
    undo.Dismiss();
    r = read;
}

namespace {

template <class Record>
Record* ReadToHeap(ISequentialStream* stream)
{
    KVS::OwnedRecord<Record> read;
    ReadRiftPackageInput(stream, *read);
    // Allocated while `read` still owns the arrays; if this throws, they are freed with it.
    // Releasing first would lose them.
    auto* record = static_cast<Record*>(KVS::MemAlloc(sizeof(Record)));
    const Record taken = read.Release();
    // Moves the record bytewise, so the arrays now belong to the heap record alone.
    std::memcpy(static_cast<void*>(record), static_cast<const void*>(&taken), sizeof(Record));
    return record;
}

} // namespace

RiftPackageInputF* ReadRiftPackageInputF(ISequentialStream* stream) { return ReadToHeap<RiftPackageInputF>(stream); }
RiftPackageInputD* ReadRiftPackageInputD(ISequentialStream* stream) { return ReadToHeap<RiftPackageInputD>(stream); }

// The header only declares these templates. Without an instantiation for each record type here,
// callers in other source files would not link.
#define PACKAGE_WIRE(Record)                                                                                       \
    template void AddRiftPackageInputSize<Record>(WireSize&, const Record&);                                      \
    template void WriteRiftPackageInput<Record>(ISequentialStream*, const Record&);                               \
    template void ReadRiftPackageInput<Record>(ISequentialStream*, Record&);
PACKAGE_WIRE(RiftPackageInputF)
PACKAGE_WIRE(RiftPackageInputD)
#undef PACKAGE_WIRE
