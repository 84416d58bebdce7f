/*
 * Computes the demonstration's model once, in the canvas constructor, and afterwards only draws
 * it: Paint reads the model and zoom and changes neither. Each call maps a square of 20 by 20
 * cells onto the target, then lays down the deformed grid, the node vectors and the curve, later
 * ones over earlier ones. RunWorkspace constructs the dialog, which owns the canvas, so the whole
 * computation is over before the modal run starts.
 */
#include "workspaces_extra/clipdemo/ClipDemoWindow.h"

#include <algorithm>
#include <cstdlib>

#include "ui/ProgramIcons.h"
#include "workspaces_extra/clipdemo/ClipDemoRun.h"

namespace ClipDemo {

namespace {

// The sign carries the stretch flag and the magnitude the size: -300 gives 300 units with
// stretching on, 0 gives size 0 with stretching on.
KVW::ControlGeometry Geometry(int16_t width, int16_t height, int16_t h, int16_t v)
{
    return KVW::ControlGeometry{static_cast<int16_t>(std::abs(width)), static_cast<int16_t>(std::abs(height)), h, h,
                                v, v, width <= 0, height <= 0};
}

D2D1_COLOR_F Rgb(int r, int g, int b) { return D2D1_COLOR_F{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

} // namespace

ClipDemoWindow::ClipDemoWindow(int16_t width, int16_t height, int16_t horizontalMargin, int16_t verticalMargin)
    : Direct2DCanvas(Geometry(width, height, horizontalMargin, verticalMargin))
{
    model_.Build();
}

void ClipDemoWindow::Paint(ID2D1RenderTarget* target)
{
    const D2D1_SIZE_F size = target->GetSize();
    if (!(size.width > 0.0f) || !(size.height > 0.0f))
        return;
    target->Clear(Rgb(245, 245, 245));
    // 0.05 is 1/20, so at zoom 1 twenty cells fill the shorter side: a 600 by 400 target gives
    // scale 20. Dividing by scale below keeps the pen one target unit wide at every zoom.
    const float scale = static_cast<float>(std::min(size.width, size.height) * zoom * 0.05);
    target->SetTransform(D2D1_MATRIX_3X2_F{scale, 0.0f, 0.0f, scale, 0.0f, 0.0f});
    const float pen = 1.0f / scale, shift = -0.5f / scale;

    static const int kColours[7][3] = {{119, 136, 153}, {0, 100, 0},   {139, 0, 0},  {148, 0, 211},
                                       {0, 0, 139},     {255, 165, 0}, {255, 140, 0}};
    // Zeroed so that the release loop can skip the brushes left uncreated when one creation fails
    // and stops the rest.
    ID2D1SolidColorBrush* brushes[7] = {};
    bool made = true;
    for (int k = 0; k < 7 && made; ++k)
        made = SUCCEEDED(target->CreateSolidColorBrush(Rgb(kColours[k][0], kColours[k][1], kColours[k][2]), &brushes[k]));
    if (made) {
        auto line = [&](Point2 a, Point2 b, ID2D1Brush* brush, float offset) {
            target->DrawLine(D2D1_POINT_2F{float(a.x) + offset, float(a.y) + offset},
                             D2D1_POINT_2F{float(b.x) + offset, float(b.y) + offset}, brush, pen);
        };
        auto deformed = [this](double x, double y) {
            const Point2 g = GradientAt(x, y);
            return Point2{x + g.x, y + g.y};
        };
        for (int i = 0; i <= kCells; ++i)
            for (int s = 0; s < 80; ++s) {
                line(deformed(i, s * 0.25), deformed(i, (s + 1) * 0.25), brushes[0], shift);
                line(deformed(s * 0.25, i), deformed((s + 1) * 0.25, i), brushes[0], shift);
            }
        for (int k = 0; k < kNodes; ++k)
            for (int l = 0; l < kNodes; ++l) {
                const Point2 v = model_.nodeVectors[k][l];
                if (v.x == 0.0 && v.y == 0.0)
                    continue;
                line(Point2{double(l), double(k)}, Point2{l + v.x, k + v.y}, brushes[2], 0.0f);
                // A tick through the node at right angles to the vector and half as long: v =
                // (0.4, 0) runs from (l, k + 0.1) to (l, k - 0.1).
                line(Point2{l - v.y / 4, k + v.x / 4}, Point2{l + v.y / 4, k - v.x / 4}, brushes[2], 0.0f);
            }
        const DemoCurve& curve = model_.curve;
        for (int32_t span = 0; span < curve.SpanCount(); ++span)
            for (int step = 0; step < 100; ++step)
                line(curve.OnSpan(span, step * 0.01), curve.OnSpan(span, (step + 1) * 0.01), brushes[3], shift);
    }
    for (ID2D1SolidColorBrush* brush : brushes)
        if (brush)
            brush->Release();
}

// The base is initialised before the members, so it receives the addresses of controls that are
// not constructed yet.
ClipDemoDialog::ClipDemoDialog()
    : LayoutDialog(40, 40, 40, 40, 9, {&window_, &finish_}), window_(-300, -300, 2, 2),
      finish_(u"Завершить", KVW::Sized(100, 30, 2))
{
    finish_.SetClickHandler(KVS::Closure::CreateFunction(this, +[](ClipDemoDialog* d, KVW::Dialog*) { d->OnOK(); }));
}

bool ClipDemoDialog::OnInitDialog(KVW::Window* focus)
{
    ShowProgramIcons(GetHandle());
    return LayoutDialog::OnInitDialog(focus);
}

bool RunWorkspace(const WCHAR* title)
{
    ClipDemoDialog dialog;
    return dialog.RunModal(title, nullptr);
}

} // namespace ClipDemo
