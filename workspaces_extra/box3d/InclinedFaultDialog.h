// "Редактировать сеть разломов": the name of an inclined fault, its kind (a
// weighted fault "Разлом" or a rupture "Разрыв" of weight 0) with the weight
// "вес на когерентность", and its panels in a tree. It works on a copy of
// the fault; the owner takes Fault() after "Принять".
#pragma once

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/Layout.h"
#include "ui/TreeView.h"
#include "workspaces_extra/box3d/BoxModel.h"

namespace Box3D {

class InclinedFaultDialog final : public KVW::LayoutDialog {
public:
    explicit InclinedFaultDialog(const InclinedFault& fault);

    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;

    InclinedFault& Fault() noexcept { return fault_; }
    KVW::CheckBox& FaultBox() noexcept { return faultBox_; }
    KVW::CheckBox& RuptureBox() noexcept { return ruptureBox_; }
    KVW::NumberEdit& WeightEdit() noexcept { return weight_; }
    KVW::EditBox& NameEdit() noexcept { return name_; }

private:
    class PanelTree final : public KVW::ModelTreeView {
    public:
        explicit PanelTree(const InclinedFault& fault);
        int32_t TopCount() override { return fault_.panels.empty() ? 0 : 1; }
        void TopText(int32_t index, WCHAR* buffer, int capacity) override;
        int32_t ChildCount(int32_t index) override { return static_cast<int32_t>(fault_.panels.size()); }
        void ChildText(int32_t index, int32_t child, WCHAR* buffer, int capacity) override;

    private:
        const InclinedFault& fault_;
    };
    class Gap final : public KVW::Filler {
    public:
        Gap() noexcept : Filler(true, false) {}
    };

    void OnRupture(KVW::CheckBox* box);
    void OnFault(KVW::CheckBox* box);
    void ShowKind();

    InclinedFault fault_;
    FaultKind kind_;
    KVW::CheckBox faultBox_;
    KVW::NumberEdit weight_;
    Gap gap_;
    KVW::CheckBox ruptureBox_;
    KVW::EditBox name_;
    PanelTree tree_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

} // namespace Box3D
