/*
 * Runs a computation on a worker thread of lowered priority while the GUI thread shows its
 * progress in a dialog. A timer tick either prepares and starts a run or polls the running one:
 * bar targets and elapsed time go to the windows, the thread handle is tested, and an abort
 * request is passed on as an atomic flag. The worker answers with its exit code and a posted
 * message; the run is then wound up and Finish decides what follows. Stage names cross the threads
 * under a mutex, while the bar array changes only when no worker runs and needs no lock.
 */
#include "jobs/CalcDialog.h"

#include <cmath>
#include <cstdio>

#include "base/Closure.h"
#include "base/Exceptions.h"
#include "platform/ui/Shell.h"
#include "platform/win/Crt.h"
#include "platform/win/Kernel.h"

// ---------------------------------------------------------------------------
// Bars

ProgressCallback::ProgressCallback(CalcDialog* owner) noexcept : lastUpdate_(GetTickCount()), owner_(owner) {}

bool ProgressCallback::ShouldUpdate()
{
    const DWORD now = GetTickCount();
    // Unsigned subtraction gives the true distance across a wrap: from 0xFFFFFF00 to 0x00000200 it
    // is 0x300, 768 ms, so the answer is true. Exactly 500 ms is still too early.
    if (now - lastUpdate_ <= 500)
        return false;
    lastUpdate_ = now;
    return true;
}

bool ProgressCallback::SetPosition(double position)
{
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. 12.9 becomes 12 and -0.5 becomes -1. The upper bound is exclusive because
    // 2147483648.0 itself does not fit.
    const double whole = std::floor(position);
    // NaN fails both comparisons.
    const int32_t target =
        whole >= -2147483648.0 && whole < 2147483648.0 ? static_cast<int32_t>(whole) : INT32_MIN;
    target_.value.store(target, std::memory_order_release);
    return owner_->AbortWanted();
}

// StartWorker calls this while the new thread is still suspended, so the plain lastUpdate_ has no
// second user at that moment.
void ProgressCallback::Restart(DWORD tick) noexcept
{
    target_.value.store(0, std::memory_order_release);
    lastUpdate_ = tick;
}

CalcProgressBar::CalcProgressBar(CalcDialog* owner, const KVW::ControlGeometry& g) noexcept
    : ProgressBar(0, kCalcBarRange, g), callback_(owner)
{
}

// Minutes do not roll over into hours: 125000 ms gives "2:05", and the largest DWORD gives
// "71582:47", eight characters.
void FormatElapsed(DWORD elapsedMs, WCHAR* out, size_t capacity)
{
    const DWORD seconds = elapsedMs / 1000;
    char narrow[32];
    const int n = std::snprintf(narrow, sizeof narrow, "%u:%02u", static_cast<unsigned>(seconds / 60),
                                static_cast<unsigned>(seconds % 60));
    size_t i = 0;
    // One unit is held back for the terminator, so a short buffer cuts the text; with capacity 0
    // nothing is written.
    for (; capacity > 0 && i + 1 < capacity && static_cast<int>(i) < n; ++i)
        out[i] = static_cast<WCHAR>(narrow[i]);
    if (capacity > 0)
        out[i] = 0;
}

// ---------------------------------------------------------------------------
// Stage names

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
// C0 controls, DEL with the C1 range, and the Unicode line and paragraph separators.
bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

} // namespace

