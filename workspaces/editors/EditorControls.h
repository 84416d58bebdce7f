// The pieces every point editor and random dialog is built from: a spring
// that takes a row's spare width, the sizes of the editors' control
// variants, and the guard that keeps a failing button from ending the
// editor.
#pragma once

#include "ui/Edits.h"
#include "ui/Layout.h"

namespace Editors {

// A layout item that shows nothing and stretches along its row.
class Spring : public KVW::LayoutItem {
public:
    Spring() noexcept { geometry[0].stretch = true; }
    void Measure() override {}
    void Place(KVW::TemplateList&, KVW::LayoutPoint, KVW::LayoutPoint, bool) override {}
    void OnInit(KVW::Dialog*) override {}
    void OnClose(KVW::Dialog*) override {}
    void SetHidden(bool) override {}
    void OnDisplayChange() override {}
};

// Control variants (dialog units; margins 2).
constexpr KVW::ControlGeometry kLoadButton = KVW::Sized(120, 24, 2, true);
constexpr KVW::ControlGeometry kSmallButton = KVW::Sized(30, 24, 2);
constexpr KVW::ControlGeometry kNameEdit = KVW::Sized(120, 12, 2, true);
constexpr KVW::ControlGeometry kWideCheck = KVW::Sized(300, 12, 2, true);
constexpr KVW::ControlGeometry kSpacedEdit = KVW::Sized(60, 12, 2);
constexpr KVW::ControlGeometry kSpacedLabel = KVW::Sized(60, 12, 2, true);
constexpr KVW::ControlGeometry kDecimalsEdit = KVW::Sized(20, 12, 2);
constexpr KVW::ControlGeometry kDecimalsLabel = KVW::Sized(80, 12, 2);
constexpr KVW::ControlGeometry kCountEdit = KVW::Sized(38, 12, 2);
constexpr KVW::ControlGeometry kCountLabel = KVW::Sized(58, 12, 2, true);

// Numbers in the editors' edits.
inline KVW::NumberEdit FloatEdit(const WCHAR* caption)
{
    return KVW::NumberEdit(KVW::EditForm::Float, caption, kSpacedEdit, kSpacedLabel);
}

// "Действие не выполнено: ошибка 0x%08X." under "Ошибка", error icon.
void ShowFailure(HWND owner, uint32_t code) noexcept;

// Runs a button's work. A failure is shown in a message box over the
// editor and the editor stays open with everything it holds, instead of
// ending its loop: the user keeps the unsaved document.
template <class F>
void Guarded(HWND owner, F&& work)
{
    try {
        work();
    } catch (const KVS::Exception& e) {
        ShowFailure(owner, static_cast<uint32_t>(e.code));
    } catch (...) {
        ShowFailure(owner, 0x85210001u);
    }
}
} // namespace Editors

namespace Editors {

constexpr KVW::ControlGeometry kBoundEdit = KVW::Sized(60, 12, 2);
constexpr KVW::ControlGeometry kBoundLabel = KVW::Sized(100, 12, 2, true);
// In line with the rows that start with a toggle box (30 wide, margins 2).
constexpr KVW::ControlGeometry kIndentedEdit{60, 12, 36, 2, 2, 2, false, false};
constexpr KVW::ControlGeometry kToggleBox = KVW::Sized(30, 12, 2);
constexpr KVW::ControlGeometry kWeightLabel = KVW::Sized(90, 12, 2, true);

// The float edit of a bound with its 100-unit label.
inline KVW::NumberEdit BoundEdit(const WCHAR* caption)
{
    return KVW::NumberEdit(KVW::EditForm::Float, caption, kBoundEdit, kBoundLabel);
}

} // namespace Editors
