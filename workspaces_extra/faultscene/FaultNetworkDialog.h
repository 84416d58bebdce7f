// "Редактировать сеть разломов" of the fault-network editor: the network's
// name and, per surface, whether it is a fault ("Разлом") or a rift
// ("Разрыв"), with the surfaces and their segments in a tree. The geometry is
// not edited here. It works on copies; the editor takes Name() and
// Surfaces() after "Принять".
#pragma once

#include <string>
#include <vector>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/TreeView.h"
#include "workspaces_extra/faultscene/FaultModel.h"

namespace FaultScenes {

// A name longer than this is cut when the dialog is built.
constexpr size_t kNetworkNameLimit = 1024;

// "(x1; y1; z1) - (x2; y2; z2)" with two decimals, at most 119 characters.
std::u16string FormatSegment(const KVG::FaultPointPair& segment);
const char16_t* SurfaceKindText(const FaultSurface& surface) noexcept;

class FaultNetworkDialog : public KVW::LayoutDialog {
public:
    FaultNetworkDialog(const std::u16string& name, const std::vector<FaultSurface>& surfaces);

    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;

    std::u16string& Name() noexcept { return name_; }
    std::vector<FaultSurface>& Surfaces() noexcept { return surfaces_; }
    KVW::CheckBox& FaultBox() noexcept { return faultBox_; }
    KVW::CheckBox& RiftBox() noexcept { return riftBox_; }
    KVW::PushButton& LoadButton() noexcept { return load_; }
    KVW::EditBox& NameEdit() noexcept { return nameEdit_; }
    KVW::ModelTreeView& Tree() noexcept { return tree_; }

    // The surface shown in the check boxes: the selection's surface.
    void OnSelectionChanged(KVW::TreeView* tree, HTREEITEM item);
    void OnKindClicked(KVW::CheckBox* box);

private:
    class SurfaceTree final : public KVW::ModelTreeView {
    public:
        explicit SurfaceTree(const std::vector<FaultSurface>& surfaces);
        int32_t TopCount() override;
        void TopText(int32_t index, WCHAR* buffer, int capacity) override;
        int32_t ChildCount(int32_t index) override;
        void ChildText(int32_t index, int32_t child, WCHAR* buffer, int capacity) override;

    private:
        const std::vector<FaultSurface>& surfaces_;
    };

    void ShowKind(size_t surface);
    bool IsSurface(int32_t i) const noexcept { return i >= 0 && size_t(i) < surfaces_.size(); }

    std::u16string name_;
    std::vector<FaultSurface> surfaces_;
    KVW::CheckBox faultBox_;
    KVW::CheckBox riftBox_;
    KVW::PushButton load_;
    KVW::EditBox nameEdit_;
    SurfaceTree tree_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

} // namespace FaultScenes
