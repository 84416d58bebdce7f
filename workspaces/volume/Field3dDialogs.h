// The dialogs of the 3D field workspace: the calculation (the field through
// the job-control server, then its level surfaces on a pool of all
// processors), the display settings with their retrace (its new levels come
// from the shared fill-levels dialog) and the editor of one value layer.
#pragma once

#include <vector>

#include "jobs/CalcDialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
#include "workspaces/editors/PointTables.h"
#include "workspaces/editors/ValueLayerParamsPanel.h"
#include "workspaces/volume/Field3dScene.h"

// A bar, its receiver and the elapsed time of one stage.
class StageProgressGroup : public KVW::GroupBox {
public:
    StageProgressGroup(CalcDialog* owner, const WCHAR* caption, int16_t barHeight);
    CalcProgressBar& Bar() noexcept { return bar_; }
    KVW::Label& Time() noexcept { return time_; }

private:
    CalcProgressBar bar_;
    KVW::Label time_;
};

class Field3dCalcDialog : public CalcDialog {
public:
    // Takes the record's arrays (the caller's record is left empty) and the
    // levels; `cube` is the grid the record was built from.
    Field3dCalcDialog(FlatField3DInputF& input, std::vector<float> levels, const CubeParams& cube,
                      int32_t threadLimit);
    ~Field3dCalcDialog() override;

    HRESULT RunTask(uint64_t run) override;
    bool Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run) override;
    bool Tick(uint64_t run) override { return abort_.State(); }
    void Finish(uint64_t run, HRESULT exitCode) override;
    // The close box and Escape while a run goes are "Прервать", so the job
    // is stopped the same way and its end is an abort, not a failure.
    void OnCancel() override;

    HRESULT ExitCode() const noexcept { return exitCode_; }
    // After a successful end: the grids and surfaces, with the grid they belong to.
    Field3dResults& Results() noexcept { return results_; }
    KVW::CheckBox& AbortButton() noexcept { return abort_; }

private:
    HRESULT RunField();
    HRESULT RunSurfaces();
    void OnAbortClicked(KVW::CheckBox* box);

    FlatField3DInputF input_{};
    std::vector<float> levels_;
    int32_t threadLimit_;
    Field3dResults results_;
    HRESULT exitCode_ = 0;
    StageProgressGroup field_;
    StageProgressGroup surfaces_;
    KVW::CheckBox abort_;
};

// Traces the levels of the grid in `results` on a pool of all processors;
// the lists go to `out` (the previous ones freed). Failures pass on.
void TraceResultLevels(const Field3dResults& results, const std::vector<float>& levels, ProgressCallback& callback,
                       KVS::Array<KVS::Array<SurfaceTriangle>>& out);

// The level list of the display dialog: the value and a cell in its colour.
class LevelListView : public KVW::VirtualListView {
public:
    explicit LevelListView(std::vector<LevelEntry>& levels);
    int32_t ColumnCount() override { return 2; }
    int32_t RowCount() override { return static_cast<int32_t>(levels_.size()); }
    // Wide enough for a level of five integer digits with its six decimals.
    int16_t ColumnWidth(int32_t column) override { return column == 0 ? 56 : -1; }
    LPCWSTR ColumnTitle(int32_t column) override { return column == 0 ? u"Уровень" : u"Заливка"; }
    LPCWSTR ItemText(int32_t row, int32_t column) override;
    bool DrawCell(int32_t row, int32_t column, HDC dc, const RECT& cell) override;

private:
    std::vector<LevelEntry>& levels_;
    WCHAR text_[64] = {};
};

// "Параметры отображения куба и поверхностей уровня". A change of the number
// of levels retraces the grid of the last calculation while the dialog is
// open; the new surfaces reach the scene only when it is accepted.
class LevelSurfaceDialog : public CalcDialog {
public:
    LevelSurfaceDialog(const CubeParams& cube, const Field3dResults& results, const Field3dDisplay& display);
    ~LevelSurfaceDialog() override;

