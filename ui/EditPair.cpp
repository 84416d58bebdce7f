/*
 * Turns two number edits into one range check: both send their changes and colour queries to this
 * object, so typing in either one can recolour both.
 */
#include "ui/EditPair.h"

namespace KVW {

namespace {

constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kBlack = 0x000000;

} // namespace

EditPair::EditPair(NumberEdit& start, NumberEdit& end) : start_(start), end_(end)
{
    for (NumberEdit* e : {&start_, &end_}) {
        e->SetChangeHandler(KVS::Closure::CreateMember(this, &EditPair::OnChange));
        e->SetColorHandler(KVS::Closure::CreateMember(this, &EditPair::OnColor));
    }
}

void EditPair::OnChange(EditBox*)
{
    // An edit whose text fails to parse keeps its last good number, so the invalid flags are
    // tested first. Equal values, 2 and 2, fail.
    const bool valid = !start_.IsInvalid() && !end_.IsInvalid() && start_.FloatValue() < end_.FloatValue();
    if (valid != valid_) {
        valid_ = valid;
        start_.RepaintErase();
        end_.RepaintErase();
    }
    if (valid && handler_)
        handler_(this);
}

HBRUSH EditPair::OnColor(EditBox* edit, HDC dc)
{
    SetTextColor(dc, !valid_ || edit->IsInvalid() ? kRed : kBlack);
    return reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
}

} // namespace KVW
