/*
 * Builds, copies and frees the tree of solved surfaces, interlayers and nested packages. A node's
 * entries hold untyped pointers, so cloning and releasing both go by the entry's kind and recurse
 * through nested nodes. Copies share the rift geometry and the interlayer rows by reference count,
 * while surface coefficients are duplicated. New objects stay in an owning handle until they are
 * complete, and scope guards roll back half-filled lists, so a throw part way leaks nothing
 * already built.
 */
#include "engine/package/PackageResult.h"

#include <algorithm>
#include <limits>

#include "base/Owned.h"
#include "engine/rift/RiftNumbering.h"
#include "interfaces/TaskInputs.h"

// The size is checked in 64 bits before anything is allocated: 3 rows of 1,000,000,000 values make
// 3,000,000,000, above the int32 limit of 2,147,483,647, and throw KVS::EOverflow instead of
// wrapping. A table with zero rows or zero length is valid and keeps values null.
template <class Real>
SharedRowTable<Real>* SharedRowTable<Real>::Create(int32_t rowCount, int32_t rowLength)
{
    if (rowCount < 0 || rowLength < 0)
        throw KVS::ERange();
    const int64_t n = int64_t(rowCount) * rowLength;
    if (n > std::numeric_limits<int32_t>::max())
        throw KVS::EOverflow();
    // This is raw memory with no constructor run, so each field has to be set by hand.
    auto* table = static_cast<SharedRowTable*>(KVS::MemAlloc(sizeof(SharedRowTable)));
    table->refCount = 1;
    table->rowCount = rowCount;
    table->rowLength = rowLength;
    table->values = nullptr;
    if (n > 0) {
        // The table has no owner yet; if the row allocation throws, the guard frees it.
        KVS::ScopeGuard undo([&] { KVS::MemFree(table); });
        table->values = static_cast<Real*>(KVS::MemAllocZeroed(size_t(n), sizeof(Real)));
        undo.Dismiss();
    }
    return table;
}

template <class Real>
void SharedRowTable<Real>::Release(SharedRowTable* table) noexcept
{
    // Each holder gives back one reference: with two holders the first call lowers the count to 1
    // and returns, the second reaches 0 and frees the rows and then the table. The count is a
    // plain integer, so holders on different threads could corrupt it.
    if (!table || --table->refCount > 0)
        return;
    KVS::MemFree(table->values);
    KVS::MemFree(table);
}

template <int K, class Real>
PackageInterlayerResultT<K, Real>* PackageInterlayerResultT<K, Real>::Create(
    const PackageSurfaceResultT<K, Real>& before, const PackageSurfaceResultT<K, Real>& after)
{
    const int32_t n = before.coefficients.count;
    // The rows pair coefficients by index, so both surfaces need the same count; the check comes
    // before any allocation.
    if (after.coefficients.count != n)
        throw KVS::EParam();
    KVS::Owned<PackageInterlayerResultT> made = KVS::MakeOwned<PackageInterlayerResultT>();
    PackageSurfaceResultT<K, Real>::FromShared(made->context, before, before.lo, before.hi, Real(0));
    KVS::DynArrayClear(made->context.coefficients); // the rows hold the values
    made->rows = SharedRowTable<Real>::Create(3, n);
    const Real* b = before.coefficients.items;
    const Real* c = after.coefficients.items;
    Real* r0 = made->rows->Row(0);
    Real* r1 = made->rows->Row(1);
    Real* r2 = made->rows->Row(2);
    // With b = 10 and c = 4, d is 6 and the rows become 4, 6 + 4 - 3 = 7 and 10, so the middle row
    // is the mean of the outer two. For n = 0 the table has no storage and the loop writes
    // nothing.
    for (int32_t k = 0; k < n; ++k) {
        const Real d = b[k] - c[k];
        r0[k] = c[k];
        // The middle row of the open quadratic spline that runs linearly
        // from the surface after to the surface before.
        r1[k] = d + c[k] - Real(0.5) * d;
        r2[k] = b[k];
    }
    return made.release();
}

