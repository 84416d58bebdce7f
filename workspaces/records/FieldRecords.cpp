/*
 * Turns a document's layers and template choice into plain records for a task.
 * AssembleStochasticRecord converts the matching layers through ValueRecords, hands the arrays
 * over with AppendOwned and takes its weights from WeightsOf. ResolveTemplateWeights is a separate
 * route with its own rule, and no state is kept between calls.
 */
#include "workspaces/records/FieldRecords.h"

#include <cmath>

namespace FieldRecords {

SurfaceWeightsT<float> WeightsOf(const TemplateStore* templates, const KVS::SharedString& name, float step,
                                 float trend, float curvature)
{
    TemplateWeights w;
    if (templates) {
        w = templates->EffectiveWeights(name.Text(), step, trend, curvature);
    } else {
        // A fresh store stands in for the unset one, so the fallback inside EffectiveWeights
        // applies and its rule is not written out a second time.
        TemplateStore none;
        w = none.EffectiveWeights(name.Text(), step, trend, curvature);
    }
    return SurfaceWeightsT<float>{w.ws, w.wg, w.wd, w.wp};
}

KVS::Array<ValuePointF> ValueRecords(const PointSource& layer)
{
    return MakeArray<ValuePointF>(layer.Count(), [&](int32_t i) {
        const Point2F p = layer.Position(i);
        return ValuePointF{p.x, p.y, layer.Value(i), layer.Weight(), uint8_t(layer.Interpolate() ? 1 : 0)};
    });
}

TemplateWeights ResolveTemplateWeights(const TemplateStore& store, const WCHAR* name, float d, float cellWidth)
{
    if (name && name[0]) {
        const int32_t index = store.IndexOf(name);
        if (index >= 0 && index < store.Count()) {
            const TemplateWeights& e = store.At(index).weights;
            // The template's own ws is dropped and d scales wd alone; cellWidth counts only in the
            // fallback below.
            return TemplateWeights{0.0f, e.wg, d * e.wd, e.wp};
        }
    }
    return TemplateWeights{0.0f, 1.0f, d * cellWidth, 4.0f};
}

} // namespace FieldRecords

using FieldRecords::AppendOwned;
using FieldRecords::ValueRecords;
using FieldRecords::WeightsOf;

void AssembleStochasticRecord(StochasticPropertyInputF& r, const StochasticLayerList& layers, const CellsInfo& cells,
                              float step, const StochDependence& d, bool useAvx)
{
    r.origin = {cells.minX, cells.minY};
    r.cellStep = step;
    r.angle = 0.0f;
    for (int32_t k = 0; k < layers.Count(); ++k) {
        const SourceLayerRef& ref = layers.refs.items[k];
        // The cast is unchecked, so the kind tag must match the layer's real class. Layers of the
        // other kind wait for the second pass.
        if (ref.kind == kApproxValuesKind)
            AppendOwned(r.trendLayers, ValueRecords(*static_cast<ApproxValuesLayer*>(ref.layer)));
    }
    for (int32_t k = 0; k < layers.Count(); ++k) {
        const SourceLayerRef& ref = layers.refs.items[k];
        if (ref.kind == kModelValuesKind)
            AppendOwned(r.conditionLayers, ValueRecords(*static_cast<ModelValuesLayer*>(ref.layer)));
    }
    r.windowLow = CellPair{0, 0};
    r.windowHigh = CellPair{cells.cellsY, cells.cellsX};
    r.weights = WeightsOf(d.templates, d.templateName, step, d.wStohastic, d.wDivGrad);
    r.realisationCount = d.varCount;
    r.sigmaFactor = d.sigmaFactor;
    r.useAvx = useAvx ? 1 : 0;
}

AnisotropyT<float> AnisotropyVector(float alpha, float power) noexcept
{
    // The factor is pi / 180. Sine comes first because the angle starts at +y: strength 0.4 gives
    // (0, 0.4) at 0 degrees and about (0.4, 0) at 90.
    const float a = alpha * 0.017453294f;
    return AnisotropyT<float>{power * std::sin(a), power * std::cos(a)};
}
