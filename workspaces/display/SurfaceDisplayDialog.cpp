/*
 * Puts the relief pages and three attribute colour pages on two tabs of one modal dialog. The
 * constructor copies the records, the controls edit the copies, and Open writes them back only
 * after RunModal reports acceptance. Relief settings go through ReliefDisplayPages; the attribute
 * colours stay in the swatches of the AttributeColourPage objects until WriteBack.
 */
#include "workspaces/display/SurfaceDisplayDialog.h"

#include <memory>


AttributeColourPage::AttributeColourPage(const WCHAR* caption, const PropDecoration& decoration)
    : GroupBox(caption, 2, 2, 2, 2, 6,
               {&min_.Button(), &min_.Swatch(), KVW::RowBreak(), &max_.Button(), &max_.Swatch()}),
      min_(u"Минимальное значение", decoration.minPropColor), max_(u"Максимальное значение", decoration.maxPropColor)
{
}

// Members are built in declaration order, so the header must keep the pages before the tables that
// point at them, and both arrays before tabs_. tabCaptions_ and tabItems_ run in parallel, entry 0
// for the relief and entry 1 for the attributes, and end in a null.
SurfaceDisplayDialog::SurfaceDisplayDialog(const float (&rect)[4], const float (&range)[2],
                                           const FieldDecoration& decoration, const PropDecoration (&props)[kSlots])
    : rect_{rect[0], rect[1], rect[2], rect[3]}, props_{props[0], props[1], props[2]}, relief_(range, decoration),
      reliefTab_(0, 0, 0, 0, 10,
                 {&relief_.WireframePage(), &relief_.FaceFillPage(), KVW::RowBreak(), &relief_.LevelsPage()}),
      attributes_{AttributeColourPage(u"Анизотропный атрибут 1", props[0]),
                  AttributeColourPage(u"Анизотропный атрибут 2", props[1]),
                  AttributeColourPage(u"Анизотропный атрибут 3", props[2])},
      attributesTab_(0, 0, 0, 0, 10, {&attributes_[0], &attributes_[1], &attributes_[2]}),
      reliefCaption_(u"Рельеф"), attributesCaption_(u"Атрибуты"),
      tabCaptions_{&reliefCaption_, &attributesCaption_, nullptr},
      tabItems_{&reliefTab_, &attributesTab_, nullptr}, tabs_(0, 0, 2, 2, 2, 2, tabCaptions_, tabItems_),
      root_(40, 40, 40, 40, 6, {&tabs_, KVW::RowBreak(), &cancel_, &accept_})
{
}

bool SurfaceDisplayDialog::OnInitDialog(KVW::Window*)
{
    root_.OnInit(this);
    return true;
}

void SurfaceDisplayDialog::OnOK()
{
    root_.OnClose(this);
    Dialog::OnOK();
}

void SurfaceDisplayDialog::OnCancel()
{
    root_.OnClose(this);
    Dialog::OnCancel();
}

void SurfaceDisplayDialog::WriteBack(FieldDecoration& decoration, PropDecoration (&props)[kSlots])
{
    relief_.WriteBack(decoration);
    for (int32_t i = 0; i < kSlots; ++i) {
        // The whole record goes first to carry fields that have no control, such as index; the
        // swatch colours then replace the old ones it brought along.
        props[i] = props_[i];
        props[i].minPropColor = attributes_[i].Min().Colour();
        props[i].maxPropColor = attributes_[i].Max().Colour();
    }
}

bool SurfaceDisplayDialog::Open(KVW::Window* owner, const float (&rect)[4], const float (&range)[2],
                                FieldDecoration& decoration, PropDecoration (&props)[kSlots])
{
    auto dialog = std::make_unique<SurfaceDisplayDialog>(rect, range, decoration, props);
    if (!dialog->RunModal(u"Параметры отображения поверхности", owner))
        return false;
    dialog->WriteBack(decoration, props);
    return true;
}
