/*
 * Shows copies of a network's name and surfaces for editing, with a tree that reads its texts
 * straight from the dialog's surface list. Selecting a surface sets the two check boxes; clicking
 * the enabled one flips that surface's flag and refreshes its tree text. Flag changes land in the
 * copy at once, while the name is read back in OnOK, so a caller should take the results after
 * acceptance.
 */
#include "workspaces_extra/faultscene/FaultNetworkDialog.h"

#include <cstdio>

namespace FaultScenes {

namespace {

// The capacity counts the terminating zero: with 5, "abcdef" becomes "abcd" and a zero. A capacity
// of zero or less leaves the buffer untouched.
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

std::u16string FormatSegment(const KVG::FaultPointPair& s)
{
    // snprintf cuts at 119 characters plus the zero, so very large coordinates shorten the text
    // and do not overrun the array.
    char text[120];
    std::snprintf(text, sizeof text, "(%.2f; %.2f; %.2f) - (%.2f; %.2f; %.2f)", double(s.first.x), double(s.first.y),
                  double(s.first.z), double(s.second.x), double(s.second.y), double(s.second.z));
    std::u16string out;
    for (const char* c = text; *c; ++c)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    return out;
}

const char16_t* SurfaceKindText(const FaultSurface& surface) noexcept
{
    return surface.flag ? u"поверхность разрыва" : u"поверхность разлома";
}

// Keeps a reference, not a copy. The dialog passes its own member surfaces_, declared before
// tree_, so flag changes show up in TopText and the list outlives the tree.
FaultNetworkDialog::SurfaceTree::SurfaceTree(const std::vector<FaultSurface>& surfaces)
    : ModelTreeView(KVW::Sized(240, 200, 2, true, true)), surfaces_(surfaces)
{
}

int32_t FaultNetworkDialog::SurfaceTree::TopCount()
{
    return surfaces_.size() > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(surfaces_.size());
}

void FaultNetworkDialog::SurfaceTree::TopText(int32_t index, WCHAR* buffer, int capacity)
{
    if (index < 0 || size_t(index) >= surfaces_.size()) {
        CopyText(u"", buffer, capacity);
        return;
    }
    CopyText(SurfaceKindText(surfaces_[size_t(index)]), buffer, capacity);
}

int32_t FaultNetworkDialog::SurfaceTree::ChildCount(int32_t index)
{
    if (index < 0 || size_t(index) >= surfaces_.size())
        return 0;
    const size_t n = surfaces_[size_t(index)].segments.size();
    return n > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

void FaultNetworkDialog::SurfaceTree::ChildText(int32_t index, int32_t child, WCHAR* buffer, int capacity)
{
    if (index < 0 || size_t(index) >= surfaces_.size() || child < 0 ||
        size_t(child) >= surfaces_[size_t(index)].segments.size()) {
        CopyText(u"", buffer, capacity);
        return;
    }
    CopyText(FormatSegment(surfaces_[size_t(index)].segments[size_t(child)]).c_str(), buffer, capacity);
}

// Bases are initialised before members, so LayoutDialog receives addresses of controls that are
// not yet constructed.
FaultNetworkDialog::FaultNetworkDialog(const std::u16string& name, const std::vector<FaultSurface>& surfaces)
    : LayoutDialog(40, 40, 40, 40, 0,
                   {&faultBox_, &riftBox_, &load_, KVW::RowBreak(), &nameEdit_, KVW::RowBreak(), &tree_,
                    KVW::RowBreak(), &cancel_, &accept_}),
      name_(name.substr(0, kNetworkNameLimit)), surfaces_(surfaces),
      faultBox_(false, u"Разлом", KVW::CheckBoxPreset::DisabledToggle40x24),
      riftBox_(false, u"Разрыв", KVW::CheckBoxPreset::DisabledToggle40x24),
      // No action of its own: reading networks from files is not offered.
      load_(u"Загрузить из файла", KVW::Sized(120, 24, 2, true)), nameEdit_(KVW::Sized(120, 12, 2, true)),
      tree_(surfaces_)
{
    faultBox_.SetChangeHandler(KVS::Closure::CreateMember(this, &FaultNetworkDialog::OnKindClicked));
    riftBox_.SetChangeHandler(KVS::Closure::CreateMember(this, &FaultNetworkDialog::OnKindClicked));
    tree_.SetSelectionHandler(KVS::Closure::CreateMember(this, &FaultNetworkDialog::OnSelectionChanged));
}

bool FaultNetworkDialog::OnInitDialog(KVW::Window* focus)
{
    const bool result = LayoutDialog::OnInitDialog(focus);
    nameEdit_.SetLimit(static_cast<int>(kNetworkNameLimit));
    nameEdit_.SetText(name_.c_str());
    return result;
}

// Needs a valid index; both callers test it with IsSurface. For flag 1 the rift box is checked and
// disabled, and the fault box is cleared and enabled.
void FaultNetworkDialog::ShowKind(size_t i)
{
    const bool rift = surfaces_[i].flag != 0;
    faultBox_.SetState(!rift);
    faultBox_.SetCheck(!rift);
    faultBox_.Enable(rift);
    riftBox_.SetState(rift);
    riftBox_.SetCheck(rift);
    riftBox_.Enable(!rift);
}

void FaultNetworkDialog::OnSelectionChanged(KVW::TreeView*, HTREEITEM item)
{
    const int32_t i = tree_.ItemIndexFromParent(item);
    if (IsSurface(i))
        ShowKind(size_t(i));
}

void FaultNetworkDialog::OnKindClicked(KVW::CheckBox*)
{
    const int32_t i = tree_.ItemIndexFromParent(tree_.GetSelection());
    if (!IsSurface(i))
        return;
    // Only the box of the other kind is enabled, so the click asks for it:
    // the fault box shown means a rift was asked for, and the other way.
    surfaces_[size_t(i)].flag = faultBox_.State() ? 1 : 0;
    ShowKind(size_t(i));
    // The tree text depends on the flag, so it is refreshed after the flag has changed.
    tree_.SetItemTextFromModel(i);
}

void FaultNetworkDialog::OnOK()
{
    // One element more than the name limit leaves room for the terminating zero.
    WCHAR text[kNetworkNameLimit + 1] = {};
    nameEdit_.GetText(text, static_cast<int>(kNetworkNameLimit + 1));
    name_ = text;
    LayoutDialog::OnOK();
}

} // namespace FaultScenes
