// The dialogs of the editors' "*" button: the count of random points and the
// range of their values (or of their two bounds).
#pragma once

#include "ui/Dialog.h"
#include "workspaces/core/RandomPoints.h"
#include "workspaces/editors/EditorControls.h"

namespace Editors {

constexpr int32_t kMinRandomCount = 1;
constexpr int32_t kMaxRandomCount = 1000000;

// The count edit with its up-down control and label, and its range check.
class CountRow {
public:
    CountRow();
    KVW::NumberEdit edit;
    KVW::UpDown spin;
    KVW::IntRangeCheck check;
};

// Checks the dialog's edits before it is accepted: a count outside
// 1..1000000 or a text that is no number is refused with a message box
// naming the field, and the dialog stays open. True when all are valid.
bool AcceptableCount(HWND owner, const CountRow& count);
bool AcceptableNumbers(HWND owner, std::initializer_list<const KVW::NumberEdit*> edits);

class RandomPointsDialog : public KVW::LayoutDialog {
public:
    // The field's value range: the values start at min + (max - min) / 8 and
    // max - (max - min) / 8.
    RandomPointsDialog(float minValue, float maxValue);
    // The values start at from and to themselves.
    struct ExactValues {};
    static constexpr ExactValues kExactValues{};
    RandomPointsDialog(float from, float to, ExactValues, const WCHAR* fromCaption = u"от значения",
                       const WCHAR* toCaption = u"до значения");
    void OnOK() override;

    int32_t Count() const noexcept { return count_.edit.IntValue(); }
    float From() const noexcept { return from_.FloatValue(); }
    float To() const noexcept { return to_.FloatValue(); }

    KVW::NumberEdit& CountEdit() noexcept { return count_.edit; }
    KVW::NumberEdit& FromEdit() noexcept { return from_; }
    KVW::NumberEdit& ToEdit() noexcept { return to_; }

private:
    Spring spring_;
    CountRow count_;
    KVW::NumberEdit from_;
    KVW::NumberEdit to_;
    KVW::AcceptButton accept_;
    KVW::CancelButton cancel_;
};

// The count and the two ranges of random intervals: the lower bound is drawn
// between "от минимума" and "до минимума", the upper between "от максимума"
// and "до максимума".
class RandomIntervalsDialog : public KVW::LayoutDialog {
public:
    // The field's value range: the ranges start at min + (max - min) / 8 to
    // the middle and from the middle to max - (max - min) / 8.
    RandomIntervalsDialog(float minValue, float maxValue);
    void OnOK() override;

    int32_t Count() const noexcept { return count_.edit.IntValue(); }
    RandomPoints::Range Lower() const noexcept { return {edits_[0].FloatValue(), edits_[1].FloatValue()}; }
    RandomPoints::Range Upper() const noexcept { return {edits_[2].FloatValue(), edits_[3].FloatValue()}; }

private:
    Spring spring_;
    CountRow count_;
    KVW::NumberEdit edits_[4];
    KVW::AcceptButton accept_;
    KVW::CancelButton cancel_;
};

} // namespace Editors
