// The outcome classes of the flat 2D stochastic process kind: the realisation node
// tables and point values of one run, handed to the client by move, crossing back to the
// client's process as a pulled buffer.
#pragma once

#include "server/common/ComObjects.h"
#include "server/process2d/FlatProcess2DOutcome.h"

template <class Real>
class CoBSFlatProcess2DOutcome;

template <class Real>
struct FlatProcess2DOutcomeKind;

template <>
struct FlatProcess2DOutcomeKind<float> {
    using Own = IBSFlatProcess2DOutcomeF;
    static constexpr const IID& ownIid = IID_IBSFlatProcess2DOutcomeF;
    static constexpr const CLSID& classId = CLSID_CoBSFlatProcess2DOutcomeF;
};

template <>
struct FlatProcess2DOutcomeKind<double> {
    using Own = IBSFlatProcess2DOutcomeD;
    static constexpr const IID& ownIid = IID_IBSFlatProcess2DOutcomeD;
    static constexpr const CLSID& classId = CLSID_CoBSFlatProcess2DOutcomeD;
};

template <class Real>
class CoBSFlatProcess2DOutcome final
    : public BSOutcome<CoBSFlatProcess2DOutcome<Real>, typename FlatProcess2DOutcomeKind<Real>::Own,
                       FlatProcess2DOutcomeKind<Real>::ownIid, FlatProcess2DOutcomeKind<Real>::classId> {
public:
    using Data = FlatProcess2DOutcomeDataT<Real>;

    // A new empty outcome (count 0), for class factories: the result of its
    // QueryInterface, which destroys it when the interface is refused.
    static HRESULT CreateInstance(REFIID riid, void** ppv);
    // A new outcome holding the arrays, which are moved in (the caller's are
    // left empty), with one reference held through IBSOutcome.
    // KVS::EOutOfMemory leaves the arrays with the caller.
    static IBSOutcome* Create(Data& results);

    HRESULT TakeRealisationNodes(KVS::Array<RowTable<SurfaceNodeT<Real>>>* out) override
    {
        return TakeResult(out, data_.realisationNodes);
    }
    HRESULT TakeTrendPointValues(KVS::Array<KVS::Array<KVS::Array<Real>>>* out) override
    {
        return TakeResult(out, data_.trendPointValues);
    }
    HRESULT TakeConditionPointValues(KVS::Array<KVS::Array<KVS::Array<Real>>>* out) override
    {
        return TakeResult(out, data_.conditionPointValues);
    }

    void SerializeResults(OutcomeBuffer& buffer) { SerializeFlatProcess2DOutcome(data_, buffer); }
    void ReadResults(BufferedStreamReader& reader) { ReadFlatProcess2DOutcome(reader, data_); }

    ~CoBSFlatProcess2DOutcome() override { DestroyFlatProcess2DOutcomeData(data_); }

private:
    CoBSFlatProcess2DOutcome() noexcept = default;

    Data data_{};
};

using CoBSFlatProcess2DOutcomeF = CoBSFlatProcess2DOutcome<float>;
using CoBSFlatProcess2DOutcomeD = CoBSFlatProcess2DOutcome<double>;

extern template class CoBSFlatProcess2DOutcome<float>;
extern template class CoBSFlatProcess2DOutcome<double>;
