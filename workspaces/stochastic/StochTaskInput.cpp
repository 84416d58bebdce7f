#include "workspaces/stochastic/StochTaskInput.h"

#include <cmath>

#include "base/Owned.h"
#include "engine/spline/EngineExceptions.h"
#include "jobs/OutcomeShapes.h"
#include "workspaces/records/FieldRecords.h"

namespace {

using OutcomeShapes::Held;
using OutcomeShapes::TableShaped;

// The variations of the layers of one kind: one entry per layer of that
// kind in list order, one row per point, `count` values in each row.
bool VariationsFit(const KVS::Array<KVS::Array<KVS::Array<float>>>& v, const StochasticLayerList& layers,
                   int32_t kind, int32_t count) noexcept
{
    if (!Held(v))
        return false;
    int32_t k = 0;
    for (int32_t i = 0; i < layers.refs.count; ++i) {
        const SourceLayerRef& ref = layers.refs.items[i];
        if (ref.kind != kind)
            continue;
        if (k >= v.count)
            return false;
        const auto* layer = static_cast<const VariationValuesLayer*>(ref.layer);
        const KVS::Array<KVS::Array<float>>& rows = v.items[k++];
        if (!Held(rows) || rows.count != layer->points.count)
            return false;
        for (int32_t p = 0; p < rows.count; ++p)
            if (!Held(rows.items[p]) || rows.items[p].count != count)
                return false;
    }
    return k == v.count;
}

} // namespace

void AssembleStochTaskInput(FlatProcess2DInputF& out, const StochModel& model, bool useAvx)
{
    FlatProcess2DInputF::DestroyMembers(&out);
    out = FlatProcess2DInputF{};
    const CellsInfo& cells = model.settings.cells;
    const float step = (cells.maxX - cells.minX) / static_cast<float>(cells.cellsX);
    if (!(std::isfinite(step) && step > 0.0f))
        throw GTSR::GRID::EInvalidMetric();
    KVS::ScopeGuard emptyOnFailure([&] {
        FlatProcess2DInputF::DestroyMembers(&out);
        out = FlatProcess2DInputF{};
    });
    AssembleStochasticRecord(out, model.layers, cells, step, model.dependence, useAvx);
    out.anisotropy = AnisotropyVector(model.anisotropyAngle, model.anisotropyPower);
    out.sigmaFactor = 1.0f;
    emptyOnFailure.Dismiss();
}

void StochOutcome::Clear() noexcept
{
    FreeContainer(realisations);
    FreeContainer(referenceVariations);
    FreeContainer(modelVariations);
    arrays.clear();
}

bool StochOutcomeFits(const StochOutcome& o, const StochModel& model) noexcept
{
    const CellsInfo& c = model.settings.cells;
    const int32_t count = model.dependence.varCount;
    if (!Held(o.realisations) || o.realisations.count != count || c.cellsMul <= 0)
        return false;
    const int64_t r = c.cellsMul;
    for (int32_t k = 0; k < count; ++k)
        if (!TableShaped(o.realisations.items[k], int64_t(c.cellsY) * r + 1, int64_t(c.cellsX) * r + 1))
            return false;
    return VariationsFit(o.referenceVariations, model.layers, kApproxValuesKind, count) &&
           VariationsFit(o.modelVariations, model.layers, kModelValuesKind, count);
}
