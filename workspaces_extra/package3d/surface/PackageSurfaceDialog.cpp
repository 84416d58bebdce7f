#include "workspaces_extra/package3d/surface/PackageSurfaceDialog.h"

#include "base/Exceptions.h"
#include "platform/win/Crt.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/editors/NamedArea.h"
#include "workspaces/pages/PageSupport.h"
#include "workspaces/shell/WorkspaceShell.h"

namespace PackageSurfaceDialogs {

using PackageModel::CheckedName;
using PackageModel::SimilarityLink;
using PackageModel::SurfaceLayer;

namespace {

constexpr int32_t kRowCapacity = 260; // row texts are cut to 259 characters

void CopyRow(const std::u16string& text, WCHAR* buffer, int32_t capacity)
{
    if (capacity <= 0)
        return;
    const int32_t room = capacity < kRowCapacity ? capacity : kRowCapacity;
    const size_t n = text.size() < static_cast<size_t>(room - 1) ? text.size() : static_cast<size_t>(room - 1);
    text.copy(buffer, n);
    buffer[n] = 0;
}

std::u16string TextOf(const KVS::WideString& s) { return s.Text() ? std::u16string(s.Text()) : std::u16string(); }

template <class Row>
std::vector<std::u16string> NamesOf(const std::vector<Row>& rows)
{
    std::vector<std::u16string> names;
    names.reserve(rows.size());
    for (const Row& r : rows)
        names.push_back(r.name);
    return names;
}

} // namespace

// ---------------------------------------------------------------------------
// Value layers

WorkingValueLayer::WorkingValueLayer(const ValueLayerData& layer)
    : name(layer.name.c_str()), weight(layer.weight), exact(layer.exact), params(layer.weight, layer.exact)
{
    for (const PackageModel::ValuePoint& p : layer.points)
        KVS::Append(points, TableValuePoint{p.id, p.x, p.y, p.value, p.error});
}

WorkingValueLayer::~WorkingValueLayer() { KVS::DynArrayFree(points); }

ValueLayerDialog::ValueLayerDialog(const ValueLayerData& layer, const SurfaceBox& box)
    : WorkingValueLayer(layer),
      Editors::ValuePointsTable(name, RandomPoints::Box{box.x0, box.y0, box.x1, box.y1}, box.z0, box.z1, points,
                                &params)
{
}

void ValueLayerDialog::OnOK()
{
    // A weight that is no number keeps the dialog open (the panel says so).
    if (params.Store(GetHandle(), weight, exact))
        Editors::ValuePointsTable::OnOK();
}

ValueLayerData ValueLayerDialog::Result() const
{
    ValueLayerData layer;
    layer.name = CheckedName(TextOf(name));
    layer.points.reserve(static_cast<size_t>(points.count));
    for (const TableValuePoint& p : points)
        layer.points.push_back({p.id, p.x, p.y, p.value, p.fit});
    layer.weight = weight;
    layer.exact = exact;
    return layer;
}

// ---------------------------------------------------------------------------
// Candidate dialogs

CandidateListDialog::CandidateListDialog(std::vector<std::u16string> names, KVW::LayoutItem* extra)
    : KVW::LayoutDialog(40, 40, 40, 40, 6, {&list_, KVW::RowBreak(), extra, KVW::RowBreak(), &cancel_, &accept_}),
      names_(std::move(names)),
      list_(KVW::Sized(240, 40, 2, true, true), KVS::Closure::CreateMember(this, &CandidateListDialog::Rows),
            KVS::Closure::CreateMember(this, &CandidateListDialog::RowText), false)
{
}

void CandidateListDialog::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < Rows())
        CopyRow(names_[static_cast<size_t>(row)], buffer, capacity);
}

void CandidateListDialog::OnOK()
{
    // The mark alone may be the row that took the focus; a choice is a
    // selected row.
    chosen_ = Pages::SelectedCount(list_) > 0 ? Pages::SelectionMark(list_) : -1;
    if (chosen_ >= Rows())
        chosen_ = -1;
    KVW::LayoutDialog::OnOK();
}

NumberEdit80::NumberEdit80(float value)
    : KVW::NumberEdit(KVW::EditForm::Float, u"Вес подобия", KVW::ControlGeometry{80, 12, 20, 2, 2, 2, false, false},
                      KVW::ControlGeometry{60, 12, 2, 20, 2, 2, true, false}),
      pair_(this, &Caption())
{
    SetFloat(value);
}

SimilarityDialog::SimilarityDialog(const std::vector<PackageModel::SimilarityCandidate>& candidates)
    : CandidateListDialog(NamesOf(candidates), &weight.Pair())
{
}

PinchOutRings::PinchOutRings(const std::vector<Segment>& segments)
{
    const Editors::NamedArea area(u"", segments.data(), static_cast<int32_t>(segments.size()), 0.0f, false);
    for (int32_t i = 0; i < area.RingCount(); ++i) {
        PackageModel::Ring ring;
        for (int32_t j = 0; j < area.RingPointCount(i); ++j)
            ring.push_back({area.RingPoint(i, j).x, area.RingPoint(i, j).y});
        rings.push_back(std::move(ring));
    }
}

