/*
 * Keeps the list of rifts and lets the user edit it, with the settings as the one model behind the
 * controls. A rift is edited on a private copy: RiftsPage opens RiftEditorDialog for a row, and
 * TakeOver moves the copy into the settings once the dialog is accepted. The mesh group works the
 * other way and writes each change straight into the settings. List rows and rifts share their
 * indices, so additions and removals have to be made in both. Edge arrays are freed by hand, and
 * each must have exactly one owner.
 */
#include "workspaces/pages/RiftPages.h"

#include <cstring>
#include <new>

#include "base/Owned.h"
#include "platform/ui/CommCtrl.h"

namespace Pages {

namespace {

// Returns a new array that the caller must free with DynArrayFree. With a count of 0 the edges
// pointer is not read, so it may be null.
KVS::Array<RiftEdge> CopyEdges(const RiftEdge* edges, int32_t count)
{
    if (count < 0)
        throw KVS::ERange();
    KVS::Array<RiftEdge> copy{};
    if (count > 0)
        KVS::AssignCopy(copy, count, edges);
    return copy;
}

// The change handler of the mesh edits: target is the settings field bound when the closure was
// made.
void StoreFloat(float* target, KVW::EditBox* edit) { *target = edit->FloatValue(); }

constexpr KVW::ControlGeometry kMeshEdit{80, 12, 2, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kMeshLabel{90, 12, 2, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kMeshEditRight{80, 12, 6, 2, 2, 2, false, false};

} // namespace

int32_t AppendRift(RiftList& list, const char* name, const RiftEdge* edges, int32_t count, float coherence)
{
    KVS::NarrowString held;
    AssignName(held, name);
    KVS::Array<RiftEdge> copy = CopyEdges(edges, count);
    // Frees the copied edges if growing the list throws. Once the record is in place it holds this
    // same array, so the guard has to be dismissed or the array would be freed while the list
    // still uses it.
    KVS::ScopeGuard dropCopy([&] { KVS::DynArrayFree(copy); });
    const int32_t index = KVS::AppendWith(list.rifts, [&](Rift* slot) {
        ::new (static_cast<void*>(slot)) Rift{std::move(held), copy, coherence};
    });
    dropCopy.Dismiss();
    return index;
}

// Throws ERange for an index outside the list. Otherwise it returns the index it was given, which
// DeleteRifts uses as its sign of success.
int32_t RemoveRiftAt(RiftList& list, int32_t index)
{
    if (index < 0 || index >= list.rifts.count)
        throw KVS::ERange();
    Rift& rift = list.rifts.items[index];
    // The edges are released explicitly before the destructor runs, because the record's bytes are
    // overwritten next.
    KVS::DynArrayFree(rift.edges);
    rift.~Rift();
    // Rifts are plain records: the later ones move up bitwise.
    std::memmove(static_cast<void*>(list.rifts.items + index), list.rifts.items + index + 1,
                 sizeof(Rift) * static_cast<size_t>(list.rifts.count - index - 1));
    // With 5 rifts and index 1, three records move up. The old last slot still holds the bytes of
    // a record that now lives one place earlier, so it is dropped from the count without being
    // destroyed.
    --list.rifts.count;
    return index;
}

// ---------------------------------------------------------------------------

RiftEdgeTree::RiftEdgeTree(const Rift& rift) noexcept
    : TreeView(KVW::ControlGeometry{240, 200, 2, 2, 2, 2, true, true}), rift_(rift)
{
}

int RiftEdgeTree::EdgeText(const RiftEdge& edge, WCHAR* buffer, int capacity) noexcept
{
    // Writes at most 121 units, terminator included, even into a larger buffer. An edge from (0,
    // 0) to (1.5, 2) reads "(0.00; 0.00) - (1.50; 2.00)".
    return FormatInto(buffer, capacity < 121 ? capacity : 121, "(%.2f; %.2f) - (%.2f; %.2f)", edge.ax, edge.ay,
                      edge.bx, edge.by);
}

void RiftEdgeTree::OnInit(KVW::Dialog* dialog)
{
    // The base goes first, since the items are inserted into the tree's window. The edges are read
    // here through the reference kept by the constructor, so the rift must live at least until
    // then.
    TreeView::OnInit(dialog);
    HTREEITEM root = InsertItem(u"линии нарушений", TVI_ROOT, TVI_LAST);
    for (int32_t i = 0; i < rift_.edges.count; ++i) {
        WCHAR text[121];
        EdgeText(rift_.edges.items[i], text, 121);
        InsertItem(text, root, TVI_LAST);
    }
}

// work_ is a deep copy of the name and edges, so leaving the dialog without accepting changes
// nothing in the caller's rift. The edge tree refers to work_, not to the rift passed in.
RiftEditorDialog::RiftEditorDialog(const Rift& rift)
    : LayoutDialog(40, 40, 40, 40, 0,
                   {&fault_, &coherence_, &coherence_.Caption(), &filler_, &break_, KVW::RowBreak(), &name_,
                    KVW::RowBreak(), &edges_, KVW::RowBreak(), &cancel_, &accept_}),
      work_{rift.CopyName(), CopyEdges(rift.edges.items, rift.edges.count), rift.coherence},
      fault_(false, u"Разлом", KVW::Sized(40, 24, 2)),
      coherence_(KVW::EditForm::Float, u"вес на когерентность", KVW::Sized(80, 24, 2),
                 KVW::ControlGeometry{60, 24, 2, 2, 2, 2, true, false}),
      filler_(true, false), break_(false, u"Разрыв", KVW::Sized(40, 24, 2)),
      name_(KVW::ControlGeometry{120, 12, 2, 2, 2, 2, true, false}), edges_(work_)
{
    WCHAR name[128];
    Utf8Into(name, 128, work_.name.Text());
    name_.SetName(name);
    coherence_.SetFloat(work_.coherence);
    fault_.SetChangeHandler(KVS::Closure::CreateMember(this, &RiftEditorDialog::OnFaultClicked));
    break_.SetChangeHandler(KVS::Closure::CreateMember(this, &RiftEditorDialog::OnBreakClicked));
}

// Frees the copied edges if they were not handed over; after TakeOver the array here is empty.
RiftEditorDialog::~RiftEditorDialog() { KVS::DynArrayFree(work_.edges); }

// Makes the two boxes act as a pair: the chosen one is checked and disabled, so only the other can
// be clicked. The weight can be edited for a fault only.
void RiftEditorDialog::ShowKind(bool fault)
{
    fault_.SetState(fault);
    fault_.SetCheck(fault);
    fault_.Enable(!fault);
    coherence_.Enable(fault);
    break_.SetState(!fault);
    break_.SetCheck(!fault);
    break_.Enable(fault);
}

bool RiftEditorDialog::OnInitDialog(KVW::Window* focus)
{
    LayoutDialog::OnInitDialog(focus);
    // The kind is not stored separately: a coherence weight of exactly 0 is a break, anything else
    // a fault.
    ShowKind(work_.coherence != 0.0f);
    return true;
}

void RiftEditorDialog::OnFaultClicked(KVW::CheckBox*)
{
    // Brings back the weight that OnBreakClicked put aside. With 2.5 in the edit, a click on the
    // break shows 0 and a click back on the fault shows 2.5 again.
    coherence_.SetFloat(work_.coherence);
    ShowKind(true);
}

void RiftEditorDialog::OnBreakClicked(KVW::CheckBox*)
{
    // The weight must be read before the edit is set to 0, or there would be nothing to bring
    // back.
    work_.coherence = coherence_.FloatValue();
    coherence_.SetFloat(0.0f);
    ShowKind(false);
}

void RiftEditorDialog::OnOK()
{
    const KVS::NarrowString utf8 = KVS::Utf8::FromWide(name_.Name());
    AssignName(work_.name, utf8.Text());
    // The edit decides, not the weight put aside: for a break it shows 0, so 0 replaces the
    // remembered value in work_.
    work_.coherence = coherence_.FloatValue();
    LayoutDialog::OnOK();
}

// Moves the edited rift into target and leaves work_ without its edges and name, so it is meant to
// be called once, after the dialog was accepted.
void RiftEditorDialog::TakeOver(Rift& target) noexcept
{
    KVS::DynArrayFree(target.edges);
    target.edges = work_.edges;
    // Target now owns the array. Without this reset the dialog's destructor would free it a second
    // time.
    work_.edges = {};
    target.name = std::move(work_.name);
    target.coherence = work_.coherence;
}

// ---------------------------------------------------------------------------

MeshAdoptionGroup::MeshAdoptionGroup(RiftSettings& settings)
    : TableLayout(2, 2, 2, 2, 7,
                  {&use_, KVW::RowBreak(), &smoothK_, &smoothK_.Caption(), &calcEps_, &calcEps_.Caption(),
                   KVW::RowBreak(), &smoothP_, &smoothP_.Caption(), &smoothS_, &smoothS_.Caption()}),
      settings_(settings),
      use_(settings.use, u"генерировать адаптивную к разрывам регулярную сетку",
           KVW::ControlGeometry{240, 12, 2, 30, 2, 2, false, false}),
      smoothK_(KVW::EditForm::Float, u"вес сглаживания кривых", kMeshEdit, kMeshLabel, WS_DISABLED),
      calcEps_(KVW::EditForm::Float, u"макс. невязка", kMeshEditRight, kMeshLabel, WS_DISABLED),
      smoothP_(KVW::EditForm::Float, u"вес инертности кривых", kMeshEdit, kMeshLabel, WS_DISABLED),
      smoothS_(KVW::EditForm::Float, u"вес инертности сетки", kMeshEditRight, kMeshLabel, WS_DISABLED)
{
    // The value members are references, so &b.value is the address of the settings field itself
    // and stays valid after this local table is gone. The settings must outlive the handlers.
    const struct {
        KVW::NumberEdit& edit;
        float& value;
    } bindings[] = {{smoothK_, settings.smoothK}, {calcEps_, settings.calcEps}, {smoothP_, settings.smoothP},
                    {smoothS_, settings.smoothS}};
    for (const auto& b : bindings) {
        b.edit.SetFloat(b.value);
        b.edit.SetChangeHandler(KVS::Closure::CreateFunction(&b.value, &StoreFloat));
    }
    use_.SetChangeHandler(KVS::Closure::CreateMember(this, &MeshAdoptionGroup::OnUseClicked));
}

void MeshAdoptionGroup::EnableEdits(bool enable)
{
    for (KVW::NumberEdit* edit : {&smoothK_, &calcEps_, &smoothP_, &smoothS_})
        edit->Enable(enable);
}

void MeshAdoptionGroup::OnInit(KVW::Dialog* dialog)
{
    TableLayout::OnInit(dialog);
    // The settings may have been read since the group was built.
    use_.SetState(settings_.use);
    use_.SetCheck(settings_.use);
    smoothK_.SetFloat(settings_.smoothK);
    calcEps_.SetFloat(settings_.calcEps);
    smoothP_.SetFloat(settings_.smoothP);
    smoothS_.SetFloat(settings_.smoothS);
    // The edits are created disabled, so this call is what opens them when the option is already
    // on.
    EnableEdits(settings_.use);
}

void MeshAdoptionGroup::OnUseClicked(KVW::CheckBox* box)
{
    // The handler flips the state itself, then brings the check mark, the setting and the edits
    // into line with it. Switching the option off only disables the edits; their values stay in
    // the settings.
    box->SetState(!box->State());
    box->SetCheck(box->State());
    settings_.use = box->State();
    EnableEdits(settings_.use);
}

// The list gets its rows and texts through the two closures and so reads the settings directly;
// the page keeps no copy of the rifts.
RiftsPage::RiftsPage(RiftSettings& settings)
    : GroupBox(u"Разрывы и разломы", 2, 2, 2, 2, 9, {&listPanel_, &mesh_}), settings_(settings),
      set_(u"Задать", KVW::Sized(100, 12, 2)), delete_(u"Удалить", KVW::Sized(100, 12, 2)), filler_(false, true),
      list_(KVW::ControlGeometry{0, 24, 2, 2, 2, 2, true, true}, KVS::Closure::CreateMember(this, &RiftsPage::RiftRows),
            KVS::Closure::CreateMember(this, &RiftsPage::RiftText), true),
      listPanel_(2, 2, 2, 2, 9, {&set_, &delete_, &filler_, KVW::RowBreak(), &list_}),
      mesh_(settings)
{
    list_.SetActivateHandler(KVS::Closure::CreateMember(this, &RiftsPage::EditRift));
    delete_.SetClickHandler(KVS::Closure::CreateMember(this, &RiftsPage::DeleteRifts));
}

int32_t RiftsPage::AddRift(const char* name, const RiftEdge* edges, int32_t count, float coherence)
{
    const int32_t index = AppendRift(settings_.rifts, name, edges, count, coherence);
    // Before the list has a window there is no row to add; the rift is in the settings already.
    if (list_.GetHandle())
        list_.AppendLastRow();
    return index;
}

void RiftsPage::EditRift(KVW::ListView* list, int32_t row)
{
    if (row < 0 || row >= settings_.rifts.Count())
        return;
    // The editor copies the rift, so the record in the settings stays as it was while the dialog
    // is open. After TakeOver only this row has to be redrawn.
    RiftEditorDialog editor(settings_.rifts[row]);
    if (!editor.RunModal(u"Редактировать сеть разрывных нарушений", list->FindOwner()))
        return;
    editor.TakeOver(settings_.rifts[row]);
    list_.InvalidateItem(row);
}

void RiftsPage::RiftText(int32_t row, WCHAR* buffer, int32_t capacity)
{
    if (row >= 0 && row < settings_.rifts.Count())
        Utf8Into(buffer, capacity, settings_.rifts[row].name.Text());
}

void RiftsPage::DeleteRifts(KVW::Dialog*)
{
    // Indices shift as rows go, and DeleteSelectedRows allows for that: with rows 1 and 3 selected
    // it removes rift 1, then rift 2, which was number 3. Each rift leaves the settings before its
    // row leaves the list.
    DeleteSelectedRows(list_, settings_.rifts.Count(),
                       [&](int32_t j) { return RemoveRiftAt(settings_.rifts, j) == j; });
}

} // namespace Pages
