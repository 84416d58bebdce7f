// How a 2D task's setters add one attribute property to its lists: the
// record moves into a new slot of its list, and its property ratio and
// slope weight join their parallel arrays.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Exceptions.h"
#include "base/Owned.h"
#include "engine/field2d/InputOwnership.h"
#include "server/common/ComObjects.h"

namespace PropertyAppendDetail {

inline void AppendRecord(KVS::DynArray<FlatField2DInputF>& a, FlatField2DInputF* r)
{
    DetAttributeInputArray::Append(a, r);
}
inline void AppendRecord(KVS::DynArray<FlatField2DInputD>& a, FlatField2DInputD* r)
{
    DeterminedPropertyInputDArray::Append(a, r);
}
inline void AppendRecord(KVS::DynArray<StochasticPropertyInputF>& a, StochasticPropertyInputF* r)
{
    StochAttributeInputArray::Append(a, r);
}
inline void AppendRecord(KVS::DynArray<StochasticPropertyInputD>& a, StochasticPropertyInputD* r)
{
    StochasticPropertyInputDArray::Append(a, r);
}

} // namespace PropertyAppendDetail

// One property joins its list: ratio, weight and record, the record last, so
// that a failed growth of any of the three leaves the three arrays of equal
// length and the caller's record with its arrays.
template <class Record, class Real>
void AppendProperty(KVS::DynArray<Record>& records, KVS::DynArray<int32_t>& ratios, KVS::DynArray<Real>& weights,
                    Record* record, int32_t ratio, Real weight)
{
    if (records.count != ratios.count || records.count != weights.count)
        throw KVS::EInternal();
    KVS::Append(ratios, ratio);
    KVS::ScopeGuard dropRatio([&] { --ratios.count; });
    KVS::Append(weights, weight);
    KVS::ScopeGuard dropWeight([&] { --weights.count; });
    PropertyAppendDetail::AppendRecord(records, record);
    dropWeight.Dismiss();
    dropRatio.Dismiss();
}


// The body of AddDeterminedProperty and AddStochasticProperty over one
// kind's three arrays; a null record is E_POINTER.
template <class Record, class Real>
HRESULT AddPropertyTo(KVS::DynArray<Record>& records, KVS::DynArray<int32_t>& ratios, KVS::DynArray<Real>& weights,
                      Record* record, int32_t propertyRatio, Real slopeWeight)
{
    if (!record)
        return E_POINTER;
    return KVS::GuardedCall([&] {
        AppendProperty(records, ratios, weights, record, propertyRatio, slopeWeight);
        return S_OK;
    });
}
