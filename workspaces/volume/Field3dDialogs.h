// The dialogs of the 3D field workspace: the calculation (the field through
// the job-control server, then its level surfaces on a pool of all
// processors), the display settings with their retrace (its new levels come
// from the shared fill-levels dialog) and the editor of one value layer.
#pragma once

#include <vector>

#include "app/CalcDialog.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/ListView.h"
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
    int16_t ColumnWidth(int32_t column) override { return column == 0 ? 40 : -1; }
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

// "Создать слой значений в точках" and "Редактировать слой значений в
// точках": the name, the points, the layer weight and the exact mark of a
// working copy of one layer.
class Field3dLayerDialog : public KVW::LayoutDialog {
public:
    Field3dLayerDialog(Field3dValueLayer layer, const CubeParams& cube);
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;
    Field3dValueLayer& Layer() noexcept { return layer_; }
    KVW::NumberEdit& Coordinate(int32_t axis) noexcept { return axis == 0 ? x_ : axis == 1 ? y_ : axis == 2 ? z_ : value_; }
    KVW::PushButton& AddButton() noexcept { return add_; }
    // Reads rows "x, y, z, value" in place of the points; the error text
    // (UTF-16) when the file cannot be read or a row is not four numbers.
    std::u16string LoadFile(const std::u16string& path);
    KVW::AcceptButton& Accept() noexcept { return accept_; }

private:
    class PointList : public KVW::VirtualListView {
    public:
        explicit PointList(std::vector<Field3dPoint>& points);
        int32_t ColumnCount() override { return 4; }
        int32_t RowCount() override { return static_cast<int32_t>(points_.size()); }
        int16_t ColumnWidth(int32_t) override { return 60; }
        LPCWSTR ColumnTitle(int32_t column) override;
        LPCWSTR ItemText(int32_t row, int32_t column) override;

    private:
        std::vector<Field3dPoint>& points_;
        WCHAR text_[64] = {};
    };
    void OnAdd(KVW::Dialog* dialog);
    void OnRemove(KVW::Dialog* dialog);
    void OnLoad(KVW::Dialog* dialog);

    Field3dValueLayer layer_;
    const CubeParams& cube_;
    KVW::Label nameCaption_;
    KVW::NameEdit name_;
    KVW::NumberEdit x_, y_, z_, value_;
    KVW::PushButton add_;
    KVW::PushButton remove_;
    KVW::PushButton load_;
    PointList points_;
    KVW::NumberEdit weight_;
    KVW::CheckBox exact_;
    KVW::GroupBox params_;
    KVW::AcceptButton accept_;
    KVW::CancelButton cancel_;
};
