// The grid panel of the first-generation fault workspaces and its pages: the
// group "Параметры сетки…" that owns the grid metric and rebuilds it after
// every change of a cell count, the multiplier or the extent, telling its
// listeners; the extent page ("область определения") whose box, widened by
// its margin percentage, the grid covers; and the margins page ("рабочая
// подобласть") that bounds the working cells.
#pragma once

#include <initializer_list>
#include <vector>

#include "base/Closure.h"
#include "ui/Buttons.h"
#include "ui/EditPair.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "workspaces_extra/faultpanels/FaultPanelsModel.h"
#include "workspaces_extra/box3d/BoxPanels.h"
#include "workspaces_extra/box3d/MarginsPanel.h"

namespace FaultPanels {

// What the scenes, the layer dialogs and the calculations ask of a grid.
class GridSource {
public:
    virtual ~GridSource() = default;
    // The region the grid covers.
    virtual Extent GridExtent() = 0;
    // Z values are depths.
    virtual bool IsDepth() = 0;
    virtual const KVG::TsroGridMetricHolder& MetricRef() = 0;
};

// The extent interface of a grid summary: the same region whatever the data
// of its owner (x and y -200 to 400, z 0 to 200), heights, and the metric
// holder it was given.
class FixedBoundsProvider final : public GridSource {
public:
    explicit FixedBoundsProvider(const KVG::TsroGridMetricHolder& metric) noexcept : metric_(metric) {}
    Extent GridExtent() override { return Extent{-200.0f, 400.0f, -200.0f, 400.0f, 0.0f, 200.0f}; }
    bool IsDepth() override { return false; }
    const KVG::TsroGridMetricHolder& MetricRef() override { return metric_; }

private:
    const KVG::TsroGridMetricHolder& metric_;
};

// The cell counts ("ячеек по горизонтали", "ячеек по вертикали", 1 to 1000),
// the multiplier (1 to 16) and the step shown, over the owner's region.
// Every listener is called after each rebuild with the address of the
// metric holder.
class GridCellsPanel : public KVW::DataGroupBox, public GridSource {
public:
    static constexpr int32_t kMaxCells = 1000;
    static constexpr int32_t kMaxMultiplier = 16;

    // extra: the owner's item in the last row.
    GridCellsPanel(const WCHAR* caption, KVW::LayoutItem* extra);
    void OnInit(KVW::Dialog* dialog) override;

    const KVG::TsroGridMetricHolder& MetricRef() override { return metric_; }
    const GridCells& Cells() const noexcept { return cells_; }
    KVS::ListenerList& Listeners() noexcept { return listeners_; }

    // Columns = n; nothing more for n <= 0 or when the rows would leave 1 to
    // kMaxCells; otherwise rows follow, the step is shown and the metric
    // rebuilt. The same with the roles exchanged. A metric the engine
    // refuses is reported in a message box and the old one stays.
    void SetColumns(int32_t n);
    void SetRows(int32_t n);
    void SetMultiplier(int32_t n);
    // The counts and the step kept, the origin and Z step from the region.
    void RebuildFromExtent(const Extent& region);

    KVW::NumberEdit& ColumnsEdit() noexcept { return columnsEdit_; }
    KVW::NumberEdit& RowsEdit() noexcept { return rowsEdit_; }
    KVW::NumberEdit& MultiplierEdit() noexcept { return multiplierEdit_; }
    KVW::NumberEdit& StepEdit() noexcept { return stepEdit_; }

private:
    void OnColumnsEdited(KVW::EditBox* edit, bool valid);
    void OnRowsEdited(KVW::EditBox* edit, bool valid);
    void OnMultiplierEdited(KVW::EditBox* edit, bool valid);
    void Rebuild(const Extent& region, const GridCells& next);
    void ShowCells();

    KVG::TsroGridMetricHolder metric_;
    GridCells cells_;
    KVW::NumberEdit columnsEdit_, rowsEdit_;
    KVW::UpDown columnsSpin_, rowsSpin_;
    KVW::IntRangeCheck columnsCheck_, rowsCheck_;
    KVW::NumberEdit stepEdit_, multiplierEdit_;
    KVW::UpDown multiplierSpin_;
    KVW::IntRangeCheck multiplierCheck_;
    KVS::ListenerList listeners_;
};

// A read-only summary of a grid: its column and row counts and its step, as
// the metric in the holder has them when the group's windows are made. Its
// extent interface is a FixedBoundsProvider over that holder.
class GridInfoPanel : public KVW::DataGroupBox {
public:
    // The holder is the owner's and outlives the panel.
    GridInfoPanel(KVW::BoxLayout* data, const WCHAR* caption, const KVG::TsroGridMetricHolder& metric);
    void OnInit(KVW::Dialog* dialog) override;

