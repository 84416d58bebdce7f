/*
 * Lets the user set an anisotropy angle and coefficient by typing them or by pointing on a dial
 * drawn with Direct2D. The panel's own pair is the shared state: valid edits write into it, and
 * SetAnisotropy sets it and carries it to the edits and the dial. Pointing links a Capture node
 * into the dial's message chain and takes the mouse; the node feeds moves to PointAt and deletes
 * itself when the capture is lost. The dialogs wrap the panel, and EditAnisotropy copies the pair
 * back after acceptance.
 */
#include "workspaces/pages/Anisotropy.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Gdi.h"

namespace Pages {

// The node that holds the dial's messages while the user points.
class AnisotropyPanel::Capture : public KVW::Handler {
public:
    // Remembers the pair as it was before pointing, so that a right double click can bring it
    // back.
    explicit Capture(AnisotropyPanel& panel) noexcept
        : panel_(panel), savedAngle_(panel.angle_), savedCoefficient_(panel.coefficient_)
    {
    }

    LRESULT Handle(KVW::Window* window, KVW::Message* m) override
    {
        // Messages that arrive while the node is already ending are only passed along, so the
        // teardown below cannot run twice.
        if (ending_)
            return PassOn(window, m);
        switch (m->msg) {
        case WM_MOUSEMOVE:
            panel_.PointAt(GET_X_LPARAM(m->lParam), GET_Y_LPARAM(m->lParam));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            // Windows sends WM_CAPTURECHANGED from within ReleaseCapture, so this node is already
            // deleted when the call returns. No member may be used after it.
            ReleaseCapture();
            return 0;
        case WM_RBUTTONDBLCLK:
            // The restore has to come before the release, because the saved values go away with
            // the node.
            panel_.SetAnisotropy(savedAngle_, savedCoefficient_);
            ReleaseCapture();
            return 0;
        // Pointing ends here, whether a click released the capture or another window took it. The
        // message is passed on while the node is still linked. Clearing capture_ lets pointing
        // start again and keeps the panel's destructor from deleting the node a second time.
        case WM_CAPTURECHANGED: {
            ending_ = true;
            SetCursor(savedCursor);
            savedCursor = nullptr;
            ClipCursor(nullptr);
            const LRESULT result = PassOn(window, m);
            panel_.capture_ = nullptr;
            window->Unlink(this);
            delete this;
            return result;
        }
        default:
            return PassOn(window, m);
        }
    }

