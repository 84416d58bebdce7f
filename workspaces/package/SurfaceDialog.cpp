/*
 * Runs the editor of one package surface: the links to its neighbours around its own group, then
 * its data page, above a bar of toggles, Cancel and Accept. The public constructors all lead to
 * the private one, which takes the starting values and a pointer to the edited surface, null for a
 * new one. It finds the neighbours from the path first, then builds the groups that show them.
 * From then on the controls hold the edits: OnOK checks the number fields, and BuildSurface
 * afterwards reads everything into a new record.
 */
#include "workspaces/package/SurfaceDialog.h"

#include <array>

#include "workspaces/editors/RandomPointsDialog.h"

#include "base/Exceptions.h"
#include "workspaces/shell/WorkspaceShell.h"

namespace Package {

namespace {

// One less than the 128 characters at which BuildSurface raises EOverflow, so a name put into the
// field by the dialog itself always fits.
constexpr size_t kShownNameLimit = 127;
constexpr KVW::ControlGeometry kIndent12Edit{60, 12, 12, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kIndent12Label{60, 12, 2, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kLabel80Edit{60, 12, 12, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kLabel80Label{80, 12, 2, 2, 2, 2, true, false};

KVW::NumberEdit FloatEdit(const WCHAR* caption, const KVW::ControlGeometry& edit, const KVW::ControlGeometry& label)
{
    // Returned as a temporary that initialises the member in place, so the control is neither
    // copied nor moved.
    return KVW::NumberEdit(KVW::EditForm::Float, caption, edit, label);
}

} // namespace

// A missing neighbour, as at the end of a package, is passed on as a null name, not as an empty
// one.
NeighbourLinkGroup::NeighbourLinkGroup(const WCHAR* caption, const PackageSurface* neighbour, float weight,
                                       float indent, bool disagreement)
    : NeighbourLinkGroup(caption, neighbour ? neighbour->name.c_str() : nullptr, weight, indent, disagreement)
{
}

// The disagreement box starts disabled whatever its value; SurfaceDialog enables it when its form
// has linksSettable.
NeighbourLinkGroup::NeighbourLinkGroup(const WCHAR* caption, const char16_t* neighbourName, float weight,
                                       float indent, bool disagreement)
    : KVW::GroupBox(caption, 2, 2, 2, 2, 6,
                    {&weight_, &weight_.Caption(), &name_, KVW::RowBreak(), &indent_, &indent_.Caption(),
                     &disagreement_}),
      weight_(FloatEdit(u"вес подобия", kIndent12Edit, kIndent12Label)), name_(neighbourName),
      indent_(FloatEdit(u"отступ", kIndent12Edit, kIndent12Label)),
      disagreement_(disagreement, u"несогласие", KVW::ControlGeometry{60, 12, 12, 2, 2, 2, true, false}, WS_DISABLED)
{
    weight_.SetFloat(weight);
    indent_.SetFloat(indent);
}

void NeighbourLinkGroup::OnInit(KVW::Dialog* dialog)
{
    KVW::GroupBox::OnInit(dialog);
    // Sets the box to the state it already holds, after the base has initialised the group; the
    // value itself does not change.
    disagreement_.SetCheck(disagreement_.State());
}

CurrentSurfaceGroup::CurrentSurfaceGroup(const std::u16string& name, float independence)
    : KVW::GroupBox(u"Параметры текущей поверхности пакета", 2, 2, 2, 2, 6,
                    {&name_, KVW::RowBreak(), &independence_, &independence_.Caption()}),
      name_(KVW::ControlGeometry{120, 12, 12, 2, 2, 2, true, false}),
      independence_(FloatEdit(u"вес на независимость от соседних поверхностей", kLabel80Edit, kLabel80Label))
{
    independence_.SetFloat(independence);
    // A name of 200 characters is shown as its first 127; shorter ones are shown whole.
    name_.SetName(name.substr(0, kShownNameLimit).c_str());
}

ParamsViewBar::ParamsViewBar()
    : KVW::TableLayout(2, 2, 2, 2, 6, {&params_, &view_, &cancel_, &accept_}),
      params_(true, u"Параметры", KVW::Sized(60, 24, 2, true), BS_PUSHLIKE),
      // A second page of the dialog (a preview) is not settled: the toggle
      // is there but not available.
      view_(false, u"Просмотр", KVW::Sized(60, 24, 2, true), BS_PUSHLIKE | WS_DISABLED)
{
}

const SurfaceDialogForm& PackageSurfaceForm()
{
    // Built once, on the first call, and kept until the program ends. The dialog and its data page
    // hold references into the form, so a local copy would not do.
    static const SurfaceDialogForm form = [] {
        SurfaceDialogForm f;
        f.data.newValues = &NewValuesLayer;
        f.data.captionRule = &SimilarityCaption;
        return f;
    }();
    return form;
}

namespace {

PackageSurface Fresh(const std::u16string& name)
{
    // Everything but the name keeps the record's own defaults. The temporary lives only until the
    // dialog's constructor is done, so that constructor must not keep a reference to it.
    PackageSurface s;
    s.name = name;
    return s;
}

// Above, the surface's own group, below, then the data; null-terminated.
std::array<KVW::LayoutItem*, 5> Groups(bool previousBelow, KVW::LayoutItem* next, KVW::LayoutItem* current,
                                       KVW::LayoutItem* previous, KVW::LayoutItem* data)
{
    // With previousBelow the order is next, current, previous, data; without it previous, current,
    // next, data. In both cases the surface above comes first.
    return {previousBelow ? next : previous, current, previousBelow ? previous : next, data, nullptr};
}

} // namespace

SurfaceDialog::SurfaceDialog(const SurfaceDialogForm& form, const SurfaceBox& box, PackagePath path,
                             const std::u16string& name)
    : SurfaceDialog(form, box, std::move(path), Fresh(name), nullptr)
{
}

// The surface serves twice: as the starting values and, by its address, as the one being edited.
// The address is kept and handed to the data page, so the surface must outlive the dialog.
SurfaceDialog::SurfaceDialog(const SurfaceDialogForm& form, const SurfaceBox& box, PackagePath path,
                             const PackageSurface& surface)
    : SurfaceDialog(form, box, std::move(path), surface, &surface)
{
}

SurfaceDialog::SurfaceDialog(const CellsInfo& cells, PackagePath path, const std::u16string& name)
    : SurfaceDialog(PackageSurfaceForm(), BoxOf(cells), std::move(path), Fresh(name), nullptr)
{
}

SurfaceDialog::SurfaceDialog(const CellsInfo& cells, PackagePath path, const PackageSurface& surface)
    : SurfaceDialog(PackageSurfaceForm(), BoxOf(cells), std::move(path), surface, &surface)
{
}

// Members are built in the order of their declaration, and this code depends on it: path_ comes
// before the neighbours looked up in it, and those before the groups that show their names. The
// parameter path is empty-handed after the move, so only path_ may be used. A new surface has no
// place in the tree yet, so its lower neighbour is asked for by insertion point. For a new surface
// between A above and B below, previousBelow gives next A and previous B; otherwise previous is A
// and next is B.
SurfaceDialog::SurfaceDialog(const SurfaceDialogForm& form, const SurfaceBox& box, PackagePath path,
                             const PackageSurface& values, const PackageSurface* edited)
    : KVW::LayoutDialog(40, 40, 40, 40, 9, {&pageSet_, &bar_}), form_(form), box_(box), path_(std::move(path)),
      edited_(edited),
      previous_(form.previousBelow ? (edited ? path_.SurfaceBelow() : path_.SurfaceBelowInsertion())
                                   : path_.SurfaceAbove()),
      next_(form.previousBelow ? path_.SurfaceAbove()
                               : (edited ? path_.SurfaceBelow() : path_.SurfaceBelowInsertion())),
      nextLink_(u"Связь со следующей поверхностью пакета", next_, values.nextWeight, values.nextOffset,
                values.nextUnconformity),
      current_(values.name, values.independenceWeight),
      previousLink_(u"Связь с предидущей поверхностью пакета", previous_, values.prevWeight, values.prevOffset,
                    values.prevUnconformity),
      data_(form.data, box_, path_, edited_, values.layers),
      page_(0, 0, 0, 0, 10, Groups(form.previousBelow, &nextLink_, &current_, &previousLink_, &data_).data()),
      pageSet_(0, 0, 0, 0, {&page_})
{
    bar_.Params().SetChangeHandler(KVS::Closure::CreateMember(this, &SurfaceDialog::OnParamsToggle));
    bar_.View().SetChangeHandler(KVS::Closure::CreateMember(this, &SurfaceDialog::OnViewToggle));
    // Without linksSettable the boxes get no handler, and they stay disabled as well.
    if (form.linksSettable)
        for (NeighbourLinkGroup* link : {&previousLink_, &nextLink_})
            link->DisagreementBox().SetChangeHandler(KVS::Closure::CreateMember(this, &SurfaceDialog::OnDisagreement));
}

bool SurfaceDialog::OnInitDialog(KVW::Window* focus)
{
    // The base goes first, because EnableWindow needs the window handles. Its result is returned
    // unchanged.
    const bool result = KVW::LayoutDialog::OnInitDialog(focus);
    // Where the link's unconformity is a value the calculation takes, it can
    // be set; the dialog's one page is shown under either toggle.
    if (form_.linksSettable)
        for (KVW::Window* w : {static_cast<KVW::Window*>(&bar_.View()),
                               static_cast<KVW::Window*>(&previousLink_.DisagreementBox()),
                               static_cast<KVW::Window*>(&nextLink_.DisagreementBox())})
            EnableWindow(w->GetHandle(), TRUE);
    return result;
}

// The handler gets the box with its state from before the press and turns it itself: an unset box
// becomes set.
void SurfaceDialog::OnDisagreement(KVW::CheckBox* box) { ShowCheck(*box, !box->State()); }

void SurfaceDialog::OnParamsToggle(KVW::CheckBox* box)
{
    // Pressing the toggle that is already down changes nothing. Otherwise this one goes down and
    // the other comes up, so exactly one of the two is down, starting with "Параметры".
    if (box->State())
        return;
    ShowCheck(bar_.Params(), true);
    ShowCheck(bar_.View(), false);
}

void SurfaceDialog::OnViewToggle(KVW::CheckBox* box)
{
    if (box->State())
        return;
    ShowCheck(bar_.View(), true);
    ShowCheck(bar_.Params(), false);
}

void SurfaceDialog::OnOK()
{
    // All five number fields that BuildSurface reads are listed; a new one must be added here too,
    // or it would escape the check. On refusal the base is not called and the dialog stays open.
    if (!Editors::AcceptableNumbers(GetHandle(), {&previousLink_.WeightEdit(), &previousLink_.IndentEdit(),
                                                  &current_.IndependenceEdit(), &nextLink_.WeightEdit(),
                                                  &nextLink_.IndentEdit()}))
        return;
    KVW::LayoutDialog::OnOK();
}

PackageSurface SurfaceDialog::BuildSurface()
{
    // Starts from a default record, so a field that is not set below would lose the edited
    // surface's value. The previous and next values follow the names of the links, not their
    // places: with previousBelow, prevWeight belongs to the surface below. The layers are copied,
    // so the page keeps its own list.
    PackageSurface s;
    const WCHAR* name = current_.NameField().Name();
    s.name = CheckedName(name ? name : u"");
    s.layers = data_.Layers();
    s.prevWeight = previousLink_.Weight();
    s.independenceWeight = current_.IndependenceEdit().FloatValue();
    s.nextWeight = nextLink_.Weight();
    s.prevUnconformity = previousLink_.Disagreement();
    s.nextUnconformity = nextLink_.Disagreement();
    s.prevOffset = previousLink_.Indent();
    s.nextOffset = nextLink_.Indent();
    return s;
}

} // namespace Package
