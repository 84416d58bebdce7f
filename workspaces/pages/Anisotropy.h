// The anisotropy dial and its dialogs. The panel sets a direction (degrees
// from the upward vertical, clockwise) and a strength in [1/16, 1], typed or
// pointed on the dial; the dialogs wrap it for the "Анизотропия" buttons.
#pragma once

#include "ui/Canvas.h"
#include "ui/Dialog.h"
#include "ui/Edits.h"
#include "workspaces/pages/PageSupport.h"

namespace Pages {

class AnisotropyPanel;

class AnisotropyDial : public KVW::Direct2DCanvas {
public:
    explicit AnisotropyDial(AnisotropyPanel& panel) noexcept
        : Direct2DCanvas(KVW::Sized(100, 100, 2)), panel_(panel)
    {
    }
    void Draw(ID2D1HwndRenderTarget* target) override;

private:
    AnisotropyPanel& panel_;
};

class AnisotropyPanel : public KVW::TableLayout {
public:
    static constexpr float kMinAngle = -90.0f, kMaxAngle = 90.0f;
    static constexpr float kMinCoefficient = 0.0625f, kMaxCoefficient = 1.0f;

    AnisotropyPanel(float angle, float coefficient, bool relief);
    ~AnisotropyPanel() override;

    void OnInit(KVW::Dialog* dialog) override;

    // Stores both, shows them and paints the dial.
    void SetAnisotropy(float angle, float coefficient);
    // The panel's own controls are enabled exactly when relief is false.
    void SetReliefMode(bool relief);
    // A dial point in client pixels while pointing: direction and strength
    // follow it unless it is too near the centre.
    void PointAt(int x, int y);
    // Starts pointing: the cursor goes to the dial point of the current
    // setting and the dial takes the mouse until a click.
    void StartPointing();
    bool Pointing() const noexcept { return capture_ != nullptr; }

    float Angle() const noexcept { return angle_; }
    float Coefficient() const noexcept { return coefficient_; }
    bool ReliefMode() const noexcept { return relief_; }

    AnisotropyDial& Dial() noexcept { return dial_; }
    KVW::NumberEdit& AngleEdit() noexcept { return angleEdit_; }
    KVW::NumberEdit& CoefficientEdit() noexcept { return coefficientEdit_; }
    KVW::CommandButton& PointButton() noexcept { return point_; }

    // Draws the dial for this panel's values on a target of the dial's size.
    void DrawDial(ID2D1HwndRenderTarget* target);

private:
    class Capture;
    friend class Capture;
    void OnAngleChecked(KVW::EditBox* edit, bool valid);
    void OnCoefficientChecked(KVW::EditBox* edit, bool valid);
    void OnPointClicked(KVW::CommandButton* button, KVW::Message* message);
    // The client size of the dial as {m, r} of the dial geometry.
    int32_t DialExtent();

    float angle_;
    float coefficient_;
    bool relief_;
    Capture* capture_ = nullptr;
    AnisotropyDial dial_;
    KVW::NumberEdit angleEdit_;
    KVW::NumberEdit coefficientEdit_;
    KVW::RangeCheck angleCheck_;
    KVW::RangeCheck coefficientCheck_;
    Filler filler_;
    KVW::CommandButton point_;
};

class AnisotropyDialog : public KVW::LayoutDialog {
public:
    AnisotropyDialog(float angle, float coefficient);
    AnisotropyPanel& Panel() noexcept { return panel_; }

private:
    AnisotropyPanel panel_;
    Filler filler_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

class ReliefAnisotropyDialog : public KVW::LayoutDialog {
public:
    ReliefAnisotropyDialog(float angle, float coefficient, bool relief);
    AnisotropyPanel& Panel() noexcept { return panel_; }
    KVW::CheckBox& ReliefCheck() noexcept { return reliefCheck_; }

private:
    void OnReliefToggled(KVW::CheckBox* box);

    AnisotropyPanel panel_;
    Filler filler_;
    KVW::CheckBox reliefCheck_;
    KVW::CancelButton cancel_;
    KVW::AcceptButton accept_;
};

inline constexpr const WCHAR* kAnisotropyTitle = u"Установить параметры анизотропии";

// Runs the anisotropy dialog over a pair; the pair changes only on Accept.
bool EditAnisotropy(KVW::Window* owner, float& angle, float& coefficient);

} // namespace Pages