    GridSource& Bounds() noexcept { return bounds_; }
    KVW::NumberEdit& ColumnsEdit() noexcept { return columns_; }
    KVW::NumberEdit& RowsEdit() noexcept { return rows_; }
    KVW::NumberEdit& StepEdit() noexcept { return step_; }

private:
    void Show();

    FixedBoundsProvider bounds_;
    KVW::NumberEdit columns_, rows_, step_;
};

// "область определения": the box, "определить по данным с" with its margin
// percentage, and whether Z values are heights or depths.
class CubeExtentPanel : public KVW::TableLayout, public KVW::TabPage {
public:
    explicit CubeExtentPanel(GridCellsPanel& grid);
    LPCWSTR TabCaption() override { return u"область определения"; }
    void OnInit(KVW::Dialog* dialog) override;

    const Extent& Box() const noexcept { return box_; }
    int32_t Percent() const noexcept { return percent_; }
    Extent MarginExtent() const noexcept { return ExtentWithMargin(box_, percent_); }
    bool FromData() const noexcept { return fromData_.State(); }
    bool Depths() { return depths_.IsChecked(); }

    // Does nothing unless every start is below its end; otherwise stores and
    // shows the box and sets the grid's columns again. The check box stays.
    void SetExtent(const Extent& box);

    KVW::NumberEdit& RangeEdit(int axis, bool end) noexcept { return *edits_[axis][end ? 1 : 0]; }
    KVW::NumberEdit& PercentEdit() noexcept { return percentEdit_; }
    KVW::CheckBox& FromDataBox() noexcept { return fromData_; }
    KVW::RadioButton& HeightsButton() noexcept { return heights_; }
    KVW::RadioButton& DepthsButton() noexcept { return depths_; }

private:
    void OnRange(KVW::EditPair* pair);
    void OnPercentEdited(KVW::EditBox* edit, bool valid);
    void OnFromData(KVW::CheckBox* box);
    void ClearFromData();
    void ShowBox();

    GridCellsPanel& grid_;
    Extent box_{0.0f, 100.0f, 0.0f, 100.0f, 0.0f, 100.0f};
    int32_t percent_ = 25;
    KVW::NumberEdit x0_, x1_, y0_, y1_, z0_, z1_;
    KVW::NumberEdit* edits_[3][2];
    KVW::EditPair xPair_, yPair_, zPair_;
    KVW::CheckBox fromData_;
    KVW::NumberEdit percentEdit_;
    KVW::UpDown percentSpin_;
    KVW::IntRangeCheck percentCheck_;
    Box3D::Gap gap_;
    KVW::RadioButton heights_, depths_;
};

// "рабочая подобласть" over the grid panel: the shared margins page with all
// margins 0 and the panel's counts as limits, following the grid through its
// listener.
class MarginsPanel : public Box3D::MarginsPanel {
public:
    explicit MarginsPanel(GridCellsPanel& grid);

    // The grid listener: new limits for both pairs, both revalidated.
    void OnGridChanged(const KVG::TsroGridMetricHolder* metric);
};

// The cell sub-range the margins leave: rows from the front margin to the
// row count less the back margin, columns from the left margin to the
// column count less the right one.
struct CellRange {
    int32_t firstRow, firstColumn, rowEnd, columnEnd;
};
CellRange WorkingCells(const MarginsPanel& margins, const KVG::TsroGridMetric& metric) noexcept;

// The grid group of the fault workspaces: the grid panel with a tab control
// of the extent page, the margins page and the owner's further pages; its
// region is the extent page's box with margin, its depth flag the extent
// page's "глубины". The margins follow the grid through their listener.
class FaultGridGroup final : public GridCellsPanel {
public:
    // pages/items: the owner's further tabs (null-terminated, may be empty).
    FaultGridGroup(const WCHAR* caption, std::initializer_list<KVW::TabPage*> pages = {},
                   std::initializer_list<KVW::LayoutItem*> items = {});
    ~FaultGridGroup() override;

    Extent GridExtent() override { return extent_.MarginExtent(); }
    bool IsDepth() override { return extent_.Depths(); }

    CubeExtentPanel& ExtentPage() noexcept { return extent_; }
    MarginsPanel& MarginsPage() noexcept { return margins_; }
    KVW::TabControl& Tabs() noexcept { return tabs_; }
    CellRange Working() { return WorkingCells(margins_, *MetricRef()); }

    // The extent from data: while "определить по данным с" is set, the box
    // of the points of the layers (when there is one) becomes the extent.
    void ExtentFromData(const std::vector<const ZValueLayer*>& layers);

private:
    CubeExtentPanel extent_;
    MarginsPanel margins_;
    std::vector<KVW::TabPage*> pageList_;
    std::vector<KVW::LayoutItem*> itemList_;
    KVW::TabControl tabs_;
};

} // namespace FaultPanels
