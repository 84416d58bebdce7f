#include "engine_inproc/faultsurface/FittedFaultSurface.h"

#include "base/Exceptions.h"

namespace InProcess {

SharedFloatArray SharedFloatArray::Zeros(int32_t n)
{
    if (n < 0)
        throw KVS::ERange();
    SharedFloatArray out;
    out.refCount = static_cast<int64_t*>(KVS::MemAlloc(sizeof(int64_t)));
    *out.refCount = 1;
    if (n > 0) {
        try {
            out.items = static_cast<float*>(KVS::MemAllocZeroed(size_t(n), sizeof(float)));
        } catch (...) {
            KVS::MemFree(out.refCount);
            throw;
        }
    }
    out.count = n;
    return out;
}

void SharedFloatArray::Release() noexcept
{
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
    surface = FittedFaultSurface{};
}

namespace {

template <class T, class Fill>
KVS::Array<T> BuildLayer(const LayerSource& source, Fill&& fill)
{
    const int32_t n = source.Count();
    if (n < 0)
        throw KVS::ERange();
    KVS::Array<T> out{};
    if (n == 0)
        return out;
    out.items = static_cast<T*>(KVS::MemAllocArray(size_t(n), sizeof(T)));
    out.count = n;
    try {
        for (int32_t i = 0; i < n; ++i) {
            T item{};
            source.Position(i, item.x, item.y, item.z);
            fill(item, i);
            out.items[i] = item;
        }
    } catch (...) {
        FreeLayer(out);
        throw;
    }
    return out;
}

} // namespace

KVS::Array<DepthValuePoint> BuildDepthValueLayer(const LayerSource& source)
{
    return BuildLayer<DepthValuePoint>(source, [&](DepthValuePoint& p, int32_t i) {
        p.value = source.Value(i);
        p.weight = source.Weight(i);
        p.exact = source.Flag(i);
    });
}

KVS::Array<DepthMeanPoint> BuildDepthMeanLayer(const LayerSource& source)
{
    return BuildLayer<DepthMeanPoint>(source, [&](DepthMeanPoint& p, int32_t i) {
        p.value = source.Value(i);
        p.weight = source.Weight(i);
    });
}

KVS::Array<DepthLimitPoint> BuildDepthLimitLayer(const LayerSource& source)
{
    return BuildLayer<DepthLimitPoint>(source, [&](DepthLimitPoint& p, int32_t i) {
        p.value = source.Value(i);
        p.upper = source.Flag(i);
    });
}

LimitArea BuildLimitArea(const LayerSource& source)
{
    const int32_t n = source.Count();
    if (n < 0)
        throw KVS::ERange();
    LimitArea area{};
    if (n > 0) {
        area.triangles.items = static_cast<LimitTriangle*>(KVS::MemAllocArray(size_t(n), sizeof(LimitTriangle)));
        area.triangles.count = n;
    }
    try {
        for (int32_t i = 0; i < n; ++i)
            area.triangles.items[i] = source.Triangle(i);
        area.upper = source.UpperBound();
        area.lower = source.LowerBound();
        area.invertUpper = source.InvertUpper();
        area.invertLower = source.InvertLower();
    } catch (...) {
        FreeLimitArea(area);
        throw;
    }
    return area;
}

} // namespace InProcess
