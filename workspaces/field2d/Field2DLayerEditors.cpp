/*
 * Connects the attribute pages to three modal point editors. Each method opens its dialog on the
 * layer and writes back only after RunModal returned true, so a cancelled edit leaves the page's
 * layer as it was.
 */
#include "workspaces/field2d/Field2DLayerEditors.h"

#include <utility>

#include "workspaces/editors/IntervalsLayerDialog.h"
#include "workspaces/editors/ValuesLayerDialog.h"
#include "workspaces/editors/VariationValuesDialog.h"

namespace {

Editors::FieldDomain DomainOf(const Pages::LayerEditArea& a) noexcept
{
    // The rectangle goes in as lower corner, then upper corner, not as corner and size; the value
    // range follows separately.
    return Editors::FieldDomain{{a.minX, a.minY, a.maxX, a.maxY}, a.minValue, a.maxValue};
}

// The page's layer takes the editor's parts: a move, never a copy.
template <class Layer>
void TakePoints(Layer& listed, Layer& edited) noexcept
{
    listed.name = std::move(edited.name);
    // The swap leaves the page's former points with the dialog's copy, so each list keeps exactly
    // one owner.
    std::swap(listed.points, edited.points);
}

} // namespace

bool Field2DLayerEditors::EditValues(KVW::Window* owner, const WCHAR* title, ValuesLayer& layer,
                                     const Pages::LayerEditArea& area)
{
    Editors::ValuesLayerDialog dialog(DomainOf(area), layer);
    if (!dialog.RunModal(title, owner))
        return false;
    TakePoints(layer, dialog.Copy());
    // TakePoints moves just the name and the points, so the scalars can still be read from the
    // copy afterwards.
    layer.defWeight = dialog.Copy().defWeight;
    layer.interpolate = dialog.Copy().interpolate;
    return true;
}

bool Field2DLayerEditors::EditIntervals(KVW::Window* owner, const WCHAR* title, IntervalsLayer& layer,
                                        const Pages::LayerEditArea& area)
{
    Editors::IntervalsLayerDialog dialog(DomainOf(area), layer);
    if (!dialog.RunModal(title, owner))
        return false;
    // Name and points are what is written back for intervals; no weight or interpolation switch is
    // carried over here.
    TakePoints(layer, dialog.Copy());
    return true;
}

bool Field2DLayerEditors::EditVariations(KVW::Window* owner, const WCHAR* title, VariationValuesLayer& layer,
                                         const Pages::LayerEditArea& area)
{
    Editors::VariationValuesDialog dialog(DomainOf(area), layer);
    if (!dialog.RunModal(title, owner))
        return false;
    TakePoints(layer, dialog.Copy());
    layer.defWeight = dialog.Copy().defWeight;
    layer.interpolate = dialog.Copy().interpolate;
    return true;
}
