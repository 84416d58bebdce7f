// The surface-parameter panels: the choice of a named template, the
// logarithmic weight sliders, and the pages built from them for a field's
// anisotropy, a deterministic attribute, and the stochastic model and
// attribute. Every valid change is written into the edited record at once.
#pragma once

#include "project/TemplateStore.h"
#include "ui/GroupBox.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/pages/Anisotropy.h"
#include "workspaces/pages/Fields.h"
#include "workspaces/pages/TemplateEditor.h"

namespace Pages {

// The template combo and "Редактировать шаблоны" of a panel, over a record's
// template name. It refills itself whenever the store's listeners are told,
// from its OnInit until it is unregistered, and is removed from them by
// identity, so panels may go in any order.
class TemplateChoice {
public:
    TemplateChoice(TemplateStore* store, KVS::SharedString& name) noexcept;
    ~TemplateChoice() { Unregister(); }
    TemplateChoice(const TemplateChoice&) = delete;
    TemplateChoice& operator=(const TemplateChoice&) = delete;

    // Fills the combo and selects the record's template (clearing a name the
    // store no longer has), then listens to the store.
    void Initialise();
    void Unregister() noexcept;
    void Refill();
    bool Registered() const noexcept { return listener_ != nullptr; }

    KVW::ComboBox& Combo() noexcept { return combo_; }
    KVW::PushButton& EditButton() noexcept { return edit_; }

private:
    void OnSelection(KVW::ComboBox* combo, KVW::Message* message);
    void OnEditClicked(KVW::Dialog* dialog);

    TemplateStore* store_;
    KVS::SharedString& name_;
    KVS::Closure* listener_ = nullptr; // owned by the store's list while set
    GridStepWeightSource* gridStep_ = nullptr;
    KVW::ComboBox combo_;
    KVW::PushButton edit_;
};

// A weight on a track bar and in an edit, each following the other.
class WeightSlider {
public:
    // zeroBelow: a typed value of 0 or less stores 0 (otherwise it is kept).
    WeightSlider(const WCHAR* left, const WCHAR* right, float& weight, bool zeroBelow, int16_t height = 24,
                 const KVW::ControlGeometry& edit = KVW::Sized(80, 12, 2, true));

    // After the track bar's own OnInit: the weight as it is now, in the edit
    // and as the track bar's position.
    void Position();

    KVW::TrackBar& Track() noexcept { return track_; }
    KVW::NumberEdit& Edit() noexcept { return edit_; }

private:
    void OnScroll(KVW::TrackBar* track, int32_t code, int32_t position);
    void OnEdited(KVW::EditBox* edit);

    float& weight_;
    bool zeroBelow_;
    KVW::TrackBar track_;
    KVW::NumberEdit edit_;
};

// "Анизотропия": the anisotropy dialog over a pair, which changes on Accept.
class AnisotropyButton {
public:
    AnisotropyButton(float& angle, float& power, const KVW::ControlGeometry& g);
    KVW::PushButton& Button() noexcept { return button_; }

private:
    void OnClicked(KVW::Dialog* dialog);

    float& angle_;
    float& power_;
    KVW::PushButton button_;
};

// The group of one surface: template, weight, and the page's own row.
class SurfaceParamFrame : public KVW::GroupBox {
public:
    SurfaceParamFrame(const WCHAR* caption, TemplateStore* store, KVS::SharedString& templateName, float& wDivGrad,
                      KVW::LayoutItem* pageItem);
    void OnInit(KVW::Dialog* dialog) override;
    void OnDestroy() override { choice_.Unregister(); }

    TemplateChoice& Choice() noexcept { return choice_; }
    WeightSlider& Weight() noexcept { return weight_; }

protected:
    TemplateChoice choice_;
    WeightSlider weight_;
};

// The surface of a field (or of a package surface): template, weight and
// the anisotropy pair through its dialog.
class AnisotropyPage : public SurfaceParamFrame {
public:
    AnisotropyPage(const WCHAR* caption, FieldAnisotropy& record);
    KVW::PushButton& AnisotropyButton() noexcept { return anisotropy_.Button(); }

private:
    Filler filler_;
    Pages::AnisotropyButton anisotropy_;
    KVW::TableLayout row_;
};

// A deterministic attribute: template, weight, relief anisotropy and the
// limiting of its values.
class AttributeAnisotropyPage : public SurfaceParamFrame {
public:
    AttributeAnisotropyPage(const WCHAR* caption, DetDependence& record);
    void OnInit(KVW::Dialog* dialog) override;