std::u16string CheckedStageName(const WCHAR* name)
{
    if (!name)
        return {};
    size_t length = 0;
    // The bound is tested before the unit is read, so the scan ends at index 80 at the latest; a
    // length of 81 means "longer than allowed", not the real length.
    while (length <= kMaxStageNameUnits && name[length])
        ++length;
    const bool cut = length > kMaxStageNameUnits;
    // A cut name keeps 79 units and gains the ellipsis, 80 in all. If units 78 and 79 form a pair,
    // the cut would split it, and 78 are kept instead.
    size_t keep = cut ? kMaxStageNameUnits - 1 : length;
    // A pair is kept whole or not at all.
    if (cut && keep > 0 && IsHighSurrogate(name[keep - 1]) && IsLowSurrogate(name[keep]))
        --keep;
    std::u16string out;
    out.reserve(keep + 1);
    for (size_t i = 0; i < keep; ++i) {
        const char16_t c = name[i];
        if (IsHighSurrogate(c) && i + 1 < keep && IsLowSurrogate(name[i + 1])) {
            out += c;
            out += name[++i];
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            out += u'\uFFFD';
        } else {
            out += IsControl(c) ? u' ' : c;
        }
    }
    // Trimming comes after the replacement, so control characters at the ends go too: "\tLoad\n"
    // gives "Load". A name with nothing but blanks in its kept part comes back empty, without an
    // ellipsis.
    const size_t first = out.find_first_not_of(u' ');
    if (first == std::u16string::npos)
        return {};
    out.erase(0, first);
    out.erase(out.find_last_not_of(u' ') + 1);
    if (cut)
        out += u'…';
    return out;
}

// ---------------------------------------------------------------------------
// The dialog

namespace {
// Relaxed order is enough, as no other data is published through this flag.
std::atomic<bool> g_workerEndPolls{true};
} // namespace

void SetCalcWorkerEndPolls(bool polls) noexcept { g_workerEndPolls.store(polls, std::memory_order_relaxed); }

CalcDialog::CalcDialog(int16_t left, int16_t right, int16_t top, int16_t bottom, int kind,
                       std::initializer_list<KVW::LayoutItem*> items)
    : LayoutDialog(left, right, top, bottom, kind, items)
{
    timer_.dialog = this;
}

// The worker has to be gone before the array is freed, because it may reach the bars through
// Bar().
CalcDialog::~CalcDialog()
{
    StopWorker();
    KVS::DynArrayFree(bars_);
}

void* CalcDialog::operator new(size_t bytes) { return operator new(bytes, std::align_val_t{64}); }

void* CalcDialog::operator new(size_t bytes, std::align_val_t alignment)
{
    size_t align = static_cast<size_t>(alignment);
    // The class holds members aligned to 64 bytes, so a smaller request is raised. Blocks come
    // from _aligned_malloc and must go back through _aligned_free, which is why both forms of
    // delete are defined as well.
    if (align < 64)
        align = 64;
    void* block = _aligned_malloc(bytes, align);
    if (!block)
        throw KVS::EOutOfMemory();
    return block;
}

void CalcDialog::operator delete(void* block) noexcept { _aligned_free(block); }

void CalcDialog::operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }

LRESULT CalcDialog::Handle(KVW::Window* window, KVW::Message* message)
{
    if (message->msg == WM_TIMER)
        return KVW::TimerHandler::Dispatch(&timer_, this, message);
    if (message->msg == kCalcPollNowMessage) {
        // A failure ends the loop with its code, as at a tick.
        try {
            OnPollNow(uint64_t(message->wParam), message->lParam == 1);
        } catch (const KVS::Exception& e) {
            PostQuitMessage(e.code);
        }
        return 0;
    }
    return DefaultHandle(message);
}

void CalcDialog::OnPollNow(uint64_t run, bool ended)
{
    // A tick may have seen the end first, and a next run may have started.
    if (!worker_ || run != run_)
        return;
    // The worker posts just before its thread ends; only the thread's own
    // clean-up is left. Should that take longer, the timer's tick sees it.
    if (ended && WaitForSingleObject(worker_, kCalcTimerMs) != WAIT_OBJECT_0)
        return;
    PollWorker();
}

// The poll is posted, not called, so a click handler returns before PollWorker can end the run and
// call Finish. With lParam 0, OnPollNow does not wait for the thread.
void CalcDialog::PollSoon() noexcept
{
    if (worker_)
        PostMessageW(GetHandle(), kCalcPollNowMessage, WPARAM(run_), 0);
}

bool CalcDialog::OnInitDialog(KVW::Window* focus)
{
    LayoutDialog::OnInitDialog(focus);
    if (!SetTimer(GetHandle(), 0, kCalcTimerMs, nullptr))
        throw KVS::EFatal();
    // Starts the first run without waiting 500 ms for the timer. The layout comes before it, since
    // StartWorker already sends positions to the bars.
    OnTimer();
    return true;
}

