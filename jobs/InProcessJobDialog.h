// The computation dialog of the workspaces that call the engine in the
// program's own process: one bar and "Прервать", one run, whose worker hands
// the engine a progress item over the bar. The engine reports through it
// when a report is due and learns from its answer that the user pressed
// "Прервать"; it then stops with its EAborted, and the dialog ends with that
// code.
//
// Unlike the dialogs of server jobs, the bar shows the engine's position as
// it is (it may go back) and stays where the engine left it; "Прервать"
// reaches the worker at once; and closing the window while the worker runs
// does what "Прервать" does: the dialog stays until the worker has ended, so
// an aborted calculation ends as one, not as a failure of unknown cause.
//
// A concrete dialog holds its input and result slots as members and does
// its work in Compute; it calls StopWorker first thing in its destructor,
// since Compute reads those members.
#pragma once

#include <cstdint>

#include "engine/progress/StageProgress.h"
#include "base/Exceptions.h"
#include "jobs/CalcDialog.h"

// The engine's progress item over one bar's receiver: due as the bar is,
// positions stored as the engine gives them (so a fit hands in its range
// the bar's 0..kCalcBarRange), answering the abort request.
class BarStageProgress final : public StageProgress {
public:
    explicit BarStageProgress(ProgressCallback& bar) noexcept : bar_(bar) {}
    bool IsDue() override { return bar_.ShouldUpdate(); }
    bool Report(double position) override { return bar_.SetPosition(position); }
    uint32_t Interval() override { return kCalcTimerMs; }

private:
    ProgressCallback& bar_;
};

// For an engine call that reports shares 0..1 and takes no range of its
// own: its shares spread over lo..hi of the item it reports through.
class ShareStageProgress final : public StageProgress {
public:
    ShareStageProgress(StageProgress& item, double lo, double hi) noexcept : item_(item), lo_(lo), hi_(hi) {}
    bool IsDue() override { return item_.IsDue(); }
    bool Report(double share) override { return item_.Report(ProgressPoint(lo_, hi_, share)); }
    uint32_t Interval() override { return item_.Interval(); }

private:
    StageProgress& item_;
    double lo_, hi_;
};

class InProcessJobDialog : public CalcDialog {
public:
    InProcessJobDialog();
    ~InProcessJobDialog() override;

    // Compute with the bar's progress item, through CalcJob::RunEngineCall.
    HRESULT RunTask(uint64_t run) final;
    bool Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run) override;
    bool Tick(uint64_t run) override { return false; }
    // Keeps the code; IDCANCEL for a negative one, else IDOK.
    void Finish(uint64_t run, HRESULT exitCode) override;
    // The close box and Escape: "Прервать" while the worker runs, else the
    // end of the dialog.
    void OnCancel() override;

    // "Прервать": the abort flag raised and the button shown down; further
    // clicks change nothing.
    void OnAbortClicked(KVW::CheckBox* button);
    HRESULT ExitCode() const noexcept { return exitCode_; }
    // The note of what Compute failed with (RunCalculation reports it):
    // where it was thrown, its reason, the unknown the engine's
    // factorisation stopped at; an empty note otherwise.
    const KVS::FailureNote& Failure() const noexcept { return failure_; }
    KVS::CellPlace FailurePlace() const noexcept { return failure_.place; }
    CalcProgressBar& ProgressBarItem() noexcept { return bar_; }
    KVW::CheckBox& AbortButton() noexcept { return abortButton_; }

protected:
    // On the worker: reads the input, calls the engine, fills the result
    // slots. Whatever it throws becomes the dialog's exit code.
    virtual void Compute(StageProgress& progress) = 0;

    void ShowTarget(CalcProgressBar& bar, int32_t target) override { bar.SetPos(target); }
    void ShowRunEnd(CalcProgressBar&) override {}

private:
    CalcProgressBar bar_;
    KVW::CheckBox abortButton_;
    HRESULT exitCode_ = 0;
    KVS::FailureNote failure_{};
};
