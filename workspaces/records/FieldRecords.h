// The pieces of a task's input record that several workspaces build the
// same way from their documents: the value points of a layer, the weights a
// template of the store (or the grid step) gives a fit, the stochastic
// record of a layer list and the anisotropy vector.
#pragma once

#include <cstdint>

#include "base/Array.h"
#include "base/Owned.h"
#include "base/Strings.h"
#include "interfaces/TaskInputs.h"
#include "project/TemplateStore.h"
#include "workspaces/core/Field2DModel.h"

namespace FieldRecords {

// An array of n items, item i being fill(i).
template <class Item, class Fill>
KVS::Array<Item> MakeArray(int32_t n, Fill&& fill)
{
    KVS::Array<Item> a{};
    KVS::AssignGenerated(a, n, [&](Item* slot, int32_t i) { *slot = fill(i); });
    return a;
}

// Appends an owned inner array, freeing it when the outer one cannot grow.
template <class Item>
void AppendOwned(KVS::DynArray<KVS::Array<Item>>& list, KVS::Array<Item> inner)
{
    KVS::ScopeGuard dropInner([&] { KVS::MemFree(inner.items); });
    KVS::Append(list, inner);
    dropInner.Dismiss();
}

// The layer's points as value-point records, with its weight and
// interpolation mark.
KVS::Array<ValuePointF> ValueRecords(const PointSource& layer);

// The store's effective weights of the template `name` for a 2D field of
// cell step `step`; a document whose template pointer is unset takes the
// grid-step weights, as a name the store lacks does.
SurfaceWeightsT<float> WeightsOf(const TemplateStore* templates, const KVS::SharedString& name, float step,
                                 float trend, float curvature);

// The weights of a fit of points in a box or on a package surface: the
// template of that exact name in the store ({0, wg, d × wd, wp}), else the
// rule of the spline grid step {0, 1, d × cellWidth, 4}.
TemplateWeights ResolveTemplateWeights(const TemplateStore& store, const WCHAR* name, float d, float cellWidth);

} // namespace FieldRecords

// The stochastic record of a field's grid and a list of reference and model
// layers: origin, step, no rotation, one inner array per reference layer and
// one per model layer (each in list order, an empty layer giving an empty
// array), the window (0, 0)-(cellsX, cellsY), the template's weights with
// the dependence's trend and curvature factors, its realisation count and
// sigma factor. The anisotropy is left to the caller. The arrays appended
// so far stay in `r` after a throw; the caller frees them.
void AssembleStochasticRecord(StochasticPropertyInputF& r, const StochasticLayerList& layers, const CellsInfo& cells,
                              float step, const StochDependence& d, bool useAvx);

// The anisotropy vector of a direction in degrees clockwise from +y and a
// strength: (power sin a, power cos a).
AnisotropyT<float> AnisotropyVector(float alpha, float power) noexcept;
