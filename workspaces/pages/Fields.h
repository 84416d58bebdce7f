// Edits that pages combine: an integer edit with its spin and range check,
// and the pairing of a minimum and a maximum edit.
#pragma once

#include <initializer_list>
#include <string>

#include "ui/Edits.h"

namespace Pages {

// An edit that shows a value its page did not take, by the captions its
// page gives it: one edit, or the two edits of a pair. Empty (first null)
// when every value shown is taken.
struct ShownRefusal {
    const WCHAR* first = nullptr;
    const WCHAR* second = nullptr;
    explicit operator bool() const noexcept { return first != nullptr; }
};

// What refuses to save the settings while `refusal` is shown.
std::u16string RefusedSaveMessage(const ShownRefusal& refusal);
// What refuses "Вычислить" while `refusal` is shown: the calculation would
// run with the last value taken, which the user no longer sees.
std::u16string RefusedCalcMessage(const ShownRefusal& refusal);
// The first of the refusals that is shown; empty when none is.
ShownRefusal FirstRefusal(std::initializer_list<ShownRefusal> refusals) noexcept;

// An int edit bound to an up-down control over [minimum, maximum]. A value
// in the range is stored into the target (when there is one) and then given
// to the owner's handler(value); others, and texts that are no number, are
// shown as invalid and kept out. The handler may refuse a value it cannot
// take (ShowRefused), which is then shown as invalid too.
class SpinField {
public:
    SpinField(const WCHAR* caption, const KVW::ControlGeometry& edit, const KVW::ControlGeometry& label,
              int32_t minimum, int32_t maximum, int32_t initial, int32_t* target);

    void SetHandler(KVS::Closure* handler) noexcept { after_.Set(handler); }
    // The edit's last value that parsed (in the range or not).
    int32_t Value() const noexcept { return edit_.IntValue(); }
    bool InRange() const noexcept { return check_.Contains(edit_.IntValue()); }
    // From the handler: whether the value it was given was refused.
    void ShowRefused(bool refused);
    bool Refused() const noexcept { return refused_; }
    ShownRefusal Refusal() noexcept;

    KVW::NumberEdit& Edit() noexcept { return edit_; }
    KVW::Label& Caption() noexcept { return edit_.Caption(); }
    KVW::UpDown& Spin() noexcept { return spin_; }

private:
    void OnChecked(KVW::EditBox* edit, bool valid);
    HBRUSH OnColor(KVW::EditBox* edit, HDC dc);

    int32_t* target_;
    bool refused_ = false;
    KVW::NumberEdit edit_;
    KVW::IntRangeCheck check_;
    KVW::UpDown spin_;
    KVW::ClosureSlot after_;
};

// A minimum and a maximum edit checked together: the pair is valid when
// both are numbers and maximum > minimum. Every change is reported to the
// owner's handler(minimum edit, maximum edit, valid), which may refuse a
// valid pair it cannot take (Refuse); both edits are coloured when the pair
// is invalid or refused. The edits must outlive the binding.
class EditBinding {
public:
    EditBinding(KVW::NumberEdit& minimum, KVW::NumberEdit& maximum);
    EditBinding(const EditBinding&) = delete;
    EditBinding& operator=(const EditBinding&) = delete;

    void SetOwnerHandler(KVS::Closure* handler) noexcept { owner_.Set(handler); }
    bool InvalidShown() const noexcept { return invalidShown_; }
    ShownRefusal Refusal() noexcept;
    // From the owner's handler: the pair just reported is not taken.
    void Refuse() noexcept { refused_ = true; }

private:
    HBRUSH Validate(KVW::EditBox* edit, HDC dc);
    void OnEdited(KVW::EditBox* edit);

    KVW::NumberEdit& minimum_;
    KVW::NumberEdit& maximum_;
    bool invalidShown_ = false;
    bool refused_ = false;
    KVW::ClosureSlot owner_;
};

} // namespace Pages