PinchOutAreaTree::PinchOutAreaTree(const std::vector<PackageModel::Ring>& rings)
    : KVW::TreeView(KVW::Sized(240, 200, 2, true, true)), rings_(rings)
{
}

void PinchOutAreaTree::OnInit(KVW::Dialog* dialog)
{
    KVW::TreeView::OnInit(dialog);
    for (size_t i = 0; i < rings_.size(); ++i) {
        char number[32];
        Win::CFormat(number, sizeof number, "%zu", i + 1);
        std::u16string caption;
        for (const char* c = number; *c; ++c)
            caption.push_back(static_cast<char16_t>(*c));
        HTREEITEM node = InsertItem(caption.c_str(), TVI_ROOT, TVI_LAST);
        for (const PackageModel::AreaPoint& p : rings_[i]) {
            WCHAR text[120];
            Win::CFormatW(text, 120, "%.2f; %.2f", static_cast<double>(p.x), static_cast<double>(p.y));
            InsertItem(text, node, TVI_LAST);
        }
    }
}

PinchOutDialog::PinchOutDialog(const std::vector<PackageModel::PinchOutCandidate>& candidates,
                               const std::vector<Segment>& segments)
    : PinchOutRings(segments), CandidateListDialog(NamesOf(candidates), &tree_), tree_(rings)
{
}

SimilarityWeightDialog::SimilarityWeightDialog(const std::u16string& targetName, float weight)
    : KVW::LayoutDialog(40, 40, 40, 40, 6,
                        {&name_, KVW::RowBreak(), &weight_.Pair(), KVW::RowBreak(), &cancel_, &accept_}),
      name_(targetName.c_str()), weight_(weight)
{
}

// ---------------------------------------------------------------------------
// The data page

Package3DSurfaceDataPage::Package3DSurfaceDataPage(const SurfaceBox& box, const PackagePath& path,
                                                   const PackageSurface* self, SurfaceLayerArray layers)
    : KVW::GroupBox(u"Исходные данные", 2, 2, 2, 2, 9,
                    {&values_, &floating_, &similarity_, &pinchOut_, &delete_, &spacer_, KVW::RowBreak(), &list_}),
      box_(box), path_(path), self_(self), layers_(std::move(layers)),
      values_(u"Отметки Z", KVW::Sized(100, 12, 2)), floating_(u"Плавающие Z", KVW::Sized(100, 12, 2), false, true),
      similarity_(u"Подобие", KVW::Sized(100, 12, 2)),
      pinchOut_(u"Выклинивание", KVW::Sized(100, 12, 2), false, true),
      delete_(u"Удалить", KVW::ControlGeometry{100, 12, 2, 2, 10, 2, false, false}), spacer_(false, true),
      list_(KVW::Sized(240, 40, 2, true, true), KVS::Closure::CreateMember(this, &Package3DSurfaceDataPage::Rows),
            KVS::Closure::CreateMember(this, &Package3DSurfaceDataPage::RowText), true)
{
    for (SurfaceLayer& layer : layers_)
        if (SimilarityLink* link = layer.Similarity())
            link->RefreshCaption(path_);
    values_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Package3DSurfaceDataPage* p, KVW::Window* b) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddValueLayer(b); });
    }));
    similarity_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Package3DSurfaceDataPage* p, KVW::Window* b) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddSimilarity(b); });
    }));
    delete_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](Package3DSurfaceDataPage* p, KVW::Window*) {
        Editors::Guarded(p->GetHandle(), [&] { p->DeleteSelected(); });
    }));
    auto activated = +[](Package3DSurfaceDataPage* p, KVW::ListView*, int32_t row) {
        Editors::Guarded(p->GetHandle(), [&] { p->EditLayer(row); });
    };
    list_.SetActivateHandler(KVS::Closure::CreateFunction(this, activated));
    list_.SetEnterHandler(KVS::Closure::CreateFunction(this, activated));
}

void Package3DSurfaceDataPage::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < Rows())
        CopyRow(layers_[static_cast<size_t>(row)].Caption(), buffer, capacity);
}

void Package3DSurfaceDataPage::AddValueLayer(KVW::Window* owner)
{
    ValueLayerDialog dialog(ValueLayerData{}, box_);
    if (!dialog.RunModal(u"Загрузить слой отметок по Z", owner))
        return;
    layers_.emplace_back(PackageModel::kValueLayer, std::make_unique<ValueLayerData>(dialog.Result()));
    list_.AppendLastRow();
}

void Package3DSurfaceDataPage::AddSimilarity(KVW::Window* owner)
{
    const std::vector<PackageModel::SimilarityCandidate> candidates =
        PackageModel::SimilarityCandidates(path_, self_, layers_);
    SimilarityDialog dialog(candidates);
    if (!dialog.RunModal(u"Задаем подобие по поверхности", owner))
        return;
    const int32_t r = dialog.Chosen();
    if (r < 0 || r >= static_cast<int32_t>(candidates.size()))
        return;
    const PackageModel::SimilarityCandidate& c = candidates[static_cast<size_t>(r)];
    layers_.emplace_back(PackageModel::kSimilarityLayer,
                         std::make_unique<SimilarityLink>(c.name, c.level, c.index, dialog.Weight()));
    list_.AppendLastRow();
}

