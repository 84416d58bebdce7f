// One calculation done by the engine in this process, from the window's
// values to the results the window takes. The job owns everything its worker
// reads: the window hands it an input by value when the run starts, so no
// reference into the window lives as long as the worker does. Before any
// work the input's Check() is asked; an input the engine could not take is
// refused with the message it gives, and no dialog opens.
//
// An input is a movable type that declares
//     std::u16string Check() const;   // empty when the engine can take it
// (the concept CheckedJobInput: an input without it does not compile). It
// holds what the window hands over (values, copies, counted references
// to blocks nobody changes), so that Check() sees the values as the user
// gave them; an engine task whose builder refuses bad values is built from
// the checked input by the engine function, on the worker.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "jobs/CalcReport.h"
#include "jobs/InProcessJobDialog.h"

// The caption of every refusal before a run.
inline constexpr WCHAR kRefusalCaption[] = u"Ошибка!!!";

// The text an engine exception stands for when it is thrown while a job's
// input is made from the window's values, for the kinds that say what is
// wrong with those values; empty for any other, which is a failed
// calculation.
std::u16string EngineInputFailureMessage(std::exception_ptr failure);

// The refusal box: `message` under kRefusalCaption with the error icon.
void ShowRefusal(KVW::Window* owner, const std::u16string& message);

// What an engine job takes: an input that moves and says what the engine
// would refuse of it.
template <class T>
concept CheckedJobInput = std::movable<T> && requires(const T& input) {
    { input.Check() } -> std::convertible_to<std::u16string>;
};

// The dialog of one engine job: the input moved in, the results filled by the
// worker and taken by the window after IDOK.
template <CheckedJobInput Input, class Output>
class EngineJob final : public InProcessJobDialog {
public:
    using Engine = std::function<void(const Input& input, StageProgress& progress, Output& out)>;

    EngineJob(Input input, Engine engine) : input_(std::move(input)), engine_(std::move(engine)) {}
    ~EngineJob() override { StopWorker(); }
    const Input& JobInput() const noexcept { return input_; }
    Output& Results() noexcept { return results_; }

protected:
    void Compute(StageProgress& progress) override { engine_(input_, progress, results_); }

private:
    Input input_;
    Engine engine_;
    Output results_{};
};

// One calculation. makeInput() copies what the job needs from the window
// (an Input, or a std::optional of one that is empty when the window has
// already said why it runs nothing); an engine exception it throws that
// EngineInputFailureMessage knows is shown as a refusal, anything else it
// throws is a failure reported as `policy` says. Then the input's Check():
// a message is shown as a refusal and nothing runs. Else the job runs and
// take(job) brings its results in, as RunCalculation does. True when the
// results were taken.
template <class Output, class MakeInput, class Take>
bool RunEngineJob(KVW::Window* owner, CalcFailureReport policy, MakeInput&& makeInput,
                  typename EngineJob<typename std::remove_cvref_t<decltype(*std::optional(makeInput()))>,
                                     Output>::Engine engine,
                  Take&& take)
{
    using Made = decltype(makeInput());
    using Input = std::remove_cvref_t<decltype(*std::optional(makeInput()))>;
    std::optional<Input> input;
    try {
        if constexpr (std::is_same_v<std::remove_cvref_t<Made>, std::optional<Input>>)
            input = makeInput();
        else
            input.emplace(makeInput());
    } catch (...) {
        const std::u16string message = EngineInputFailureMessage(std::current_exception());
        if (!message.empty())
            ShowRefusal(owner, message);
        else
            ReportCalcFailure(owner ? owner->GetHandle() : nullptr, KVS::CurrentExceptionCode(), policy);
        return false;
    }
    if (!input)
        return false;
    if (const std::u16string problem = input->Check(); !problem.empty()) {
        ShowRefusal(owner, problem);
        return false;
    }
    return RunCalculation(
        owner, policy, [&] { return std::make_unique<EngineJob<Input, Output>>(std::move(*input), std::move(engine)); },
        std::forward<Take>(take));
}
