#include "workspaces/package/SurfaceDataPage.h"

#include <cmath>

#include "base/Exceptions.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/pages/PageSupport.h"

namespace Package {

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

} // namespace

// ---------------------------------------------------------------------------
// ValueLayerDialog

WorkingValues::WorkingValues(const ValuesLayer& layer)
    : name(layer.name.c_str()), weight(layer.weight), exact(layer.exact), params(layer.weight, layer.exact)
{
    for (const ValuePoint& p : layer.points)
        KVS::Append(points, TableValuePoint{p.number, p.x, p.y, p.value, p.extra});
}

WorkingValues::~WorkingValues() { KVS::DynArrayFree(points); }

ValueLayerDialog::ValueLayerDialog(const ValuesLayer& layer, const CellsInfo& cells)
    : WorkingValues(layer),
      Editors::ValuePointsTable(name, RandomPoints::Box{cells.minX, cells.minY, cells.maxX, cells.maxY},
                                cells.minValue, cells.maxValue, points, &params)
{
}

void ValueLayerDialog::OnOK()
{
    // A weight that is no number keeps the dialog open (the panel says so).
    if (params.Store(GetHandle(), weight, exact))
        Editors::ValuePointsTable::OnOK();
}

ValuesLayer ValueLayerDialog::Result() const
{
    ValuesLayer layer;
    layer.name = CheckedName(TextOf(name));
    layer.points.reserve(static_cast<size_t>(points.count));
    for (const TableValuePoint& p : points)
        layer.points.push_back(ValuePoint{p.id, p.x, p.y, p.value, p.fit});
    layer.weight = weight;
    layer.exact = exact;
    return layer;
}

// ---------------------------------------------------------------------------
// SimilarityDialog

SimilarityDialog::SimilarityDialog(std::vector<SimilarityCandidate> candidates)
    : KVW::LayoutDialog(40, 40, 40, 40, 6, {&list_, KVW::RowBreak(), &weightPair_, KVW::RowBreak(), &cancel_, &accept_}),
      candidates_(std::move(candidates)),
      list_(KVW::Sized(240, 40, 2, true, true), KVS::Closure::CreateMember(this, &SimilarityDialog::Rows),
            KVS::Closure::CreateMember(this, &SimilarityDialog::RowText), false),
      weight_(KVW::EditForm::Float, u"Вес подобия", KVW::ControlGeometry{80, 12, 20, 2, 2, 2, false, false},
              KVW::ControlGeometry{60, 12, 2, 20, 2, 2, true, false}),
      weightPair_(&weight_, &weight_.Caption())
{
    weight_.SetFloat(0.25f);
}

void SimilarityDialog::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < Rows())
        CopyRow(candidates_[static_cast<size_t>(row)].name, buffer, capacity);
}

void SimilarityDialog::OnOK()
{
    chosen_ = Pages::SelectionMark(list_);
    if (chosen_ >= Rows())
        chosen_ = -1;
    KVW::LayoutDialog::OnOK();
}

// ---------------------------------------------------------------------------
// SurfaceDataPage

SurfaceDataPage::SurfaceDataPage(const CellsInfo& cells, const PackagePath& path, const PackageSurface* self,
                                 std::vector<SurfaceLayer> layers)
    : KVW::GroupBox(u"Исходные данные", 2, 2, 2, 2, 9,
                    {&values_, &similarity_, &pinchOut_, &delete_, &spacer_, KVW::RowBreak(), &list_}),
      cells_(cells), path_(path), self_(self), layers_(std::move(layers)),
      values_(u"Значения", KVW::Sized(100, 12, 2)), similarity_(u"Подобие", KVW::Sized(100, 12, 2)),
      // What a pinch-out adds to a surface is not settled: the button shows
      // that it is there but not available.
      pinchOut_(u"Выклинивание", KVW::Sized(100, 12, 2), false, true),
      delete_(u"Удалить", KVW::ControlGeometry{100, 12, 2, 2, 10, 2, false, false}), spacer_(false, true),
      list_(KVW::Sized(240, 40, 2, true, true), KVS::Closure::CreateMember(this, &SurfaceDataPage::Rows),
            KVS::Closure::CreateMember(this, &SurfaceDataPage::RowText), true)
{
    values_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](SurfaceDataPage* p, KVW::Window* button) {
        Editors::Guarded(p->GetHandle(), [&] { p->CreateValueLayer(button); });
    }));
    similarity_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](SurfaceDataPage* p, KVW::Window* button) {
        Editors::Guarded(p->GetHandle(), [&] { p->AddSimilarity(button); });
    }));
    delete_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](SurfaceDataPage* p, KVW::Window*) {
        Editors::Guarded(p->GetHandle(), [&] { p->DeleteSelectedLayers(); });
    }));
    auto activated = +[](SurfaceDataPage* p, KVW::ListView*, int32_t row) {
        Editors::Guarded(p->GetHandle(), [&] { p->OnLayerActivated(row); });
    };
    list_.SetActivateHandler(KVS::Closure::CreateFunction(this, activated));
    list_.SetEnterHandler(KVS::Closure::CreateFunction(this, activated));
}

void SurfaceDataPage::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity > 0)
        buffer[0] = 0;
    if (row >= 0 && row < Rows())
        CopyRow(layers_[static_cast<size_t>(row)].Caption(), buffer, capacity);
}

void SurfaceDataPage::CreateValueLayer(KVW::Window* owner)
{
    ValueLayerDialog dialog(ValuesLayer{}, cells_);
    if (!dialog.RunModal(u"Создать слой значений в точках", owner))
        return;
    SurfaceLayer layer{LayerKind::Values, dialog.Result(), {}};
    layers_.push_back(std::move(layer));
    list_.AppendLastRow();
}

void SurfaceDataPage::OnLayerActivated(int32_t row)
{
    if (row < 0 || row >= Rows())
        return;
    SurfaceLayer& layer = layers_[static_cast<size_t>(row)];
    if (layer.kind != LayerKind::Values)
        return;
    EditValueLayer(layer);
    list_.InvalidateItem(row);
}

void SurfaceDataPage::EditValueLayer(SurfaceLayer& layer)
{
    ValueLayerDialog dialog(layer.values, cells_);
    if (!dialog.RunModal(u"Редактировать слой значений в точках", FindOwner()))
        return;
    layer.values = dialog.Result();
}

void SurfaceDataPage::AddSimilarity(KVW::Window* owner)
{
    std::vector<SimilarityCandidate> candidates = SimilarityCandidates(path_, self_, layers_);
    SimilarityDialog dialog(candidates);
    if (!dialog.RunModal(u"Задаем подобие по поверхности", owner))
        return;
    const int32_t r = dialog.Chosen();
    if (r < 0 || r >= static_cast<int32_t>(candidates.size()))
        return;
    const SimilarityCandidate& c = candidates[static_cast<size_t>(r)];
    SurfaceLayer layer{LayerKind::Similarity, {}, SimilarityLayer{CheckedName(c.name), c.depth, c.index,
                                                                  dialog.Weight()}};
    layers_.push_back(std::move(layer));
    list_.AppendLastRow();
}

void SurfaceDataPage::DeleteSelectedLayers()
{
    Pages::DeleteSelectedRows(list_, Rows(), [&](int32_t j) {
        if (j < 0 || j >= Rows())
            throw KVS::ERange();
        layers_.erase(layers_.begin() + j);
        return true;
    });
}

} // namespace Package
