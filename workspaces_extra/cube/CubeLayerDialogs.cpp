/*
 * Edits copies of a cube's Z layers in modal dialogs and hands back new layers. For point layers a
 * copy struct turns the layer into numbered table rows, the table edits those rows in place, and
 * Result turns them back into a layer. The area limit dialog instead keeps a whole layer as a
 * member and writes the controls into it on acceptance. Parameters reach the copies only through
 * OnOK, so Result gives the edited ones only after a successful OnOK.
 */
#include "workspaces_extra/cube/CubeLayerDialogs.h"

#include "base/Exceptions.h"
#include "workspaces/editors/EditorControls.h"
#include "workspaces/editors/RandomPointsDialog.h"
#include "platform/win/Crt.h"

namespace Cube {

namespace {

RandomPoints::Box AreaOf(const CubeDomain& d) { return RandomPoints::Box{d.x0, d.y0, d.x1, d.y1}; }

} // namespace

FloatingParamsControls::FloatingParamsControls(float value) : weight(Editors::FloatEdit(u"вес слоя"))
{
    weight.SetFloat(value);
}

// The controls base is initialised before the group box, so the box receives an edit and caption
// that already exist.
FloatingParamsPanel::FloatingParamsPanel(float value)
    : FloatingParamsControls(value),
      GroupBox(u"Параметры слоя значений", 2, 2, 2, 2, 6, {&weight, &weight.Caption()})
{
}

// On failure value is left untouched, so the caller keeps its previous weight.
bool FloatingParamsPanel::Store(HWND owner, float& value) const
{
    if (!Editors::AcceptableNumbers(owner, {&weight}))
        return false;
    value = weight.FloatValue();
    return true;
}

// A floating layer has no exact flag, so it stays false there; a layer of neither type throws.
ValueLayerCopy::ValueLayerCopy(const ZLayerRef& from) : kind(from.Kind()), weight(1.0f), exact(false)
{
    const std::vector<ValuePoint>* source = nullptr;
    if (const FloatingValueLayer* f = from.As<FloatingValueLayer>()) {
        source = &f->points;
        weight = f->weight;
    } else if (const ValueLayerData* v = from.As<ValueLayerData>()) {
        source = &v->points;
        weight = v->weight;
        exact = v->exact;
    } else {
        throw KVS::EInternal();
    }
    KVS::WideString::AssignName(name, from.Name().c_str());
    PointArrays::ResetTo(points, static_cast<int32_t>(source->size()));
    for (const ValuePoint& p : *source) {
        // Rows are numbered from 1, since count is still the zero-based index here. This relies on
        // ResetTo leaving count at 0 with room for all the source points.
        points.items[points.count] = TableValuePoint{points.count + 1, p.x, p.y, p.value, NotComputed()};
        ++points.count;
    }
    // Just one of the two panels is made; ParamsRow and OnOK tell the layer's type by which
    // pointer is set.
    if (kind == kFloatingLayer)
        floatingParams = std::make_unique<FloatingParamsPanel>(weight);
    else
        valueParams = std::make_unique<Editors::ValueLayerParamsPanel>(weight, exact);
}

ValueLayerCopy::~ValueLayerCopy() { KVS::DynArrayFree(points); }

// The copy keeps ownership of the panel; the layout gets a plain pointer.
KVW::LayoutItem* ValueLayerCopy::ParamsRow() noexcept
{
    if (floatingParams)
        return floatingParams.get();
    return valueParams.get();
}

// The copy must be the first base: the table binds to its name, points and panel, which therefore
// exist before the table and are destroyed after it.
ValueLayerDialog::ValueLayerDialog(const CubeDomain& d, const ZLayerRef& from)
    : ValueLayerCopy(from), ValuePointsTable(name, AreaOf(d), d.z0, d.z1, points, ParamsRow())
{
}

void ValueLayerDialog::OnOK()
{
    // A rejected number returns without calling the table's OnOK, leaving weight and exact as they
    // were.
    const bool stored = floatingParams ? floatingParams->Store(GetHandle(), weight)
                                       : valueParams->Store(GetHandle(), weight, exact);
    if (stored)
        ValuePointsTable::OnOK();
}

ZLayerRef ValueLayerDialog::Result() const
{
    std::vector<ValuePoint> out;
    out.reserve(size_t(points.count));
    // The row number and the computed column belong to the table alone and are dropped.
    for (const TableValuePoint& p : points)
        out.push_back(ValuePoint{p.x, p.y, p.value});
    if (kind == kFloatingLayer) {
        FloatingValueLayer l;
        l.name = name.Text();
        l.points = std::move(out);
        l.weight = weight;
        return l;
    }
    ValueLayerData l;
    l.name = name.Text();
    l.points = std::move(out);
    l.weight = weight;
    l.exact = exact;
    return l;
}

LimitLayerCopy::LimitLayerCopy(const PointLimitLayer& from)
{
    KVS::WideString::AssignName(name, from.name.c_str());
    PointArrays::ResetTo(points, static_cast<int32_t>(from.limits.size()));
    for (const LimitPoint& p : from.limits) {
        points.items[points.count] = IntervalPoint{points.count + 1, p.x, p.y, p.minimum, p.maximum};
        ++points.count;
    }
}

LimitLayerCopy::~LimitLayerCopy() { KVS::DynArrayFree(points); }

// As with the values dialog, the copy comes first so that name and points outlive the table bound
// to them.
PointLimitLayerDialog::PointLimitLayerDialog(const CubeDomain& d, const PointLimitLayer& from)
    : LimitLayerCopy(from), IntervalsTable(name, AreaOf(d), d.z0, d.z1, points)
{
}

PointLimitLayer PointLimitLayerDialog::Result() const
{
    PointLimitLayer out;
    out.name = name.Text();
    out.limits.reserve(size_t(points.count));
    // Lower and upper go back to minimum and maximum as they are, including a limit that is not
    // set.
    for (const IntervalPoint& p : points)
        out.limits.push_back(LimitPoint{p.x, p.y, p.lower, p.upper});
    return out;
}

// The tree keeps a reference, not a copy, so the vector must outlive it.
RingTree::RingTree(const std::vector<Ring>& rings) : ModelTreeView(KVW::Sized(240, 200, 2, true, true)), rings_(rings)
{
}

void RingTree::TopText(int32_t, WCHAR* buffer, int capacity)
{
    Win::CFormatW(buffer, size_t(capacity), "%s", "штриховка");
}

int32_t RingTree::ChildCount(int32_t index)
{
    if (index < 0 || size_t(index) >= rings_.size())
        return 0;
    return static_cast<int32_t>(rings_[size_t(index)].size());
}

void RingTree::ChildText(int32_t index, int32_t child, WCHAR* buffer, int capacity)
{
    if (capacity <= 0)
        return;
    // Terminated before the index checks, so a bad ring or corner index yields an empty string
    // rather than stale text.
    buffer[0] = 0;
    if (index < 0 || size_t(index) >= rings_.size() || child < 0 || size_t(child) >= rings_[size_t(index)].size())
        return;
    const RingPoint& p = rings_[size_t(index)][size_t(child)];
    Win::CFormatW(buffer, size_t(capacity), "%.2f; %.2f", double(p.x), double(p.y));
}

// rings_ is bound to the dialog's own layer_, which is declared before it, and not to the
// argument, which may go away sooner. The base starts with no items; the list is set in the body,
// when all the controls are constructed.
AreaZLimitDialog::AreaZLimitDialog(const NamedPolyline& layer)
    : LayoutDialog(40, 40, 40, 40, 0, {}), layer_(layer), load_(u"Загрузить из файла", KVW::Sized(120, 24, 2), false, true),
      name_(KVW::Sized(120, 12, 2, true)), rings_(layer_.rings),
      limit_(KVW::EditForm::Float, u"", KVW::Sized(60, 12, 2), KVW::ControlGeometry{0, 12, 0, 0, 0, 0, false, false}),
      upper_(layer.upper, u"максимум", KVW::Sized(100, 12, 2), true),
      lower_(!layer.upper, u"минимум", KVW::Sized(100, 12, 2), false),
      group_(u"Параметры ограничения", 2, 2, 10, 2, 6, {&limit_, &upper_, &lower_})
{
    name_.SetName(reinterpret_cast<const WCHAR*>(layer.name.c_str()));
    limit_.SetFloat(layer.value);
    KVW::LayoutItem* const items[] = {&load_,  KVW::RowBreak(), &name_,   KVW::RowBreak(), &rings_, KVW::RowBreak(),
                                      &group_, KVW::RowBreak(), &cancel_, &accept_,        nullptr};
    Root().SetItems(items);
}

bool AreaZLimitDialog::OnInitDialog(KVW::Window* focus)
{
    const bool result = LayoutDialog::OnInitDialog(focus);
    // The constructor gave the control its name; the text is set from it only after the base
    // initialisation has run.
    name_.SetText(name_.Name());
    return result;
}

void AreaZLimitDialog::OnOK()
{
    // The check comes before any write, so layer_ is either fully updated or unchanged, and Result
    // after a cancel returns the original layer. The rings are never written.
    if (!Editors::AcceptableNumbers(GetHandle(), {&limit_}))
        return;
    layer_.name = name_.Name();
    layer_.value = limit_.FloatValue();
    layer_.upper = upper_.IsChecked();
    LayoutDialog::OnOK();
}

} // namespace Cube
