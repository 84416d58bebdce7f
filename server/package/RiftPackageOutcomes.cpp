/*
 * Creates an outcome empty for a requested interface, or filled by taking over a run's results.
 */
#include "server/package/RiftPackageOutcomes.h"

template <class Real>
HRESULT CoBSRiftPackageLDOutcome<Real>::CreateInstance(REFIID riid, void** ppv)
{
    auto* fresh = new CoBSRiftPackageLDOutcome();
    return fresh->QueryInterface(riid, ppv);
}

template <class Real>
IBSOutcome* CoBSRiftPackageLDOutcome<Real>::Create(Data& results)
{
    auto* fresh = new CoBSRiftPackageLDOutcome();
    fresh->data_ = results;
    // Otherwise the caller's cleanup and the outcome's destructor would free the same lists.
    results = Data{};
    fresh->AddRef();
    return static_cast<IBSOutcome*>(fresh);
}

template class CoBSRiftPackageLDOutcome<float>;
template class CoBSRiftPackageLDOutcome<double>;
