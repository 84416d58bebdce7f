/*
 * Reports a failed action in an error box, owned by the given window only if that handle still
 * names one.
 */
#include "workspaces/editors/EditorControls.h"

#include "platform/ui/Shell.h"
#include "platform/win/Crt.h"

namespace Editors {

void ShowFailure(HWND owner, uint32_t code) noexcept
{
    WCHAR text[96];
    Win::CFormatW(text, sizeof text / sizeof text[0], "Действие не выполнено: ошибка 0x%08X.", code);
    MessageBoxW(owner && IsWindow(owner) ? owner : nullptr, text, u"Ошибка", MB_ICONERROR);
}

} // namespace Editors
