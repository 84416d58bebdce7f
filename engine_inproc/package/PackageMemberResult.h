// The results of a surface package: one entry per member of every package
// (a surface's coefficients, an interlayer's three coefficient layers, a
// layered interlayer's random field, a nested package's own list). Every
// record begins with the package's cut-cell record, whose parts are shared
// through plain counts (one thread at a time); each record owns its own copy
// of the fault segments.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "engine_inproc/cutmesh/CutCellMesh.h"
#include "engine_inproc/faultsurface/FittedFaultSurface.h"

namespace InProcess {

enum PackageMemberKind : int32_t {
    kPackageNoMember = 0,
    kPackageSurface = 1,
    kPackageInterlayer = 2,
    kPackageLayeredInterlayer = 3,
    kPackageNested = 4,
};

// {kind, record}; a null record is an empty entry.
struct PackageMemberResult {
    int32_t kind = kPackageNoMember;
    void* record = nullptr;
};

struct PackageResultList {
    int64_t refCount = 1;
    PackageMemberResult* items = nullptr;
    int32_t count = 0;

    // Drops one reference; the last destroys the entries, last first, and
    // frees the list. Null is ignored.
    static void Release(PackageResultList* list) noexcept;
};

// A list with one reference and no entries; KVS::EOutOfMemory.
PackageResultList* NewPackageResultList();

// The volume between two surfaces: rows {previous, mean, next} of
// columnCount coefficients each, shared through layerBlock.
struct InterlayerResult : FaultSurface {
    int64_t* layerBlock = nullptr;
    float** layers = nullptr;
    int32_t rowCount = 0;
    int32_t columnCount = 0;
};

// layers x rows x columns values in [0, 1], shared through refCount.
struct SharedRandomTable {
    int64_t* refCount = nullptr;
    float*** layers = nullptr;
    int32_t layerCount = 0;
    int32_t rowCount = 0;
    int32_t columnCount = 0;
};

// An interlayer with a random value field inside it: layerCount + 2 layers
// over the node table.
struct LayeredInterlayerResult : InterlayerResult {
    SharedRandomTable randomTable{};
};

struct SurfacePackage : FaultSurface {
    PackageResultList* results = nullptr;

    // Drops the list, then releases the cut-cell record; the record is left
    // zeroed.
    static void ReleaseShared(SurfacePackage& package) noexcept;
};

// The generator the layered interlayers draw from: the C runtime's rand()
// sequence (15 bits), but private to one package calculation and started
// from its seed (1, as a job's thread starts), so a result does not depend
// on what else the thread drew before.
class PackageRandom {
public:
    explicit PackageRandom(uint32_t seed = 1) noexcept : state_(seed) {}
    int32_t Next() noexcept
    {
        state_ = state_ * 214013u + 2531011u;
        return int32_t((state_ >> 16) & 0x7FFFu);
    }

private:
    uint32_t state_;
};

// The nearest float to 1/32767: a draw times it lies in [0, 1].
constexpr float kPackageRandomScale = float(32769.0 / 1073741824.0);

// Copies the cut-cell record: one more reference on every shared part, the
// fault segments copied. Nothing is taken when the copy fails.
void CopyFaultSurfacePart(FaultSurface& target, const FaultSurface& source);

// The records, each made on the heap with the level's (or the next
// surface's) cut-cell record copied; the caller destroys them through
// DestroyMemberResult. KVS::EOutOfMemory; nothing stays allocated on a
// failure.
FittedFaultSurface* NewPackageSurfaceResult(const FaultSurface& level);
SurfacePackage* NewNestedPackageResult(const FaultSurface& level);
// KVS::ERange when either surface's values do not cover coefficientCount.
InterlayerResult* NewInterlayerResult(const FittedFaultSurface& next, const FittedFaultSurface& previous);
// Also KVS::ERange for a negative layerCount, KVS::EOverflow when
// layerCount + 2 leaves int32. The values are drawn layer by layer, row by
// row, column by column from `random`, which goes on from where the
// previous draw left it.
LayeredInterlayerResult* NewLayeredInterlayerResult(const FittedFaultSurface& next, const FittedFaultSurface& previous,
                                                    int32_t layerCount, PackageRandom& random);

// A record of the same kind sharing everything with the entry's (its own
// copy of the fault segments); an empty entry is returned as it is.
// KVS::EInternal for a record of a kind outside 1..4.
PackageMemberResult CopyMemberResult(const PackageMemberResult& entry);
// Releases the record by kind and frees it; the entry is left empty.
void DestroyMemberResult(PackageMemberResult& entry) noexcept;
// The one way a run of entries goes (a list's, or an array of them): each
// entry destroyed, last first, then their block freed. The members are left
// as they were.
template <KVS::ArrayRecord A>
void DestroyMemberResults(A& entries) noexcept
{
    KVS::FreeEach(entries, [](PackageMemberResult& entry) noexcept { DestroyMemberResult(entry); });
}

// Destroys the list's entries, then fills it with copies of the n source
// entries. KVS::ERange for a negative n or a null source; a failed copy
// destroys the copies made so far (last first) and leaves the list empty.
void AssignResultListCopy(PackageResultList& list, const PackageMemberResult* source, int32_t n);

} // namespace InProcess
