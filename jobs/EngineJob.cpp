#include "jobs/EngineJob.h"

#include "engine_gen1/problems/SubrangeField.h"
#include "platform/ui/Shell.h"

std::u16string EngineInputFailureMessage(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TSRO::GRID::EInvalidSubrange&) {
        return u"Сетка не содержит ячеек.";
    } catch (...) {
        return {};
    }
}

void ShowRefusal(KVW::Window* owner, const std::u16string& message)
{
    MessageBoxW(owner ? owner->GetHandle() : nullptr, message.c_str(), kRefusalCaption, MB_ICONERROR);
}