template <int K, class Real>
PackageInterlayerResultT<K, Real>* PackageInterlayerResultT<K, Real>::Clone() const
{
    KVS::Owned<PackageInterlayerResultT> made = KVS::MakeOwned<PackageInterlayerResultT>();
    PackageSurfaceResultT<K, Real>::FromShared(made->context, context, context.lo, context.hi, Real(0));
    KVS::DynArrayClear(made->context.coefficients);
    // Takes another reference instead of copying, so a write to the rows through one clone shows
    // in the others.
    made->rows = SharedRowTable<Real>::Acquire(rows);
    return made.release();
}

template <int K, class Real>
PackageSurfaceResultT<K, Real>* ClonePackageSurface(const PackageSurfaceResultT<K, Real>& surface)
{
    KVS::Owned<PackageSurfaceResultT<K, Real>> made = KVS::MakeOwned<PackageSurfaceResultT<K, Real>>();
    PackageSurfaceResultT<K, Real>::FromShared(*made, surface, surface.lo, surface.hi, Real(0));
    // The new field gets its storage from the shared numbering and window, not from the source
    // array; unequal counts would make the copy below run past one of the two.
    if (made->coefficients.count != surface.coefficients.count)
        throw KVS::EInternal();
    std::copy(surface.coefficients.items, surface.coefficients.items + surface.coefficients.count,
              made->coefficients.items);
    return made.release();
}

template <int K, class Real>
void ReleasePackageMember(PackageMemberResult& entry) noexcept
{
    // The pointer is cleared before the delete, so a second call on the same entry finds null and
    // returns. The kind stays as it was.
    void* result = std::exchange(entry.result, nullptr);
    if (!result)
        return;
    // The void pointer has lost its type, so kind must name the type that was stored, or the wrong
    // destructor runs. Deleting a nested node releases its own members in turn through Destroy.
    switch (entry.kind) {
    case kPackageMemberSurface:
        KVS::OwnedDelete{}(static_cast<PackageSurfaceResultT<K, Real>*>(result));
        break;
    case kPackageMemberInterlayer:
        KVS::OwnedDelete{}(static_cast<PackageInterlayerResultT<K, Real>*>(result));
        break;
    case kPackageMemberNested:
        KVS::OwnedDelete{}(static_cast<PackageNodeT<K, Real>*>(result));
        break;
    default:
        break; // nothing of ours holds another kind
    }
}

template <int K, class Real>
void ClonePackageEntries(const KVS::DynArray<PackageMemberResult>& from, int32_t start, int32_t end,
                         KVS::DynArray<PackageMemberResult>& to)
{
    // Entries already in the list belong to the caller; the rollback stops at this index and
    // removes only what this call appended.
    const int32_t first = to.count;
    KVS::ScopeGuard undo([&] {
        for (int32_t n = to.count; n-- > first;)
            ReleasePackageMember<K, Real>(to.items[n]);
        to.count = first;
    });
    for (int32_t n = start; n < end; ++n) {
        const PackageMemberResult& e = from.items[n];
        // An entry without a result is copied as it is, whatever its kind, so the copied entries
        // keep the order and positions of the source range.
        PackageMemberResult copy{e.kind, nullptr};
        if (e.result) {
            switch (e.kind) {
            case kPackageMemberSurface:
                copy.result = ClonePackageSurface<K, Real>(*static_cast<PackageSurfaceResultT<K, Real>*>(e.result));
                break;
            case kPackageMemberInterlayer:
                copy.result = static_cast<PackageInterlayerResultT<K, Real>*>(e.result)->Clone();
                break;
            case kPackageMemberNested:
                copy.result = static_cast<PackageNodeT<K, Real>*>(e.result)->Clone();
                break;
            default:
                throw KVS::EInternal();
            }
        }
        // Until Append succeeds the clone belongs only to this local entry, and the guard frees it
        // if the list cannot grow. Once it is in the list, the guard must be dismissed, or the
        // list would keep a pointer to a deleted result.
        KVS::ScopeGuard release([&] { ReleasePackageMember<K, Real>(copy); });
        KVS::Append(to, copy);
        release.Dismiss();
    }
    undo.Dismiss();
}

