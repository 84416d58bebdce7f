// The point editors of the data pages as the program's own dialogs: each
// request runs the editor dialog of the layer kind modally over a copy of
// the layer, and on acceptance the layer takes the copy's name, points
// (with their variations) and, where the kind has them, weight and flag.
#pragma once

#include "workspaces/pages/AttributePages.h"

namespace Pages {

class DialogLayerEditors final : public LayerEditors {
public:
    bool EditValues(KVW::Window* owner, const WCHAR* title, ValuesLayer& layer, const LayerEditArea& area) override;
    bool EditIntervals(KVW::Window* owner, const WCHAR* title, IntervalsLayer& layer,
                       const LayerEditArea& area) override;
    bool EditVariations(KVW::Window* owner, const WCHAR* title, VariationValuesLayer& layer,
                        const LayerEditArea& area) override;
};

} // namespace Pages
