/*
 * Edits the relief's colours and fill levels on copies and hands them over on request. The
 * ReliefDisplayPages constructor copies the decoration; the colour buttons then change their
 * swatches, and the levels page changes the list and the ramp colours through references.
 * WriteBack reads the swatches and passes the level buffer on, so it belongs after the dialog is
 * accepted. ReliefDisplayDialog adds only the arrangement of the pages and the two closing
 * buttons.
 */
#include "workspaces/display/ReliefDisplay.h"

#include <memory>

#include "workspaces/display/FillLevels.h"
#include "workspaces/display/FillLevelsDialog.h"

ColourChoice::ColourChoice(const WCHAR* caption, COLORREF colour)
    : button_(caption, KVW::Sized(90, 14, 2)), swatch_(u"", colour, KVW::Sized(60, 14, 2, true))
{
    // The handler keeps this object's address, so a ColourChoice must stay where it was built.
    button_.SetClickHandler(KVS::Closure::CreateMember(this, &ColourChoice::OnClick));
}

void ColourChoice::OnClick(KVW::Dialog*) { PickSwatchColour(&button_, swatch_); }

// levelsPage_ binds to the members, range_ included, and not to the arguments, so the caller's
// range may go once this returns.
ReliefDisplayPages::ReliefDisplayPages(const float (&range)[2], const FieldDecoration& decoration)
    : range_{range[0], range[1]}, levelStart_(decoration.levelStartColor), levelEnd_(decoration.levelEndColor),
      cage_(u"Линия сетки", decoration.cageColor),
      wireframePage_(u"Каркас", 2, 2, 2, 2, 6, {&cage_.Button(), &cage_.Swatch()}),
      front_(u"Лицевая сторона", decoration.frontFieldColor), back_(u"Обратная сторона", decoration.backFieldColor),
      faceFillPage_(u"Заливка поверхности", 2, 2, 2, 2, 6,
                    {&front_.Button(), &front_.Swatch(), KVW::RowBreak(), &back_.Button(), &back_.Swatch()}),
      levelsPage_(levels_, levelStart_, levelEnd_, range_)
{
    // Filled after levelsPage_ has bound to the list; the page sees the levels through its
    // reference.
    FillLevels::Assign(levels_, decoration.fillLevels.items, decoration.fillLevels.count);
}

ReliefDisplayPages::~ReliefDisplayPages() { KVS::DynArrayFree(levels_); }

void ReliefDisplayPages::WriteBack(FieldDecoration& decoration) noexcept
{
    decoration.cageColor = cage_.Colour();
    decoration.frontFieldColor = front_.Colour();
    decoration.backFieldColor = back_.Colour();
    decoration.levelStartColor = levelStart_;
    decoration.levelEndColor = levelEnd_;
    KVS::DynArrayFree(decoration.fillLevels);
    decoration.fillLevels = levels_;
    // The assignment above shares the buffer; without this reset the destructor would free the
    // levels the decoration now holds.
    levels_ = KVS::Array<FillLevel>{};
}

ReliefDisplayDialog::ReliefDisplayDialog(Arrangement arrangement, const float (&range)[2],
                                         const FieldDecoration& decoration)
    : relief_(range, decoration), pages_(0, 0, 0, 0, 9, {}),
      root_(40, 40, 40, 40, arrangement == Arrangement::kPageRow ? 0 : 9, {})
{
    KVW::LayoutItem* const pages[] = {&relief_.WireframePage(), &relief_.FaceFillPage(), &relief_.LevelsPage(),
                                      nullptr};
    if (arrangement == Arrangement::kPageRow) {
        pages_.SetItems(pages);
        KVW::LayoutItem* const root[] = {&pages_, KVW::RowBreak(), &cancel_, &accept_, nullptr};
        root_.SetItems(root);
    } else {
        KVW::LayoutItem* const root[] = {pages[0], pages[1], pages[2], KVW::RowBreak(), &cancel_, &accept_, nullptr};
        root_.SetItems(root);
    }
}

bool ReliefDisplayDialog::OnInitDialog(KVW::Window*)
{
    root_.OnInit(this);
    return true;
}

void ReliefDisplayDialog::OnOK()
{
    root_.OnClose(this);
    Dialog::OnOK();
}

void ReliefDisplayDialog::OnCancel()
{
    root_.OnClose(this);
    Dialog::OnCancel();
}

bool ReliefDisplayDialog::Open(KVW::Window* owner, const WCHAR* title, Arrangement arrangement,
                               const float (&range)[2], FieldDecoration& decoration)
{
    auto dialog = std::make_unique<ReliefDisplayDialog>(arrangement, range, decoration);
    // A cancelled dialog takes its copies with it and leaves the decoration untouched.
    if (!dialog->RunModal(title, owner))
        return false;
    dialog->WriteBack(decoration);
    return true;
}
