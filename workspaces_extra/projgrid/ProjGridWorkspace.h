// The projective-grid workspace: the domain of a 2D field, a rectangle or a
// quadrilateral given by its four corners, and its grid ("Параметры
// сплайна"), shown in the 3D view ("Просмотр"). It computes nothing, so
// "Вычислить" is shown disabled.
#pragma once

#include "ui/Buttons.h"
#include "ui/Edits.h"
#include "ui/GroupBox.h"
#include "ui/Layout.h"
#include "workspaces/pages/Fields.h"
#include "workspaces/shell/WorkspaceShell.h"
#include "workspaces_extra/projgrid/ProjGridModel.h"
#include "workspaces_extra/projgrid/ProjGridView.h"

namespace ProjGrid {

// The two edits of one corner, x above y, each with its caption.
class CornerEditPair : public KVW::TableLayout {
public:
    // left: whether the pair stands in the left column.
    CornerEditPair(const WCHAR* xCaption, const WCHAR* yCaption, bool left);
    KVW::NumberEdit& X() noexcept { return x_; }
    KVW::NumberEdit& Y() noexcept { return y_; }
    void Show(Corner c);
    void Enable(bool enable);
    // False while either edit holds no number.
    bool Read(Corner& c) const noexcept;

private:
    KVW::NumberEdit x_;
    KVW::NumberEdit y_;
};

class ProjGridPages;

// "Область определения": the grid's kind, the four corners and the value range.
class ProjDomainPage : public KVW::GroupBox {
public:
    ProjDomainPage();
    KVW::RadioButton& Rectangular() noexcept { return rectangular_; }
    KVW::RadioButton& Projective() noexcept { return projective_; }
    CornerEditPair& UpperLeft() noexcept { return upperLeft_; }
    CornerEditPair& UpperRight() noexcept { return upperRight_; }
    CornerEditPair& LowerLeft() noexcept { return lowerLeft_; }
    CornerEditPair& LowerRight() noexcept { return lowerRight_; }
    KVW::NumberEdit& ValueMin() noexcept { return valueMin_; }
    KVW::NumberEdit& ValueMax() noexcept { return valueMax_; }

private:
    friend class ProjGridPages;
    KVW::RadioButton rectangular_;
    KVW::RadioButton projective_;
    CornerEditPair upperLeft_;
    CornerEditPair upperRight_;
    CornerEditPair lowerLeft_;
    CornerEditPair lowerRight_;
    KVW::NumberEdit valueMin_;
    KVW::NumberEdit valueMax_;
    Pages::EditBinding xBinding_;
    Pages::EditBinding yBinding_;
    Pages::EditBinding valueBinding_;
};

// "Параметры сетки": the spline's degree (not stored), the cell counts with
// the step they give, and the multiplier.
class ProjGridParamsPage : public KVW::GroupBox {
public:
    ProjGridParamsPage();
    KVW::NumberEdit& Columns() noexcept { return columns_; }
    KVW::NumberEdit& Rows() noexcept { return rows_; }
    KVW::NumberEdit& Step() noexcept { return step_; }
    KVW::NumberEdit& Multiplier() noexcept { return multiplier_; }

private:
    friend class ProjGridPages;
    KVW::RadioButton quadratic_;
    KVW::RadioButton cubic_;
    KVW::NumberEdit columns_;
    KVW::UpDown columnsSpin_;
    KVW::NumberEdit rows_;
    KVW::UpDown rowsSpin_;
    KVW::NumberEdit step_;
    KVW::NumberEdit multiplier_;
    KVW::UpDown multiplierSpin_;
    KVW::IntRangeCheck columnsRange_;
    KVW::IntRangeCheck rowsRange_;
    KVW::IntRangeCheck multiplierRange_;
};

// The settings with the two pages that edit them, side by side.
class ProjGridPages : public KVW::TableLayout {
public:
    ProjGridPages();

    ProjGridDomain& Domain() noexcept { return domain_; }
    ProjDomainPage& DomainPage() noexcept { return domainPage_; }
    ProjGridParamsPage& GridPage() noexcept { return gridPage_; }
    bool IsRectangular() const noexcept { return rectangularMode_; }

    void OnInit(KVW::Dialog* dialog) override;
    // The rows edit and the step after the columns changed; the columns
    // edit and the step after the rows changed.
    void ShowRows();
    void ShowColumns();

private:
    void OnRectangularSelected(KVW::RadioButton* button, bool checked);
    void OnProjectiveSelected(KVW::RadioButton* button, bool checked);
    void OnXRangeEdited(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid);
    void OnYRangeEdited(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid);
    void OnValueRangeEdited(KVW::NumberEdit* minimum, KVW::NumberEdit* maximum, bool valid);
    void OnColumnsEdited(KVW::EditBox* edit, bool valid);
    void OnRowsEdited(KVW::EditBox* edit, bool valid);
    void OnMultiplierEdited(KVW::EditBox* edit, bool valid);
    void OnCornerEdited(KVW::EditBox* edit);
    void ShowDerivedCorners();

    ProjGridDomain domain_;
    bool rectangularMode_ = true;
    ProjDomainPage domainPage_;
    ProjGridParamsPage gridPage_;
};

class ProjGridWorkspace final : public Shell::WorkspaceWindow {
public:
    ProjGridWorkspace();

    // "Вычислить" has nothing to compute.
    void OnCalculate() override {}

    ProjGridPages& Settings() noexcept { return settings_; }
    ProjGridViewPage& View() noexcept { return view_; }

protected:
    bool InitWorkspace(KVW::Window* focus) override;

private:
    ProjGridPages settings_;
    ProjGridViewPage view_;
};

} // namespace ProjGrid
