// The outcome classes of the rifted 2D field kind: the rift-cut or resampled
// surfaces of one run with their properties and the relief at the data
// points, handed to the client by move, crossing back to the client's
// process as a pulled buffer.
#pragma once

#include "server/common/ComObjects.h"
#include "server/rift2d/RiftField2DOutcome.h"

template <class Real>
class CoBSRiftField2DOutcome;

template <class Real>
struct RiftField2DOutcomeKind;

template <>
struct RiftField2DOutcomeKind<float> {
    using Own = IBSRiftField2DOutcomeF;
    static constexpr const IID& ownIid = IID_IBSRiftField2DOutcomeF;
    static constexpr const CLSID& classId = CLSID_CoBSRiftField2DOutcomeF;
};

template <>
struct RiftField2DOutcomeKind<double> {
    using Own = IBSRiftField2DOutcomeD;
    static constexpr const IID& ownIid = IID_IBSRiftField2DOutcomeD;
    static constexpr const CLSID& classId = CLSID_CoBSRiftField2DOutcomeD;
};

template <class Real>
class CoBSRiftField2DOutcome final
    : public BSOutcome<CoBSRiftField2DOutcome<Real>, typename RiftField2DOutcomeKind<Real>::Own,
                       RiftField2DOutcomeKind<Real>::ownIid, RiftField2DOutcomeKind<Real>::classId> {
public:
    using Data = RiftField2DOutcomeDataT<Real>;
    using Triangle = SurfaceTriangleT<Real>;
    using Mesh = SurfaceMeshT<Real>;

    // A new empty outcome (count 0), for class factories: the result of its
    // QueryInterface, which destroys it when the interface is refused.
    static HRESULT CreateInstance(REFIID riid, void** ppv);
    // A new outcome holding the results, which are moved in (the caller's
    // are left empty), with one reference held through IBSOutcome.
    // KVS::EOutOfMemory leaves the results with the caller.
    static IBSOutcome* Create(Data& results);

    HRESULT TakeReliefTriangles(KVS::Array<Triangle>* out) override { return TakeResult(out, data_.reliefTriangles); }
    HRESULT TakeTriangleMesh(Mesh* out) override
    {
        if (out && out->vertices == data_.reliefMesh.vertices)
            return S_OK;
        return TakeResult(out, data_.reliefMesh);
    }
    HRESULT TakeValueLayerFits(KVS::Array<KVS::Array<Real>>* out) override
    {
        return TakeResult(out, data_.valueLayerFits);
    }
    HRESULT TakeNormalLayerFits(KVS::Array<KVS::Array<Real>>* out) override
    {
        return TakeResult(out, data_.normalLayerFits);
    }
    HRESULT TakeNormalLayerNormals(KVS::Array<KVS::Array<TripleT<Real>>>* out) override
    {
        return TakeResult(out, data_.normalLayerNormals);
    }
    HRESULT TakePropertyTriangles(KVS::Array<KVS::Array<Triangle>>* out) override
    {
        return TakeResult(out, data_.propertyTriangles);
    }
    HRESULT TakePropertyTriangleValues(KVS::Array<KVS::Array<TripleT<Real>>>* out) override
    {
        return TakeResult(out, data_.propertyTriangleValues);
    }
    HRESULT TakeStochasticPropertyTriangles(KVS::Array<KVS::Array<Triangle>>* out) override
    {
        return TakeResult(out, data_.stochasticPropertyTriangles);
    }
    HRESULT TakeStochasticPropertyTriangleValues(KVS::Array<RowTable<TripleT<Real>>>* out) override
    {
        return TakeResult(out, data_.stochasticPropertyTriangleValues);
    }
    HRESULT TakePropertyMeshes(KVS::Array<Mesh>* out) override { return TakeResult(out, data_.propertyMeshes); }
    HRESULT TakePropertyMeshValues(KVS::Array<KVS::Array<Real>>* out) override
    {
        return TakeResult(out, data_.propertyMeshValues);
    }
    HRESULT TakeStochasticPropertyMeshes(KVS::Array<Mesh>* out) override
    {
        return TakeResult(out, data_.stochasticPropertyMeshes);
    }
    HRESULT TakeStochasticPropertyMeshValues(KVS::Array<RowTable<Real>>* out) override
    {
        return TakeResult(out, data_.stochasticPropertyMeshValues);
    }

    void SerializeResults(OutcomeBuffer& buffer) { SerializeRiftField2DOutcome(data_, buffer); }
    void ReadResults(BufferedStreamReader& reader) { ReadRiftField2DOutcome(reader, data_); }

    ~CoBSRiftField2DOutcome() override { DestroyRiftField2DOutcomeData(data_); }

private:
    CoBSRiftField2DOutcome() noexcept = default;

    Data data_{};
};

using CoBSRiftField2DOutcomeF = CoBSRiftField2DOutcome<float>;
using CoBSRiftField2DOutcomeD = CoBSRiftField2DOutcome<double>;

extern template class CoBSRiftField2DOutcome<float>;
extern template class CoBSRiftField2DOutcome<double>;