    WeightSlider& Relief() noexcept { return relief_; }
    KVW::CheckBox& Limited() noexcept { return limited_; }

private:
    void OnLimitedClicked(KVW::CheckBox* box);

    DetDependence& record_;
    WeightSlider relief_;
    KVW::CheckBox limited_;
    KVW::TableLayout rows_;
};

// The template and the two weights of a stochastic field.
class StochasticParamsGroup : public KVW::GroupBox {
public:
    StochasticParamsGroup(const WCHAR* caption, StochDependence& block, KVW::LayoutItem* extraRows);
    void OnInit(KVW::Dialog* dialog) override;
    void OnDestroy() override { choice_.Unregister(); }

    TemplateChoice& Choice() noexcept { return choice_; }
    WeightSlider& Smoothness() noexcept { return divGrad_; }
    WeightSlider& Noise() noexcept { return stochastic_; }

protected:
    StochDependence& block_;
    TemplateChoice choice_;
    WeightSlider divGrad_;
    WeightSlider stochastic_;
};

// The number of variations of a stochastic field: 1 to 1000.
constexpr int32_t kMinVariations = 1, kMaxVariations = 1000;

// The stochastic workspace's model: the group, the variation count and the
// anisotropy pair.
class StochasticModelPanel : public StochasticParamsGroup {
public:
    StochasticModelPanel(StochDependence& block, float& angle, float& strength);
    SpinField& Variations() noexcept { return variations_; }
    KVW::PushButton& AnisotropyButton() noexcept { return anisotropy_.Button(); }

private:
    SpinField variations_;
    Filler filler_;
    Pages::AnisotropyButton anisotropy_;
    KVW::TableLayout row_;
};

// A stochastic attribute: the group, the relief anisotropy and the count.
class StochasticAttributePanel : public StochasticParamsGroup {
public:
    StochasticAttributePanel(const WCHAR* caption, StochAttributeSlot& slot);
    void OnInit(KVW::Dialog* dialog) override;
    WeightSlider& Relief() noexcept { return relief_; }
    SpinField& Variations() noexcept { return variations_; }

private:
    WeightSlider relief_;
    SpinField variations_;
    KVW::TableLayout rows_;
};

// The older panel of the cube, stratum and package-3D workspaces: the same
// template, weight and anisotropy, kept in the panel itself; after the
// template editor changed the store it refreshes its sibling's list too.
class SurfaceParamPanel : public KVW::DataGroupBox {
public:
    enum class AnisotropyForm { Plain, Relief };

    SurfaceParamPanel(const WCHAR* caption, TemplateStore* store, SurfaceParamPanel* sibling,
                      KVW::BoxLayout* selection = nullptr);
    SurfaceParamPanel(const WCHAR* caption, TemplateStore* store, const WCHAR* templateName, float weight, float angle,
                      float power, SurfaceParamPanel* sibling, KVW::BoxLayout* selection = nullptr);
    void OnInit(KVW::Dialog* dialog) override;

    // The holder chooses what "Анизотропия" edits.
    void SetAnisotropyForm(AnisotropyForm form) noexcept { form_ = form; }

    const KVS::SharedString& TemplateName() const noexcept { return name_; }
    float Weight() const noexcept { return weight_; }
    float Angle() const noexcept { return angle_; }
    float Power() const noexcept { return power_; }
    bool Relief() const noexcept { return relief_; }

    TemplateChoice& Choice() noexcept { return choice_; }
    WeightSlider& Slider() noexcept { return slider_; }
    KVW::PushButton& AnisotropyButton() noexcept { return anisotropy_; }

private:
    void OnEditTemplates(KVW::Dialog* dialog);
    void OnAnisotropy(KVW::Dialog* dialog);

    TemplateStore* store_;
    SurfaceParamPanel* sibling_;
    KVS::SharedString name_;
    float weight_;
    float angle_;
    float power_;
    bool relief_ = false;
    AnisotropyForm form_ = AnisotropyForm::Plain;
    TemplateChoice choice_;
    WeightSlider slider_;
    Filler filler_;
    KVW::PushButton anisotropy_;
};

} // namespace Pages