template <int K, class Real>
void PackageNodeT<K, Real>::Destroy() noexcept
{
    for (int32_t n = members.count; n-- > 0;)
        ReleasePackageMember<K, Real>(members.items[n]);
    KVS::DynArrayFree(members);
    // The node is left empty but usable, since CopyTo destroys a target before filling it and the
    // destructor calls Destroy again later.
    members = {};
    context.Destroy();
    lo = hi = CellPair{};
}

template <int K, class Real>
PackageNodeT<K, Real>* PackageNodeT<K, Real>::CreateChild() const
{
    KVS::Owned<PackageNodeT> made = KVS::MakeOwned<PackageNodeT>();
    ShareRiftGeometry<K>(made->context.geometry, context.geometry);
    // The window is kept twice, in the context and in the node itself, and both need copying:
    // CreateSurface reads the node's lo and hi.
    made->context.lo = context.lo;
    made->context.hi = context.hi;
    made->lo = lo;
    made->hi = hi;
    return made.release();
}

template <int K, class Real>
PackageSurfaceResultT<K, Real>* PackageNodeT<K, Real>::CreateSurface() const
{
    KVS::Owned<PackageSurfaceResultT<K, Real>> made = KVS::MakeOwned<PackageSurfaceResultT<K, Real>>();
    PackageSurfaceResultT<K, Real>::FromShared(*made, context, lo, hi, Real(0));
    return made.release();
}

template <int K, class Real>
void PackageNodeT<K, Real>::CopyTo(PackageNodeT& to) const
{
    // Copying a node onto itself would destroy the source before it is read.
    if (&to == this)
        throw KVS::EParam();
    to.Destroy();
    // Covers the geometry and window as well: ClonePackageEntries takes back only its own entries,
    // and this guard then empties the rest of the target.
    KVS::ScopeGuard undo([&] { to.Destroy(); });
    ShareRiftGeometry<K>(to.context.geometry, context.geometry);
    to.context.lo = context.lo;
    to.context.hi = context.hi;
    to.lo = lo;
    to.hi = hi;
    // Nested entries come back here through Clone, so the whole tree is copied depth first.
    ClonePackageEntries<K, Real>(members, 0, members.count, to.members);
    undo.Dismiss();
}

template <int K, class Real>
PackageNodeT<K, Real>* PackageNodeT<K, Real>::Clone() const
{
    KVS::Owned<PackageNodeT> made = KVS::MakeOwned<PackageNodeT>();
    CopyTo(*made);
    return made.release();
}

// The template bodies are in this source file, so other sources can link only the combinations
// instantiated here; a new K or Real needs its own line. SharedRowTable depends on Real alone and
// is instantiated outside the macro, which would otherwise repeat it for K = 3 and K = 4.
#define PACKAGE_RESULT(K, Real)                                                                                    \
    template struct PackageInterlayerResultT<K, Real>;                                                             \
    template struct PackageNodeT<K, Real>;                                                                         \
    template void ReleasePackageMember<K, Real>(PackageMemberResult&) noexcept;                                   \
    template void ClonePackageEntries<K, Real>(const KVS::DynArray<PackageMemberResult>&, int32_t, int32_t,       \
                                               KVS::DynArray<PackageMemberResult>&);                              \
    template PackageSurfaceResultT<K, Real>* ClonePackageSurface<K, Real>(const PackageSurfaceResultT<K, Real>&);
PACKAGE_RESULT(3, float)
PACKAGE_RESULT(3, double)
PACKAGE_RESULT(4, float)
PACKAGE_RESULT(4, double)
#undef PACKAGE_RESULT

template struct SharedRowTable<float>;
template struct SharedRowTable<double>;
