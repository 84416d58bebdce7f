/*
 * Runs the stochastic process task on the dialog's worker and brings its results back into
 * outcome_. The record goes to the server's task, three containers are taken from its outcome, and
 * with a model set the drawing arrays are made in the same run. The record must therefore be
 * filled, and the model given, before the run starts.
 */
#include "workspaces/stochastic/StochCalcDialog.h"

#include "jobs/CalcJob.h"
#include "engine/spline/EngineExceptions.h"
#include "interfaces/ComInterfaces.h"

StochCalcDialog::StochCalcDialog(int32_t splineDegree, int32_t cellRatio) noexcept
    : splineDegree_(splineDegree), cellRatio_(cellRatio)
{
}

StochCalcDialog::~StochCalcDialog()
{
    // The worker reads input_ and writes outcome_, so it has to be stopped before either is
    // released.
    StopWorker();
    FlatProcess2DInputF::DestroyMembers(&input_);
}

HRESULT StochCalcDialog::RunTask(uint64_t)
{
    using CalcJob::Check;
    const CalcJob::ServerTask<IBSFlatProcess2DTaskF, IBSFlatProcess2DOutcomeF> kind{
        CLSID_CoBSFlatProcess2DTaskF, IID_IBSFlatProcess2DTaskF, IID_IBSFlatProcess2DOutcomeF};
    const HRESULT job = CalcJob::Run(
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
    if (job < 0 || !model_)
        return job;
    // An outcome that does not fit is refused on the message loop, as an
    // unprepared one would be; "Прервать" meanwhile stores nothing.
    EnterStage(kDrawingStage);
    // An abort is thrown so that the guarded call turns it into a failure code, which then
    // replaces the job's own result.
    const HRESULT prepared = KVS::GuardedCall([&] {
        if (StochOutcomeFits(outcome_, *model_) && !PrepareStochArrays(outcome_, [this] { return AbortWanted(); }))
            throw GTSR::Exeptions::EAborted();
    });
    return prepared < 0 ? prepared : job;
}
