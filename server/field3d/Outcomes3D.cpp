/*
 * Makes the outcome objects of both precisions, either empty for a class factory or holding the
 * grids of a finished run, and instantiates the class templates.
 */
#include "server/field3d/Outcomes3D.h"

template <class Real>
HRESULT CoBSFlatField3DOutcome<Real>::CreateInstance(REFIID riid, void** ppv)
{
    auto* fresh = new CoBSFlatField3DOutcome();
    return fresh->QueryInterface(riid, ppv);
}

template <class Real>
IBSOutcome* CoBSFlatField3DOutcome<Real>::Create(Data& results)
{
    auto* fresh = new CoBSFlatField3DOutcome();
    fresh->data_ = results;
    // With the caller's pointers cleared, its own cleanup cannot free the grids the outcome now
    // holds.
    results = Data{};
    fresh->AddRef();
    return static_cast<IBSOutcome*>(fresh);
}

template class CoBSFlatField3DOutcome<float>;
template class CoBSFlatField3DOutcome<double>;
