// The panels of the 3D box kit, which every workspace built on a box of
// cells shows the same way: "Параметры куба", "Параметры сетки" with its
// pages, "Наклонные разломы", "Параметры трансформации", and the picks that
// put a scene's tools' results into them.
#pragma once

#include <functional>
#include <vector>

#include "ui/Buttons.h"
#include "ui/EditPair.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "ui/ListView.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces_extra/box3d/BoxModel.h"
#include "workspaces_extra/box3d/MarginsPanel.h"
#include "workspaces_extra/box3d/SceneWindow.h"

namespace Box3D {

// The scene pages' check boxes are as wide as their longest caption,
// "Поверхность треугольников", needs; the command link is wide enough for
// "Вычислить" and its note on one line each.
constexpr KVW::ControlGeometry kViewCheck = KVW::Sized(110, 24, 2);
constexpr KVW::ControlGeometry kCalculateLink = KVW::Sized(90, 30, 2, true);

// An empty item that takes the spare room of its row or column.
class Gap final : public KVW::Filler {
public:
    Gap() noexcept : Filler(true, true) {}
};

// "Параметры куба": the cell counts, which follow each other through the
// ranges, the X, Y and Z ranges and the step.
class CubeParamsPanel {
public:
    CubeParamsPanel();
    KVW::GroupBox& Group() noexcept { return group_; }
    CubeDomain& Domain() noexcept { return domain_; }
    KVW::NumberEdit& CellsX() noexcept { return cellsX_; }
    KVW::NumberEdit& CellsY() noexcept { return cellsY_; }
    KVW::NumberEdit& Step() noexcept { return step_; }
    KVW::NumberEdit& RangeEdit(int axis, bool end) noexcept { return *ranges_[axis][end ? 1 : 0]; }
    // After the windows exist.
    void ShowAll();

private:
    void OnCellsX(KVW::EditBox* edit, bool valid);
    void OnCellsY(KVW::EditBox* edit, bool valid);
    void OnRange(KVW::EditPair* pair);
    void OnColumnsSet();
    void OnRowsSet();

    CubeDomain domain_;
    KVW::NumberEdit cellsX_, cellsY_;
    KVW::UpDown cellsXSpin_, cellsYSpin_;
    KVW::IntRangeCheck cellsXRange_, cellsYRange_;
    KVW::NumberEdit x0_, x1_, y0_, y1_, z0_, z1_, step_;
    KVW::NumberEdit* ranges_[3][2];
    KVW::EditPair xPair_, yPair_, zPair_;
    KVW::GroupBox group_;
};

class GridParamsPanel;

// "область определения" of the grid panel: the extent of the grid in its own
// frame (each start below its end), the turn shown read-only and "Задать"
// (bound by the workspace: the drag pick tool).
class GridDomainPage : public KVW::TableLayout, public KVW::TabPage {
public:
    GridDomainPage(GridDomain& domain, GridParamsPanel& panel);
    LPCWSTR TabCaption() override { return u"область определения"; }

    // The frame {h * ux, -h * uy, origin x, origin y} of the drag pick tool
    // over the record's own counts: extent and turn stored and shown. A
    // frame without length changes nothing (false).
    bool SetFromFrame(const double (&frame)[4]);
    // The record's extent and turn into the edits.
    void ShowFrame();

    KVW::NumberEdit& RangeEdit(int axis, bool end) noexcept { return *ranges_[axis][end ? 1 : 0]; }
    KVW::NumberEdit& Angle() noexcept { return angle_; }
    KVW::PushButton& FrameButton() noexcept { return frame_; }

private:
    void OnRange(KVW::EditPair* pair);

    GridDomain& domain_;
    GridParamsPanel& panel_;
    KVW::NumberEdit x0_, x1_, y0_, y1_, angle_;
    KVW::NumberEdit* ranges_[2][2];
    KVW::EditPair xPair_, yPair_;
    KVW::PushButton frame_;
};

// "Параметры сетки": the spline grid's cells (the other count following
// the extent), "Шаг" with the grid multiplier, and three tabs: the extent
// with the turn and "Задать" (bound by the workspace: the drag pick tool,
// whose frame goes to SetFrame), the working sub-area's margins, and the
// relaxation weights of the quad surface.
class GridParamsPanel {
public:
    GridParamsPanel();
    GridParamsPanel(const GridParamsPanel&) = delete;
    GridParamsPanel& operator=(const GridParamsPanel&) = delete;
    KVW::GroupBox& Group() noexcept { return group_; }
    // The margins in it are the last valid ones of the margins page.
    const GridDomain& Domain() const noexcept { return domain_; }
    KVW::NumberEdit& CellsX() noexcept { return cellsX_; }
    KVW::NumberEdit& CellsY() noexcept { return cellsY_; }
    KVW::NumberEdit& Step() noexcept { return step_; }
    KVW::NumberEdit& Multiplier() noexcept { return multiplier_; }
    KVW::NumberEdit& RangeEdit(int axis, bool end) noexcept { return domainPage_.RangeEdit(axis, end); }
    KVW::NumberEdit& Angle() noexcept { return domainPage_.Angle(); }
    // Left, front, right, back.
    KVW::NumberEdit& Margin(int i) noexcept { return marginsPage_.Edit(kMarginEdit[i]); }
    GridDomainPage& DomainPage() noexcept { return domainPage_; }
    MarginsPanel& MarginsPage() noexcept { return marginsPage_; }
    // "вес минимума кривизны линий", "макс. невязка", "вес инертности
    // кривой", "вес инертности сетки".
    KVW::NumberEdit& Generation(int i) noexcept { return *generation_[i]; }
    KVW::PushButton& FrameButton() noexcept { return domainPage_.FrameButton(); }
    KVW::TabControl& Tabs() noexcept { return tabs_; }
    // After the windows exist.
    void ShowAll();
    // The counts and the frame of the drag pick tool.
    void SetFrame(int32_t rows, int32_t columns, const double (&frame)[4]);