// A finished run leaves worker_ null, so the following tick asks Prepare for the next one; a false
// answer there is simply asked again at the tick after.
void CalcDialog::OnTimer()
{
    if (worker_)
        PollWorker();
    else
        StartWorker();
}

void CalcDialog::DeclareStages(int32_t count, const WCHAR* const* names)
{
    // Names are copied and cleaned before the lock is taken, and the old ones, swapped into this
    // vector, are freed after it is released. A count of zero or less, or null names, leaves the
    // run without declared stages.
    std::vector<std::u16string> kept;
    if (count > 0 && names) {
        kept.reserve(size_t(count));
        for (int32_t k = 0; k < count; ++k)
            kept.push_back(CheckedStageName(names[k]));
    }
    const std::lock_guard<std::mutex> lock(stageLock_);
    stageNames_.swap(kept);
    stage_ = -1;
    if (!stageNames_.empty()) {
        stage_ = 0;
        if (!stageNames_[0].empty())
            lastStage_ = stageNames_[0];
    }
}

// With the names "Load", "" and "Save", entering 0, 1 and 2 makes LastStage answer "Load", "Load"
// and "Save". Repeated reports from one stage return early, and an index outside the declared
// names changes nothing.
void CalcDialog::EnterStage(int32_t stage)
{
    const std::lock_guard<std::mutex> lock(stageLock_);
    if (stage == stage_ || stage < 0 || size_t(stage) >= stageNames_.size())
        return;
    stage_ = stage;
    if (!stageNames_[size_t(stage)].empty())
        lastStage_ = stageNames_[size_t(stage)];
}

void CalcDialog::EnterStage(const WCHAR* name)
{
    std::u16string kept = CheckedStageName(name);
    const std::lock_guard<std::mutex> lock(stageLock_);
    // The job's own stages are behind: a report from one of them names it again.
    stage_ = -1;
    if (!kept.empty())
        lastStage_.swap(kept);
}

std::u16string CalcDialog::LastStage() const
{
    const std::lock_guard<std::mutex> lock(stageLock_);
    return lastStage_;
}

void CalcDialog::StartWorker()
{
    KVS::DynArrayFree(bars_);
    bars_ = {};
    timeLabel_ = nullptr;
    {
        const std::lock_guard<std::mutex> lock(stageLock_);
        stageNames_.clear();
        stage_ = -1;
        lastStage_.clear();
    }
    // Drops the bars and label on each exit before keep is set: a false answer from Prepare, an
    // exception from it, or a failed thread start.
    struct Undo {
        CalcDialog& d;
        bool keep = false;
        ~Undo()
        {
            if (!keep)
                d.EndRun();
        }
    } undo{*this};
    if (!Prepare(bars_, &timeLabel_, run_))
        return;
    for (CalcProgressBar* bar : bars_)
        bar->SetPos(bar->Minimum());

    launch_.store(1, std::memory_order_relaxed);
    // Created suspended so that the priority, abort flag, poll window, bar targets and start tick
    // are all in place before the worker can read them.
    const uintptr_t created = _beginthreadex(nullptr, 0, &CalcDialog::ThreadEntry, this, CREATE_SUSPENDED, nullptr);
    if (!created)
        throw KVS::EThread();
    HANDLE thread = reinterpret_cast<HANDLE>(created);
    if (!SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL)) {
        AbandonWorker(thread);
        throw KVS::EThread();
    }
    // A flag left raised by the previous run would stop the new one at its first look.
    abort_.value.store(0, std::memory_order_release);
    pollWindow_ = GetHandle();
    const DWORD now = GetTickCount();
    for (CalcProgressBar* bar : bars_)
        bar->Callback().Restart(now);
    startTick_ = now;
    if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
        AbandonWorker(thread);
        throw KVS::EThread();
    }
    // The worker may already have ended and posted its message by now. That message waits in the
    // queue until this GUI thread returns to its loop, so OnPollNow finds worker_ set.
    worker_ = thread;
    undo.keep = true;
}

