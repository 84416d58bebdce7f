/*
 * Lists fault networks and keeps the list view in step with networks_, which holds the data; the
 * view asks for row count and texts through callbacks. Adding and replacing pass the current grid
 * metric to networks_ first and then update the view, if its window exists. Activating a row runs
 * the modal dialog on copies and writes back only an accepted result.
 */
#include "workspaces_extra/faultscene/FaultNetworkEditor.h"

#include "base/Owned.h"
#include "platform/ui/CommCtrl.h"
#include "workspaces/pages/PageSupport.h"
#include "workspaces_extra/faultscene/FaultNetworkDialog.h"

namespace FaultScenes {

FaultNetworkEditor::FaultNetworkEditor(MetricSource& grid)
    : TableLayout(2, 2, 2, 2, 9, {&create_, &delete_, &gap_, KVW::RowBreak(), &list_}), grid_(grid),
      create_(u"Создать", KVW::Sized(60, 12, 2)), delete_(u"Удалить", KVW::Sized(60, 12, 2)),
      list_(KVW::Sized(0, 24, 2, true, true), KVS::Closure::CreateMember(this, &FaultNetworkEditor::RowCount),
            KVS::Closure::CreateMember(this, &FaultNetworkEditor::RowText), true)
{
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &FaultNetworkEditor::OnDelete));
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &FaultNetworkEditor::OnEditNetwork));
}

void FaultNetworkEditor::RowText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (capacity <= 0)
        return;
    buffer[0] = 0;
    if (row < 0 || row >= RowCount())
        return;
    const std::u16string& name = networks_.Items()[size_t(row)].name;
    // One place is kept for the zero: a capacity of 8 takes 7 units of a longer name.
    const size_t n = name.size() < size_t(capacity - 1) ? name.size() : size_t(capacity - 1);
    name.copy(buffer, n);
    buffer[n] = 0;
}

int32_t FaultNetworkEditor::AddNetwork(const std::u16string& name, std::vector<FaultSurface> surfaces)
{
    const int32_t index = networks_.Add(grid_.Metric(), FaultNetworkItem{name, std::move(surfaces)});
    // Without a window there is no row to append; the network is stored all the same.
    if (list_.GetHandle())
        list_.AppendLastRow();
    return index;
}

void FaultNetworkEditor::ReplaceNetwork(int32_t index, const std::u16string& name, std::vector<FaultSurface> surfaces)
{
    networks_.Replace(grid_.Metric(), index, FaultNetworkItem{name, std::move(surfaces)});
    if (list_.GetHandle())
        list_.InvalidateItem(index);
}

int32_t FaultNetworkEditor::RemoveAt(int32_t index) { return networks_.RemoveAt(index); }

void FaultNetworkEditor::OnEditNetwork(KVW::ListView* list, int32_t row)
{
    if (row < 0 || row >= RowCount())
        return;
    const FaultNetworkItem& item = networks_.Items()[size_t(row)];
    // The dialog copies name and surfaces, so cancelling leaves the item as it was.
    FaultNetworkDialog dialog(item.name, item.surfaces);
    if (!dialog.RunModal(u"Редактировать сеть разломов", list->FindOwner()))
        return;
    ReplaceNetwork(row, dialog.Name(), std::move(dialog.Surfaces()));
}

void FaultNetworkEditor::OnDelete(KVW::Dialog*)
{
    Pages::DeleteSelectedRows(list_, RowCount(), [this](int32_t r) {
        RemoveAt(r);
        return true;
    });
}

} // namespace FaultScenes
