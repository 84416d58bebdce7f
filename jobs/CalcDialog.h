// The modal computation dialog. A worker thread runs the computation while a
// 500 ms dialog timer moves the progress bars, shows the elapsed time, polls
// the worker and carries the user's abort request to it. The worker never
// touches a window: it stores bar targets and reads the abort flag, both
// atomics on cache lines of their own, and the GUI thread does the rest.
//
// Computations run by the job-control server report through a ProgressSink,
// the client's IJobCallback, which feeds the same bars.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/Array.h"
#include "interfaces/JobInterfaces.h"
#include "platform/win/WinTypes.h"
#include "ui/Buttons.h"
#include "ui/Dialog.h"

class CalcDialog;

// The full scale of every computation bar: workers report positions in 0..500.
constexpr int32_t kCalcBarRange = 500;
// How often the GUI looks at the worker.
constexpr UINT kCalcTimerMs = 500;
// The exit code of a worker whose task let an exception of no known kind escape.
constexpr HRESULT kCalcWorkerCrashed = KVS::kCodeFatal;
// Posted to the dialog for a poll now rather than at the next tick: by the
// worker as the last thing it does (lParam 1), so that its end is seen at
// once, and by the dialog itself when the user has just asked for a stop
// (lParam 0). wParam is the run; a poll for a run that is over is dropped.
constexpr UINT kCalcPollNowMessage = WM_APP + 64;
// Whether a worker's end posts that poll (the default) or waits for the
// next tick. For the scripted end-to-end tests, which look at the windows
// every 50 ms and expect each calculation dialog to be up for one look; a
// quick run would be over before their look.
void SetCalcWorkerEndPolls(bool polls) noexcept;

// A 32-bit value alone on its cache line: one thread writes it while another
// reads it.
struct alignas(64) CacheLineInt32 {
    std::atomic<int32_t> value{0};
};
static_assert(sizeof(CacheLineInt32) == 64);

// The progress receiver of one computation bar, called by the worker.
class ProgressCallback {
public:
    // The last-update tick is taken now.
    explicit ProgressCallback(CalcDialog* owner) noexcept;
    virtual ~ProgressCallback() = default;
    ProgressCallback(const ProgressCallback&) = delete;
    ProgressCallback& operator=(const ProgressCallback&) = delete;

    // True when more than 500 ms have passed since it last answered true;
    // answering true records the tick. Wrap-around of the tick count is harmless.
    virtual bool ShouldUpdate();
    // The target becomes floor(position) (outside the 32-bit range, and NaN,
    // INT32_MIN); the answer is whether the owner asks the worker to stop.
    virtual bool SetPosition(double position);
    virtual int32_t Range() { return kCalcBarRange; }

    // GUI side.
    int32_t Target() const noexcept { return target_.value.load(std::memory_order_acquire); }
    // At the start of a run: target 0, last update at `tick`.
    void Restart(DWORD tick) noexcept;

private:
    CacheLineInt32 target_;
    DWORD lastUpdate_;
    CalcDialog* owner_;
};

// The height in dialog units of the progress bars of a computation dialog
// with several: all alike, so that no stage looks weightier than another.
constexpr int16_t kCalcBarHeight = 12;

// A progress bar of a computation dialog, range 0..500, with its receiver.
class CalcProgressBar : public KVW::ProgressBar {
public:
    CalcProgressBar(CalcDialog* owner, const KVW::ControlGeometry& g) noexcept;
    ProgressCallback& Callback() noexcept { return callback_; }

private:
    ProgressCallback callback_;
};

// "%d:%02d" of whole minutes and seconds, cut to capacity units with its
// terminator; 16 always suffice.
void FormatElapsed(DWORD elapsedMs, WCHAR* out, size_t capacity);

// The longest stage name a dialog keeps, in UTF-16 units.
constexpr size_t kMaxStageNameUnits = 80;

