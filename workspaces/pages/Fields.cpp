/*
 * Takes values from edit controls into settings and keeps a visible mark on what was not taken.
 * SpinField checks one integer, stores it and then lets its handler object; EditBinding judges two
 * edits as a pair and asks its owner before settling the verdict. Both hold the verdict in a flag
 * that the colour handlers read when painting and that Refusal turns into captions for the
 * messages built here.
 */
#include "workspaces/pages/Fields.h"

namespace Pages {

namespace {

std::u16string RefusedMessage(const ShownRefusal& refusal, const char16_t* outcome)
{
    if (!refusal)
        return {};
    std::u16string text = refusal.second ? u"Неверные значения в полях «" : u"Неверное значение в поле «";
    text += refusal.first;
    if (refusal.second) {
        text += u"» и «";
        text += refusal.second;
    }
    text += u"»: ";
    text += outcome;
    return text;
}

} // namespace

std::u16string RefusedSaveMessage(const ShownRefusal& refusal)
{
    return RefusedMessage(refusal, u"параметры не сохранены.");
}

std::u16string RefusedCalcMessage(const ShownRefusal& refusal)
{
    return RefusedMessage(refusal, u"вычисление не выполнено.");
}

ShownRefusal FirstRefusal(std::initializer_list<ShownRefusal> refusals) noexcept
{
    for (const ShownRefusal& r : refusals)
        if (r)
            return r;
    return {};
}

ShownRefusal SpinField::Refusal() noexcept
{
    // refused_ is needed beside the range test: text that is no number leaves the last parsed
    // value in place, and that value may well be in range.
    return refused_ || !InRange() ? ShownRefusal{edit_.Caption().InitialText(), nullptr} : ShownRefusal{};
}

ShownRefusal EditBinding::Refusal() noexcept
{
    return invalidShown_ ? ShownRefusal{minimum_.Caption().InitialText(), maximum_.Caption().InitialText()}
                         : ShownRefusal{};
}

SpinField::SpinField(const WCHAR* caption, const KVW::ControlGeometry& edit, const KVW::ControlGeometry& label,
                     int32_t minimum, int32_t maximum, int32_t initial, int32_t* target)
    : target_(target), edit_(KVW::EditForm::Int, caption, edit, label), spin_(edit_, minimum, maximum)
{
    // Set before OnChecked is attached, so construction does not write the initial value to the
    // target.
    edit_.SetInt(initial);
    KVW::NumberEdit::BindIntRange(check_, edit_, minimum, maximum);
    check_.SetHandler(KVS::Closure::CreateMember(this, &SpinField::OnChecked));
    edit_.SetColorHandler(KVS::Closure::CreateMember(this, &SpinField::OnColor));
}

void SpinField::ShowRefused(bool refused)
{
    if (refused_ == refused)
        return;
    refused_ = refused;
    if (edit_.GetHandle())
        edit_.RepaintErase();
}

HBRUSH SpinField::OnColor(KVW::EditBox* edit, HDC dc)
{
    if (!refused_)
        return check_.OnColor(edit, dc);
    SetTextColor(dc, edit->IsInvalid() ? RGB(255, 0, 0) : RGB(0, 0, 0));
    SetBkColor(dc, 0x7F7F7F);
    return reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
}

void SpinField::OnChecked(KVW::EditBox* edit, bool valid)
{
    // Must precede the handler call: it clears an objection to the previous value and leaves the
    // handler's own ShowRefused the last word.
    ShowRefused(edit->IsInvalid());
    if (!valid || edit->IsInvalid())
        return;
    const int32_t value = edit->IntValue();
    // Stored before the handler can object, so a field whose handler may refuse gets a null
    // target, as the cell counts of GridParamsPage do.
    if (target_)
        *target_ = value;
    if (after_)
        after_(value);
}

EditBinding::EditBinding(KVW::NumberEdit& minimum, KVW::NumberEdit& maximum) : minimum_(minimum), maximum_(maximum)
{
    for (KVW::NumberEdit* edit : {&minimum, &maximum}) {
        edit->SetColorHandler(KVS::Closure::CreateMember(this, &EditBinding::Validate));
        edit->SetChangeHandler(KVS::Closure::CreateMember(this, &EditBinding::OnEdited));
    }
}

HBRUSH EditBinding::Validate(KVW::EditBox* edit, HDC dc)
{
    SetTextColor(dc, edit->IsInvalid() ? RGB(255, 0, 0) : RGB(0, 0, 0));
    if (invalidShown_) {
        SetBkColor(dc, 0x7F7F7F);
        return reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    }
    SetBkColor(dc, RGB(255, 255, 255));
    return reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
}

void EditBinding::OnEdited(KVW::EditBox*)
{
    // Strictly greater: 5 and 5 is invalid, 5 and 5.5 is valid.
    const bool valid =
        !minimum_.IsInvalid() && !maximum_.IsInvalid() && maximum_.FloatValue() > minimum_.FloatValue();
    // Cleared first because Refuse sets it during the owner's call; otherwise one refusal would
    // stick to later valid pairs.
    refused_ = false;
    if (owner_)
        owner_(&minimum_, &maximum_, valid);
    const bool invalid = !valid || refused_;
    if (invalid != invalidShown_) {
        invalidShown_ = invalid;
        minimum_.RepaintErase();
        maximum_.RepaintErase();
    }
}

} // namespace Pages
