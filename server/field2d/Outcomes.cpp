/*
 * Creates outcome objects, either empty for a class factory or filled with a run's results.
 */
#include "server/field2d/Outcomes.h"

template <class Derived, class Real>
HRESULT FlatField2DOutcomeObject<Derived, Real>::CreateInstance(REFIID riid, void** ppv)
{
    Derived* fresh = new Derived();
    return fresh->QueryInterface(riid, ppv);
}

template <class Derived, class Real>
IBSOutcome* FlatField2DOutcomeObject<Derived, Real>::Create(Data& results)
{
    Derived* fresh = new Derived();
    // A plain copy: until the reset below, both sides point at the same containers, and the
    // caller's later cleanup would free them.
    fresh->data_ = results;
    // The containers changed hands; the geometry is plain data and stays.
    const GridGeometryT<Real> geometry = results.geometry;
    results = Data{};
    results.geometry = geometry;
    fresh->AddRef();
    return static_cast<IBSOutcome*>(fresh);
}

template class FlatField2DOutcomeObject<CoBSFlatField2DOutcomeF, float>;
template class FlatField2DOutcomeObject<CoBSFlatField2DOutcomeD, double>;
