/*
 * Converts surface parameters between the form a package level stores and the record the parameter
 * page edits, and supplies the dialogs behind the structure panel's add and edit actions. Each
 * New... method returns a finished item, or nullopt when its dialog is cancelled, and leaves the
 * insertion to the base panel. EditMember changes the member in place and returns true only after
 * an accepted dialog. Dialogs work on copies, so cancelling leaves the package as it was.
 */
#include "workspaces/package/PackageTreePanel.h"

#include "base/Exceptions.h"
#include "base/Owned.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/package/SurfaceDialog.h"

namespace Package {

namespace {

// Stays below the 128 characters at which Name() throws KVS::EOverflow.
constexpr int kNameEditLimit = 126;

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
    // Text() can be null, and a string must not be built from a null pointer, so null becomes an
    // empty name.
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
    // A longer name is cut before it is shown: of 130 characters the first 126 remain, and
    // accepting the dialog then returns the short form.
    SetName(name.substr(0, kNameEditLimit).c_str());
}

void BoundNameEdit::OnInit(KVW::Dialog* dialog)
{
    KVW::NameEdit::OnInit(dialog);
    SetLimit(kNameEditLimit);
}

// The page edits record_ by reference and Params() reads the same record back. record_ therefore
// has to stay declared before page_, so that it is filled when the page is built.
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

namespace {

StructureForm PackageStructure()
{
    StructureForm form;
    form.spacerBeforeDelete = true;
    // A renamed surface's name shows in the links to it at once.
    form.renameRule = &SimilarityCaption;
    return form;
}

} // namespace

PackageStructurePanel::PackageStructurePanel(NestedPackage& root, const CellsInfo& cells, TemplateStore* store)
    : StructurePanel(root, PackageStructure()), cells_(cells), store_(store)
{
}

std::optional<PackageItem> PackageStructurePanel::NewSurface(const PackagePath& path, KVW::Window* owner)
{
    SurfaceDialog dialog(cells_, path, u"поверхность");
    if (!dialog.RunModal(u"Добавить новую поверхность", owner))
        return std::nullopt;
    return PackageItem::Of(dialog.BuildSurface());
}

std::optional<PackageItem> PackageStructurePanel::NewStratum(const PackagePath&, KVW::Window*)
{
    // Without a dialog there is nothing to cancel, so the interlayer is inserted as soon as its
    // place is known.
    return MakeInterlayer();
}

std::optional<PackageItem> PackageStructurePanel::NewNestedPackage(const PackagePath&, KVW::Window* owner)
{
    NestedPackage fresh;
    fresh.name = u"вложенный пакет";
    NestedPackageDialog dialog(fresh.name, ParamsOf(fresh), store_, u"Параметры поверхностей");
    if (!dialog.RunModal(u"Добавить вложенный пакет", owner))
        return std::nullopt;
    fresh.name = dialog.Name();
    SetParams(fresh, dialog.Params());
    return PackageItem::Of(std::move(fresh));
}

bool PackageStructurePanel::EditMember(const PackagePath& path, PackageItem& member, KVW::Window* owner)
{
    if (PackageSurface* s = member.Surface()) {
        SurfaceDialog dialog(cells_, path, *s);
        if (!dialog.RunModal(u"Редактировать параметры поверхности", owner))
            return false;
        // The old surface is destroyed here, so s dangles afterwards. The PackageItem itself stays
        // where it is, which keeps the caller's pointer to the member valid.
        member.surface = std::make_unique<PackageSurface>(dialog.BuildSurface());
        return true;
    }
    if (NestedPackage* n = member.Nested()) {
        NestedPackageDialog dialog(n->name, ParamsOf(*n), store_, u"Параметры опорных поверхностей");
        if (!dialog.RunModal(u"Редактировать вложенный пакет", owner))
            return false;
        // Read before anything is written: if Name() throws, the nested package keeps both its old
        // name and its old parameters.
        std::u16string name = dialog.Name();
        SetParams(*n, dialog.Params());
        n->name = std::move(name);
        return true;
    }
    return false; // an interlayer has no dialog
}

} // namespace Package
