/*
 * Shows one area limit with its rings and lets the user change the name, the value and the choice
 * between maximum and minimum. The controls are filled from a copy of the area, and OnOK writes
 * them back into it once the value reads as a number.
 */
#include "workspaces/editors/ZAreaLimitDialog.h"

#include "workspaces/editors/EditorControls.h"
#include "workspaces/editors/RandomPointsDialog.h"

namespace Editors {

// The copy is declared before the tree because the tree is built on copy_.rings. The two radio
// buttons start from area.flag and its negation, so exactly one is checked.
ZAreaLimitDialog::ZAreaLimitDialog(bool depth, const NamedArea& area)
    : LayoutDialog(40, 40, 40, 40, 0, {}),
      copy_(area),
      // There is nothing an area limit could be read from: the button is
      // shown, as in the other area editors, but not offered.
      load_(u"Загрузить из файла", kLoadButton, true),
      name_(kNameEdit),
      tree_(copy_.rings),
      value_(KVW::EditForm::Float, u"значение", KVW::Sized(60, 12, 2), KVW::Sized(0, 12, 0)),
      maximum_(area.flag, depth ? u"максимальная глубина" : u"максимальная высота", KVW::Sized(100, 12, 2), true),
      minimum_(!area.flag, depth ? u"минимальная глубина" : u"минимальная высота", KVW::Sized(100, 12, 2, true),
               false),
      params_(u"Параметры ограничения", 2, 2, 2, 2, 6, {&value_, &maximum_, &minimum_})
{
    name_.SetName(copy_.name.Text());
    value_.SetFloat(copy_.value);
    KVW::LayoutItem* const items[] = {&load_, KVW::RowBreak(), &name_, KVW::RowBreak(), &tree_, KVW::RowBreak(),
                                      &params_, KVW::RowBreak(), &cancel_, &accept_, nullptr};
    Root().SetItems(items);
}

void ZAreaLimitDialog::OnOK()
{
    if (!AcceptableNumbers(GetHandle(), {&value_}))
        return;
    KVS::WideString::AssignName(copy_.name, name_.Name());
    copy_.value = value_.FloatValue();
    // Reading one button is enough, since the two exclude each other: unchecked means the minimum
    // was chosen.
    copy_.flag = maximum_.IsChecked();
    LayoutDialog::OnOK();
}

} // namespace Editors
