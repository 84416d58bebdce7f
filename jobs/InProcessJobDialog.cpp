#include "jobs/InProcessJobDialog.h"

#include "jobs/CalcJob.h"

HRESULT InProcessJobDialog::RunTask(uint64_t)
{
    BarStageProgress progress(ProgressBarItem().Callback());
    return CalcJob::RunEngineCall([&] { Compute(progress); });
}
