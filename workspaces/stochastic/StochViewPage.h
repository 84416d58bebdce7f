// Page 1 of the stochastic workspace: the scene of the realisations and its
// control groups "Сцена", "Матожидание", "Вариации" and "Данные". The page
// owns the realisations of the last successful computation.
#pragma once

#include <cstdint>

#include "ui/Buttons.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "workspaces/stochastic/StochScene.h"

class StochViewPage : public KVW::TableLayout {
public:
    explicit StochViewPage(StochModel& model);
    ~StochViewPage() override;

    void OnInit(KVW::Dialog* dialog) override;

    // Takes the realisations (the caller's array is left empty), frees the
    // previous ones and moves the chooser into 1..count: the number shown
    // (1 before the first run) is kept while it is valid, else the last.
    // `arrays`, when there is one per realisation, are their drawing arrays
    // (taken as well); else the scene makes each at its first paint.
    void TakeRealisations(Realisations& realisations) noexcept;
    void TakeRealisations(Realisations& realisations, std::vector<SurfaceArrays>& arrays) noexcept;
    // The number typed into "№ вариации": 1..count makes n - 1 the current
    // realisation and repaints; anything else is ignored.
    void ChooseRealisation(int32_t number);
    // "Поверхность" and "Уровни": exactly one of the two is on.
    void ToggleSurfaceOrLevels();
    void Repaint();

    const Realisations& Shown() const noexcept { return realisations_; }
    // Their drawing arrays, when they came with them.
    const std::vector<SurfaceArrays>& Prepared() const noexcept { return arrays_; }
    StochScene& Scene() noexcept { return scene_; }
    KVW::NumberEdit& NumberEdit() noexcept { return number_; }
    KVW::UpDown& NumberSpin() noexcept { return spin_; }
    KVW::CheckBox& WireframeBox() noexcept { return wireframe_; }
    KVW::CheckBox& SurfaceBox() noexcept { return surface_; }
    KVW::CheckBox& LevelsBox() noexcept { return levels_; }
    KVW::CheckBox& ModelBox() noexcept { return modelLayers_; }
    KVW::CheckBox& ReferenceBox() noexcept { return referenceLayers_; }
    KVW::PushButton& DisplayButton() noexcept { return display_; }
    KVW::PushButton& ExpectationButton() noexcept { return expectationDisplay_; }

private:
    void OnNumber(KVW::EditBox* edit, bool valid);
    void OnSwitch(KVW::CheckBox* box);
    void OnSurfaceOrLevels(KVW::CheckBox*) { ToggleSurfaceOrLevels(); }
    void OnExpectationColour(KVW::Dialog* dialog);
    void UpdateChooser();

    StochModel& model_;
    Realisations realisations_{};
    std::vector<SurfaceArrays> arrays_;
    VertexGrid expectation_{};
    StochScene scene_;
    KVW::GroupBox sceneGroup_;
    KVW::CheckBox expectationWireframe_, expectationSurface_;
    KVW::PushButton expectationDisplay_;
    KVW::GroupBox expectationGroup_;
    KVW::NumberEdit number_;
    KVW::UpDown spin_;
    // The number's edit with its spin beside it, as one item of the group's column.
    KVW::TableLayout numberRow_;
    KVW::IntRangeCheck numberCheck_;
    KVW::CheckBox wireframe_, surface_, levels_;
    KVW::PushButton display_;
    KVW::GroupBox realisationGroup_;
    KVW::CheckBox modelLayers_, referenceLayers_;
    KVW::GroupBox layerGroup_;
    bool initialised_ = false;
};
