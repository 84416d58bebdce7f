// Ownership of the rifted package record: a move hands over the three owning
// arrays of the top level, and freeing walks the package tree by member kind.
#include <cstring>

#include "engine/field2d/InputOwnership.h"

namespace {

// The surface's own block goes last because the array headers freed before it are stored inside
// it. The pointer must not be null; FreePackageMember returns early for a null payload.
template <class Real>
void FreeSurface(PackageSurfaceInputT<Real>* surface) noexcept
{
    KVS::MemFree(surface->similarityLinks.items);
    FreeAreaRecords(surface->areaIntegrals);
    FreeAreaRecords(surface->areaLimits);
    BufferPairArrayFree(surface->pointLimitLayers);
    BufferPairArrayFree(surface->normalLayers);
    BufferPairArrayFree(surface->valueLayers);
    KVS::MemFree(surface);
}

// Copies the record bitwise. The target's old bytes are overwritten without being freed, so it
// must own nothing yet. Clearing the source's arrays leaves the target their one owner; otherwise
// destroying both records would free the same blocks twice.
template <class Record>
void MovePackage(Record* target, Record* source) noexcept
{
    std::memcpy(static_cast<void*>(target), static_cast<const void*>(source), sizeof(Record));
    source->rifts = {};
    source->rootPackage.members = {};
    source->coherenceWeights = {};
}

template <class Real, class Record>
void DestroyPackage(Record* record) noexcept
{
    KVS::MemFree(record->coherenceWeights.items);
    record->coherenceWeights = {};
    FreePackageMembers<Real>(record->rootPackage.members);
    BufferPairArrayFree(record->rifts);
}

} // namespace

template <class Real>
void FreePackageMember(PackageMemberInput& member) noexcept
{
    // Payload and kind are copied out because the slot is reset before anything is freed; a second
    // call on the same slot finds a null payload and returns.
    void* payload = member.payload;
    const int32_t kind = member.kind;
    member = PackageMemberInput{kPackageMemberEmpty, nullptr};
    if (!payload)
        return;
    switch (kind) {
    case kPackageMemberSurface:
        // The payload is untyped and its kind does not tell float from double, so Real must match
        // the precision the package was built with.
        FreeSurface(static_cast<PackageSurfaceInputT<Real>*>(payload));
        break;
    case kPackageMemberNested: {
        auto* nested = static_cast<PackageInputT<Real>*>(payload);
        // Recurses through FreePackageMembers while the nested block, which holds the array
        // header, still exists.
        FreePackageMembers<Real>(nested->members);
        KVS::MemFree(nested);
        break;
    }
    case kPackageMemberInterlayer:
        KVS::MemFree(payload);
        break;
    default:
        break; // a member of another kind owns nothing
    }
}

template <class Real>
void FreePackageMembers(KVS::DynArray<PackageMemberInput>& members) noexcept
{
    // Runs from last to first: a count of 3 visits 2, 1, 0, and a count of 0 visits none.
    for (int32_t i = members.count; i-- > 0;)
        FreePackageMember<Real>(members.items[i]);
    KVS::MemFree(members.items);
    members = {};
}

template void FreePackageMember<float>(PackageMemberInput&) noexcept;
template void FreePackageMember<double>(PackageMemberInput&) noexcept;
template void FreePackageMembers<float>(KVS::DynArray<PackageMemberInput>&) noexcept;
template void FreePackageMembers<double>(KVS::DynArray<PackageMemberInput>&) noexcept;

void RiftPackageInputF::MoveConstruct(RiftPackageInputF* target, RiftPackageInputF* source) noexcept
{
    MovePackage(target, source);
}

void RiftPackageInputD::MoveConstruct(RiftPackageInputD* target, RiftPackageInputD* source) noexcept
{
    MovePackage(target, source);
}

void RiftPackageInputF::DestroyMembers(RiftPackageInputF* record) noexcept { DestroyPackage<float>(record); }
void RiftPackageInputD::DestroyMembers(RiftPackageInputD* record) noexcept { DestroyPackage<double>(record); }
