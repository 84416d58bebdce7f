/*
 * Runs one engine computation on a worker behind a one-bar dialog. Prepare admits run 0 only,
 * RunTask turns what Compute throws into a code, and Finish closes the dialog by that code's sign.
 */
#include "jobs/InProcessJobDialog.h"

#include "base/Closure.h"
#include "jobs/CalcJob.h"
#include "jobs/CalcReport.h"

InProcessJobDialog::InProcessJobDialog()
    : CalcDialog(40, 40, 40, 40, 0, {&bar_, KVW::RowBreak(), &abortButton_}),
      bar_(this, KVW::Sized(200, 24, 2, true)),
      abortButton_(false, u"Прервать", KVW::Sized(80, 24, 2, true), BS_PUSHLIKE)
{
    abortButton_.SetChangeHandler(KVS::Closure::CreateMember(this, &InProcessJobDialog::OnAbortClicked));
}

InProcessJobDialog::~InProcessJobDialog() { StopWorker(); }

HRESULT InProcessJobDialog::RunTask(uint64_t)
{
    BarStageProgress progress(bar_.Callback());
    failure_ = {};
    return CalcJob::RunEngineCall([&] {
        try {
            Compute(progress);
        } catch (...) {
            // The note must be taken while the exception is being handled; the rethrow then lets
            // RunEngineCall choose the code.
            failure_ = KVS::CurrentFailureNote();
            throw;
        }
    });
}

bool InProcessJobDialog::Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run)
{
    if (run != 0)
        return false;
    KVS::Append(bars, &bar_);
    *timeLabel = nullptr;
    return true;
}

void InProcessJobDialog::Finish(uint64_t, HRESULT exitCode)
{
    exitCode_ = exitCode;
    // The base handler is named because this class's override would turn the close into an abort
    // while HasWorker() holds.
    if (exitCode < 0)
        CalcDialog::OnCancel();
    else
        CalcDialog::OnOK();
}

void InProcessJobDialog::OnCancel()
{
    // The dialog stays open here; Finish closes it later.
    if (HasWorker()) {
        OnAbortClicked(&abortButton_);
        return;
    }
    CalcDialog::OnCancel();
}

void InProcessJobDialog::OnAbortClicked(KVW::CheckBox* button)
{
    RequestAbort();
    if (button->State())
        return;
    button->SetState(true);
    button->SetCheck(true);
}
