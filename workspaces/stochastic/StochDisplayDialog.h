// "Параметры отображения поверхности" of the stochastic workspace: the
// relief's pages of the 2D display settings (wireframe colour, the two face
// colours, the fill levels over the model's value range) in one table,
// without tabs and attributes, on copies that reach the decoration only
// after "Принять".
#pragma once

#include "ui/Buttons.h"
#include "ui/Dialog.h"
#include "ui/GroupBox.h"
#include "workspaces/display/FillLevelsPage.h"
#include "workspaces/display/SurfaceDisplayDialog.h"

class StochDisplayDialog : public KVW::Dialog {
public:
    // range {vmin, vmax}: the value range new levels span.
    StochDisplayDialog(const float (&range)[2], const FieldDecoration& decoration);
    ~StochDisplayDialog() override;

    KVW::LayoutItem* RootLayout() override { return &root_; }
    bool OnInitDialog(KVW::Window* focus) override;
    void OnOK() override;
    void OnCancel() override;

    // Runs the dialog owned by `owner`; when accepted the five colours and
    // the levels replace the decoration's (the old level list freed) and
    // the answer is true.
    static bool Open(KVW::Window* owner, const float (&range)[2], FieldDecoration& decoration);
    void WriteBack(FieldDecoration& decoration) noexcept;

    FillLevelsPage& LevelsPage() noexcept { return levelsPage_; }
    ColourChoice& Cage() noexcept { return cage_; }
    ColourChoice& Front() noexcept { return front_; }
    ColourChoice& Back() noexcept { return back_; }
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
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
    KVW::TableLayout root_;
};
