#include "workspaces/stochastic/StochCalcDialog.h"

#include "jobs/CalcJob.h"
#include "interfaces/ComInterfaces.h"

StochCalcDialog::StochCalcDialog(int32_t splineDegree, int32_t cellRatio) noexcept
    : splineDegree_(splineDegree), cellRatio_(cellRatio)
{
}

StochCalcDialog::~StochCalcDialog()
{
    StopWorker();
    FlatProcess2DInputF::DestroyMembers(&input_);
}

HRESULT StochCalcDialog::RunTask(uint64_t)
{
    using CalcJob::Check;
    const CalcJob::ServerTask<IBSFlatProcess2DTaskF, IBSFlatProcess2DOutcomeF> kind{
        CLSID_CoBSFlatProcess2DTaskF, IID_IBSFlatProcess2DTaskF, IID_IBSFlatProcess2DOutcomeF};
    return CalcJob::Run(
        kind,
        [this](IBSFlatProcess2DTaskF* task) {
            Check(task->SetParameters(splineDegree_, &input_, cellRatio_, kThreadCount));
        },
        [this](IBSFlatProcess2DOutcomeF* out) {
            Check(out->TakeRealisationNodes(&outcome_.realisations));
            Check(out->TakeTrendPointValues(&outcome_.referenceVariations));
            Check(out->TakeConditionPointValues(&outcome_.modelVariations));
        },
        this);
}
