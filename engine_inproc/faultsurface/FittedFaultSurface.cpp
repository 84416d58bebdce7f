/*
 * Manages the memory of a fitted surface's values and copies data layers out of a LayerSource.
 * Values are shared through a plain, non-atomic count, and the last holder to release them frees
 * both blocks. Each public layer builder pairs a record type with its FillRange and passes both to
 * one template, which sizes the buffer and runs the filler over it.
 */
#include "engine_inproc/faultsurface/FittedFaultSurface.h"

#include "base/Exceptions.h"
#include "base/Owned.h"

namespace InProcess {

SharedFloatArray SharedFloatArray::Zeros(int32_t n)
{
    if (n < 0)
        throw KVS::ERange();
    // The owning block frees the count if allocating the values throws; ownership passes to the
    // result only at the release below.
    auto refCount = KVS::OwnedBlock<int64_t>::Adopt(static_cast<int64_t*>(KVS::MemAlloc(sizeof(int64_t))));
    *refCount.Get() = 1;
    SharedFloatArray out;
    // An empty array still gets a count but no values, so Share and Release work on it as on
    // others.
    if (n > 0)
        out.items = static_cast<float*>(KVS::MemAllocZeroed(size_t(n), sizeof(float)));
    out.refCount = refCount.Release();
    out.count = n;
    return out;
}

void SharedFloatArray::Release() noexcept
{
    // After Zeros and one Share the count is 2: the first Release only empties its holder, the
    // second frees. A holder that is already empty has no count and is skipped.
    if (refCount && --*refCount == 0) {
        KVS::MemFree(items);
        KVS::MemFree(refCount);
    }
    *this = SharedFloatArray{};
}

void FittedFaultSurface::ReleaseShared(FittedFaultSurface& surface) noexcept
{
    surface.values.Release();
    FaultSurface::ReleaseShared(surface);
    // Clears the pointers of the derived part as well, so a second call finds no values to drop.
    surface = FittedFaultSurface{};
}

namespace {

template <class T, class Filler>
KVS::Array<T> BuildLayer(const LayerSource& source, Filler fill)
{
    // Count is read once, so buffer size and loop bound agree even if the source would later
    // answer differently.
    const int32_t n = source.Count();
    if (n < 0)
        throw KVS::ERange();
    KVS::Array<T> out{};
    KVS::AssignFilled(out, n, [&](T* items, int32_t count) { fill(items, 0, count, source); });
    return out;
}

} // namespace

void RecordSource::FillRange(LimitTriangle* out, int32_t start, int32_t end, const LayerSource& source)
{
    for (int32_t i = start; i < end; ++i)
        out[i] = source.Triangle(i);
}

void PointPairFlagSource::FillRange(DepthValuePoint* out, int32_t start, int32_t end, const LayerSource& source)
{
    for (int32_t i = start; i < end; ++i) {
        DepthValuePoint& p = out[i];
        // Reset before Position writes through its references, so a coordinate the source leaves
        // alone reads as 0.
        p = DepthValuePoint{};
        source.Position(i, p.x, p.y, p.z);
        p.value = source.Value(i);
        p.weight = source.Weight(i);
        p.exact = source.Flag(i);
    }
}

void PointPairSource::FillRange(DepthMeanPoint* out, int32_t start, int32_t end, const LayerSource& source)
{
    for (int32_t i = start; i < end; ++i) {
        DepthMeanPoint& p = out[i];
        p = DepthMeanPoint{};
        source.Position(i, p.x, p.y, p.z);
        p.value = source.Value(i);
        p.weight = source.Weight(i);
    }
}

void PointFlagSource::FillRange(DepthLimitPoint* out, int32_t start, int32_t end, const LayerSource& source)
{
    for (int32_t i = start; i < end; ++i) {
        DepthLimitPoint& p = out[i];
        p = DepthLimitPoint{};
        source.Position(i, p.x, p.y, p.z);
        // The source's one Flag means the upper side here, but exactness in the value layer; the
        // filler chosen decides which.
        p.upper = source.Flag(i);
        p.value = source.Value(i);
    }
}

KVS::Array<DepthValuePoint> BuildDepthValueLayer(const LayerSource& source)
{
    return BuildLayer<DepthValuePoint>(source, PointPairFlagSource::FillRange);
}

KVS::Array<DepthMeanPoint> BuildDepthMeanLayer(const LayerSource& source)
{
    return BuildLayer<DepthMeanPoint>(source, PointPairSource::FillRange);
}

KVS::Array<DepthLimitPoint> BuildDepthLimitLayer(const LayerSource& source)
{
    return BuildLayer<DepthLimitPoint>(source, PointFlagSource::FillRange);
}

LimitArea BuildLimitArea(const LayerSource& source)
{
    LimitArea area{};
    area.triangles = BuildLayer<LimitTriangle>(source, RecordSource::FillRange);
    // Armed once the triangles exist, because the bound queries below can throw. Dismissing it
    // hands the triangles to the caller, since the area itself frees nothing.
    KVS::ScopeGuard freeArea([&area] { FreeLimitArea(area); });
    area.upper = source.UpperBound();
    area.lower = source.LowerBound();
    area.invertUpper = source.InvertUpper();
    area.invertLower = source.InvertLower();
    freeArea.Dismiss();
    return area;
}

} // namespace InProcess
