#include "jobs/CalcReport.h"

#include <cstdio>
#include <string>

#include "engine/spline/EngineExceptions.h"
#include "engine_gen1/solver/LsqProblems.h"
#include "platform/ui/Shell.h"

namespace {

void AppendNumber(std::u16string& text, int32_t n)
{
    for (const char c : std::to_string(n))
        text += char16_t(c);
}

} // namespace

GTSR::Exeptions::PivotPlace CurrentFailurePlace() noexcept
{
    try {
        throw;
    } catch (const GTSR::Exeptions::ECalcImpossible& e) {
        return e.place;
    } catch (const TSRO::SOLV::ECalcImpossible& e) {
        return e.place;
    } catch (...) {
        return {};
    }
}

bool ReportCalcFailure(HWND owner, HRESULT code, CalcFailureReport policy, GTSR::Exeptions::PivotPlace place,
                       const std::u16string& stage)
{
    if (code >= 0)
        return false;
    const bool located = place.Known();
    if (located)
        std::fprintf(stderr,
                     "tessaro: the calculation failed with 0x%08X: no positive pivot at cell (row %d, col %d), "
                     "layer %d\n",
                     static_cast<unsigned>(code), place.row, place.col, place.layer);
    if (policy == CalcFailureReport::Never)
        return false;
    if (code == GTSR::Exeptions::kCodeAborted && policy == CalcFailureReport::UnlessAborted)
        return false;
    std::u16string text = u"Ошибка вычисления.";
    // An abort stops wherever the run was; that is no stage failing.
    if (!stage.empty() && code != GTSR::Exeptions::kCodeAborted)
        text += u"\nЭтап: " + stage;
    // What ran out is the one thing the user can change: the sizes asked
    // for (the server refuses a fit its memory cannot hold before it starts).
    if (code == KVS::EOutOfMemory().code)
        text += u"\nНе хватает памяти: уменьшите размеры задачи.";
    if (located) {
        text += u"\nЯчейка: строка ";
        AppendNumber(text, place.row);
        text += u", столбец ";
        AppendNumber(text, place.col);
        text += u"; слой ";
        AppendNumber(text, place.layer);
        text += u".";
    }
    MessageBoxW(owner, text.c_str(), u"Ошибка!!!", MB_ICONERROR);
    return true;
}
