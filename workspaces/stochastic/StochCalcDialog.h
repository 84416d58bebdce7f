// The computation dialog of the stochastic workspace: one bar, the time and
// "Прервать", and a worker that runs the stochastic process task through
// the job-control server, takes the realisations and the variations of the
// layers out of its outcome and, given the model, checks them and makes the
// drawing arrays of the realisations, so that the message loop only moves
// them in.
#pragma once

#include <cstdint>

#include "jobs/CalcDialog.h"
#include "workspaces/stochastic/StochTaskInput.h"

class StochCalcDialog : public AbortableCalcDialog {
public:
    static constexpr int32_t kThreadCount = 8;
    // The worker's stage after the outcome is in: the drawing arrays.
    static constexpr WCHAR kDrawingStage[] = u"построение изображений реализаций";

    StochCalcDialog(int32_t splineDegree, int32_t cellRatio) noexcept;
    // Stops the worker, then frees the record and whatever outcome is left.
    ~StochCalcDialog() override;

    HRESULT RunTask(uint64_t run) override;

    // Filled by the caller before the run; the task takes its arrays.
    FlatProcess2DInputF& Input() noexcept { return input_; }
    StochOutcome& Outcome() noexcept { return outcome_; }
    // The model the outcome will be stored in; read by the worker (the
    // modal run keeps it unchanged). Null: the outcome is taken unprepared.
    void SetModel(const StochModel* model) noexcept { model_ = model; }

private:
    int32_t splineDegree_;
    FlatProcess2DInputF input_{};
    int32_t cellRatio_;
    StochOutcome outcome_;
    const StochModel* model_ = nullptr;
};