    // After the columns were set (the rows following) and after the rows
    // were set: the other count and "Шаг" shown, the margins' limits anew.
    void OnColumnsSet();
    void OnRowsSet();

private:
    struct Tab : KVW::TabPage {
        explicit Tab(const WCHAR* caption) : caption_(caption) {}
        LPCWSTR TabCaption() override { return caption_; }
        const WCHAR* caption_;
    };
    // Margin(i) in the page's order (left, right, front, back).
    static constexpr int kMarginEdit[4] = {0, 2, 1, 3};
    void OnCellsX(KVW::EditBox* edit, bool valid);
    void OnCellsY(KVW::EditBox* edit, bool valid);
    void OnMultiplier(KVW::EditBox* edit, bool valid);

    GridDomain domain_;
    KVW::NumberEdit cellsX_, cellsY_, step_, multiplier_;
    KVW::UpDown cellsXSpin_, cellsYSpin_, multiplierSpin_;
    KVW::IntRangeCheck cellsXRange_, cellsYRange_, multiplierRange_;
    GridDomainPage domainPage_;
    MarginsPanel marginsPage_;
    KVW::NumberEdit curvature_, residual_, curveInertia_, gridInertia_;
    KVW::NumberEdit* generation_[4];
    KVW::TableLayout generationPage_;
    Tab generationTab_;
    KVW::TabPage* tabCaptions_[4];
    KVW::LayoutItem* tabItems_[4];
    KVW::TabControl tabs_;
    KVW::GroupBox group_;
};

// "Наклонные разломы": the faults by name, "Создать" (bound by the
// workspace) and "Удалить".
class InclinedFaultsGroup {
public:
    InclinedFaultsGroup();
    KVW::GroupBox& Group() noexcept { return group_; }
    std::vector<InclinedFault>& Faults() noexcept { return faults_; }
    KVW::PushButton& CreateButton() noexcept { return create_; }
    KVW::PushButton& DeleteButton() noexcept { return delete_; }
    KVW::DelegateListView& List() noexcept { return list_; }
    // Appends the fault and marks its row; returns its index.
    int32_t AddFault(InclinedFault fault);

private:
    void OnDelete(KVW::Dialog* dialog);
    // A double click on a row: the fault dialog on a copy of its fault.
    void OnEdit(KVW::ListView* list, int32_t row);
    int32_t RowCount() { return static_cast<int32_t>(faults_.size()); }
    void RowText(int32_t row, WCHAR* buffer, int32_t capacity);

    std::vector<InclinedFault> faults_;
    KVW::PushButton create_;
    KVW::PushButton delete_;
    Gap gap_;
    KVW::DelegateListView list_;
    KVW::GroupBox group_;
};

// "Параметры трансформации": the weight of the deformation's curl and
// divergence terms on a logarithmic slider from "минимум трансформации" to
// "минимум кривизны" with its edit, and whether the box's borders stay where
// they are (checked at start).
class TransformParamsGroup {
public:
    explicit TransformParamsGroup(float weight);
    KVW::GroupBox& Group() noexcept { return group_; }
    KVW::NumberEdit& WeightEdit() noexcept { return weight_; }
    KVW::TrackBar& Slider() noexcept { return track_; }
    KVW::CheckBox& FixBordersBox() noexcept { return fixBorders_; }
    // After the windows exist: the weight and the slider's position.
    void ShowAll();

private:
    void OnFixBorders(KVW::CheckBox* box);
    void OnTrack(KVW::TrackBar* bar, int32_t code, int32_t position);
    void OnWeight(KVW::EditBox* edit);

    float initial_;
    // The slider's end captions, wider than the track bar's own.
    KVW::Label low_;
    KVW::Label high_;
    KVW::TrackBar track_;
    KVW::NumberEdit weight_;
    Gap gap_;
    KVW::CheckBox fixBorders_;
    KVW::GroupBox group_;
};

// The picks every in-process workspace starts the same way: its scene's page
// shown, the tool started unless one runs already, and on the tool's result
// the page of the panel that takes it shown. A fault drawn by points becomes
// one inclined fault named kPickedFaultName (a failure is shown and nothing
// added); a dragged frame sets the grid panel's counts and extent.
void PickFaultInto(Shell::WorkspaceWindow& workspace, SceneWindow& scene, int32_t scenePage,
                   InclinedFaultsGroup& faults, int32_t faultsPage);
void PickGridFrameInto(Shell::WorkspaceWindow& workspace, SceneWindow& scene, int32_t scenePage,
                       GridParamsPanel& grid, int32_t gridPage);

} // namespace Box3D
