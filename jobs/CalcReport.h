// The GUI side of a computation: the modal run of its dialog and what the
// workspace is told when it brings no results. The dialog may be any of the
// computation dialogs (one that runs a server job or one that calls the
// engine here): what this needs of it is RunModal and ExitCode.
#pragma once

#include <memory>
#include <string>

#include "base/Exceptions.h"
#include "engine/spline/EngineExceptions.h"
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
// abort names none. A failure whose factorisation stopped at a known
// unknown (`place`) has it written to the log (stderr), whatever the
// policy, and the box names its cell and layer on the line after.
bool ReportCalcFailure(HWND owner, HRESULT code, CalcFailureReport policy, GTSR::Exeptions::PivotPlace place = {},
                       const std::u16string& stage = {});

// Call inside a catch handler: the unknown where the factorisation of the
// current exception stopped (an ECalcImpossible of either engine that knows
// it), unknown for anything else.
GTSR::Exeptions::PivotPlace CurrentFailurePlace() noexcept;

// One calculation of a workspace. make() builds the dialog with its input
// (a std::unique_ptr to it); the dialog runs modally under kCalcTitle over
// `owner`. When it ends with IDOK, take(dialog) moves its results into the
// workspace and answers whether they were what was asked (false: they are
// refused as EInternal). Everything else that ends it, the dialog's own code
// (one of 0 or more without IDOK counts as E_FAIL) or what make or take
// throws, is reported as `policy` says (with the unknown a failed
// factorisation stopped at, when the dialog or the exception knows it:
// a dialog tells it by FailurePlace(); and with the last stage the dialog's
// run entered, LastStage()) and leaves the workspace's earlier results.
// True when the results were taken.
template <class Make, class Take>
bool RunCalculation(KVW::Window* owner, CalcFailureReport policy, Make&& make, Take&& take)
{
    HRESULT failure = E_FAIL;
    GTSR::Exeptions::PivotPlace place{};
    std::u16string stage;
    try {
        auto dialog = make();
        if (dialog->RunModal(kCalcTitle, owner)) {
            if (take(*dialog))
                return true;
            failure = KVS::EInternal().code;
        } else if (dialog->ExitCode() < 0) {
            failure = dialog->ExitCode();
            if constexpr (requires { dialog->FailurePlace(); })
                place = dialog->FailurePlace();
            if constexpr (requires { dialog->LastStage(); })
                stage = dialog->LastStage();
        }
    } catch (...) {
        failure = KVS::CurrentExceptionCode();
        place = CurrentFailurePlace();
    }
    ReportCalcFailure(owner ? owner->GetHandle() : nullptr, failure, policy, place, stage);
    return false;
}
