#include "workspaces/display/SurfaceDisplayDialog.h"

#include <memory>

#include "workspaces/display/FillLevels.h"
#include "workspaces/display/FillLevelsDialog.h"

ColourChoice::ColourChoice(const WCHAR* caption, COLORREF colour)
    : button_(caption, KVW::Sized(90, 14, 2)), swatch_(u"", colour, KVW::Sized(60, 14, 2, true))
{
    button_.SetClickHandler(KVS::Closure::CreateMember(this, &ColourChoice::OnClick));
}

void ColourChoice::OnClick(KVW::Dialog*) { PickSwatchColour(&button_, swatch_); }

AttributeColourPage::AttributeColourPage(const WCHAR* caption, const PropDecoration& decoration)
    : GroupBox(caption, 2, 2, 2, 2, 6,
               {&min_.Button(), &min_.Swatch(), KVW::RowBreak(), &max_.Button(), &max_.Swatch()}),
      min_(u"Минимальное значение", decoration.minPropColor), max_(u"Максимальное значение", decoration.maxPropColor)
{
}

SurfaceDisplayDialog::SurfaceDisplayDialog(const float (&rect)[4], const float (&range)[2],
                                           const FieldDecoration& decoration, const PropDecoration (&props)[kSlots])
    : rect_{rect[0], rect[1], rect[2], rect[3]}, range_{range[0], range[1]},
      levelStart_(decoration.levelStartColor), levelEnd_(decoration.levelEndColor),
      props_{props[0], props[1], props[2]}, cage_(u"Линия сетки", decoration.cageColor),
      wireframePage_(u"Каркас", 2, 2, 2, 2, 6, {&cage_.Button(), &cage_.Swatch()}),
      front_(u"Лицевая сторона", decoration.frontFieldColor), back_(u"Обратная сторона", decoration.backFieldColor),
      faceFillPage_(u"Заливка поверхности", 2, 2, 2, 2, 6,
                    {&front_.Button(), &front_.Swatch(), KVW::RowBreak(), &back_.Button(), &back_.Swatch()}),
      levelsPage_(levels_, levelStart_, levelEnd_, range_),
      reliefTab_(0, 0, 0, 0, 10, {&wireframePage_, &faceFillPage_, KVW::RowBreak(), &levelsPage_}),
      attributes_{AttributeColourPage(u"Анизотропный атрибут 1", props[0]),
                  AttributeColourPage(u"Анизотропный атрибут 2", props[1]),
                  AttributeColourPage(u"Анизотропный атрибут 3", props[2])},
      attributesTab_(0, 0, 0, 0, 10, {&attributes_[0], &attributes_[1], &attributes_[2]}),
      reliefCaption_(u"Рельеф"), attributesCaption_(u"Атрибуты"),
      tabCaptions_{&reliefCaption_, &attributesCaption_, nullptr},
      tabItems_{&reliefTab_, &attributesTab_, nullptr}, tabs_(0, 0, 2, 2, 2, 2, tabCaptions_, tabItems_),
      root_(40, 40, 40, 40, 6, {&tabs_, KVW::RowBreak(), &cancel_, &accept_})
{
    FillLevels::Assign(levels_, decoration.fillLevels.items, decoration.fillLevels.count);
}

SurfaceDisplayDialog::~SurfaceDisplayDialog() { KVS::DynArrayFree(levels_); }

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
    decoration.cageColor = cage_.Colour();
    decoration.frontFieldColor = front_.Colour();
    decoration.backFieldColor = back_.Colour();
    decoration.levelStartColor = levelStart_;
    decoration.levelEndColor = levelEnd_;
    KVS::DynArrayFree(decoration.fillLevels);
    decoration.fillLevels = levels_;
    levels_ = KVS::Array<FillLevel>{};
    for (int32_t i = 0; i < kSlots; ++i) {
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
