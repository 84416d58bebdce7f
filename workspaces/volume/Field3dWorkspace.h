// The 3D field workspace: a field in a box fitted to layers of values at
// points through the job-control server, its level surfaces traced here and
// drawn in an OpenGL scene. Three pages ("Параметры сплайна", "Прочие
// параметры", "Просмотр") and a command panel; nothing is saved.
#pragma once

#include <string>

#include <vector>

#include "ui/Dialog.h"
#include "ui/EditPair.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces/volume/Field3dScenePage.h"

class TemplateStore;

namespace Field3d {

// The box, the value range and the grid, with the coupling of the counts.
class CubeParamsPage {
public:
    CubeParamsPage();
    CubeParams& Params() noexcept { return cube_; }
    KVW::GroupBox& DomainGroup() noexcept { return domain_; }
    KVW::GroupBox& GridGroup() noexcept { return grid_; }
    // Writes the block's values into every edit (at initialisation).
    void ShowAll();
    KVW::NumberEdit& CellsX() noexcept { return cellsX_; }
    KVW::NumberEdit& CellsY() noexcept { return cellsY_; }
    KVW::NumberEdit& CellsZ() noexcept { return cellsZ_; }
    KVW::NumberEdit& LateralStepEdit() noexcept { return lateral_; }
    // The first count edit that shows what the block did not take (out of
    // its range, or no number): what it is called, what it shows and what it
    // may be; empty when every count edit shows the block.
    std::u16string RefusedCount();
    KVW::NumberEdit& VerticalStepEdit() noexcept { return vertical_; }

private:
    void OnCellsX(KVW::EditBox* edit, bool valid);
    void OnCellsY(KVW::EditBox* edit, bool valid);
    // Either lateral count typed (across: the one across X).
    void OnLateralCount(KVW::NumberEdit& edit, bool valid, bool across);
    void OnCellsZ(KVW::EditBox* edit, bool valid);
    void OnMultiplier(KVW::EditBox* edit, bool valid);
    void OnRange(KVW::EditPair* pair);
    void ShowSteps();

    CubeParams cube_;
    KVW::NumberEdit cellsX_, cellsY_, cellsZ_, multiplier_;
    KVW::UpDown cellsXSpin_, cellsYSpin_, cellsZSpin_, multiplierSpin_;
    KVW::IntRangeCheck cellsXRange_, cellsYRange_, cellsZRange_, multiplierRange_;
    KVW::NumberEdit vertical_, lateral_;
    KVW::NumberEdit x0_, y0_, z0_, v0_, x1_, y1_, z1_, v1_;
    KVW::EditPair xPair_, yPair_, zPair_, vPair_;
    KVW::GroupBox domain_;
    KVW::GroupBox grid_;
    // The lateral count being typed: its edit (null when none), its text at
    // the last change, and both counts from before its typing began.
    KVW::NumberEdit* typing_ = nullptr;
    std::u16string typedText_;
    int32_t countsBefore_[2] = {0, 0};
};

// "Объемные параметры": a template of the store or the rule of the grid
// step, and the smoothing weight on its track bar.
class VolumeParamsGroup {
public:
    explicit VolumeParamsGroup(TemplateStore& store);
    ~VolumeParamsGroup();
    KVW::GroupBox& Group() noexcept { return group_; }
    // After the windows exist: the combo, the store listener, the bar.
    void OnInit();
    // Takes this group's listener out of the store, by identity.
    void Detach() noexcept;
    const std::u16string& Reference() const noexcept { return reference_; }
    float Weight() const noexcept { return weight_.FloatValue(); }
    KVW::PushButton& EditTemplatesButton() noexcept { return editTemplates_; }
    KVW::ComboBox& Combo() noexcept { return combo_; }
    void RebuildTemplateCombo();

private:
    void OnSelected(KVW::ComboBox* combo, KVW::Message* message);
    void OnEditTemplates(KVW::Dialog* owner);
    void OnTrack(KVW::TrackBar* bar, int32_t code, int32_t position);
    void OnWeight(KVW::EditBox* edit);

