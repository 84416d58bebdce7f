/*
 * Creates rifted outcomes, either empty for class factories or filled by taking over a run's
 * results.
 */
#include "server/rift2d/RiftOutcomes.h"

template <class Real>
HRESULT CoBSRiftField2DOutcome<Real>::CreateInstance(REFIID riid, void** ppv)
{
    auto* fresh = new CoBSRiftField2DOutcome();
    return fresh->QueryInterface(riid, ppv);
}

template <class Real>
IBSOutcome* CoBSRiftField2DOutcome<Real>::Create(Data& results)
{
    auto* fresh = new CoBSRiftField2DOutcome();
    fresh->data_ = results;
    // Both copies point at the same blocks, so the caller's must forget them.
    results = Data{};
    fresh->AddRef();
    return static_cast<IBSOutcome*>(fresh);
}

template class CoBSRiftField2DOutcome<float>;
template class CoBSRiftField2DOutcome<double>;
