/*
 * Adds one command link to the base command panel by rebuilding the item list around it, and
 * starts with the first toggle down when there is one. The note is set in OnInit, after the base
 * has initialised its children.
 */
#include "workspaces_extra/box3d/LinkCommandPanel.h"

#include <vector>

namespace Box3D {

LinkCommandPanel::LinkCommandPanel(std::initializer_list<Shell::ToggleSpec> toggles,
                                   const KVW::ControlGeometry& calculate, const KVW::ControlGeometry& save,
                                   const KVW::ControlGeometry& finish)
    : CommandPanel(toggles, calculate, {}, finish), save_(u"Сохранить", save)
{
    // The link stands between "Вычислить" and "Завершить".
    std::vector<KVW::LayoutItem*> items;
    for (int32_t i = 0; i < ToggleCount(); ++i)
        items.push_back(&Toggle(i));
    items.push_back(&CalculateLink());
    items.push_back(&save_);
    items.push_back(&FinishButton());
    // SetItems gets a bare pointer without a count, so the null marks the end.
    items.push_back(nullptr);
    SetItems(items.data());
    if (ToggleCount() > 0)
        Toggle(0).SetState(true);
}

LinkCommandPanel::~LinkCommandPanel() = default;

void LinkCommandPanel::OnInit(KVW::Dialog* dialog)
{
    CommandPanel::OnInit(dialog);
    save_.SetNote(u"посчитали и хватит");
}

} // namespace Box3D
