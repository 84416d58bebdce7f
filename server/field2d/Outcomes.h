// The outcome classes of the flat 2D field kind: they hold the results of one
// run, hand them to the client by move and cross back to the client's process
// as a pulled buffer.
#pragma once

#include "server/common/ComObjects.h"
#include "server/field2d/FlatField2DOutcome.h"

class CoBSFlatField2DOutcomeF;
class CoBSFlatField2DOutcomeD;

// The COM identity and the final class of the outcome of each precision.
template <class Real>
struct FlatField2DOutcomeKind;

template <>
struct FlatField2DOutcomeKind<float> {
    using Class = CoBSFlatField2DOutcomeF;
    using Own = IBSFlatField2DOutcomeF;
    static constexpr const IID& ownIid = IID_IBSFlatField2DOutcomeF;
    static constexpr const CLSID& classId = CLSID_CoBSFlatField2DOutcomeF;
};

template <>
struct FlatField2DOutcomeKind<double> {
    using Class = CoBSFlatField2DOutcomeD;
    using Own = IBSFlatField2DOutcomeD;
    static constexpr const IID& ownIid = IID_IBSFlatField2DOutcomeD;
    static constexpr const CLSID& classId = CLSID_CoBSFlatField2DOutcomeD;
};

// The getters and data of both precisions; the final classes add the two
// getters whose names differ.
template <class Derived, class Real>
class FlatField2DOutcomeObject
    : public BSOutcome<Derived, typename FlatField2DOutcomeKind<Real>::Own, FlatField2DOutcomeKind<Real>::ownIid,
                       FlatField2DOutcomeKind<Real>::classId> {
public:
    using Data = FlatField2DOutcomeDataT<Real>;
    using Node = SurfaceNodeT<Real>;

    // A new empty outcome (count 0), for class factories: the result of its
    // QueryInterface, which destroys it when the interface is refused.
    static HRESULT CreateInstance(REFIID riid, void** ppv);
    // A new outcome holding the results, which are moved in (the caller's
    // containers are left empty, its geometry kept), with one reference held
    // through IBSOutcome. KVS::EOutOfMemory leaves the results with the caller.
    static IBSOutcome* Create(Data& results);

    HRESULT TakeValueLayerFits(KVS::Array<KVS::Array<Real>>* out) override { return Take(out, data_.valueLayerFits); }
    HRESULT TakeNormalLayerFits(KVS::Array<KVS::Array<Real>>* out) override
    {
        return Take(out, data_.normalLayerFits);
    }
    HRESULT TakeNormalLayerNormals(KVS::Array<KVS::Array<TripleT<Real>>>* out) override
    {
        return Take(out, data_.normalLayerNormals);
    }
    HRESULT TakePropertyNodes(KVS::Array<RowTable<Node>>* out) override { return Take(out, data_.propertyNodes); }
    HRESULT TakePropertyValues(KVS::Array<RowTable<Real>>* out) override { return Take(out, data_.propertyValues); }
    HRESULT TakeStochasticPropertyNodes(KVS::Array<RowTable<Node>>* out) override
    {
        return Take(out, data_.stochasticPropertyNodes);
    }
    HRESULT TakeStochasticPropertyValues(KVS::Array<RowTable3D<Real>>* out) override
    {
        return Take(out, data_.stochasticPropertyValues);
    }

    void SerializeResults(OutcomeBuffer& buffer) { SerializeFlatField2DOutcome(data_, buffer); }
    void ReadResults(BufferedStreamReader& reader) { ReadFlatField2DOutcome(reader, data_); }

    ~FlatField2DOutcomeObject() override { DestroyFlatField2DOutcomeData(data_); }

protected:
    FlatField2DOutcomeObject() noexcept = default;

    HRESULT CopyGeometry(RealPairT<Real>* origin, Real* step, Real* angle, CellPair* low, CellPair* high,
                         int32_t* cellRatio) const noexcept
    {
        if (!origin || !step || !angle || !low || !high || !cellRatio)
            return E_POINTER;
        origin->x = data_.geometry.origin.x;
        origin->y = data_.geometry.origin.y;
        *step = data_.geometry.step;
        *angle = data_.geometry.angle;
        *low = data_.geometry.low;
        *high = data_.geometry.high;
        *cellRatio = data_.geometry.cellRatio;
        return S_OK;
    }

    template <class Container>
    static HRESULT Take(Container* out, Container& field) noexcept
    {
        return TakeResult(out, field);
    }

    Data data_{};
};

class CoBSFlatField2DOutcomeF final : public FlatField2DOutcomeObject<CoBSFlatField2DOutcomeF, float> {
public:
    HRESULT GetGridGeometry(RealPairT<float>* origin, float* step, float* angle, CellPair* low, CellPair* high,
                            int32_t* cellRatio) override
    {
        return CopyGeometry(origin, step, angle, low, high, cellRatio);
    }
    HRESULT TakeGridValues(RowTable<Node>* out) override { return Take(out, data_.reliefNodes); }
};

class CoBSFlatField2DOutcomeD final : public FlatField2DOutcomeObject<CoBSFlatField2DOutcomeD, double> {
public:
    HRESULT GetGridGeometryD(RealPairT<double>* origin, double* step, double* angle, CellPair* low, CellPair* high,
                             int32_t* cellRatio) override
    {
        return CopyGeometry(origin, step, angle, low, high, cellRatio);
    }
    HRESULT TakeGridValuesD(RowTable<Node>* out) override { return Take(out, data_.reliefNodes); }
};

extern template class FlatField2DOutcomeObject<CoBSFlatField2DOutcomeF, float>;
extern template class FlatField2DOutcomeObject<CoBSFlatField2DOutcomeD, double>;
