// Page "Просмотр" of the 3D field workspace: the OpenGL scene of the last
// calculation beside its groups "Сцена" and "Модель". The page owns what the
// scene shows: the grids and surfaces of the results and the display
// settings with the level list.
#pragma once

#include <cstdint>

#include "ui/Buttons.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "workspaces/volume/Field3dScene.h"

namespace Field3d {

// An empty item that takes the spare room of its row or column.
class Spacer final : public KVW::Filler {
public:
    Spacer() noexcept : Filler(true, true) {}
};

class Field3dScenePage : public KVW::TableLayout {
public:
    // owner: the window the level-surface dialog opens over; cube: the cube
    // page's block, whose value range makes the initial level list.
    Field3dScenePage(KVW::Window& owner, const CubeParams& cube);
    ~Field3dScenePage() override;

    // After the workspace's layout is initialised: the level controls are
    // disabled, the level range becomes 1 .. number of levels and the value
    // of the chosen level is shown.
    void InitViewOptions();
    // Takes the results of a calculation (the caller's are left empty), moves
    // the level range to 1 .. number of surfaces and repaints the scene.
    void TakeResults(Field3dResults& results);

    Field3dScene& Scene() noexcept { return scene_; }
    Field3dResults& Results() noexcept { return results_; }
    Field3dDisplay& Display() noexcept { return display_; }
    KVW::CheckBox& ModeBox(Field3dMode mode) noexcept
    {
        return mode == Field3dMode::Volume ? volumeMode_ : mode == Field3dMode::Surfaces ? surfacesMode_ : levelMode_;
    }
    KVW::NumberEdit& LevelNumber() noexcept { return levelNumber_; }
    KVW::IntRangeCheck& LevelRange() noexcept { return levelRange_; }
    KVW::PushButton& DesignButton() noexcept { return design_; }

private:
    void OnMode(KVW::CheckBox* box);
    void OnLevelChanged(KVW::EditBox* edit, bool valid);
    void OnDesign(KVW::Dialog* dialog);
    void SetLevelRange(int32_t count);
    void ShowLevelValue();

    KVW::Window& owner_;
    const CubeParams& cube_;
    Field3dResults results_;
    Field3dDisplay display_;
    Field3dScene scene_;
    KVW::GroupBox sceneGroup_;
    KVW::CheckBox volumeMode_, surfacesMode_, levelMode_;
    KVW::NumberEdit levelNumber_;
    KVW::UpDown levelSpin_;
    KVW::IntRangeCheck levelRange_;
    KVW::NumberEdit levelValue_;
    KVW::PushButton design_;
    KVW::GroupBox model_;
    Spacer sceneSpacer_;
};

} // namespace Field3d
