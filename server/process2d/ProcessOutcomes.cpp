/*
 * Creates outcome objects, either empty or filled by move, and instantiates the class for both
 * precisions.
 */
#include "server/process2d/ProcessOutcomes.h"

template <class Real>
HRESULT CoBSFlatProcess2DOutcome<Real>::CreateInstance(REFIID riid, void** ppv)
{
    auto* fresh = new CoBSFlatProcess2DOutcome();
    return fresh->QueryInterface(riid, ppv);
}

template <class Real>
IBSOutcome* CoBSFlatProcess2DOutcome<Real>::Create(Data& results)
{
    auto* fresh = new CoBSFlatProcess2DOutcome();
    fresh->data_ = results;
    // Both records name the same blocks until this line leaves them one owner.
    results = Data{};
    fresh->AddRef();
    return static_cast<IBSOutcome*>(fresh);
}

template class CoBSFlatProcess2DOutcome<float>;
template class CoBSFlatProcess2DOutcome<double>;
