#include "workspaces/stochastic/StochCalcDialog.h"

#include "app/CalcJob.h"
#include "interfaces/ComInterfaces.h"
#include "platform/com/Com.h"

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
    return CalcJob::InApartment([this] {
        Held<IRemoteJobControl> control;
        Check(CalcJob::ConnectJobControl(control.Out()));
        Held<IBSFlatProcess2DTaskF> task;
        Check(CoCreateInstance(CLSID_CoBSFlatProcess2DTaskF, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                               IID_IBSFlatProcess2DTaskF, task.Out()));
        Check(task.p->SetParameters(splineDegree_, &input_, cellRatio_, kThreadCount));
        Held<IUnknown> outcome;
        outcome.p = CalcJob::RunJob(control.p, task.p, this);
        Held<IBSFlatProcess2DOutcomeF> out;
        Check(outcome.p->QueryInterface(IID_IBSFlatProcess2DOutcomeF, out.Out()));
        Check(out.p->TakeRealisationNodes(&outcome_.realisations));
        Check(out.p->TakeTrendPointValues(&outcome_.referenceVariations));
        Check(out.p->TakeConditionPointValues(&outcome_.modelVariations));
    });
}