void CalcDialog::AbandonWorker(HANDLE thread) noexcept
{
    // ThreadEntry reads this with acquire and returns before it touches run_ or RunTask.
    launch_.store(0, std::memory_order_release);
    // A worker that never ran its task ends at once once resumed. Should it
    // refuse even that, it is left asleep rather than waited for forever.
    if (ResumeThread(thread) != static_cast<DWORD>(-1))
        WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// Shows progress first, then looks at the thread. A target stored between the two steps is picked
// up by the next poll, or covered by ShowRunEnd if the worker has ended.
void CalcDialog::PollWorker()
{
    for (CalcProgressBar* bar : bars_)
        ShowTarget(*bar, bar->Callback().Target());
    if (timeLabel_) {
        WCHAR text[16];
        FormatElapsed(GetTickCount() - startTick_, text, 16);
        SetWindowTextW(timeLabel_->GetHandle(), text);
    }
    // A zero time-out only asks for the state, so the GUI thread does not block here.
    const DWORD wait = WaitForSingleObject(worker_, 0);
    if (wait == WAIT_OBJECT_0) {
        DWORD code = 0;
        const bool read = GetExitCodeThread(worker_, &code) != FALSE;
        CloseHandle(worker_);
        worker_ = nullptr;
        for (CalcProgressBar* bar : bars_)
            ShowRunEnd(*bar);
        EndRun();
        // By the time Finish runs, the handle, the bars and the run number have moved on: after
        // the first run it receives 0 while RunCounter() answers 1. The dialog is not touched
        // after Finish returns.
        const uint64_t finished = run_++;
        Finish(finished, read ? static_cast<HRESULT>(code) : KVS::EThread().code);
        return;
    }
    if (wait == WAIT_TIMEOUT) {
        if (Tick(run_))
            abort_.value.exchange(1, std::memory_order_acq_rel);
        return;
    }
    throw KVS::EThread();
}

void CalcDialog::ShowTarget(CalcProgressBar& bar, int32_t target)
{
    // A bar at 120 stays there for a target of 80, and the INT32_MIN that stands for NaN does not
    // move it either.
    if (bar.Send(PBM_GETPOS) < target)
        bar.SetPos(target);
}

// Applies to failed and aborted runs too, since PollWorker calls it before looking at the code.
void CalcDialog::ShowRunEnd(CalcProgressBar& bar) { bar.SetPos(bar.Maximum()); }

void CalcDialog::EndRun() noexcept
{
    KVS::DynArrayFree(bars_);
    bars_ = {};
    timeLabel_ = nullptr;
}

// Calling it again does nothing, as worker_ is null by then. The wait lasts until RunTask returns,
// so a task has to keep looking at the abort flag. Neither Finish nor the run counter is involved.
void CalcDialog::StopWorker() noexcept
{
    if (!worker_)
        return;
    abort_.value.exchange(1, std::memory_order_acq_rel);
    WaitForSingleObject(worker_, INFINITE);
    CloseHandle(worker_);
    worker_ = nullptr;
}

unsigned CalcDialog::ThreadEntry(void* arg)
{
    auto* dialog = static_cast<CalcDialog*>(arg);
    if (!dialog->launch_.load(std::memory_order_acquire))
        return static_cast<unsigned>(KVS::EThread().code);
    // Can be read without a lock: PollWorker advances run_ only after this thread has ended.
    const uint64_t run = dialog->run_;
    unsigned code;
    // No exception may leave a thread function, so each outcome becomes an exit code, which
    // PollWorker reads back as an HRESULT.
    try {
        code = static_cast<unsigned>(dialog->RunTask(run));
    } catch (const KVS::Exception& e) {
        code = static_cast<unsigned>(e.code);
    } catch (...) {
        code = static_cast<unsigned>(kCalcWorkerCrashed);
    }
    // The dialog waits for this thread before it goes, so it is still there;
    // its window may not be, and then the post fails and nothing waits for it.
    if (dialog->pollWindow_ && g_workerEndPolls.load(std::memory_order_relaxed))
        PostMessageW(dialog->pollWindow_, kCalcPollNowMessage, WPARAM(run), 1);
    return code;
}

// ---------------------------------------------------------------------------
// The ready-made form

AbortableCalcDialog::AbortableCalcDialog()
    : CalcDialog(40, 40, 40, 40, 3, {&bar_, &timeLabel_, &abortButton_}),
      bar_(this, KVW::Sized(200, 24, 2, true)),
      timeLabel_(u"", KVW::Sized(200, 12, 2)),
      abortButton_(false, u"Прервать", KVW::Sized(80, 24, 2), BS_PUSHLIKE)
{
    abortButton_.SetChangeHandler(KVS::Closure::CreateMember(this, &AbortableCalcDialog::OnAbortClicked));
}

// The worker stores targets in bar_, which is destroyed before the base destructor runs, so the
// stop has to happen here.
AbortableCalcDialog::~AbortableCalcDialog() { StopWorker(); }

bool AbortableCalcDialog::Prepare(KVS::DynArray<CalcProgressBar*>& bars, KVW::Label** timeLabel, uint64_t run)
{
    // A tick that still arrives after run 0 asks with run 1 and starts nothing.
    if (run != 0)
        return false;
    KVS::Append(bars, &bar_);
    *timeLabel = &timeLabel_;
    return true;
}

void AbortableCalcDialog::Finish(uint64_t run, HRESULT exitCode)
{
    exitCode_ = exitCode;
    // Only the sign counts: S_FALSE, which is 1, also ends the dialog with OK.
    if (exitCode < 0)
        CalcDialog::OnCancel();
    else
        OnOK();
}

void AbortableCalcDialog::OnCancel()
{
    if (HasWorker()) {
        // The dialog stays open here; it closes through Finish once the worker has ended.
        OnAbortClicked(&abortButton_);
        return;
    }
    CalcDialog::OnCancel();
}

void AbortableCalcDialog::OnAbortClicked(KVW::CheckBox* button)
{
    if (abortRequested_)
        return;
    // Tick returns this flag. The poll posted below runs PollWorker, which calls Tick and raises
    // the abort flag the worker reads, so the request takes effect before the next timer tick.
    abortRequested_ = true;
    button->SetState(true);
    button->SetCheck(true);
    button->Enable(false);
    PollSoon();
}

// ---------------------------------------------------------------------------
// The job-control client's sink

void ProgressSink::Create(ProgressSink** out, CalcDialog* dialog)
{
    *out = nullptr;
    // The count starts at 0, so the AddRef that follows gives the caller the single reference.
    auto* sink = new ProgressSink(dialog);
    sink->AddRef();
    *out = sink;
}

HRESULT ProgressSink::QueryInterface(REFIID riid, void** ppv)
{
    // The reference is taken up front for the successful case; both failing paths give it back.
    AddRef();
    if (!ppv) {
        Release();
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IJobCallback) {
        *ppv = static_cast<IJobCallback*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    Release();
    return E_NOINTERFACE;
}

ULONG ProgressSink::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG ProgressSink::Release()
{
    // Acquire-release order lets the thread that drops the last reference see the other threads'
    // earlier writes before it deletes the object.
    const int32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT ProgressSink::BeginStages(const WCHAR* title, int16_t count, const WCHAR** names)
{
    // Equal counts let a stage number serve directly as a bar index in Progress.
    if (count != dialog_->BarCount())
        return KVS::EInternal().code;
    return KVS::GuardedCall([&] { dialog_->DeclareStages(count, names); });
}

HRESULT ProgressSink::Progress(int16_t stage, double position, int* command)
{
    if (!command)
        return E_POINTER;
    // Exceptions must not cross the COM boundary, so they become return codes.
    try {
        // The stage comes from another process: the run's bars bound it.
        if (stage < 0 || stage >= dialog_->BarCount())
            return E_INVALIDARG;
        // The answer of SetPosition is dropped; the same flag is read again below, after the stage
        // is entered, so the server gets the latest state.
        dialog_->Bar(stage)->Callback().SetPosition(position);
        dialog_->EnterStage(int32_t(stage));
        *command = dialog_->AbortWanted() ? kJobAbandon : kJobGoOn;
        return S_OK;
    } catch (const KVS::Exception& e) {
        return e.code;
    } catch (...) {
        return E_FAIL;
    }
}

// ---------------------------------------------------------------------------
