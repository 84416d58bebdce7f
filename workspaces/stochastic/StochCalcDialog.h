// The computation dialog of the stochastic workspace: one bar, the time and
// "Прервать", and a worker that runs the stochastic process task through
// the job-control server and takes the realisations and the variations of
// the layers out of its outcome.
#pragma once

#include <cstdint>

#include "jobs/CalcDialog.h"
#include "workspaces/stochastic/StochTaskInput.h"

class StochCalcDialog : public AbortableCalcDialog {
public:
    static constexpr int32_t kThreadCount = 8;

    StochCalcDialog(int32_t splineDegree, int32_t cellRatio) noexcept;
    // Stops the worker, then frees the record and whatever outcome is left.
    ~StochCalcDialog() override;

    HRESULT RunTask(uint64_t run) override;

    // Filled by the caller before the run; the task takes its arrays.
    FlatProcess2DInputF& Input() noexcept { return input_; }
    StochOutcome& Outcome() noexcept { return outcome_; }

private:
    int32_t splineDegree_;
    FlatProcess2DInputF input_{};
    int32_t cellRatio_;
    StochOutcome outcome_;
};
