/*
 * Builds, resets and tears down the document of a 2D field. The constructor relies on the member
 * initialisers of the header and adds the template store and what differs by slot. SetDefaults
 * works on a document already in use, so it empties lists and writes the defaults out again,
 * leaving the listeners alone. Both hand the same borrowed store to the surface and to the slots.
 */
#include "workspaces/core/Field2DModel.h"

namespace {

// Minimum and maximum attribute colour of each slot, as 0x00BBGGRR: 0x002080 is red 0x80, green
// 0x20, blue 0. The constructor and SetDefaults share the table, so a new and a reset document
// agree.
constexpr COLORREF kPropColours[Field2DModel::kSlotCount][2] = {
    {0x002080, 0x00C0FF},
    {0x804010, 0x1080F0},
    {0x804050, 0x20C0C0},
};

} // namespace

Field2DModel::Field2DModel(TemplateStore* templates) noexcept
{
    settings.surface.templates = templates;
    for (int32_t k = 0; k < kSlotCount; ++k) {
        detSlots[k].dependence.templates = templates;
        detSlots[k].index = k;
        stochSlots[k].dependence.templates = templates;
        stochSlots[k].index = k;
        propDecorations[k].index = k;
        propDecorations[k].minPropColor = kPropColours[k][0];
        propDecorations[k].maxPropColor = kPropColours[k][1];
    }
}

Field2DModel::~Field2DModel()
{
    // Slots first, then the field's own parts; members go in reverse order
    // anyway, this only makes the order of the layer lists explicit.
    for (int32_t k = kSlotCount; k > 0; --k)
        stochSlots[k - 1].layers.Clear();
    for (int32_t k = kSlotCount; k > 0; --k)
        detSlots[k - 1].layers.Clear();
}

void Field2DModel::SetDefaults(TemplateStore* templates) noexcept
{
    errorText.Release();
    settings.cells = CellsInfo{};
    settings.surface.templateName.Release();
    settings.surface = FieldAnisotropy{};
    // The assignment above has set the pointer to null, so the store must be put back. The same
    // holds for both dependences in the loop below.
    settings.surface.templates = templates;
    settings.sourceLayers.Clear();
    // The counters are set apart from clearing the list, so that a reset document counts from 0
    // again.
    for (int32_t& c : settings.sourceLayers.created)
        c = 0;
    settings.rifts.rifts.Clear();
    settings.rifts.use = false;
    settings.rifts.smoothS = 0.01f;
    settings.rifts.smoothP = 1.0f;
    settings.rifts.smoothK = 20.0f;
    settings.rifts.calcEps = 0.001f;

    KVS::DynArrayClear(decoration.fillLevels);
    // FieldDecoration cannot be copied, so its defaults are repeated here and must match the
    // initialisers in the header.
    decoration.cageColor = 0x000000;
    decoration.frontFieldColor = 0x0080AF;
    decoration.backFieldColor = 0x808080;
    decoration.levelStartColor = 0x002080;
    decoration.levelEndColor = 0x00C0FF;

    for (int32_t k = 0; k < kSlotCount; ++k) {
        DetAttributeSlot& d = detSlots[k];
        d.propCells = AttributeCellsInfo{};
        d.dependence = DetDependence{};
        d.dependence.templates = templates;
        d.layers.Clear();
        d.layers.created[0] = d.layers.created[1] = 0;
        d.index = k;
        d.isDeterministic = false;

        StochAttributeSlot& s = stochSlots[k];
        s.propCells = AttributeCellsInfo{};
        s.dependence = StochDependence{};
        s.dependence.templates = templates;
        s.layers.Clear();
        s.layers.created[0] = s.layers.created[1] = 0;
        s.index = k;
        s.isStochastic = false;

        propDecorations[k].index = k;
        propDecorations[k].minPropColor = kPropColours[k][0];
        propDecorations[k].maxPropColor = kPropColours[k][1];
    }
}
