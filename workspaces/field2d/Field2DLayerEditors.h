// The point editors of the attribute pages in the 2D field workspace: each
// request runs the editors' dialog for the layer kind over a copy, and an
// accepted copy's name, points and scalars move into the page's layer.
#pragma once

#include "workspaces/pages/AttributePages.h"

class Field2DLayerEditors final : public Pages::LayerEditors {
public:
    bool EditValues(KVW::Window* owner, const WCHAR* title, ValuesLayer& layer,
                    const Pages::LayerEditArea& area) override;
    bool EditIntervals(KVW::Window* owner, const WCHAR* title, IntervalsLayer& layer,
                       const Pages::LayerEditArea& area) override;
    bool EditVariations(KVW::Window* owner, const WCHAR* title, VariationValuesLayer& layer,
                        const Pages::LayerEditArea& area) override;
};
