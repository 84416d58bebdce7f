/*
 * Edits the display settings of a surface on three tabbed pages: grid line colour, face colours
 * and fill levels. The dialog works on its own copies, and ShowPackageDisplayDialog moves them
 * into the decoration after the user accepts, so cancelling changes nothing.
 */
#include "workspaces/package/PackageDisplay.h"

#include <memory>

#include "workspaces/display/FillLevels.h"

namespace Package {

PackageDisplayDialog::PackageDisplayDialog(float lo, float hi, const FieldDecoration& decoration)
    : range_{lo, hi}, levelStart_(decoration.levelStartColor), levelEnd_(decoration.levelEndColor),
      cage_(u"Линия сетки", decoration.cageColor),
      wireframePage_(u"Каркас", 2, 2, 2, 2, 6, {&cage_.Button(), &cage_.Swatch()}),
      front_(u"Лицевая сторона", decoration.frontFieldColor), back_(u"Обратная сторона", decoration.backFieldColor),
      faceFillPage_(u"Заливка поверхности", 2, 2, 2, 2, 6,
                    {&front_.Button(), &front_.Swatch(), KVW::RowBreak(), &back_.Button(), &back_.Swatch()}),
      levelsPage_(levels_, levelStart_, levelEnd_, range_),
      pages_(0, 0, 0, 0, 9, {&wireframePage_, &faceFillPage_, &levelsPage_}),
      root_(40, 40, 40, 40, 0, {&pages_, KVW::RowBreak(), &cancel_, &accept_})
{
    // A separate copy of the levels, which the levels page edits through its reference to levels_.
    FillLevels::Assign(levels_, decoration.fillLevels.items, decoration.fillLevels.count);
}

// Frees the copy after a cancel; after MoveInto the array is already empty.
PackageDisplayDialog::~PackageDisplayDialog() { KVS::DynArrayFree(levels_); }

bool PackageDisplayDialog::OnInitDialog(KVW::Window*)
{
    root_.OnInit(this);
    return true;
}

void PackageDisplayDialog::OnOK()
{
    root_.OnClose(this);
    Dialog::OnOK();
}

void PackageDisplayDialog::OnCancel()
{
    root_.OnClose(this);
    Dialog::OnCancel();
}

void PackageDisplayDialog::MoveInto(FieldDecoration& decoration) noexcept
{
    decoration.cageColor = cage_.Colour();
    decoration.frontFieldColor = front_.Colour();
    decoration.backFieldColor = back_.Colour();
    decoration.levelStartColor = levelStart_;
    decoration.levelEndColor = levelEnd_;
    // The old array is released first, since the next line overwrites the last pointer to it.
    KVS::DynArrayFree(decoration.fillLevels);
    decoration.fillLevels = levels_;
    // Ownership has passed to the decoration; without this reset the destructor would free the
    // same array again.
    levels_ = KVS::Array<FillLevel>{};
}

bool ShowPackageDisplayDialog(KVW::Window* owner, float lo, float hi, FieldDecoration& decoration)
{
    auto dialog = std::make_unique<PackageDisplayDialog>(lo, hi, decoration);
    if (!dialog->RunModal(u"Параметры отображения поверхности", owner))
        return false;
    dialog->MoveInto(decoration);
    return true;
}

} // namespace Package