    HCURSOR savedCursor = nullptr;

private:
    AnisotropyPanel& panel_;
    float savedAngle_;
    float savedCoefficient_;
    bool ending_ = false;
};

void AnisotropyDial::Draw(ID2D1HwndRenderTarget* target) { panel_.DrawDial(target); }

AnisotropyPanel::AnisotropyPanel(float angle, float coefficient, bool relief)
    : TableLayout(2, 2, 2, 2, 3,
                  {&dial_, KVW::RowBreak(), &angleEdit_.Caption(), &angleEdit_, &coefficientEdit_.Caption(),
                   &coefficientEdit_, &filler_, &point_}),
      angle_(angle), coefficient_(coefficient), relief_(relief), dial_(*this),
      angleEdit_(KVW::EditForm::Float, u"Угол", KVW::Sized(60, 12, 2), KVW::Sized(60, 10, 2)),
      coefficientEdit_(KVW::EditForm::Float, u"Коэффициент", KVW::Sized(60, 12, 2), KVW::Sized(60, 10, 2)),
      filler_(false, true), point_(u"Задать", KVW::Sized(60, 12, 2))
{
    angleEdit_.SetFloat(angle);
    coefficientEdit_.SetFloat(coefficient);
    KVW::NumberEdit::BindFloatRange(angleCheck_, angleEdit_, kMinAngle, kMaxAngle);
    KVW::NumberEdit::BindFloatRange(coefficientCheck_, coefficientEdit_, kMinCoefficient, kMaxCoefficient);
    angleCheck_.SetHandler(KVS::Closure::CreateMember(this, &AnisotropyPanel::OnAngleChecked));
    coefficientCheck_.SetHandler(KVS::Closure::CreateMember(this, &AnisotropyPanel::OnCoefficientChecked));
    point_.SetClickHandler(KVS::Closure::CreateMember(this, &AnisotropyPanel::OnPointClicked));
}

AnisotropyPanel::~AnisotropyPanel()
{
    // A node still in the dial's chain belongs to the dial's window object,
    // which is one of our members: take it out before it goes.
    if (capture_) {
        dial_.Unlink(capture_);
        delete capture_;
        capture_ = nullptr;
    }
}

void AnisotropyPanel::OnInit(KVW::Dialog* dialog)
{
    TableLayout::OnInit(dialog);
    // A mode set before the dial has a window is only stored, so it is applied to the controls
    // here, after the base has initialised.
    SetReliefMode(relief_);
}

void AnisotropyPanel::SetAnisotropy(float angle, float coefficient)
{
    angle_ = angle;
    coefficient_ = coefficient;
    angleEdit_.SetFloat(angle);
    coefficientEdit_.SetFloat(coefficient);
    // The pair may be set before the window exists; there is nothing to paint then.
    if (dial_.GetHandle())
        dial_.Paint();
}

void AnisotropyPanel::SetReliefMode(bool relief)
{
    relief_ = relief;
    if (!dial_.GetHandle())
        return;
    angleEdit_.Enable(!relief);
    coefficientEdit_.Enable(!relief);
    point_.Enable(!relief);
    dial_.Enable(!relief);
    dial_.Paint();
}

void AnisotropyPanel::OnAngleChecked(KVW::EditBox* edit, bool valid)
{
    // Invalid input leaves the last valid angle in force, so Angle() and the dial keep showing it.
    if (valid)
        angle_ = edit->FloatValue();
    dial_.Paint();
}

void AnisotropyPanel::OnCoefficientChecked(KVW::EditBox* edit, bool valid)
{
    if (valid)
        coefficient_ = edit->FloatValue();
    dial_.Paint();
}

int32_t AnisotropyPanel::DialExtent()
{
    RECT client{};
    GetClientRect(dial_.GetHandle(), &client);
    // The smaller side less one leaves room for the outline. A client area of 101 by 101 gives
    // 100, hence radius 50 and centre 50.5 in DrawDial, and the one-pixel line fills exactly 0 to
    // 101.
    return std::min(client.right - client.left - 1, client.bottom - client.top - 1);
}

void AnisotropyPanel::PointAt(int x, int y)
{
    DialReading reading{};
    if (!DialPointToAnisotropy(static_cast<float>(x), static_cast<float>(y), DialExtent(), &reading))
        return;
    SetAnisotropy(reading.angle, reading.coefficient);
}

void AnisotropyPanel::OnPointClicked(KVW::CommandButton*, KVW::Message*) { StartPointing(); }

void AnisotropyPanel::StartPointing()
{
    // One node at a time: capture_ holds a single pointer, and a second node would overwrite it.
    if (capture_)
        throw KVW::ESystemFail();
    HWND dial = dial_.GetHandle();
    const float r = static_cast<float>(DialExtent()) / 2.0f;
    // Degrees become radians. The angle runs clockwise from the top, so x takes the sine and y the
    // negative cosine: with r = 50, angle 90 and coefficient 0.5 the cursor goes to (75, 50).
    const float theta = angle_ / 57.295776f;
    RECT frame{};
    GetWindowRect(dial, &frame);
    SetCursorPos(frame.left + static_cast<int>(r + r * coefficient_ * std::sin(theta)),
                 frame.top + static_cast<int>(r - r * coefficient_ * std::cos(theta)));
    auto* node = new Capture(*this);
    // The node is linked before the capture is taken, so it is in place for the messages the
    // capture brings.
    dial_.Link(node);
    capture_ = node;
    SetCapture(dial);
    node->savedCursor = SetCursor(LoadCursorW(nullptr, IDC_CROSS));
    // Keeps the cursor within the dial's window until the node lifts the clip.
    ClipCursor(&frame);
}

void AnisotropyPanel::DrawDial(ID2D1HwndRenderTarget* target)
{
    const DWORD face = GetSysColor(COLOR_BTNFACE);
    const D2D1_COLOR_F background{GetRValue(face) / 255.0f, GetGValue(face) / 255.0f, GetBValue(face) / 255.0f, 1.0f};
    target->Clear(&background);
    // At 96 dots per inch one device-independent pixel is one pixel.
    const float radius = 0.5f * static_cast<float>(DialExtent());
    const float c = radius + 0.5f;
    ID2D1SolidColorBrush* fill = nullptr;
    ID2D1SolidColorBrush* line = nullptr;
    HRESULT hr = target->CreateSolidColorBrush(D2D1_COLOR_F{240 / 255.0f, 248 / 255.0f, 1.0f, 1.0f}, nullptr, &fill);
    if (hr < 0)
        throw KVS::Exception(hr);
    hr = target->CreateSolidColorBrush(D2D1_COLOR_F{138 / 255.0f, 43 / 255.0f, 226 / 255.0f, 1.0f}, nullptr, &line);
    if (hr < 0) {
        // The first brush is a raw COM pointer and has to be released by hand before the throw.
        fill->Release();
        throw KVS::Exception(hr);
    }
    // A disabled dial, as in relief mode, shows only the background.
    if (IsWindowEnabled(dial_.GetHandle())) {
        D2D1_MATRIX_3X2_F identity{1, 0, 0, 1, 0, 0};
        target->SetTransform(&identity);
        target->DrawEllipse(D2D1_ELLIPSE{{c, c}, radius, radius}, line, 1.0f);
        D2D1_MATRIX_3X2_F rotation{};
        // The shape is laid out with its direction pointing left, and positive angles turn
        // clockwise here, so 90 more degrees bring angle 0 to the top. The axis along the
        // direction shrinks with the coefficient, while the one across it keeps the full radius.
        D2D1MakeRotateMatrix(angle_ + 90.0f, D2D1_POINT_2F{c, c}, &rotation);
        target->SetTransform(&rotation);
        const D2D1_ELLIPSE strength{{c, c}, radius * coefficient_, radius};
        target->FillEllipse(strength, fill);
        target->DrawEllipse(strength, line, 1.0f);
        target->DrawLine(D2D1_POINT_2F{c, c}, D2D1_POINT_2F{0.5f, c}, line, 1.0f);
        // The transform stays on the target, so it is reset for whatever is drawn next.
        target->SetTransform(&identity);
    }
    line->Release();
    fill->Release();
}

// ---------------------------------------------------------------------------

AnisotropyDialog::AnisotropyDialog(float angle, float coefficient)
    : LayoutDialog(40, 40, 40, 40, 0, {&panel_, &filler_, KVW::RowBreak(), &cancel_, &accept_}),
      panel_(angle, coefficient, false), filler_(true, false)
{
}

ReliefAnisotropyDialog::ReliefAnisotropyDialog(float angle, float coefficient, bool relief)
    : LayoutDialog(40, 40, 40, 40, 0,
                   {&panel_, &filler_, KVW::RowBreak(), &reliefCheck_, KVW::RowBreak(), &cancel_, &accept_}),
      panel_(angle, coefficient, relief), filler_(true, false),
      reliefCheck_(relief, u"Использовать рельеф как поле анизотропии", KVW::Sized(190, 12, 2))
{
    reliefCheck_.SetChangeHandler(KVS::Closure::CreateMember(this, &ReliefAnisotropyDialog::OnReliefToggled));
}

void ReliefAnisotropyDialog::OnReliefToggled(KVW::CheckBox* box)
{
    // The handler flips the state itself; the tick and the panel then follow the new value, so
    // this comes first.
    box->SetState(!box->State());
    box->SetCheck(box->State());
    panel_.SetReliefMode(box->State());
}

bool EditAnisotropy(KVW::Window* owner, float& angle, float& coefficient)
{
    AnisotropyDialog dialog(angle, coefficient);
    if (!dialog.RunModal(kAnisotropyTitle, owner))
        return false;
    angle = dialog.Panel().Angle();
    coefficient = dialog.Panel().Coefficient();
    return true;
}

} // namespace Pages
