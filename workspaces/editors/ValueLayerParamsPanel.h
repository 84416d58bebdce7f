// "Параметры слоя значений": the weight of a values layer and whether the
// field passes exactly through its points. A group box of its own, so the
// layer dialogs of every workspace put it into their layout as one item
// (the extra row of a point table, for instance).
#pragma once

#include "ui/Buttons.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"

namespace Editors {

// The controls exist before the group box that lays them out.
struct ValueLayerParamsControls {
    ValueLayerParamsControls(float weight, bool exact);
    KVW::NumberEdit weight;
    KVW::CheckBox exact;
};

class ValueLayerParamsPanel : private ValueLayerParamsControls, public KVW::GroupBox {
public:
    // "вес слоя" starts at weight, "точное прохождение в точках" at exact.
    ValueLayerParamsPanel(float weight, bool exact);
    ValueLayerParamsPanel(const ValueLayerParamsPanel&) = delete;
    ValueLayerParamsPanel& operator=(const ValueLayerParamsPanel&) = delete;

    // The shown weight and check state into the caller's fields. False, after
    // a message box over owner naming the field, when the weight edit holds
    // no number; the fields are then left as they were.
    bool Store(HWND owner, float& weight, bool& exact) const;

    KVW::NumberEdit& WeightEdit() noexcept { return weight; }
    KVW::CheckBox& ExactBox() noexcept { return exact; }
};

} // namespace Editors
