// "Параметры отображения поверхности" of the package scene: the cage colour,
// the front and back colours and the fill levels, edited on copies that
// reach the decoration only when the dialog is accepted.
#pragma once

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/GroupBox.h"
#include "workspaces/core/Field2DModel.h"
#include "workspaces/display/FillLevelsPage.h"
#include "workspaces/display/SurfaceDisplayDialog.h"

namespace Package {

class PackageDisplayDialog : public KVW::Dialog {
public:
    // Copies the colours and the levels (KVS::EOutOfMemory when the levels
    // cannot be copied); lo, hi: the value range new levels span.
    PackageDisplayDialog(float lo, float hi, const FieldDecoration& decoration);
    ~PackageDisplayDialog() override;

    KVW::LayoutItem* RootLayout() override { return &root_; }
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;
    void OnCancel() override;

    // The five colours and the levels into the decoration, its old levels
    // freed; the dialog's list is left empty.
    void MoveInto(FieldDecoration& decoration) noexcept;

    const KVS::Array<FillLevel>& Levels() const noexcept { return levels_; }
    ColourChoice& Cage() noexcept { return cage_; }
    ColourChoice& Front() noexcept { return front_; }
    ColourChoice& Back() noexcept { return back_; }
    FillLevelsPage& LevelsPage() noexcept { return levelsPage_; }
    KVW::AcceptButton& Accept() noexcept { return accept_; }
    KVW::CancelButton& Cancel() noexcept { return cancel_; }

private:
    float range_[2];
    COLORREF levelStart_;
    COLORREF levelEnd_;
    KVS::Array<FillLevel> levels_{};
    ColourChoice cage_;
    KVW::GroupBox wireframePage_;
    ColourChoice front_;
    ColourChoice back_;
    KVW::GroupBox faceFillPage_;
    FillLevelsPage levelsPage_;
    KVW::TableLayout pages_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
    KVW::TableLayout root_;
};

// Runs the dialog over `owner` under "Параметры отображения поверхности";
// on "Принять" the five colours and the levels replace the decoration's and
// true. Cancel changes nothing.
bool ShowPackageDisplayDialog(KVW::Window* owner, float lo, float hi, FieldDecoration& decoration);

} // namespace Package
