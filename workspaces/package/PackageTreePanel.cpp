#include "workspaces/package/PackageTreePanel.h"

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/package/SurfaceDialog.h"

namespace Package {

namespace {

constexpr int kNameEditLimit = 126;

HTREEITEM AsItem(TreeHandle h) { return reinterpret_cast<HTREEITEM>(h); }
TreeHandle AsHandle(HTREEITEM h) { return reinterpret_cast<TreeHandle>(h); }

// The item that entry 0 of a path names; null when the index is outside.
PackageItem* ItemAt(const PackagePath& path)
{
    if (path.empty() || !path[0].package)
        return nullptr;
    std::vector<PackageItem>& items = path[0].package->items;
    const int32_t k = path[0].index;
    return k >= 0 && static_cast<size_t>(k) < items.size() ? &items[static_cast<size_t>(k)] : nullptr;
}

} // namespace

FieldAnisotropy ToPageRecord(const SurfaceParams& params, TemplateStore* store)
{
    FieldAnisotropy r;
    r.templates = store;
    r.templateName = KVS::SharedString(params.templateName.c_str());
    r.wDivGrad = params.weight;
    r.alpha = params.angle;
    r.power = params.power;
    return r;
}

SurfaceParams FromPageRecord(const FieldAnisotropy& record)
{
    SurfaceParams p;
    p.templateName = record.templateName.Text() ? record.templateName.Text() : u"";
    p.weight = record.wDivGrad;
    p.angle = record.alpha;
    p.power = record.power;
    return p;
}

// ---------------------------------------------------------------------------
// NestedPackageDialog

BoundNameEdit::BoundNameEdit(const std::u16string& name)
    : KVW::NameEdit(KVW::Sized(120, 12, 2, true))
{
    SetName(name.substr(0, kNameEditLimit).c_str());
}

void BoundNameEdit::OnInit(KVW::Dialog* dialog)
{
    KVW::NameEdit::OnInit(dialog);
    SetLimit(kNameEditLimit);
}

NestedPackageDialog::NestedPackageDialog(const std::u16string& name, const SurfaceParams& params,
                                         TemplateStore* store, const WCHAR* caption)
    : KVW::LayoutDialog(40, 40, 40, 40, 0,
                        {&name_, KVW::RowBreak(), &page_, KVW::RowBreak(), &cancel_, &accept_}),
      record_(ToPageRecord(params, store)), name_(name), page_(caption, record_)
{
}

std::u16string NestedPackageDialog::Name() const
{
    const WCHAR* text = name_.Name();
    return CheckedName(text ? text : u"");
}

// ---------------------------------------------------------------------------
// PackageStructurePanel

PackageStructurePanel::PackageStructurePanel(NestedPackage& root, const CellsInfo& cells, TemplateStore* store)
    : KVW::GroupBox(u"Структура пакета", 2, 2, 2, 2, 9,
                    {&surface_, &interlayer_, &nested_, &edit_, &spacer_, &delete_, KVW::RowBreak(), &tree_}),
      root_(root), cells_(cells), store_(store), surface_(u"Поверхность +", KVW::Sized(100, 12, 2)),
      interlayer_(u"Прослойка +", KVW::Sized(100, 12, 2)), nested_(u"Пакет +", KVW::Sized(100, 12, 2)),
      edit_(u"Редактировать", KVW::ControlGeometry{100, 12, 2, 2, 10, 2, false, false}), spacer_(false, true),
      delete_(u"Удалить", KVW::ControlGeometry{100, 12, 2, 2, 10, 2, false, false}),
      tree_(KVW::ControlGeometry{0, 40, 2, 2, 2, 2, true, true})
{
    using Panel = PackageStructurePanel;
    // A failing handler is shown over the workspace, which stays open with
    // its unsaved package. A click hands over the dialog, not the button: the
    // placement menu is shown over the button itself.
    surface_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Panel* p, KVW::Window*) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddSurface(&p->surface_); });
    }));
    interlayer_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Panel* p, KVW::Window*) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddInterlayer(&p->interlayer_); });
    }));
    nested_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Panel* p, KVW::Window*) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddNestedPackage(&p->nested_); });
    }));
    edit_.SetClickHandler(KVS::Closure::CreateFunction(
        this, +[](Panel* p, KVW::Window*) { Editors::Guarded(p->GetHandle(), [&] { p->EditItem(); }); }));
    delete_.SetClickHandler(KVS::Closure::CreateFunction(
        this, +[](Panel* p, KVW::Window*) { Editors::Guarded(p->GetHandle(), [&] { p->DeleteItem(); }); }));
    tree_.SetDoubleClickHandler(KVS::Closure::CreateFunction(this, +[](Panel* p, KVW::TreeView*, KVW::Message*) {
        Editors::Guarded(p->GetHandle(), [&] { p->EditItem(); });
    }));
}

void PackageStructurePanel::OnInit(KVW::Dialog* dialog)
{
    KVW::GroupBox::OnInit(dialog);
    RebuildTree(root_, TVI_ROOT);
}

