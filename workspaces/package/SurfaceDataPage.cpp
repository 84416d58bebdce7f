/*
 * Edits the data layers of one surface on a working list: value layers in a points table,
 * similarity links in small dialogs. The page's constructor takes the layers over, remakes the
 * captions of their links and wires the buttons and the list to the handlers. New layers go
 * through Append, activated rows through EditLayer, and removal through DeleteSelected; each of
 * them changes layers_ before it calls LayersChanged. The list control asks the page for its row
 * count and texts, so a row number is an index into layers_ and the two must stay in step.
 */
#include "workspaces/package/SurfaceDataPage.h"

#include "base/Exceptions.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/pages/PageSupport.h"

namespace Package {

using PackageModel::SimilarityLink;
using PackageModel::SurfaceLayer;
using PackageModel::ValueLayerData;

namespace {

std::u16string TextOf(const KVS::WideString& s) { return s.Text() ? std::u16string(s.Text()) : std::u16string(); }

// The buttons in one column, "Плавающие Z" when the form has it, the
// stretching gap, then the list in the next column.
std::array<KVW::LayoutItem*, 9> Items(const DataPageForm& form, KVW::LayoutItem* values, KVW::LayoutItem* floating,
                                      KVW::LayoutItem* similarity, KVW::LayoutItem* pinchOut,
                                      KVW::LayoutItem* remove, KVW::LayoutItem* spacer, KVW::LayoutItem* list)
{
    // Both forms fill the nine slots: with the button there is one closing null, without it the
    // list is followed by two. An item added to the first form needs a larger array, or its null
    // is lost.
    if (form.floatingButton)
        return {values, floating, similarity, pinchOut, remove, spacer, KVW::RowBreak(), list, nullptr};
    return {values, similarity, pinchOut, remove, spacer, KVW::RowBreak(), list, nullptr, nullptr};
}

} // namespace

SurfaceBox BoxOf(const CellsInfo& cells)
{
    // The fields are filled by position: both minima, both maxima, then the value range.
    // Reordering SurfaceBox would mix them up without a compile error.
    return SurfaceBox{cells.minX, cells.minY, cells.maxX, cells.maxY, cells.minValue, cells.maxValue};
}

// ---------------------------------------------------------------------------
// ValueLayerDialog

WorkingValues::WorkingValues(const ValueLayerData& layer)
    : name(layer.name.c_str()), weight(layer.weight), exact(layer.exact), params(layer.weight, layer.exact)
{
    for (const PackageModel::ValuePoint& p : layer.points)
        KVS::Append(points, TableValuePoint{p.id, p.x, p.y, p.value, p.error});
}

// The array is freed by hand, which is why copying is deleted. As the first base of
// ValueLayerDialog this part is destroyed last, after the table that works on the points.
WorkingValues::~WorkingValues() { KVS::DynArrayFree(points); }

ValueLayerDialog::ValueLayerDialog(const ValueLayerData& layer, const SurfaceBox& box)
    : WorkingValues(layer),
      Editors::ValuePointsTable(name, RandomPoints::Box{box.x0, box.y0, box.x1, box.y1}, box.z0, box.z1, points,
                                &params)
{
}

// Store puts the panel's weight and flag into the working values before the base accepts. Result
// reads those members and not the panel, so it is right only after an accepted OK.
void ValueLayerDialog::OnOK()
{
    // A weight that is no number keeps the dialog open (the panel says so).
    if (params.Store(GetHandle(), weight, exact))
        Editors::ValuePointsTable::OnOK();
}

ValueLayerData ValueLayerDialog::Result() const
{
    // The layer is built from the working values alone, and each point keeps its id. A name that
    // CheckedName refuses throws before any point is copied.
    ValueLayerData layer;
    layer.name = PackageModel::CheckedName(TextOf(name));
    layer.points.reserve(static_cast<size_t>(points.count));
    for (const TableValuePoint& p : points)
        layer.points.push_back({p.id, p.x, p.y, p.value, p.fit});
    layer.weight = weight;
    layer.exact = exact;
    return layer;
}

// ---------------------------------------------------------------------------
// SurfaceDataPage

SurfaceDataPage::SurfaceDataPage(const DataPageForm& form, const SurfaceBox& box,
                                 const PackageModel::PackagePath& path, const PackageModel::PackageSurface* self,
                                 PackageModel::SurfaceLayerArray layers)
    : KVW::GroupBox(u"Исходные данные", 2, 2, 2, 2, 9,
                    Items(form, &values_, &floating_, &similarity_, &pinchOut_, &delete_, &spacer_, &list_).data()),
      form_(form), box_(box), path_(path), self_(self), layers_(std::move(layers)),
      values_(form.valuesCaption, KVW::Sized(100, 12, 2)),
      floating_(u"Плавающие Z", KVW::Sized(100, 12, 2), false, true),
      similarity_(u"Подобие", KVW::Sized(100, 12, 2)),
      // Where what a pinch-out adds to a surface is not settled, the button
      // shows that it is there but not available.
      pinchOut_(u"Выклинивание", KVW::Sized(100, 12, 2), false, !form.pinchOut),
      delete_(u"Удалить", KVW::ControlGeometry{100, 12, 2, 2, 10, 2, false, false}), spacer_(false, true),
      list_(KVW::Sized(240, 40, 2, true, true), KVS::Closure::CreateMember(this, &SurfaceDataPage::Rows),
            KVS::Closure::CreateMember(this, &SurfaceDataPage::RowText), true)
{
    // The walk is over layers_, since the parameter has been moved from. Only similarity links
    // follow the form's caption rule; pinch-outs have their own, and value layers are left as they
    // are.
    for (SurfaceLayer& layer : layers_) {
        if (SimilarityLink* link = layer.Similarity())
            link->RefreshCaption(path_, form_.captionRule);
        else if (PackageModel::PinchOutLink* pinch = layer.PinchOut())
            pinch->RefreshCaption(path_);
    }
    // The closures hold the page's address, so the page must stay where it was built. The work
    // runs inside Guarded, so an exception such as EOverflow from Result meets it before it can
    // reach the window code.
    values_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](SurfaceDataPage* p, KVW::Window* button) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddValueLayer(button); });
    }));
    similarity_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](SurfaceDataPage* p, KVW::Window* button) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddSimilarity(button); });
    }));
    delete_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](SurfaceDataPage* p, KVW::Window*) {
        Editors::Guarded(p->GetHandle(), [&] { p->DeleteSelected(); });
    }));
    auto activated = +[](SurfaceDataPage* p, KVW::ListView*, int32_t row) {
        Editors::Guarded(p->GetHandle(), [&] { p->EditLayer(row); });
    };
    list_.SetActivateHandler(KVS::Closure::CreateFunction(this, activated));
    list_.SetEnterHandler(KVS::Closure::CreateFunction(this, activated));
}

