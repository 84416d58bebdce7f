/*
 * Keeps a tree control and a package model in step: handles[i] of a package is the tree item of
 * its members[i], at every nesting level. An add finds the place from the selection, asks with a
 * menu if several places are possible, lets a virtual method make the member, then inserts it into
 * the model and the tree. Edit and delete go the other way, from the selected tree item through
 * its handle to a path in the model. OnInit has to fill the handles before such lookups can
 * succeed. Completed actions end in Changed().
 */
#include "workspaces/package/StructurePanel.h"

#include <array>

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "workspaces/editors/EditorControls.h"

namespace Package {

using PackageModel::NestedPackage;
using PackageModel::PackageItem;
using PackageModel::PackagePath;
using PackageModel::Placement;

namespace {

HTREEITEM AsItem(PackageModel::TreeHandle h) { return reinterpret_cast<HTREEITEM>(h); }
PackageModel::TreeHandle AsHandle(HTREEITEM h) { return reinterpret_cast<PackageModel::TreeHandle>(h); }

constexpr KVW::ControlGeometry kButton{100, 12, 2, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kButtonBelowGap{100, 12, 2, 2, 10, 2, false, false};

// The group's items: the button column with its stretching gap, then the
// tree in the next column.
std::array<KVW::LayoutItem*, 9> Items(const StructureForm& form, KVW::LayoutItem* surface, KVW::LayoutItem* stratum,
                                      KVW::LayoutItem* nested, KVW::LayoutItem* edit, KVW::LayoutItem* remove,
                                      KVW::LayoutItem* spacer, KVW::LayoutItem* tree)
{
    // Both orders hold the same nine entries, the last one null. The constructor passes the count
    // 9 separately, so the array size and that number must change together.
    if (form.spacerBeforeDelete)
        return {surface, stratum, nested, edit, spacer, remove, KVW::RowBreak(), tree, nullptr};
    return {surface, stratum, nested, edit, remove, spacer, KVW::RowBreak(), tree, nullptr};
}

} // namespace

StructurePanel::StructurePanel(NestedPackage& root, const StructureForm& form)
    : KVW::GroupBox(u"Структура пакета", form.left, form.right, form.top, form.bottom, 9,
                    Items(form, &surface_, &stratum_, &nested_, &edit_, &delete_, &spacer_, &tree_).data()),
      root_(root), form_(form), surface_(u"Поверхность +", kButton), stratum_(u"Прослойка +", kButton),
      nested_(u"Пакет +", kButton), edit_(u"Редактировать", kButtonBelowGap), delete_(u"Удалить", kButtonBelowGap),
      spacer_(form.wideSpacer, true), tree_(form.tree)
{
    using Panel = StructurePanel;
    // A failing handler is shown over the workspace, which stays open with
    // its package. The placement menu is shown over the button clicked.
    surface_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Panel* p, KVW::Window*) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddSurface(&p->surface_); });
    }));
    stratum_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Panel* p, KVW::Window*) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddStratum(&p->stratum_); });
    }));
    nested_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Panel* p, KVW::Window*) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddNestedPackage(&p->nested_); });
    }));
    edit_.SetClickHandler(KVS::Closure::CreateFunction(
        this, +[](Panel* p, KVW::Window*) { Editors::Guarded(p->GetHandle(), [&] { p->EditSelected(); }); }));
    delete_.SetClickHandler(KVS::Closure::CreateFunction(
        this, +[](Panel* p, KVW::Window*) { Editors::Guarded(p->GetHandle(), [&] { p->DeleteSelected(); }); }));
    tree_.SetDoubleClickHandler(KVS::Closure::CreateFunction(this, +[](Panel* p, KVW::TreeView*, KVW::Message*) {
        Editors::Guarded(p->GetHandle(), [&] { p->EditSelected(); });
    }));
}

// The tree is filled only after the base class has initialised. The closing Changed() lets a
// listener start from the loaded package.
void StructurePanel::OnInit(KVW::Dialog* dialog)
{
    KVW::GroupBox::OnInit(dialog);
    FillTree(root_, TVI_ROOT);
    Changed();
}

// Handles are reset to null and then set one by one; a nested package is filled under its own new
// item, so that item must exist first. Old tree items are not removed, so a second call for the
// same parent would show the members twice.
void StructurePanel::FillTree(NestedPackage& package, HTREEITEM parent)
{
    package.handles.assign(package.members.size(), nullptr);
    // Last to first, each at the front: the control ends up in list order.
    for (size_t i = package.members.size(); i-- > 0;) {
        PackageItem& item = package.members[i];
        const HTREEITEM h = tree_.InsertItem(item.Name().c_str(), parent, TVI_FIRST);
        package.handles[i] = AsHandle(h);
        if (NestedPackage* n = item.Nested())
            FillTree(*n, h);
    }
}

KVW::Window* StructurePanel::DialogOwner()
{
    KVW::Window* owner = FindOwner();
    return owner ? owner : this;
}

void StructurePanel::Changed()
{
    if (changed)
        changed();
}

// In the result, path[0] holds the package that directly contains the selected member and the
// member's index there. Without a selection the path is empty.
PackagePath StructurePanel::SelectionPath()
{
    const HTREEITEM selected = tree_.GetSelection();
    return selected ? PackageModel::FindPath(root_, AsHandle(selected)) : PackagePath{};
}