// A stage name as a message box may show it. The name may come from another
// process, so no more than kMaxStageNameUnits + 1 units of it are read: a
// longer one is cut to kMaxStageNameUnits - 1 and ends in "…" (never inside
// a surrogate pair). Control characters, which would start lines of their
// own, become spaces, unpaired surrogates U+FFFD, and spaces at either end
// go. Empty for null.
std::u16string CheckedStageName(const WCHAR* name);

class CalcDialog : public KVW::LayoutDialog {
public:
    CalcDialog(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
               std::initializer_list<KVW::LayoutItem*> items);
    // Stops a worker that still runs (see StopWorker) and frees the bar array.
    ~CalcDialog() override;

    // WM_TIMER goes to the tick, kCalcPollNowMessage to the poll; everything
    // else to the dialog.
    LRESULT Handle(KVW::Window* window, KVW::Message* message) override;
    // The root layout, the 500 ms timer (EFatal when it cannot be set) and
    // the first tick at once.
    bool OnInitDialog(KVW::Window* focus) override;

    // The computation, on the worker thread; an HRESULT-form code, negative
    // for failure. It touches no window object, reports through the bars'
    // callbacks or a ProgressSink, and stops soon after SetPosition answers true.
    virtual HRESULT RunTask(uint64_t run) = 0;
    // At a tick without a worker: false starts nothing; true appends this
    // run's bars (in stage order) and sets the time label (or null).
    virtual bool Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run) = 0;
    // At every tick while the worker runs; true raises the abort flag.
    virtual bool Tick(uint64_t run) = 0;
    // Once the worker has ended: end the dialog or let the next run start.
    virtual void Finish(uint64_t run, HRESULT exitCode) = 0;

    // Read by the worker.
    bool AbortWanted() const noexcept { return abort_.value.load(std::memory_order_acquire) == 1; }
    // The bars of the running run; fixed from its start to its end, so the
    // worker may read them.
    int32_t BarCount() const noexcept { return bars_.count; }
    CalcProgressBar* Bar(int32_t stage) const noexcept { return bars_.items[stage]; }

    // The stages of the run, as the worker hears of them: the names a job
    // declares (stage 0 is entered with them), the stage it reports from,
    // or a stage of the worker's own. Names are kept as CheckedStageName
    // gives them; a stage without a declared name leaves the last one.
    // Each run starts with none.
    void DeclareStages(int32_t count, const WCHAR* const* names);
    void EnterStage(int32_t stage);
    void EnterStage(const WCHAR* name);
    // The last stage the run entered, empty when none was named; for the
    // report of a failed run.
    std::u16string LastStage() const;

    bool HasWorker() const noexcept { return worker_ != nullptr; }
    // Finished runs; the index of the current one.
    uint64_t RunCounter() const noexcept { return run_; }

    // The dialog lives on a 64-byte boundary, as its atomics need.
    static void* operator new(size_t bytes);
    static void* operator new(size_t bytes, std::align_val_t alignment);
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, std::align_val_t) noexcept;

protected:
    // The abort flag raised at once, for the worker's next look at it.
    void RequestAbort() noexcept { abort_.value.exchange(1, std::memory_order_acq_rel); }
    // A poll of the running worker (with its Tick) as soon as the message
    // loop comes to it, for a dialog whose Tick has just come to answer
    // true: the stop reaches the worker without waiting for the timer.
    void PollSoon() noexcept;
    // How a tick shows a bar's target: by default the bar only moves forward.
    virtual void ShowTarget(CalcProgressBar& bar, int32_t target);
    // A bar once its run's worker has ended: by default full.
    virtual void ShowRunEnd(CalcProgressBar& bar);

    // Raises the abort flag and waits for a running worker without time-out.
    // RunTask runs on the most derived object, so a concrete dialog calls
    // this first thing in its destructor, before its own members go; the
    // base destructor calls it again for dialogs without a worker of their own.
    void StopWorker() noexcept;