std::u16string SurfaceDataPage::RowOf(const SurfaceLayer& layer) { return layer.Caption(); }

void SurfaceDataPage::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    // The buffer is ended first, so a row outside the layers shows as empty text, and a capacity
    // of zero writes nothing here.
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < Rows())
        CopyRowText(RowOf(layers_[static_cast<size_t>(row)]), buffer, capacity);
}

void SurfaceDataPage::Append(SurfaceLayer layer)
{
    // The layer goes in before the control gets its row, because the list asks Rows and RowText
    // about it. With two layers present, the new one is row 2. Without a window yet, only layers_
    // grows.
    layers_.push_back(std::move(layer));
    LayersChanged();
    if (list_.GetHandle()) {
        list_.AppendLastRow();
        Pages::SelectAndMark(list_, Rows() - 1);
    }
}

std::optional<SurfaceLayer> SurfaceDataPage::NewValueLayer(KVW::Window* owner)
{
    ValueLayerDialog dialog(form_.newValues ? form_.newValues() : ValueLayerData{}, box_);
    if (!dialog.RunModal(form_.newValuesTitle, owner))
        return std::nullopt;
    // The kind and the record must agree: EditLayer chooses by the kind, while EditValueLayer
    // looks for the record.
    return SurfaceLayer(PackageModel::kValueLayer, std::make_unique<ValueLayerData>(dialog.Result()));
}

