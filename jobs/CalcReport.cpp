#include "jobs/CalcReport.h"

#include <cstdio>
#include <string>

#include "platform/ui/Shell.h"

namespace {

void AppendNumber(std::u16string& text, int32_t n)
{
    for (const char c : std::to_string(n))
        text += char16_t(c);
}

} // namespace

bool ReportCalcFailure(HWND owner, HRESULT code, CalcFailureReport policy, const KVS::FailureNote& note,
                       const std::u16string& stage)
{
    if (code >= 0)
        return false;
    const KVS::CellPlace place = note.place;
    const bool located = place.Known();
    // The note is the log's: the box below says only what the code and the
    // cell tell the user.
    if (code != KVS::kCodeAborted && (located || note.reason || note.where.line() != 0))
        KVS::LogFailure("the calculation", code, note);
    if (policy == CalcFailureReport::Never)
        return false;
    if (code == KVS::kCodeAborted && policy == CalcFailureReport::UnlessAborted)
        return false;
    std::u16string text = u"Ошибка вычисления.";
    // An abort stops wherever the run was; that is no stage failing.
    if (!stage.empty() && code != KVS::kCodeAborted)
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
