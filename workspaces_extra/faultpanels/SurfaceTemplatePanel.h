// The surface-parameter templates of the fault workspaces on screen: the
// group that chooses a template of the program's list, the balance weight
// between the surface and the curvature minimum and the anisotropy; the
// editor of the list ("Редактор шаблонов") and the dialog of one template.
// Adding, editing and removing act on the list at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
#include "workspaces/pages/PageSupport.h"
#include "workspaces/pages/SurfacePanels.h"
#include "workspaces/pages/TemplateEditor.h"
#include "workspaces_extra/faultpanels/FaultPanelsModel.h"

namespace FaultPanels {

// What "подобрать по данным" writes into the curvature weight when it is
// positive; the owners derive it from their data.
using DataFitProvider = std::function<float()>;

class SurfaceTemplateParamsDialog : public KVW::LayoutDialog {
public:
    SurfaceTemplateParamsDialog(const DataFitProvider* provider, const std::u16string& name,
                                const SurfaceTemplateWeights& weights, bool isNew);
    bool OnInitDialog(KVW::Window* focus) override;

    std::u16string Name() const { return name_.Name(); }
    SurfaceTemplateWeights Weights() const noexcept;

    Pages::TemplateNameEdit& NameEdit() noexcept { return name_; }
    KVW::NumberEdit& WeightEdit(int i) noexcept { return *edits_[i]; }
    KVW::PushButton& FitButton() noexcept { return fit_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }

private:
    void OnNameChanged(KVW::EditBox* edit);
    void OnFitFromData(KVW::Dialog* dialog);
    bool NameAcceptable() const;

    const DataFitProvider* provider_;
    bool isNew_;
    Pages::TemplateNameEdit name_;
    KVW::NumberEdit trend_, surface_, curvature_, values_, derivatives_, second_, amplitude_;
    KVW::NumberEdit* edits_[7];
    KVW::PushButton fit_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

class SurfaceTemplateEditorDialog : public KVW::LayoutDialog {
public:
    explicit SurfaceTemplateEditorDialog(const DataFitProvider* provider);
    void OnOK() override;

    bool Changed() const noexcept { return changed_; }
    // After Accept: the list's selection mark, -1 for none.
    int32_t SelectedRow() const noexcept { return selected_; }

    void Add();
    void Edit(int32_t row);
    void Delete();

    KVW::DelegateListView& List() noexcept { return list_; }
    KVW::PushButton& AddButton() noexcept { return add_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }

private:
    void OnAdd(KVW::Dialog*) { Add(); }
    void OnDelete(KVW::Dialog*) { Delete(); }
    void OnEdit(KVW::ListView*, int32_t row) { Edit(row); }
    int32_t RowCount() { return SurfaceTemplateList::Program().Count(); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    const DataFitProvider* provider_;
    bool changed_ = false;
    int32_t selected_ = 0;
    KVW::PushButton add_, delete_;
    Pages::Filler columnFiller_;
    KVW::TableLayout buttons_;
    KVW::DelegateListView list_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

// The group "Параметры поверхности" (or the owner's caption).
class SurfaceTemplatePanel : public KVW::DataGroupBox {
public:
    SurfaceTemplatePanel(const WCHAR* caption, SurfaceTemplatePanel* linked);
    SurfaceTemplatePanel(const WCHAR* caption, const WCHAR* templateName, float balance, float angle, float power,
                         SurfaceTemplatePanel* linked);
    void OnInit(KVW::Dialog* dialog) override;

    void SetDataFitProvider(DataFitProvider provider) { provider_ = std::move(provider); }
    bool HasDataFitProvider() const noexcept { return static_cast<bool>(provider_); }
    const DataFitProvider* Provider() const noexcept { return provider_ ? &provider_ : nullptr; }

    // What the owners read.
    const std::u16string& TemplateName() const noexcept { return name_; }
    float Balance() const noexcept { return balance_; }
    float Angle() const noexcept { return angle_; }
    float Power() const noexcept { return power_; }
    // (r·cos a, r·sin a) of the angle in degrees.
    void AnisotropyVector(float out[2]) const noexcept;

    // The combo again from the list, the template re-selected (or dropped
    // when the list no longer has it).
    void RefreshTemplates();
    void EditTemplates();
    void EditAnisotropy();

    KVW::ComboBox& Combo() noexcept { return combo_; }
    KVW::PushButton& EditButton() noexcept { return edit_; }
    KVW::PushButton& AnisotropyButton() noexcept { return anisotropy_; }
    Pages::WeightSlider& Slider() noexcept { return slider_; }

private:
    void OnTemplateSelected(KVW::ComboBox* combo, KVW::Message* message);
    void OnEditTemplates(KVW::Dialog*) { EditTemplates(); }
    void OnAnisotropy(KVW::Dialog*) { EditAnisotropy(); }
    void LoadCombo(int32_t selection);

    std::u16string name_;
    float balance_;
    float angle_;
    float power_;
    DataFitProvider provider_;
    SurfaceTemplatePanel* linked_;
    std::vector<KVS::SharedString> items_;
    KVW::ComboBox combo_;
    KVW::PushButton edit_;
    Pages::WeightSlider slider_;
    Pages::Filler filler_;
    KVW::PushButton anisotropy_;
};

} // namespace FaultPanels
