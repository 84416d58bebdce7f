/*
 * Lets the user edit the surface colours and fill levels on copies held by the dialog. Open builds
 * the dialog, runs it modally and calls WriteBack only when it was accepted, so a cancel leaves
 * the decoration untouched. The level list is owned by the dialog until WriteBack hands it over.
 */
#include "workspaces/stochastic/StochDisplayDialog.h"

#include <memory>

#include "workspaces/display/FillLevels.h"

StochDisplayDialog::StochDisplayDialog(const float (&range)[2], const FieldDecoration& decoration)
    : range_{range[0], range[1]}, levelStart_(decoration.levelStartColor), levelEnd_(decoration.levelEndColor),
      cage_(u"Линия сетки", decoration.cageColor),
      wireframePage_(u"Каркас", 2, 2, 2, 2, 6, {&cage_.Button(), &cage_.Swatch()}),
      front_(u"Лицевая сторона", decoration.frontFieldColor), back_(u"Обратная сторона", decoration.backFieldColor),
      faceFillPage_(u"Заливка поверхности", 2, 2, 2, 2, 6,
                    {&front_.Button(), &front_.Swatch(), KVW::RowBreak(), &back_.Button(), &back_.Swatch()}),
      levelsPage_(levels_, levelStart_, levelEnd_, range_),
      root_(40, 40, 40, 40, 9, {&wireframePage_, &faceFillPage_, &levelsPage_, KVW::RowBreak(), &cancel_, &accept_})
{
    // The page was built on levels_ while it was still empty; the list is filled here, in the
    // body, once all members exist.
    FillLevels::Assign(levels_, decoration.fillLevels.items, decoration.fillLevels.count);
}

StochDisplayDialog::~StochDisplayDialog() { KVS::DynArrayFree(levels_); }

bool StochDisplayDialog::OnInitDialog(KVW::Window*)
{
    root_.OnInit(this);
    return true;
}

void StochDisplayDialog::OnOK()
{
    // The layout is closed while the dialog still exists, before the base class ends it; OnCancel
    // keeps the same order.
    root_.OnClose(this);
    Dialog::OnOK();
}

void StochDisplayDialog::OnCancel()
{
    root_.OnClose(this);
    Dialog::OnCancel();
}

void StochDisplayDialog::WriteBack(FieldDecoration& decoration) noexcept
{
    decoration.cageColor = cage_.Colour();
    decoration.frontFieldColor = front_.Colour();
    decoration.backFieldColor = back_.Colour();
    decoration.levelStartColor = levelStart_;
    decoration.levelEndColor = levelEnd_;
    // The decoration's old list is freed before its record is overwritten. Ownership of the new
    // one then passes over, and levels_ is emptied so that the destructor does not free a list the
    // decoration now holds.
    KVS::DynArrayFree(decoration.fillLevels);
    decoration.fillLevels = levels_;
    levels_ = KVS::Array<FillLevel>{};
}

bool StochDisplayDialog::Open(KVW::Window* owner, const float (&range)[2], FieldDecoration& decoration)
{
    auto dialog = std::make_unique<StochDisplayDialog>(range, decoration);
    if (!dialog->RunModal(u"Параметры отображения поверхности", owner))
        return false;
    dialog->WriteBack(decoration);
    return true;
}
