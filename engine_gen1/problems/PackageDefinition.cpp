/*
 * Builds, copies and frees the member lists of a package definition and of its computed
 * counterpart. A member is an untyped pointer with a kind, and the kind alone decides which type
 * the pointer is cast to, so the two must be set together. The same kind stands for different
 * types in the two classes, TsroPackageSurface in one and TsroSurfaceField in the other, which is
 * why each has its own destroy function. Appending takes over the item even when it fails, and
 * typed access goes through MemberAt, which checks index, kind and pointer before the cast.
 */
#include "engine_gen1/problems/PackageDefinition.h"

#include <climits>
#include <cstring>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine_gen1/faults/SpacingTriangulation.h"

namespace TSRO {

TsroPackageSurface::~TsroPackageSurface()
{
    KVS::FreeEach(pinchOuts, [](PinchOutArea& a) noexcept { a.Release(); });
    // Links hold only plain numbers, so freeing the array is enough; the elements of the other
    // lists own memory that has to go first.
    KVS::DynArrayFree(similarities);
    KVS::FreeEach(floatingLayers, [](FloatingLayer& l) noexcept {
        KVS::DynArrayFree(l.points);
        // The destructor is called explicitly so that the layer's name is destroyed too.
        l.~FloatingLayer();
    });
    KVS::FreeEach(valueLayers, [](KVG::GridValueLayer& l) noexcept { l.Release(); });
}

namespace {

// Deleting through void* would run no destructor, so the kind picks the type first. Deleting a
// nested package runs ~TsroPackage, which comes back here for its own members and so frees the
// tree level by level.
void DestroyDefinitionMember(TsroPackageMember& m) noexcept
{
    switch (m.kind) {
    case kPackageSurface:
        KVS::OwnedDelete()(static_cast<TsroPackageSurface*>(m.item));
        break;
    case kPackageStratum:
        KVS::OwnedDelete()(static_cast<TsroStratumMark*>(m.item));
        break;
    case kPackageNested:
        KVS::OwnedDelete()(static_cast<TsroPackage*>(m.item));
        break;
    default:
        break;
    }
    // The emptied entry has kind 0, so destroying it again frees nothing.
    m = TsroPackageMember{};
}

// Both package classes use this before they cast an item. The index is tested before the entry is
// read, and a null item is refused, so the returned entry can be dereferenced as the type its list
// keeps for that kind.
const TsroPackageMember& MemberAt(const KVS::DynArray<TsroPackageMember>& members, int32_t index, int32_t kind)
{
    if (index < 0 || index >= members.count)
        throw KVS::ERange();
    const TsroPackageMember& m = members.items[index];
    if (m.kind != kind || !m.item)
        throw KVS::EInternal();
    return m;
}

} // namespace

TsroPackage::TsroPackage(const TsroSurfacePart& base, const TsroSurfaceWeights& weights_, float curvatureFactor_,
                         AnisotropyVector anisotropy_, float releaseThreshold_, uint8_t enforceGaps_)
    : TsroSurfacePart(base), weights(weights_), curvatureFactor(curvatureFactor_), anisotropy(anisotropy_),
      releaseThreshold(releaseThreshold_), enforceGaps(enforceGaps_)
{
}

TsroPackage::~TsroPackage()
{
    for (int32_t n = members.count; n-- > 0;)
        DestroyDefinitionMember(members.items[n]);
    KVS::DynArrayClear(members);
}

int32_t TsroPackage::AppendMember(int32_t kind, void* item)
{
    TsroPackageMember m{kind, item};
    // The callers have already released the item, so until the append succeeds nobody but this
    // guard frees it. After that the list entry holds the same pointer, and without Dismiss it
    // would be freed here and again with the list.
    KVS::ScopeGuard destroy([&m] { DestroyDefinitionMember(m); });
    const int32_t index = KVS::Append(members, m);
    destroy.Dismiss();
    return index;
}

int32_t TsroPackage::AddSurface(float previousSimilarity, float ownWeight, float nextSimilarity,
                                uint8_t previousUnconformity, uint8_t nextUnconformity, float previousGap,
                                float nextGap)
{
    KVS::Owned<TsroPackageSurface> s = KVS::MakeOwned<TsroPackageSurface>();
    s->previousSimilarity = previousSimilarity;
    s->ownWeight = ownWeight;
    s->nextSimilarity = nextSimilarity;
    s->previousUnconformity = previousUnconformity;
    s->nextUnconformity = nextUnconformity;
    s->previousGap = previousGap;
    s->nextGap = nextGap;
    return AppendMember(kPackageSurface, s.release());
}

int32_t TsroPackage::AddStratum() { return AppendMember(kPackageStratum, KVS::MakeOwned<TsroStratumMark>().release()); }

TsroPackage& TsroPackage::AddNestedPackage(const TsroSurfaceWeights& w, float factor, AnisotropyVector v)
{
    // Passing *this hands over only its TsroSurfacePart base: the nested package starts with an
    // empty member list.
    KVS::Owned<TsroPackage> nested = KVS::MakeOwned<TsroPackage>(*this, w, factor, v, releaseThreshold, enforceGaps);
    // The reference is taken before release() empties the owner. It stays good when the list
    // grows, because the list moves pointers and not the packages.
    TsroPackage& added = *nested;
    AppendMember(kPackageNested, nested.release());
    return added;
}

int32_t TsroPackage::KindAt(int32_t index) const
{
    if (index < 0 || index >= members.count)
        throw KVS::ERange();
    return members.items[index].kind;
}

TsroPackageSurface& TsroPackage::SurfaceAt(int32_t index) const
{
    return *static_cast<TsroPackageSurface*>(MemberAt(members, index, kPackageSurface).item);
}

TsroPackage& TsroPackage::NestedAt(int32_t index) const
{
    return *static_cast<TsroPackage*>(MemberAt(members, index, kPackageNested).item);
}

float TsroPackage::MeanPointSpacing() const
{
    // The metric is needed to set up the triangulation, so a package without one throws even if it
    // has no surfaces.
    if (!metric.get())
        throw KVS::EInternal();
    KVG::SpacingTriangulation triangulation;
    triangulation.Init(box, *metric.get());
    float sum = 0.0f;
    int32_t count = 0;
    for (int32_t n = 0; n < members.count; ++n) {
        if (members.items[n].kind != kPackageSurface)
            continue;
        const auto& s = *static_cast<const TsroPackageSurface*>(members.items[n].item);
        for (int32_t l = 0; l < s.valueLayers.count; ++l) {
            const KVG::GridValueLayer& layer = s.valueLayers.items[l];
            // Only the position of a point enters; its value plays no part in the spacing.
            for (int32_t p = 0; p < layer.points.count; ++p)
                triangulation.Insert(KVG::IntPoint2{layer.points.items[p].X, layer.points.items[p].Y});
        }
        // Surfaces weigh the same however many points they have: means of 10 and 20 give 15.
        sum += triangulation.Mean();
        ++count;
    }
    return count > 0 ? sum / float(count) : 0.0f;
}

// ---------------------------------------------------------------------------
// The computed package

TsroPackageField::TsroPackageField(const TsroSurfacePart& base) : TsroSurfacePart(base) {}

TsroPackageField::TsroPackageField(const TsroPackageField& source) : TsroSurfacePart(source)
{
    // A constructor that throws runs no destructor: the copies made so far go here.
    KVS::ScopeGuard destroy([this] {
        for (int32_t n = members.count; n-- > 0;)
            DestroyMember(members.items[n]);
        KVS::DynArrayClear(members);
    });
    // All entries are made empty before the first copy. If copying member 3 of 5 throws, the guard
    // finds entries 3 and 4 empty and frees just 0 to 2.
    if (source.members.count > 0)
        KVS::AssignRepeated(members, source.members.count, TsroPackageMember{});
    for (int32_t n = 0; n < source.members.count; ++n)
        members.items[n] = CopyMember(source.members.items[n]);
    destroy.Dismiss();
}

TsroPackageField::~TsroPackageField()
{
    for (int32_t n = members.count; n-- > 0;)
        DestroyMember(members.items[n]);
    KVS::DynArrayClear(members);
}

// Gives the new entry an item of its own, so that source and copy can be destroyed independently.
// For a nested package this runs the copy constructor, which calls back here for each member, down
// through all levels.
TsroPackageMember TsroPackageField::CopyMember(const TsroPackageMember& source)
{
    switch (source.kind) {
    case kPackageEmpty:
        return TsroPackageMember{};
    case kPackageSurface: {
        const auto& from = *static_cast<const TsroSurfaceField*>(source.item);
        // The field stays in its owner until the coefficients are copied, so a failed allocation
        // there frees it.
        KVS::Owned<TsroSurfaceField> field = KVS::MakeOwned<TsroSurfaceField>();
        static_cast<TsroSurfacePart&>(*field) = static_cast<const TsroSurfacePart&>(from);
        KVS::AssignCopy(field->coefficients, from.coefficients.count, from.coefficients.items);
        return TsroPackageMember{kPackageSurface, field.release()};
    }
    case kPackageStratum:
        return TsroPackageMember{
            kPackageStratum, KVS::MakeOwned<TsroStratum>(*static_cast<const TsroStratum*>(source.item)).release()};
    case kPackageNested:
        return TsroPackageMember{
            kPackageNested,
            KVS::MakeOwned<TsroPackageField>(*static_cast<const TsroPackageField*>(source.item)).release()};
    default:
        // The type behind an unknown kind is not known, and sharing its pointer would leave two
        // lists with one item.
        throw KVS::EInternal();
    }
}

void TsroPackageField::DestroyMember(TsroPackageMember& entry) noexcept
{
    // Empty entries carry a null item and are only reset.
    if (entry.item) {
        switch (entry.kind) {
        case kPackageSurface:
            KVS::OwnedDelete()(static_cast<TsroSurfaceField*>(entry.item));
            break;
        case kPackageStratum:
            KVS::OwnedDelete()(static_cast<TsroStratum*>(entry.item));
            break;
        case kPackageNested:
            KVS::OwnedDelete()(static_cast<TsroPackageField*>(entry.item));
            break;
        default:
            // An item of unknown kind is not ours to free.
            break;
        }
    }
    entry = TsroPackageMember{};
}

int32_t TsroPackageField::AppendMember(int32_t kind, void* item)
{
    TsroPackageMember m{kind, item};
    // Covers the item until the list holds it, as in TsroPackage::AppendMember; for an empty entry
    // there is nothing to free.
    KVS::ScopeGuard destroy([&m] { DestroyMember(m); });
    const int32_t index = KVS::Append(members, m);
    destroy.Dismiss();
    return index;
}

int32_t TsroPackageField::AddEmpty() { return AppendMember(kPackageEmpty, nullptr); }
int32_t TsroPackageField::AddSurfaceField(KVS::Owned<TsroSurfaceField> field)
{
    return AppendMember(kPackageSurface, field.release());
}
int32_t TsroPackageField::AddStratum(KVS::Owned<TsroStratum> stratum)
{
    return AppendMember(kPackageStratum, stratum.release());
}
int32_t TsroPackageField::AddNested(KVS::Owned<TsroPackageField> nested)
{
    return AppendMember(kPackageNested, nested.release());
}

void TsroPackageField::Replace(int32_t index, KVS::Owned<TsroStratum> stratum)
{
    ReplaceMember(index, kPackageStratum, stratum.release());
}
void TsroPackageField::Replace(int32_t index, KVS::Owned<TsroPackageField> nested)
{
    ReplaceMember(index, kPackageNested, nested.release());
}

// Takes over the item, whatever the outcome: the callers have released it, so a bad index must
// destroy it here before throwing. The kind of the entry may change with the item.
void TsroPackageField::ReplaceMember(int32_t index, int32_t kind, void* item)
{
    if (index < 0 || index >= members.count) {
        TsroPackageMember m{kind, item};
        DestroyMember(m);
        throw KVS::ERange();
    }
    // Nothing between freeing the old item and storing the new one can throw, so the entry never
    // keeps a freed pointer. References to the old item end here.
    DestroyMember(members.items[index]);
    members.items[index] = TsroPackageMember{kind, item};
}

int32_t TsroPackageField::KindAt(int32_t index) const
{
    if (index < 0 || index >= members.count)
        throw KVS::ERange();
    return members.items[index].kind;
}

TsroSurfaceField& TsroPackageField::SurfaceAt(int32_t index) const
{
    return *static_cast<TsroSurfaceField*>(MemberAt(members, index, kPackageSurface).item);
}

TsroStratum& TsroPackageField::StratumAt(int32_t index) const
{
    return *static_cast<TsroStratum*>(MemberAt(members, index, kPackageStratum).item);
}

TsroPackageField& TsroPackageField::NestedAt(int32_t index) const
{
    return *static_cast<TsroPackageField*>(MemberAt(members, index, kPackageNested).item);
}

} // namespace TSRO
