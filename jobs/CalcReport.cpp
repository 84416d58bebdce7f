#include "jobs/CalcReport.h"

#include "engine/spline/EngineExceptions.h"
#include "platform/ui/Shell.h"

bool ReportCalcFailure(HWND owner, HRESULT code, CalcFailureReport policy)
{
    if (code >= 0 || policy == CalcFailureReport::Never)
        return false;
    if (code == GTSR::Exeptions::kCodeAborted && policy == CalcFailureReport::UnlessAborted)
        return false;
    MessageBoxW(owner, u"Ошибка вычисления.", u"Ошибка!!!", MB_ICONERROR);
    return true;
}
