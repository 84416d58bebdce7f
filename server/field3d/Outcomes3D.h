// The outcome classes of the flat 3D field kind: the value and gradient
// grids of one run, handed to the client by move, crossing back to the
// client's process as a pulled buffer.
#pragma once

#include "server/common/ComObjects.h"
#include "server/field3d/FlatField3DOutcome.h"

template <class Real>
class CoBSFlatField3DOutcome;

template <class Real>
struct FlatField3DOutcomeKind;

template <>
struct FlatField3DOutcomeKind<float> {
    using Own = IBSFlatField3DOutcomeF;
    static constexpr const IID& ownIid = IID_IBSFlatField3DOutcomeF;
    static constexpr const CLSID& classId = CLSID_CoBSFlatField3DOutcomeF;
};

template <>
struct FlatField3DOutcomeKind<double> {
    using Own = IBSFlatField3DOutcomeD;
    static constexpr const IID& ownIid = IID_IBSFlatField3DOutcomeD;
    static constexpr const CLSID& classId = CLSID_CoBSFlatField3DOutcomeD;
};

template <class Real>
class CoBSFlatField3DOutcome final
    : public BSOutcome<CoBSFlatField3DOutcome<Real>, typename FlatField3DOutcomeKind<Real>::Own,
                       FlatField3DOutcomeKind<Real>::ownIid, FlatField3DOutcomeKind<Real>::classId> {
public:
    using Data = FlatField3DOutcomeDataT<Real>;

    // A new empty outcome (count 0), for class factories: the result of its
    // QueryInterface, which destroys it when the interface is refused.
    static HRESULT CreateInstance(REFIID riid, void** ppv);
    // A new outcome holding the grids, which are moved in (the caller's are
    // left empty), with one reference held through IBSOutcome.
    // KVS::EOutOfMemory leaves the grids with the caller.
    static IBSOutcome* Create(Data& results);

    HRESULT TakeGridValues3D(RowTable3D<Real>* out) override { return TakeResult(out, data_.valueGrid); }
    HRESULT TakeGridGradients3D(RowTable3D<TripleT<Real>>* out) override
    {
        return TakeResult(out, data_.gradientGrid);
    }

    void SerializeResults(OutcomeBuffer& buffer) { SerializeFlatField3DOutcome(data_, buffer); }
    void ReadResults(BufferedStreamReader& reader) { ReadFlatField3DOutcome(reader, data_); }

    ~CoBSFlatField3DOutcome() override { DestroyFlatField3DOutcomeData(data_); }

private:
    CoBSFlatField3DOutcome() noexcept = default;

    Data data_{};
};

using CoBSFlatField3DOutcomeF = CoBSFlatField3DOutcome<float>;
using CoBSFlatField3DOutcomeD = CoBSFlatField3DOutcome<double>;

extern template class CoBSFlatField3DOutcome<float>;
extern template class CoBSFlatField3DOutcome<double>;