private:
    struct TimerDelegate final : KVW::TimerHandler {
        CalcDialog* dialog;
        void OnTimer(KVW::Window*, UINT_PTR) override { dialog->OnTimer(); }
    };

    void OnTimer();
    void StartWorker();
    void PollWorker();
    // kCalcPollNowMessage for `run`; ended: the worker has said it is done.
    void OnPollNow(uint64_t run, bool ended);
    // A created but never resumed worker is let go without running the task.
    void AbandonWorker(HANDLE thread) noexcept;
    void EndRun() noexcept;
    static unsigned ThreadEntry(void* dialog);

    TimerDelegate timer_{};
    DWORD startTick_ = 0;
    CacheLineInt32 abort_;
    // 0 tells a worker resumed after a failed start not to run the task.
    std::atomic<int32_t> launch_{0};
    KVS::DynArray<CalcProgressBar*> bars_{};
    KVW::Label* timeLabel_ = nullptr;
    HANDLE worker_ = nullptr;
    // Where the worker says that it is done; set before it starts.
    HWND pollWindow_ = nullptr;
    uint64_t run_ = 0;
    // Written by the worker, read by the GUI thread.
    mutable std::mutex stageLock_;
    std::vector<std::u16string> stageNames_;
    int32_t stage_ = -1;
    std::u16string lastStage_;
};

// The ready-made form: one bar, the elapsed time and "Прервать"; one run.
// RunTask stays to the concrete dialog, which calls StopWorker in its
// destructor when its task reads its own members.
class AbortableCalcDialog : public CalcDialog {
public:
    AbortableCalcDialog();
    ~AbortableCalcDialog() override;

    bool Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run) override;
    bool Tick(uint64_t run) override { return abortRequested_; }
    // Keeps the code; IDCANCEL for a negative one, else IDOK.
    void Finish(uint64_t run, HRESULT exitCode) override;
    // The close box and Escape while the task runs are "Прервать": the task
    // stops as the button stops it and its end is an abort, not a failure.
    void OnCancel() override;

    void OnAbortClicked(KVW::CheckBox* button);
    HRESULT ExitCode() const noexcept { return exitCode_; }
    CalcProgressBar& ProgressBarItem() noexcept { return bar_; }
    KVW::Label& TimeLabel() noexcept { return timeLabel_; }
    KVW::CheckBox& AbortButton() noexcept { return abortButton_; }

private:
    CalcProgressBar bar_;
    KVW::Label timeLabel_;
    KVW::CheckBox abortButton_;
    HRESULT exitCode_ = 0;
    bool abortRequested_ = false;
};

// The GUI's progress receiver for a job run by the job-control server. It
// feeds the bars of the dialog's current run and answers the abort flag.
class ProgressSink final : public IJobCallback {
public:
    // A sink with one reference; EOutOfMemory when it cannot be allocated.
    static void Create(ProgressSink** out, CalcDialog* dialog);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // S_OK when count is the number of bars of the run, else EInternal's
    // code, which makes the server fail the job. The names are not shown
    // while the job runs; the dialog keeps them (DeclareStages) for the
    // report of a failure.
    HRESULT BeginStages(const WCHAR* title, int16_t count, const WCHAR** names) override;
    // The bar of index stage takes the position and the stage is the one
    // entered; *command becomes 1 when the dialog asks to stop, else 0. A
    // stage outside the run's bars is refused with E_INVALIDARG.
    HRESULT Progress(int16_t stage, double position, int* command) override;
    // The GUI never holds a job nor abandons a queued one: *command stays.
    HRESULT QueueStatus(int state, int position, int priority, int* command) override { return S_OK; }
    HRESULT Reserved6() override { return S_OK; }

    static void* operator new(size_t bytes) { return KVS::MemAlloc(bytes); }
    static void operator delete(void* block) noexcept { KVS::MemFree(block); }

private:
    explicit ProgressSink(CalcDialog* dialog) noexcept : dialog_(dialog) {}
    ~ProgressSink() = default;

    // Atomic although the sink is called from the worker's apartment only:
    // it costs nothing and keeps a stray release from another thread sound.
    std::atomic<int32_t> refs_{0};
    CalcDialog* dialog_;
};
