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

FittedFaultSurface BuildFaultSurface(const FaultSurfaceInput&, StageProgress&, double, double)
{
    throw KVS::EInternal();
}

FittedFaultSurface FitFaultSurface(const FaultSurface&, const FaultSurfaceInput&, StageProgress&, double, double)
{
    throw KVS::EInternal();
}

} // namespace InProcess
