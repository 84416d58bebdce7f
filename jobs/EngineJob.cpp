/*
 * Sorts out failures met while a job's input is made, and shows refusals in a modal box.
 */
#include "jobs/EngineJob.h"

#include "platform/ui/Shell.h"

std::u16string EngineInputFailureMessage(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const KVS::UncodedFailure& e) {
        // A null refusal gives empty text, which RunEngineJob reports as a failed calculation.
        return e.refusal ? e.refusal : std::u16string();
    } catch (...) {
        return {};
    }
}

void ShowRefusal(KVW::Window* owner, const std::u16string& message)
{
    MessageBoxW(owner ? owner->GetHandle() : nullptr, message.c_str(), kRefusalCaption, MB_ICONERROR);
}
