// The first-generation package: an ordered list of surfaces fitted together
// (member 0 the uppermost, each next one below), with stratum marks between
// them and nested packages that are fitted after their parent inside the
// room its surfaces leave. `TsroPackage` is what the caller defines,
// `TsroPackageField` what the fit makes of it.
//
// Every package, member and result carries a copy of one surface base: all
// surfaces of a package are fitted on one coefficient layout, and the shared
// parts of the base are held by atomic reference counts (TsroSurface.h), so
// copies may be made and dropped on several threads.
//
// A member is a kind and an owned item: 1 a surface, 2 a stratum, 3 a nested
// package; a computed package may also hold an empty entry (kind 0) while it
// is being filled, or where a stratum had no surface on one side. Every item
// is made by KVS::MakeOwned and handed to the list as a KVS::Owned, so a
// failed allocation is KVS::EOutOfMemory and the list frees it with
// KVS::OwnedDelete.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"
#include "base/FineKernels.h"
#include "base/Strings.h"
#include "engine_gen1/faults/GridLayers.h"
#include "engine_gen1/problems/SmoothingElementMatrix.h"
#include "engine_gen1/problems/Stratum.h"
#include "engine_gen1/problems/TsroSurface.h"

namespace TSRO {

enum PackageMemberKind : int32_t {
    kPackageEmpty = 0,
    kPackageSurface = 1,
    kPackageStratum = 2,
    kPackageNested = 3,
};

// Level 0 names a surface of this package, level k > 0 one of the k-th
// enclosing package; target is its member index there.
struct SimilarityLink {
    int32_t level;
    int32_t target;
    float weight;
};

// Over the triangles (fine x, y) the surface merges with `target`: a member
// index of this package, INT_MIN the surface above the package, INT_MAX the
// surface below it.
struct PinchOutArea {
    KVS::Array<KVG::IntTriangle2> triangles{};
    int32_t target = 0;
    void Release() noexcept { KVS::DynArrayClear(triangles); }
};

// Carried for the workspace; the fit does not read it.
struct FloatingLayer {
    float weight = 0.0f;
    KVS::Array<KVG::GridValuePoint> points{};
    KVS::SharedString name{};
};

class TsroPackageSurface {
public:
    TsroPackageSurface() = default;
    TsroPackageSurface(const TsroPackageSurface&) = delete;
    TsroPackageSurface& operator=(const TsroPackageSurface&) = delete;
    ~TsroPackageSurface();

    float previousSimilarity = 0.0f;
    float ownWeight = 0.0f;
    float nextSimilarity = 0.0f;
    // No thickness limit keeps the surface below the previous one (or the
    // surface above the package) / above the next one (or the one below).
    uint8_t previousUnconformity = 0;
    uint8_t nextUnconformity = 0;
    float previousGap = 0.0f;
    float nextGap = 0.0f;
    KVS::DynArray<KVG::GridValueLayer> valueLayers{};
    KVS::DynArray<FloatingLayer> floatingLayers{};
    KVS::DynArray<SimilarityLink> similarities{};
    KVS::DynArray<PinchOutArea> pinchOuts{};
};

// A stratum is wanted between the surfaces around the mark.
struct TsroStratumMark {};

class TsroPackage;

struct TsroPackageMember {
    int32_t kind = kPackageEmpty;
    void* item = nullptr;
};

class TsroPackage : public TsroSurfacePart {
public:
    TsroPackage(const TsroSurfacePart& base, const TsroSurfaceWeights& weights, float curvatureFactor,
                AnisotropyVector anisotropy, float releaseThreshold, uint8_t enforceGaps);
    TsroPackage(const TsroPackage&) = delete;
    TsroPackage& operator=(const TsroPackage&) = delete;
    // Destroys the members, last first.
    ~TsroPackage();

    // A surface with empty lists appended; its index. KVS::EOverflow at
    // INT_MAX members, KVS::EOutOfMemory (the surface's block or the list's);
    // the list is unchanged then.
    int32_t AddSurface(float previousSimilarity, float ownWeight, float nextSimilarity, uint8_t previousUnconformity,
                       uint8_t nextUnconformity, float previousGap, float nextGap);
    int32_t AddStratum();
    // A nested package on a copy of this base with this package's threshold
    // and gap flag; owned by the list.
    TsroPackage& AddNestedPackage(const TsroSurfaceWeights& weights, float curvatureFactor,
                                  AnisotropyVector anisotropy);

    // The member of the kind asked for; KVS::ERange for an index outside the
    // list, KVS::EInternal for another kind.
    TsroPackageSurface& SurfaceAt(int32_t index) const;
    TsroPackage& NestedAt(int32_t index) const;
    int32_t MemberCount() const noexcept { return members.count; }
    int32_t KindAt(int32_t index) const;

    // The mean over the surface members of the mean point spacing of each
    // one's value points (a surface without points counts with 0); 0
    // without surface members.
    float MeanPointSpacing() const;

    TsroSurfaceWeights weights;
    float curvatureFactor;
    AnisotropyVector anisotropy;
    // The limit loop goes on only while the largest multiplier it releases
    // exceeds this; also the tolerance of every limit test.
    float releaseThreshold;
    // Push the solved layers apart after the limit loop so every gap holds.
    uint8_t enforceGaps;
    KVS::DynArray<TsroPackageMember> members{};

private:
    int32_t AppendMember(int32_t kind, void* item);
};

class TsroPackageField : public TsroSurfacePart {
public:
    // An empty computed package on a copy of `base`.
    explicit TsroPackageField(const TsroSurfacePart& base);
    // A deep copy: every member copied, in order; the shared parts of the
    // bases referenced. KVS::EInternal for a member of unknown kind.
    TsroPackageField(const TsroPackageField& source);
    TsroPackageField& operator=(const TsroPackageField&) = delete;
    // Destroys the members, last first.
    ~TsroPackageField();

    // Appends an entry taking over the item (destroyed when the append
    // fails); its index.
    int32_t AddEmpty();
    int32_t AddSurfaceField(KVS::Owned<TsroSurfaceField> field);
    int32_t AddStratum(KVS::Owned<TsroStratum> stratum);
    int32_t AddNested(KVS::Owned<TsroPackageField> nested);
    // Replaces entry `index` (its old item destroyed) by the item; KVS::ERange
    // outside the list (the item destroyed).
    void Replace(int32_t index, KVS::Owned<TsroStratum> stratum);
    void Replace(int32_t index, KVS::Owned<TsroPackageField> nested);

    int32_t MemberCount() const noexcept { return members.count; }
    int32_t KindAt(int32_t index) const;
    // KVS::ERange outside the list, KVS::EInternal for another kind.
    TsroSurfaceField& SurfaceAt(int32_t index) const;
    TsroStratum& StratumAt(int32_t index) const;
    TsroPackageField& NestedAt(int32_t index) const;

    KVS::DynArray<TsroPackageMember> members{};

    // A copy of one entry (its item copied deeply); KVS::EInternal for an
    // unknown kind.
    static TsroPackageMember CopyMember(const TsroPackageMember& source);
    // Destroys the entry's item (nothing for an empty one or an unknown
    // kind) and leaves the entry empty.
    static void DestroyMember(TsroPackageMember& entry) noexcept;

private:
    int32_t AppendMember(int32_t kind, void* item);
    void ReplaceMember(int32_t index, int32_t kind, void* item);
};

} // namespace TSRO
