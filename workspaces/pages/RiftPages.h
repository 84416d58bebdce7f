// The rifts of a field: the list with deletion and the editor of one rift,
// and the settings of the regular grid adapted to the rifts. New rifts come
// from the workspace's picking tool through RiftsPage::AddRift.
#pragma once

#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
#include "ui/TreeView.h"
#include "workspaces/pages/PageSupport.h"

namespace Pages {

// Appends a rift with a copy of the name (UTF-8, under 128 characters:
// EUTF8, EOverflow) and of the edges; its index.
int32_t AppendRift(RiftList& list, const char* name, const RiftEdge* edges, int32_t count, float coherence);
// Frees the rift and moves the later ones up; ERange outside the list.
int32_t RemoveRiftAt(RiftList& list, int32_t index);

// The tree of a rift's edges: one root item with a child per edge.
class RiftEdgeTree : public KVW::TreeView {
public:
    explicit RiftEdgeTree(const Rift& rift) noexcept;
    void OnInit(KVW::Dialog* dialog) override;
    // The text of edge i, at most 120 characters.
    static int EdgeText(const RiftEdge& edge, WCHAR* buffer, int capacity) noexcept;

private:
    const Rift& rift_;
};

class RiftEditorDialog : public KVW::LayoutDialog {
public:
    explicit RiftEditorDialog(const Rift& rift);
    ~RiftEditorDialog() override;

    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;

    // The working copy; after Accept the caller takes it over.
    const Rift& Working() const noexcept { return work_; }
    // Replaces name, edges and coherence of target by the working copy's.
    void TakeOver(Rift& target) noexcept;

    KVW::CheckBox& FaultCheck() noexcept { return fault_; }
    KVW::CheckBox& BreakCheck() noexcept { return break_; }
    KVW::NumberEdit& CoherenceEdit() noexcept { return coherence_; }
    KVW::NameEdit& NameEdit() noexcept { return name_; }
    RiftEdgeTree& Edges() noexcept { return edges_; }

private:
    void OnFaultClicked(KVW::CheckBox* box);
    void OnBreakClicked(KVW::CheckBox* box);
    void ShowKind(bool fault);

    Rift work_;
    KVW::CheckBox fault_;
    KVW::NumberEdit coherence_;
    Filler filler_;
    KVW::CheckBox break_;
    KVW::NameEdit name_;
    RiftEdgeTree edges_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// The settings of the grid that adapts to the rifts.
class MeshAdoptionGroup : public KVW::TableLayout {
public:
    explicit MeshAdoptionGroup(RiftSettings& settings);
    void OnInit(KVW::Dialog* dialog) override;

    KVW::CheckBox& UseCheck() noexcept { return use_; }
    KVW::NumberEdit& SmoothK() noexcept { return smoothK_; }
    KVW::NumberEdit& CalcEps() noexcept { return calcEps_; }
    KVW::NumberEdit& SmoothP() noexcept { return smoothP_; }
    KVW::NumberEdit& SmoothS() noexcept { return smoothS_; }

private:
    void OnUseClicked(KVW::CheckBox* box);
    void EnableEdits(bool enable);

    RiftSettings& settings_;
    KVW::CheckBox use_;
    KVW::NumberEdit smoothK_, calcEps_, smoothP_, smoothS_;
};

class RiftsPage : public KVW::GroupBox {
public:
    explicit RiftsPage(RiftSettings& settings);

    // The picked rift; its index. The list shows and selects it.
    int32_t AddRift(const char* name, const RiftEdge* edges, int32_t count, float coherence);

    KVW::PushButton& SetButton() noexcept { return set_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::DelegateListView& List() noexcept { return list_; }
    MeshAdoptionGroup& Mesh() noexcept { return mesh_; }

private:
    void EditRift(KVW::ListView* list, int32_t row);
    void DeleteRifts(KVW::Dialog* dialog);
    int32_t RiftRows() { return settings_.rifts.Count(); }
    void RiftText(int32_t row, WCHAR* buffer, int32_t capacity);

    RiftSettings& settings_;
    KVW::PushButton set_, delete_;
    Filler filler_;
    KVW::DelegateListView list_;
    KVW::TableLayout listPanel_;
    MeshAdoptionGroup mesh_;
};

} // namespace Pages
