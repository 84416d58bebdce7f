#include "workspaces/package/SurfaceDialog.h"

#include "workspaces/editors/RandomPointsDialog.h"

#include "base/Exceptions.h"
#include "workspaces/shell/WorkspaceShell.h"

namespace Package {

namespace {

constexpr KVW::ControlGeometry kIndent12Edit{60, 12, 12, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kIndent12Label{60, 12, 2, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kLabel80Edit{60, 12, 12, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kLabel80Label{80, 12, 2, 2, 2, 2, true, false};
constexpr size_t kShownNameLimit = 127;

KVW::NumberEdit FloatEdit(const WCHAR* caption, const KVW::ControlGeometry& edit, const KVW::ControlGeometry& label)
{
    return KVW::NumberEdit(KVW::EditForm::Float, caption, edit, label);
}


std::u16string Cut(const std::u16string& name) { return name.substr(0, kShownNameLimit); }

} // namespace

NeighbourNameField::NeighbourNameField(const PackageSurface* neighbour)
    : NeighbourNameField(neighbour ? neighbour->name.c_str() : nullptr)
{
}

NeighbourNameField::NeighbourNameField(const char16_t* name)
    : KVW::EditBox(KVW::Sized(120, 12, 2, true), ES_READONLY), text_(name ? Cut(name) : u"")
{
}

NeighbourLinkGroup::NeighbourLinkGroup(const WCHAR* caption, const PackageSurface* neighbour, float weight,
                                       float indent, bool disagreement)
    : NeighbourLinkGroup(caption, neighbour ? neighbour->name.c_str() : nullptr, weight, indent, disagreement)
{
}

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
    disagreement_.SetCheck(disagreement_.State());
}

CurrentSurfaceGroup::CurrentSurfaceGroup(const std::u16string& name, float independence)
    : KVW::GroupBox(u"Параметры текущей поверхности пакета", 2, 2, 2, 2, 6,
                    {&name_, KVW::RowBreak(), &independence_, &independence_.Caption()}),
      name_(KVW::ControlGeometry{120, 12, 12, 2, 2, 2, true, false}),
      independence_(FloatEdit(u"вес на независимость от соседних поверхностей", kLabel80Edit, kLabel80Label))
{
    independence_.SetFloat(independence);
    name_.SetName(Cut(name).c_str());
}

ParamsViewBar::ParamsViewBar()
    : KVW::TableLayout(2, 2, 2, 2, 6, {&params_, &view_, &cancel_, &accept_}),
      params_(true, u"Параметры", KVW::Sized(60, 24, 2, true), BS_PUSHLIKE),
      // A second page of the dialog (a preview) is not settled: the toggle
      // is there but not available.
      view_(false, u"Просмотр", KVW::Sized(60, 24, 2, true), BS_PUSHLIKE | WS_DISABLED)
{
}

SurfaceDialog::SurfaceDialog(const CellsInfo& cells, PackagePath path, const std::u16string& name)
    : SurfaceDialog(cells, std::move(path),
                    [&] {
                        PackageSurface s;
                        s.name = name;
                        return s;
                    }(),
                    nullptr)
{
}

SurfaceDialog::SurfaceDialog(const CellsInfo& cells, PackagePath path, const PackageSurface& surface)
    : SurfaceDialog(cells, std::move(path), surface, &surface)
{
}

SurfaceDialog::SurfaceDialog(const CellsInfo& cells, PackagePath path, const PackageSurface& values,
                             const PackageSurface* edited)
    : KVW::LayoutDialog(40, 40, 40, 40, 9, {&pageSet_, &bar_}), cells_(cells), path_(std::move(path)),
      edited_(edited), previous_(FindPreviousSurface(path_, edited != nullptr)), next_(FindNextSurface(path_)),
      nextLink_(u"Связь со следующей поверхностью пакета", next_, values.nextWeight, values.nextIndent,
                values.nextDisagreement),
      current_(values.name, values.independenceWeight),
      previousLink_(u"Связь с предидущей поверхностью пакета", previous_, values.prevWeight, values.prevIndent,
                    values.prevDisagreement),
      data_(cells_, path_, edited_, values.layers), page_(0, 0, 0, 0, 10, {&nextLink_, &current_, &previousLink_, &data_}),
      pageSet_(0, 0, 0, 0, {&page_})
{
    bar_.Params().SetChangeHandler(KVS::Closure::CreateMember(this, &SurfaceDialog::OnParamsToggle));
    bar_.View().SetChangeHandler(KVS::Closure::CreateMember(this, &SurfaceDialog::OnViewToggle));
}

void SurfaceDialog::OnParamsToggle(KVW::CheckBox* box)
{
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
    if (!Editors::AcceptableNumbers(GetHandle(), {&previousLink_.WeightEdit(), &previousLink_.IndentEdit(),
                                                  &current_.IndependenceEdit(), &nextLink_.WeightEdit(),
                                                  &nextLink_.IndentEdit()}))
        return;
    KVW::LayoutDialog::OnOK();
}

PackageSurface SurfaceDialog::BuildSurface()
{
    PackageSurface s;
    const WCHAR* name = current_.NameField().Name();
    s.name = CheckedName(name ? name : u"");
    s.layers = data_.Layers();
    s.prevWeight = previousLink_.Weight();
    s.independenceWeight = current_.IndependenceEdit().FloatValue();
    s.nextWeight = nextLink_.Weight();
    s.prevDisagreement = previousLink_.Disagreement();
    s.nextDisagreement = nextLink_.Disagreement();
    s.prevIndent = previousLink_.Indent();
    s.nextIndent = nextLink_.Indent();
    return s;
}

} // namespace Package
