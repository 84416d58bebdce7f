// The computation dialogs of the 2D field: progress bars for the main field
// and the attribute slots, "Прервать", and a worker that runs the flat or the
// rifted task through the job-control server, takes the outcome out and,
// given the document, prepares it for storing (contours, drawing arrays), so
// that the message loop only moves the prepared pieces in.
#pragma once

#include <vector>

#include "jobs/CalcDialog.h"
#include "ui/GroupBox.h"
#include "workspaces/field2d/Field2DResults.h"
#include "workspaces/field2d/TaskInputAssembly.h"

class Field2DCalcDialog : public CalcDialog {
public:
    Field2DCalcDialog();
    ~Field2DCalcDialog() override;

    bool Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run) override;
    bool Tick(uint64_t run) override { return abort_.State(); }
    void Finish(uint64_t run, HRESULT exitCode) override;
    // The close box and Escape: "Прервать" while the job runs, so the job
    // is stopped the same way and its end is an abort, not a failure.
    void OnCancel() override;

    // Filled by the caller before the run; the task takes its arrays.
    Field2DTaskInput& Input() noexcept { return input_; }
    void SetThreadLimit(int32_t threads) noexcept { threadLimit_ = threads; }
    // The document the results will be stored in; read by the worker (the
    // modal run keeps it unchanged). Null: the outcome is taken unprepared.
    void SetDocument(const Field2DModel* model) noexcept { model_ = model; }
    HRESULT ExitCode() const noexcept { return exitCode_; }
    KVW::CheckBox& AbortButton() noexcept { return abort_; }

protected:
    // After a successful job: the prepared outcome, or the abort code when
    // "Прервать" came meanwhile (nothing of it is then stored).
    template <class Preparation>
    HRESULT AfterJob(HRESULT job, Preparation&& prepare);

    Field2DTaskInput input_;
    int32_t threadLimit_ = 4;
    const Field2DModel* model_ = nullptr;

private:
    void OnAbortClicked(KVW::CheckBox* box);

    HRESULT exitCode_ = 0;
    CalcProgressBar mainBar_;
    KVW::GroupBox mainGroup_;
    CalcProgressBar slotBar0_, slotBar1_, slotBar2_;
    KVW::GroupBox slotGroup_;
    KVW::Label time_;
    KVW::CheckBox abort_;
};

class FlatFieldCalcDialog : public Field2DCalcDialog {
public:
    HRESULT RunTask(uint64_t run) override;
    FlatOutcome& Outcome() noexcept { return outcome_; }

private:
    FlatOutcome outcome_;
};

class RiftFieldCalcDialog : public Field2DCalcDialog {
public:
    HRESULT RunTask(uint64_t run) override;
    RiftOutcome& Outcome() noexcept { return outcome_; }

private:
    RiftOutcome outcome_;
};