void Package3DSurfaceDataPage::EditLayer(int32_t row)
{
    if (row < 0 || row >= Rows())
        return;
    SurfaceLayer& layer = layers_[static_cast<size_t>(row)];
    if (auto* values = dynamic_cast<ValueLayerData*>(layer.record.get());
        values && layer.kind == PackageModel::kValueLayer) {
        ValueLayerDialog dialog(*values, box_);
        if (!dialog.RunModal(u"Редактировать слой отметок по Z", FindOwner()))
            return;
        *values = dialog.Result();
    } else if (SimilarityLink* link = layer.Similarity()) {
        const PackageModel::PackageItem* target = path_.MemberAt(link->level, link->target);
        if (!target || !target->Surface())
            throw KVS::EInternal();
        SimilarityWeightDialog dialog(target->Surface()->name, link->weight);
        if (!dialog.RunModal(u"Настраиваем подобие по поверхности", FindOwner()))
            return;
        link->weight = dialog.Weight();
        link->RefreshCaption(path_);
    } else {
        return;
    }
    list_.InvalidateItem(row);
}

void Package3DSurfaceDataPage::DeleteSelected()
{
    Pages::DeleteSelectedRows(list_, Rows(), [&](int32_t j) {
        layers_.RemoveAt(j);
        return true;
    });
}

// ---------------------------------------------------------------------------
// The dialog

namespace {

PackageSurface Fresh(const std::u16string& name)
{
    PackageSurface s;
    s.name = name;
    return s;
}

const char16_t* NameOf(const PackageSurface* s) { return s ? s->name.c_str() : nullptr; }

} // namespace

Package3DSurfaceDialog::Package3DSurfaceDialog(const SurfaceBox& box, PackagePath path, const std::u16string& name)
    : Package3DSurfaceDialog(box, std::move(path), Fresh(name), nullptr)
{
}

Package3DSurfaceDialog::Package3DSurfaceDialog(const SurfaceBox& box, PackagePath path, const PackageSurface& surface)
    : Package3DSurfaceDialog(box, std::move(path), surface, &surface)
{
}

Package3DSurfaceDialog::Package3DSurfaceDialog(const SurfaceBox& box, PackagePath path, const PackageSurface& values,
                                               const PackageSurface* edited)
    : KVW::LayoutDialog(40, 40, 40, 40, 9, {&pageSet_, &bar_}), path_(std::move(path)), edited_(edited),
      previous_(path_.PreviousSurface()), next_(edited ? path_.NextSurface() : path_.NextSurfaceForNew()),
      previousLink_(u"Связь с предидущей поверхностью пакета", NameOf(previous_), values.prevWeight,
                    values.prevOffset, values.prevUnconformity),
      current_(values.name, values.independenceWeight),
      nextLink_(u"Связь со следующей поверхностью пакета", NameOf(next_), values.nextWeight, values.nextOffset,
                values.nextUnconformity),
      data_(box, path_, edited_, values.layers),
      page_(0, 0, 0, 0, 10, {&previousLink_, &current_, &nextLink_, &data_}), pageSet_(0, 0, 0, 0, {&page_})
{
    bar_.Params().SetChangeHandler(KVS::Closure::CreateMember(this, &Package3DSurfaceDialog::OnParamsToggle));
    bar_.View().SetChangeHandler(KVS::Closure::CreateMember(this, &Package3DSurfaceDialog::OnViewToggle));
    for (Package::NeighbourLinkGroup* link : {&previousLink_, &nextLink_})
        link->DisagreementBox().SetChangeHandler(
            KVS::Closure::CreateMember(this, &Package3DSurfaceDialog::OnDisagreement));
}

bool Package3DSurfaceDialog::OnInitDialog(KVW::Window* focus)
{
    const bool result = KVW::LayoutDialog::OnInitDialog(focus);
    // The unconformity is a value of the link the calculation takes; the
    // dialog's one page is shown under either toggle.
    for (KVW::Window* w : {static_cast<KVW::Window*>(&bar_.View()),
                           static_cast<KVW::Window*>(&previousLink_.DisagreementBox()),
                           static_cast<KVW::Window*>(&nextLink_.DisagreementBox())})
        EnableWindow(w->GetHandle(), TRUE);
    return result;
}

void Package3DSurfaceDialog::OnDisagreement(KVW::CheckBox* box)
{
    ShowCheck(*box, !box->State());
}

void Package3DSurfaceDialog::OnParamsToggle(KVW::CheckBox* box)
{
    if (box->State())
        return;
    ShowCheck(bar_.Params(), true);
    ShowCheck(bar_.View(), false);
}

void Package3DSurfaceDialog::OnViewToggle(KVW::CheckBox* box)
{
    if (box->State())
        return;
    ShowCheck(bar_.View(), true);
    ShowCheck(bar_.Params(), false);
}

PackageSurface Package3DSurfaceDialog::BuildSurface()
{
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

} // namespace PackageSurfaceDialogs
