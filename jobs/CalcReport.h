// The GUI side of a computation: the modal run of its dialog and what the
// workspace is told when it brings no results. The dialog may be any of the
// computation dialogs (one that runs a server job or one that calls the
// engine here): what this needs of it is RunModal and ExitCode.
#pragma once

#include <memory>
#include <string>

#include "base/Exceptions.h"
#include "platform/win/WinTypes.h"
#include "ui/Window.h"

// Which failed calculations a workspace reports with the error box.
enum class CalcFailureReport {
    Never,         // the workspace says nothing
    UnlessAborted, // every failure but an abort through "Прервать"
    Always,        // every failure, an abort included
};

// The title every computation dialog runs under.
inline constexpr WCHAR kCalcTitle[] = u"Вычисление !!!";

// "Ошибка вычисления." under "Ошибка!!!" with the error icon for a failure
// code (negative) that the policy reports; nothing for success. True when
// the box was shown. A failure in a named stage (`stage`, a name as
// CheckedStageName keeps it) says so on a second line, "Этап: <name>"; an
// abort names none. A failure with a note (where it was thrown, its reason
// or the unknown its factorisation stopped at) has it written to the log
// (stderr, KVS::LogFailure) whatever the policy, an abort excepted; of the
// note the box shows only the cell and layer of a known unknown, on the
// line after.
bool ReportCalcFailure(HWND owner, HRESULT code, CalcFailureReport policy, const KVS::FailureNote& note = {},
                       const std::u16string& stage = {});

// One calculation of a workspace. make() builds the dialog with its input
// (a std::unique_ptr to it); the dialog runs modally under kCalcTitle over
// `owner`. When it ends with IDOK, take(dialog) moves its results into the
// workspace and answers whether they were what was asked (false: they are
// refused as EInternal). Everything else that ends it, the dialog's own code
// (one of 0 or more without IDOK counts as E_FAIL) or what make or take
// throws, is reported as `policy` says (with the failure's note, when the
// dialog or the exception has it: a dialog tells it by Failure(); and with
// the last stage the dialog's run entered, LastStage()) and leaves the
// workspace's earlier results.
// True when the results were taken.
template <class Make, class Take>
bool RunCalculation(KVW::Window* owner, CalcFailureReport policy, Make&& make, Take&& take)
{
    HRESULT failure = E_FAIL;
    KVS::FailureNote note{};
    std::u16string stage;
    try {
        auto dialog = make();
        if (dialog->RunModal(kCalcTitle, owner)) {
            if (take(*dialog))
                return true;
            failure = KVS::EInternal().code;
        } else if (dialog->ExitCode() < 0) {
            failure = dialog->ExitCode();
            if constexpr (requires { dialog->Failure(); })
                note = dialog->Failure();
            if constexpr (requires { dialog->LastStage(); })
                stage = dialog->LastStage();
        }
    } catch (...) {
        failure = KVS::CurrentExceptionCode();
        note = KVS::CurrentFailureNote();
    }
    ReportCalcFailure(owner ? owner->GetHandle() : nullptr, failure, policy, note, stage);
    return false;
}
