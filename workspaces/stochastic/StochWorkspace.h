// The workspace of "2D-аппроксимация со стохастическим трендом": the
// settings and data layers on page 0, the scene of the computed
// realisations on page 1, and the command panel that switches the pages,
// computes and closes. Nothing of it is saved.
#pragma once

#include <cstdint>

#include "ui/Layout.h"
#include "workspaces/pages/DialogLayerEditors.h"
#include "workspaces/pages/GridPages.h"
#include "workspaces/pages/SurfacePanels.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces/stochastic/StochDataPage.h"
#include "workspaces/stochastic/StochModel.h"
#include "workspaces/stochastic/StochTaskInput.h"
#include "workspaces/stochastic/StochViewPage.h"

class TemplateStore;

class StochWorkspace : public Shell::WorkspaceWindow {
public:
    explicit StochWorkspace(TemplateStore& templates);
    ~StochWorkspace() override;

    // Pages (and toggles) 0: the settings, 1: the view.
    void OnCalculate() override;
    // A checked outcome into the view page and the layers: the realisations,
    // the fill levels when there are none yet, and each layer's variations.
    void StoreResults(StochOutcome& outcome);

    // For the program's tests.
    StochModel& Model() noexcept { return model_; }
    StochViewPage& View() noexcept { return view_; }
    StochDataPage& Data() noexcept { return data_; }
    Pages::StochasticModelPanel& ModelPanel() noexcept { return modelPanel_; }

private:
    void OnDisplay(KVW::Dialog* dialog);
    // A run the engine's estimate says this machine cannot hold is refused
    // with the numbers before its job starts, rather than failing late.
    bool RefuseTooLarge();

    StochModel model_;
    Pages::DialogLayerEditors editors_;
    Pages::DomainPage domain_;
    Pages::GridParamsPage grid_;
    Pages::StochasticModelPanel modelPanel_;
    StochDataPage data_;
    KVW::TableLayout page0_;
    StochViewPage view_;
};
