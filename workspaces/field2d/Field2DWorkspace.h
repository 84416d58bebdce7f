// The workspace of "2D-аппроксимация скалярного поля": the document, its
// parameter pages, the scene and the map of the last result, and the command
// panel that switches pages, calculates, saves the project and closes.
#pragma once

#include <cstdint>
#include <string>

#include "ui/Buttons.h"
#include "ui/Edits.h"
#include "ui/Dialog.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/editors/SourceDataPage.h"
#include "workspaces/field2d/Field2DResults.h"
#include "workspaces/field2d/Field2DScene.h"
#include "workspaces/field2d/MapView.h"
#include "workspaces/pages/AttributePages.h"
#include "workspaces/pages/DialogLayerEditors.h"
#include "workspaces/pages/GridPages.h"
#include "workspaces/pages/RiftPages.h"
#include "workspaces/pages/SettingsPages.h"
#include "workspaces/pages/SurfacePanels.h"
#include "workspaces/shell/WorkspaceShell.h"

class TemplateStore;

// The name without one final ".tsro" (exact case).
std::u16string StripProjectExtension(const std::u16string& name);

struct ProgramVersionWords {
    uint32_t most = 0;
    uint32_t least = 0;
};

class Field2DWorkspace : public Shell::WorkspaceWindow {
public:
    Field2DWorkspace(TemplateStore& templates, ProgramVersionWords version);
    // The document read from a project file; a load error stays in the
    // model's errorText.
    Field2DWorkspace(TemplateStore& templates, ProgramVersionWords version, const WCHAR* path);
    ~Field2DWorkspace() override;

    void OnCalculate() override;
    // Picks rays in the scene with the point tool, then shows the field
    // page; no control starts it.
    void OnPickPoints();
    // Writes the document to the file (".tsro" added when missing); the
    // message of a failure, empty on success.
    KVS::NarrowString SaveTo(const WCHAR* path);

    // For the program's tests.
    Field2DModel& Model() noexcept { return model_; }
    Field2DResults& Results() noexcept { return results_; }
    Field2DScene& Scene() noexcept { return scene_; }
    MapView& Map() noexcept { return map_; }
    KVW::PushButton& SaveButton() noexcept { return Panel().Button(0); }
    KVW::PushButton& MapButton() noexcept { return to2D_; }
    KVW::PushButton& SceneButton() noexcept { return to3D_; }
    KVW::CheckBox& FillLevelsBox() noexcept { return levels_; }
    KVW::CheckBox& SurfaceBox() noexcept { return surface_; }
    KVW::CheckBox& WireframeBox() noexcept { return wireframe_; }
    KVW::CheckBox& AttributeBox(int32_t slot) noexcept { return attributeBoxes_[slot]; }
    KVW::NumberEdit& VariationEdit() noexcept { return variation_; }
    const KVW::IntRangeCheck& VariationRange() const noexcept { return variationRange_; }
    Pages::AttributeFieldsPage& Attributes() noexcept { return attributes_; }
    KVW::PushButton& DesignButton() noexcept { return design_; }
    Editors::SourceDataPage& Source() noexcept { return source_; }
    Pages::RiftsPage& Rifts() noexcept { return rifts_; }
    Pages::DomainPage& Domain() noexcept { return domain_; }
    Pages::GridParamsPage& Grid() noexcept { return grid_; }

private:
    bool InitWorkspace(KVW::Window* focus) override;
    // The view toggle shows the scene or the map, whichever was last chosen.
    int32_t PageOfToggle(int32_t toggle) const override;
    void Build();
    void OnView(KVW::CheckBox* box);
    void OnSwitch(KVW::CheckBox* box);
    void OnGrid(KVW::CheckBox* box);
    void OnDesign(KVW::Dialog* dialog);
    void OnVariation(KVW::EditBox* edit, bool valid);
    // The variation control for attribute `slot` shown (its realisations
    // and the clamped shown index), or idle for -1.
    void ShowVariations(int32_t slot);
    int32_t ShownAttribute() const noexcept;
    void OnSave(KVW::Dialog* dialog);
    void OnPickRift(KVW::Dialog* dialog);
    void OnPickArea(bool limit);
    void ShowViewPage();
    void ShowPickScene();
    void Repaint();

    TemplateStore& templates_;
    ProgramVersionWords version_;
    Field2DModel model_;
    Field2DResults results_;
    bool showScene3D_ = true;

    Pages::DomainPage domain_;
    Pages::GridParamsPage grid_;
    Pages::AnisotropyPage surfacePage_;
    Editors::SourceDataPage source_;
    KVW::TableLayout page0_;
    Pages::RiftsPage rifts_;
    Pages::DialogLayerEditors editors_;
    Pages::AttributeFieldsPage attributes_;
    Pages::ConstraintSettingsPage constraints_;
    Pages::SolverSettingsPage solver_;
    KVW::TableLayout page1_;

    Field2DScene scene_;
    KVW::PushButton to2D_;
    KVW::GroupBox sceneGroup_;
    KVW::CheckBox surface_, levels_;
    KVW::CheckBox attributeBoxes_[Field2DModel::kSlotCount];
    KVW::NumberEdit variation_;
    KVW::UpDown variationSpin_;
    KVW::IntRangeCheck variationRange_;
    KVW::CheckBox wireframe_;
    KVW::PushButton design_;
    KVW::GroupBox modelGroup_;
    KVW::CheckBox values_, normals_, integrals_, intervals_, limits_;
    KVW::GroupBox dataGroup_;
    KVW::TableLayout page2_;

    MapView map_;
    KVW::PushButton to3D_;
    KVW::CheckBox gridBox_;
    KVW::GroupBox mapGroup_;
    KVW::TableLayout page3_;
};
