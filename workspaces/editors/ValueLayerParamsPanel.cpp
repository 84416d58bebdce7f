/*
 * Lays out the weight and the exact-fit flag of a values layer as one group box and hands both
 * back to a dialog that is being accepted.
 */
#include "workspaces/editors/ValueLayerParamsPanel.h"

#include "workspaces/editors/EditorControls.h"
#include "workspaces/editors/RandomPointsDialog.h"

namespace Editors {

ValueLayerParamsControls::ValueLayerParamsControls(float weightValue, bool exactFlag)
    : weight(FloatEdit(u"вес слоя")), exact(exactFlag, u"точное прохождение в точках", kWideCheck)
{
    weight.SetFloat(weightValue);
}

// The order of the bases in the class, not the order of this list, is what makes the controls
// exist before GroupBox receives their addresses.
ValueLayerParamsPanel::ValueLayerParamsPanel(float weightValue, bool exactFlag)
    : ValueLayerParamsControls(weightValue, exactFlag),
      GroupBox(u"Параметры слоя значений", 2, 2, 2, 2, 6,
               {&weight, &weight.Caption(), KVW::RowBreak(), &exact})
{
}

bool ValueLayerParamsPanel::Store(HWND owner, float& weightValue, bool& exactFlag) const
{
    // The check comes first because FloatValue is only meant for an edit that holds a number.
    if (!AcceptableNumbers(owner, {&weight}))
        return false;
    weightValue = weight.FloatValue();
    exactFlag = exact.State();
    return true;
}

} // namespace Editors
