#include "workspaces/pages/Fields.h"

namespace Pages {

SpinField::SpinField(const WCHAR* caption, const KVW::ControlGeometry& edit, const KVW::ControlGeometry& label,
                     int32_t minimum, int32_t maximum, int32_t initial, int32_t* target)
    : target_(target), edit_(KVW::EditForm::Int, caption, edit, label), spin_(edit_, minimum, maximum)
{
    edit_.SetInt(initial);
    KVW::NumberEdit::BindIntRange(check_, edit_, minimum, maximum);
    check_.SetHandler(KVS::Closure::CreateMember(this, &SpinField::OnChecked));
}

void SpinField::OnChecked(KVW::EditBox* edit, bool valid)
{
    if (!valid)
        return;
    const int32_t value = edit->IntValue();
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
    if (minimum_.FloatValue() >= maximum_.FloatValue()) {
        SetBkColor(dc, 0x7F7F7F);
        return reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    }
    SetBkColor(dc, RGB(255, 255, 255));
    return reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
}

void EditBinding::OnEdited(KVW::EditBox*)
{
    const bool valid = maximum_.FloatValue() > minimum_.FloatValue();
    if (valid == invalidShown_) {
        invalidShown_ = !valid;
        minimum_.RepaintErase();
        maximum_.RepaintErase();
    }
    if (owner_)
        owner_(&minimum_, &maximum_, valid);
}

} // namespace Pages