    TemplateStore& store_;
    std::u16string reference_;
    KVS::Closure* listener_ = nullptr;
    KVW::ComboBox combo_;
    KVW::PushButton editTemplates_;
    KVW::TrackBar track_;
    KVW::NumberEdit weight_;
    KVW::GroupBox group_;
};

// "Настройки вычислителя".
class SolverPage3d {
public:
    SolverPage3d();
    KVW::GroupBox& Group() noexcept { return group_; }
    SolverChoice3D Choice();
    void OnInit();

private:
    void OnMethod(KVW::RadioButton* radio, bool state);

    KVW::RadioButton factorisation_, preconditioned_, gradients_;
    KVW::NumberEdit preconditionedResidual_, gradientsResidual_;
    KVW::CheckBox avx_;
    KVW::NumberEdit threads_;
    KVW::UpDown threadsSpin_;
    KVW::IntRangeCheck threadsRange_;
    KVW::GroupBox group_;
};

// "Исходные данные": the value layers.
class Field3dDataPage {
public:
    explicit Field3dDataPage(const CubeParams& cube);
    KVW::GroupBox& Group() noexcept { return group_; }
    std::vector<Field3dValueLayer>& Layers() noexcept { return layers_; }
    KVW::PushButton& ValuesButton() noexcept { return values_; }
    KVW::DelegateListView& List() noexcept { return list_; }

private:
    void OnCreate(KVW::Dialog* dialog);
    void OnDelete(KVW::Dialog* dialog);
    void OnEdit(KVW::ListView* list, int32_t row);
    int32_t RowCount() { return static_cast<int32_t>(layers_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    const CubeParams& cube_;
    std::vector<Field3dValueLayer> layers_;
    KVW::PushButton values_;
    KVW::PushButton delete_;
    Spacer spacer_;
    KVW::DelegateListView list_;
    KVW::GroupBox group_;
};

// The command panel: "Параметры сплайна", "Прочие параметры" and "Просмотр",
// "Вычислить" and "Завершить".
class Field3dCommandPanel final : public Shell::CommandPanel {
public:
    Field3dCommandPanel();
};

class Field3dWorkspace : public Shell::WorkspaceWindow {
public:
    explicit Field3dWorkspace(TemplateStore& store);
    ~Field3dWorkspace() override;

    void OnCalculate() override;

    // For the program's tests.
    Field3dScenePage& ScenePage() noexcept { return scenePage_; }
    Field3dScene& Scene() noexcept { return scenePage_.Scene(); }
    Field3dResults& Results() noexcept { return scenePage_.Results(); }
    Field3dDisplay& Display() noexcept { return scenePage_.Display(); }
    CubeParamsPage& Cube() noexcept { return cube_; }
    Field3dDataPage& Data() noexcept { return data_; }
    VolumeParamsGroup& Volume() noexcept { return volume_; }
    KVW::CheckBox& ModeBox(Field3dMode mode) noexcept { return scenePage_.ModeBox(mode); }
    KVW::NumberEdit& LevelNumber() noexcept { return scenePage_.LevelNumber(); }
    KVW::IntRangeCheck& LevelRange() noexcept { return scenePage_.LevelRange(); }
    KVW::PushButton& DesignButton() noexcept { return scenePage_.DesignButton(); }

private:
    bool RefuseTooLarge(const CubeParams& cube, const SolverChoice3D& solver);
    bool InitWorkspace(KVW::Window* focus) override;
    // The template group leaves the store's listeners.
    void CloseWorkspace() noexcept override;

    TemplateStore& store_;
    CubeParamsPage cube_;
    VolumeParamsGroup volume_;
    Field3dDataPage data_;
    SolverPage3d solver_;
    KVW::TableLayout page0_;
    Spacer solverSpacer_;
    KVW::TableLayout page1_;
    Field3dScenePage scenePage_;
};

} // namespace Field3d
