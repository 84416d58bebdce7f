/*
 * Edits an area layer through a private copy, so the source layer stays untouched and cancelling
 * needs no undo. A derived constructor fills the copy with CopyParts, sets its own fields and
 * hands its parameter group to SetParams, which lays out the rows. On OK the derived class checks
 * its number and stores it, then calls Accept, which stores the shared fields and ends the dialog.
 * The polygon tree holds a reference to the copy's list and reads it when the dialog initialises.
 */
#include "workspaces/editors/AreaLayerDialogs.h"

#include "platform/win/Crt.h"
#include "workspaces/editors/PointEditor.h"
#include "workspaces/editors/RandomPointsDialog.h"
#include "workspaces/editors/ValuesLayerDialog.h"

namespace Editors {

OutlineTree::OutlineTree(const KVS::DynArray<AreaPolygon>& polygons) noexcept
    : TreeView(KVW::Sized(240, 200, 2, true, true)), polygons_(polygons)
{
}

void OutlineTree::OnInit(KVW::Dialog* dialog)
{
    TreeView::OnInit(dialog);
    for (int32_t i = 0; i < polygons_.count; ++i) {
        HTREEITEM ring = InsertItem(u"штриховка", TVI_ROOT, TVI_LAST);
        const AreaPolygon& polygon = polygons_.items[i];
        for (int32_t j = 0; j < polygon.count; ++j) {
            WCHAR text[120];
            // A failed format gives an empty item instead of an undefined buffer, so the tree
            // still has one item per vertex. Vertex (1.5, -2) reads "1.50; -2.00".
            if (Win::CFormatW(text, 120, "%.2f; %.2f", static_cast<double>(polygon.items[j].x),
                              static_cast<double>(polygon.items[j].y)) < 0)
                text[0] = 0;
            InsertItem(text, ring, TVI_LAST);
        }
    }
}

// The base is built before the derived class's copy_, so copy is only bound by reference here; the
// starting name and flag come from layer and invert.
AreaLayerDialog::AreaLayerDialog(const AreaLayer& layer, AreaLayer& copy, bool invert)
    : LayoutDialog(40, 40, 40, 40, 0, {}),
      copy_(copy),
      load_(u"Загрузить из файла", kLoadButton, true),
      name_(kNameEdit),
      tree_(copy.polygons),
      invert_(invert, u"Инвертировать область", KVW::Sized(200, 12, 2)),
      area_(u"Область определения", 2, 2, 10, 2, 0, {&tree_, KVW::RowBreak(), &invert_})
{
    name_.SetName(LayerNameText(layer.name).Text());
}

void AreaLayerDialog::CopyParts(const AreaLayer& layer)
{
    ::AssignName(copy_.name, layer.name.Text());
    PolygonList::Assign(copy_.polygons, layer.polygons.count, layer.polygons.items);
    // The cache is cloned because the copy must not share triangles with the source layer; without
    // a cache the copy's own stays as it is.
    if (layer.triangles)
        copy_.ReplaceTriangles(TriangleCache::Clone(layer.triangles));
}

void AreaLayerDialog::SetParams(KVW::LayoutItem* params)
{
    KVW::LayoutItem* const items[] = {&load_, KVW::RowBreak(), &name_, KVW::RowBreak(), &area_, KVW::RowBreak(),
                                      params, KVW::RowBreak(), &cancel_, &accept_, nullptr};
    Root().SetItems(items);
}

void AreaLayerDialog::Accept(bool& invert)
{
    invert = invert_.State();
    const KVS::NarrowString text = KVS::Utf8::FromWide(name_.Name());
    ::AssignName(copy_.name, text.Text());
    // Ending the dialog comes last, so that the caller finds a complete copy.
    LayoutDialog::OnOK();
}

AreaIntegralDialog::AreaIntegralDialog(const AreaIntegralLayer& layer)
    : AreaLayerDialog(layer, copy_, layer.invert),
      value_(KVW::EditForm::Float, u"значение интеграла", KVW::Sized(80, 12, 2), kWeightLabel),
      params_(u"Параметры площади", 2, 2, 10, 2, 0, {&value_, &value_.Caption()})
{
    CopyParts(layer);
    copy_.integralValue = layer.integralValue;
    copy_.invert = layer.invert;
    value_.SetFloat(layer.integralValue);
    SetParams(&params_);
}

void AreaIntegralDialog::OnOK()
{
    if (!AcceptableNumbers(GetHandle(), {&value_}))
        return;
    copy_.integralValue = value_.FloatValue();
    Accept(copy_.invert);
}

AreaLimitDialog::AreaLimitDialog(const AreaLimitLayer& layer)
    : AreaLayerDialog(layer, copy_, layer.invert),
      value_(KVW::EditForm::Float, u"значение", kSpacedEdit, kSpacedLabel),
      maximum_(layer.above, u"максимум", KVW::Sized(100, 12, 2), true),
      minimum_(!layer.above, u"минимум", KVW::Sized(100, 12, 2, true), false),
      params_(u"Параметры ограничения", 2, 2, 10, 2, 6, {&value_, &maximum_, &minimum_})
{
    CopyParts(layer);
    copy_.value = layer.value;
    copy_.above = layer.above;
    copy_.invert = layer.invert;
    value_.SetFloat(layer.value);
    SetParams(&params_);
}

void AreaLimitDialog::OnOK()
{
    if (!AcceptableNumbers(GetHandle(), {&value_}))
        return;
    copy_.value = value_.FloatValue();
    // The two buttons start as opposites of one flag, so reading maximum_ alone decides it.
    copy_.above = maximum_.IsChecked();
    Accept(copy_.invert);
}

} // namespace Editors
