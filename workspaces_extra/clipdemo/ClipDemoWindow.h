// The clipping demonstration: a Direct2D canvas that computes the demo
// model when it is made and draws the grid deformed by the fitted field's
// gradient, the vectors from the path nodes to the curve, and the curve.
// It takes no input. ClipDemoDialog is the small window the workspace host
// shows it in.
#pragma once

#include "ui/Buttons.h"
#include "ui/Canvas.h"
#include "ui/Dialog.h"
#include "workspaces_extra/clipdemo/ClipDemoModel.h"

namespace ClipDemo {

class ClipDemoWindow : public KVW::Direct2DCanvas {
public:
    // |width| x |height| dialog units with the given margins; a non-positive
    // size stretches along its axis. Builds the model: the solver's and the
    // exact arithmetic's failures pass on.
    ClipDemoWindow(int16_t width, int16_t height, int16_t horizontalMargin, int16_t verticalMargin);

    void Draw(ID2D1HwndRenderTarget* target) override { Paint(target); }
    void Paint(ID2D1RenderTarget* target);
    Point2 GradientAt(double x, double y) const noexcept { return model_.field.GradientAt(x, y); }

    const DemoModel& Model() const noexcept { return model_; }
    double zoom = 1.0;

private:
    DemoModel model_;
};

class ClipDemoDialog : public KVW::LayoutDialog {
public:
    ClipDemoDialog();

    ClipDemoWindow& Window() noexcept { return window_; }
    KVW::PushButton& FinishButton() noexcept { return finish_; }
    // The program's icons in the title bar, as every workspace has them.
    bool OnInitDialog(KVW::Window* focus) override;

private:
    ClipDemoWindow window_;
    KVW::PushButton finish_;
};

} // namespace ClipDemo
