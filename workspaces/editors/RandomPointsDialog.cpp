/*
 * Builds the two dialogs that ask for a number of random points and for the value limits to draw
 * them from. The constructors fill the edits with starting values worked out from the field's
 * range and lay them out row by row. OnOK passes on to LayoutDialog::OnOK only after
 * AcceptableCount and AcceptableNumbers have agreed, so a caller should read Count and the range
 * getters after the dialog was accepted. Both checks report through RefuseField, which names the
 * offending edit by its caption.
 */
#include "workspaces/editors/RandomPointsDialog.h"

#include "base/Strings.h"
#include "platform/ui/Shell.h"

namespace Editors {

// The up-down control and the range check get the same two limits, so stepping and typing agree on
// what is allowed.
CountRow::CountRow()
    : edit(KVW::EditForm::Int, u"количество", kCountEdit, kCountLabel),
      spin(edit, kMinRandomCount, kMaxRandomCount)
{
    edit.SetInt(10);
    KVW::NumberEdit::BindIntRange(check, edit, kMinRandomCount, kMaxRandomCount);
}

namespace {

// "Неверное значение в поле «caption»." in a buffer of its own size: the
// caption is cut rather than let past the end.
void RefuseField(HWND owner, const WCHAR* caption, const WCHAR* rule)
{
    WCHAR text[200];
    size_t n = 0;
    auto put = [&](const WCHAR* s) {
        // Stopping at n + 1 keeps the last of the 200 elements free, so n is at most 199 and the
        // terminator written below still fits. A null caption adds nothing.
        for (; s && *s && n + 1 < sizeof text / sizeof text[0]; ++s)
            text[n++] = *s;
    };
    put(u"Неверное значение в поле «");
    put(caption);
    put(u"»");
    put(rule);
    put(u".");
    text[n] = 0;
    MessageBoxW(owner, text, u"Ошибка", MB_ICONERROR);
}

} // namespace

bool AcceptableCount(HWND owner, const CountRow& count)
{
    if (!count.edit.IsInvalid() && count.check.Contains(count.edit.IntValue()))
        return true;
    // The limits are spelled out in this text, so it must change together with kMinRandomCount and
    // kMaxRandomCount.
    RefuseField(owner, const_cast<KVW::NumberEdit&>(count.edit).Caption().InitialText(), u": нужно число от 1 до 1000000");
    return false;
}

bool AcceptableNumbers(HWND owner, std::initializer_list<const KVW::NumberEdit*> edits)
{
    // Stops at the first invalid edit, so one press of the button shows one message box.
    for (const KVW::NumberEdit* e : edits)
        if (e->IsInvalid()) {
            RefuseField(owner, const_cast<KVW::NumberEdit*>(e)->Caption().InitialText(), u"");
            return false;
        }
    return true;
}

// Pulls both ends in by an eighth of the range: 0 and 80 start the edits at 10 and 70.
RandomPointsDialog::RandomPointsDialog(float minValue, float maxValue)
    : RandomPointsDialog(minValue + (maxValue - minValue) / 8, maxValue - (maxValue - minValue) / 8, kExactValues)
{
}

RandomPointsDialog::RandomPointsDialog(float from, float to, ExactValues, const WCHAR* fromCaption,
                                       const WCHAR* toCaption)
    : LayoutDialog(40, 40, 40, 40, 0, {}), from_(FloatEdit(fromCaption)), to_(FloatEdit(toCaption))
{
    from_.SetFloat(from);
    to_.SetFloat(to);
    KVW::LayoutItem* const items[] = {&spring_, &count_.edit, &count_.spin, &count_.edit.Caption(), KVW::RowBreak(),
                                      &from_, &from_.Caption(), KVW::RowBreak(),
                                      &to_, &to_.Caption(), KVW::RowBreak(),
                                      &accept_, &cancel_, nullptr};
    Root().SetItems(items);
}

void RandomPointsDialog::OnOK()
{
    // A refused count ends the test, so the other edits are not checked until it is right.
    if (!AcceptableCount(GetHandle(), count_) || !AcceptableNumbers(GetHandle(), {&from_, &to_}))
        return;
    LayoutDialog::OnOK();
}

} // namespace Editors

namespace Editors {

RandomIntervalsDialog::RandomIntervalsDialog(float minValue, float maxValue)
    : LayoutDialog(40, 40, 40, 40, 0, {}),
      edits_{FloatEdit(u"от минимума"), FloatEdit(u"до минимума"), FloatEdit(u"от максимума"),
             FloatEdit(u"до максимума")}
{
    // Both ranges meet at the middle: for 0 and 80 the lower bound starts as 10 to 40 and the
    // upper as 40 to 70.
    const float middle = (minValue + maxValue) / 2;
    edits_[0].SetFloat(minValue + (maxValue - minValue) / 8);
    edits_[1].SetFloat(middle);
    edits_[2].SetFloat(middle);
    edits_[3].SetFloat(maxValue - (maxValue - minValue) / 8);
    KVW::LayoutItem* const items[] = {&spring_, &count_.edit, &count_.spin, &count_.edit.Caption(), KVW::RowBreak(),
                                      &edits_[0], &edits_[0].Caption(), &edits_[1], &edits_[1].Caption(),
                                      KVW::RowBreak(),
                                      &edits_[2], &edits_[2].Caption(), &edits_[3], &edits_[3].Caption(),
                                      KVW::RowBreak(),
                                      &accept_, &cancel_, nullptr};
    Root().SetItems(items);
}

void RandomIntervalsDialog::OnOK()
{
    if (!AcceptableCount(GetHandle(), count_) ||
        !AcceptableNumbers(GetHandle(), {&edits_[0], &edits_[1], &edits_[2], &edits_[3]}))
        return;
    LayoutDialog::OnOK();
}

} // namespace Editors
