// The random-data workspace: a grid with its working sub-range, two
// smoothing weights and Z-mark layers ("Параметры"), the layers' points over
// the grid ("Просмотр"), and ten level lines of the first-generation
// sub-range field fitted to them in this process ("Вычислить"). "Создать"
// closes it.
#pragma once

#include <memory>
#include <vector>

#include "jobs/EngineJob.h"
#include "ui/Buttons.h"
#include "ui/Canvas.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "workspaces_extra/faultpanels/GridCellsPanel.h"
#include "workspaces_extra/random/RandomModel.h"
#include "workspaces_extra/zpoints/ZPointListDialog.h"

namespace RandomData {

// "вес слоя" and "Точное прохождение в точках" under the point list.
class ZMarkParamsRow : public KVW::TableLayout {
public:
    ZMarkParamsRow(float weight, bool exact);
    KVW::NumberEdit& WeightEdit() noexcept { return weight_; }
    KVW::CheckBox& ExactBox() noexcept { return exact_; }

private:
    void OnExact(KVW::CheckBox* box);

    KVW::NumberEdit weight_;
    KVW::CheckBox exact_;
};

// The point list of a Z-mark layer with its weight and exact flag; "Принять"
// writes both into the layer the dialog edits.
class ZMarkLayerDialog final : public ZPoints::ZPointListDialog {
public:
    ZMarkLayerDialog(const ZPoints::WorldBox& box, ZMarkLayer& layer);
    void OnOK() override;
    ZMarkParamsRow& Params() noexcept { return row_; }

private:
    ZMarkParamsRow row_;
    ZMarkLayer& layer_;
};

// The layer list with its last row marked after an append.
class LayerList final : public KVW::DelegateListView {
public:
    using DelegateListView::DelegateListView;
    using ListView::SelectOnly;
};

// "Исходные данные": "Отметки Z", "Плавающие Z" (no action: disabled),
// "Удалить", "Случайные" and the list of the layers.
class RandomDataPage : public KVW::GroupBox {
public:
    explicit RandomDataPage(FaultPanels::FaultGridGroup& grid);

    void CreateZMarkLayer(KVW::Dialog* owner);
    void CreateRandomLayer(KVW::Dialog* owner);
    void EditLayer(KVW::ListView* list, int32_t row);
    void DeleteSelected(KVW::Dialog* owner);

    const std::vector<std::unique_ptr<ZMarkLayer>>& Layers() const noexcept { return layers_; }
    std::vector<const ZMarkLayer*> LayerPointers() const;
    // Appends the layer and marks its row; its index.
    int32_t AddLayer(std::unique_ptr<ZMarkLayer> layer);

    KVW::PushButton& ZMarksButton() noexcept { return zmarks_; }
    KVW::PushButton& FloatingButton() noexcept { return floating_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::PushButton& RandomButton() noexcept { return random_; }
    LayerList& List() noexcept { return list_; }

private:
    ZPoints::WorldBox GridWorldBox();
    int32_t RowCount() { return static_cast<int32_t>(layers_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    FaultPanels::FaultGridGroup& grid_;
    std::vector<std::unique_ptr<ZMarkLayer>> layers_;
    KVW::PushButton zmarks_;
    KVW::PushButton floating_;
    KVW::PushButton delete_;
    KVW::PushButton random_;
    KVW::Filler spacer_{false, true};
    LayerList list_;
};

// "Параметры поверхности": "минимум поверхности" and "минимум кривизны".
class SurfaceWeightsGroup : public KVW::GroupBox {
public:
    SurfaceWeightsGroup();
    KVW::NumberEdit& SurfaceEdit() noexcept { return surface_; }
    KVW::NumberEdit& CurvatureEdit() noexcept { return curvature_; }
    void OnInit(KVW::Dialog* dialog) override;

private:
    KVW::NumberEdit surface_;
    KVW::NumberEdit curvature_;
};

class RandomParamsPage : public KVW::TableLayout {
public:
    RandomParamsPage();
    FaultPanels::FaultGridGroup& Grid() noexcept { return grid_; }
    SurfaceWeightsGroup& Weights() noexcept { return weights_; }
    RandomDataPage& Data() noexcept { return data_; }

private:
    FaultPanels::FaultGridGroup grid_;
    SurfaceWeightsGroup weights_;
    RandomDataPage data_;
};

// The calculation's worker body; tests hand the workspace another one.
using RandomEngine = void (*)(const SubFieldTask& task, float z0, float z1, StageProgress& progress,
                              OwnedLevelLines& out);

// The job owns a copy of what the workspace hands over when the run starts
// and builds its task from it on the worker.
using RandomJob = EngineJob<RandomJobInput, OwnedLevelLines>;

class RandomDataWorkspace final : public KVW::Dialog {
public:
    explicit RandomDataWorkspace(RandomEngine engine = &RunRandomJob);
    ~RandomDataWorkspace() override;

    KVW::LayoutItem* RootLayout() override { return &root_; }
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;
    void OnCancel() override;

    void SelectParamsPage(KVW::CheckBox* box);
    void SelectViewPage(KVW::CheckBox* box);
    void OnCalculate(KVW::CheckBox* box);
    // The fit of the layers on the working cells; its level lines replace
    // the result when it succeeds. What cannot be fitted is refused with a
    // message before a task is built; a failed calculation is reported and
    // the result stays as it was.
    void Calculate();

    void DrawDataView(ID2D1HwndRenderTarget* target);
    void DrawResultView(ID2D1HwndRenderTarget* target);

    RandomParamsPage& Params() noexcept { return params_; }
    KVW::Direct2DCanvas& DataView() noexcept { return dataView_; }
    KVW::Direct2DCanvas& ResultView() noexcept { return resultView_; }
    KVW::CheckBox& Toggle(int k) noexcept { return *toggles_[k]; }
    KVW::PushButton& CreateButton() noexcept { return create_; }
    const OwnedLevelLines& Result() const noexcept { return result_; }
    int32_t CurrentPage() const noexcept { return pages_.CurrentPage(); }

private:
    // Checks toggle k alone and shows page k; false when it was checked.
    bool ShowPage(int k);
    // Clears, then grid and points (and the lines with `lines`); false when
    // only the background could be drawn.
    void DrawView(ID2D1HwndRenderTarget* target, bool lines);

    RandomEngine engine_;
    RandomParamsPage params_;
    KVW::Direct2DCanvas dataView_;
    KVW::Direct2DCanvas resultView_;
    KVW::PageLayout pages_;
    KVW::CheckBox paramsBox_;
    KVW::CheckBox viewBox_;
    KVW::CheckBox calculateBox_;
    KVW::CheckBox* toggles_[3];
    KVW::PushButton create_;
    KVW::TableLayout panel_;
    KVW::TableLayout root_;
    OwnedLevelLines result_;
};

} // namespace RandomData