void PackageStructurePanel::RebuildTree(NestedPackage& package, HTREEITEM parent)
{
    package.handles.clear();
    package.handles.reserve(package.items.size());
    // Last to first, each at the front: the control and the array end up
    // in list order.
    for (size_t i = package.items.size(); i-- > 0;) {
        PackageItem& item = package.items[i];
        HTREEITEM h = tree_.InsertItem(item.Name().c_str(), parent, TVI_FIRST);
        package.handles.insert(package.handles.begin(), AsHandle(h));
        if (item.kind == ItemKind::Nested && item.nested)
            RebuildTree(*item.nested, h);
    }
}

KVW::Window* PackageStructurePanel::DialogOwner()
{
    KVW::Window* owner = FindOwner();
    return owner ? owner : this;
}

Placement PackageStructurePanel::ShowPlacementMenu(KVW::Window* button)
{
    Placement p = FindPlacement(root_, AsHandle(tree_.GetSelection()));
    if (!p.NeedsChoice())
        return p;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        throw KVS::EOutOfMemory();
    struct Destroy {
        HMENU menu;
        ~Destroy() { DestroyMenu(menu); }
    } destroy{menu};
    if (p.offers & kPlaceBefore)
        AppendMenuW(menu, MF_STRING, kPlaceBefore, u"Разместить перед");
    if (p.offers & kPlaceInside)
        AppendMenuW(menu, MF_STRING, kPlaceInside, u"Разместить внутрь");
    AppendMenuW(menu, MF_STRING, kPlaceAfter, u"Разместить после");
    HWND at = button ? button->GetHandle() : GetHandle();
    RECT r{};
    GetWindowRect(at, &r);
    const int x = r.left / 2 + r.right / 2;
    const int y = r.top / 2 + r.bottom / 2;
    ChoosePlacement(p, TrackPopupMenu(menu, TPM_RETURNCMD, x, y, 0, at, nullptr));
    return p;
}

void PackageStructurePanel::Insert(const Placement& p, PackageItem item)
{
    const HTREEITEM parent = p.parent ? AsItem(p.parent) : TVI_ROOT;
    const HTREEITEM after = p.where == Placement::After::First  ? TVI_FIRST
                            : p.where == Placement::After::Last ? TVI_LAST
                                                                : AsItem(p.after);
    const HTREEITEM h = tree_.InsertItemVisible(item.Name().c_str(), parent, after);
    KVS::ScopeGuard deleteItem([&] { tree_.DeleteItem(h); });
    InsertItem(p.path, std::move(item), AsHandle(h));
    deleteItem.Dismiss();
}

void PackageStructurePanel::AddSurface(KVW::Window* button)
{
    const Placement p = ShowPlacementMenu(button);
    if (p.path.empty())
        return;
    SurfaceDialog dialog(cells_, p.path, u"поверхность");
    if (!dialog.RunModal(u"Добавить новую поверхность", DialogOwner()))
        return;
    Insert(p, PackageItem::Of(dialog.BuildSurface()));
}

void PackageStructurePanel::AddInterlayer(KVW::Window* button)
{
    const Placement p = ShowPlacementMenu(button);
    if (!p.path.empty())
        Insert(p, PackageItem::Of(Interlayer{}));
}

void PackageStructurePanel::AddNestedPackage(KVW::Window* button)
{
    const Placement p = ShowPlacementMenu(button);
    if (p.path.empty())
        return;
    NestedPackage fresh;
    NestedPackageDialog dialog(fresh.name, fresh.params, store_, u"Параметры поверхностей");
    if (!dialog.RunModal(u"Добавить вложенный пакет", DialogOwner()))
        return;
    fresh.name = dialog.Name();
    fresh.params = dialog.Params();
    Insert(p, PackageItem::Of(std::move(fresh)));
}

void PackageStructurePanel::EditItem()
{
    const HTREEITEM selected = tree_.GetSelection();
    const PackagePath path = FindItemPath(root_, AsHandle(selected));
    PackageItem* item = ItemAt(path);
    if (!item)
        return;
    if (item->kind == ItemKind::Surface && item->surface) {
        SurfaceDialog dialog(cells_, path, *item->surface);
        if (!dialog.RunModal(u"Редактировать параметры поверхности", DialogOwner()))
            return;
        auto replacement = std::make_unique<PackageSurface>(dialog.BuildSurface());
        item->surface = std::move(replacement);
        RenameSimilarityTargets(path);
        tree_.SetItemText(selected, item->surface->name.c_str());
    } else if (item->kind == ItemKind::Nested && item->nested) {
        NestedPackage& n = *item->nested;
        NestedPackageDialog dialog(n.name, n.params, store_, u"Параметры опорных поверхностей");
        if (!dialog.RunModal(u"Редактировать вложенный пакет", DialogOwner()))
            return;
        std::u16string name = dialog.Name();
        n.params = dialog.Params();
        n.name = std::move(name);
        tree_.SetItemText(selected, n.name.c_str());
    }
}

void PackageStructurePanel::DeleteItem()
{
    const PackagePath path = FindItemPath(root_, AsHandle(tree_.GetSelection()));
    if (path.empty())
        return;
    NestedPackage& p = *path[0].package;
    const int32_t k = path[0].index;
    if (k < 0 || static_cast<size_t>(k) >= p.handles.size())
        throw KVS::ERange();
    tree_.DeleteItem(AsItem(p.handles[static_cast<size_t>(k)]));
    Package::DeleteItem(path);
}

} // namespace Package