bool SurfaceDataPage::EditValueLayer(SurfaceLayer& layer, KVW::Window* owner)
{
    // Null when the layer does not carry this record; the false then makes EditLayer leave the row
    // alone. The layer is overwritten only after Accept, so a cancelled dialog changes nothing.
    ValueLayerData* values = layer.Values();
    if (!values)
        return false;
    ValueLayerDialog dialog(*values, box_);
    if (!dialog.RunModal(form_.editValuesTitle, owner))
        return false;
    *values = dialog.Result();
    return true;
}

void SurfaceDataPage::AddValueLayer(KVW::Window* owner)
{
    if (std::optional<SurfaceLayer> layer = NewValueLayer(owner))
        Append(std::move(*layer));
}

void SurfaceDataPage::EditLayer(int32_t row)
{
    if (row < 0 || row >= Rows())
        return;
    // This reference is held while a modal dialog runs, so nothing may add or remove layers until
    // it returns.
    SurfaceLayer& layer = layers_[static_cast<size_t>(row)];
    if (layer.kind == PackageModel::kValueLayer) {
        if (!EditValueLayer(layer, FindOwner()))
            return;
    } else if (SimilarityLink* link = layer.Similarity(); link && form_.editsLinkWeights) {
        // A link names its target by level and index, resolved from path_. A target that is gone
        // or is not a surface means the tree and the link disagree, hence the exception instead of
        // a quiet return.
        const PackageModel::PackageItem* target = path_.MemberAt(link->level, link->target);
        if (!target || !target->Surface())
            throw KVS::EInternal();
        SimilarityWeightDialog dialog(target->Surface()->name, link->weight);
        if (!dialog.RunModal(u"Настраиваем подобие по поверхности", FindOwner()))
            return;
        link->weight = dialog.Weight();
        // Remade after the weight is stored, so that a rule that shows the weight sees the new
        // one.
        link->RefreshCaption(path_, form_.captionRule);
    } else {
        // Pinch-outs, and links whose weight the form does not edit, end here without a
        // LayersChanged call.
        return;
    }
    LayersChanged();
    list_.InvalidateItem(row);
}

void SurfaceDataPage::AddSimilarity(KVW::Window* owner)
{
    // The list must outlive the dialog unchanged, since the chosen row is an index into it.
    const std::vector<PackageModel::SimilarityCandidate> candidates =
        PackageModel::SimilarityCandidates(path_, self_, layers_);
    SimilarityDialog dialog(candidates);
    if (!dialog.RunModal(u"Задаем подобие по поверхности", owner))
        return;
    const int32_t r = dialog.Chosen();
    // With three candidates, 0 to 2 are taken; -1 or 3 adds nothing.
    if (r < 0 || r >= static_cast<int32_t>(candidates.size()))
        return;
    const PackageModel::SimilarityCandidate& c = candidates[static_cast<size_t>(r)];
    // The candidate's level and index become the link's address, the same pair EditLayer resolves
    // later.
    Append(SurfaceLayer(PackageModel::kSimilarityLayer,
                        std::make_unique<SimilarityLink>(PackageModel::CheckedName(c.name), c.level, c.index,
                                                         dialog.Weight(), form_.captionRule)));
}

void SurfaceDataPage::DeleteSelected()
{
    // The walk goes over the rows the list shows; one the layers lack is a
    // fault of the page, not a row to pass over.
    const int32_t shown = static_cast<int32_t>(list_.Send(LVM_GETITEMCOUNT));
    // LayersChanged follows the whole walk, once, and not each removed row.
    if (Pages::DeleteSelectedRows(list_, shown, [&](int32_t j) {
            layers_.RemoveAt(j);
            return true;
        }))
        LayersChanged();
}

} // namespace Package
