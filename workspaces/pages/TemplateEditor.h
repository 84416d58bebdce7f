// The template editor: the list of named surface-parameter templates of the
// store, with adding, editing and deleting; and the dialog that edits one
// template's name and base weights. Every change goes to the store (and the
// registry) at once; the listeners of the store hear of it when the editor
// closes.
#pragma once

#include "project/TemplateStore.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/ListView.h"
#include "workspaces/pages/PageSupport.h"

namespace Pages {

// What "по шагу сетки" puts into the curvature weight; a page that knows its
// grid supplies one.
class GridStepWeightSource {
public:
    virtual ~GridStepWeightSource() = default;
    virtual float Weight() = 0;
};

// An edit whose text is kept in a buffer of 65 units (at most 64 typed).
class TemplateNameEdit : public KVW::EditBox {
public:
    explicit TemplateNameEdit(const KVW::ControlGeometry& g) noexcept : EditBox(g) {}
    void OnInit(KVW::Dialog* dialog) override;
    void SetName(const WCHAR* text) noexcept { WideInto(buffer_, kCapacity, text); }
    const WCHAR* Name() const noexcept { return buffer_; }

    static constexpr int kCapacity = TemplateStore::kNameLimit + 1;

protected:
    void OnUpdate() override;

private:
    WCHAR buffer_[kCapacity] = {};
};

class TemplateParamsDialog : public KVW::LayoutDialog {
public:
    TemplateParamsDialog(TemplateStore& store, GridStepWeightSource* gridStep, const WCHAR* name,
                         const TemplateWeights& weights, bool isNew);

    bool OnInitDialog(KVW::Window* focus) override;
    // Valid after the dialog ran: the name typed and the last value of each edit.
    const WCHAR* Name() const noexcept { return name_.Name(); }
    TemplateWeights Weights() const noexcept;

    TemplateNameEdit& NameEdit() noexcept { return name_; }
    KVW::NumberEdit& CurvatureEdit() noexcept { return wd_; }
    KVW::PushButton& GridStepButton() noexcept { return gridStepButton_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }

private:
    void OnNameChanged(KVW::EditBox* edit);
    void OnGridStepClicked(KVW::Dialog* dialog);
    bool NameAcceptable();

    TemplateStore& store_;
    GridStepWeightSource* gridStep_;
    bool isNew_;
    TemplateNameEdit name_;
    KVW::NumberEdit ws_, wg_, wd_, wp_;
    KVW::PushButton gridStepButton_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

class TemplateEditorDialog : public KVW::LayoutDialog {
public:
    TemplateEditorDialog(TemplateStore& store, GridStepWeightSource* gridStep);

    void OnOK() override;
    void OnCancel() override;

    // Results of Accept: the list's selection mark (-1 for none) and the name
    // of that entry (empty when the mark names no row).
    int32_t SelectedIndex() const noexcept { return selectedIndex_; }
    const KVS::SharedString& SelectedName() const noexcept { return selectedName_; }
    bool Modified() const noexcept { return modified_; }

    KVW::DelegateListView& List() noexcept { return list_; }
    KVW::PushButton& AddButton() noexcept { return add_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }

private:
    void AddTemplate(KVW::Dialog* dialog);
    void EditTemplate(KVW::ListView* list, int32_t row);
    void DeleteTemplate(KVW::Dialog* dialog);
    // The rows of the list: row i is store entry i.
    int32_t TemplateRows() { return store_.Count(); }
    void TemplateText(int32_t row, WCHAR* buffer, int32_t capacity);

    TemplateStore& store_;
    GridStepWeightSource* gridStep_;
    bool modified_ = false;
    int32_t selectedIndex_ = 0;
    KVS::SharedString selectedName_;
    KVW::PushButton add_, delete_;
    Filler columnFiller_;
    KVW::TableLayout buttons_;
    KVW::DelegateListView list_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// Runs the editor for a panel: true on Accept, with the name the panel
// should take and the combo item that shows it (0 for none).
bool RunTemplateEditor(TemplateStore& store, GridStepWeightSource* gridStep, KVW::Window* owner,
                       KVS::SharedString& name, int32_t& comboItem);

} // namespace Pages
