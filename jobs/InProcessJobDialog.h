// The computation dialog of the workspaces that call the engine in the
// program's own process: the ready-made dialog of one bar and "Прервать"
// (without the elapsed time), whose worker hands the engine a progress item
// over the bar. The engine reports through it when a report is due and
// learns from its answer that the user pressed "Прервать"; it then stops
// with its EAborted, and the dialog ends with that code.
//
// A concrete dialog holds its input and result slots as members and does
// its work in Compute; it calls StopWorker first thing in its destructor,
// since Compute reads those members.
#pragma once

#include <cstdint>

#include "engine/solver/StageProgress.h"
#include "jobs/CalcDialog.h"

// The engine's progress item over one bar's receiver: due as the bar is,
// positions 0..1 spread over the bar's 0..500, answering the abort request.
class BarStageProgress final : public StageProgress {
public:
    explicit BarStageProgress(ProgressCallback& bar) noexcept : bar_(bar) {}
    bool IsDue() override { return bar_.ShouldUpdate(); }
    bool Report(double position) override { return bar_.SetPosition(position * kCalcBarRange); }
    uint32_t Interval() override { return kCalcTimerMs; }

private:
    ProgressCallback& bar_;
};

class InProcessJobDialog : public AbortableCalcDialog {
public:
    InProcessJobDialog() : AbortableCalcDialog(false) {}
    ~InProcessJobDialog() override { StopWorker(); }

    // Compute with the bar's progress item, through CalcJob::RunEngineCall.
    HRESULT RunTask(uint64_t run) final;

protected:
    // On the worker: reads the input, calls the engine, fills the result
    // slots. Whatever it throws becomes the dialog's exit code.
    virtual void Compute(StageProgress& progress) = 0;
};