    // The whole exchange with the scene: true when accepted (the display and
    // maybe the surfaces changed).
    static bool Open(KVW::Window* owner, const CubeParams& cube, Field3dResults& results, Field3dDisplay& display);

    bool OnInitDialog(KVW::Window* focus) override;
    HRESULT RunTask(uint64_t run) override;
    bool Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run) override;
    bool Tick(uint64_t run) override;
    void Finish(uint64_t run, HRESULT exitCode) override;

    std::vector<LevelEntry>& Levels() noexcept { return levels_; }
    void SetLevels(std::vector<LevelEntry> levels);
    bool TraceDue() const noexcept;
    KVW::PushButton& SetLevelsButton() noexcept { return setLevels_; }
    KVW::CheckBox& AcceptToggle() noexcept { return accept_; }

private:
    void OnMinColour(KVW::Dialog* dialog);
    void OnMaxColour(KVW::Dialog* dialog);
    void OnBackColour(KVW::Dialog* dialog);
    void OnOneSided(KVW::CheckBox* box);
    void OnSetLevels(KVW::Dialog* dialog);
    void OnRowActivated(KVW::ListView* list, int32_t row);
    void OnCancelClick(KVW::CheckBox* box);
    void OnAcceptClick(KVW::CheckBox* box);
    void LockControls();
    void PickColour(KVW::ColorSwatch& swatch);

    const CubeParams& cube_;
    const Field3dResults& results_;
    std::vector<LevelEntry> levels_;
    std::vector<float> snapshot_;
    KVS::Array<KVS::Array<SurfaceTriangle>> traced_{};
    // Their drawing arrays, made on the worker after the trace.
    std::vector<SurfaceArrays> tracedArrays_;
    bool tracedValid_ = false;

    KVW::PushButton minButton_;
    KVW::ColorSwatch minSwatch_;
    KVW::PushButton maxButton_;
    KVW::ColorSwatch maxSwatch_;
    KVW::GroupBox fillPage_;
    KVW::CheckBox oneSided_;
    KVW::PushButton backButton_;
    KVW::ColorSwatch backSwatch_;
    KVW::PushButton setLevels_;
    LevelListView list_;
    KVW::GroupBox levelPage_;
    KVW::CheckBox cancel_;
    KVW::CheckBox accept_;
    CalcProgressBar bar_;
    bool accepted_ = false;
};

// The working copy of one layer in the form the values table edits: the
// name and the points with their ids and fits. It exists before the table
// that holds references to it.
struct Field3dWorkingLayer {
    explicit Field3dWorkingLayer(const Field3dValueLayer& layer);
    ~Field3dWorkingLayer();
    Field3dWorkingLayer(const Field3dWorkingLayer&) = delete;
    Field3dWorkingLayer& operator=(const Field3dWorkingLayer&) = delete;

    KVS::WideString workingName;
    KVS::DynArray<ValuePoint3D> workingPoints{};
    Field3dValueLayer layer; // weight and exact mark; name and points on OK
};

// "Создать слой значений в точках" and "Редактировать слой значений в
// точках": the 3D values table over a working copy of one layer, with the
// layer weight and the exact mark as its extra group. The random points
// take the cube's box and value range.
class Field3dValueLayerDialog : private Field3dWorkingLayer, public Editors::Values3DTable {
public:
    // The name is taken with at most 127 characters.
    Field3dValueLayerDialog(const Field3dValueLayer& layer, const CubeParams& cube);
    void OnOK() override;
    // After acceptance: the edited layer.
    Field3dValueLayer& Layer() noexcept { return layer; }
    Editors::ValueLayerParamsPanel& Params() noexcept { return params_; }
    KVS::DynArray<ValuePoint3D>& Points() noexcept { return workingPoints; }

private:
    Editors::ValueLayerParamsPanel params_;
};
