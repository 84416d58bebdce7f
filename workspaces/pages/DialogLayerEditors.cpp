#include "workspaces/pages/DialogLayerEditors.h"

#include <utility>

#include "workspaces/editors/IntervalsLayerDialog.h"
#include "workspaces/editors/ValuesLayerDialog.h"
#include "workspaces/editors/VariationValuesDialog.h"

namespace Pages {

namespace {

Editors::FieldDomain DomainOf(const LayerEditArea& a) noexcept
{
    return Editors::FieldDomain{{a.minX, a.minY, a.maxX, a.maxY}, a.minValue, a.maxValue};
}

// The layer takes the accepted copy's name and points, a swap and never a
// copy; the dialog frees the old ones with its copy. `scalars` then takes
// what else the kind keeps.
template <class Dialog, class Layer, class Scalars>
bool RunEditor(KVW::Window* owner, const WCHAR* title, Layer& layer, const LayerEditArea& area, Scalars&& scalars)
{
    Dialog dialog(DomainOf(area), layer);
    if (!dialog.RunModal(title, owner))
        return false;
    Layer& copy = dialog.Copy();
    std::swap(layer.name, copy.name);
    std::swap(layer.points, copy.points);
    scalars(copy);
    return true;
}

// Weight and interpolation flag of the kinds that have them.
template <class Layer>
auto TakeScalars(Layer& layer) noexcept
{
    return [&layer](const Layer& copy) {
        layer.defWeight = copy.defWeight;
        layer.interpolate = copy.interpolate;
    };
}

} // namespace

bool DialogLayerEditors::EditValues(KVW::Window* owner, const WCHAR* title, ValuesLayer& layer,
                                    const LayerEditArea& area)
{
    return RunEditor<Editors::ValuesLayerDialog>(owner, title, layer, area, TakeScalars(layer));
}

bool DialogLayerEditors::EditIntervals(KVW::Window* owner, const WCHAR* title, IntervalsLayer& layer,
                                       const LayerEditArea& area)
{
    return RunEditor<Editors::IntervalsLayerDialog>(owner, title, layer, area, [](const IntervalsLayer&) {});
}

bool DialogLayerEditors::EditVariations(KVW::Window* owner, const WCHAR* title, VariationValuesLayer& layer,
                                        const LayerEditArea& area)
{
    return RunEditor<Editors::VariationValuesDialog>(owner, title, layer, area, TakeScalars(layer));
}

} // namespace Pages
