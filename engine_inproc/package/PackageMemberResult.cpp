/*
 * Makes, copies and destroys the heap records that hold a package's results, one record type per
 * member kind behind an untyped pointer. Each maker allocates an empty record, arms an undo guard,
 * copies the cut-cell record into it, adds the kind's own data and disarms the guard last, so a
 * throw on the way gives back what was taken. Copies raise plain reference counts on the heavy
 * data instead of duplicating it, and destruction lowers them, the last holder freeing the block.
 * A nested package's record holds a result list whose entries are such records again, so
 * destroying one can recurse through the tree.
 */
#include "engine_inproc/package/PackageMemberResult.h"

#include <climits>
#include <new>

#include "base/Exceptions.h"
#include "base/Owned.h"

namespace InProcess {

namespace {

template <class T>
T* NewRecord()
{
    void* p = KVS::MemAlloc(sizeof(T));
    return new (p) T{};
}

// T must be the type the record was made as: the destructor is called through it, and the callers
// hold the record as void or as a base pointer.
template <class T>
void FreeRecord(T* record) noexcept
{
    record->~T();
    KVS::MemFree(record);
}

void ReleaseLayers(InterlayerResult& r) noexcept
{
    // A null layerBlock means the record holds no layers. Otherwise the count covers this record
    // too, so reaching zero makes it the last holder.
    if (r.layerBlock && --*r.layerBlock == 0) {
        for (int32_t k = 0; k < r.rowCount; ++k)
            KVS::MemFree(r.layers[k]);
        KVS::MemFree(r.layers);
        KVS::MemFree(r.layerBlock);
    }
    // Cleared even when other holders remain, so a second release of the same record finds a null
    // count and does nothing. The undo paths rely on this: FillLayers releases on a failure, and
    // its caller's guard then releases again.
    r.layerBlock = nullptr;
    r.layers = nullptr;
    r.rowCount = 0;
    r.columnCount = 0;
}

void FreeRandomLayers(float*** layers, int32_t layerCount, int32_t rowCount) noexcept
{
    if (!layers)
        return;
    for (int32_t k = 0; k < layerCount; ++k) {
        // A table abandoned halfway through its allocation still has null layers here; both
        // pointer levels are allocated zeroed for that reason.
        if (!layers[k])
            continue;
        for (int32_t r = 0; r < rowCount; ++r)
            KVS::MemFree(layers[k][r]);
        KVS::MemFree(layers[k]);
    }
    KVS::MemFree(layers);
}

void ReleaseRandom(SharedRandomTable& t) noexcept
{
    if (t.refCount && --*t.refCount == 0) {
        FreeRandomLayers(t.layers, t.layerCount, t.rowCount);
        KVS::MemFree(t.refCount);
    }
    // The dimensions are needed to walk the table above, so they are reset only after it is freed.
    t = SharedRandomTable{};
}

// Builds the interlayer part of `out` (its cut-cell record already copied).
void FillLayers(InterlayerResult& out, const FittedFaultSurface& next, const FittedFaultSurface& previous)
{
    const int32_t n = next.coefficientCount;
    // The loop below reads n floats from both surfaces, but n comes from next alone, so previous
    // has to be checked against the same n.
    if (n < 0 || next.values.count < n || previous.values.count < n || (n > 0 && (!next.values.items ||
                                                                                 !previous.values.items)))
        throw KVS::ERange();
    // The count is made first because ReleaseLayers frees nothing without it; with it at 1, the
    // guard can free whatever the steps below managed to allocate.
    out.layerBlock = static_cast<int64_t*>(KVS::MemAlloc(sizeof(int64_t)));
    *out.layerBlock = 1;
    KVS::ScopeGuard undo([&] { ReleaseLayers(out); });
    out.layers = static_cast<float**>(KVS::MemAllocZeroed(3, sizeof(float*)));
    // Set only once the row table exists: if that allocation throws, rowCount is still 0 and the
    // release touches no row.
    out.rowCount = 3;
    out.columnCount = n;
    // An empty surface still gets a block of one float per row, so the size asked for is never
    // zero.
    for (int k = 0; k < 3; ++k)
        out.layers[k] = static_cast<float*>(KVS::MemAllocArray(size_t(n > 0 ? n : 1), sizeof(float)));
    undo.Dismiss();
    const float* a = previous.values.items;
    const float* b = next.values.items;
    // With previous 2 and next 6 at a coefficient, the three rows get 2, 4 and 6.
    for (int32_t i = 0; i < n; ++i) {
        out.layers[0][i] = a[i];
        out.layers[1][i] = (a[i] + b[i]) / 2.0f;
        out.layers[2][i] = b[i];
    }
}

void ReleaseInterlayer(InterlayerResult& r) noexcept
{
    ReleaseLayers(r);
    FaultSurface::ReleaseShared(r);
}

} // namespace

void PackageResultList::Release(PackageResultList* list) noexcept
{
    if (!list || --list->refCount != 0)
        return;
    // A nested entry drops its own list in turn, so this descends as far as the lists have no
    // other holder.
    DestroyMemberResults(*list);
    FreeRecord(list);
}

PackageResultList* NewPackageResultList()
{
    return NewRecord<PackageResultList>();
}

void SurfacePackage::ReleaseShared(SurfacePackage& package) noexcept
{
    PackageResultList::Release(package.results);
    FaultSurface::ReleaseShared(package);
    package = SurfacePackage{};
}

void CopyFaultSurfacePart(FaultSurface& target, const FaultSurface& source)
{
    // The segments go into a local list first. If that copy throws, no count has been raised and
    // the target is unchanged.
    FaultSegmentList faults{};
    const FaultSegmentList& from = source.faults;
    if (from.itemCount < 0 || from.groupCount < 0)
        throw KVS::ERange();
    faults.Assign(from.itemCount, from.groupCount, [&](FaultSegment* items, KVS::IntPair* groups) {
        for (int32_t k = 0; k < from.itemCount; ++k)
            items[k] = from.items[k];
        for (int32_t k = 0; k < from.groupCount; ++k)
            groups[k] = from.groups[k];
    });
    // The target's old members are overwritten without being released, so it must hold nothing on
    // entry.
    target.fit = source.fit;
    if (target.fit)
        FitResult::AddRef(target.fit);
    target.metric = source.metric;
    if (target.metric)
        ++target.metric->refCount;
    target.window = source.window;
    target.faults = faults;
    target.coefficientCount = source.coefficientCount;
    target.cutCells = source.cutCells.Share();
    target.nodes = source.nodes.Share();
    target.cells = source.cells.Share();
}

FittedFaultSurface* NewPackageSurfaceResult(const FaultSurface& level)
{
    FittedFaultSurface* r = NewRecord<FittedFaultSurface>();
    KVS::ScopeGuard undo([&] {
        FittedFaultSurface::ReleaseShared(*r);
        FreeRecord(r);
    });
    CopyFaultSurfacePart(*r, level);
    // The values are a fresh array of this record's own; the solver later writes its solution
    // straight into it.
    r->values = SharedFloatArray::Zeros(level.coefficientCount);
    undo.Dismiss();
    return r;
}

SurfacePackage* NewNestedPackageResult(const FaultSurface& level)
{
    SurfacePackage* r = NewRecord<SurfacePackage>();
    KVS::ScopeGuard undo([&] {
        SurfacePackage::ReleaseShared(*r);
        FreeRecord(r);
    });
    CopyFaultSurfacePart(*r, level);
    // Until this succeeds results is null, which the release in the guard accepts.
    r->results = NewPackageResultList();
    undo.Dismiss();
    return r;
}

InterlayerResult* NewInterlayerResult(const FittedFaultSurface& next, const FittedFaultSurface& previous)
{
    InterlayerResult* r = NewRecord<InterlayerResult>();
    KVS::ScopeGuard undo([&] {
        ReleaseInterlayer(*r);
        FreeRecord(r);
    });
    // The cut-cell record is taken from next only; previous contributes just its values, so both
    // must use the same coefficient numbering.
    CopyFaultSurfacePart(*r, next);
    FillLayers(*r, next, previous);
    undo.Dismiss();
    return r;
}

LayeredInterlayerResult* NewLayeredInterlayerResult(const FittedFaultSurface& next, const FittedFaultSurface& previous,
                                                    int32_t layerCount, PackageRandom& random)
{
    if (layerCount < 0)
        throw KVS::ERange();
    // Checked before the addition below: 2147483645 layers still give 2147483647, one more would
    // overflow.
    if (layerCount > INT_MAX - 2)
        throw KVS::EOverflow();
    LayeredInterlayerResult* r = NewRecord<LayeredInterlayerResult>();
    KVS::ScopeGuard undo([&] {
        ReleaseRandom(r->randomTable);
        ReleaseInterlayer(*r);
        FreeRecord(r);
    });
    CopyFaultSurfacePart(*r, next);
    FillLayers(*r, next, previous);
    const int32_t L = layerCount + 2, R = r->nodes.rowCount, C = r->nodes.colCount;
    if (R < 0 || C < 0)
        throw KVS::ERange();
    SharedRandomTable& t = r->randomTable;
    // With an empty node table the random table stays empty and nothing is drawn, so the generator
    // does not advance for later interlayers.
    if (R > 0 && C > 0) {
        float*** layers = static_cast<float***>(KVS::MemAllocZeroed(size_t(L), sizeof(float**)));
        // The outer guard cannot see this table until it is stored in the record, so it needs its
        // own guard meanwhile.
        KVS::ScopeGuard freeLayers([&] { FreeRandomLayers(layers, L, R); });
        for (int32_t k = 0; k < L; ++k) {
            layers[k] = static_cast<float**>(KVS::MemAllocZeroed(size_t(R), sizeof(float*)));
            for (int32_t i = 0; i < R; ++i)
                layers[k][i] = static_cast<float*>(KVS::MemAllocArray(size_t(C), sizeof(float)));
        }
        // The last allocation, made while the table is still guarded. After it ownership passes to
        // the record without a step that can throw, and since no number has been drawn yet, a
        // failure leaves the generator where it was.
        t.refCount = static_cast<int64_t*>(KVS::MemAlloc(sizeof(int64_t)));
        freeLayers.Dismiss();
        *t.refCount = 1;
        t.layers = layers;
        t.layerCount = L;
        t.rowCount = R;
        t.columnCount = C;
        // The loop order is part of the result, as it decides which draw lands in which node. From
        // seed 1 the first draw is 41, stored as about 0.00125; the largest draw, 32767, rounds to
        // exactly 1.
        for (int32_t k = 0; k < L; ++k)
            for (int32_t i = 0; i < R; ++i)
                for (int32_t j = 0; j < C; ++j)
                    layers[k][i][j] = float(random.Next()) * kPackageRandomScale;
    }
    undo.Dismiss();
    return r;
}

PackageMemberResult CopyMemberResult(const PackageMemberResult& entry)
{
    if (!entry.record)
        return entry;
    switch (entry.kind) {
    case kPackageSurface: {
        const auto& from = *static_cast<const FittedFaultSurface*>(entry.record);
        FittedFaultSurface* r = NewRecord<FittedFaultSurface>();
        // Freeing the bare record is enough, because a failed copy has taken no references.
        KVS::ScopeGuard undo([&] { FreeRecord(r); });
        CopyFaultSurfacePart(*r, from);
        undo.Dismiss();
        // The coefficients are shared, not duplicated, so a write through one record shows in the
        // other.
        r->values = from.values.Share();
        return PackageMemberResult{entry.kind, r};
    }
    case kPackageInterlayer:
    case kPackageLayeredInterlayer: {
        const auto& from = *static_cast<const InterlayerResult*>(entry.record);
        InterlayerResult* r = entry.kind == kPackageInterlayer ? NewRecord<InterlayerResult>()
                                                               : NewRecord<LayeredInterlayerResult>();
        // The record is held through its base type, so the kind decides which type it is destroyed
        // as.
        KVS::ScopeGuard undo([&] {
            if (entry.kind == kPackageInterlayer)
                FreeRecord(r);
            else
                FreeRecord(static_cast<LayeredInterlayerResult*>(r));
        });
        CopyFaultSurfacePart(*r, from);
        undo.Dismiss();
        if (from.layerBlock)
            ++*from.layerBlock;
        r->layerBlock = from.layerBlock;
        r->layers = from.layers;
        r->rowCount = from.rowCount;
        r->columnCount = from.columnCount;
        if (entry.kind == kPackageLayeredInterlayer) {
            const SharedRandomTable& t = static_cast<const LayeredInterlayerResult&>(from).randomTable;
            // A field over an empty node table has no count to raise.
            if (t.refCount)
                ++*t.refCount;
            static_cast<LayeredInterlayerResult*>(r)->randomTable = t;
        }
        return PackageMemberResult{entry.kind, r};
    }
    case kPackageNested: {
        const auto& from = *static_cast<const SurfacePackage*>(entry.record);
        SurfacePackage* r = NewRecord<SurfacePackage>();
        KVS::ScopeGuard undo([&] { FreeRecord(r); });
        CopyFaultSurfacePart(*r, from);
        undo.Dismiss();
        // The whole nested list is shared through one count; its entries are not copied one by
        // one.
        if (from.results)
            ++from.results->refCount;
        r->results = from.results;
        return PackageMemberResult{entry.kind, r};
    }
    default:
        throw KVS::EInternal();
    }
}

void DestroyMemberResult(PackageMemberResult& entry) noexcept
{
    if (entry.record) {
        switch (entry.kind) {
        case kPackageSurface: {
            auto* r = static_cast<FittedFaultSurface*>(entry.record);
            FittedFaultSurface::ReleaseShared(*r);
            FreeRecord(r);
            break;
        }
        case kPackageInterlayer: {
            auto* r = static_cast<InterlayerResult*>(entry.record);
            ReleaseInterlayer(*r);
            FreeRecord(r);
            break;
        }
        case kPackageLayeredInterlayer: {
            auto* r = static_cast<LayeredInterlayerResult*>(entry.record);
            ReleaseRandom(r->randomTable);
            ReleaseInterlayer(*r);
            FreeRecord(r);
            break;
        }
        case kPackageNested: {
            auto* r = static_cast<SurfacePackage*>(entry.record);
            SurfacePackage::ReleaseShared(*r);
            FreeRecord(r);
            break;
        }
        default:
            // A record of no known kind is not this code's to free.
            break;
        }
    }
    // Emptying the entry makes destroying it again harmless.
    entry = PackageMemberResult{};
}

void AssignResultListCopy(PackageResultList& list, const PackageMemberResult* source, int32_t n)
{
    if (n < 0 || (n > 0 && !source))
        throw KVS::ERange();
    // The old entries go before the source is read, so the source must not be the list's own
    // entries.
    DestroyMemberResults(list);
    // Destroying leaves the pointer and count as they were. They are cleared before the copying,
    // which can throw, so that a later release does not walk freed entries.
    list.items = nullptr;
    list.count = 0;
    KVS::Array<PackageMemberResult> copies{};
    KVS::AssignGenerated(
        copies, n, [source](PackageMemberResult* slot, int32_t k) { *slot = CopyMemberResult(source[k]); },
        [](PackageMemberResult& made) noexcept { DestroyMemberResult(made); });
    // The finished block changes owner here. The list's refCount is not touched, so every holder
    // of the list sees the new entries.
    list.items = copies.items;
    list.count = copies.count;
}

} // namespace InProcess