Placement StructurePanel::ChoosePlacement(KVW::Window* button)
{
    Placement p = PackageModel::FindPlacement(root_, AsHandle(tree_.GetSelection()));
    if (!p.NeedsChoice())
        return p;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        throw KVS::EOutOfMemory();
    // Destroys the menu on every way out of the function, exceptions included.
    struct Destroy {
        HMENU menu;
        ~Destroy() { DestroyMenu(menu); }
    } destroy{menu};
    // The kPlace values serve both as bits in offers and as menu command ids, so the chosen id can
    // go to the model unchanged. They must stay non-zero, because TrackPopupMenu returns 0 for a
    // dismissed menu.
    if (p.offers & PackageModel::kPlaceBefore)
        AppendMenuW(menu, MF_STRING, PackageModel::kPlaceBefore, form_.placeBefore);
    if (p.offers & PackageModel::kPlaceInside)
        AppendMenuW(menu, MF_STRING, PackageModel::kPlaceInside, form_.placeInside);
    // Added without a test: whenever the menu appears, placing after the selection is one of the
    // choices.
    AppendMenuW(menu, MF_STRING, PackageModel::kPlaceAfter, form_.placeAfter);
    HWND at = button ? button->GetHandle() : GetHandle();
    RECT r{};
    GetWindowRect(form_.menuOverTree ? tree_.GetHandle() : at, &r);
    // Each half is cut toward zero before the sum.
    const int x = r.left / 2 + r.right / 2;
    // Halving first can land one pixel short of the true middle: 101 and 203 give 50 + 101 = 151,
    // while their sum halved is 152.
    const int y = r.top / 2 + r.bottom / 2;
    PackageModel::ChoosePlacement(p, TrackPopupMenu(menu, TPM_RETURNCMD, x, y, 0, at, nullptr));
    return p;
}

void StructurePanel::Insert(const Placement& p, PackageItem member)
{
    // Taken now because member is moved into the model before the tree needs its text.
    const std::u16string name = member.Name();
    const HTREEITEM parent = p.parent ? AsItem(p.parent) : TVI_ROOT;
    // First and Last map to the control's own constants; otherwise the new item follows the
    // sibling whose handle the placement carries.
    const HTREEITEM after = p.where == Placement::After::First  ? TVI_FIRST
                            : p.where == Placement::After::Last ? TVI_LAST
                                                                : AsItem(p.after);
    PackageModel::InsertItem(p.path, std::move(member), nullptr);
    // If the tree insertion throws, the member just added is taken out of the model again, so the
    // two never differ by one item. Its handle stays null until the last line stores the real one.
    KVS::ScopeGuard undo([&] { PackageModel::DeleteItem(p.path); });
    const HTREEITEM h = tree_.InsertItemVisible(name.c_str(), parent, after);
    undo.Dismiss();
    p.path[0].package->handles[static_cast<size_t>(p.path[0].index)] = AsHandle(h);
}

// The place is settled first because the make method receives its path. An empty path, as after a
// dismissed menu, or an empty result from the make method ends the action with nothing changed and
// no Changed() call.
void StructurePanel::Add(KVW::Window* button, Make make)
{
    const Placement p = ChoosePlacement(button);
    if (p.path.empty())
        return;
    std::optional<PackageItem> member = (this->*make)(p.path, DialogOwner());
    if (!member)
        return;
    Insert(p, std::move(*member));
    Changed();
}

// A pointer to a virtual method still dispatches virtually, so the derived panel's override runs.
void StructurePanel::AddSurface(KVW::Window* button) { Add(button, &StructurePanel::NewSurface); }
void StructurePanel::AddStratum(KVW::Window* button) { Add(button, &StructurePanel::NewStratum); }
void StructurePanel::AddNestedPackage(KVW::Window* button) { Add(button, &StructurePanel::NewNestedPackage); }

void StructurePanel::EditSelected()
{
    // The handle is kept beside the path because the item's text is set through it after the edit.
    const HTREEITEM selected = tree_.GetSelection();
    const PackagePath path = selected ? PackageModel::FindPath(root_, AsHandle(selected)) : PackagePath{};
    PackageItem* member = path.Member();
    if (!member || !EditMember(path, *member, DialogOwner()))
        return;
    // Runs after every accepted surface edit, whether or not the name changed, provided the form
    // supplies a rule.
    if (member->Surface() && form_.renameRule)
        PackageModel::RenameSimilarityTargets(path, form_.renameRule);
    tree_.SetItemText(selected, member->Name().c_str());
    Changed();
}

void StructurePanel::DeleteSelected()
{
    const PackagePath path = SelectionPath();
    if (path.empty())
        return;
    NestedPackage& p = *path[0].package;
    const int32_t k = path[0].index;
    // Checked before either side is touched, so a throw leaves the tree and the package as they
    // were.
    if (k < 0 || static_cast<size_t>(k) >= p.handles.size())
        throw KVS::ERange();
    // The control takes the member's subtree with it.
    tree_.DeleteItem(AsItem(p.handles[static_cast<size_t>(k)]));
    // Comes second because the tree handle used above is stored in the package and has to be read
    // before the member goes.
    PackageModel::DeleteItem(path);
    Changed();
}

} // namespace Package
