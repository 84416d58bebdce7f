/*
 * Edits the name, kind and weight of one inclined fault and lists its panels in a tree. The dialog
 * works on its own copy, fault_, while kind_ holds the choice between fault and rupture together
 * with the weight to show. The check box handlers change kind_ and ShowKind then redraws the
 * controls from it. Name and weight reach fault_ only in OnOK, so the caller should take the
 * result only after acceptance.
 */
#include "workspaces_extra/box3d/InclinedFaultDialog.h"

#include <cstring>

namespace Box3D {

namespace {

// Cuts the text to fit and always closes it when capacity is positive: with a capacity of 4,
// "abcdef" becomes "abc" and the zero.
void CopyText(const char16_t* text, WCHAR* buffer, int capacity)
{
    if (capacity <= 0)
        return;
    int i = 0;
    for (; text[i] && i < capacity - 1; ++i)
        buffer[i] = text[i];
    buffer[i] = 0;
}

} // namespace

InclinedFaultDialog::PanelTree::PanelTree(const InclinedFault& fault)
    : ModelTreeView(KVW::Sized(240, 200, 2, true, true)), fault_(fault)
{
}

void InclinedFaultDialog::PanelTree::TopText(int32_t, WCHAR* buffer, int capacity)
{
    CopyText(u"поверхность разлома", buffer, capacity);
}

// The buffer is emptied before the index check, so an unknown child shows as blank.
void InclinedFaultDialog::PanelTree::ChildText(int32_t, int32_t child, WCHAR* buffer, int capacity)
{
    if (capacity <= 0)
        return;
    buffer[0] = 0;
    if (child < 0 || size_t(child) >= fault_.panels.size())
        return;
    char16_t text[kPanelTextCapacity];
    FormatPanel(text, kPanelTextCapacity, fault_.panels[size_t(child)]);
    CopyText(text, buffer, capacity);
}

InclinedFaultDialog::InclinedFaultDialog(const InclinedFault& fault)
    : LayoutDialog(40, 40, 40, 40, 0,
                   {&faultBox_, &weight_, &weight_.Caption(), &gap_, &ruptureBox_, KVW::RowBreak(), &name_,
                    KVW::RowBreak(), &tree_, KVW::RowBreak(), &cancel_, &accept_}),
      fault_(fault), kind_(InitialFaultKind(fault.weight)), faultBox_(false, u"Разлом", KVW::Sized(40, 24, 2)),
      weight_(KVW::EditForm::Float, u"вес на когерентность", KVW::Sized(80, 12, 2), KVW::Sized(80, 12, 2)),
      ruptureBox_(false, u"Разрыв", KVW::Sized(40, 24, 2)), name_(KVW::Sized(120, 12, 2, true)), tree_(fault_)
{
    faultBox_.SetChangeHandler(KVS::Closure::CreateMember(this, &InclinedFaultDialog::OnFault));
    ruptureBox_.SetChangeHandler(KVS::Closure::CreateMember(this, &InclinedFaultDialog::OnRupture));
    faultBox_.SetState(!kind_.rupture);
    ruptureBox_.SetState(kind_.rupture);
}

bool InclinedFaultDialog::OnInitDialog(KVW::Window* focus)
{
    const bool result = LayoutDialog::OnInitDialog(focus);
    // The limit holds for typing only; a longer name set by SetText is not cut by it. The message
    // needs the edit's window, hence the base call first.
    SendMessageW(name_.GetHandle(), EM_LIMITTEXT, 126, 0);
    name_.SetText(fault_.name.c_str());
    ShowKind();
    return result;
}

// Makes the two boxes act as a pair: the chosen one is checked and disabled, so the choice changes
// only by clicking the other. The weight can be edited only for a fault.
void InclinedFaultDialog::ShowKind()
{
    faultBox_.SetState(!kind_.rupture);
    faultBox_.SetCheck(!kind_.rupture);
    faultBox_.Enable(kind_.rupture);
    ruptureBox_.SetState(kind_.rupture);
    ruptureBox_.SetCheck(kind_.rupture);
    ruptureBox_.Enable(!kind_.rupture);
    weight_.SetFloat(kind_.shown);
    weight_.Enable(!kind_.rupture);
}

void InclinedFaultDialog::OnRupture(KVW::CheckBox*)
{
    // The weight must be read before ShowKind, which overwrites the edit with kind_.shown.
    ChooseRupture(kind_, weight_.FloatValue());
    ShowKind();
}

void InclinedFaultDialog::OnFault(KVW::CheckBox*)
{
    ChooseFault(kind_);
    ShowKind();
}

// The results are stored before the base class handles the acceptance. The weight passes through
// AcceptedWeight with the kind, as the edit alone does not tell a rupture from a fault.
void InclinedFaultDialog::OnOK()
{
    WCHAR text[kMaxNameLength + 1] = {};
    name_.GetText(text, static_cast<int>(kMaxNameLength + 1));
    fault_.name = text;
    fault_.weight = AcceptedWeight(kind_, weight_.FloatValue());
    LayoutDialog::OnOK();
}

} // namespace Box3D
