// The outcome classes of the rifted package kind: the surface meshes and the
// interlayer cell grids of one run, handed to the client by move, crossing
// back to the client's process as a pulled buffer.
#pragma once

#include "server/common/ComObjects.h"
#include "server/package/RiftPackageOutcomeWire.h"

template <class Real>
struct RiftPackageOutcomeKind;

template <>
struct RiftPackageOutcomeKind<float> {
    using Own = IBSRiftPackageLDOutcomeF;
    static constexpr const IID& ownIid = IID_IBSRiftPackageLDOutcomeF;
    static constexpr const CLSID& classId = CLSID_CoBSRiftPackageLDOutcomeF;
};

template <>
struct RiftPackageOutcomeKind<double> {
    using Own = IBSRiftPackageLDOutcomeD;
    static constexpr const IID& ownIid = IID_IBSRiftPackageLDOutcomeD;
    static constexpr const CLSID& classId = CLSID_CoBSRiftPackageLDOutcomeD;
};

template <class Real>
class CoBSRiftPackageLDOutcome final
    : public BSOutcome<CoBSRiftPackageLDOutcome<Real>, typename RiftPackageOutcomeKind<Real>::Own,
                       RiftPackageOutcomeKind<Real>::ownIid, RiftPackageOutcomeKind<Real>::classId> {
public:
    using Data = RiftPackageOutcomeDataT<Real>;

    static HRESULT CreateInstance(REFIID riid, void** ppv);
    // A new outcome holding the results, which are moved in (the caller's
    // are left empty), with one reference held through IBSOutcome.
    // KVS::EOutOfMemory leaves the results with the caller.
    static IBSOutcome* Create(Data& results);

    HRESULT TakeSurfaceMeshes(KVS::DynArray<PackageSurfaceMeshT<Real>>* out) override
    {
        return TakeList(out, data_.surfaceMeshes, data_.surfaceMeshCapacity);
    }
    HRESULT TakeInterlayerGrids(KVS::DynArray<PackageCellGridT<Real>>* out) override
    {
        return TakeList(out, data_.interlayerGrids, data_.interlayerGridCapacity);
    }

    void SerializeResults(OutcomeBuffer& buffer) { SerializeRiftPackageOutcome(data_, buffer); }
    void ReadResults(BufferedStreamReader& reader) { ReadRiftPackageOutcome(reader, data_); }

    ~CoBSRiftPackageLDOutcome() override { DestroyRiftPackageOutcomeData(data_); }

private:
    CoBSRiftPackageLDOutcome() noexcept = default;

    // A place that already holds the list (an empty one into an empty place
    // in particular) changes nothing; what the place held before is not
    // freed: the caller passes an empty list.
    template <class T>
    static HRESULT TakeList(KVS::DynArray<T>* out, KVS::Array<T>& list, int32_t& capacity) noexcept
    {
        if (!out)
            return E_POINTER;
        if (out->items == list.items)
            return S_OK;
        *out = KVS::DynArray<T>{list.items, list.count, capacity < list.count ? list.count : capacity};
        list = KVS::Array<T>{};
        capacity = 0;
        return S_OK;
    }

    Data data_{};
};

using CoBSRiftPackageLDOutcomeF = CoBSRiftPackageLDOutcome<float>;
using CoBSRiftPackageLDOutcomeD = CoBSRiftPackageLDOutcome<double>;

extern template class CoBSRiftPackageLDOutcome<float>;
extern template class CoBSRiftPackageLDOutcome<double>;
