/*
 * Asks for a number of levels and two end colours, and keeps the answers for the caller to read. A
 * picked colour goes into its swatch at once, while the count is stored only when OK accepts it,
 * so the results are meant to be read after acceptance.
 */
#include "workspaces/display/FillLevelsDialog.h"

#include <string>

#include "ui/Pickers.h"

bool PickSwatchColour(KVW::Window* owner, KVW::ColorSwatch& swatch)
{
    // c carries the colour both ways: the chooser starts from it and puts the choice in it. A
    // cancelled choice leaves the swatch untouched.
    COLORREF c = swatch.Color();
    if (!KVW::ChooseColorDialog(owner, c))
        return false;
    swatch.SetColor(c);
    // The swatch may not have a window yet, and InvalidateRect with a null handle would repaint
    // every window on the screen.
    if (swatch.GetHandle())
        InvalidateRect(swatch.GetHandle(), nullptr, TRUE);
    return true;
}

// spin_ is built on edit_, so edit_ must stay declared before it: members are initialised in
// declaration order.
FillLevelsDialog::FillLevelsDialog(COLORREF start, COLORREF end, int32_t count, int32_t minCount, int32_t maxCount)
    : LayoutDialog(40, 40, 40, 40, 0,
                   {&edit_.Caption(), &edit_, &spin_, KVW::RowBreak(), &startButton_, &startSwatch_, KVW::RowBreak(),
                    &endButton_, &endSwatch_, KVW::RowBreak(), &cancel_, &accept_}),
      count_(count),
      edit_(KVW::EditForm::Int, u"Количество уровней разбиения", KVW::Sized(40, 12, 2),
            KVW::Sized(120, 12, 2, true)),
      spin_(edit_, minCount, maxCount), startButton_(u"Начальный цвет", KVW::Sized(90, 14, 2)),
      startSwatch_(u"", start, KVW::Sized(60, 14, 2, true)), endButton_(u"Конечный цвет", KVW::Sized(90, 14, 2)),
      endSwatch_(u"", end, KVW::Sized(60, 14, 2, true))
{
    // The same limits go to the spin control and to range_, which OnOK tests and quotes in its
    // message.
    KVW::NumberEdit::BindIntRange(range_, edit_, minCount, maxCount);
    edit_.SetInt(count);
    startButton_.SetClickHandler(KVS::Closure::CreateFunction(
        this, +[](FillLevelsDialog* d, KVW::Dialog*) { PickSwatchColour(&d->startButton_, d->startSwatch_); }));
    endButton_.SetClickHandler(KVS::Closure::CreateFunction(
        this, +[](FillLevelsDialog* d, KVW::Dialog*) { PickSwatchColour(&d->endButton_, d->endSwatch_); }));
}

bool FillLevelsDialog::OnInitDialog(KVW::Window* focus)
{
    LayoutDialog::OnInitDialog(focus);
    // Restores the last accepted count when the dialog is opened again.
    edit_.SetInt(count_);
    return true;
}

void FillLevelsDialog::OnOK()
{
    const int32_t n = edit_.IntValue();
    // Two separate failures: text that is not a valid number, and a number outside the limits.
    if (edit_.IsInvalid() || !range_.Contains(n)) {
        std::u16string text = u"Неверное значение в поле «";
        text += edit_.Caption().InitialText();
        const auto number = [&](int32_t v) {
            const std::string digits = std::to_string(v);
            // The digits and the minus sign are ASCII, so widening each char gives correct UTF-16.
            text.append(digits.begin(), digits.end());
        };
        text += u"»: нужно число от ";
        number(range_.Minimum());
        text += u" до ";
        number(range_.Maximum());
        text += u".";
        MessageBoxW(GetHandle(), text.c_str(), u"Ошибка", MB_ICONERROR);
        return;
    }
    // Reached only with a valid count; the early return above keeps the dialog open and count_ as
    // it was.
    count_ = n;
    LayoutDialog::OnOK();
}
